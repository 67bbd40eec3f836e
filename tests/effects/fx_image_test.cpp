// FXImage: list files, stretch modes, drift, image commands, parameters and
// drawing on the headless device; FXColor's colour.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "effect_classes/fx_color.h"
#include "effect_classes/fx_image.h"
#include "engine/headless_renderer.h"
#include "engine/log_capture.h"
#include "framework/effect_factory.h"
#include "render/gfx/device.h"
#include "render/resource_cache.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A w x h PNG of one opaque colour (0xRRGGBB).
void WritePng(const std::string& path, int w, int h, uint32_t rgb) {
  // Four bytes per pixel in RGBA order; the size_t cast makes w * h * 4 multiply in size_t rather
  // than int.
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    // The colour is split into channels, so 0xFF8000 gives R 0xFF, G 0x80, B 0x00.
    px[i] = (rgb >> 16) & 0xFF;
    px[i + 1] = (rgb >> 8) & 0xFF;
    px[i + 2] = rgb & 0xFF;
    // Alpha is always 0xFF, so every pixel of the written file is opaque.
    px[i + 3] = 0xFF;
  }
  // The row stride is w * 4 bytes. The write's result is not checked, so a failed write only shows
  // up later as a load error.
  stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4);
}

// Wraps the given name in a one-element FXImage definition; fxfile is pasted in as text. Returns
// nullptr when Load reports failure, so tests can assert on load failures directly.
std::unique_ptr<FXImage> LoadImageEffect(const std::string& fxfile) {
  TiXmlDocument doc;
  const std::string xml = "<effect fxclass=\"FXImage\"><fxfile>" + fxfile + "</fxfile></effect>";
  doc.Parse(xml.c_str());
  auto fx = std::make_unique<FXImage>();
  if (!fx->Load(doc.FirstChildElement("effect"))) return nullptr;
  return fx;
}

// Builds a command whose two string fields are both the verb, with no argument data (nullptr, size
// 0).
Command Verb(const char* verb) { return MakeCommand(verb, verb, nullptr, 0); }

// All four line-break styles must give the same two names, and empty lines must drop out rather
// than produce empty entries.
TEST(ImageList, LinesEndingsAndEmptyLines) {
  const std::vector<std::string> two = {"a.png", "b.png"};
  struct Case { const char* what; std::string text; } cases[] = {
      {"LF", "a.png\n\nb.png\n"},
      {"no final line break", "a.png\n\nb.png"},
      {"CR LF", "a.png\r\n\r\nb.png\r\n"},
      {"CR", "a.png\r\rb.png\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseImageList(c.text), two) << c.what;
  // Empty input, and input made only of line breaks, both yield no names at all.
  EXPECT_TRUE(ParseImageList("").empty());
  EXPECT_TRUE(ParseImageList("\n\r\n\n").empty());
  // A 600-character name must come back whole, so line length is not capped at some fixed buffer
  // size.
  const std::string longName(600, 'x');
  EXPECT_EQ(ParseImageList(longName + "\n").at(0), longName);
}

// The extension test ignores case ("A.NIL", ".Nil"). ".nil" is exactly four characters and so
// counts as a plain image path, not a list.
TEST(ImageList, OnlyPathsLongerThanFourCharactersAreLists) {
  struct { const char* path; bool list; } cases[] = {
      {"a.nil", true}, {"A.NIL", true}, {"dir/shots.Nil", true},
      {".nil", false}, {"a.png", false}, {"nil", false}, {"", false},
  };
  for (auto c : cases) EXPECT_EQ(IsImageListPath(c.path), c.list) << c.path;
}

// The source is 256 x 128 and the target is 640 x 480. Mode 1 fits the width (x2.5, giving 640 x
// 320), mode 2 fits the height (x3.75, giving 960 x 480) and mode 3 fills the target. Out-of-range
// modes 7 and -1 fall back to the native size, like mode 0.
TEST(ImageStretch, SizesOfA256By128ImageOn640By480) {
  struct { int mode; float w, h; } cases[] = {
      {0, 256, 128}, {1, 640, 320}, {2, 960, 480}, {3, 640, 480}, {7, 256, 128}, {-1, 256, 128},
  };
  for (auto c : cases) {
    float w = 0, h = 0;
    StretchedSize(c.mode, 256, 128, 640, 480, &w, &h);
    EXPECT_FLOAT_EQ(w, c.w) << c.mode;
    EXPECT_FLOAT_EQ(h, c.h) << c.mode;
  }
}

// None of a.png, b.png or c.png is written, so each image in the list fails to load, yet the
// effect itself still loads with three entries.
class ImageEffect : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("three.nil", "a.png\nb.png\nc.png\n");
    in = std::make_unique<InDir>(dir.path());
    fx = LoadImageEffect("three.nil");
    ASSERT_NE(fx, nullptr);
  }
  TempDir dir;
  std::unique_ptr<InDir> in;
  std::unique_ptr<FXImage> fx;
};

