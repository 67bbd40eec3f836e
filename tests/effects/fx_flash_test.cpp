// FXFlash and its FlashHost: loading, the movie's path rules, the bitmap
// sizes and depths, the movie clock (Reset restarts at frame 1) and two
// movies side by side, drawn on the headless device.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

#include "effect_classes/fx_flash.h"
#include "engine/headless_renderer.h"
#include "engine/log_capture.h"
#include "framework/effect_factory.h"
#include "framework/show_clock.h"
#include "render/gfx/device.h"
#include "render/resource_cache.h"
#include "support/swf_writer.h"
#include "support/temp_dir.h"

namespace {

using namespace swfw;

// The show clock of these tests, moved by hand.
double g_now = 0.0;
struct ManualClock {
  ManualClock() {
    g_now = 0.0;
    SetShowClock([](void*) { return g_now; }, &g_now);
  }
  ~ManualClock() { ClearShowClock(&g_now); }
};

Bytes Square(uint16_t id, int x0, int y0, int x1, int y1, uint32_t argb) {
  ShapeBuilder s(3);
  int f = s.Solid(argb);
  s.Rect(x0 * 20, y0 * 20, x1 * 20, y1 * 20, f);
  return s.Tag(id, x0 * 20, x1 * 20, y0 * 20, y1 * 20);
}

// A 320 x 240 movie at 10 frames per second on a green background whose
// frames show a square at (40, 30)-(60, 40) in red, blue, then white.
Bytes ThreeFrames(uint32_t first = 0xFFFF0000) {
  std::vector<Bytes> tags = {Background(0x00FF00), Square(1, 40, 30, 60, 40, first),
                             Square(2, 40, 30, 60, 40, 0xFF0000FF),
                             Square(3, 40, 30, 60, 40, 0xFFFFFFFF)};
  for (int i = 0; i < 3; ++i) {
    PlaceOpts o;
    o.id = 1 + i;
    o.move = i > 0;
    Mat none;
    o.matrix = &none;
    tags.push_back(Place(1, o));
    tags.push_back(ShowFrame());
  }
  tags.push_back(End());
  return Movie(tags, 320, 240, 10, 3);
}

std::unique_ptr<FXFlash> LoadFlash(const std::string& inner) {
  TiXmlDocument doc;
  const std::string xml = "<effect fxclass=\"FXFlash\">" + inner + "</effect>";
  doc.Parse(xml.c_str());
  auto fx = std::make_unique<FXFlash>();
  if (!fx->Load(doc.FirstChildElement("effect"))) return nullptr;
  return fx;
}

TEST(FlashHostPaths, DotRelativeAbsoluteAndPlainPaths) {
  struct { const char* path; const char* dir; const char* want; } cases[] = {
      {".\\movies\\a.swf", "/show", "/show/./movies/a.swf"},
      {"./a.swf", "/show/", "/show/./a.swf"},
      {"a.swf", "/show", "/show/a.swf"},
      {"movies\\b.swf", "/show", "/show/movies/b.swf"},
      {"/abs/c.swf", "/show", "/abs/c.swf"},
      {"\\abs\\c.swf", "/show", "/abs/c.swf"},
      {"C:\\show\\d.swf", "/show", "C:/show/d.swf"},
  };
  for (auto c : cases) EXPECT_EQ(FlashHost::ResolvePath(c.path, c.dir), c.want) << c.path;
  FlashHost host;
  EXPECT_TRUE(host.CheckPlayer(0x70000)) << "built in: no registration question";
  EXPECT_EQ(host.RenderFrame(), -1) << "no movie";
  EXPECT_EQ(host.GetBackgroundColor(), -1);
}

TEST(FlashHostBitmap, SixteenBitRowsBottomUp) {
  TempDir dir;
  dir.Write("m.swf", ThreeFrames());
  InDir in(dir.path());
  FlashHost host;
  host.LoadMovie("m.swf");
  ASSERT_TRUE(host.HasMovie());
  EXPECT_EQ(host.GetBackgroundColor(), 0x00FF00);
  const uint16_t* bits = static_cast<const uint16_t*>(host.CreateBitmap(320, 240));
  EXPECT_EQ(host.RenderFrame(), 0);
  // Row 0 in memory is the bottom row: background green (X1R5G5B5 0x03E0).
  EXPECT_EQ(bits[0], 0x03E0);
  // Movie pixel (50, 35) is memory row 239 - 35.
  EXPECT_EQ(bits[(239 - 35) * 320 + 50], 0x7C00) << "red";
  host.AdvanceTo(0.1);
  EXPECT_EQ(host.RenderFrame(), 1);
  EXPECT_EQ(bits[(239 - 35) * 320 + 50], 0x001F) << "blue";
}

TEST(FlashEffectLoad, MissingFileAndMissingMovie) {
  {
    LogCapture log;
    EXPECT_EQ(LoadFlash(""), nullptr);
    EXPECT_TRUE(log.Contains("ERR: FXFile not specified for an FXFlash instance\n")) << log.Text();
  }
  TempDir dir;
  InDir in(dir.path());
  LogCapture log;
  auto fx = LoadFlash("<fxfile>nothing.swf</fxfile>");
  ASSERT_NE(fx, nullptr) << "loaded; the picture stays empty";
  EXPECT_TRUE(log.Contains("WAR: Can't load movie nothing.swf\n")) << log.Text();
  EXPECT_EQ(fx->host->RenderFrame(), -1);
  EXPECT_EQ(fx->duration, 0.0f);
  // The parameter table.
  const ParamDesc* t = fx->GetParamTable(0);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t[0].name, "Alpha Bg");
  EXPECT_STREQ(t[2].name, "End");
  EXPECT_EQ(ParamCount(t), 3);
  const float half = 0.5f;
  fx->SetParam(7, 7, 0, &half);  // group and item are ignored
  EXPECT_FLOAT_EQ(*static_cast<const float*>(fx->GetParam(0, 0, 0)), 0.5f);
  EXPECT_EQ(fx->GetParam(0, 0, 3), nullptr);
  // The factory knows the class.
  EXPECT_NE(CreateEffect("fxflash"), nullptr);
}

class FlashDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer = HeadlessRenderer();
    if (!renderer) GTEST_SKIP() << "no GL context on the offscreen video driver";
    dir.Write("three.swf", ThreeFrames());
    dir.Write("yellow.swf", ThreeFrames(0xFFFFFF00));
    in = std::make_unique<InDir>(dir.path());
  }
  std::vector<uint32_t> Draw(FXFlash& fx) {
    fx.Render(*renderer);
    renderer->SetRenderTarget(-1);
    std::vector<uint32_t> px;
    Texture* t = GetResourceCache()->GetTexture(fx.output.textureId);
    if (t && t->surface) t->surface->ReadPixels(&px);
    return px;
  }
  Renderer* renderer = nullptr;
  TempDir dir;
  std::unique_ptr<InDir> in;
  ManualClock clock;
};

TEST_F(FlashDrawing, DefaultBitmapIsStretchedOverTheRenderTexture) {
  auto fx = LoadFlash("<fxfile>three.swf</fxfile>");
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(fx->movieWidth, 320);
  EXPECT_EQ(fx->movieHeight, 240);
  EXPECT_EQ(fx->movieBitsPerPixel, 16);
  EXPECT_EQ(GetResourceCache()->GetTexture(fx->movieTexture)->format, D3DFMT_A1R5G5B5);
  fx->Activate();
  auto px = Draw(*fx);
  ASSERT_EQ(px.size(), 640u * 480u);
  // Movie (50, 35) is (100, 70) on the 640 x 480 texture; opaque all over.
  EXPECT_EQ(px[70 * 640 + 100] & 0x00FFFFFF, 0xFF0000u);
  EXPECT_EQ(px[70 * 640 + 100] >> 24, 0xFFu);
  EXPECT_EQ(px[300 * 640 + 500], 0xFF00FF00u) << "background";
}

TEST_F(FlashDrawing, ResetRestartsAtFrameOneOnTheShowClock) {
  auto fx = LoadFlash("<fxfile>three.swf</fxfile>");
  ASSERT_NE(fx, nullptr);
  fx->Activate();
  g_now = 0.15;  // frame 2 of 3 (index 1): blue
  EXPECT_EQ(Draw(*fx)[70 * 640 + 100] & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(fx->host->lastFrame(), 1);
  g_now = 0.35;  // frame index 3 -> loops to 0: red
  Draw(*fx);
  EXPECT_EQ(fx->host->lastFrame(), 0);
  g_now = 1.25;
  fx->SetProperty(0, nullptr);  // the engine's reset
  EXPECT_EQ(Draw(*fx)[70 * 640 + 100] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(fx->host->lastFrame(), 0);
  g_now = 1.36;
  Draw(*fx);
  EXPECT_EQ(fx->host->lastFrame(), 1) << "counted from the reset";
  // Not rendering for a while does not stop the movie's clock.
  g_now = 1.47;
  Draw(*fx);
  EXPECT_EQ(fx->host->lastFrame(), 2);
}

TEST_F(FlashDrawing, WiderSharperThirtyTwoBitMovieKeepsItsTransparency) {
  auto fx = LoadFlash("<fxfile>three.swf</fxfile><width>640</width><height>480</height><bits>32</bits>");
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(fx->movieWidth, 640);
  EXPECT_EQ(GetResourceCache()->GetTexture(fx->movieTexture)->format, D3DFMT_A8R8G8B8);
  fx->Activate();
  auto px = Draw(*fx);
  ASSERT_EQ(px.size(), 640u * 480u);
  EXPECT_EQ(px[70 * 640 + 100], 0xFFFF0000u);
  // Square edge exactly at 80 and 120 (texel for texel, no stretching).
  EXPECT_EQ(px[70 * 640 + 80], 0xFFFF0000u);
  EXPECT_EQ(px[70 * 640 + 79] >> 24, 0u) << "nothing drawn: transparent";
  const float opaque = 1.0f;
  fx->SetParam(0, 0, 0, &opaque);  // "Alpha Bg"
  px = Draw(*fx);
  EXPECT_EQ(px[300 * 640 + 500], 0xFF00FF00u) << "the movie's background shows at alpha 1";
  EXPECT_EQ(px[70 * 640 + 100], 0xFFFF0000u);
}

TEST_F(FlashDrawing, TwoMoviesPlaySideBySide) {
  auto a = LoadFlash("<fxfile>three.swf</fxfile>");
  auto b = LoadFlash("<fxfile>./yellow.swf</fxfile>");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a->Activate();
  b->Activate();
  g_now = 0.0;
  b->Reset();
  g_now = 0.1;
  a->Reset();  // a starts a frame later than b
  g_now = 0.2;
  auto pa = Draw(*a);
  auto pb = Draw(*b);
  EXPECT_EQ(a->host->lastFrame(), 1);
  EXPECT_EQ(b->host->lastFrame(), 2);
  EXPECT_EQ(pa[70 * 640 + 100] & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(pb[70 * 640 + 100] & 0xFFFFFF, 0xFFFFFFu);
  g_now = 0.3;  // b loops to its first frame: yellow
  pb = Draw(*b);
  EXPECT_EQ(pb[70 * 640 + 100] & 0xFFFFFF, 0xFFFF00u);
  EXPECT_NE(a->movieTexture, b->movieTexture);
}

}  // namespace
