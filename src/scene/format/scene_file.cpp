/*
 * Parses and writes a binary little-endian scene format: a 40-byte header with frame range, frame
 * rate and four 16-bit counts, a table of 16-byte material names, then object, camera and light
 * records whose key tracks are a times array followed by a values array. Reading goes through
 * Reader, which checks each block with Need before Take moves past it and logs only the first
 * fault, so each Read helper just returns false up the chain once the reader has failed. Keys and
 * morph frames out of time order are sorted with a warning instead of refused. Writing runs Check
 * over the whole scene first; Writer then appends the same layout, with zeros in the fields the
 * reader skips.
 */
#include "scene/format/scene_file.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <numeric>

#include <sys/stat.h>

#include "platform/files.h"
#include "platform/log.h"

namespace scene {
namespace {

// A cursor over the file's bytes that never reads past the end: every read
// states what it is reading, so the one message a refused file gets can say
// where the data ran out.
class Reader {
 public:
  // A null file name is shown as "(memory)" in messages.
  Reader(const uint8_t* data, size_t size, const char* file)
      : data_(data), size_(size), file_(file ? file : "(memory)") {}

  // Never underflows: pos_ only advances by sizes that Need has checked against Left.
  size_t Left() const { return size_ - pos_; }
  size_t Position() const { return pos_; }

  // True when `count` elements of `elementSize` bytes are still there;
  // otherwise logs the fault and marks the reader failed.
  bool Need(size_t count, size_t elementSize, const std::string& what) {
    // Once failed, every later Need refuses, so a caller that misses one false still stops at the
    // next block.
    if (failed_) return false;
    const size_t bytes = count * elementSize;  // counts are u16 x small sizes
    if (bytes <= Left()) return true;
    Fail("%s: %s needs %zu bytes at offset %zu, the file has %zu left", where_.c_str(),
         what.c_str(), bytes, pos_, Left());
    return false;
  }

  // Little-endian: bytes 0x34 then 0x12 give 0x1234. Offsets must lie inside a block Need has
  // covered; no bounds check is made here.
  uint16_t U16(size_t at) const { return uint16_t(data_[at] | (data_[at + 1] << 8)); }
  uint32_t U32(size_t at) const {
    return uint32_t(data_[at]) | (uint32_t(data_[at + 1]) << 8) | (uint32_t(data_[at + 2]) << 16) |
           (uint32_t(data_[at + 3]) << 24);
  }
  // The four bytes are taken as a float's bit pattern, not converted from an integer.
  float F32(size_t at) const {
    const uint32_t bits = U32(at);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  glm::vec3 Vec3At(size_t at) const { return glm::vec3(F32(at), F32(at + 4), F32(at + 8)); }

  // Reads a block whose size Need has checked and moves past it.
  size_t Take(size_t bytes) {
    // Returns where the block starts; callers read its fields by offset from it.
    const size_t at = pos_;
    pos_ += bytes;
    return at;
  }

  // A 16-byte name field; false (and a logged fault) without a NUL.
  bool Name(size_t at, std::string* out, const std::string& what) {
    const char* p = reinterpret_cast<const char*>(data_ + at);
    // The search stays within the 16-byte field, so an unterminated name cannot run into the next
    // one. Example: "box" followed by 13 NULs gives "box"; 16 letters and no NUL fail.
    const void* nul = std::memchr(p, 0, kNameFieldSize);
    if (!nul) {
      Fail("%s: %s has no terminating NUL within its 16 bytes", where_.c_str(), what.c_str());
      return false;
    }
    out->assign(p, static_cast<const char*>(nul));
    return true;
  }

  void Fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // Only the first fault is logged; later ones, and any text past 511 characters, are dropped.
    if (failed_) return;
    failed_ = true;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LogPrintf("ERR: Scene %s is damaged: %s\n", file_, text);
  }