// Items are addressed as (group, item). Only group 0 exists, and item 3 is one past the three
// names, so both of those queries give nullptr.
TEST_F(ImageEffect, ListKeepsFailedImagesInPlace) {
  ASSERT_EQ(fx->imageCount(), 3);
  EXPECT_STREQ(fx->GetItemName(0, 2), "c.png");
  EXPECT_EQ(fx->GetItemName(0, 3), nullptr);
  EXPECT_EQ(fx->GetItemName(1, 0), nullptr);
  EXPECT_STREQ(fx->GetGroupName(0), "Image");
  EXPECT_EQ(fx->GetGroupName(-1), nullptr);
}

// From image 0, Prev wraps to the last index (2) and Next wraps from 2 back to 0. The verb match
// ignores case ("setnextimage").
TEST_F(ImageEffect, NextPrevAndRandomImage) {
  fx->ExecuteCommand(Verb("SetPrevImage"));
  EXPECT_EQ(fx->currentImage(), 2);
  fx->ExecuteCommand(Verb("setnextimage"));
  EXPECT_EQ(fx->currentImage(), 0);
  // Twenty draws with three images: a random pick that could repeat the current image would very
  // likely show up here.
  for (int i = 0; i < 20; ++i) {
    const int before = fx->currentImage();
    fx->ExecuteCommand(Verb("SetRandImage"));
    EXPECT_NE(fx->currentImage(), before);
  }
}

// Property 3 doubles the effect's time (0.5 s update gives time 1.0), but the drift moves by real
// seconds: 10 * 0.5 = 5 in X, and "-4,5" is read with a comma decimal as -4.5, so -4.5 * 0.5 =
// -2.25 in Y.
TEST_F(ImageEffect, DriftUsesUnscaledTimeAndPositionsPersistAcrossSwitches) {
  const float speed = 2.0f;
  fx->SetProperty(3, &speed);
  fx->SetParamText(0, 0, 3, "10");
  fx->SetParamText(0, 0, 4, "-4,5");
  // Setting the initial X to 100 does not move the image now; it only takes effect at Reset, which
  // is why posX is 5, not 105.
  fx->SetParamText(0, 0, 1, "100");
  fx->Update(0.5f);
  EXPECT_FLOAT_EQ(fx->images()[0].posX, 5.0f);
  EXPECT_FLOAT_EQ(fx->images()[0].posY, -2.25f);
  EXPECT_FLOAT_EQ(fx->time, 1.0f);
  // After Next, image 0 is no longer current, so a further update leaves its 5.0 unchanged.
  fx->ExecuteCommand(Verb("SetNextImage"));
  fx->Update(0.5f);
  EXPECT_FLOAT_EQ(fx->images()[0].posX, 5.0f) << "only the current image moves";
  fx->ExecuteCommand(Verb("SetPrevImage"));
  EXPECT_FLOAT_EQ(fx->images()[0].posX, 5.0f) << "no jump back to the start";
  // Reset puts the image back at its initial X (100) and clears the effect's time to 0.
  fx->ExecuteCommand(Verb("Reset"));
  EXPECT_FLOAT_EQ(fx->images()[0].posX, 100.0f);
  EXPECT_FLOAT_EQ(fx->time, 0.0f);
}

