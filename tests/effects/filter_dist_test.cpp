// FilterDist: texture coordinates at grid vertices for the five patterns,
// and the mesh drawn on the headless device.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "effects/pass_fixture.h"
#include "filter_classes/filter_dist.h"

namespace {

// Builds a FilterDist with no XML element. Parameter 0 is the pattern type as an int, 1 is speed
// and 2 is intensity. Each value in vars then goes to parameters 3, 4, … in the order given.
std::unique_ptr<FilterDist> Dist(int type, float speed, float intens,
                                 std::initializer_list<float> vars = {}) {
  auto f = std::make_unique<FilterDist>();
  f->Load(nullptr);
  f->SetParam(0, &type);
  f->SetParam(1, &speed);
  f->SetParam(2, &intens);
  int i = 3;
  for (float v : vars) f->SetParam(i++, &v);
  return f;
}

struct Vertex {
  int row, column;
};
// Expected coordinates below use column × 0.055555556 (1/18) and row × 0.06666667 (1/15), so
// vertex (15, 18) maps to (1, 1) and (0, 0) to (0, 0).
const Vertex kVertices[] = {{0, 0}, {15, 18}, {7, 9}, {3, 14}, {12, 2}};

// Types 0, 1, 2 and 4 scale their offsets by intensity, so at 0 neither the time 2.5 nor the
// variables move u or v.
TEST(FilterDist, WithoutIntensityTheGridIsUndistortedExceptPlasmaShift) {
  for (int type : {0, 1, 2, 4}) {
    auto f = Dist(type, 0.7f, 0.0f, {0.3f, 0.6f, 0.9f, 0.2f});
    for (Vertex v : kVertices) {
      float u, tv;
      f->GridUV(v.row, v.column, 2.5f, &u, &tv);
      EXPECT_FLOAT_EQ(u, v.column * 0.055555556f) << type;
      EXPECT_FLOAT_EQ(tv, v.row * 0.06666667f) << type;
    }
  }
  // Plasma moves the picture by 2 x V3 across and 4 x V4 down.
  auto plasma = Dist(3, 0.5f, 0.0f, {0.3f, 0.6f, 0.25f, 0.1f});
  float u, v;
  // Row 7, column 9 gives u = 9/18 + 2 × 0.25 = 1.0 and v = 7/15 + 4 × 0.1. The intensity-scaled
  // sine terms vanish, but the V3 and V4 offsets do not.
  plasma->GridUV(7, 9, 0.0f, &u, &v);
  EXPECT_FLOAT_EQ(u, 0.5f + 0.5f);
  EXPECT_FLOAT_EQ(v, 7 * 0.06666667f + 0.4f);
}

TEST(FilterDist, PatternsAtSampleVertices) {
  // Values worked out from the patterns' formulas at row 3, column 14
  // (f = 0.2, l = 0.7778, h = -0.3, w = 0.2778), time 1.5.
  const float f = 3 * 0.06666667f, l = 14 * 0.055555556f, h = f - 0.5f, w = l - 0.5f;
  // K is the product and D the distance of the vertex from the centre (0.5, 0.5). Here K ≈ -0.0833
  // and D ≈ 0.409.
  const float K = w * h, D = std::sqrt(w * w + h * h), t = 1.5f;
  const float S = 0.8f, I = 0.6f, V1 = 0.2f, V2 = 0.5f, V3 = -0.4f, V4 = 0.3f;
  struct Case {
    int type;
    float u, v;
  };
  // Phases of the moving patterns. With S 0.8 and t 1.5, B = 6.888, G = 6.54 and A = 1.2. Type 1
  // alone uses G, for v.
  const float B = 5.74f * S * t, G = 5.45f * S * t, A = S * t;
  const Case cases[] = {
      {0, l + I * 70 * V2 * (std::sin(B + 50 * h * V1) + std::cos(B + 50 * w * V1)) / 320,
       f + I * 70 * V4 * (std::sin(B + 50 * h * V3) + std::cos(B + 50 * w * V3)) / 240},
      {1, l + I * 70 * V2 * std::cos(B + 50 * K * V1) / 320, f + I * 70 * V4 * std::cos(G + 50 * K * V3) / 240},
      {2, l + I * V1 * 0.078125f * std::cos(10 * (A + K * V2)),
       f + I * V3 * 0.104166664f * std::cos(10 * (A + K * V4))},
      {3, l + 2 * (I * std::sin(10 * V1 * D * (f + 0.5f)) + V3), f + I * std::sin(10 * V2 * D * (l + 0.5f)) + 4 * V4},
      {4, I * f + (1 - I) * l, (1 - I) * f + I * std::sin(10 * V1 * D * (l + 0.5f))},
  };
  for (const Case& c : cases) {
    // 7 and 9 land on parameters 7 and 8, which none of the expected formulas reference.
    auto dist = Dist(c.type, S, I, {V1, V2, V3, V4, 7.0f, 9.0f});
    float u, v;
    dist->GridUV(3, 14, t, &u, &v);
    EXPECT_NEAR(u, c.u, 1e-5) << c.type;
    EXPECT_NEAR(v, c.v, 1e-5) << c.type;
  }
  // Type 4 at full intensity: the column follows the row; V1 0 flattens v.
  auto eye = Dist(4, 0.5f, 1.0f);
  float u, v;
  // Full intensity gives u = f = 6/15 = 0.4. V1 is 0, so the sine argument and v are 0.
  eye->GridUV(6, 11, 0.0f, &u, &v);
  EXPECT_FLOAT_EQ(u, 6 * 0.06666667f);
  EXPECT_FLOAT_EQ(v, 0.0f);
  // Sin with all variables 0: amplitudes 0.
  auto flat = Dist(2, 0.5f, 1.0f);
  // Every amplitude is I × V1 or I × V3, both 0, so time 3.0 changes nothing.
  flat->GridUV(6, 11, 3.0f, &u, &v);
  EXPECT_FLOAT_EQ(u, 11 * 0.055555556f);
  EXPECT_FLOAT_EQ(v, 6 * 0.06666667f);
}

// Speed scales every phase (B, G, A), so at 0 the time drops out. Comparing time 0 with time 4
// must give equal coordinates.
TEST(FilterDist, SpeedZeroFreezesTheMovingPatterns) {
  for (int type : {0, 1, 2}) {
    auto moving = Dist(type, 0.5f, 1.0f, {0.4f, 0.5f, 0.6f, 0.7f});
    auto frozen = Dist(type, 0.0f, 1.0f, {0.4f, 0.5f, 0.6f, 0.7f});
    float u0, v0, u1, v1;
    frozen->GridUV(5, 5, 0.0f, &u0, &v0);
    frozen->GridUV(5, 5, 4.0f, &u1, &v1);
    EXPECT_FLOAT_EQ(u0, u1) << type;
    EXPECT_FLOAT_EQ(v0, v1) << type;
    moving->GridUV(5, 5, 4.0f, &u1, &v1);
    // Only u is checked on the moving filter, at time 4 against the frozen result.
    EXPECT_NE(u0, u1) << type;
  }
}

TEST(FilterDist, MeshDrawsWrappedPlasmaShiftAndTypeFiveDrawsNothing) {
  REQUIRE_PASS_RENDERER(r);
  // Colour encodes the 40-pixel band of x in bits 20 and up and of y in bits 8 and up, so a
  // shifted sample lands on a different, checkable colour.
  auto columns = [](int x, int y) {
    return 0xFF000000u | uint32_t(x / 40) << 20 | uint32_t(y / 40) << 8 | 0x11u;
  };
  TestTexture tex(640, 480, columns);
  EffectOutput source;
  source.textureId = tex.id();
  // Half a picture across (V3 0.25): wraps around.
  auto plasma = Dist(3, 0.5f, 0.0f, {0.0f, 0.0f, 0.25f, 0.0f});
  BeginTestFrame(*r);
  plasma->Render(*r, source, 1.0f);
  EndTestFrame(*r);
  const std::vector<uint32_t> px = BackBufferPixels(*r);
  for (auto [x, y] : {std::pair{20, 20}, {330, 100}, {630, 470}, {101, 333}})
    EXPECT_EQ(px[size_t(y) * 640 + x], columns((x + 320) % 640, y)) << x << ", " << y;
  // position − lastStart measures the last draw, so the mesh must use exactly kIndexCount indices
  // and kVertexCount screen vertices.
  EXPECT_EQ(r->indexBuffer().position - r->indexBuffer().lastStart, FilterDist::kIndexCount);
  EXPECT_EQ(r->vertexBuffer(VF_SCREEN).position - r->vertexBuffer(VF_SCREEN).lastStart,
            FilterDist::kVertexCount);

  // Type 5 must issue no draw at all: the draw counter stays put and the clear colour 0xFF445566
  // survives.
  auto none = Dist(5, 0.5f, 1.0f);
  BeginTestFrame(*r, 0xFF445566u);
  const uint64_t draws = r->device->Stats().draws;
  none->Render(*r, source, 1.0f);
  EXPECT_EQ(r->device->Stats().draws, draws);
  EndTestFrame(*r);
  EXPECT_EQ(BackBufferPixel(*r, 100, 100), 0xFF445566u);
}

}  // namespace
