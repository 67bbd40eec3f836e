// A textured rectangle that maps one texel to each pixel, texel centres on
// pixel centres, returns the same texels with LINEAR and POINT filtering, so
// the device may sample it with either. Every other mapping must keep the
// filter it asked for. Each case is drawn with LINEAR filtering, fast paths
// on and off, and the pictures must be identical; the exact ones must also
// reproduce the texels.
#include <string>

#include "gfx_fixture.h"

namespace gfxtest {
namespace {

class ExactSampling : public GfxTest {
 protected:
  void TearDown() override {
    gfx::SetFastPaths(true);
    GfxTest::TearDown();
  }
};

struct Case {
  const char* name;
  D3DPRIMITIVETYPE type;
  float x0, y0, x1, y1;  // corners in pixels (the -0.5 shift included)
  float u0, v0, u1, v1;
  int texW, texH;
  bool exact;  // every pixel shows one texel as it is
};

TEST_F(ExactSampling, LinearPicturesAreTheSameEitherWay) {
  const Case cases[] = {
      {"whole target", D3DPT_TRIANGLEFAN, -0.5f, -0.5f, 639.5f, 479.5f, 0, 0, 1, 1, 640, 480, true},
      {"part of the texture", D3DPT_TRIANGLEFAN, 99.5f, 49.5f, 419.5f, 289.5f, 100 / 640.f,
       50 / 480.f, 420 / 640.f, 290 / 480.f, 640, 480, true},
      {"mirrored", D3DPT_TRIANGLEFAN, 9.5f, 19.5f, 329.5f, 259.5f, 1, 1, 0.5f, 0.5f, 640, 480, true},
      {"small texture, list", D3DPT_TRIANGLELIST, 12.5f, 6.5f, 268.5f, 262.5f, 0, 0, 1, 1, 256, 256,
       true},
      {"small texture, strip", D3DPT_TRIANGLESTRIP, 12.5f, 6.5f, 268.5f, 262.5f, 0, 0, 1, 1, 256,
       256, true},
      {"half a texel off", D3DPT_TRIANGLEFAN, -0.5f, -0.5f, 639.5f, 479.5f, 0.5f / 640, 0.5f / 480,
       1 + 0.5f / 640, 1 + 0.5f / 480, 640, 480, false},
      {"no shift", D3DPT_TRIANGLEFAN, 0, 0, 640, 480, 0, 0, 1, 1, 640, 480, false},
      {"magnified", D3DPT_TRIANGLEFAN, -0.5f, -0.5f, 639.5f, 479.5f, 0, 0, 1, 1, 320, 240, false},
      {"minified", D3DPT_TRIANGLEFAN, -0.5f, -0.5f, 319.5f, 239.5f, 0, 0, 1, 1, 640, 480, false},
      {"wrapping past the edge", D3DPT_TRIANGLEFAN, -0.5f, -0.5f, 639.5f, 479.5f, 0.5f, 0, 1.5f, 1,
       640, 480, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gfx::Texture* tex = MakeTexture(c.texW, c.texH, [](int x, int y) {
      uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
      h ^= h >> 13;
      h *= 0x5bd1e995u;
      return h ^ (h >> 15);
    });
    std::vector<uint32_t> frames[2];
    for (int fast = 0; fast < 2; ++fast) {
      gfx::SetFastPaths(fast == 1);
      dev->SetRenderTarget(0, back);
      dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF203040, 1.0f, 0);
      dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
      dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
      dev->SetTexture(0, tex);
      dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
      dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
      dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
      dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
      dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
      const TLVertex a{c.x0, c.y0, 0.5f, 1, 0xFFFFFFFF, 0, c.u0, c.v0};
      const TLVertex b{c.x1, c.y0, 0.5f, 1, 0xFFFFFFFF, 0, c.u1, c.v0};
      const TLVertex d{c.x1, c.y1, 0.5f, 1, 0xFFFFFFFF, 0, c.u1, c.v1};
      const TLVertex e{c.x0, c.y1, 0.5f, 1, 0xFFFFFFFF, 0, c.u0, c.v1};
      dev->SetVertexDeclaration(tlDecl);
      if (c.type == D3DPT_TRIANGLEFAN) {
        const TLVertex v[4] = {a, b, d, e};
        ASSERT_EQ(dev->DrawPrimitiveUP(c.type, 2, v, sizeof(TLVertex)), D3D_OK);
      } else if (c.type == D3DPT_TRIANGLESTRIP) {
        const TLVertex v[4] = {a, b, e, d};
        ASSERT_EQ(dev->DrawPrimitiveUP(c.type, 2, v, sizeof(TLVertex)), D3D_OK);
      } else {
        const TLVertex v[6] = {a, b, d, a, d, e};
        ASSERT_EQ(dev->DrawPrimitiveUP(c.type, 2, v, sizeof(TLVertex)), D3D_OK);
      }
      ASSERT_TRUE(back->ReadPixels(&frames[fast]));
    }
    ASSERT_EQ(frames[0].size(), size_t(640 * 480));
    int differing = 0;
    for (size_t i = 0; i < frames[0].size(); ++i) differing += frames[0][i] != frames[1][i];
    EXPECT_EQ(differing, 0);
    if (!c.exact) continue;
    // Pixel (x, y) shows texel (u0 W + x - left, v0 H + y - top), mirrored
    // where the coordinates run backwards.
    const int left = int(c.x0 + 0.5f), top = int(c.y0 + 0.5f);
    const int right = int(c.x1 + 0.5f), bottom = int(c.y1 + 0.5f);
    int wrong = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) {
        const float su = c.u1 > c.u0 ? 1.0f : -1.0f, sv = c.v1 > c.v0 ? 1.0f : -1.0f;
        const int tx = int(std::floor(c.u0 * c.texW + su * (x - left + 0.5f)));
        const int ty = int(std::floor(c.v0 * c.texH + sv * (y - top + 0.5f)));
        uint32_t h = uint32_t(tx) * 73856093u ^ uint32_t(ty) * 19349663u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        wrong += frames[1][size_t(y) * 640 + x] != (h ^ (h >> 15));
      }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace gfxtest
