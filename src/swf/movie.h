// A parsed SWF movie: the header, the dictionary of characters (shapes,
// morph shapes, bitmaps, fonts, texts, edit texts, sprites, video streams)
// and the root timeline as lists of control records per frame. Nothing here
// draws; the player owns a Movie and plays it.
#pragma once
#include <cairo.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace swf {

// Reports one problem with the movie, without a prefix or a line end.
using WarningSink = std::function<void(const std::string&)>;

struct Rect {
  int32_t xMin = 0, xMax = 0, yMin = 0, yMax = 0;  // twips
};

// x' = a x + c y + tx, y' = b x + d y + ty (twips).
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  // this applied after `inner`.
  Matrix operator*(const Matrix& inner) const {
    Matrix m;
    m.a = a * inner.a + c * inner.b;
    m.b = b * inner.a + d * inner.b;
    m.c = a * inner.c + c * inner.d;
    m.d = b * inner.c + d * inner.d;
    m.tx = a * inner.tx + c * inner.ty + tx;
    m.ty = b * inner.tx + d * inner.ty + ty;
    return m;
  }
  cairo_matrix_t cairo() const { return cairo_matrix_t{a, b, c, d, tx, ty}; }
};

// Colour transform: channel' = channel * mult + add (channels 0..255).
struct ColorTransform {
  float mult[4] = {1, 1, 1, 1};  // r, g, b, a
  float add[4] = {0, 0, 0, 0};
  bool identity() const {
    for (int i = 0; i < 4; ++i)
      if (mult[i] != 1.0f || add[i] != 0.0f) return false;
    return true;
  }
  // this applied after `inner`.
  ColorTransform operator*(const ColorTransform& inner) const {
    ColorTransform t;
    for (int i = 0; i < 4; ++i) {
      t.mult[i] = inner.mult[i] * mult[i];
      t.add[i] = inner.add[i] * mult[i] + add[i];
    }
    return t;
  }
};

