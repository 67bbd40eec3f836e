// The built-in passes on the headless device: results compared with what the
// passes' own arithmetic gives when worked out on the CPU (texel centres,
// linear filtering, 8-bit targets), and the weights they blend with.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "effects/pass_fixture.h"
#include "engine/log_capture.h"
#include "render/geometry.h"
#include "render/renderer.h"
#include "support/temp_dir.h"

namespace {

// RGBA as floats 0..255, the picture of an 8-bit target.
using Rgba = std::array<float, 4>;
struct Image {
  int w = 0, h = 0;
  std::vector<Rgba> px;
  Rgba& at(int x, int y) { return px[size_t(y) * w + x]; }
  const Rgba& clamped(int x, int y) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return px[size_t(y) * w + x];
  }
};

Image FromArgb(const std::vector<uint32_t>& argb, int w, int h) {
  Image img{w, h, std::vector<Rgba>(argb.size())};
  for (size_t i = 0; i < argb.size(); ++i)
    img.px[i] = {float(Red(argb[i])), float(Green(argb[i])), float(Blue(argb[i])),
                 float(Alpha(argb[i]))};
  return img;
}

Image FromFn(int w, int h, const PixelFn& fn) {
  std::vector<uint32_t> argb(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) argb[size_t(y) * w + x] = fn(x, y);
  return FromArgb(argb, w, h);
}

// Source-alpha blend of `src` over `dst` (alpha channel blended the same
// way), rounded to the 8-bit target.
Rgba BlendOver(const Rgba& src, float srcAlpha, const Rgba& dst) {
  Rgba out;
  for (int c = 0; c < 3; ++c) out[c] = std::round(srcAlpha * src[c] + (1 - srcAlpha) * dst[c]);
  out[3] = std::round(srcAlpha * srcAlpha * 255.0f + (1 - srcAlpha) * dst[3]);
  return out;
}

::testing::AssertionResult SameImage(const std::vector<uint32_t>& got, const Image& want,
                                     int tolerance) {
  if (got.size() != want.px.size()) return ::testing::AssertionFailure() << "size differs";
  int worst = 0;
  size_t where = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const int g[4] = {Red(got[i]), Green(got[i]), Blue(got[i]), Alpha(got[i])};
    for (int c = 0; c < 4; ++c) {
      const int d = std::abs(g[c] - int(want.px[i][c]));
      if (d > worst) worst = d, where = i;
    }
  }
  if (worst <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "differs by " << worst << " at (" << where % want.w
                                       << ", " << where / want.w << "): got 0x" << std::hex
                                       << got[where];
}

// A picture with detail in both directions and every alpha 255.
uint32_t Checker(int x, int y) {
  const bool on = ((x / 5) + (y / 3)) % 2;
  return 0xFF000000u | (on ? 0xF0u << 16 : 0x10u << 16) | (uint32_t(x * 3) & 0xFF) << 8 |
         (uint32_t(y * 5) & 0xFF);
}

// ExpandingBlurPass worked out: per iteration a copy of the target, then the
// two offset pairs, each the average (0x80 : 0x7F) of two opposite texels
// laid over at the iteration's weight; edges clamp.
Image ExpectedExpandingBlur(Image img, int n) {
  const float half = 128.0f / 255.0f;
  int v = 1, previous = 1;
  do {
    const float weight = (v >= n ? 0x80 - (v - n) * 128 / previous : 0x80) / 255.0f;
    const Image copy = img;
    for (int pass = 0; pass < 2; ++pass) {
      const int dx = pass == 0 ? v : 0, dy = pass == 0 ? 0 : v;
      Image next = img;
      for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
          const Rgba& a = copy.clamped(x + dx, y + dy);
          const Rgba& b = copy.clamped(x - dx, y - dy);
          Rgba s;
          for (int c = 0; c < 4; ++c) s[c] = a[c] * half + b[c] * (1 - half);
          next.at(x, y) = BlendOver(s, weight, img.at(x, y));
        }
      img = next;
    }
    previous = v;
    v *= 2;
  } while (previous < n);
  return img;
}

