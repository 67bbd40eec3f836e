/*
 * Keeps the renderer's registry of materials, textures and shaders, each held by unique_ptr in a
 * std::list and handed out by integer id with a reference count that ReleaseById drops to zero
 * before erasing. Textures and shaders remember the directory that was current at load, so
 * CreateDeviceObjects and Reload can re-enter it through DirectoryVisit when device objects are
 * dropped and rebuilt. Shader and material parsing goes to loader functions installed in
 * file-scope globals; without one, those loads fail with a logged error. Repeated loads of an
 * unchanged picture share one device texture through a key built from its resolved path,
 * modification time and size.
 */
#include "render/resource_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/log.h"
#include "render/gfx/device.h"
#include "render/renderer.h"

namespace {

// Not owned here: SetResourceCache only stores the pointer, and whoever created the cache destroys
// it.
ResourceCache* g_cache = nullptr;
ShaderLoadFunction g_shaderLoader = nullptr;
MaterialLoadFunction g_materialLoader = nullptr;

// Releases the held reference if there is one and nulls the pointer either way, so a second call
// on the same field does nothing.
template <typename T>
void SafeRelease(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Records the current directory in a kPathCapacity buffer; when the lookup fails the record is
// empty, and DirectoryVisit then leaves the directory alone.
void RememberDirectory(char (&directory)[kPathCapacity]) {
  char cwd[4096];
  if (!CurrentDirectory(cwd, sizeof cwd)) cwd[0] = '\0';
  // A directory too long to keep whole could not be re-entered: keep none,
  // and reloads then resolve against whatever directory is current.
  if (std::strlen(cwd) >= kPathCapacity) cwd[0] = '\0';
  // The length check above means this copy is never cut short.
  std::snprintf(directory, kPathCapacity, "%s", cwd);
}

// Only the four 16- and 32-bit RGB formats listed and the two block formats pass; CreateEmpty and
// CreateDeviceObjects refuse anything else before touching the device.
bool SupportedFormat(int32_t format) {
  return format == D3DFMT_A8R8G8B8 || format == D3DFMT_R5G6B5 || format == D3DFMT_A1R5G5B5 ||
         format == D3DFMT_A4R4G4B4 || IsBlockFormat(format);
}

// Enters a resource's directory for one read and returns to the directory
// that was current. It keeps its own copy of that directory instead of the
// process-wide one-slot PushDirectory, because callers such as the built-in
// resource loader are themselves inside a PushDirectory when they load, and
// a second push would make their PopDirectory stay in our directory.
class DirectoryVisit {
 public:
  explicit DirectoryVisit(const char* directory) {
    if (!directory || !*directory) return;
    // With no readable current directory there would be nothing to return to, so entered_ stays
    // false and the directory is not changed.
    if (!CurrentDirectory(previous_, sizeof previous_)) return;
    // When chdir fails the read goes ahead in the current directory and the destructor does
    // nothing.
    entered_ = chdir(directory) == 0;
  }
  // Runs at the end of the visit's scope, so callers put the visit in a block that closes before
  // any work that must see the earlier directory.
  ~DirectoryVisit() {
    if (entered_ && chdir(previous_) != 0)
      LogPrintf("ERR: Can't return to directory %s\n", previous_);
  }
  DirectoryVisit(const DirectoryVisit&) = delete;
  DirectoryVisit& operator=(const DirectoryVisit&) = delete;

 private:
  char previous_[4096] = "";
  bool entered_ = false;
};

// Null when the renderer has no device; every caller checks before use.
gfx::Device* CurrentDevice() { return GetRenderer().device; }

// Identity of a picture file for sharing: its resolved path, modification
// time and size. Empty when the file can't be resolved (it then loads, or
// fails, on its own).
std::string ShareKeyOf(const char* path) {
  char resolved[PATH_MAX];
  struct stat st;
  // realpath makes two spellings of one file, such as "pics/a.png" and "./pics/a.png", give the
  // same key; a directory or other non-regular file gives no key.
  if (!path || !realpath(path, resolved) || stat(resolved, &st) != 0 || !S_ISREG(st.st_mode))
    return "";
  char key[PATH_MAX + 96];
  // Example: a 1000-byte file modified at 5 seconds and 0 nanoseconds gives "<resolved
  // path>|5.000000000|1000", so rewriting or touching the file changes the key and ends sharing
  // with the earlier load.
  std::snprintf(key, sizeof key, "%s|%lld.%09ld|%lld", resolved,
                static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                static_cast<long long>(st.st_size));
  return key;
}

// Finds by id in insertion order.
template <typename T>
T* FindById(const std::list<std::unique_ptr<T>>& list, int32_t id) {
  // Negative ids, including -1 for none, return null without scanning.
  if (id < 0) return nullptr;
  for (const auto& object : list)
    if (object->id == id) return object.get();
  return nullptr;
}

// Drops one reference; at zero the object is unlinked and destroyed.
template <typename T>
void ReleaseById(std::list<std::unique_ptr<T>>& list, int32_t id) {
  if (id < 0) return;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->id != id) continue;
    // The count reaches zero only here; erasing the unique_ptr runs the object's destructor, which
    // releases its device objects. An id not in the list is ignored.
    if (--(*it)->refCount <= 0) list.erase(it);
    return;
  }
}

}  // namespace

