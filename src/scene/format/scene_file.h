// The scene file: the binary format a scene is stored in, as plain records.
//
// All numbers little-endian, records packed, no magic number or version:
//   header (40 bytes), materialCount names (16 bytes each), objectCount
//   object records, cameraCount camera records, lightCount light records.
// Key times are u32 frame numbers. ReadSceneFile checks every count against
// the data that is there and refuses an inconsistent file; WriteSceneFile
// writes what ReadSceneFile reads (the counts come from the vectors).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/glm.hpp>

namespace scene {

constexpr size_t kSceneHeaderSize = 40;
constexpr size_t kNameFieldSize = 16;  // 15 characters and a NUL
constexpr size_t kObjectHeaderSize = 36;
constexpr size_t kCameraHeaderSize = 16;
constexpr size_t kLightHeaderSize = 24;

struct SceneFace {
  uint16_t index0 = 0, index1 = 0, index2 = 0;
  uint16_t materialIndex = 0;
};

struct SceneTexCoord {
  float u = 0.0f, v = 0.0f;
};

// Keys of one animated quantity, in file order; times in frames.
template <class T>
struct KeyTrack {
  std::vector<uint32_t> times;
  std::vector<T> values;
  size_t size() const { return times.size(); }
  void Add(uint32_t t, const T& v) {
    times.push_back(t);
    values.push_back(v);
  }
};

struct SceneObjectRecord {
  std::string name;                      // at most 15 characters
  std::vector<SceneFace> faces;          // as stored (file winding)
  std::vector<SceneTexCoord> texCoords;  // none, or three per face
  uint16_t vertexCount = 0;              // vertices of one morph frame
  std::vector<uint32_t> frameTimes;      // one per morph frame
  std::vector<glm::vec3> frameVertices;  // frameTimes.size() x vertexCount
  KeyTrack<glm::vec3> position;
  KeyTrack<glm::vec4> rotation;  // quaternions x, y, z, w
  KeyTrack<glm::vec3> scale;
};

struct SceneCameraRecord {
  KeyTrack<glm::vec3> eye;
  KeyTrack<glm::vec3> target;
  KeyTrack<float> fov;  // vertical field of view, radians
};

struct SceneLightRecord {
  float red = 1.0f, green = 1.0f, blue = 1.0f;
  float range = 1000.0f;
  KeyTrack<glm::vec3> position;
};

struct SceneFile {
  float startFrame = 0.0f;
  float endFrame = 0.0f;
  float framesPerSecond = 30.0f;
  std::vector<std::string> materials;  // names, at most 15 characters each
  std::vector<SceneObjectRecord> objects;
  std::vector<SceneCameraRecord> cameras;
  std::vector<SceneLightRecord> lights;
};

// Parses a whole scene file held in memory. `name` is the file's name for
// messages. On a short or inconsistent file logs one "ERR: " line naming the
// file and the fault and returns false; nothing past `size` is ever read.
bool ReadSceneFile(const uint8_t* data, size_t size, const char* name, SceneFile* out);

// Serialises `scene`. False (with `error` set) when it cannot be stored: a
// count above 65535, a name of more than 15 characters, texture coordinates
// other than none or three per face, a vertex or material index out of
// range, or keys whose time and value counts differ.
bool WriteSceneFile(const SceneFile& scene, std::vector<uint8_t>* out, std::string* error);

// The largest scene file read: far beyond any real scene, short of
// exhausting memory.
constexpr size_t kMaxSceneFileBytes = size_t(1) << 30;

// Reads a file whole; false (and an "ERR: Can't open file %s" line) when it
// cannot be opened, or "ERR: Can't read scene file <path>: <reason>" when it
// is not a regular file or is bigger than kMaxSceneFileBytes.
bool ReadWholeFile(const char* path, std::vector<uint8_t>* out);
// False (with an "ERR: " line) for an existing path that is not a regular
// file or is bigger than `limit`; true otherwise (a missing file is left for
// its opener to report).
bool IsReadableRegularFile(const char* path, size_t limit);

}  // namespace scene