TEST(ExpandingBlurPass, RadiusBelowTwoChangesNothingAndTwoRunsTwoIterations) {
  REQUIRE_PASS_RENDERER(r);
  // 320 x 240, the size of the pass's copy texture, so the copy is 1:1.
  TestTexture tex(320, 240, Checker);
  const Image original = FromFn(320, 240, Checker);
  struct Case {
    float radius;
    int n;  // 0: no change
  };
  for (Case c : {Case{0.0f, 0}, Case{1.9f, 0}, Case{2.0f, 2}, Case{3.0f, 3}}) {
    SCOPED_TRACE(c.radius);
    tex.Fill(Checker);
    BeginTestFrame(*r);
    ExpandingBlurPass(*r, tex.id(), c.radius);
    EXPECT_EQ(r->currentTarget, tex.id());
    EndTestFrame(*r);
    const Image want = c.n ? ExpectedExpandingBlur(original, c.n) : original;
    EXPECT_TRUE(SameImage(TexturePixels(tex.id()), want, c.n ? 2 : 0));
  }
  // Radius 2 ends at weight 0x80, radius 3 at 0x80 - (4 - 3) x 128 / 2 = 0x40.
  uint32_t factor = 0;
  r->device->GetRenderState(D3DRS_TEXTUREFACTOR, &factor);
  EXPECT_EQ(factor, 0x40FFFFFFu);
}

// RadialBlurPass worked out for a picture that varies across x only: each
// iteration samples a copy of the target through a quad s pixels larger on
// every side, placed so that the centre stays put.
Image ExpectedRadialBlur(Image img, float amount, float alpha, int steps, float cu) {
  amount = std::max(amount, 1.0f);
  const float step = (amount - 1) / steps;
  const float weight = std::floor(std::min(alpha * 255.0f, 255.0f)) / 255.0f;
  float s = 1;
  for (int i = 0; i < steps; ++i, s += step) {
    const Image copy = img;
    for (int x = 0; x < img.w; ++x) {
      const float tc = (x + 0.5f + 2 * s * cu) * img.w / (img.w + 2 * s) - 0.5f;
      const int i0 = int(std::floor(tc));
      const float f = tc - i0;
      Rgba sample;
      for (int c = 0; c < 4; ++c)
        sample[c] = copy.clamped(i0, 0)[c] * (1 - f) + copy.clamped(i0 + 1, 0)[c] * f;
      const Rgba out = BlendOver(sample, weight, img.at(x, 0));
      for (int y = 0; y < img.h; ++y) img.at(x, y) = out;
    }
  }
  return img;
}

uint32_t Stripes(int x, int) {
  return 0xFF000000u | (((x / 7) % 2) ? 0xFFu << 16 : 0) | (uint32_t(x) & 0xFF) << 8 | 0x40u;
}

TEST(RadialBlurPass, ZoomsAroundTheCentreAndAmountBelowOneWorksAsOne) {
  REQUIRE_PASS_RENDERER(r);
  TestTexture tex(640, 480, Stripes);
  const Image original = FromFn(640, 480, Stripes);
  struct Case {
    float amount, alpha;
    int steps;
    float cu;
  };
  // 0.5 works as 1: the step is 0 and every copy is 1 pixel larger; 5 with
  // two steps draws copies 1 and 3 pixels larger, around a centre at 1/4.
  for (Case c : {Case{0.5f, 0.5f, 3, 0.5f}, Case{5.0f, 0.4f, 2, 0.25f}}) {
    SCOPED_TRACE(c.amount);
    tex.Fill(Stripes);
    BeginTestFrame(*r);
    RadialBlurPass(*r, tex.id(), c.amount, c.alpha, c.steps, c.cu, 0.5f);
    EndTestFrame(*r);
    EXPECT_TRUE(SameImage(TexturePixels(tex.id()),
                          ExpectedRadialBlur(original, c.amount, c.alpha, c.steps, c.cu), 3));
  }
}

