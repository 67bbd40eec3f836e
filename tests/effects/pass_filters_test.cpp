// The pass filters on the headless device: parameter tables, what each one
// composites onto the back buffer, and the filters' own edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effects/pass_fixture.h"
#include "filter_classes/filter_blur.h"
#include "filter_classes/filter_glow.h"
#include "filter_classes/filter_heat.h"
#include "filter_classes/filter_pixelate.h"
#include "filter_classes/filter_rgb.h"
#include "filter_classes/filter_scanner.h"
#include "framework/filter_factory.h"
#include "support/temp_dir.h"

namespace {

// Wraps a test texture as an effect output of its id and size, so filters can take it as their
// source.
EffectOutput SourceOf(const TestTexture& t) {
  EffectOutput out;
  out.textureId = t.id();
  out.width = t.width();
  out.height = t.height();
  return out;
}

// One frame: the filter composites `source` onto a cleared back buffer.
std::vector<uint32_t> Composite(Renderer& r, FilterBasic& filter, const EffectOutput& source,
                                D3DCOLOR clear = 0xFF000000u) {
  BeginTestFrame(r, clear);
  filter.Render(r, source, 1.0f);
  EndTestFrame(r);
  return BackBufferPixels(r);
}

template <class T>
std::unique_ptr<T> Loaded() {
  auto f = std::make_unique<T>();
  f->Load(nullptr);
  return f;
}

// 2 x 2 blocks of distinct colours, opaque.
uint32_t Blocks2(int x, int y) {
  // Red is x / 2 and green is y / 2, each kept to 8 bits, with blue 0x80. For example (100, 100)
  // gives 0xFF323280. Neighbouring 2 x 2 blocks differ, so a single misplaced sample shows.
  return 0xFF000000u | uint32_t((x / 2) & 0xFF) << 16 | uint32_t((y / 2) & 0xFF) << 8 | 0x80u;
}

TEST(PassFilterTables, FactoryNamesDefaultsAndParameters) {
  struct Row {
    const char* className;
    std::vector<std::pair<int, std::string>> rows;  // kind, name
  };
  const Row classes[] = {
      {"FilterGlow", {{COMBO_BOX, "GlowType"}, {SLIDER, "GlowIntensity"}}},
      {"FilterBlur",
       {{COMBO_BOX, "BlurType"}, {CHECK_BOX, "Highlights"}, {SLIDER, "Radio"}, {CHECK_BOX, "Anim"},
        {SLIDER, "AnimHRange"}, {SLIDER, "AnimVRange"}, {SLIDER, "AnimSpeed"}, {SLIDER, "Intensity"}}},
      {"FilterPixelate", {{CHECK_BOX, "Wireframe"}, {SLIDER, "Intens"}}},
      {"FilterScanner", {}},
      {"FilterRGB", {{SLIDER, "IntensX"}, {SLIDER, "IntensY"}, {SLIDER, "Random"}}},
      {"FilterHeat", {}},
      {"FilterDist",
       {{COMBO_BOX, "Type"}, {SLIDER, "Speed"}, {SLIDER, "Intens"}, {SLIDER, "Var 1"},
        {SLIDER, "Var 2"}, {SLIDER, "Var 3"}, {SLIDER, "Var 4"}, {SLIDER, "Var 5"}, {SLIDER, "Var 6"}}},
  };
  for (const Row& c : classes) {
    SCOPED_TRACE(c.className);
    std::string lower = c.className;
    for (char& ch : lower) ch = char(std::tolower(ch));
    // The factory is asked with lower-cased names here and with the exact names further down, so
    // the lookup must ignore case.
    std::unique_ptr<FilterBasic> f = CreateFilter(lower.c_str());
    ASSERT_NE(f, nullptr);
    const ParamDesc* t = f->GetParamTable();
    ASSERT_EQ(ParamCount(t), int(c.rows.size()));
    for (size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(t[i].kind, c.rows[i].first);
      EXPECT_STREQ(t[i].name, c.rows[i].second.c_str());
      // Each row's index must equal its position, and the get one past the last row must return
      // nullptr.
      EXPECT_EQ(t[i].index, int(i));
      EXPECT_TRUE(t[i].flag);
    }
    EXPECT_EQ(f->GetParam(int(c.rows.size())), nullptr);
  }
  EXPECT_EQ(CreateFilter("FilterGlow")->GetParamTable()[0].optionCount, 3);
  EXPECT_STREQ(CreateFilter("FilterBlur")->GetParamTable()[0].options[4], "Vert");
  EXPECT_STREQ(CreateFilter("FilterDist")->GetParamTable()[0].options[3], "Plasma");

  // Script values are copied into the fields, unknown options included;
  // check boxes read their first byte only.
  auto glow = Loaded<FilterGlow>();
  EXPECT_EQ(glow->glowType, 1);
  EXPECT_FLOAT_EQ(glow->glowIntensity, 1.0f);
  // These four bytes read as the int32 value 2 on a little-endian machine.
  const uint8_t psycho[4] = {2, 0, 0, 0};
  glow->SetParam(0, psycho);
  EXPECT_EQ(glow->glowType, 2);
  const int32_t three = 3;
  // 3 is past glow's three options (0 to 2) but is stored anyway.
  glow->SetParam(0, &three);
  EXPECT_EQ(*static_cast<const int32_t*>(glow->GetParam(0)), 3);
  const float half = 0.5f;
  glow->SetParam(1, &half);
  EXPECT_FLOAT_EQ(glow->glowIntensity, 0.5f);
  glow->SetParam(2, &half);  // not a row: ignored
  auto blur = Loaded<FilterBlur>();
  EXPECT_EQ(blur->blurType, 1);
  EXPECT_TRUE(blur->anim);
  // Blur defaults: type 1, Anim on, 12 samples and radius 0.5.
  EXPECT_EQ(blur->sampleCount, 12);
  EXPECT_FLOAT_EQ(blur->radius, 0.5f);
  const uint8_t onWithJunk[4] = {1, 0xAA, 0xBB, 0xCC};
  blur->SetParam(1, onWithJunk);
  EXPECT_TRUE(blur->highlights);
  EXPECT_EQ(*static_cast<const uint8_t*>(blur->GetParam(1)), 1);
  auto pixelate = Loaded<FilterPixelate>();
  EXPECT_FLOAT_EQ(pixelate->intens, 0.5f);
  pixelate->SetParam(0, onWithJunk);
  EXPECT_TRUE(pixelate->wireframe);  // reported back, changes nothing
}

TEST(FilterBlur, CentreWandersWithTimeUnlessAnimIsOff) {
  auto blur = Loaded<FilterBlur>();
  blur->Update(0.25f);
  const float x = 0.25f;
  // At time 0.25 the centre follows sums of sines and cosines around 0.5 on each axis.
  EXPECT_NEAR(blur->currentX, 0.5f + 0.28f * std::sin(6.2f * x) + 0.2f * std::cos(5.4f * x), 1e-5);
  EXPECT_NEAR(blur->currentY, 0.5f + 0.17f * std::cos(4.7f * x) + 0.26f * std::sin(6.7f * x), 1e-5);
  // AnimSpeed 0 holds the centre still, at the pattern's phase 0.
  const float zero = 0.0f;
  blur->SetParam(6, &zero);
  blur->Update(0.5f);
  const float heldX = blur->currentX, heldY = blur->currentY;
  blur->Update(1.0f);
  EXPECT_FLOAT_EQ(blur->currentX, heldX);
  EXPECT_FLOAT_EQ(blur->currentY, heldY);
  // At phase 0 the sines are 0 and the cosines 1, so x = 0.5 + 0.2 = 0.7 and y = 0.5 + 0.17 =
  // 0.67.
  EXPECT_NEAR(heldX, 0.7f, 1e-6);
  EXPECT_NEAR(heldY, 0.67f, 1e-6);
  // Anim off: the rest centre, whatever the ranges.
  const uint8_t off = 0;
  const float wide = 9.0f;
  // Index 3 turns Anim off; ranges of 9 (indices 4 and 5) must then have no effect.
  blur->SetParam(3, &off);
  blur->SetParam(4, &wide);
  blur->SetParam(5, &wide);
  blur->Update(0.3f);
  EXPECT_FLOAT_EQ(blur->currentX, 0.5f);
  EXPECT_FLOAT_EQ(blur->currentY, 0.5f);
}

TEST(PassFilters, GlowTypeThreeDrawsNothingAndBlurTypeSevenDrawsUnblurred) {
  REQUIRE_PASS_RENDERER(r);
  TestTexture tex(640, 480, Blocks2);
  const EffectOutput source = SourceOf(tex);
  auto glow = Loaded<FilterGlow>();
  const int32_t three = 3;
  glow->SetParam(0, &three);
  BeginTestFrame(*r, 0xFF336699u);
  // Glow type 3 issues no draw call at all, so the draw count is unchanged and the clear colour
  // 0xFF336699 survives.
  const uint64_t draws = r->device->Stats().draws;
  glow->Render(*r, source, 1.0f);
  EXPECT_EQ(r->device->Stats().draws, draws);
  EndTestFrame(*r);
  EXPECT_EQ(BackBufferPixel(*r, 320, 240), 0xFF336699u);

  auto blur = Loaded<FilterBlur>();
  const int32_t seven = 7;
  // Blur type 7 is outside the options, yet the layer is drawn with every pixel equal to its
  // source.
  blur->SetParam(0, &seven);
  const std::vector<uint32_t> px = Composite(*r, *blur, source);
  ASSERT_EQ(px.size(), 640u * 480u);
  size_t differing = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) differing += px[size_t(y) * 640 + x] != Blocks2(x, y);
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(TexturePixels(tex.id())[100 * 640 + 100], Blocks2(100, 100)) << "source untouched";
}

