// Frame rendering on the headless device: blend modes, layer order, the last
// layer, visibility, ALPHA and the overlay, read back from the back buffer.
#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "effect_classes/fx_color.h"
#include "engine/engine.h"
#include "engine/headless_renderer.h"
#include "render/constant_table.h"
#include "render/resource_cache.h"

namespace {

// Colour channels as 0..255 integers; alpha is dropped because the blend checks compare colour
// only.
struct Rgb { int r, g, b; };

// Splits 0xAARRGGBB into its colour bytes, e.g. 0xFF336699 gives {51, 102, 153}.
Rgb Channels(uint32_t argb) {
  return {static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
          static_cast<int>(argb & 0xFF)};
}

// Colour effect that counts its renders and can look at the back buffer.
class ProbeColour : public FXColor {
 public:
  ProbeColour(float r, float g, float b) {
    Load(nullptr);
    red = r;
    green = g;
    blue = b;
  }
  // Samples the centre pixel before drawing its own colour, so `seen` holds what the layers
  // composited earlier left in the back buffer.
  void Render(Renderer& renderer) override {
    ++renders;
    seen = BackBufferPixel(renderer, 320, 240);
    FXColor::Render(renderer);
  }
  int renders = 0;
  uint32_t seen = 0;
};

// Records the constants the engine wrote for each composite.
class ProbeFilter : public FilterBasic {
 public:
  ProbeFilter() { Load(nullptr); }
  // Reads SC_ALPHA and SC_RAND1 as the engine set them for this composite, one entry per call,
  // then composites normally so the picture is unchanged.
  void Render(Renderer& r, const EffectOutput& source, float fade) override {
    float v = 0;
    GetConstant(SC_ALPHA, &v);
    alphas.push_back(v);
    GetConstant(SC_RAND1, &v);
    rand1.push_back(v);
    FilterBasic::Render(r, source, fade);
  }
  std::vector<float> alphas, rand1;
};

// Skips every test when no GL context exists; otherwise the before-present hook stores the centre
// pixel in `frame` on each Render, so tests read the finished composite from there.
class Composite : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer = HeadlessRenderer();
    if (!renderer) GTEST_SKIP() << "no GL context on the offscreen video driver";
    engine.Start(renderer, 10, false);
    engine.SetBeforePresent([this](Renderer& r) { frame = BackBufferPixel(r, 320, 240); });
  }
  // The raw probe pointers are taken before ownership moves into the engine; they stay usable
  // while the engine keeps the instance. Returns the instance id used by SetLayer and
  // FindInstance.
  int Add(float r, float g, float b, ProbeColour** fx = nullptr, ProbeFilter** filter = nullptr) {
    auto e = std::make_unique<ProbeColour>(r, g, b);
    auto f = std::make_unique<ProbeFilter>();
    if (fx) *fx = e.get();
    if (filter) *filter = f.get();
    return engine.AddInstance(std::move(e), std::move(f));
  }
  Renderer* renderer = nullptr;
  Engine engine;
  uint32_t frame = 0;
};

// Each channel may differ by 2 to absorb 8-bit rounding on the device.
void ExpectNear(Rgb got, Rgb want, const char* what, int mode) {
  EXPECT_NEAR(got.r, want.r, 2) << what << " mode " << mode;
  EXPECT_NEAR(got.g, want.g, 2) << what << " mode " << mode;
  EXPECT_NEAR(got.b, want.b, 2) << what << " mode " << mode;
}

// What each blend mode gives for texel T (alpha 1) over back buffer D with
// opacity a8 / 255, from the device's blend equations.
Rgb ExpectedBlend(int mode, const float T[3], const float D[3], int a8) {
  // Example, mode 0 with a8 = 127 for the red channel: t = 1, d = 0.2 gives 1 x 0.498 + 0.2 x
  // 0.502 = 0.598, i.e. 153 after scaling.
  const float a = a8 / 255.0f;
  float out[3];
  for (int i = 0; i < 3; ++i) {
    const float t = T[i], d = D[i], inv = 1.0f - t;
    float v = 0;
    switch (mode) {
      case 0: v = t * a + d * (1 - a); break;
      case 1: v = t * a + d; break;
      case 2: v = d - t * a; break;
      case 3: v = inv * a + d * (1 - a); break;
      case 4: v = t * a - d * (1 - a); break;
      case 5: {
        // Mode 5 weights by 255 - a8: with a8 = 127 the texel gets 127/255 and the buffer 128/255.
        const float a5 = (255 - a8) / 255.0f;
        v = t * (1 - a5) + d * a5;
        break;
      }
      case 6: v = d - inv * a; break;
      case 7: v = d - t * a; break;
      case 8: v = d - inv * inv; break;
      default: v = t; break;  // no blend state: the default block's, blending off
    }
    // Clamping before scaling floors subtractive modes at 0, e.g. mode 2 in red: 0.2 - 1 x 0.498
    // is negative and gives 0.
    out[i] = std::clamp(v, 0.0f, 1.0f) * 255.0f;
  }
  return {static_cast<int>(std::lround(out[0])), static_cast<int>(std::lround(out[1])),
          static_cast<int>(std::lround(out[2]))};
}

