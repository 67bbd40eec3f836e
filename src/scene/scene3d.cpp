// Scene3D: loading, time, camera selection and names.
#include "scene/scene3d.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "platform/log.h"
#include "render/resource_cache.h"
#include "scene/import/model_import.h"
#include "scene/scene_material.h"

namespace scene {

namespace {
// Field of view of a camera without fov keys.
constexpr float kDefaultFov = 0.785398f;
}

// Unloading first means a failed load leaves an empty scene rather than the previous one.
// ImportModel logs its own failures; error is only filled by WriteSceneFile.
bool Scene3D::Load(const char* path) {
  Unload();
  if (!path) return false;
  if (IsDirectModelFile(path)) {
    // A model straight from a modelling tool: converted in memory, its
    // materials written into a private directory that lives with the scene.
    const std::string dir = MakeImportDirectory();
    ImportOptions options;
    options.materialDir = dir;
    SceneFile file;
    std::vector<uint8_t> bytes;
    std::string error;
    if (dir.empty() || !ImportModel(path, options, &file) ||
        !WriteSceneFile(file, &bytes, &error)) {
      if (!error.empty()) LogPrintf("ERR: Can't convert %s: %s\n", path, error.c_str());
      RemoveImportDirectory(dir);
      return false;
    }
    // Set before LoadFromMemory, which carries importDir_ over its own Unload; if that load fails,
    // its Unload deletes the directory.
    importDir_ = dir;
    if (!LoadFromMemory(bytes.data(), bytes.size(), path)) return false;
    return true;
  }
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes)) return false;
  // sceneDir_ is only set while loading from a file and cleared right after, so memory loads never
  // look beside a scene file for materials.
  sceneDir_ = std::filesystem::path(path).parent_path().string();
  const bool ok = LoadFromMemory(bytes.data(), bytes.size(), path);
  sceneDir_.clear();
  return ok;
}

bool Scene3D::LoadFromMemory(const uint8_t* data, size_t size, const char* name) {
  // Keep an import directory made by Load for this very scene.
  std::string dir = std::move(importDir_);
  // A moved-from string is valid but unspecified, so it is cleared to keep the Unload below from
  // deleting the directory.
  importDir_.clear();
  Unload();
  importDir_ = std::move(dir);
  SceneFile file;
  if (!ReadSceneFile(data, size, name, &file)) {
    Unload();
    return false;
  }
  return LoadRecords(file, name);
}

bool Scene3D::LoadRecords(const SceneFile& file, const char* name) {
  fogEnable = false;
  fogRed = fogGreen = fogBlue = 0.0f;
  fogNear = 0.25f;
  fogFar = 0.5f;
  startFrame = file.startFrame;
  endFrame = file.endFrame;
  framesPerSecond = file.framesPerSecond;

  ResourceCache* cache = GetResourceCache();
  std::filesystem::path previous;
  std::error_code ec;
  // The process-wide current directory moves into the import directory so that relative material
  // names resolve there; it is restored after the material loop. Errors are ignored through ec.
  if (!importDir_.empty()) {
    previous = std::filesystem::current_path(ec);
    std::filesystem::current_path(importDir_, ec);
  }
  materialNames = file.materials;
  materialIds.assign(file.materials.size(), -1);
  for (size_t i = 0; i < file.materials.size(); ++i) {
    const char* m = file.materials[i].c_str();
    // Materials are named relative to the current directory; one that is
    // not there but beside the scene file (where tarn-scene writes them) is
    // taken from there.
    std::filesystem::path back;
    // The fallback directory is tried per material, and only when the name is not found relative
    // to the current directory.
    if (!sceneDir_.empty() && !std::filesystem::exists(m, ec) &&
        std::filesystem::exists(std::filesystem::path(sceneDir_) / m, ec)) {
      back = std::filesystem::current_path(ec);
      std::filesystem::current_path(sceneDir_, ec);
    }
    // Without a resource cache every material id is -1 and each one logs an error.
    materialIds[i] = cache ? cache->AddMaterial(m, &LoadSceneMaterial) : -1;
    if (!back.empty()) std::filesystem::current_path(back, ec);
    if (materialIds[i] < 0) LogPrintf("ERR: Can't load material %s\n", m);
  }
  if (!previous.empty()) std::filesystem::current_path(previous, ec);

  // Which texture-coordinate kinds any material of the scene asks for.
  bool envMap = false, envMapFlat = false;
  // The flags are gathered over all materials, and each object gets the combined result, so a
  // single environment-mapped material turns the coordinates on for every object.
  for (int32_t id : materialIds) {
    const SceneMaterial* m = FindSceneMaterial(id);
    if (!m) continue;
    for (int slot = 0; slot < m->textureCount && slot < kMaxMaterialTextures; ++slot) {
      const int32_t flags = m->TextureFlags(slot);
      envMap = envMap || (flags & kTextureEnvMap);
      envMapFlat = envMapFlat || (flags & kTextureEnvMapFlat);
    }
  }

  const float duration = endFrame - startFrame;
  for (const SceneObjectRecord& rec : file.objects) {
    auto o = std::make_unique<Object3D>();
    o->Load(rec, materialIds, duration);
    o->usesEnvMap = envMap;
    o->usesEnvMapFlat = envMapFlat;
    objects.push_back(std::move(o));
  }
  for (size_t i = 0; i < file.cameras.size(); ++i) {
    auto c = std::make_unique<Camera3D>();
    c->Load(file.cameras[i]);
    cameras.push_back(std::move(c));
    cameraNames.push_back(std::to_string(i + 1));
  }
  for (size_t i = 0; i < file.lights.size(); ++i) {
    auto l = std::make_unique<Light3D>();
    l->Load(file.lights[i]);
    lights.push_back(std::move(l));
    lightNames.push_back(std::to_string(i + 1));
  }
  // Must follow the object loading, because the default camera frames the objects' bounds.
  if (cameras.empty()) AddDefaultCamera(name);
  drawList.assign(objects.size(), nullptr);
  for (size_t i = 0; i < objects.size(); ++i) drawList[i] = objects[i].get();
  loaded = true;
  // Poses every object and the first camera at time 0, so a freshly loaded scene is drawable.
  SelectFirstCamera(0.0f);
  return true;
}