struct RGBA {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct GradientStop {
  float ratio = 0;  // 0..1
  RGBA color;
};

enum class FillKind { Solid, Linear, Radial, Focal, Bitmap };

struct FillStyle {
  FillKind kind = FillKind::Solid;
  RGBA color;
  Matrix matrix;  // gradient square or bitmap pixels -> shape space
  std::vector<GradientStop> stops;
  int spread = 0;         // 0 pad, 1 reflect, 2 repeat
  int interpolation = 0;  // 0 RGB, 1 linear RGB
  float focal = 0;        // -1..1
  uint16_t bitmapId = 0;  // resolved when drawn (Movie::FindAtFrame)
  bool repeat = true;
  bool smooth = true;
};

struct LineStyle {
  float width = 0;  // twips
  RGBA color;
  int startCap = 0, endCap = 0;  // 0 round, 1 none, 2 square
  int join = 0;                  // 0 round, 1 bevel, 2 miter
  float miterLimit = 3;
  bool noClose = false;
  bool hasFill = false;
  FillStyle fill;
};

// One edge in twips; a straight edge has its control point on the line.
struct Edge {
  float x0, y0, cx, cy, x1, y1;
  bool curved;
};

// Edges that share one set of styles. Flash draws a group's fills, then its
// lines; a later group (new styles) lies above.
struct StyleGroup {
  std::vector<FillStyle> fills;
  std::vector<LineStyle> lines;
  // Closed contours per fill style (index into fills), assembled at load.
  std::vector<std::vector<std::vector<Edge>>> fillPaths;
  // Connected runs of edges per line style.
  std::vector<std::vector<std::vector<Edge>>> linePaths;
};

struct Shape {
  Rect bounds;
  bool nonZero = false;  // DefineShape4's winding rule; even-odd otherwise
  std::vector<StyleGroup> groups;
};

// One record of a shape's edge list: an edge, or a change of styles (a
// switch to a new style set, new fill and line indices).
struct ShapeRecord {
  bool isEdge = false;
  int newStyles = -1;                     // index of the style set taking over
  int fill0 = -1, fill1 = -1, line = -1;  // -1 = unchanged, 0 = none
  Edge edge{};
};

struct StyleSet {
  std::vector<FillStyle> fills;
  std::vector<LineStyle> lines;
};

// A morph keeps the edge lists of both ends; the shape at a ratio is built
// when drawn (and kept while the ratio does not change).
struct MorphShape {
  Rect startBounds, endBounds;
  std::vector<FillStyle> startFills, endFills;
  std::vector<LineStyle> startLines, endLines;
  std::vector<ShapeRecord> startEdges, endEdges;
};

struct Bitmap {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // premultiplied ARGB, cairo's layout
  cairo_surface_t* surface = nullptr;
  uint64_t generation = 0;  // changes with the pixels (video pictures)
  ~Bitmap();
};

struct Glyph {
  Shape shape;  // in the font's EM square (1024 units, 20480 for DefineFont3)
  float advance = 0;
  uint16_t code = 0;
};

struct Font {
  std::string name;
  bool bold = false, italic = false;
  float emSize = 1024;
  float ascent = 0, descent = 0, leading = 0;
  bool hasLayout = false;
  std::vector<Glyph> glyphs;
  std::map<uint32_t, int> byCode;  // built by IndexCodes
  void IndexCodes() {
    byCode.clear();
    for (size_t i = 0; i < glyphs.size(); ++i) byCode.emplace(glyphs[i].code, static_cast<int>(i));
  }
  int GlyphForCode(uint32_t code) const {
    auto it = byCode.find(code);
    return it == byCode.end() ? -1 : it->second;
  }
};

struct TextRecord {
  uint32_t fontId = 0;  // dictionary key
  RGBA color;
  float x = 0, y = 0;  // twips, in the text's space
  float height = 0;    // twips
  std::vector<std::pair<uint32_t, float>> glyphs;  // index, advance
};

struct Text {
  Rect bounds;
  Matrix matrix;
  std::vector<TextRecord> records;
};

struct EditText {
  Rect bounds;
  bool wordWrap = false, multiline = false, password = false, border = false;
  bool html = false, useOutlines = false, autoSize = false;
  uint32_t fontId = 0;  // dictionary key
  float height = 240;  // twips
  RGBA color{0, 0, 0, 255};
  int align = 0;  // 0 left, 1 right, 2 centre, 3 justify
  float leftMargin = 0, rightMargin = 0, indent = 0, leading = 0;
  std::string variable;
  std::string text;
};

struct VideoStream {
  int frameCount = 0, width = 0, height = 0;
  int codec = 0;  // 2 H.263, 3 screen video, 4 VP6, 5 VP6 with alpha, 6 screen video 2
  bool smoothing = false;
  std::map<int, std::vector<uint8_t>> frames;  // frame number -> packet
};

// What one frame of a timeline does, in file order.
struct PlaceRecord {
  uint16_t depth = 0;
  bool move = false;
  bool hasCharacter = false, hasMatrix = false, hasCxform = false, hasRatio = false;
  bool hasName = false, hasClipDepth = false, hasBlend = false, hasVisible = false;
  bool visible = true;
  uint32_t characterId = 0;  // dictionary key
  Matrix matrix;
  ColorTransform cxform;
  float ratio = 0;  // 0..1
  int ratioRaw = 0;  // a video's frame number
  std::string name;
  uint16_t clipDepth = 0;
  int blendMode = 0;
};

struct ControlRecord {
  enum Kind { Place, Remove, Action } kind = Place;
  PlaceRecord place;               // Place; Remove uses place.depth
  std::vector<uint8_t> actions;    // Action
};

struct Timeline {
  std::vector<std::vector<ControlRecord>> frames;
  std::map<std::string, int> labels;  // lower-case name -> frame
  int FindLabel(const std::string& name) const;
};

struct Character {
  enum Kind { None, ShapeKind, MorphKind, BitmapKind, FontKind, TextKind, EditTextKind,
              SpriteKind, VideoKind } kind = None;
  std::shared_ptr<Shape> shape;
  std::shared_ptr<MorphShape> morph;
  std::shared_ptr<Bitmap> bitmap;
  std::shared_ptr<Font> font;
  std::shared_ptr<Text> text;
  std::shared_ptr<EditText> editText;
  std::shared_ptr<Timeline> sprite;
  std::shared_ptr<VideoStream> video;
};

struct Movie {
  int version = 0;
  Rect frameSize;
  float frameRate = 12;
  int declaredFrameCount = 0;
  uint32_t background = 0xFFFFFF;  // 0x00RRGGBB
  Timeline root;
  // Keyed by the character id, plus 65536 times the number of earlier
  // definitions of that id (a freed id may be defined again).
  std::map<uint32_t, Character> dictionary;
  // Per id, the main-timeline frame of each definition and its key.
  std::map<uint16_t, std::vector<std::pair<int, uint32_t>>> generations;
  const Character* Find(uint32_t id) const {
    auto it = dictionary.find(id);
    return it == dictionary.end() ? nullptr : &it->second;
  }
  // The definition of `id` in force at a frame of the main timeline (a
  // bitmap fill names its bitmap by id, and a movie may free the bitmap and
  // define another under the same id for the next frame).
  const Character* FindAtFrame(uint16_t id, int frame) const {
    auto it = generations.find(id);
    if (it == generations.end()) return nullptr;
    uint32_t key = it->second.front().second;
    for (const auto& [f, k] : it->second)
      if (f <= frame) key = k;
    return Find(key);
  }
};

// Largest decompressed movie accepted.
constexpr uint32_t kMaxMovieBytes = 256u * 1024u * 1024u;

// Parses a whole SWF file (FWS, CWS or ZWS). Problems are reported through
// `warn`: a broken tag is skipped and parsing goes on; a file that is not
// SWF, or declares more than kMaxMovieBytes, gives null.
std::unique_ptr<Movie> ParseMovie(const uint8_t* data, size_t size, const WarningSink& warn);

// Builds the style groups of a shape, with their closed fill contours and
// line runs, from its edge records (shapes, glyphs and morphs at a ratio).
void AssembleShape(const std::vector<ShapeRecord>& records, const std::vector<StyleSet>& sets,
                   Shape* out);

// The shape of a morph at ratio 0..1.
void MorphAt(const MorphShape& morph, float ratio, Shape* out);

}  // namespace swf