ResourceCache* GetResourceCache() { return g_cache; }
void SetResourceCache(ResourceCache* cache) { g_cache = cache; }
// Takes effect for later Load and Reload calls, including those made by RestoreDeviceObjects.
void SetShaderLoader(ShaderLoadFunction load) { g_shaderLoader = load; }
ShaderLoadFunction GetShaderLoader() { return g_shaderLoader; }
void SetMaterialLoader(MaterialLoadFunction load) { g_materialLoader = load; }

// ---------------------------------------------------------------- Texture

bool Texture::LoadFromFile(const char* path, int32_t flags) {
  // A reused object first drops any earlier device texture and lock before its fields are
  // overwritten.
  Destroy();
  // Captured now, before any later chdir, so CreateDeviceObjects can find the relative fileName
  // again after a device reset.
  RememberDirectory(directory);
  fileName = path ? path : "";
  userFlags = flags;
  refCount = 0;
  format = D3DFMT_A8R8G8B8;
  usage = 0;
  // Managed pool, no usage flags, not dynamic; width and height are filled in from the decoded
  // image.
  pool = D3DPOOL_MANAGED;
  dynamic = false;
  valid = CreateDeviceObjects();
  return valid;
}

bool Texture::CreateEmpty(int32_t w, int32_t h, int32_t fmt, bool isDynamic, bool renderTarget,
                          bool depthStencil, int32_t flags) {
  Destroy();
  fileName.clear();
  directory[0] = '\0';
  width = w;
  height = h;
  format = fmt;
  dynamic = isDynamic;
  userFlags = flags;
  // Example: dynamic and renderTarget set give D3DUSAGE_DYNAMIC | D3DUSAGE_RENDERTARGET and the
  // default pool; with all three flags false, usage is 0 and the managed pool is used.
  usage = (isDynamic ? D3DUSAGE_DYNAMIC : 0) | (renderTarget ? D3DUSAGE_RENDERTARGET : 0) |
          (depthStencil ? D3DUSAGE_DEPTHSTENCIL : 0);
  pool = usage == 0 ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
  // The fields above are already stored when these checks return false, and valid stays false.
  if (!SupportedFormat(fmt)) {
    LogPrintf("ERR: Texture format %d is not supported\n", fmt);
    return false;
  }
  if (w <= 0 || h <= 0) return false;
  valid = CreateDeviceObjects();
  return valid;
}

