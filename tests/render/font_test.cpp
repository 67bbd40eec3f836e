#include <algorithm>

#include "render/font.h"
#include "render_fixture.h"

namespace {

struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // inclusive bounds of lit pixels
  int lit = 0;
};

Box LitBox(const std::vector<uint32_t>& f, int w, int h) {
  Box b;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (f[size_t(y) * w + x] & 0x00FFFFFFu) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x);
        b.y1 = std::max(b.y1, y);
        ++b.lit;
      }
  return b;
}

class FontTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    ASSERT_TRUE(font_.Create("Arial", 24));
  }
  void TearDown() override {
    font_.Release();
    RenderTest::TearDown();
  }
  std::vector<uint32_t> Draw(const char* text, float x, float y, D3DCOLOR colour, uint32_t flags) {
    r().BeginFrame();
    r().Clear(true, true, 0xFF000000u, 1.0f);
    r().RestoreDefaultStates();
    r().BeginScene();
    font_.DrawText(r(), text, x, y, colour, flags);
    r().EndScene();
    return Frame();
  }
  Font font_;
};

TEST(FontCreate, ArialResolvesToAMetricCompatibleFace) {
  Font font;
  ASSERT_TRUE(font.Create("Arial", 24));
  EXPECT_NE(font.fontFile().find("Liberation"), std::string::npos) << font.fontFile();
  EXPECT_EQ(font.cellHeight(), 24);
  // Arial's Windows ascent is 1854 of 2288 units of the cell.
  EXPECT_NEAR(font.ascent(), 24 * 1854 / 2288.0, 0.6);
  font.Release();
  EXPECT_FALSE(font.valid());
  font.Release();
}

TEST(FontCreate, BoldWeightPicksTheBoldFaceAndTextKeepsToItsRectangle) {
  Font bold;
  ASSERT_TRUE(bold.Create("Arial", 24, 700));
  EXPECT_NE(bold.fontFile().find("Bold"), std::string::npos) << bold.fontFile();
  EXPECT_EQ(bold.cellHeight(), 24);
  // Words break at the rectangle's right edge; nothing passes its bottom.
  const RECT box{30, 100, 200, 148};
  const char* text = "one two three four five six seven eight nine ten";
  std::vector<GlyphQuad> quads = bold.Layout(text, box, DT_WORDBREAK);
  ASSERT_FALSE(quads.empty());
  int lines = 0, lastTop = -1;
  for (const GlyphQuad& q : quads) {
    EXPECT_GE(q.x0, box.left);
    EXPECT_LE(q.x1, box.right);
    EXPECT_GE(q.y0, box.top);
    EXPECT_LE(q.y1, box.bottom);
    if (q.y0 > lastTop + 12) ++lines, lastTop = q.y0;
  }
  EXPECT_EQ(lines, 2);  // two 24-pixel lines fit in 48 pixels
}

TEST(FontCreate, FailureIsLogged) {
  LogCapture log;
  Font font;
  EXPECT_FALSE(font.Create("/no/such/dir/font.ttf", 24));
  EXPECT_FALSE(font.valid());
  EXPECT_FALSE(font.Create("Arial", 0));
  EXPECT_NE(log.Text().find("ERR: Can't create font /no/such/dir/font.ttf\n"), std::string::npos);
  EXPECT_NE(log.Text().find("ERR: Can't create font Arial\n"), std::string::npos);
  // Drawing with a font that failed does nothing (and does not crash).
  EXPECT_TRUE(font.Layout("abc", 0, 0, 0).empty());
}

TEST_F(FontTest, FrameRateTextLandsInItsBox) {
  std::vector<uint32_t> f = Draw("59.94fps", 5, 5, 0xFFFFFFFFu, 0);
  SavePng(TARN_BINARY_DIR "/font_59.94fps.png", f, 640, 480);
  Box b = LitBox(f, 640, 480);
  // Inside the cell: from (5, 5), at most 24 pixels high; "59.94fps" is
  // about 90 pixels wide at this size.
  EXPECT_GE(b.x0, 5);
  EXPECT_LE(b.x0, 8);
  EXPECT_GE(b.y0, 5);
  EXPECT_LE(b.y0, 5 + 6);   // digits reach close to the ascent
  EXPECT_LT(b.y1, 5 + 24);
  EXPECT_GT(b.y1, 5 + 19);  // the descender of "p" goes below the baseline
  EXPECT_GT(b.x1, 5 + 70);
  EXPECT_LT(b.x1, 5 + 110);
  EXPECT_GT(b.lit, 300);
  // White text: lit pixels are grey levels, some fully covered.
  uint32_t brightest = 0;
  for (uint32_t p : f) {
    uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, bl = p & 0xFF;
    EXPECT_TRUE(r == g && g == bl);
    brightest = std::max(brightest, r);
    if (HasFailure()) break;
  }
  EXPECT_EQ(brightest, 255u);
}

TEST_F(FontTest, PositionIsTruncatedToWholePixels) {
  std::vector<uint32_t> fractional = Draw("12:34.5", 5.9f, 25.2f, 0xFFFFFFFFu, 0);
  std::vector<uint32_t> whole = Draw("12:34.5", 5, 25, 0xFFFFFFFFu, 0);
  std::vector<uint32_t> next = Draw("12:34.5", 6, 26, 0xFFFFFFFFu, 0);
  EXPECT_TRUE(fractional == whole);
  // One pixel right and down is the same picture, shifted.
  int differ = 0;
  for (int y = 0; y < 479; ++y)
    for (int x = 0; x < 639; ++x) differ += whole[size_t(y) * 640 + x] != next[size_t(y + 1) * 640 + x + 1];
  EXPECT_EQ(differ, 0);
  Box b = LitBox(whole, 640, 480);
  EXPECT_GE(b.x0, 5);
  EXPECT_GE(b.y0, 25);
}

