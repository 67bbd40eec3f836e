// A 640 x 480 SDL window with a fresh gfx device per test, and helpers to
// draw pre-transformed quads and read pixels back.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/log.h"
#include "render/gfx/device.h"

namespace gfxtest {

// Pre-transformed vertex: position, diffuse, specular, one coordinate set.
struct TLVertex {
  // The tl declaration in SetUp reads this layout at byte offsets 0, 16, 20 and 24, so the fields
  // must keep this order; Quad sets rhw to 1.
  float x, y, z, rhw;
  D3DCOLOR diffuse, specular;
  float u, v;
};

// Untransformed vertex with a normal and a colour.
struct LitVertex {
  // The lit declaration reads these fields at offsets 0, 12 and 24.
  float x, y, z;
  float nx, ny, nz;
  D3DCOLOR diffuse;
};

// Gives the byte at bit position shift: 24 is alpha, 16 red, 8 green and 0 blue. For example,
// Chan(0x80C04020, 16) is 0xC0.
inline int Chan(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }

// True when every channel differs by at most `tol`.
inline bool Near(uint32_t a, uint32_t b, int tol = 1) {
  // Compares all four bytes, alpha included. With tol 1, 0x80FF0000 and 0x81FE0000 count as near.
  for (int s = 0; s < 32; s += 8)
    if (std::abs(Chan(a, s) - Chan(b, s)) > tol) return false;
  return true;
}

// Each channel is clamped to 0..1 and then rounded to the nearest byte, so 0.5 gives lround(127.5)
// = 128 and 1.2 gives 255.
inline uint32_t Argb(double a, double r, double g, double b) {
  auto q = [](double x) { return uint32_t(std::lround(std::clamp(x, 0.0, 1.0) * 255.0)); };
  return (q(a) << 24) | (q(r) << 16) | (q(g) << 8) | q(b);
}

// The whole suite shares one window. SetUp makes a fresh device, both declarations and the
// back-buffer reference for each test, and TearDown releases them.
class GfxTest : public ::testing::Test {
 protected:
  // A failed window creation leaves window_ null, and SetUp then reports it with SDL's error.
  static void SetUpTestSuite() {
    LogOpen(LOG_DEBUG, nullptr);  // errors and warnings of the layer on standard error
    SDL_Init(SDL_INIT_VIDEO);
    window_ = SDL_CreateWindow("gfx test", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  }
  static void TearDownTestSuite() {
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
  }

  // Each test starts inside a scene with the transformed-vertex declaration bound, so it can draw
  // at once.
  void SetUp() override {
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    HRESULT hr = D3D_OK;
    std::string detail;
    // hr and detail receive the failure reason that the assertion below prints.
    dev = gfx::Device::Create(window_, 640, 480, &hr, &detail);
    ASSERT_NE(dev, nullptr) << gfx::ErrorName(hr) << ": " << detail;
    const D3DVERTEXELEMENT9 tl[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
        {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
        {0, 20, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 1},
        {0, 24, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END()};
    ASSERT_EQ(dev->CreateVertexDeclaration(tl, &tlDecl), D3D_OK);
    const D3DVERTEXELEMENT9 lit[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
        D3DDECL_END()};
    ASSERT_EQ(dev->CreateVertexDeclaration(lit, &litDecl), D3D_OK);
    ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    dev->SetVertexDeclaration(tlDecl);
    dev->BeginScene();
  }

  // Textures made through MakeTexture are released here, after any open scene has ended. A device
  // that SetUp never made means nothing else was made either.
  void TearDown() override {
    if (!dev) return;
    if (dev->InScene()) dev->EndScene();
    for (auto* t : textures) t->Release();
    textures.clear();
    if (back) back->Release();
    if (tlDecl) tlDecl->Release();
    if (litDecl) litDecl->Release();
    dev->Release();
    dev = nullptr;
  }

  // Quad from (x0, y0) to (x1, y1) in pixels (no shift), as a triangle fan.
  HRESULT Quad(float x0, float y0, float x1, float y1, D3DCOLOR diffuse = 0xFFFFFFFF,
               D3DCOLOR specular = 0, float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1,
               float z = 0.5f) {
    // The corners run in fan order: top-left, top-right, bottom-right, bottom-left. u runs from u0
    // to u1 left to right, and v runs from v0 to v1 top to bottom.
    TLVertex v[4] = {{x0, y0, z, 1, diffuse, specular, u0, v0},
                     {x1, y0, z, 1, diffuse, specular, u1, v0},
                     {x1, y1, z, 1, diffuse, specular, u1, v1},
                     {x0, y1, z, 1, diffuse, specular, u0, v1}};
    // The declaration is bound again on every call, because a test may have bound another one.
    dev->SetVertexDeclaration(tlDecl);
    return dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(TLVertex));
  }

  // The whole viewport with the -0.5 shift the quad operations apply.
  HRESULT FullQuad(D3DCOLOR diffuse = 0xFFFFFFFF, D3DCOLOR specular = 0) {
    // Pixel centres lie on integers, so edges at -0.5 and 639.5 cover columns 0..639 (and rows
    // 0..479) exactly once, with texel centres on pixel centres.
    return Quad(-0.5f, -0.5f, 639.5f, 479.5f, diffuse, specular);
  }

  uint32_t Pixel(int x, int y) { return back->ReadPixel(x, y); }

  // A8R8G8B8 texture filled through LockRect by f(x, y).
  gfx::Texture* MakeTexture(uint32_t w, uint32_t h, const std::function<uint32_t(int, int)>& f,
                            uint32_t usage = 0, D3DPOOL pool = D3DPOOL_MANAGED) {
    gfx::Texture* t = nullptr;
    // EXPECT is used because ASSERT cannot return a value. A failed creation yields null.
    EXPECT_EQ(dev->CreateTexture(w, h, 1, usage, D3DFMT_A8R8G8B8, pool, &t), D3D_OK);
    if (!t) return nullptr;
    D3DLOCKED_RECT lr;
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (uint32_t y = 0; y < h; ++y) {
      // Rows lie Pitch bytes apart, which may be more than w * 4.
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch);
      for (uint32_t x = 0; x < w; ++x) row[x] = f(int(x), int(y));
    }
    EXPECT_EQ(t->UnlockRect(0), D3D_OK);
    textures.push_back(t);
    return t;
  }
  gfx::Texture* SolidTexture(uint32_t argb) {
    // Every texel holds the same colour, so filtering and addressing cannot change the sampled
    // value.
    return MakeTexture(4, 4, [argb](int, int) { return argb; });
  }

  static inline SDL_Window* window_ = nullptr;
  gfx::Device* dev = nullptr;
  gfx::VertexDeclaration* tlDecl = nullptr;
  gfx::VertexDeclaration* litDecl = nullptr;
  gfx::Surface* back = nullptr;
  std::vector<gfx::Texture*> textures;
};

// Returns the IEEE bit pattern of a float, as render states that take a float in a DWORD expect;
// F2U(1.0f) is 0x3F800000.
inline uint32_t F2U(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

}  // namespace gfxtest
