// A small SWF writer for tests and for the demo show's movie: tags are
// built as byte strings and gathered into a movie, written uncompressed
// (FWS), with zlib (CWS) or with LZMA (ZWS). Coordinates are in twips
// (20 to a pixel); colours are 0xAARRGGBB.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace swfw {

using Bytes = std::string;

class BitWriter {
 public:
  void ubits(uint32_t v, int n);
  void sbits(int32_t v, int n) { ubits(static_cast<uint32_t>(v), n); }
  void align();
  void u8(uint32_t v);
  void u16(uint32_t v);
  void u32(uint32_t v);
  void str(const std::string& s);  // with its terminating NUL
  void raw(const Bytes& b);
  Bytes bytes();

 private:
  Bytes out_;
  uint32_t acc_ = 0;
  int count_ = 0;
};

// Bits needed to hold every value as a signed field.
int SBits(std::initializer_list<int32_t> values);

struct Mat {
  double a = 1, b = 0, c = 0, d = 1;
  int32_t tx = 0, ty = 0;
  static Mat Translate(int32_t x, int32_t y) { return Mat{1, 0, 0, 1, x, y}; }
  static Mat Scale(double sx, double sy, int32_t x = 0, int32_t y = 0) {
    return Mat{sx, 0, 0, sy, x, y};
  }
};

struct Cx {
  int mult[4] = {256, 256, 256, 256};  // 8.8
  int add[4] = {0, 0, 0, 0};
};

void WriteRect(BitWriter& w, int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax);
void WriteMatrix(BitWriter& w, const Mat& m);
void WriteCxform(BitWriter& w, const Cx& c, bool alpha);

// A tag with its header.
Bytes Tag(int code, const Bytes& body);

struct GradStop {
  int ratio;
  uint32_t argb;
};

// Builds DefineShape 1 to 4 (and glyph shapes).
class ShapeBuilder {
 public:
  explicit ShapeBuilder(int version = 3) : version_(version) {}
  // Style indices returned are the 1-based indices the edges refer to.
  int Solid(uint32_t argb);
  int Linear(const Mat& m, std::vector<GradStop> stops, int spread = 0, int interpolation = 0);
  int Radial(const Mat& m, std::vector<GradStop> stops, int spread = 0);
  int Focal(const Mat& m, std::vector<GradStop> stops, double focal);
  // type 0x40 repeating smoothed, 0x41 clipped, 0x42 repeating hard, 0x43 clipped hard
  int BitmapFill(uint16_t bitmapId, const Mat& m, int type = 0x41);
  int Line(int width, uint32_t argb);
  // Version 4 line styles: caps 0 round, 1 none, 2 square; joins 0 round,
  // 1 bevel, 2 miter.
  int Line2(int width, uint32_t argb, int cap, int join);

  void Move(int32_t x, int32_t y, int fill0 = -1, int fill1 = -1, int line = -1);
  void LineTo(int32_t x, int32_t y);
  void CurveTo(int32_t cx, int32_t cy, int32_t x, int32_t y);
  // A closed rectangle with fill1 = `fill` (and an optional line).
  void Rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int fill, int line = 0);
  // Starts a new style group: the styles defined next replace the old.
  void NewStyles();

  // The SHAPEWITHSTYLE record (without id and bounds).
  Bytes Body() const;
  // A SHAPE of edges only (glyphs): fill index 1 on the inside.
  Bytes GlyphBody() const;
  Bytes Tag(uint16_t id, int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax) const;

 private:
  struct Style {
    Bytes bytes;
  };
  struct Rec {
    int kind;  // 0 style change, 1 line, 2 curve, 3 new styles
    int32_t a, b, c, d;
    int fill0, fill1, line;
    bool move;
  };
  void WriteStyles(BitWriter& w, size_t set) const;
  Bytes Records(bool withStyles) const;
  int version_;
  std::vector<std::vector<Bytes>> fills_{{}};
  std::vector<std::vector<Bytes>> lines_{{}};
  std::vector<Rec> recs_;
  int32_t x_ = 0, y_ = 0;
};