bool Texture::CreateDeviceObjects() {
  // Earlier texture, surface and lock are dropped first, so calling this twice leaves one device
  // texture.
  ReleaseDeviceObjects();
  // A rebuilt texture carries no share key, so LoadTexture will not hand its device texture to
  // later loads.
  shareKey.clear();
  gfx::Device* device = CurrentDevice();
  if (!fileName.empty()) {
    std::string bytes;
    bool read = false;
    {
      // The visit lives only inside this block, so the earlier directory is back before decoding
      // and before the early return below.
      DirectoryVisit visit(directory);
      ReadResult r = ReadShowFile(fileName.c_str(), &bytes, kMaxPictureFileBytes, "picture");
      if (r == ReadResult::Missing) LogPrintf("ERR: Can't open file %s\n", fileName.c_str());
      // An empty file counts as a failed read, as does a refused one; only Missing is logged here.
      read = r == ReadResult::Ok && !bytes.empty();
    }
    if (!read || !device) return false;
    uint32_t w = 0, h = 0;
    // Decoding from memory means the device never opens the file itself, so the directory matters
    // only for the read above.
    if (FAILED(device->CreateTextureFromFileInMemory(bytes.data(), bytes.size(), &texture, &w, &h)))
      return false;
    // The image's stored size replaces whatever width and height held.
    width = int32_t(w);
    height = int32_t(h);
    dynamic = false;
    // For file textures surface stays null; Lock fetches level 0 itself.
    return texture != nullptr;
  }
  // Empty textures, including rebuilds by RestoreDeviceObjects, reuse the size, format, usage and
  // pool that CreateEmpty stored.
  if (!device || !SupportedFormat(format) || width <= 0 || height <= 0) return false;
  if (FAILED(device->CreateTexture(uint32_t(width), uint32_t(height), 1, uint32_t(usage),
                                   D3DFORMAT(format), D3DPOOL(pool), &texture)))
    return false;
  // surface keeps the reference GetSurfaceLevel added until ReleaseDeviceObjects; if that call
  // fails, the texture still counts as created.
  if (SUCCEEDED(texture->GetSurfaceLevel(0, &surface)) && surface && !IsBlockFormat(format)) {
    // Starts transparent black in every pool (block-compressed textures are
    // created zeroed by the device).
    if (FAILED(device->ColorFill(surface, nullptr, 0))) {
      // When ColorFill fails, the surface is locked with discard and each of the height rows is
      // zeroed Pitch bytes at a time, which covers any bytes past the visible pixels.
      D3DLOCKED_RECT lr{};
      if (SUCCEEDED(surface->LockRect(&lr, nullptr, D3DLOCK_DISCARD))) {
        for (int32_t row = 0; row < height; ++row)
          std::memset(static_cast<uint8_t*>(lr.pBits) + size_t(row) * lr.Pitch, 0,
                      size_t(lr.Pitch));
        surface->UnlockRect();
      }
    }
  }
  return true;
}

void Texture::ReleaseDeviceObjects() {
  // locked is cleared in every case, so Lock can be used again on the rebuilt texture.
  if (locked && surface) surface->UnlockRect();
  locked = false;
  SafeRelease(surface);
  SafeRelease(texture);
}

void Texture::Destroy() {
  ReleaseDeviceObjects();
  if (valid) fileName.clear();
  valid = false;
}

bool Texture::Lock(const RECT* region, TextureLock* out) {
  // One lock at a time: a second Lock before Unlock returns false.
  if (locked || !texture || !out) return false;
  gfx::Surface* level = nullptr;
  // The level's reference is released below whatever the outcome; the lock itself stays on the
  // surface until Unlock fetches the level again.
  if (FAILED(texture->GetSurfaceLevel(0, &level)) || !level) return false;
  D3DLOCKED_RECT lr{};
  HRESULT hr = level->LockRect(&lr, region, 0);
  if (SUCCEEDED(hr)) {
    // Width and height are the whole texture's even when region names a smaller rectangle; bits
    // and pitch come from the device.
    out->width = width;
    out->height = height;
    out->pitch = lr.Pitch;
    out->bits = lr.pBits;
    locked = true;
  }
  level->Release();
  return SUCCEEDED(hr);
}

bool Texture::Unlock() {
  if (!locked || !texture) return false;
  gfx::Surface* level = nullptr;
  if (FAILED(texture->GetSurfaceLevel(0, &level)) || !level) return false;
  HRESULT hr = level->UnlockRect();
  level->Release();
  // locked stays true when the device refuses to unlock, so Lock keeps refusing.
  if (SUCCEEDED(hr)) locked = false;
  return SUCCEEDED(hr);
}