TEST(PassFilters, EveryGlowAndBlurTypeDrawsTheLayer) {
  REQUIRE_PASS_RENDERER(r);
  // An 80 x 80 white square centred at (320, 240) on grey 0x30.
  auto square = [](int x, int y) {
    return (x >= 280 && x < 360 && y >= 200 && y < 280) ? 0xFFFFFFFFu : 0xFF303030u;
  };
  TestTexture tex(640, 480, square);
  for (int type = 0; type < 3; ++type) {
    SCOPED_TRACE(type);
    tex.Fill(square);
    auto glow = Loaded<FilterGlow>();
    glow->SetParam(0, &type);
    const std::vector<uint32_t> px = Composite(*r, *glow, SourceOf(tex));
    EXPECT_GE(Red(px[240 * 640 + 320]), 0xF0);
    // x 364 is 4 pixels right of the square's edge at 360, so red above the 0x30 background means
    // glow spread.
    EXPECT_GT(Red(px[240 * 640 + 364]), 0x30) << "glow beside the square";
  }
  for (int type = 0; type < 5; ++type) {
    SCOPED_TRACE(type);
    tex.Fill(square);
    auto blur = Loaded<FilterBlur>();
    blur->SetParam(0, &type);
    const float strong = 1.0f;
    // Index 7 (Intensity) at full strength makes the spread easy to measure.
    blur->SetParam(7, &strong);
    const std::vector<uint32_t> px = Composite(*r, *blur, SourceOf(tex));
    EXPECT_GT(Red(px[240 * 640 + 320]), 0x60);
    // Type 4 ("Vert") spreads vertically, so it is sampled 10 pixels below the square (y 290); the
    // others are sampled 2 pixels right of it (x 362).
    const int beside = type == 4 ? Red(px[290 * 640 + 320]) : Red(px[240 * 640 + 362]);
    EXPECT_GT(beside, 0x34) << "the square spreads";
    EXPECT_EQ(Red(px[20 * 640 + 20]), 0x30) << "far away the picture stays";
  }
}