// The base layer fills the back buffer with D; the top layer is blended over it at intensity 0.5,
// which the filter turns into opacity byte 127. Mode 9 has no blend state and checks the default
// case.
TEST_F(Composite, EveryBlendModeOverAKnownBackBuffer) {
  const float D[3] = {0.2f, 0.6f, 1.0f};
  const float T[3] = {1.0f, 0.4f, 0.0f};
  const int base = Add(D[0], D[1], D[2]);
  const int top = Add(T[0], T[1], T[2]);
  engine.SetLayer(0, base);
  engine.SetLayer(1, top);
  engine.SetFilterIntensity(top, 0.5f);
  engine.Update(1.0f);
  // The colour effect stores trunc(v x 255): compare with the bytes it wrote.
  const float Tb[3] = {255 / 255.0f, 102 / 255.0f, 0.0f};
  // Bytes from truncation: 0.4 x 255 = 102, 0.2 x 255 = 51, 0.6 x 255 = 153.
  const float Db[3] = {51 / 255.0f, 153 / 255.0f, 255 / 255.0f};
  for (int mode = 0; mode <= 9; ++mode) {
    engine.SetEffectBlend(top, mode);
    engine.Render();
    ExpectNear(Channels(frame), ExpectedBlend(mode, Tb, Db, 127), "blend", mode);
    const uint32_t factor = engine.FindInstance(top)->filter->texFactor;
    if (mode == 5) EXPECT_EQ(factor, 0x80FFFFFFu) << "mode 5 keeps 255 - a8 in the factor";
    if (mode == 6) EXPECT_EQ(factor, 0x7FFFFFFFu) << "modes 6 to 8 do not store theirs";
  }
}

TEST_F(Composite, HalfIntensityStoresItsAlphaInTheTextureFactor) {
  const int id = Add(1, 1, 1);
  engine.SetLayer(0, id);
  engine.SetFilterIntensity(id, 0.5f);
  engine.Update(1.0f);
  engine.Render();
  // 0.5 x 255 = 127.5 is truncated to 0x7F, kept in the alpha byte of the factor with white in the
  // colour bytes.
  EXPECT_EQ(engine.FindInstance(id)->filter->texFactor, 0x7FFFFFFFu);
  ExpectNear(Channels(frame), {127, 127, 127}, "white at half", 0);
}

TEST_F(Composite, NaNAndInfiniteIntensitiesGiveFiniteOpacities) {
  // Set directly, past the script reader that already turns NaN into 0: the
  // filter itself takes NaN for 0 and clamps infinity.
  const int id = Add(1, 1, 1);
  engine.SetLayer(0, id);
  engine.Update(1.0f);
  for (float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(v);
    engine.SetFilterIntensity(id, v);
    engine.Render();
    const uint32_t alpha = engine.FindInstance(id)->filter->texFactor >> 24;
    // NaN compares false with 0, so it expects 0 like negative infinity; positive infinity
    // saturates at 255.
    EXPECT_EQ(alpha, v > 0 ? 255u : 0u);
  }
}

TEST_F(Composite, AlphaIsClampedExceptOnTheLastLayer) {
  ProbeFilter *low = nullptr, *high = nullptr;
  const int a = Add(1, 0, 0, nullptr, &low);
  const int b = Add(0, 1, 0, nullptr, &high);
  engine.SetLayer(0, a);
  engine.SetLayer(9, b);
  engine.SetFilterIntensity(a, 2.0f);
  engine.SetFilterIntensity(b, 2.0f);
  engine.Update(1.0f);
  // Seeding makes the random constants replayable: the first entry's SC_RAND1 comes from the first
  // rand() call, and the second entry's comes from the fourth, after the two skipped calls below.
  srand(7);
  engine.Render();
  ASSERT_EQ(low->alphas.size(), 1u);
  ASSERT_EQ(high->alphas.size(), 1u);
  EXPECT_FLOAT_EQ(low->alphas[0], 1.0f);
  // Intensity 2 is clamped to 1 on layer 0 but passed through unchanged on layer 9.
  EXPECT_FLOAT_EQ(high->alphas[0], 2.0f);
  // Every entry draws its own random numbers, each (r mod 256) / 255.
  srand(7);
  const float first = (rand() % 256) / 255.0f;
  rand();
  rand();
  const float second = (rand() % 256) / 255.0f;
  EXPECT_FLOAT_EQ(low->rand1[0], first);
  EXPECT_FLOAT_EQ(high->rand1[0], second);
}