void Texture::Bind(int32_t stage) {
  // Without a device texture the stage keeps what it had; BindTexture with a negative id is how a
  // stage is cleared.
  if (!texture || stage < 0) return;
  if (gfx::Device* device = CurrentDevice()) device->SetTexture(uint32_t(stage), texture);
}

// ----------------------------------------------------------------- Shader

bool Shader::Load(const char* path) {
  Destroy();
  // As for textures, the directory current at load is the one Reload re-enters.
  RememberDirectory(directory);
  fileName = path ? path : "";
  // Begin and BeginPass do nothing while valid is false.
  valid = Reload();
  return valid;
}

bool Shader::Reload() {
  ReleaseDeviceObjects();
  // Reset before each load, so a loader that fills only script fields need not set the kind.
  kind = SHADER_SCRIPT;
  if (!g_shaderLoader) {
    LogPrintf("ERR: Can't load shader %s: shader files are not supported yet\n", fileName.c_str());
    return false;
  }
  // The loader runs with the shader's directory current, so its relative fileName and any files it
  // names resolve there; the old directory returns when the function ends.
  DirectoryVisit visit(directory);
  return g_shaderLoader(*this, fileName.c_str());
}

void Shader::ReleaseDeviceObjects() {
  SafeRelease(stateBlock);
  SafeRelease(vertexShader);
  SafeRelease(pixelShader);
  // Effect data goes too, so after a release the shader has neither program nor bindings until
  // Reload.
  program.reset();
  bindings.clear();
  paramCount = 0;
}

void Shader::Destroy() {
  if (valid) fileName.clear();
  ReleaseDeviceObjects();
  valid = false;
}

int Shader::Begin() {
  if (!valid) return 0;
  // With a program the pass count comes from it; a render-state script always draws in one pass.
  if (program) return program->Begin();
  return 1;
}

void Shader::BeginPass(int pass) {
  if (!valid) return;
  if (program) {
    program->BeginPass(pass);
    return;
  }
  gfx::Device* device = CurrentDevice();
  // Script shaders apply the recorded state block, then set both shader slots, null ones included.
  if (stateBlock) stateBlock->Apply();
  if (device) {
    device->SetVertexShader(vertexShader);
    device->SetPixelShader(pixelShader);
  }
}

void Shader::EndPass() {
  // Script shaders have nothing to undo at the end of a pass or of drawing.
  if (valid && program) program->EndPass();
}

void Shader::End() {
  if (valid && program) program->End();
}

bool Shader::HasNoVertexShader() const {
  // An invalid shader reports that it has no vertex shader.
  if (!valid) return true;
  if (program) return program->HasNoVertexShader();
  return vertexShader == nullptr;
}

// ---------------------------------------------------------- ResourceCache

ResourceCache::ResourceCache() : initialised(true) {}

// Materials are cleared before textures and shaders, an order set here instead of the reverse of
// declaration that implicit destruction would use, which would clear shaders first.
ResourceCache::~ResourceCache() {
  materials.clear();
  textures.clear();
  shaders.clear();
  initialised = false;
}

int32_t ResourceCache::AddMaterial(const char* path, MaterialLoadFunction load) {
  // An explicit loader wins over the installed one; with neither the call fails.
  if (!load) load = g_materialLoader;
  if (!load) {
    LogPrintf("ERR: Can't load material %s: scene materials are not supported yet\n",
              path ? path : "(null)");
    return -1;
  }
  std::unique_ptr<MaterialBase> material = load(path);
  // A failed load consumes no id.
  if (!material) return -1;
  // Ids grow by one per successful add and are never reused, even after ReleaseMaterial erases an
  // entry.
  material->id = nextMaterialId++;
  material->refCount = 1;
  materials.push_back(std::move(material));
  return materials.back()->id;
}

void ResourceCache::ReleaseMaterial(int32_t id) { ReleaseById(materials, id); }
MaterialBase* ResourceCache::GetMaterial(int32_t id) const { return FindById(materials, id); }