// Control tags.
Bytes ShowFrame();
Bytes End();
Bytes Background(uint32_t rgb);
Bytes Place2(uint16_t depth, uint16_t id, const Mat& m);
struct PlaceOpts {
  bool move = false;
  int id = -1;
  const Mat* matrix = nullptr;
  const Cx* cxform = nullptr;
  int ratio = -1;  // 0..65535
  const char* name = nullptr;
  int clipDepth = -1;
  int blendMode = -1;   // PlaceObject3 only
  bool filters = false; // PlaceObject3: one blur filter
};
Bytes Place(uint16_t depth, const PlaceOpts& o, bool version3 = false);
Bytes Place1(uint16_t id, uint16_t depth, const Mat& m);
Bytes Remove2(uint16_t depth);
Bytes Label(const std::string& name);
Bytes DoAction(const Bytes& actions);
Bytes Sprite(uint16_t id, int frames, const std::vector<Bytes>& tags);

// Action records.
namespace act {
Bytes Stop();
Bytes Play();
Bytes NextFrame();
Bytes GotoFrame(int frame);  // 0-based
Bytes GotoLabel(const std::string& label);
Bytes SetTarget(const std::string& path);
Bytes PushString(const std::string& s);
Bytes PushNumber(double d);
Bytes Op(uint8_t code);  // a one-byte action
Bytes Jump(int16_t offset);
Bytes If(int16_t offset);
Bytes GotoFrame2(bool play);
Bytes End();
}  // namespace act

// Bitmaps. Pixels are 0xAARRGGBB, straight alpha.
Bytes Lossless(uint16_t id, int width, int height, const std::vector<uint32_t>& pixels,
               bool withAlpha);
Bytes LosslessMapped(uint16_t id, int width, int height, const std::vector<uint32_t>& palette,
                     const std::vector<uint8_t>& indices, bool withAlpha);
Bytes Lossless15(uint16_t id, int width, int height, const std::vector<uint32_t>& pixels);
// A baseline JPEG of the pixels (alpha ignored).
Bytes JpegData(int width, int height, const std::vector<uint32_t>& pixels, int quality = 95);
// A PNG of the pixels (with alpha), as DefineBitsJPEG2 may carry.
Bytes PngData(int width, int height, const std::vector<uint32_t>& pixels);
Bytes BitsJpeg2(uint16_t id, const Bytes& jpeg);
Bytes BitsJpeg3(uint16_t id, const Bytes& jpeg, const std::vector<uint8_t>& alpha, bool v4 = false);
// DefineBits + JPEGTables from one JPEG: the tables (DQT, DHT) go in the
// JPEGTables tag, the rest in DefineBits.
std::pair<Bytes, Bytes> SplitJpeg(uint16_t id, const Bytes& jpeg);

// Fonts and text. Glyphs are shapes in a 1024-unit EM square (font 1, 2).
struct GlyphDef {
  uint16_t code;
  ShapeBuilder shape;
  int advance;
};
Bytes Font2(uint16_t id, const std::string& name, const std::vector<GlyphDef>& glyphs,
            bool font3 = false, int ascent = 800, int descent = 224);
Bytes Font1(uint16_t id, const std::vector<GlyphDef>& glyphs);
Bytes FontInfo(uint16_t fontId, const std::string& name, const std::vector<GlyphDef>& glyphs);
struct TextRun {
  uint16_t fontId;
  uint32_t argb;
  int32_t x, y;
  int height;
  std::vector<std::pair<int, int>> glyphs;  // index, advance
};
Bytes Text(uint16_t id, int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax,
           const std::vector<TextRun>& runs, bool withAlpha);
struct EditOpts {
  int fontId = -1;
  int height = 240;
  uint32_t argb = 0xFF000000;
  std::string variable;
  std::string text;
  bool outlines = false;
  bool html = false;
  bool border = false;
  bool multiline = false;
  bool wordWrap = false;
  int align = -1;
};
Bytes EditText(uint16_t id, int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax,
               const EditOpts& o);

// A morph from one rectangle to another, with solid fills of two colours.
Bytes MorphRects(uint16_t id, int version, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                 uint32_t argb0, int32_t ex0, int32_t ey0, int32_t ex1, int32_t ey1,
                 uint32_t argb1);

// The whole movie. kind 'F', 'C' or 'Z'.
Bytes Movie(const std::vector<Bytes>& tags, int widthPx, int heightPx, double fps, int frames,
            char kind = 'F', int version = 10);

}  // namespace swfw
