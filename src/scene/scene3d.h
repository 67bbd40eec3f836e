// A loaded 3D scene: animated meshes (Object3D), cameras on splines
// (Camera3D) and point lights (Light3D), with the scene's time and camera
// selection. Scene3D owns every node; nodes are plain classes, only the
// keyframe paths they hold are polymorphic.
//
// Times given to nodes are in frames; Scene3D's own time is in seconds.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/command.h"
#include "render/gfx/d3d9types.h"
#include "scene/format/scene_file.h"
#include "scene/path.h"
#include "scene/scene_math.h"

class Renderer;
namespace gfx {
class VertexBuffer;
}

namespace scene {

enum RenderMode : int32_t {
  RENDER_NORMAL = 0,
  RENDER_ENVMAP = 1,
  RENDER_ENVMAP_FLAT = 2,
  RENDER_POINT_SPRITE = 3,
};

enum MorphMode : int32_t {
  MORPH_NONE = 0,
  MORPH_A = 1,
  MORPH_Y = 2,
  MORPH_G = 3,
  MORPH_T = 4,
};

// Texture flags scene materials give their textures (userFlags).
constexpr int32_t kTextureGlow = 1;
constexpr int32_t kTextureEnvMap = 2;
constexpr int32_t kTextureEnvMapFlat = 4;

// The wave value of a channel (0 "WAVE", 1..5 "WAVEFREQ1".."WAVEFREQ5");
// channels outside 0..5 are held at the nearer end.
float WaveValue(int32_t channel);

struct FaceGroup {
  int32_t materialId = -1;
  std::vector<int32_t> faces;  // indices into Object3D::faces, in face order
};

// The vertices of one face group as last written, kept in a static vertex
// buffer of the device for as long as nothing they are made from changes
// (scene_render.cpp).
struct GroupVertices {
  struct Release {
    void operator()(gfx::VertexBuffer* b) const;
  };
  std::unique_ptr<gfx::VertexBuffer, Release> buffer;
  uint32_t bytes = 0;          // the buffer's length
  // What the vertices were made with.
  int32_t format = -1;         // VF_MESH or VF_TANGENT
  int32_t setCount = 0;        // texture-coordinate sets written from texCoords
  bool points = false;         // every vertex of the object, for point sprites
  D3DCOLOR colour = 0;
  uint64_t meshVersion = 0;
  bool filled = false;
};

class Object3D {
 public:
  // Builds a new object from its record (once, on a fresh object; the
  // parameters keep their defaults): winding reversed, paths filled,
  // normals, tangents and face groups made. `materialIds` holds the scene's
  // ids. The record must have passed ReadSceneFile's checks.
  void Load(const SceneObjectRecord& record, const std::vector<int32_t>& materialIds,
            float duration);
  // Evaluates the object at `time` (frames): wave-driven time, morph frames,
  // position, rotation, scale, world matrix and the procedural morph.
  void Update(float time);

  // Parameters (the "Objects" group): index as in ParamTable().
  static const ParamDesc* ParamTable();
  void SetParam(int param, const ScriptParam& value);
  // EDIT_BOX parameters ("XformChan"); a null or empty text changes nothing.
  void SetParamText(int param, const char* text);
  const void* GetParam(int param);

  // Part of the deformation (morph.cpp).
  void Morph(float time, bool framesMoved);
  void ComputeEnvTexCoords(const Matrix& view);
  // Face normals of the drawn positions (after a morph).
  void RecomputeFaceNormals();

  bool loaded = false;
  std::string name;
  int32_t vertexCount = 0;
  int32_t frameCount = 0;
  int32_t positionKeyCount = 0, rotationKeyCount = 0, scaleKeyCount = 0;
  D3DCOLOR vertexColour = 0xFFFFFFFFu;
  bool usesEnvMap = false, usesEnvMapFlat = false;

  std::vector<SceneFace> faces;  // winding reversed
  std::vector<Vec2> baseTexCoords;
  PathLinear framePath;
  std::vector<Vec3> frameVertices;
  std::vector<Vec3> baseFaceNormals, baseVertexNormals;
  std::vector<Vec3> tangents, binormals;
  PathLinear positionPath, rotationPath, scalePath;
  std::vector<FaceGroup> faceGroups;
  float depthKey = 0.0f;
  float localTime = 0.0f;
  std::vector<Vec2> texCoords, envTexCoords, flatEnvTexCoords;
  std::vector<Vec3> vertices;
  Vec3 position{0.0f};
  Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
  Vec3 scale{1.0f};
  std::vector<Vec3> faceNormals, vertexNormals;
  Matrix translationMatrix = Identity(), rotationMatrix = Identity(), scaleMatrix = Identity();
  Matrix worldMatrix = Identity();
  float duration = 0.0f;
  std::vector<Vec2> vertexEnv;  // per-vertex sphere-map pair, reused each frame

  // Counts the changes of what the scene draws from: `vertices`,
  // `vertexNormals` and `texCoords`. Whatever writes them adds one.
  uint64_t meshVersion = 0;
  // Drawing's own: meshVersion as the previous frame drew it, and each face
  // group's kept vertices (one per face group).
  uint64_t drawnMeshVersion = ~uint64_t(0);
  std::vector<GroupVertices> groupVertices;