  bool failed() const { return failed_; }
  const char* file() const { return file_; }
  // Prefix of every message, such as "object 2 (box)"; callers set it before each record.
  std::string where_ = "header";

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  const char* file_;
  bool failed_ = false;
};

// The specialisations fix how many bytes each value type reads, and the valueSize given to
// ReadTrack must match: 4 for float, 12 for vec3, 16 for vec4.
template <class T>
void ReadValue(Reader& r, size_t at, T* out);
template <>
void ReadValue<float>(Reader& r, size_t at, float* out) { *out = r.F32(at); }
template <>
void ReadValue<glm::vec3>(Reader& r, size_t at, glm::vec3* out) { *out = r.Vec3At(at); }
template <>
void ReadValue<glm::vec4>(Reader& r, size_t at, glm::vec4* out) {
  *out = glm::vec4(r.F32(at), r.F32(at + 4), r.F32(at + 8), r.F32(at + 12));
}

// Puts keys into ascending time order (stable, equal times keep their file
// order), with a warning: the segment search of a path needs sorted keys.
template <class T>
void SortKeys(KeyTrack<T>& track, Reader& r, const std::string& what) {
  // Already sorted tracks, including empty ones, stay as read and get no warning.
  if (std::is_sorted(track.times.begin(), track.times.end())) return;
  std::vector<size_t> order(track.times.size());
  std::iota(order.begin(), order.end(), size_t(0));
  // Sorting indices keeps each time paired with its value, and stable_sort keeps equal times in
  // file order. Example: times 20, 10, 10 give order 1, 2, 0.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return track.times[a] < track.times[b]; });
  KeyTrack<T> sorted;
  for (size_t i : order) sorted.Add(track.times[i], track.values[i]);
  track = std::move(sorted);
  LogPrintf("WAR: Scene %s: %s %s keys are out of time order; sorted\n", r.file(),
            r.where_.c_str(), what.c_str());
}

// Times array then values array, each of `count` elements.
template <class T>
bool ReadTrack(Reader& r, uint16_t count, size_t valueSize, KeyTrack<T>* track,
               const std::string& what) {
  // Both arrays are checked and taken before any value is read, so a short file leaves the track
  // unchanged.
  if (!r.Need(count, 4, what + " key times")) return false;
  const size_t times = r.Take(size_t(count) * 4);
  if (!r.Need(count, valueSize, what + " key values")) return false;
  const size_t values = r.Take(size_t(count) * valueSize);
  track->times.resize(count);
  track->values.resize(count);
  for (size_t i = 0; i < count; ++i) {
    // Key times are whole 32-bit values, not floats.
    track->times[i] = r.U32(times + 4 * i);
    ReadValue(r, values + valueSize * i, &track->values[i]);
  }
  SortKeys(*track, r, what);
  return true;
}

bool ReadObject(Reader& r, uint16_t materialCount, SceneObjectRecord* o) {
  // The name fills bytes 0–15 and seven counts start at byte 18; bytes 16–17 and the header's tail
  // are not read (the writer puts zeros and four 0xFF bytes there).
  if (!r.Need(1, kObjectHeaderSize, "the object header")) return false;
  const size_t h = r.Take(kObjectHeaderSize);
  if (!r.Name(h, &o->name, "the object name")) return false;
  // Later messages for this object carry its name, such as "object 0 (box)".
  r.where_ += " (" + o->name + ")";
  const uint16_t faceCount = r.U16(h + 18);
  const uint16_t texCoordCount = r.U16(h + 20);
  o->vertexCount = r.U16(h + 22);
  const uint16_t frameCount = r.U16(h + 24);
  const uint16_t positionKeys = r.U16(h + 26);
  const uint16_t rotationKeys = r.U16(h + 28);
  const uint16_t scaleKeys = r.U16(h + 30);

  // Either no texture coordinates or exactly three per face: with 4 faces, texCoordCount must be 0
  // or 12.
  if (texCoordCount != 0 && size_t(texCoordCount) != 3 * size_t(faceCount)) {
    r.Fail("%s: texCoordCount %u is neither 0 nor 3 x faceCount (%u)", r.where_.c_str(),
           texCoordCount, 3u * faceCount);
    return false;
  }
  // Vertices exist only inside morph frames, so vertices with no frame are refused; frames with
  // zero vertices are accepted.
  if (frameCount == 0 && o->vertexCount > 0) {
    r.Fail("%s: %u vertices but no morph frame holding them", r.where_.c_str(), o->vertexCount);
    return false;
  }

  if (!r.Need(faceCount, 8, "faces")) return false;
  const size_t faces = r.Take(size_t(faceCount) * 8);
  o->faces.resize(faceCount);
  for (size_t i = 0; i < faceCount; ++i) {
    SceneFace& f = o->faces[i];
    f.index0 = r.U16(faces + 8 * i);
    f.index1 = r.U16(faces + 8 * i + 2);
    f.index2 = r.U16(faces + 8 * i + 4);
    f.materialIndex = r.U16(faces + 8 * i + 6);
    const uint16_t top = std::max({f.index0, f.index1, f.index2});
    // Example: with 8 vertices an index of 8 is refused, and any face in an object with no
    // vertices is refused.
    if (top >= o->vertexCount) {
      r.Fail("%s: face %zu uses vertex %u of %u", r.where_.c_str(), i, top, o->vertexCount);
      return false;
    }
    // materialCount comes from the scene header, so faces can only name materials listed before
    // the objects.
    if (f.materialIndex >= materialCount) {
      r.Fail("%s: face %zu uses material %u of %u", r.where_.c_str(), i, f.materialIndex,
             materialCount);
      return false;
    }
  }

  if (!r.Need(texCoordCount, 8, "texture coordinates")) return false;
  const size_t tex = r.Take(size_t(texCoordCount) * 8);
  o->texCoords.resize(texCoordCount);
  for (size_t i = 0; i < texCoordCount; ++i)
    o->texCoords[i] = SceneTexCoord{r.F32(tex + 8 * i), r.F32(tex + 8 * i + 4)};

  if (!r.Need(frameCount, 4, "morph frame times")) return false;
  const size_t frameTimes = r.Take(size_t(frameCount) * 4);
  // Frame vertices are stored frame by frame: vertex j of frame k is entry k × vertexCount + j,
  // and the total is the product of two 16-bit counts.
  const size_t vertexTotal = size_t(frameCount) * o->vertexCount;
  if (!r.Need(vertexTotal, 12, "morph frame vertices")) return false;
  const size_t vertices = r.Take(vertexTotal * 12);
  o->frameTimes.resize(frameCount);
  for (size_t i = 0; i < frameCount; ++i) o->frameTimes[i] = r.U32(frameTimes + 4 * i);
  o->frameVertices.resize(vertexTotal);
  for (size_t i = 0; i < vertexTotal; ++i) o->frameVertices[i] = r.Vec3At(vertices + 12 * i);
  // Whole frames move with their times. Example: times 30, 0 with 2 vertices per frame move
  // entries 2–3 to 0–1 and entries 0–1 to 2–3.
  if (!std::is_sorted(o->frameTimes.begin(), o->frameTimes.end())) {
    std::vector<size_t> order(frameCount);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return o->frameTimes[a] < o->frameTimes[b]; });
    std::vector<uint32_t> times(frameCount);
    std::vector<glm::vec3> frames(vertexTotal);
    for (size_t k = 0; k < frameCount; ++k) {
      times[k] = o->frameTimes[order[k]];
      std::copy_n(o->frameVertices.begin() + ptrdiff_t(order[k] * o->vertexCount),
                  o->vertexCount, frames.begin() + ptrdiff_t(k * o->vertexCount));
    }
    o->frameTimes = std::move(times);
    o->frameVertices = std::move(frames);
    LogPrintf("WAR: Scene %s: %s morph frames are out of time order; sorted\n", r.file(),
              r.where_.c_str());
  }