void Scene3D::AddDefaultCamera(const char* name) {
  Vec3 lo, hi;
  Vec3 centre(0.0f);
  float radius = 0.0f;
  if (Bounds(&lo, &hi)) {
    centre = (lo + hi) * 0.5f;
    radius = glm::length(hi - lo) * 0.5f;
  }
  // No finite vertex, a single point or a NaN radius all fall back to 1.
  if (!(radius > 0.0f)) radius = 1.0f;
  // Back along -z (the view looks down +z) far enough for the bounding
  // sphere to fill the vertical field of view with a margin.
  const float distance = radius / std::sin(kDefaultFov * 0.5f) * 1.1f;
  SceneCameraRecord rec;
  rec.eye.Add(0, centre - Vec3(0.0f, 0.0f, distance));
  rec.target.Add(0, centre);
  rec.fov.Add(0, kDefaultFov);
  auto c = std::make_unique<Camera3D>();
  c->Load(rec);
  cameras.push_back(std::move(c));
  cameraNames.push_back("1");
  defaultCamera = true;
  LogPrintf("WAR: Scene %s has no camera; a camera framing the whole scene is used\n",
            name ? name : "");
}

// Material references are released in the cache before the ids are dropped. Also deletes the
// import directory owned by this scene.
void Scene3D::Unload() {
  if (ResourceCache* cache = GetResourceCache())
    for (int32_t id : materialIds)
      if (id >= 0) cache->ReleaseMaterial(id);
  materialIds.clear();
  materialNames.clear();
  objects.clear();
  cameras.clear();
  lights.clear();
  drawList.clear();
  cameraNames.clear();
  lightNames.clear();
  defaultCamera = false;
  sceneTime = 0.0f;
  currentCamera = 0;
  if (!importDir_.empty()) RemoveImportDirectory(importDir_);
  importDir_.clear();
  loaded = false;
}

void Scene3D::SetTime(float seconds) {
  sceneTime = seconds;
  if (!loaded) return;
  // Example: 25 frames per second at 2 s gives frame 50. Only the current camera is updated, so a
  // camera chosen later keeps its old pose until the next SetTime.
  const float frames = framesPerSecond * seconds;
  for (auto& o : objects) o->Update(frames);
  if (Camera3D* c = CurrentCamera()) c->Update(frames);
}

void Scene3D::SelectFirstCamera(float seconds) {
  currentCamera = 0;
  SetTime(seconds);
}

void Scene3D::NextCamera() {
  const int32_t n = CameraCount();
  if (n == 0) return;
  // Going through CurrentCameraIndex clamps a stale currentCamera before stepping.
  currentCamera = CurrentCameraIndex() + 1;
  if (currentCamera >= n) currentCamera = 0;
}

void Scene3D::PrevCamera() {
  const int32_t n = CameraCount();
  if (n == 0) return;
  currentCamera = CurrentCameraIndex() - 1;
  if (currentCamera < 0) currentCamera = n - 1;
}

void Scene3D::RandomCamera() {
  const int32_t n = CameraCount();
  // Needing at least two cameras guarantees another index exists, so the re-roll loop can end.
  if (n < 2) return;
  const int32_t before = currentCamera;
  do {
    currentCamera = std::rand() % n;
  } while (currentCamera == before);
}

Camera3D* Scene3D::GetCamera(int32_t i) {
  // The unsigned cast turns a negative i into a huge value, so one comparison rejects both ends.
  if (uint32_t(i) >= uint32_t(cameras.size())) return nullptr;
  return cameras[size_t(i)].get();
}

int32_t Scene3D::CurrentCameraIndex() const {
  if (cameras.empty()) return 0;
  return std::clamp(currentCamera, 0, int32_t(cameras.size()) - 1);
}

Camera3D* Scene3D::CurrentCamera() {
  if (cameras.empty()) return nullptr;
  return cameras[size_t(CurrentCameraIndex())].get();
}

const char* Scene3D::ObjectName(int32_t i) const {
  return uint32_t(i) < uint32_t(objects.size()) ? objects[size_t(i)]->name.c_str() : nullptr;
}
const char* Scene3D::CameraName(int32_t i) const {
  return uint32_t(i) < uint32_t(cameraNames.size()) ? cameraNames[size_t(i)].c_str() : nullptr;
}
const char* Scene3D::LightName(int32_t i) const {
  return uint32_t(i) < uint32_t(lightNames.size()) ? lightNames[size_t(i)].c_str() : nullptr;
}

// Points are taken in world space through each object's worldMatrix, and non-finite ones are
// skipped. The result is false, with lo and hi untouched, when no finite vertex exists.
bool Scene3D::Bounds(Vec3* lo, Vec3* hi) const {
  bool any = false;
  for (const auto& o : objects) {
    for (const Vec3& v : o->vertices) {
      const Vec3 p = TransformPoint(v, o->worldMatrix);
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
      if (!any) {
        *lo = *hi = p;
        any = true;
      } else {
        *lo = glm::min(*lo, p);
        *hi = glm::max(*hi, p);
      }
    }
  }
  return any;
}

}  // namespace scene
