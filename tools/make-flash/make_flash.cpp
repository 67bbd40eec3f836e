// Writes the demo show's Flash movie with the tests' SWF writer: vector
// shapes, two gradients, a sprite with its own timeline, a bitmap fill, a
// morph, text in an embedded font and a frame action that loops the movie
// on a label. With --seeds DIR it writes small movies for the fuzz corpus.
//
//   make-flash OUT.swf
//   make-flash --seeds DIR
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/swf_writer.h"

using namespace swfw;

namespace {

// Builds the demo movie as a list of SWF tags in memory and writes it, or writes a set of small
// seed movies into a directory. DemoMovie emits every character definition first (ids 1 to 8),
// then a 48-frame timeline that places them on frame 0 and moves the tile and the morph on each
// frame, so every place tag comes after the definition it names. Letter supplies the glyph
// outlines for both the demo font and the text seed. Write is the only file output, and main picks
// the mode from its arguments.
constexpr int kW = 320, kH = 240;  // stage, pixels
// SWF coordinates are in twips, so every pixel value is multiplied by T; e.g. the 320 px stage
// width becomes 6400 twips.
constexpr int T = 20;              // twips per pixel

// Block letters on a 1024 EM square (baseline at 0, cap height 700).
GlyphDef Letter(char c) {
  // Every glyph gets the same 620-unit advance, and the outline is drawn into g.shape itself
  // through the reference s.
  GlyphDef g{static_cast<uint16_t>(c), ShapeBuilder(1), 620};
  ShapeBuilder& s = g.shape;
  // Draws a closed rectangle from (x0, y0) to (x1, y1) in glyph units; y is negated because the
  // letters are laid out with y up while SWF y grows downward, so cap height 700 becomes -700.
  auto box = [&](int x0, int y0, int x1, int y1) {
    s.Move(x0, -y1, 0, 1);
    s.LineTo(x1, -y1);
    s.LineTo(x1, -y0);
    s.LineTo(x0, -y0);
    s.LineTo(x0, -y1);
  };
  switch (c) {
    // All letters stay within x 0..560, inside the 620 advance.
    case 'T': box(0, 580, 560, 700); box(220, 0, 340, 580); break;
    case 'A': box(0, 0, 120, 700); box(440, 0, 560, 700); box(120, 580, 440, 700); box(120, 300, 440, 410); break;
    // R reuses A's left stem, top bar and middle bar, adds a short right side for the bowl
    // (360..700), and adds a slanted leg from the middle bar down to the baseline.
    case 'R':
      box(0, 0, 120, 700); box(120, 580, 440, 700); box(440, 360, 560, 700);
      box(120, 300, 440, 410);
      // the leg
      s.Move(260, -300, 0, 1);
      s.LineTo(390, -300);
      s.LineTo(560, 0);
      s.LineTo(430, 0);
      s.LineTo(260, -300);
      break;
    // N's diagonal is a six-point polygon running from the top of the left stem to the bottom of
    // the right stem.
    case 'N': box(0, 0, 120, 700); box(440, 0, 560, 700);
      // the diagonal
      s.Move(120, -700, 0, 1);
      s.LineTo(240, -700);
      s.LineTo(440, -150);
      s.LineTo(440, 0);
      s.LineTo(320, 0);
      s.LineTo(120, -550);
      s.LineTo(120, -700);
      break;
    // Any other character gets an empty outline with the normal advance.
    default: break;
  }
  return g;
}

Bytes DemoMovie() {
  std::vector<Bytes> tags;
  tags.push_back(Background(0x101830));

  // 1: a star with a radial gradient (gradient one).
  {
    ShapeBuilder s(3);
    // 60 * T / 16384 scales the gradient square's 16384-unit half-width to 1200 twips, the star's
    // 60 px outer radius, so the last stop lands on the tips.
    int f = s.Radial(Mat::Scale(60.0 * T / 16384, 60.0 * T / 16384),
                     {{0, 0xFFFFF0A0}, {140, 0xFFFF8020}, {255, 0x00FF2060}});
    int l = s.Line(2 * T, 0xC0FFFFFF);
    const int points = 5;
    // i runs to 2 * points inclusive, giving 11 vertices, so the last vertex repeats the first and
    // closes the outline. Even i are the 60 px tips and odd i are the 24 px notches. The -pi/2
    // offset puts the first tip straight up (negative y).
    for (int i = 0; i <= 2 * points; ++i) {
      double a = M_PI * i / points - M_PI / 2;
      double r = (i % 2 ? 24 : 60) * T;
      int x = static_cast<int>(std::lround(r * std::cos(a))), y = static_cast<int>(std::lround(r * std::sin(a)));
      if (i == 0) s.Move(x, y, 0, f, l);
      else s.LineTo(x, y);
    }
    tags.push_back(s.Tag(1, -60 * T, 60 * T, -60 * T, 60 * T));
  }
  // 2: a sprite turning the star once over its 24 frames.
  {
    std::vector<Bytes> inner;
    // Frame i rotates by i * 15 degrees, so frame 23 sits at 345 and the loop back to frame 0 is
    // one more even step.
    for (int i = 0; i < 24; ++i) {
      double a = 2 * M_PI * i / 24;
      Mat m{std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0};
      PlaceOpts o;
      // Only the first frame names character 1; later frames set move and pass -1 for the id, so
      // they carry just a new matrix for depth 1.
      o.id = i == 0 ? 1 : -1;
      o.move = i > 0;
      o.matrix = &m;
      inner.push_back(Place(1, o));
      inner.push_back(ShowFrame());
    }
    tags.push_back(Sprite(2, 24, inner));
  }
  // 3: a band with a linear gradient (gradient two) along the bottom.
  {
    ShapeBuilder s(3);
    // kW * T / 32768 stretches the 32768-unit gradient square to the 6400-twip stage width, and
    // the kW * T / 2 offset shifts it to span x = 0..6400 instead of being centred on 0.
    int f = s.Linear(Mat::Scale(kW * T / 32768.0, 1, kW * T / 2, 0),
                     {{0, 0xC000C0FF}, {128, 0xC0FF40C0}, {255, 0xC0FFC000}}, 0, 1);
    // The band is drawn from y = 0; it reaches the bottom of the stage only through the
    // translation applied on frame 0.
    s.Rect(0, 0, kW * T, 28 * T, f);
    tags.push_back(s.Tag(3, 0, kW * T, 0, 28 * T));
  }
  // 4, 5: a checker bitmap tiled over a rounded tile.
  {
    std::vector<uint32_t> px(16 * 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        px[y * 16 + x] = ((x / 4 + y / 4) % 2) ? 0xFF30E0FF : 0xFF2040A0;
    tags.push_back(Lossless(4, 16, 16, px, false));
    ShapeBuilder s(3);
    // Scale(T, T) maps one bitmap pixel onto one stage pixel.
    int f = s.BitmapFill(4, Mat::Scale(T, T), 0x40);
    int l = s.Line(T, 0xFFFFFFFF);
    // r is the 36 px half side and k the 8 px corner cut. Each CurveTo uses the square's corner as
    // its control point, rounding the corner between the two straight sides.
    const int r = 36 * T, k = 8 * T;
    s.Move(-r + k, -r, 0, f, l);
    s.LineTo(r - k, -r);
    s.CurveTo(r, -r, r, -r + k);
    s.LineTo(r, r - k);
    s.CurveTo(r, r, r - k, r);
    s.LineTo(-r + k, r);
    s.CurveTo(-r, r, -r, r - k);
    s.LineTo(-r, -r + k);
    s.CurveTo(-r, -r, -r + k, -r);
    tags.push_back(s.Tag(5, -r, r, -r, r));
  }
  // 6: a morph from a small green square to a wide magenta bar.
  tags.push_back(MorphRects(6, 1, -10 * T, -10 * T, 10 * T, 10 * T, 0xE040FF80, -40 * T, -4 * T,
                            40 * T, 4 * T, 0xE0FF40FF));
  // 7, 8: the title in an embedded font.
  std::vector<GlyphDef> glyphs = {Letter('T'), Letter('A'), Letter('R'), Letter('N')};
  tags.push_back(Font2(7, "TarnBlocks", glyphs));
  const int height = 40 * T;
  // 620 * 800 / 1024 is 484 twips after integer division, which is the glyph advance scaled to the
  // 40 px height. Four letters make the text 1936 twips wide.
  const int advance = 620 * height / 1024;
  tags.push_back(Text(8, 0, 4 * advance, -height, 0,
                      {{7, 0xFFFFFFFF, 0, 0, height, {{0, advance}, {1, advance}, {2, advance}, {3, advance}}}},
                      true));

  // t below is f / 48, so the cosine motions complete exactly one cycle and would reach their
  // frame-0 values again where the loop jumps back.
  const int frames = 48;  // 2.4 s at 20 frames per second
  for (int f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / frames;
    // Frame 0 places the band, the star sprite and the title once and sets the label; later frames
    // only move depths 2 and 4.
    if (f == 0) {
      // (240 - 28) * T = 4240 twips puts the 28 px band flush with the bottom of the stage.
      Mat band = Mat::Translate(0, (kH - 28) * T);
      tags.push_back(Place2(1, 3, band));
      Mat none;
      PlaceOpts spr;
      spr.id = 2;
      Mat at = Mat::Translate(230 * T, 110 * T);
      spr.matrix = &at;
      spr.name = "star";
      tags.push_back(Place(3, spr));
      Mat title = Mat::Translate(30 * T, 70 * T);
      tags.push_back(Place2(6, 8, title));
      // The label sits on frame 0, so the last frame's GotoLabel returns to the very start.
      tags.push_back(Label("loop"));
    }
    // The tile slides left to right and back.
    {
      // x is 60 px at f = 0, 140 at f = 12, 220 at f = 24, and back again, so the tile ends where
      // the loop restarts it.
      double x = 60 + 80 * (1 - std::cos(2 * M_PI * t));
      Mat m = Mat::Translate(static_cast<int>(x * T), 150 * T);
      PlaceOpts o;
      // This uses the same first-frame/move pattern as the sprite: character 5 is named once, and
      // later frames only update depth 2.
      o.id = f == 0 ? 5 : -1;
      o.move = f > 0;
      o.matrix = &m;
      tags.push_back(Place(2, o));
    }
    // The morph breathes.
    {
      Mat m = Mat::Translate(150 * T, 22 * T);
      PlaceOpts o;
      o.id = f == 0 ? 6 : -1;
      o.move = f > 0;
      o.matrix = &m;
      // The ratio follows the same cosine: 0 on frame 0, 65535 on frame 24, and back toward 0.
      o.ratio = static_cast<int>(65535 * 0.5 * (1 - std::cos(2 * M_PI * t)));
      tags.push_back(Place(4, o));
    }
    // Only the last frame carries the action, which is placed before that frame's ShowFrame.
    if (f == frames - 1) tags.push_back(DoAction(act::GotoLabel("loop") + act::Play()));
    tags.push_back(ShowFrame());
  }
  tags.push_back(End());
  // 20 is the frame rate, and frames must match the 48 ShowFrame tags emitted above.
  return Movie(tags, kW, kH, 20, frames, 'C', 8);
}

// Returns false if the file could not be opened or the write failed; a partly written file is left
// on disk.
bool Write(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// Small movies, one or two tag kinds each, as fuzzing seeds.
bool Seeds(const std::string& dir) {
  std::vector<std::pair<std::string, Bytes>> seeds;
  auto square = [](uint16_t id, uint32_t argb) {
    ShapeBuilder s(3);
    int f = s.Solid(argb);
    // A 400-twip (20 px) square with a 1 px black outline; callers supply the id and colour.
    s.Rect(0, 0, 400, 400, f, s.Line(20, 0xFF000000));
    return s.Tag(id, 0, 400, 0, 400);
  };
  // These three seeds share the same one-shape movie but differ in the container letter: the
  // default, 'C' and 'Z', as the file names show.
  seeds.push_back({"shape.swf", Movie({square(1, 0xFFFF0000), Place2(1, 1, Mat()), ShowFrame(), End()}, 32, 32, 10, 1)});
  seeds.push_back({"shape-cws.swf", Movie({square(1, 0xFF00FF00), Place2(1, 1, Mat()), ShowFrame(), End()}, 32, 32, 10, 1, 'C')});
  seeds.push_back({"shape-zws.swf", Movie({square(1, 0xFF0000FF), Place2(1, 1, Mat()), ShowFrame(), End()}, 32, 32, 10, 1, 'Z')});
  {
    ShapeBuilder s(4);
    int g = s.Focal(Mat::Scale(0.02, 0.02, 200, 200), {{0, 0xFFFFFFFF}, {255, 0x80000000}}, 0.3);
    int l = s.Line2(40, 0xFF000000, 2, 2);
    s.Move(0, 0, 0, g, l);
    s.CurveTo(200, -100, 400, 0);
    s.LineTo(400, 400);
    s.LineTo(0, 0);
    seeds.push_back({"gradient.swf", Movie({s.Tag(1, 0, 400, 0, 400), Place2(1, 1, Mat()), ShowFrame(), End()}, 32, 32, 10, 1)});
  }
  {
    std::vector<uint32_t> px = {0xFFFF0000, 0x8000FF00, 0xFF0000FF, 0x00000000};
    ShapeBuilder s(3);
    int f = s.BitmapFill(2, Mat::Scale(20, 20), 0x42);
    s.Rect(0, 0, 400, 400, f);
    seeds.push_back({"bitmap.swf", Movie({Lossless(2, 2, 2, px, true), s.Tag(1, 0, 400, 0, 400),
                                          Place2(1, 1, Mat()), ShowFrame(), End()}, 32, 32, 10, 1)});
    std::vector<uint32_t> big(16 * 16, 0xFF808080);
    // SplitJpeg yields a pair of tags, and both go first in the movie.
    auto split = SplitJpeg(3, JpegData(16, 16, big, 50));
    seeds.push_back({"jpeg.swf", Movie({split.first, split.second, BitsJpeg3(4, JpegData(8, 8, std::vector<uint32_t>(64, 0xFF00FF00), 50),
                                        std::vector<uint8_t>(64, 100)), ShowFrame(), End()}, 32, 32, 10, 1)});
  }
  {
    std::vector<GlyphDef> glyphs = {Letter('T')};
    EditOpts e;
    e.fontId = 1;
    e.outlines = true;
    e.text = "TT";
    e.variable = "v";
    seeds.push_back({"text.swf", Movie({Font2(1, "F", glyphs), Text(2, 0, 400, 0, 400, {{1, 0xFF000000, 0, 300, 300, {{0, 200}}}}, false),
                                        EditText(3, 0, 600, 0, 400, e), Place2(1, 2, Mat()), Place2(2, 3, Mat()),
                                        ShowFrame(), End()}, 32, 32, 10, 1)});
  }
  {
    // The sprite shows the square in its first frame and removes it in its second.
    std::vector<Bytes> inner = {Place2(1, 1, Mat()), ShowFrame(), Remove2(1), ShowFrame()};
    // The action mixes pushes, raw opcodes, SetTarget into the instance named s and back, and a
    // jump to label a on frame 1.
    Bytes code = act::PushString("n") + act::PushString("n") + act::Op(0x1C) + act::PushNumber(1) +
                 act::Op(0x47) + act::Op(0x1D) + act::SetTarget("s") + act::Stop() + act::SetTarget("") +
                 act::GotoLabel("a");
    Mat none;
    PlaceOpts o;
    o.id = 2;
    o.matrix = &none;
    o.name = "s";
    seeds.push_back({"timeline.swf", Movie({square(1, 0xFFFF00FF), Sprite(2, 2, inner), Place(1, o), Label("a"),
                                            ShowFrame(), DoAction(code), ShowFrame(), End()}, 32, 32, 10, 2)});
    seeds.push_back({"morph.swf", Movie({MorphRects(1, 2, 0, 0, 100, 100, 0xFFFF0000, 200, 0, 300, 300, 0xFF0000FF),
                                         Place2(1, 1, Mat()), ShowFrame(), End()}, 32, 32, 10, 1)});
  }
  // Stops at the first file that fails; files written before it remain.
  for (auto& [name, data] : seeds)
    if (!Write(dir + "/" + name, data)) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // --seeds must be followed by exactly one directory.
  if (argc == 3 && strcmp(argv[1], "--seeds") == 0) {
    if (!Seeds(argv[2])) {
      fprintf(stderr, "make-flash: cannot write seeds into %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  // Any other lone argument starting with '-' is refused, so an unknown flag never becomes an
  // output file name.
  if (argc != 2 || argv[1][0] == '-') {
    fprintf(stderr, "usage: make-flash OUT.swf | make-flash --seeds DIR\n");
    return 2;
  }
  if (!Write(argv[1], DemoMovie())) {
    fprintf(stderr, "make-flash: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
