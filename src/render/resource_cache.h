// The registry of device resources by integer id: scene materials, textures
// (image files or empty render/video textures) and shaders (render-state
// scripts or effect files). Each kind counts its ids from 0; ids are never
// reused; -1 means none. Every add creates a new object with its own id, even
// for a file already loaded; but a picture file loaded again, unchanged
// since (same file, modification time and size), shares the device texture
// of the first load instead of decoding a second copy. Objects remember their
// file and directory so that they can drop their device objects and rebuild
// them.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "render/gfx/d3d9types.h"

namespace gfx {
class Texture;
class Surface;
class StateBlock;
class VertexShader;
class PixelShader;
}  // namespace gfx

constexpr int kPathCapacity = 260;

// DXT1 and DXT5 (4 x 4 blocks; locked rows are rows of blocks). Created only
// where the device supports them (gfx::Device::SupportsTextureFormat).
inline bool IsBlockFormat(int32_t format) {
  return format == D3DFMT_DXT1 || format == D3DFMT_DXT5;
}

// What Texture::Lock hands out.
struct TextureLock {
  int32_t width = 0, height = 0;
  int32_t pitch = 0;       // bytes per row
  void* bits = nullptr;    // first pixel (top-left), Direct3D memory layout
};

class Texture {
 public:
  Texture() = default;
  ~Texture() { Destroy(); }
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  // From an image file, read whole and decoded from memory; width/height
  // are the image's stored size. The current directory is remembered.
  bool LoadFromFile(const char* path, int32_t userFlags);
  // Empty texture of one level in A8R8G8B8, R5G6B5, A1R5G5B5 or A4R4G4B4,
  // filled with transparent black, or in DXT1 or DXT5 (zeroed blocks).
  // Other formats and sizes < 1 fail.
  bool CreateEmpty(int32_t width, int32_t height, int32_t format, bool dynamic,
                   bool renderTarget, bool depthStencil, int32_t userFlags);

  // Level 0, the whole texture when region is null. Fails while locked.
  bool Lock(const RECT* region, TextureLock* out);
  bool Unlock();
  // Sets the device texture on the stage; without one the stage keeps what
  // it had.
  void Bind(int32_t stage);

  // Rebuilds the device objects from the file (re-entering its directory)
  // or as an empty texture. True when a device texture exists afterwards.
  bool CreateDeviceObjects();
  void ReleaseDeviceObjects();
  void Destroy();

  bool valid = false;
  int32_t id = -1;
  bool locked = false;
  char directory[kPathCapacity] = "";
  std::string fileName;  // empty for empty textures
  // The file's identity (resolved path, modification time, size) while its
  // device texture may be shared with later loads of the same file.
  std::string shareKey;
  int32_t refCount = 0;
  int32_t width = 0, height = 0;
  int32_t format = D3DFMT_UNKNOWN;
  bool dynamic = false;
  int32_t usage = 0;
  int32_t pool = D3DPOOL_MANAGED;
  int32_t userFlags = 0;
  gfx::Texture* texture = nullptr;
  gfx::Surface* surface = nullptr;  // level 0 of an empty texture; null for files
};

// The loaded form of an effect file (or any shader kind that draws through
// techniques and passes). Implemented by the shading module.
class ShaderProgram {
 public:
  virtual ~ShaderProgram() = default;
  virtual int Begin() = 0;  // pass count
  virtual void BeginPass(int pass) = 0;
  virtual void EndPass() = 0;
  virtual void End() = 0;
  virtual bool HasNoVertexShader() const = 0;
};

struct ParamBinding {
  int32_t constantIndex = -1;  // shader constant table index, -1 = none
  intptr_t handle = 0;         // the effect's parameter handle
};

enum ShaderKind { SHADER_SCRIPT = 0, SHADER_EFFECT = 1 };

class Shader;
// Reads a shader file: `fileName` relative to the current directory, which
// is the shader's directory during the call. Sets kind and the kind's fields
// (stateBlock, vertexShader, pixelShader for scripts; program, paramCount and
// bindings for effects) and returns true when the file loaded.
using ShaderLoadFunction = bool (*)(Shader& shader, const char* fileName);
// Installed by the shading module (before the first shader is loaded).
void SetShaderLoader(ShaderLoadFunction load);
ShaderLoadFunction GetShaderLoader();

class Shader {
 public:
  Shader() = default;
  ~Shader() { Destroy(); }
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;

  bool Load(const char* path);
  // Loads again from the remembered file and directory.
  bool Reload();
  void ReleaseDeviceObjects();
  void Destroy();

  // n = Begin(); for each pass i < n: BeginPass(i), draw, EndPass(); End().
  // A shader that is not valid has 0 passes. When no program is installed
  // (a render-state script) Begin gives one pass and BeginPass applies the
  // state block and the vertex and pixel shaders.
  int Begin();
  void BeginPass(int pass);
  void EndPass();
  void End();
  bool HasNoVertexShader() const;

  bool valid = false;
  int32_t id = -1;
  int32_t kind = SHADER_SCRIPT;
  int32_t refCount = 0;
  char directory[kPathCapacity] = "";
  std::string fileName;
  gfx::StateBlock* stateBlock = nullptr;
  gfx::VertexShader* vertexShader = nullptr;
  gfx::PixelShader* pixelShader = nullptr;
  std::unique_ptr<ShaderProgram> program;  // effect files
  int32_t paramCount = 0;
  std::vector<ParamBinding> bindings;
};

// Base of scene materials: the cache stores them, numbers them and destroys
// them; their content and loading belong to the scene.
class MaterialBase {
 public:
  virtual ~MaterialBase() = default;
  int32_t id = -1;
  int32_t refCount = 0;
};
// Creates and loads a material from a file; null when the load fails.
using MaterialLoadFunction = std::unique_ptr<MaterialBase> (*)(const char* path);
void SetMaterialLoader(MaterialLoadFunction load);

class ResourceCache {
 public:
  ResourceCache();
  ~ResourceCache();
  ResourceCache(const ResourceCache&) = delete;
  ResourceCache& operator=(const ResourceCache&) = delete;

  // `load` null = the loader installed with SetMaterialLoader.
  int32_t AddMaterial(const char* path, MaterialLoadFunction load = nullptr);
  void ReleaseMaterial(int32_t id);
  MaterialBase* GetMaterial(int32_t id) const;

  int32_t LoadTexture(const char* path, int32_t userFlags);
  int32_t CreateRenderTexture(int32_t width, int32_t height, int32_t format, bool dynamic,
                              bool renderTarget, bool depthStencil, int32_t userFlags);
  void ReleaseTexture(int32_t id);
  Texture* GetTexture(int32_t id) const;
  // id < 0 clears the stage; an unknown id does nothing.
  void BindTexture(int32_t id, int32_t stage);

  int32_t LoadShader(const char* path);
  void ReleaseShader(int32_t id);
  Shader* GetShader(int32_t id) const;

  // Shaders, then textures, drop their device objects (ids stay).
  void ReleaseDeviceObjects();
  // Shaders reload from their files, then textures are recreated.
  void RestoreDeviceObjects();

  bool initialised = false;
  int32_t nextMaterialId = 0;
  int32_t nextTextureId = 0;
  int32_t nextShaderId = 0;
  std::list<std::unique_ptr<MaterialBase>> materials;
  std::list<std::unique_ptr<Texture>> textures;
  std::list<std::unique_ptr<Shader>> shaders;
};

// The cache of the running renderer; null before Renderer::Init and after
// Shutdown.
ResourceCache* GetResourceCache();
void SetResourceCache(ResourceCache* cache);