TEST(RadialBlurPass, NoStepsSetsTheTargetAndDrawsNothing) {
  REQUIRE_PASS_RENDERER(r);
  TestTexture tex(640, 480, Stripes);
  BeginTestFrame(*r);
  const uint64_t draws = r->device->Stats().draws;
  RadialBlurPass(*r, tex.id(), 40.0f, 1.0f, 0, 0.5f, 0.5f);
  EXPECT_EQ(r->device->Stats().draws, draws);
  EXPECT_EQ(r->currentTarget, tex.id());
  EXPECT_TRUE(r->inScene);
  EndTestFrame(*r);
  EXPECT_TRUE(SameImage(TexturePixels(tex.id()), FromFn(640, 480, Stripes), 0));
}

TEST(SeparableBlurPass, BlendsAtAmountTimes306HeldTo255) {
  REQUIRE_PASS_RENDERER(r);
  // Left half white, right half black: the blur spreads the edge.
  auto halves = [](int x, int) { return x < 320 ? 0xFFFFFFFFu : 0xFF000000u; };
  TestTexture tex(640, 480, halves);
  struct Case {
    float amount;
    uint32_t weight;
  };
  for (Case c : {Case{1.0f, 255}, Case{0.5f, 153}, Case{0.0f, 0}, Case{-1.0f, 0}}) {
    SCOPED_TRACE(c.amount);
    tex.Fill(halves);
    BeginTestFrame(*r);
    SeparableBlurPass(*r, tex.id(), c.amount);
    uint32_t factor = 0;
    r->device->GetRenderState(D3DRS_TEXTUREFACTOR, &factor);
    EXPECT_EQ(factor >> 24, c.weight);
    EndTestFrame(*r);
    const std::vector<uint32_t> px = TexturePixels(tex.id());
    const int justRight = Red(px[240 * 640 + 322]);
    if (c.weight) {
      EXPECT_GT(justRight, 20) << "the edge is blurred";
    } else {
      EXPECT_EQ(justRight, 0);
    }
    EXPECT_EQ(Red(px[240 * 640 + 10]), 255);  // far from the edge nothing changes
    EXPECT_EQ(Red(px[240 * 640 + 630]), 0);
  }
}

TEST(DownscalePass, CopiesAPointSampledScaledPictureIntoScratchTextureZero) {
  REQUIRE_PASS_RENDERER(r);
  auto unique = [](int x, int y) {
    return 0xFF000000u | uint32_t(x & 0xFF) << 16 | uint32_t(y & 0xFF) << 8 | uint32_t(x >> 8) << 4;
  };
  TestTexture tex(640, 480, unique);
  const int32_t scratch = BuiltinTextureId(0);
  r->SetRenderTarget(scratch);
  r->Clear(true, false, 0xFF123456u, 1.0f);
  BeginTestFrame(*r);
  float u = 0, v = 0;
  EXPECT_EQ(DownscalePass(*r, tex.id(), 0.25f, &u, &v), scratch);
  EXPECT_EQ(r->currentTarget, scratch);
  EndTestFrame(*r);
  EXPECT_FLOAT_EQ(u, 0.15625f);
  EXPECT_FLOAT_EQ(v, 0.1171875f);
  const std::vector<uint32_t> px = TexturePixels(scratch);
  ASSERT_EQ(px.size(), 1024u * 1024u);
  // Pixel (i, j) of the 160 x 120 copy is texel (4i + 2, 4j + 2).
  for (auto [i, j] : {std::pair{0, 0}, {10, 20}, {159, 119}, {77, 3}})
    EXPECT_EQ(px[size_t(j) * 1024 + i], unique(4 * i + 2, 4 * j + 2)) << i << ", " << j;
  EXPECT_EQ(px[10 * 1024 + 160], 0xFF123456u);
  EXPECT_EQ(px[120 * 1024 + 10], 0xFF123456u);
}