  // Tracks follow as position (vec3), rotation (vec4), scale (vec3); && stops at the first that
  // fails.
  return ReadTrack(r, positionKeys, 12, &o->position, "position") &&
         ReadTrack(r, rotationKeys, 16, &o->rotation, "rotation") &&
         ReadTrack(r, scaleKeys, 12, &o->scale, "scale");
}

bool ReadCamera(Reader& r, SceneCameraRecord* c) {
  if (!r.Need(1, kCameraHeaderSize, "the camera header")) return false;
  const size_t h = r.Take(kCameraHeaderSize);
  // The header lists the field-of-view count first, but the tracks follow as eye, target, then
  // field of view; only bytes 2–7 of the header are read.
  const uint16_t fovKeys = r.U16(h + 2);
  const uint16_t eyeKeys = r.U16(h + 4);
  const uint16_t targetKeys = r.U16(h + 6);
  return ReadTrack(r, eyeKeys, 12, &c->eye, "eye") &&
         ReadTrack(r, targetKeys, 12, &c->target, "target") &&
         ReadTrack(r, fovKeys, 4, &c->fov, "field-of-view");
}

bool ReadLight(Reader& r, SceneLightRecord* l) {
  if (!r.Need(1, kLightHeaderSize, "the light header")) return false;
  const size_t h = r.Take(kLightHeaderSize);
  // Bytes 16–19 of the header are not read; the writer leaves them zero.
  const uint16_t positionKeys = r.U16(h + 2);
  l->red = r.F32(h + 4);
  l->green = r.F32(h + 8);
  l->blue = r.F32(h + 12);
  l->range = r.F32(h + 20);
  return ReadTrack(r, positionKeys, 12, &l->position, "position");
}

}  // namespace