TEST_F(FontTest, ColourAndAlphaOfTheText) {
  std::vector<uint32_t> red = Draw("Hello", 100, 100, 0xFFFF0000u, 0);
  uint32_t maxRed = 0;
  for (uint32_t p : red) {
    EXPECT_EQ(p & 0x0000FFFFu, 0u);
    maxRed = std::max(maxRed, (p >> 16) & 0xFF);
    if (HasFailure()) break;
  }
  EXPECT_EQ(maxRed, 255u);
  // Half-transparent text is blended with what is there.
  std::vector<uint32_t> half = Draw("Hello", 100, 100, 0x80FF0000u, 0);
  uint32_t maxHalf = 0;
  for (uint32_t p : half) maxHalf = std::max(maxHalf, (p >> 16) & 0xFF);
  EXPECT_NEAR(int(maxHalf), 128, 1);
}

TEST_F(FontTest, DrawingLeavesTheDeviceStatesAsTheyWere) {
  r().RestoreDefaultStates();
  cache()->BindTexture(3, 0);
  r().BeginScene();
  font_.DrawText(r(), "state", 0, 0, 0xFFFFFFFFu, 0);
  r().EndScene();
  uint32_t v = 0;
  dev()->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
  EXPECT_EQ(v, 0u);
  dev()->GetRenderState(D3DRS_ZENABLE, &v);
  EXPECT_EQ(v, 1u);
  dev()->GetSamplerState(0, D3DSAMP_MAGFILTER, &v);
  EXPECT_EQ(v, uint32_t(D3DTEXF_LINEAR));
  dev()->GetTextureStageState(0, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, uint32_t(D3DTOP_SELECTARG1));
  gfx::Texture* bound = nullptr;
  dev()->GetTexture(0, &bound);
  EXPECT_EQ(bound, cache()->GetTexture(3)->texture);
  if (bound) bound->Release();
}

TEST_F(FontTest, LinesBreakAtLineFeedsAndWithWordBreakAtTheRightEdge) {
  // Line feeds start a new line one cell lower.
  std::vector<GlyphQuad> two = font_.Layout("A\nA", 10, 10, 0);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].y0 - two[0].y0, 24);
  EXPECT_EQ(two[1].x0, two[0].x0);

  const char* text = "the quick brown fox jumps over the lazy dog";
  // Without word breaking: one line, clipped at x = 640.
  std::vector<GlyphQuad> clipped = font_.Layout(text, 500, 10, 0);
  int maxY = 0, maxX = 0;
  for (const GlyphQuad& q : clipped) {
    maxY = std::max(maxY, q.y1);
    maxX = std::max(maxX, q.x1);
  }
  EXPECT_LE(maxX, 640);
  EXPECT_LE(maxY, 10 + 24);
  // With it: several lines, no glyph past the edge, each line starting at x.
  std::vector<GlyphQuad> wrapped = font_.Layout(text, 500, 10, DT_WORDBREAK);
  int lines = 0, lastTop = -1000;
  for (const GlyphQuad& q : wrapped) {
    EXPECT_LE(q.x1, 640);
    int lineTop = 10 + ((q.y0 - 10) / 24) * 24;
    if (lineTop != lastTop) {
      ++lines;
      lastTop = lineTop;
      EXPECT_GE(q.x0, 500);
      EXPECT_LE(q.x0, 503);
    }
  }
  EXPECT_GE(lines, 3);
  // Every letter is drawn (35 non-blank characters).
  EXPECT_EQ(wrapped.size(), 35u);

  // Text below the bottom edge is clipped away.
  EXPECT_TRUE(font_.Layout("low", 5, 479.5f, 0).size() <= 3u);
  EXPECT_TRUE(font_.Layout("gone", 5, 480, 0).empty());
  EXPECT_TRUE(font_.Layout("", 5, 5, 0).empty());
}

TEST_F(FontTest, AccentedAndManyGlyphsStayDrawable) {
  // UTF-8 and 8-bit Latin-1 spell the same word.
  std::vector<GlyphQuad> utf8 = font_.Layout("Canci\xC3\xB3n", 0, 0, 0);
  std::vector<GlyphQuad> latin1 = font_.Layout("Canci\xF3n", 0, 0, 0);
  ASSERT_EQ(utf8.size(), latin1.size());
  EXPECT_EQ(utf8.back().x0, latin1.back().x0);
  // Enough different glyphs to outgrow the first atlas: all still laid out.
  std::string many;
  for (uint32_t cp = 0x21; cp < 0x17F; ++cp) {
    if (cp >= 0x7F && cp < 0xA1) continue;
    if (cp % 12 == 0) many += ' ';
    if (cp < 0x80) many += char(cp);
    else { many += char(0xC0 | (cp >> 6)); many += char(0x80 | (cp & 0x3F)); }
  }
  std::vector<uint32_t> f = Draw(many.c_str(), 0, 0, 0xFFFFFFFFu, DT_WORDBREAK);
  EXPECT_GT(font_.atlasSize(), 256);
  EXPECT_GT(LitBox(f, 640, 480).y1, 24 * 3);
}

}  // namespace
