// A scene material: up to four textures, each with the flags that choose how
// the scene makes its texture coordinates, and an optional shader (a
// render-state script or an effect file). A material file is a small XML file
// with a top-level `material` element; any other file is taken as one image.
// Materials live in the ResourceCache, made by AddMaterial with
// LoadSceneMaterial.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "render/resource_cache.h"

namespace scene {

constexpr int kMaxMaterialTextures = 4;

class SceneMaterial : public MaterialBase {
 public:
  SceneMaterial() = default;
  ~SceneMaterial() override { Unload(); }

  bool Load(const char* name);
  void Unload();

  // True without a shader, else whether the shader has no vertex shader:
  // the scene then draws MeshVertex, otherwise TangentVertex.
  bool UsesMeshVertex() const;
  // Binds the textures; the pass count (1 without a shader).
  int Begin();
  void BeginPass(int pass);
  void EndPass();
  void End();

  // userFlags of texture slot i (0 for an empty or failed slot).
  int32_t TextureFlags(int slot) const;

  bool loaded = false;
  std::string name;
  bool isXml = false;
  int32_t textureCount = 0;
  int32_t textureIds[kMaxMaterialTextures] = {-1, -1, -1, -1};
  int32_t shaderId = -1;
};

// The loader handed to ResourceCache::AddMaterial.
std::unique_ptr<MaterialBase> LoadSceneMaterial(const char* path);

// The material of a cache id, or null.
SceneMaterial* FindSceneMaterial(int32_t id);

}  // namespace scene