bool ReadSceneFile(const uint8_t* data, size_t size, const char* name, SceneFile* out) {
  // A null out is refused at once; otherwise out is reset, and a false return leaves in it
  // whatever was parsed before the fault.
  if (!out) return false;
  *out = SceneFile{};
  // A null buffer reads as empty, so it fails at the header with a logged message.
  if (!data) size = 0;
  Reader r(data, size, name);
  if (!r.Need(1, kSceneHeaderSize, "the 40-byte header")) return false;
  const size_t h = r.Take(kSceneHeaderSize);
  // Bytes 8–15 and 20–31 of the header are not read.
  out->startFrame = r.F32(h + 0);
  out->endFrame = r.F32(h + 4);
  out->framesPerSecond = r.F32(h + 16);
  const uint16_t materialCount = r.U16(h + 32);
  const uint16_t objectCount = r.U16(h + 34);
  const uint16_t cameraCount = r.U16(h + 36);
  const uint16_t lightCount = r.U16(h + 38);
  // Catches zero, negatives, NaN (which fails the > 0 test) and infinity; such a scene still
  // loads, at 30 frames per second.
  if (!(out->framesPerSecond > 0.0f) || !std::isfinite(out->framesPerSecond)) {
    LogPrintf("WAR: Scene %s: frame rate %g is not usable; 30 frames per second used\n",
              r.file(), double(out->framesPerSecond));
    out->framesPerSecond = 30.0f;
  }

  r.where_ = "material list";
  if (!r.Need(materialCount, kNameFieldSize, "the material names")) return false;
  // Every name must end in a NUL within its own 16 bytes.
  const size_t names = r.Take(size_t(materialCount) * kNameFieldSize);
  out->materials.resize(materialCount);
  for (size_t i = 0; i < materialCount; ++i)
    if (!r.Name(names + kNameFieldSize * i, &out->materials[i],
                "material name " + std::to_string(i)))
      return false;

  out->objects.resize(objectCount);
  for (size_t i = 0; i < objectCount; ++i) {
    r.where_ = "object " + std::to_string(i);
    if (!ReadObject(r, materialCount, &out->objects[i])) return false;
  }
  out->cameras.resize(cameraCount);
  for (size_t i = 0; i < cameraCount; ++i) {
    // Cameras and lights are numbered from 1 in messages, objects from 0.
    r.where_ = "camera " + std::to_string(i + 1);
    if (!ReadCamera(r, &out->cameras[i])) return false;
  }
  out->lights.resize(lightCount);
  for (size_t i = 0; i < lightCount; ++i) {
    r.where_ = "light " + std::to_string(i + 1);
    if (!ReadLight(r, &out->lights[i])) return false;
  }
  // Data left over after the last light does not make the read fail.
  if (r.Left() > 0)
    LogPrintf("WAR: Scene %s: %zu bytes after the last record ignored\n", r.file(), r.Left());
  return true;
}

// ------------------------------------------------------------------ writing

