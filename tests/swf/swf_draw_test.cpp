// Pictures of the SWF player against pixels worked out by hand: shapes of
// every version, gradients, bitmap fills and bitmap formats, lines, clip
// masks, colour transforms, morphs, texts; compressed files.
#include <cmath>

#include "swf/swf_test_util.h"

namespace {

TEST(SwfShapes, SolidSquareOfEveryShapeVersionAndPlaceTag) {
  struct Case {
    const char* what;
    int shapeVersion;
    int place;  // 1, 2 or 3
  } cases[] = {{"DefineShape + PlaceObject", 1, 1},   {"DefineShape2 + PlaceObject2", 2, 2},
               {"DefineShape3 + PlaceObject3", 3, 3}, {"DefineShape4 + PlaceObject2", 4, 2}};
  for (const Case& c : cases) {
    // 40 * 20 = 800 twips puts the shape's origin at stage pixel (40, 30), so the 20 x 10 square
    // covers x 40..59 and y 30..39; x 60, y 40 and x 39 are the first pixels outside it.
    const Mat at = Mat::Translate(40 * 20, 30 * 20);
    Bytes place;
    // Place1 takes the id before the depth and always carries a matrix; the other cases go through
    // PlaceOpts, with PlaceObject3 only when place is 3.
    if (c.place == 1) {
      place = Place1(1, 1, at);
    } else {
      PlaceOpts o;
      o.id = 1;
      o.matrix = &at;
      place = Place(1, o, c.place == 3);
    }
    Played p(Stage({RectShape(1, 0, 0, 20, 10, 0xFFFF0000, c.shapeVersion), place, ShowFrame()}));
    ASSERT_TRUE(p.ok) << c.what << p.AllWarnings();
    auto px = p.Paint();
    EXPECT_EQ(At(px, 320, 40, 30), 0xFFFF0000u) << c.what;
    EXPECT_EQ(At(px, 320, 59, 39), 0xFFFF0000u) << c.what;
    EXPECT_EQ(At(px, 320, 60, 30), 0xFFFFFFFFu) << c.what;
    EXPECT_EQ(At(px, 320, 40, 40), 0xFFFFFFFFu) << c.what;
    EXPECT_EQ(At(px, 320, 39, 35), 0xFFFFFFFFu) << c.what;
    // Drawing right is not enough: none of the tag combinations may raise a warning.
    EXPECT_TRUE(p.warnings.empty()) << c.what << ": " << p.AllWarnings();
  }
}

TEST(SwfShapes, HoleByFillSidesCurvesAndLaterStyleGroupsOnTop) {
  ShapeBuilder s(3);
  int red = s.Solid(0xFFFF0000);
  // Outer square with red on its right-hand side, inner square walked the
  // other way round with red on its left: a hole.
  s.Rect(0, 0, 2000, 2000, red);
  // The inner square spans twips 500..1500, which is pixels 25..75, so (50, 50) is the hole and
  // (90, 50) is on the red band between the two squares.
  s.Move(500, 500, red, 0);
  s.LineTo(1500, 500);
  s.LineTo(1500, 1500);
  s.LineTo(500, 1500);
  s.LineTo(500, 500);
  // Styles defined after this refer to a new group, so `blue` is index 1 again, and the blob drawn
  // with it paints over the earlier red.
  s.NewStyles();
  int blue = s.Solid(0xFF0000FF);
  // A curved blob over the top-left corner.
  s.Move(0, 0, 0, blue);
  s.LineTo(400, 0);
  // At t = 0.5 the curve from (400, 0) through control (400, 400) to (0, 400) passes (300, 300)
  // twips, which is 15 px. The corner pixel (19, 19) lies beyond that, so it keeps the red
  // beneath.
  s.CurveTo(400, 400, 0, 400);
  s.LineTo(0, 0);
  Played p(Stage({s.Tag(1, 0, 2000, 0, 2000), Place2(1, 1, Mat()), ShowFrame()}));
  ASSERT_TRUE(p.ok);
  auto px = p.Paint();
  EXPECT_EQ(At(px, 320, 50, 50), 0xFFFFFFFFu) << "the hole";
  EXPECT_EQ(At(px, 320, 90, 50), 0xFFFF0000u);
  EXPECT_EQ(At(px, 320, 2, 2), 0xFF0000FFu) << "later group on top";
  EXPECT_EQ(At(px, 320, 19, 19), 0xFFFF0000u) << "outside the curve";
}

TEST(SwfGradients, LinearMiddleRadialCentreAndSpreads) {
  // A 200 px wide rectangle with a gradient square scaled onto it.
  const double sx = 200.0 * 20 / 32768.0;
  auto movie = [&](int kind, int spread, double scale) {
    ShapeBuilder s(3);
    Mat m = Mat::Scale(sx * scale, sx * scale, 100 * 20, 50 * 20);
    int f = kind == 0   ? s.Linear(m, {{0, 0xFFFF0000}, {255, 0xFF0000FF}}, spread)
            : kind == 1 ? s.Radial(m, {{0, 0xFFFFFFFF}, {255, 0xFF000000}}, spread)
                        : s.Focal(m, {{0, 0xFF00FF00}, {255, 0xFF000000}}, 0.5);
    s.Rect(0, 0, 200 * 20, 100 * 20, f);
    return Stage({s.Tag(1, 0, 4000, 0, 2000), Place2(1, 1, Mat()), ShowFrame()});
  };
  {
    Played p(movie(0, 0, 1));
    auto px = p.Paint();
    // x 100 is the ramp's midpoint, so each channel lands half way between red and blue: about
    // 0x80 red and 0x80 blue.
    EXPECT_TRUE(Near(At(px, 320, 100, 50), 0xFF800080, 3)) << "middle of red to blue";
    EXPECT_TRUE(Near(At(px, 320, 0, 50), 0xFFFF0000, 3));
    EXPECT_TRUE(Near(At(px, 320, 199, 50), 0xFF0000FF, 3));
  }
  {
    // Half-size gradient: past its end, pad holds blue, reflect comes back
    // to red, repeat starts again at red.
    // The gradient spans x 50..150; 50 px past its end pad holds blue,
    // reflect and repeat are half way through their next period.
    for (int spread : {0, 1, 2}) {
      // With scale 0.5 one period is 100 px. x 199 is 49 px past the end at x 150, about half a
      // period: reflect is half way back to red and repeat is half way through a new ramp, so both
      // give purple.
      Played p(movie(0, spread, 0.5));
      auto px = p.Paint();
      EXPECT_TRUE(Near(At(px, 320, 149, 50), 0xFF0000FF, 8)) << spread;
      const uint32_t beyond = At(px, 320, 199, 50);
      EXPECT_TRUE(Near(beyond, spread == 0 ? 0xFF0000FF : 0xFF800080, 8)) << spread;
      // Just past the end: blue again (pad, reflect) or red (repeat).
      EXPECT_TRUE(Near(At(px, 320, 151, 50), spread == 2 ? 0xFFFF0000 : 0xFF0000FF, 12)) << spread;
    }
  }
  {
    Played p(movie(1, 0, 1));
    auto px = p.Paint();
    EXPECT_TRUE(Near(At(px, 320, 100, 50), 0xFFFFFFFF, 3)) << "radial centre";
    // The radius is 100 px, so x 150 lies at ratio about 128, which is mid grey between white and
    // black.
    EXPECT_TRUE(Near(At(px, 320, 150, 50), 0xFF808080, 4)) << "half the radius";
  }
  {
    Played p(movie(2, 0, 1));
    auto px = p.Paint();
    // The focal point sits half way to the right edge of the circle.
    EXPECT_TRUE(Near(At(px, 320, 150, 50), 0xFF00FF00, 6)) << "focal point";
    // (>> 8) & 255 picks the green channel. x 60 is farther from the focal point than x 150, so
    // its ratio is higher and its green is darker.
    EXPECT_GT((At(px, 320, 150, 50) >> 8) & 255, (At(px, 320, 60, 50) >> 8) & 255);
  }
}

// A 4 x 4 bitmap: red, green / blue, white quadrants of 2 x 2 pixels.
std::vector<uint32_t> Quadrants() {
  std::vector<uint32_t> px(16);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      px[y * 4 + x] = y < 2 ? (x < 2 ? 0xFFFF0000 : 0xFF00FF00) : (x < 2 ? 0xFF0000FF : 0xFFFFFFFF);
  return px;
}

Bytes BitmapSquare(const Bytes& bitmapTag, int fillType, int size = 40, double scale = 20) {
  ShapeBuilder s(3);
  // The fill matrix maps bitmap pixels to twips. Scale 20 makes one bitmap pixel one stage pixel,
  // 200 makes it 10 px, and 12.5 makes a 64-pixel row 800 twips, or 40 px.
  int f = s.BitmapFill(5, Mat::Scale(scale, scale, 0, 0), fillType);
  s.Rect(0, 0, size * 20, size * 20, f);
  // A translation of 200 twips puts the square's top-left at stage pixel (10, 10), so it covers x
  // and y 10..49.
  return Stage({bitmapTag, s.Tag(1, 0, size * 20, 0, size * 20), Place2(1, 1, Mat::Translate(200, 200)),
                ShowFrame()});
}

TEST(SwfBitmaps, RepeatingHardEdgedFillTilesTheBitmap) {
  Played p(BitmapSquare(Lossless(5, 4, 4, Quadrants(), false), 0x42));
  ASSERT_TRUE(p.ok) << p.AllWarnings();
  auto px = p.Paint();
  // The square starts at (10, 10); every 4 pixels the bitmap repeats.
  for (int ty = 0; ty < 10; ++ty)
    for (int tx = 0; tx < 10; ++tx) {
      // In each tile of 4 px, offset (0, 0) is the red quadrant, (3, 1) the green, (1, 2) the blue
      // and (2, 3) the white.
      int x = 10 + tx * 4, y = 10 + ty * 4;
      ASSERT_EQ(At(px, 320, x, y), 0xFFFF0000u) << tx << "," << ty;
      ASSERT_EQ(At(px, 320, x + 3, y + 1), 0xFF00FF00u) << tx << "," << ty;
      ASSERT_EQ(At(px, 320, x + 1, y + 2), 0xFF0000FFu) << tx << "," << ty;
      ASSERT_EQ(At(px, 320, x + 2, y + 3), 0xFFFFFFFFu) << tx << "," << ty;
    }
  // (50, 50) lies one pixel past the square's last column and row (49).
  EXPECT_EQ(At(px, 320, 50, 50), 0xFFFFFFFFu) << "outside the square: background";
}

TEST(SwfBitmaps, ClippedFillHoldsTheEdgePixels) {
  Played p(BitmapSquare(Lossless(5, 4, 4, Quadrants(), false), 0x43));
  auto px = p.Paint();
  EXPECT_EQ(At(px, 320, 10, 10), 0xFFFF0000u);
  // At scale 20 the bitmap covers only x and y 10..13. Farther right and down, a clipped fill
  // repeats the bitmap's edge pixels instead of tiling the bitmap.
  EXPECT_EQ(At(px, 320, 40, 40), 0xFFFFFFFFu) << "bottom-right pixel stretched on";
  EXPECT_EQ(At(px, 320, 40, 11), 0xFF00FF00u) << "right edge of the top row";
}

TEST(SwfBitmaps, EveryFormatDecodes) {
  const std::vector<uint32_t> q = Quadrants();
  std::vector<uint8_t> indices(16);
  for (int i = 0; i < 16; ++i) {
    uint32_t c = q[i];
    // Each quadrant colour is mapped to its position in `palette` below, so the colour-mapped
    // cases must decode to the same pixels as q.
    indices[i] = c == 0xFFFF0000 ? 0 : c == 0xFF00FF00 ? 1 : c == 0xFF0000FF ? 2 : 3;
  }
  const std::vector<uint32_t> palette = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  // A larger image for JPEG, so that its blocks hold flat colours.
  std::vector<uint32_t> big(64 * 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) big[y * 64 + x] = q[(y / 32) * 2 * 4 + (x / 32) * 2];
  const Bytes jpeg = JpegData(64, 64, big);
  auto split = SplitJpeg(5, jpeg);
  std::vector<uint8_t> halfAlpha(64 * 64, 128);
  struct Case {
    const char* what;
    Bytes tag;
    double scale;
    // JPEG cases may differ from the exact colours by `tolerance`; lossless and PNG must match
    // exactly.
    int tolerance;
    uint32_t alpha;
  } cases[] = {
      // Scales: a 4 x 4 bitmap pixel is 10 screen pixels, a 64 x 64 one 5/8.
      {"lossless 24-bit", Lossless(5, 4, 4, q, false), 200, 0, 255},
      {"lossless2 32-bit", Lossless(5, 4, 4, q, true), 200, 0, 255},
      {"lossless colour-mapped", LosslessMapped(5, 4, 4, palette, indices, false), 200, 0, 255},
      {"lossless2 colour-mapped", LosslessMapped(5, 4, 4, palette, indices, true), 200, 0, 255},
      {"lossless 15-bit", Lossless15(5, 4, 4, q), 200, 0, 255},
      {"JPEG2", BitsJpeg2(5, jpeg), 12.5, 12, 255},
      {"PNG in DefineBitsJPEG2", BitsJpeg2(5, PngData(4, 4, q)), 200, 0, 255},
      {"JPEGTables + DefineBits", split.first + split.second, 12.5, 12, 255},
      {"JPEG3 with alpha", BitsJpeg3(5, jpeg, halfAlpha), 12.5, 12, 128},
      {"JPEG4 with alpha", BitsJpeg3(5, jpeg, halfAlpha, true), 12.5, 12, 128},
  };
  for (const Case& c : cases) {
    Played p(BitmapSquare(c.tag, 0x43, 40, c.scale));
    ASSERT_TRUE(p.ok) << c.what;
    EXPECT_TRUE(p.warnings.empty()) << c.what << ": " << p.AllWarnings();
    // Without a background the painted pixel keeps the bitmap's alpha.
    auto px = p.Paint(320, 240, false);
    const uint32_t a = c.alpha;
    auto want = [&](uint32_t rgb) {
      // Expected pixels are premultiplied: at alpha 128, red becomes 255 * 128 / 255 = 128, so the
      // pixel is 0x80800000.
      uint32_t r = ((rgb >> 16) & 255) * a / 255, g = ((rgb >> 8) & 255) * a / 255, b = (rgb & 255) * a / 255;
      return (a << 24) | (r << 16) | (g << 8) | b;
    };
    // The square covers (10, 10) to (50, 50).
    EXPECT_TRUE(Near(At(px, 320, 20, 20), want(0xFF0000), c.tolerance)) << c.what;
    EXPECT_TRUE(Near(At(px, 320, 40, 20), want(0x00FF00), c.tolerance)) << c.what;
    EXPECT_TRUE(Near(At(px, 320, 20, 40), want(0x0000FF), c.tolerance)) << c.what;
    EXPECT_TRUE(Near(At(px, 320, 40, 40), want(0xFFFFFF), c.tolerance)) << c.what;
  }
}

TEST(SwfLines, WidthsCapsAndJoins) {
  auto movie = [](int cap) {
    ShapeBuilder s(4);
    // 200 twips is 10 px, so the line covers y 95..105 around its centre row y 100, between x 100
    // and 200.
    int l = s.Line2(200, 0xFF000000, cap, 0);  // 10 px wide
    s.Move(100 * 20, 100 * 20, -1, -1, l);
    s.LineTo(200 * 20, 100 * 20);
    return Stage({s.Tag(1, 0, 6400, 0, 4800), Place2(1, 1, Mat()), ShowFrame()});
  };
  for (int cap : {0, 1, 2}) {
    Played p(movie(cap));
    ASSERT_TRUE(p.ok);
    auto px = p.Paint();
    EXPECT_EQ(At(px, 320, 150, 96), 0xFF000000u) << cap;
    EXPECT_EQ(At(px, 320, 150, 103), 0xFF000000u) << cap;
    EXPECT_EQ(At(px, 320, 150, 106), 0xFFFFFFFFu) << cap;
    // Round and square caps reach 5 px past the end; none stops there.
    EXPECT_EQ(At(px, 320, 202, 100), cap == 1 ? 0xFFFFFFFFu : 0xFF000000u) << cap;
    // (204, 96) is 4 px right and 4 px up from the end point, which is sqrt(32), about 5.66 px
    // away. A square cap covers that point, but a round cap of radius 5 px does not.
    EXPECT_EQ(At(px, 320, 204, 96), cap == 2 ? 0xFF000000u : 0xFFFFFFFFu) << cap;
  }
  // A hairline (width 0) is still one pixel.
  ShapeBuilder s(3);
  // A width of 0 is a hairline.
  int l = s.Line(0, 0xFF0000FF);
  s.Move(10 * 20, 51 * 20, -1, -1, l);  // at half scale, y 25.5: one row
  s.LineTo(100 * 20, 51 * 20);
  Played p(Stage({s.Tag(1, 0, 6400, 0, 4800), Place2(1, 1, Mat::Scale(0.5, 0.5)), ShowFrame()}));
  auto px = p.Paint();
  EXPECT_EQ(At(px, 320, 30, 25), 0xFF0000FFu);
  EXPECT_EQ(At(px, 320, 30, 24), 0xFFFFFFFFu);
  EXPECT_EQ(At(px, 320, 30, 26), 0xFFFFFFFFu);
}

TEST(SwfDisplay, ClipMaskColourTransformAndAlpha) {
  // Depth 1 clips depths 2..2: a red full-stage rectangle shows only inside
  // the mask (left half); depth 3 is not clipped.
  Mat none;
  PlaceOpts mask;
  mask.id = 1;
  mask.matrix = &none;
  // clipDepth 2 makes the depth-1 shape a mask for depth 2 only. The mask itself is not painted,
  // so its green never shows.
  mask.clipDepth = 2;
  Cx cx;
  cx.mult[0] = 128;  // red halved
  cx.add[1] = 64;    // green raised
  Mat at = Mat::Translate(200 * 20, 200 * 20);
  PlaceOpts tinted;
  tinted.id = 4;
  tinted.matrix = &at;
  tinted.cxform = &cx;
  Cx half;
  half.mult[3] = 128;  // half alpha
  Mat at2 = Mat::Translate(260 * 20, 200 * 20);
  PlaceOpts faded;
  faded.id = 4;
  faded.matrix = &at2;
  faded.cxform = &half;
  Played p(Stage({RectShape(1, 0, 0, 160, 240, 0xFF00FF00), RectShape(2, 0, 0, 320, 100, 0xFFFF0000),
                  RectShape(3, 0, 0, 320, 20, 0xFF0000FF), RectShape(4, 0, 0, 20, 20, 0xFF808080),
                  Place(1, mask), Place2(2, 2, Mat()), Place2(3, 3, Mat::Translate(0, 150 * 20)),
                  Place(4, tinted), Place(5, faded), ShowFrame()}));
  ASSERT_TRUE(p.ok);
  auto px = p.Paint();
  EXPECT_EQ(At(px, 320, 100, 50), 0xFFFF0000u) << "inside the mask";
  EXPECT_EQ(At(px, 320, 200, 50), 0xFFFFFFFFu) << "outside the mask";
  EXPECT_EQ(At(px, 320, 300, 160), 0xFF0000FFu) << "not clipped";
  // Grey 0x80: red 0x80 * 128 / 256 = 0x40, green 0x80 + 64 = 0xC0, blue unchanged.
  EXPECT_TRUE(Near(At(px, 320, 210, 210), 0xFF40C080, 1)) << "colour transform";
  // Half alpha over white: (0x80 + 0xFF) / 2 is about 0xC0 in every channel.
  EXPECT_TRUE(Near(At(px, 320, 270, 210), 0xFFC0C0C0, 1)) << "half alpha grey on white";
}

TEST(SwfDisplay, MorphAtHalfRatio) {
  for (int version : {1, 2}) {
    Mat none;
    PlaceOpts o;
    o.id = 1;
    o.matrix = &none;
    // 32768 of 65535 is about half way from start to end: the square moves from x 0..100 px toward
    // x 200..300 px and so sits at about 100..200 px, its colour half way between red and blue.
    o.ratio = 32768;
    Played p(Stage({MorphRects(1, version, 0, 0, 2000, 2000, 0xFFFF0000, 4000, 0, 6000, 2000, 0xFF0000FF),
                    Place(1, o), ShowFrame()}));
    ASSERT_TRUE(p.ok) << p.AllWarnings();
    auto px = p.Paint();
    EXPECT_TRUE(Near(At(px, 320, 150, 50), 0xFF800080, 1)) << version;
    EXPECT_TRUE(Near(At(px, 320, 101, 50), 0xFF800080, 1)) << version;
    EXPECT_EQ(At(px, 320, 98, 50), 0xFFFFFFFFu) << version;
    EXPECT_EQ(At(px, 320, 202, 50), 0xFFFFFFFFu) << version;
  }
}

TEST(SwfDisplay, BlendModesAndFiltersAreDrawnOrWarnedOnce) {
  Mat none;
  PlaceOpts multiply;
  multiply.id = 2;
  multiply.matrix = &none;
  // Blend mode 3 is expected to multiply. Yellow 0xFFFF00 times cyan 0x00FFFF leaves only green
  // where the two overlap, x 50..100, while cyan over white stays cyan.
  multiply.blendMode = 3;
  multiply.filters = true;
  Played p(Stage({RectShape(1, 0, 0, 100, 100, 0xFFFFFF00), RectShape(2, 50, 0, 150, 100, 0xFF00FFFF),
                  Place2(1, 1, Mat()), Place(2, multiply, true), ShowFrame()}));
  ASSERT_TRUE(p.ok);
  auto px = p.Paint();
  EXPECT_EQ(At(px, 320, 75, 50), 0xFF00FF00u) << "yellow times cyan";
  EXPECT_EQ(At(px, 320, 125, 50), 0xFF00FFFFu) << "cyan on white";
  // The blur filter is expected to be reported with a warning that mentions filters, not to stop
  // the draw.
  EXPECT_TRUE(p.Warned("filters")) << p.AllWarnings();
}

// A square glyph (EM 1024: from (0,-1024) to (512,0)) for the font tags.
GlyphDef SquareGlyph(uint16_t code, int em = 1024) {
  // The advance em / 2 + em / 8 is 640 for em 1024. At 20 px height that is 640 / 1024 * 20 = 12.5
  // px, the same as the run's 250 twips. DefineFont3 glyphs use 20 times the units, hence em
  // 20480.
  GlyphDef g{code, ShapeBuilder(1), em / 2 + em / 8};
  g.shape.Move(0, -em, 0, 1);
  g.shape.LineTo(em / 2, -em);
  g.shape.LineTo(em / 2, 0);
  g.shape.LineTo(0, 0);
  g.shape.LineTo(0, -em);
  return g;
}

TEST(SwfText, StaticTextInFontsOneTwoAndThree) {
  struct Case {
    const char* what;
    std::vector<Bytes> fontTags;
  } cases[] = {
      {"DefineFont + DefineFontInfo", {Font1(7, {SquareGlyph('A')}), FontInfo(7, "Box", {SquareGlyph('A')})}},
      {"DefineFont2", {Font2(7, "Box", {SquareGlyph('A')})}},
      {"DefineFont3", {Font2(7, "Box", {SquareGlyph('A', 20480)}, true)}},
  };
  for (const Case& c : cases) {
    // Two glyphs of 20 px height (400 twips): 10 px wide squares, 12.5 px apart.
    TextRun run{7, 0xFF0000FF, 100 * 20, 100 * 20, 400, {{0, 250}, {0, 250}}};
    std::vector<Bytes> tags = c.fontTags;
    tags.push_back(Text(8, 0, 6400, 0, 4800, {run}, true));
    tags.push_back(Place2(1, 8, Mat()));
    tags.push_back(ShowFrame());
    Played p(Stage(tags));
    ASSERT_TRUE(p.ok) << c.what;
    EXPECT_TRUE(p.warnings.empty()) << c.what << ": " << p.AllWarnings();
    auto px = p.Paint();
    EXPECT_EQ(At(px, 320, 105, 90), 0xFF0000FFu) << c.what << " first glyph";
    EXPECT_EQ(At(px, 320, 111, 90), 0xFFFFFFFFu) << c.what << " between glyphs";
    EXPECT_EQ(At(px, 320, 117, 90), 0xFF0000FFu) << c.what << " second glyph";
    EXPECT_EQ(At(px, 320, 105, 101), 0xFFFFFFFFu) << c.what << " below the baseline";
  }
}

TEST(SwfText, EditTextWithEmbeddedGlyphsShowsItsVariable) {
  EditOpts o;
  o.fontId = 7;
  o.height = 400;
  o.argb = 0xFFFF0000;
  o.outlines = true;
  o.variable = "score";
  o.text = "A";
  // Frame 1 sets score to "AA": two glyphs instead of one.
  Bytes set = act::PushString("score") + act::PushString("AA") + act::Op(0x1D);
  Played p(Stage({Font2(7, "Box", {SquareGlyph('A')}), EditText(8, 0, 3000, 0, 1000, o),
                  Place2(1, 8, Mat::Translate(50 * 20, 50 * 20)), ShowFrame(), DoAction(set), ShowFrame()},
                 10, 'F', 2));
  ASSERT_TRUE(p.ok);
  auto px = p.Paint();
  // Gutter 2 px, ascent 800/1024 of 20 px: the glyph spans y 52..67.6.
  EXPECT_EQ(At(px, 320, 55, 60), 0xFFFF0000u) << p.AllWarnings();
  // The first glyph spans x 52..62. A second would start 12.5 px later, at 64.5, so x 67 is white
  // until the variable changes.
  EXPECT_EQ(At(px, 320, 67, 60), 0xFFFFFFFFu);
  // Step advances to the second frame and runs its action.
  p.player.Step();
  EXPECT_EQ(p.player.GetVariable("score"), "AA");
  px = p.Paint();
  EXPECT_EQ(At(px, 320, 67, 60), 0xFFFF0000u) << "the second glyph of the variable";
}

TEST(SwfText, DeviceFontTextDrawsInsideItsBox) {
  EditOpts o;
  o.height = 600;
  o.text = "<b>Tarn</b> &amp; more";
  o.html = true;
  o.border = true;
  Played p(Stage({EditText(8, 0, 4000, 0, 800, o), Place2(1, 8, Mat::Translate(20 * 20, 20 * 20)),
                  ShowFrame()}));
  ASSERT_TRUE(p.ok);
  auto px = p.Paint();
  int dark = 0;
  // The box is 200 x 40 px at (20, 20). Scanning 2 px inside each edge leaves out the border, so
  // only glyph pixels with a blue channel below 0x40 count as dark.
  for (int y = 22; y < 58; ++y)
    for (int x = 22; x < 218; ++x) dark += (At(px, 320, x, y) & 0xFF) < 0x40;
  EXPECT_GT(dark, 100) << "glyph pixels of a system font";
  int outside = 0;
  // Rows 70..99 lie below the box, so any mark there would mean text or border drawn outside it.
  for (int y = 70; y < 100; ++y)
    for (int x = 0; x < 320; ++x) outside += At(px, 320, x, y) != 0xFFFFFFFFu;
  EXPECT_EQ(outside, 0);
}

TEST(SwfFiles, CompressedMoviesPaintLikeUncompressedOnes) {
  std::vector<Bytes> tags = {RectShape(1, 10, 10, 100, 80, 0xFF336699), Place2(1, 1, Mat()),
                             ShowFrame()};
  Played plain(Stage(tags, 10, 'F'));
  Played zlib(Stage(tags, 10, 'C'));
  Played lzma(Stage(tags, 10, 'Z'));
  ASSERT_TRUE(plain.ok && zlib.ok && lzma.ok) << zlib.AllWarnings() << lzma.AllWarnings();
  EXPECT_TRUE(zlib.warnings.empty() && lzma.warnings.empty()) << zlib.AllWarnings() << lzma.AllWarnings();
  auto a = plain.Paint();
  EXPECT_EQ(At(a, 320, 50, 50), 0xFF336699u);
  // Both compressed kinds must decode to the very same pixels as the uncompressed file.
  EXPECT_EQ(zlib.Paint(), a);
  EXPECT_EQ(lzma.Paint(), a);
}

TEST(SwfFiles, StageScalesToAnyBufferKeepingItsShape) {
  Played p(Stage({RectShape(1, 0, 0, 160, 120, 0xFF00FF00), Place2(1, 1, Mat()), ShowFrame()}));
  // 640 x 480: every stage pixel becomes 2 x 2.
  auto big = p.Paint(640, 480);
  EXPECT_EQ(At(big, 640, 319, 239), 0xFF00FF00u);
  // At 2x the 160 x 120 px rectangle ends at (319, 239), so (321, 241) is background.
  EXPECT_EQ(At(big, 640, 321, 241), 0xFFFFFFFFu);
  // 640 x 240: the 4:3 stage is centred with bars of the background.
  auto wide = p.Paint(640, 240);
  // 640 x 240 scales the 320 x 240 stage by min(2, 1) = 1 and centres it with a 160 px bar on each
  // side. x 150 is in the bar, and x 170 is stage pixel 10, inside the rectangle.
  EXPECT_EQ(At(wide, 640, 150, 10), 0xFFFFFFFFu) << "left bar";
  EXPECT_EQ(At(wide, 640, 170, 10), 0xFF00FF00u);
  // Without background the buffer starts transparent.
  auto clear = p.Paint(320, 240, false);
  EXPECT_EQ(At(clear, 320, 300, 200), 0u);
  EXPECT_EQ(p.player.backgroundColor(), 0xFFFFFFu);
  EXPECT_EQ(p.player.stageWidth(), 320);
  EXPECT_EQ(p.player.stageHeight(), 240);
}

}  // namespace