TEST_F(ImageEffect, Parameters) {
  // Text parameter 1 reports the initial X formatted with six decimals.
  EXPECT_STREQ(static_cast<const char*>(fx->GetParam(0, 0, 1)), "0.000000");
  const int32_t fill = 3, bad = 9;
  fx->SetParam(0, 1, 0, &fill);
  EXPECT_EQ(*static_cast<const int32_t*>(fx->GetParam(0, 1, 0)), 3);
  // Stretch options here run from 0 to 3, so the value 9 is refused and 3 stays.
  fx->SetParam(0, 1, 0, &bad);  // not one of the options
  EXPECT_EQ(fx->images()[1].stretchMode, 3);
  const uint8_t on[4] = {1, 0x55, 0x55, 0x55};
  // A check box reads only its first byte, so the 0x55 padding bytes do not matter.
  fx->SetParam(0, 1, 5, on);
  EXPECT_TRUE(fx->images()[1].waveXform);
  const float half = 0.5f;
  fx->SetParam(0, 1, 7, &half);
  EXPECT_FLOAT_EQ(fx->images()[1].xformY, 0.5f);
  // Script bytes for a text parameter are refused, never read as an address.
  const uint8_t bytes[4] = {0x10, 0x20, 0x30, 0x40};
  fx->SetParam(0, 1, 1, bytes);
  EXPECT_FLOAT_EQ(fx->images()[1].posIniX, 0.0f);
  // Other groups, items and indices are ignored.
  fx->SetParam(0, 7, 0, &fill);
  fx->SetParam(1, 0, 0, &fill);
  // Index 8 is one past the table's 8 entries, and item 3 is one past the three images.
  EXPECT_EQ(fx->GetParam(0, 0, 8), nullptr);
  EXPECT_EQ(fx->GetParam(0, 3, 0), nullptr);
  EXPECT_EQ(fx->GetParamTable(1), nullptr);
  EXPECT_EQ(ParamCount(fx->GetParamTable(0)), 8);
}

// A missing list logs three errors in order: the file open, the list open, then the empty result.
TEST(ImageEffectLoad, FailuresAndSingleImages) {
  TempDir dir;
  dir.Write("empty.nil", "\n\n");
  InDir in(dir.path());
  {
    LogCapture log;
    EXPECT_EQ(LoadImageEffect("missing.nil"), nullptr);
    EXPECT_TRUE(log.Contains("ERR: Can't open file missing.nil\nERR: Can't open image list "
                             "missing.nil\nERR: No images found for an FXImage\n"))
        << log.Text();
  }
  // A list file holding only blank lines and an empty path both end in "No images found" and a
  // null effect.
  for (const char* empty : {"empty.nil", ""}) {
    LogCapture log;
    EXPECT_EQ(LoadImageEffect(empty), nullptr) << empty;
    EXPECT_TRUE(log.Contains("ERR: No images found for an FXImage\n"));
  }
  // No .nil file exists in the directory, yet loading succeeds, because failed images keep their
  // slot.
  auto single = LoadImageEffect(".nil");  // four characters: a plain image path
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->imageNames(), std::vector<std::string>{".nil"});
  // With only one image there is nothing else to choose, so a random pick stays at 0.
  single->ExecuteCommand(Verb("SetRandImage"));
  EXPECT_EQ(single->currentImage(), 0);
}

// ---------------------------------------------------------------------------
// Drawing

class ImageDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    // HeadlessRenderer returns null when no GL context is available, and the drawing tests then
    // skip instead of failing.
    renderer = HeadlessRenderer();
    if (!renderer) GTEST_SKIP() << "no GL context on the offscreen video driver";
    // 256 x 128 orange; drawn pixels read back as 0xFFFF8000.
    WritePng(dir.file("wide.png"), 256, 128, 0xFF8000);
    in = std::make_unique<InDir>(dir.path());
  }
  // The effect's texture after one Render, as 0xAARRGGBB.
  std::vector<uint32_t> Draw(FXImage& fx) {
    // Activate must come before Render. The render target is then reset to -1, so the effect's
    // texture is no longer bound for drawing when it is read back.
    fx.Activate();
    fx.Render(*renderer);
    renderer->SetRenderTarget(-1);
    std::vector<uint32_t> px;
    Texture* t = GetResourceCache()->GetTexture(fx.output.textureId);
    // An effect with no texture or surface gives an empty vector, which the tests' size checks
    // then catch.
    if (t && t->surface) t->surface->ReadPixels(&px);
    return px;
  }
  Renderer* renderer = nullptr;
  TempDir dir;
  std::unique_ptr<InDir> in;
};

// Mode 1 scales 256 x 128 to 640 x 320: rows 0 to 319 are orange, and row 320 onward stays
// transparent.
TEST_F(ImageDrawing, StretchToWidthDraws640By320) {
  auto fx = LoadImageEffect("wide.png");
  ASSERT_NE(fx, nullptr);
  const int32_t toWidth = 1;
  fx->SetParam(0, 0, 0, &toWidth);
  auto px = Draw(*fx);
  ASSERT_EQ(px.size(), 640u * 480u);
  EXPECT_EQ(px[0], 0xFFFF8000u);
  EXPECT_EQ(px[319 * 640 + 639], 0xFFFF8000u);
  EXPECT_EQ(px[320 * 640 + 0], 0x00000000u);
}