TEST_F(Composite, TheLastLayerEffectSeesTheCompositeBelowIt) {
  ProbeColour *below = nullptr, *last = nullptr;
  const int a = Add(0.2f, 0.4f, 0.6f, &below);
  const int b = Add(0.0f, 1.0f, 0.0f, &last);
  engine.SetLayer(3, a);
  engine.SetLayer(9, b);
  engine.Update(1.0f);
  engine.Render();
  ExpectNear(Channels(below->seen), {0, 0, 0}, "layer 3 sees the cleared frame", 0);
  // Layer 3's colour 0.2, 0.4, 0.6 truncates to 51, 102, 153, which layer 9 reads back before
  // drawing.
  ExpectNear(Channels(last->seen), {51, 102, 153}, "layer 9 sees layer 3", 0);
  ExpectNear(Channels(frame), {0, 255, 0}, "layer 9 on top", 0);
}

TEST_F(Composite, OutgoingEntryIsCompositedBeforeTheCurrentOne) {
  const int red = Add(1, 0, 0);
  const int blue = Add(0, 0, 1);
  engine.SetLayer(0, red);
  engine.Update(0.4f);
  engine.Render();  // an outgoing entry keeps the last picture it drew
  engine.SetLayer(0, blue);
  // After the switch the outgoing red and incoming blue are both at 0.5, so red becomes 255 x 0.5
  // = 127 over black, then 127 x 0.5 = 63 once blue is laid over it.
  engine.Update(0.6f);  // both at 0.5
  engine.Render();
  // red at half over black, then blue at half over that
  ExpectNear(Channels(frame), {63, 0, 127}, "cross-fade", 0);
}

TEST_F(Composite, InvisibleEntriesAreNeitherDrawnNorComposited) {
  ProbeColour* fx = nullptr;
  ProbeFilter* filter = nullptr;
  const int id = Add(1, 1, 1, &fx, &filter);
  engine.SetLayer(0, id);
  // Hiding happens after SetLayer, so the entry is still registered and updated but skipped at
  // render time.
  fx->Hide();
  engine.Update(0.2f);
  engine.Render();
  EXPECT_EQ(fx->renders, 0);
  EXPECT_TRUE(filter->alphas.empty());
  ExpectNear(Channels(frame), {0, 0, 0}, "nothing drawn", 0);
  EXPECT_FLOAT_EQ(engine.FindInstance(id)->fade, 0.5f) << "Update still advances it";
}

TEST_F(Composite, FadedOutEntriesGiveTheirTextureBack) {
  const int a = Add(1, 0, 0);
  const int b = Add(0, 1, 0);
  engine.SetLayer(0, a);
  // The texture id is kept so its release can be checked once the entry has finished fading out.
  const int texture = engine.FindInstance(a)->effect->output.textureId;
  ASSERT_GE(texture, 0);
  ASSERT_NE(GetResourceCache()->GetTexture(texture), nullptr);
  engine.Update(0.4f);
  engine.SetLayer(0, b);
  engine.Update(0.6f);
  EXPECT_NE(GetResourceCache()->GetTexture(texture), nullptr) << "still fading out";
  engine.Update(0.9f);
  // Once the fade-out completes, the outgoing slot is cleared and the cache no longer returns the
  // texture.
  EXPECT_EQ(engine.layer(0)->outgoing, nullptr);
  EXPECT_EQ(GetResourceCache()->GetTexture(texture), nullptr);
}

TEST_F(Composite, EmptyFrameIsBlackAndTheOverlayDrawsWhiteText) {
  engine.Render();
  ExpectNear(Channels(frame), {0, 0, 0}, "empty", 0);
  engine.showFps = true;
  uint32_t brightest = 0;
  engine.SetBeforePresent([&](Renderer& r) {
    std::vector<uint32_t> px;
    int32_t w = 0, h = 0;
    if (!r.ReadBackBuffer(&px, &w, &h)) return;
    // The overlay text lies within x 5..99, y 5..49; the brightest blue byte there shows white
    // glyphs were drawn over the black frame.
    for (int y = 5; y < 50; ++y)
      for (int x = 5; x < 100; ++x) brightest = std::max(brightest, px[y * w + x] & 0xFFu);
  });
  engine.Render();
  EXPECT_GT(brightest, 200u);
}

}  // namespace
