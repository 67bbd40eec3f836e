/*
 * Backs the render test fixture. A hidden 640 x 480 GL window is made once per process on SDL's
 * offscreen driver; SetUp initialises the process-wide renderer on it and TearDown shuts it down.
 * The helpers read back the frame, read or fill cache textures, and send the log to a temporary
 * file that is read while the capture lives.
 */
#include "render_fixture.h"

#include <cstdio>
#include <cstring>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

// path_ is built from dir_, which works only because dir_ is declared before path_ in the class.
LogCapture::LogCapture() : path_(dir_.file("log.txt")) { LogOpen(LOG_FILE, path_.c_str()); }

LogCapture::~LogCapture() { LogOpen(LOG_FILE, nullptr); }

std::string LogCapture::Text() const { return ReadFileBytes(path_); }

SDL_Window* TestWindow() {
  // The lambda runs once. An SDL_VIDEODRIVER set by the caller is kept, and a failed video init or
  // window creation leaves the cached window null for every later call.
  static SDL_Window* window = [] {
    if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return static_cast<SDL_Window*>(nullptr);
    return SDL_CreateWindow("render test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640,
                            480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  }();
  return window;
}

void RenderTest::SetUp() {
  ASSERT_NE(TestWindow(), nullptr) << SDL_GetError();
  DisplayMode mode;
  ASSERT_TRUE(GetRenderer().Init(mode, TestWindow()));
  ASSERT_NE(GetRenderer().device, nullptr) << "no GL device on the offscreen driver";
  GetRenderer().SetViewport(0, 0, mode.width, mode.height, 0.0f, 1.0f);
}

void RenderTest::TearDown() { GetRenderer().Shutdown(); }

std::vector<uint32_t> RenderTest::Frame() {
  std::vector<uint32_t> pixels;
  int32_t w = 0, h = 0;
  // The reported width and height are dropped; callers index the pixels as 640 wide.
  EXPECT_TRUE(r().ReadBackBuffer(&pixels, &w, &h));
  return pixels;
}

std::vector<uint32_t> RenderTest::TexturePixels(int id) {
  std::vector<uint32_t> pixels;
  Texture* t = cache()->GetTexture(id);
  // An unknown id, a texture without its device object or a failed surface fetch all give an empty
  // vector. Only mip level 0 is read, and the surface is released afterwards.
  if (!t || !t->texture) return pixels;
  gfx::Surface* s = nullptr;
  if (FAILED(t->texture->GetSurfaceLevel(0, &s)) || !s) return pixels;
  s->ReadPixels(&pixels);
  s->Release();
  return pixels;
}

void RenderTest::FillTexture(int id, const std::vector<uint32_t>& argb) {
  Texture* t = cache()->GetTexture(id);
  ASSERT_NE(t, nullptr);
  TextureLock lock;
  ASSERT_TRUE(t->Lock(nullptr, &lock));
  // Copies row by row because the lock's pitch may differ from width * 4. argb must hold at least
  // width * height values for the locked level.
  for (int y = 0; y < lock.height; ++y)
    std::memcpy(static_cast<uint8_t*>(lock.bits) + size_t(y) * lock.pitch, &argb[size_t(y) * lock.width],
                size_t(lock.width) * 4);
  ASSERT_TRUE(t->Unlock());
}

void RenderTest::PlainStates(bool diffuse) {
  r().RestoreDefaultStates();
  dev()->SetRenderState(D3DRS_ZENABLE, 0);
  if (diffuse) {
    dev()->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev()->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  }
}

bool SavePng(const std::string& path, const std::vector<uint32_t>& argb, int width, int height) {
  std::vector<uint8_t> rgba(size_t(width) * height * 4);
  for (size_t i = 0; i < size_t(width) * height; ++i) {
    rgba[i * 4 + 0] = uint8_t(argb[i] >> 16);
    rgba[i * 4 + 1] = uint8_t(argb[i] >> 8);
    rgba[i * 4 + 2] = uint8_t(argb[i]);
    // Alpha is written as 255 whatever the input's alpha, so the saved picture is opaque.
    rgba[i * 4 + 3] = 255;
  }
  return stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4) != 0;
}
