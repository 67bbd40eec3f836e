// A headless 640 x 480 renderer for the render tests: one hidden GL window
// for the whole run, the process-wide Renderer initialised per test, and a
// log captured to a file.
#pragma once
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/log.h"
#include "render/gfx/device.h"
#include "render/renderer.h"
#include "render/resource_cache.h"
#include "support/temp_dir.h"

// Captures what is logged while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string Text() const;

 private:
  TempDir dir_;
  std::string path_;
};

SDL_Window* TestWindow();

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Renderer& r() { return GetRenderer(); }
  gfx::Device* dev() { return GetRenderer().device; }
  ResourceCache* cache() { return GetResourceCache(); }
  // The back buffer, top row first, 0xAARRGGBB.
  std::vector<uint32_t> Frame();
  // A texture of the cache as 0xAARRGGBB values, top row first.
  std::vector<uint32_t> TexturePixels(int id);
  // Writes 0xAARRGGBB values into an A8R8G8B8 texture of the cache.
  void FillTexture(int id, const std::vector<uint32_t>& argb);
  // Stage 0 shows the texture (or the diffuse colour), no depth, no blending.
  void PlainStates(bool diffuse);
};

// Saves 0xAARRGGBB pixels as a PNG (for looking at a frame).
bool SavePng(const std::string& path, const std::vector<uint32_t>& argb, int width, int height);