namespace {

class Writer {
 public:
  explicit Writer(std::vector<uint8_t>* out) : out_(out) {}
  // Low byte first, matching Reader's U16 and U32.
  void U16(uint16_t v) {
    out_->push_back(uint8_t(v));
    out_->push_back(uint8_t(v >> 8));
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_->push_back(uint8_t(v >> (8 * i)));
  }
  void F32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    U32(bits);
  }
  void V3(const glm::vec3& v) {
    F32(v.x);
    F32(v.y);
    F32(v.z);
  }
  void V4(const glm::vec4& v) {
    F32(v.x);
    F32(v.y);
    F32(v.z);
    F32(v.w);
  }
  void Zero(size_t n) { out_->insert(out_->end(), n, uint8_t(0)); }
  // Names are cut to 15 bytes and padded with NULs to 16, so the field always holds a terminator;
  // Check refuses longer names before this point.
  void Name(const std::string& s) {
    const size_t n = std::min(s.size(), kNameFieldSize - 1);
    out_->insert(out_->end(), s.begin(), s.begin() + ptrdiff_t(n));
    Zero(kNameFieldSize - n);
  }
  void Value(float v) { F32(v); }
  void Value(const glm::vec3& v) { V3(v); }
  void Value(const glm::vec4& v) { V4(v); }
  template <class T>
  void Track(const KeyTrack<T>& t) {
    // Same layout as ReadTrack: all times, then all values.
    for (uint32_t time : t.times) U32(time);
    for (const T& v : t.values) Value(v);
  }

 private:
  std::vector<uint8_t>* out_;
};

template <class T>
bool CheckTrack(const KeyTrack<T>& t, const std::string& what, std::string* error) {
  // Both arrays must have the same length, and that length must fit the file's 16-bit count.
  if (t.times.size() != t.values.size()) {
    *error = what + ": key times and values differ in number";
    return false;
  }
  if (t.times.size() > 0xFFFF) {
    *error = what + ": more than 65535 keys";
    return false;
  }
  return true;
}

bool Check(const SceneFile& s, std::string* error) {
  // Every count written as a 16-bit value is checked here, so the narrowing casts in
  // WriteSceneFile keep their values.
  if (s.materials.size() > 0xFFFF || s.objects.size() > 0xFFFF || s.cameras.size() > 0xFFFF ||
      s.lights.size() > 0xFFFF) {
    *error = "more than 65535 materials, objects, cameras or lights";
    return false;
  }
  for (const std::string& m : s.materials)
    if (m.size() >= kNameFieldSize) {
      *error = "material name \"" + m + "\" is longer than 15 characters";
      return false;
    }
  for (size_t i = 0; i < s.objects.size(); ++i) {
    const SceneObjectRecord& o = s.objects[i];
    const std::string what = "object " + std::to_string(i) + " (" + o.name + ")";
    if (o.name.size() >= kNameFieldSize) {
      *error = what + ": name longer than 15 characters";
      return false;
    }
    if (o.faces.size() > 0xFFFF || o.frameTimes.size() > 0xFFFF) {
      *error = what + ": more than 65535 faces or frames";
      return false;
    }
    // As ReadObject requires: no texture coordinates, or three per face.
    if (!o.texCoords.empty() && o.texCoords.size() != 3 * o.faces.size()) {
      *error = what + ": texture coordinates are not three per face";
      return false;
    }
    if (o.texCoords.size() > 0xFFFF) {
      *error = what + ": more than 65535 texture coordinates";
      return false;
    }
    // Example: 3 frames of 8 vertices need exactly 24 frame vertices.
    if (o.frameVertices.size() != o.frameTimes.size() * o.vertexCount) {
      *error = what + ": frame vertices are not frameCount x vertexCount";
      return false;
    }
    for (const SceneFace& f : o.faces) {
      // The same face rules as ReadObject, checked against this scene's material list.
      if (std::max({f.index0, f.index1, f.index2}) >= o.vertexCount ||
          f.materialIndex >= s.materials.size()) {
        *error = what + ": a face uses a vertex or material that does not exist";
        return false;
      }
    }
    if (!CheckTrack(o.position, what + " position", error) ||
        !CheckTrack(o.rotation, what + " rotation", error) ||
        !CheckTrack(o.scale, what + " scale", error))
      return false;
  }
  for (size_t i = 0; i < s.cameras.size(); ++i) {
    const std::string what = "camera " + std::to_string(i + 1);
    if (!CheckTrack(s.cameras[i].eye, what + " eye", error) ||
        !CheckTrack(s.cameras[i].target, what + " target", error) ||
        !CheckTrack(s.cameras[i].fov, what + " fov", error))
      return false;
  }
  for (size_t i = 0; i < s.lights.size(); ++i)
    if (!CheckTrack(s.lights[i].position, "light " + std::to_string(i + 1), error)) return false;
  return true;
}

}  // namespace