  // Parameters, in storage order.
  int32_t renderMode = RENDER_NORMAL;
  bool waveXform = false;
  int32_t xformChan = 0;
  int32_t morphMode = MORPH_NONE;
  float morphScale = 1.0f;
  float morphX = 0.25f, morphY = 0.25f, morphZ = 0.25f;
  float morphSpeed = 0.5f;

 private:
  void PrepareMesh();
  char chanText_[16] = "0";
};

class Camera3D {
 public:
  void Load(const SceneCameraRecord& record);
  void Update(float time);

  static const ParamDesc* ParamTable();
  void SetParam(int param, const ScriptParam& value);
  void SetParamText(int param, const char* text);
  const void* GetParam(int param);

  bool loaded = false;
  PathSpline eyePath, targetPath;
  PathLinear fovPath;
  float fov = 0.785398f;
  Vec3 eye{0.0f};
  Vec3 target{0.0f, 0.0f, 1.0f};

  int32_t fftChan = 0;
  float fftXOff = 0.5f, fftYOff = 0.5f, fftZOff = 0.5f;
  float noiseScale = 0.0f;
  float noise = 0.0f;
  bool manualFov = false;
  float fovSlider = 0.2f;

 private:
  void ApplyFovSlider();
  char chanText_[16] = "0";
};

class Light3D {
 public:
  void Load(const SceneLightRecord& record);
  void SetIntensity(float v);

  static const ParamDesc* ParamTable();
  void SetParam(int param, const ScriptParam& value);
  const void* GetParam(int param);

  bool loaded = false;
  float red = 0.0f, green = 0.0f, blue = 0.0f, range = 0.0f;
  PathLinear positionPath;  // loaded, never evaluated: lights do not move
  D3DLIGHT9 light{};
  float intensity = 1.0f;
};

class Scene3D {
 public:
  Scene3D() = default;
  ~Scene3D() { Unload(); }
  Scene3D(const Scene3D&) = delete;
  Scene3D& operator=(const Scene3D&) = delete;

  // A scene file, or a model file (.gltf, .glb, .obj) converted on load. On
  // success camera 0 is current and the time is 0.
  bool Load(const char* path);
  // A scene file held in memory; `name` names it in messages.
  bool LoadFromMemory(const uint8_t* data, size_t size, const char* name);
  void Unload();

  void SetTime(float seconds);
  void Advance(float dt) { SetTime(sceneTime + dt); }
  void SelectFirstCamera(float seconds);
  void NextCamera();
  void PrevCamera();
  void RandomCamera();
  // The camera at i, or null when i is not a camera index.
  Camera3D* GetCamera(int32_t i);
  // The camera in use: currentCamera held to the camera list.
  Camera3D* CurrentCamera();
  int32_t CurrentCameraIndex() const;

  // Draws into the current target (scene_render.cpp).
  void Render(Renderer& renderer);

  const char* ObjectName(int32_t i) const;
  const char* CameraName(int32_t i) const;
  const char* LightName(int32_t i) const;
  int32_t ObjectCount() const { return int32_t(objects.size()); }
  int32_t CameraCount() const { return int32_t(cameras.size()); }
  int32_t LightCount() const { return int32_t(lights.size()); }
  // Bounding box of the objects' current positions in world space; false
  // when the scene has no vertex.
  bool Bounds(Vec3* lo, Vec3* hi) const;

  bool loaded = false;
  float startFrame = 0.0f, endFrame = 0.0f, framesPerSecond = 30.0f;
  float sceneTime = 0.0f;
  int32_t currentCamera = 0;
  Matrix view = Identity(), projection = Identity(), viewProjection = Identity();
  std::vector<std::string> materialNames;
  std::vector<int32_t> materialIds;
  std::vector<std::unique_ptr<Object3D>> objects;
  std::vector<std::unique_ptr<Camera3D>> cameras;
  std::vector<std::unique_ptr<Light3D>> lights;
  std::vector<Object3D*> drawList;
  std::vector<std::string> cameraNames, lightNames;
  bool defaultCamera = false;  // made by the loader: the file had none

  // Keep each face group's vertices in a static buffer while they stay the
  // same (no morph, no morph frames, no environment coordinates, same
  // material), so a steady frame only draws. Off: every face group is
  // written into the renderer's dynamic buffer every frame.
  bool keepGroupVertices = true;

  bool fogEnable = false;
  float fogRed = 0.0f, fogGreen = 0.0f, fogBlue = 0.0f;
  float fogNear = 0.25f, fogFar = 0.5f;

 private:
  // Records that passed ReadSceneFile (materials resolve against the
  // current directory).
  bool LoadRecords(const SceneFile& file, const char* name);
  void AddDefaultCamera(const char* name);
  void DrawObject(Renderer& renderer, Object3D& object);
  std::string importDir_;  // materials written by an on-load conversion
  std::string sceneDir_;   // directory of the file being loaded
};

}  // namespace scene