int32_t ResourceCache::LoadTexture(const char* path, int32_t userFlags) {
  auto texture = std::make_unique<Texture>();
  // The Texture made above is freed by its unique_ptr on this return.
  if (!path) return -1;
  // The same picture, unchanged since it was loaded, shares that device
  // texture: a show naming one picture many times holds it once. The new
  // object keeps its own id, flags and directory.
  std::string key = ShareKeyOf(path);
  const Texture* same = nullptr;
  // Without a key the search is skipped and the picture is read from its file.
  if (!key.empty())
    for (const auto& t : textures)
      if (t->valid && t->texture && t->shareKey == key) {
        same = t.get();
        break;
      }
  if (same) {
    // Fields are set by hand instead of through LoadFromFile: the file is not read again, surface
    // stays null, and the added reference keeps the device texture alive after the first texture
    // is released.
    RememberDirectory(texture->directory);
    texture->fileName = path;
    texture->userFlags = userFlags;
    texture->format = D3DFMT_A8R8G8B8;
    texture->width = same->width;
    texture->height = same->height;
    texture->texture = same->texture;
    texture->texture->AddRef();
    texture->valid = true;
  } else if (!texture->LoadFromFile(path, userFlags)) {
    return -1;
  }
  // Set after LoadFromFile, whose CreateDeviceObjects clears shareKey, so a fresh load is also
  // offered to later loads of the same file.
  texture->shareKey = key;
  texture->id = nextTextureId++;
  texture->refCount = 1;
  textures.push_back(std::move(texture));
  return textures.back()->id;
}

int32_t ResourceCache::CreateRenderTexture(int32_t width, int32_t height, int32_t format,
                                           bool dynamic, bool renderTarget, bool depthStencil,
                                           int32_t userFlags) {
  auto texture = std::make_unique<Texture>();
  // On failure the new texture is destroyed with its unique_ptr and no id is used.
  if (!texture->CreateEmpty(width, height, format, dynamic, renderTarget, depthStencil, userFlags))
    return -1;
  texture->id = nextTextureId++;
  texture->refCount = 1;
  textures.push_back(std::move(texture));
  return textures.back()->id;
}

void ResourceCache::ReleaseTexture(int32_t id) { ReleaseById(textures, id); }
Texture* ResourceCache::GetTexture(int32_t id) const { return FindById(textures, id); }

void ResourceCache::BindTexture(int32_t id, int32_t stage) {
  if (stage < 0) return;
  if (id < 0) {
    // A negative id clears the stage on the device; an unknown non-negative id leaves it
    // unchanged.
    if (gfx::Device* device = CurrentDevice()) device->SetTexture(uint32_t(stage), nullptr);
    return;
  }
  if (Texture* texture = GetTexture(id)) texture->Bind(stage);
}

int32_t ResourceCache::LoadShader(const char* path) {
  auto shader = std::make_unique<Shader>();
  // A null path is refused before Load, and a failed load consumes no id.
  if (!path || !shader->Load(path)) return -1;
  shader->id = nextShaderId++;
  shader->refCount = 1;
  shaders.push_back(std::move(shader));
  return shaders.back()->id;
}

void ResourceCache::ReleaseShader(int32_t id) { ReleaseById(shaders, id); }
Shader* ResourceCache::GetShader(int32_t id) const { return FindById(shaders, id); }

void ResourceCache::ReleaseDeviceObjects() {
  // Ids, files and reference counts stay, so the same ids work again after RestoreDeviceObjects.
  for (auto& shader : shaders) shader->ReleaseDeviceObjects();
  for (auto& texture : textures) texture->ReleaseDeviceObjects();
}

void ResourceCache::RestoreDeviceObjects() {
  // Counted before the shaders reload, because a shader loader may call LoadTexture and append
  // textures that already have device objects.
  const size_t before = textures.size();
  for (auto& shader : shaders) shader->Reload();
  // Pictures that the reloading shaders loaded through the cache (appended
  // after the others) are already on the device.
  size_t index = 0;
  // Example: with 3 textures before and 2 appended by reloading shaders, indices 0 to 2 are
  // rebuilt and 3 and 4 are skipped. Each rebuilt file texture decodes its own copy, so textures
  // that shared one device texture before no longer do.
  for (auto& texture : textures)
    if (index++ < before) texture->CreateDeviceObjects();
}
