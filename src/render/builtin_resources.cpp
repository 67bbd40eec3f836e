/*
 * Keeps the resource-cache ids of the built-in scratch render targets and effect files in fixed
 * slots. LoadBuiltinResources fills the slots, ReleaseBuiltinResources returns them to the cache,
 * and the two lookups read them with a bounds check.
 */
#include "render/builtin_resources.h"

#include <string>

#include "render/resource_cache.h"

#include <unistd.h>

#include "platform/files.h"
#include "platform/log.h"
#include "shading/shader_loader.h"

namespace {

// An id of -1 marks an empty slot. Only the first eight texture slots ever receive a target.
int32_t g_textureSlots[kBuiltinTextureSlots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
int32_t g_shaderSlots[kBuiltinShaderSlots] = {-1, -1, -1, -1, -1, -1};

struct Size { int32_t width, height; };
// Scratch targets of the built-in passes, in slot order (slot 8 stays -1).
constexpr Size kTextureSizes[8] = {
    {1024, 1024}, {320, 240}, {128, 128}, {128, 128},
    {256, 256},   {128, 128}, {128, 128}, {320, 240},
};

}  // namespace

namespace {
std::string g_fallbackDirectory;
}  // namespace

void SetBuiltinResourceFallback(const char* directory) {
  g_fallbackDirectory = directory ? directory : "";
}

void LoadBuiltinResources() {
  // Clearing first means a missing cache or a failed load leaves stale ids nowhere.
  for (int32_t& id : g_textureSlots) id = -1;
  for (int32_t& id : g_shaderSlots) id = -1;
  ResourceCache* cache = GetResourceCache();
  if (!cache) return;
  for (int slot = 0; slot < 8; ++slot)
    g_textureSlots[slot] = cache->CreateRenderTexture(
        kTextureSizes[slot].width, kTextureSizes[slot].height, D3DFMT_A8R8G8B8, false, true,
        false, 0);
  // The six effect files of "resources". The directory is left by going back
  // to the one saved here: each shader load enters its own directory too.
  shading::InstallShaderLoader();
  static const char* const kShaderFiles[kBuiltinShaderSlots] = {
      "blurxglow.fx", "blurx.fx", "blury.fx", "boxblur.fx", "heat1.fx", "heat2.fx"};
  // The current directory is saved because each shader load changes directory. Without the save,
  // the return after loading could not find its way back.
  char home[4096];
  bool haveHome = CurrentDirectory(home, sizeof home);
  bool entered = chdir("resources") == 0;
  // The fallback is tried only when the show has no "resources" directory of its own.
  if (!entered && !g_fallbackDirectory.empty()) entered = chdir(g_fallbackDirectory.c_str()) == 0;
  for (int slot = 0; slot < kBuiltinShaderSlots; ++slot) {
    if (entered)
      g_shaderSlots[slot] = cache->LoadShader(kShaderFiles[slot]);
    else
      LogPrintf("ERR: Can't load D3D Effect file %s\n", kShaderFiles[slot]);
  }
  // When the current directory could not be read, one level up is taken instead. Nothing is
  // changed back if no directory was entered.
  if (entered && (haveHome ? chdir(home) : chdir("..")) != 0)
    LogPrintf("ERR: Can't return to directory %s\n", haveHome ? home : "..");
}

void ReleaseBuiltinResources() {
  ResourceCache* cache = GetResourceCache();
  if (cache) {
    for (int32_t id : g_textureSlots) cache->ReleaseTexture(id);
    for (int32_t id : g_shaderSlots) cache->ReleaseShader(id);
  }
  // Slots are reset even when there is no cache, so later lookups see -1.
  for (int32_t& id : g_textureSlots) id = -1;
  for (int32_t& id : g_shaderSlots) id = -1;
}

int32_t BuiltinTextureId(int slot) {
  return slot >= 0 && slot < kBuiltinTextureSlots ? g_textureSlots[slot] : -1;
}

int32_t BuiltinShaderId(int slot) {
  return slot >= 0 && slot < kBuiltinShaderSlots ? g_shaderSlots[slot] : -1;
}