bool WriteSceneFile(const SceneFile& s, std::vector<uint8_t>* out, std::string* error) {
  std::string scratch;
  // error may be null; messages then go to a local string.
  if (!error) error = &scratch;
  if (!out) return false;
  // Cleared before Check, so a refused scene leaves out empty.
  out->clear();
  if (!Check(s, error)) return false;
  Writer w(out);
  // Header: frame range, 8 zero bytes, frame rate, 12 zero bytes, then the four counts from byte
  // 32, 40 bytes in all.
  w.F32(s.startFrame);
  w.F32(s.endFrame);
  w.Zero(8);
  w.F32(s.framesPerSecond);
  w.Zero(12);
  w.U16(uint16_t(s.materials.size()));
  w.U16(uint16_t(s.objects.size()));
  w.U16(uint16_t(s.cameras.size()));
  w.U16(uint16_t(s.lights.size()));
  for (const std::string& m : s.materials) w.Name(m);
  for (const SceneObjectRecord& o : s.objects) {
    w.Name(o.name);
    // Object header: name, 2 zero bytes, seven counts, then four 0xFF bytes that the reader does
    // not read.
    w.Zero(2);
    w.U16(uint16_t(o.faces.size()));
    w.U16(uint16_t(o.texCoords.size()));
    w.U16(o.vertexCount);
    w.U16(uint16_t(o.frameTimes.size()));
    w.U16(uint16_t(o.position.size()));
    w.U16(uint16_t(o.rotation.size()));
    w.U16(uint16_t(o.scale.size()));
    w.U32(0xFFFFFFFFu);
    for (const SceneFace& f : o.faces) {
      w.U16(f.index0);
      w.U16(f.index1);
      w.U16(f.index2);
      w.U16(f.materialIndex);
    }
    for (const SceneTexCoord& t : o.texCoords) {
      w.F32(t.u);
      w.F32(t.v);
    }
    for (uint32_t t : o.frameTimes) w.U32(t);
    for (const glm::vec3& v : o.frameVertices) w.V3(v);
    w.Track(o.position);
    w.Track(o.rotation);
    w.Track(o.scale);
  }
  for (const SceneCameraRecord& c : s.cameras) {
    // Camera header: 2 zero bytes, the counts in fov, eye, target order, 8 zero bytes; the tracks
    // follow in eye, target, fov order.
    w.Zero(2);
    w.U16(uint16_t(c.fov.size()));
    w.U16(uint16_t(c.eye.size()));
    w.U16(uint16_t(c.target.size()));
    w.Zero(8);
    w.Track(c.eye);
    w.Track(c.target);
    w.Track(c.fov);
  }
  for (const SceneLightRecord& l : s.lights) {
    w.Zero(2);
    w.U16(uint16_t(l.position.size()));
    w.F32(l.red);
    w.F32(l.green);
    w.F32(l.blue);
    // Light header: 2 zero bytes, key count, red, green, blue, 4 zero bytes, range.
    w.Zero(4);
    w.F32(l.range);
    w.Track(l.position);
  }
  return true;
}

bool IsReadableRegularFile(const char* path, size_t limit) {
  struct stat st;
  // A path that can't be stat'ed passes here, so the later open reports it in its own words.
  if (!path || stat(path, &st) != 0) return true;  // the open reports it
  if (!S_ISREG(st.st_mode)) {
    LogPrintf("ERR: %s is not a regular file\n", path);
    return false;
  }
  // A file exactly limit bytes long is accepted.
  if (uint64_t(st.st_size) > limit) {
    LogPrintf("ERR: %s is too big (%lld bytes)\n", path, (long long)st.st_size);
    return false;
  }
  return true;
}

bool ReadWholeFile(const char* path, std::vector<uint8_t>* out) {
  // A device, a pipe or a directory named where a scene belongs would never
  // end (or never start): only a regular file is read, at most its size on
  // disk and at most kMaxSceneFileBytes.
  switch (ReadShowFile(path, out, int64_t(kMaxSceneFileBytes), "scene file")) {
    case ReadResult::Ok: return true;
    // Only a missing file is logged here; a refused one adds no message at this point.
    case ReadResult::Missing: LogPrintf("ERR: Can't open file %s\n", path ? path : "(null)"); break;
    case ReadResult::Refused: break;
  }
  return false;
}

}  // namespace scene