TEST_F(ImageDrawing, UnstretchedImageSitsAtItsPosition) {
  auto fx = LoadImageEffect("wide.png");
  ASSERT_NE(fx, nullptr);
  fx->SetParamText(0, 0, 1, "10");
  fx->SetParamText(0, 0, 2, "20");
  // Reset applies the initial position (10, 20) set just above.
  fx->Reset();
  auto px = Draw(*fx);
  ASSERT_EQ(px.size(), 640u * 480u);
  // Unstretched, the image covers x 10 to 265 and y 20 to 147 (256 and 128 pixels). The checks
  // probe both corners and then one pixel above the top and one pixel right of the right edge.
  EXPECT_EQ(px[20 * 640 + 10], 0xFFFF8000u);
  EXPECT_EQ(px[147 * 640 + 265], 0xFFFF8000u);
  EXPECT_EQ(px[19 * 640 + 10], 0u);
  EXPECT_EQ(px[20 * 640 + 266], 0u);
}

TEST_F(ImageDrawing, AFailedImageLeavesTheTargetTransparent) {
  dir.Write("mixed.nil", "wide.png\nbroken.png\n");
  // broken.png exists but is not a PNG, so it fails at decoding rather than at opening.
  dir.Write("broken.png", "not a png");
  LogCapture log;
  auto fx = LoadImageEffect("mixed.nil");
  ASSERT_NE(fx, nullptr);
  EXPECT_TRUE(log.Contains("ERR: Can't load image file broken.png\n"));
  // A loaded image has a texture id of 0 or more; a failed one keeps a negative id and stays in
  // its slot.
  EXPECT_GE(fx->images()[0].textureId, 0);
  EXPECT_LT(fx->images()[1].textureId, 0);
  // The current image becomes the broken one. The whole output must then be transparent rather
  // than still showing wide.png.
  fx->ExecuteCommand(Verb("SetNextImage"));
  auto px = Draw(*fx);
  ASSERT_FALSE(px.empty());
  for (uint32_t p : px) ASSERT_EQ(p, 0u);
}

TEST(ColourEffect, ChannelsTruncateAndHoldAtTheEnds) {
  // Each channel is scaled by 255 and truncated, so 0.5 gives 127 (0x7F). Values above 1 hold at
  // 0xFF and values below 0 hold at 0, with alpha 0xFF.
  EXPECT_EQ(ColourFromFloats(1.0f, 0.5f, 0.0f), 0xFFFF7F00u);
  EXPECT_EQ(ColourFromFloats(1.5f, -0.2f, 1.0f), 0xFFFF00FFu);
  FXColor fx;
  // A null definition leaves the default values, with red at 1.
  fx.Load(nullptr);
  EXPECT_FLOAT_EQ(fx.red, 1.0f);
  const float g = 0.25f;
  fx.SetParam(-1, 0, 1, &g);
  EXPECT_FLOAT_EQ(*static_cast<const float*>(fx.GetParam(-1, 0, 1)), 0.25f);
  // The table has three entries (indices 0 to 2), so index 3 is ignored on set and gives nullptr
  // on get.
  fx.SetParam(-1, 0, 3, &g);  // outside the table
  EXPECT_EQ(fx.GetParam(-1, 0, 3), nullptr);
  EXPECT_EQ(ParamCount(fx.GetParamTable(-1)), 3);
}

TEST(ColourEffect, FillsItsTextureOpaque) {
  Renderer* r = HeadlessRenderer();
  if (!r) GTEST_SKIP() << "no GL context";
  FXColor fx;
  fx.Load(nullptr);
  fx.red = 1.0f;
  fx.green = 0.5f;
  fx.blue = 0.0f;
  fx.Activate();
  fx.Render(*r);
  r->SetRenderTarget(-1);
  Texture* t = GetResourceCache()->GetTexture(fx.output.textureId);
  ASSERT_NE(t, nullptr);
  // Red 1, green 0.5 and blue 0 give 0xFFFF7F00 by the same truncation as ColourFromFloats.
  EXPECT_EQ(t->surface->ReadPixel(100, 100), 0xFFFF7F00u);
}

}  // namespace
