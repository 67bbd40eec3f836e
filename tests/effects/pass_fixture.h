// Pixel-test helpers for the built-in passes and the filters and effects
// that use them: the headless renderer with the built-in effect files of the
// source tree, textures filled from a function of (x, y), read-back.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "engine/headless_renderer.h"
#include "render/builtin_resources.h"
#include "render/gfx/device.h"
#include "render/resource_cache.h"
#include "shading/passes.h"

// (Re)loads the built-in resources from `directory` (a directory holding a
// `resources` subdirectory), coming back to the current directory.
inline void LoadBuiltinsFrom(const char* directory) {
  char home[4096];
  if (!getcwd(home, sizeof home)) return;
  ReleaseBuiltinResources();
  if (chdir(directory) == 0) {
    LoadBuiltinResources();
    if (chdir(home) != 0) std::abort();
  }
  ResetMissingEffectWarnings();
}

// The headless renderer with the effect files of resources/ loaded.
inline Renderer* PassRenderer() {
  Renderer* r = HeadlessRenderer();
  if (r && BuiltinShaderId(1) < 0) LoadBuiltinsFrom(TARN_SOURCE_DIR);
  return r;
}

#define REQUIRE_PASS_RENDERER(r)                                         \
  Renderer* r = PassRenderer();                                          \
  if (!r) GTEST_SKIP() << "no GL context on the offscreen video driver"

using PixelFn = std::function<uint32_t(int x, int y)>;

// A render texture of the cache filled with fn(x, y) (0xAARRGGBB); released
// with the object.
class TestTexture {
 public:
  TestTexture(int w, int h, const PixelFn& fn = nullptr) : w_(w), h_(h) {
    id_ = GetResourceCache()->CreateRenderTexture(w, h, D3DFMT_A8R8G8B8, false, true, false, 0);
    if (fn) Fill(fn);
  }
  ~TestTexture() { GetResourceCache()->ReleaseTexture(id_); }
  TestTexture(const TestTexture&) = delete;
  TestTexture& operator=(const TestTexture&) = delete;

  void Fill(const PixelFn& fn) {
    Texture* t = GetResourceCache()->GetTexture(id_);
    TextureLock lock;
    if (!t || !t->Lock(nullptr, &lock)) return;
    for (int y = 0; y < h_; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lock.bits) + size_t(y) * lock.pitch);
      for (int x = 0; x < w_; ++x) row[x] = fn(x, y);
    }
    t->Unlock();
  }
  int id() const { return id_; }
  int width() const { return w_; }
  int height() const { return h_; }

 private:
  int id_ = -1, w_ = 0, h_ = 0;
};

// A texture of the cache as 0xAARRGGBB, top row first.
inline std::vector<uint32_t> TexturePixels(int id) {
  std::vector<uint32_t> px;
  Texture* t = GetResourceCache()->GetTexture(id);
  if (t && t->surface) t->surface->ReadPixels(&px);
  return px;
}

inline std::vector<uint32_t> BackBufferPixels(Renderer& r) {
  std::vector<uint32_t> px;
  int32_t w = 0, h = 0;
  r.ReadBackBuffer(&px, &w, &h);
  return px;
}

inline int Channel(uint32_t argb, int shift) { return int((argb >> shift) & 0xFF); }
inline int Red(uint32_t c) { return Channel(c, 16); }
inline int Green(uint32_t c) { return Channel(c, 8); }
inline int Blue(uint32_t c) { return Channel(c, 0); }
inline int Alpha(uint32_t c) { return Channel(c, 24); }

// Every channel within `tolerance`.
inline ::testing::AssertionResult NearArgb(uint32_t got, uint32_t want, int tolerance = 2) {
  for (int shift : {24, 16, 8, 0})
    if (std::abs(Channel(got, shift) - Channel(want, shift)) > tolerance)
      return ::testing::AssertionFailure() << std::hex << "got 0x" << got << ", want 0x" << want;
  return ::testing::AssertionSuccess();
}

// Clears the back buffer and opens a scene, as the frame loop does.
inline void BeginTestFrame(Renderer& r, D3DCOLOR clear = 0xFF000000u) {
  r.BeginFrame();
  r.SetRenderTarget(-1);
  r.Clear(true, true, clear, 1.0f);
  r.BeginScene();
}

inline void EndTestFrame(Renderer& r) {
  r.SetRenderTarget(-1);
  r.EndScene();
}
