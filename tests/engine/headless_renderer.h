// The process renderer on a hidden window of SDL's offscreen driver, set up
// once per test program and kept for its life. Null when no GL context can
// be made (the pixel tests then skip).
#pragma once
#include <vector>

#include "platform/window.h"
#include "render/renderer.h"

inline Renderer* HeadlessRenderer() {
  static Renderer* ready = [] () -> Renderer* {
    SetHeadless(true);
    if (!InitVideo()) return nullptr;
    if (!CreateAppWindow(-1, -1, 640, 480, false, true)) return nullptr;
    DisplayMode mode;
    Renderer& r = GetRenderer();
    if (!r.Init(mode, appWindow.window) || !r.device) return nullptr;
    r.SetViewport(0, 0, 640, 480, 0.0f, 1.0f);
    return &r;
  }();
  return ready;
}

// One pixel of the back buffer as 0xAARRGGBB.
inline uint32_t BackBufferPixel(Renderer& r, int x, int y) {
  std::vector<uint32_t> px;
  int32_t w = 0, h = 0;
  if (!r.ReadBackBuffer(&px, &w, &h) || x < 0 || y < 0 || x >= w || y >= h) return 0;
  return px[static_cast<size_t>(y) * w + x];
}

#define REQUIRE_RENDERER(r)                                              \
  Renderer* r = HeadlessRenderer();                                      \
  if (!r) GTEST_SKIP() << "no GL context on the offscreen video driver"