TEST(ShaderGlowPass, AddsTheBlurredBrightPartsAndSkipsWithoutItsEffectFiles) {
  REQUIRE_PASS_RENDERER(r);
  // A bright square on dark grey: the glow brightens its surroundings only.
  auto square = [](int x, int y) {
    return (x >= 280 && x < 360 && y >= 200 && y < 280) ? 0xFFFFFFFFu : 0xFF202020u;
  };
  TestTexture tex(640, 480, square);
  BeginTestFrame(*r);
  ShaderGlowPass(*r, tex.id(), 1.0f);
  EndTestFrame(*r);
  std::vector<uint32_t> px = TexturePixels(tex.id());
  EXPECT_GT(Red(px[240 * 640 + 370]), 0x30) << "glow next to the square";
  EXPECT_EQ(Red(px[20 * 640 + 20]), 0x20) << "no glow far away";

  // Without blurxglow.fx and blury.fx: one warning, the texture untouched.
  TempDir empty;
  LoadBuiltinsFrom(empty.path().c_str());
  tex.Fill(square);
  {
    LogCapture log;
    BeginTestFrame(*r);
    ShaderGlowPass(*r, tex.id(), 1.0f);
    ShaderGlowPass(*r, tex.id(), 1.0f);
    EndTestFrame(*r);
    const std::string text = log.Text();
    const std::string line =
        "WAR: Built-in effect file blurxglow.fx not loaded, the passes using it are skipped\n";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "only once";
  }
  EXPECT_TRUE(SameImage(TexturePixels(tex.id()), FromFn(640, 480, square), 0));
  LoadBuiltinsFrom(TARN_SOURCE_DIR);
}

TEST(BrightGlowPass, KeepsOnlyTheBrightPartsAndAddsThem) {
  REQUIRE_PASS_RENDERER(r);
  // A mid-grey square (below the threshold) and a white one (above it).
  auto squares = [](int x, int y) {
    if (y >= 200 && y < 280 && x >= 100 && x < 180) return 0xFF707070u;
    if (y >= 200 && y < 280 && x >= 460 && x < 540) return 0xFFFFFFFFu;
    return 0xFF000000u;
  };
  TestTexture tex(640, 480, squares);
  BeginTestFrame(*r);
  BrightGlowPass(*r, tex.id(), 1.0f);
  EndTestFrame(*r);
  // The bright part of texture 1 is saturate(16 t saturate(t - 128/255)):
  // 0x70 gives nothing, white gives white.
  const std::vector<uint32_t> bright = TexturePixels(BuiltinTextureId(1));
  EXPECT_EQ(Red(bright[120 * 320 + 70]), 0);
  EXPECT_GT(Red(bright[120 * 320 + 250]), 0x80);
  const std::vector<uint32_t> px = TexturePixels(tex.id());
  EXPECT_EQ(Red(px[240 * 640 + 60]), 0) << "no glow around the grey square";
  EXPECT_GT(Red(px[240 * 640 + 550]), 0x10) << "glow around the white square";
}

TEST(TriangleGlowPass, AddsDarkenedOffsetCopiesAndLeavesASceneOpen) {
  REQUIRE_PASS_RENDERER(r);
  auto dot = [](int x, int y) {
    return (x >= 300 && x < 340 && y >= 220 && y < 260) ? 0xFFFFFFFFu : 0xFF000000u;
  };
  TestTexture tex(640, 480, dot);
  r->SetRenderTarget(-1);
  TriangleGlowPass(*r, tex.id(), 1.0f);
  EXPECT_TRUE(r->inScene);
  EXPECT_EQ(r->currentTarget, tex.id());
  EndTestFrame(*r);
  const std::vector<uint32_t> px = TexturePixels(tex.id());
  // Copies 16 pixels up (with 0 and 8 across) and 8 down-left and
  // down-right; each white texel adds 1 - 0x6E/255 of it.
  EXPECT_GT(Red(px[210 * 640 + 320]), 0x60) << "copies moved up";
  EXPECT_GT(Red(px[265 * 640 + 295]), 0x60) << "copy moved down-left";
  EXPECT_EQ(Red(px[240 * 640 + 100]), 0);
  EXPECT_EQ(Red(px[100 * 640 + 320]), 0);
}

TEST(PassWeights, IntensityBecomesAnAlphaByteHeldToItsRange) {
  struct Case {
    float weight;
    uint32_t byte;
  };
  for (Case c : {Case{0.0f, 0}, Case{0.5f, 127}, Case{1.0f, 255}, Case{1.5f, 255}, Case{-2.0f, 0},
                 Case{NAN, 0}, Case{1e30f, 255}})
    EXPECT_EQ(WeightByte(c.weight), c.byte) << c.weight;
}

}  // namespace