TEST(PassFilters, PixelateBlocksFromFullResolutionToOneTenth) {
  REQUIRE_PASS_RENDERER(r);
  TestTexture tex(640, 480, Blocks2);
  const EffectOutput source = SourceOf(tex);
  auto pixelate = Loaded<FilterPixelate>();
  EXPECT_FLOAT_EQ(FilterPixelate::ScaleFor(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(FilterPixelate::ScaleFor(1.0f), 0.1f);
  // 0.5 gives 0.325, well below the 0.55 a straight line from 1 to 0.1 would give, and an
  // intensity of 3 is held at the 0.1 floor.
  EXPECT_FLOAT_EQ(FilterPixelate::ScaleFor(0.5f), 0.325f);
  EXPECT_FLOAT_EQ(FilterPixelate::ScaleFor(3.0f), 0.1f);

  struct Case {
    float intens;
    int block;  // screen pixels per sample
  };
  for (Case c : {Case{0.0f, 1}, Case{1.0f, 10}}) {
    SCOPED_TRACE(c.intens);
    pixelate->SetParam(1, &c.intens);
    const std::vector<uint32_t> px = Composite(*r, *pixelate, source);
    ASSERT_EQ(px.size(), 640u * 480u);
    size_t wrong = 0;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        // A block shows the source texel at its middle.
        const int sx = c.block == 1 ? x : (x / 10) * 10 + 5, sy = c.block == 1 ? y : (y / 10) * 10 + 5;
        wrong += px[size_t(y) * 640 + x] != Blocks2(sx, sy);
      }
    EXPECT_EQ(wrong, 0u);
  }
}

// 64 x 64 blocks of distinct colours.
uint32_t Blocks64(int x, int y) {
  // Red is block column * 25 (at most 225 for column 9), green is block row * 30 (at most 210),
  // and blue alternates 0xC0 / 0x20 like a checkerboard.
  const uint32_t bx = uint32_t(x / 64), by = uint32_t(y / 64);
  return 0xFF000000u | (bx * 25) << 16 | (by * 30) << 8 | ((bx + by) % 2 ? 0xC0u : 0x20u);
}

// How far (x, y) lies from the edges of its 64-pixel block.
float BlockMargin(float x, float y) {
  // Distance to the nearer edge of the 64-pixel cell on one axis; for example 70 gives fmod 6 and
  // min(6, 58) = 6.
  auto m = [](float v) {
    const float f = std::fmod(v, 64.0f);
    return std::min(f, 64.0f - f);
  };
  return std::min(m(x), m(y));
}

TEST(PassFilters, ScannerShowsTheInsetWindowOverThePicture) {
  REQUIRE_PASS_RENDERER(r);
  TestTexture tex(640, 480, Blocks64);
  auto scanner = Loaded<FilterScanner>();
  const std::vector<uint32_t> px = Composite(*r, *scanner, SourceOf(tex));
  ASSERT_EQ(px.size(), 640u * 480u);
  int inside = 0, outside = 0;
  // Sampling every third pixel; points within 4 pixels of a block edge are skipped, since
  // filtering may blend two blocks there.
  for (int y = 2; y < 478; y += 3)
    for (int x = 2; x < 638; x += 3) {
      // Screen pixel -> scratch pixel (1024 x 1024) -> source pixel.
      const float X = (x + 0.5f) * 1024.0f / 640.0f, Y = (y + 0.5f) * 1024.0f / 480.0f;
      const bool inWindow = X > 148 && X < 372 && Y > 136 && Y < 304;
      const bool nearEdge = std::abs(X - 148) < 4 || std::abs(X - 372) < 4 ||
                            std::abs(Y - 136) < 4 || std::abs(Y - 304) < 4;
      if (nearEdge) continue;
      float sx = x + 0.5f, sy = y + 0.5f;
      if (inWindow) {
        // The 224 x 168 window shows the 320 x 240 source area that starts at (100, 100);
        // continuing the example, sx is about 346.9 and sy is 212.
        sx = 100 + (X - 148) * 320.0f / 224.0f;
        sy = 100 + (Y - 136) * 240.0f / 168.0f;
      }
      if (BlockMargin(sx, sy) < 4) continue;
      (inWindow ? inside : outside)++;
      // A tolerance of 2 per channel allows for filtering rounding.
      EXPECT_TRUE(NearArgb(px[size_t(y) * 640 + x], Blocks64(int(sx), int(sy)), 2))
          << x << ", " << y << (inWindow ? " in the window" : "");
    }
  EXPECT_GT(inside, 100);
  EXPECT_GT(outside, 1000);
}

TEST(PassFilters, RgbSplitReproducesTheSourceAtZeroAndMovesEachChannel) {
  REQUIRE_PASS_RENDERER(r);
  TestTexture blocks(640, 480, Blocks64);
  auto rgb = Loaded<FilterRGB>();
  const std::vector<uint32_t> px = Composite(*r, *rgb, SourceOf(blocks));
  int checked = 0;
  for (int y = 2; y < 478; y += 5)
    for (int x = 2; x < 638; x += 5)
      if (BlockMargin(x + 0.5f, y + 0.5f) >= 3) {
        ++checked;
        EXPECT_TRUE(NearArgb(px[size_t(y) * 640 + x], Blocks64(x, y), 2)) << x << ", " << y;
      }
  EXPECT_GT(checked, 5000);

  // A white bar from x = 300 to 340; IntensX 1 moves the red, green and blue
  // quads by 13, 7 and -10 pixels of the 1024-pixel scratch texture.
  TestTexture bar(640, 480, [](int x, int) { return x >= 300 && x < 340 ? 0xFFFFFFFFu : 0xFF000000u; });
  auto leftEdges = [&](float intensX) {
    rgb->SetParam(0, &intensX);
    Composite(*r, *rgb, SourceOf(bar));
    // Builtin texture 0 is the scratch texture the channels are shifted on; row 500 runs through
    // the bar.
    const std::vector<uint32_t> scratch = TexturePixels(BuiltinTextureId(0));
    std::array<int, 3> edges{-1, -1, -1};
    for (int c = 0; c < 3; ++c)
      for (int x = 0; x < 1024 && edges[c] < 0; ++x)
        if (Channel(scratch[500 * 1024 + x], 16 - 8 * c) >= 128) edges[c] = x;
    return edges;
  };
  const std::array<int, 3> still = leftEdges(0.0f);
  // The bar's left edge at 300 maps to 300 * 1024 / 640 = 480 on the scratch texture.
  EXPECT_NEAR(still[0], 480, 1);
  EXPECT_EQ(still[1], still[0]);
  EXPECT_EQ(still[2], still[0]);
  const std::array<int, 3> moved = leftEdges(1.0f);
  EXPECT_EQ(moved[0] - still[0], 13);
  EXPECT_EQ(moved[1] - still[0], 7);
  EXPECT_EQ(moved[2] - still[0], -10);
}

TEST(PassFilters, RgbRandomJitterChangesEveryFrame) {
  REQUIRE_PASS_RENDERER(r);
  TestTexture blocks(640, 480, Blocks64);
  auto rgb = Loaded<FilterRGB>();
  const float one = 1.0f;
  rgb->SetParam(2, &one);
  // Seeding makes the random jitter repeatable; the two frames must still differ from each other.
  srand(7);
  const std::vector<uint32_t> first = Composite(*r, *rgb, SourceOf(blocks));
  const std::vector<uint32_t> second = Composite(*r, *rgb, SourceOf(blocks));
  EXPECT_NE(first, second);
}

// heat1.fx and heat2.fx that show which texture sits on which stage.
const char* kHeat1 =
    "sampler2D Current : register(s0); sampler2D Previous : register(s1);\n"
    "sampler2D LastHeat : register(s2);\n"
    "float4 P(float2 uv : TEXCOORD0) : COLOR\n"
    "{ return float4(tex2D(Previous, uv).r, tex2D(LastHeat, uv).b, tex2D(Current, uv).b, 1); }\n"
    "technique T { pass P0 { PixelShader = compile ps_2_0 P(); } }\n";
// The second pass copies stage 0 unchanged, so the back buffer shows exactly what the first pass
// wrote.
const char* kHeat2 =
    "sampler2D Heat : register(s0);\n"
    "float4 P(float2 uv : TEXCOORD0) : COLOR { return float4(tex2D(Heat, uv).rgb, 1); }\n"
    "technique T { pass P0 { PixelShader = compile ps_2_0 P(); } }\n";

TEST(FilterHeat, ReadsTheCreatedBuffersFirstAndThePreviousFrameAfterwards) {
  REQUIRE_PASS_RENDERER(r);
  TempDir dir;
  dir.Write("resources/heat1.fx", kHeat1);
  dir.Write("resources/heat2.fx", kHeat2);
  // The shaders are loaded from the temporary resources directory; both builtin shader ids must
  // then be valid.
  LoadBuiltinsFrom(dir.path().c_str());
  ASSERT_GE(BuiltinShaderId(4), 0);
  ASSERT_GE(BuiltinShaderId(5), 0);
  {
    TestTexture tex(640, 480, [](int, int) { return 0xFFC86432u; });  // (200, 100, 50)
    auto heat = Loaded<FilterHeat>();
    ASSERT_GE(heat->previousFrame, 0);
    // First frame: previous frame and last heat buffer as created (black).
    EXPECT_TRUE(NearArgb(Composite(*r, *heat, SourceOf(tex))[240 * 640 + 320], 0xFF000032u, 1));
    EXPECT_TRUE(heat->useA);
    tex.Fill([](int, int) { return 0xFF0A141Eu; });  // (10, 20, 30)
    // Second: the previous frame's red, last heat's blue (the 50 of frame 1).
    EXPECT_TRUE(NearArgb(Composite(*r, *heat, SourceOf(tex))[240 * 640 + 320], 0xFFC8321Eu, 1));
    tex.Fill([](int, int) { return 0xFF000000u; });
    // The third frame gives red 10 from frame 2's source, green 30 from frame 2's heat blue, and
    // blue 0.
    EXPECT_TRUE(NearArgb(Composite(*r, *heat, SourceOf(tex))[240 * 640 + 320], 0xFF0A1E00u, 1));
    const int32_t ids[3] = {heat->previousFrame, heat->heatA, heat->heatB};
    // Destroying the filter must release its previous-frame texture and both heat buffers.
    heat.reset();
    for (int32_t id : ids) EXPECT_EQ(GetResourceCache()->GetTexture(id), nullptr) << "released";
  }
  // The builtins are reloaded from the source tree so later tests get the real shaders again.
  LoadBuiltinsFrom(TARN_SOURCE_DIR);
}

TEST(FilterHeat, WithoutItsEffectFilesTheLayerIsDrawnPlainly) {
  REQUIRE_PASS_RENDERER(r);
  TempDir empty;
  // An empty directory holds no heat shader files.
  LoadBuiltinsFrom(empty.path().c_str());
  TestTexture tex(640, 480, Blocks2);
  auto heat = Loaded<FilterHeat>();
  // Without its shaders the filter must still draw the layer unchanged; (321, 123) is an arbitrary
  // probe point.
  EXPECT_EQ(Composite(*r, *heat, SourceOf(tex))[123 * 640 + 321], Blocks2(321, 123));
  LoadBuiltinsFrom(TARN_SOURCE_DIR);
}

TEST(PassFilters, WildParameterValuesDrawWithoutFault) {
  REQUIRE_PASS_RENDERER(r);
  TestTexture tex(640, 480, Blocks2);
  // NaN, infinity and a huge negative value are each written to every slider.
  const float wild[] = {NAN, INFINITY, -1e30f};
  for (const char* name : {"FilterGlow", "FilterBlur", "FilterPixelate", "FilterRGB", "FilterDist"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<FilterBasic> f = CreateFilter(name);
    ASSERT_NE(f, nullptr);
    f->Load(nullptr);
    const ParamDesc* table = f->GetParamTable();
    for (float v : wild) {
      for (int i = 0; table[i].kind != PARAM_END; ++i)
        if (table[i].kind == SLIDER) f->SetParam(i, &v);
      // Every type of the class, the radial blur's wander included.
      for (int32_t type = 0; type < 5; ++type) {
        // Types run up to 4 even where a class has fewer options, so unknown types are drawn as
        // well.
        if (table[0].kind == COMBO_BOX) f->SetParam(0, &type);
        f->Update(0.1f);
        Composite(*r, *f, SourceOf(tex));
      }
    }
  }
  // Success here only means every frame completed and the source texture can still be read back at
  // full size.
  EXPECT_EQ(TexturePixels(tex.id()).size(), 640u * 480u);
}

}  // namespace
