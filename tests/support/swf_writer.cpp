/*
 * Builds SWF movie bytes for tests out of small helpers. BitWriter packs fields most significant
 * bit first, aligns to a byte before every whole-byte write, and stores u16 and u32 little-endian.
 * The writers for rects, matrices and colour transforms pick the narrowest signed field width
 * through SBits. ShapeBuilder collects fill and line style sets along with move, line, curve and
 * style-change records, and Records emits them using the bit widths each style set needs. Every
 * tag helper wraps its body with Tag, and Movie puts the stage rect, frame rate, frame count and
 * tags behind the header, stored uncompressed, zlib-compressed or LZMA-compressed.
 */
#include "support/swf_writer.h"

#include <lzma.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace swfw {

void BitWriter::ubits(uint32_t v, int n) {
  // Bits go out from bit n-1 down to bit 0; ubits(5, 3) appends 1, 0, 1, and a byte is pushed each
  // time eight bits have gathered.
  for (int i = n - 1; i >= 0; --i) {
    acc_ = (acc_ << 1) | ((v >> i) & 1u);
    if (++count_ == 8) {
      out_.push_back(static_cast<char>(acc_));
      acc_ = 0;
      count_ = 0;
    }
  }
}

void BitWriter::align() {
  // Pads the partial byte with zero bits; when already aligned, nothing is written.
  if (count_ > 0) ubits(0, 8 - count_);
}

void BitWriter::u8(uint32_t v) {
  align();
  out_.push_back(static_cast<char>(v & 0xFF));
}
void BitWriter::u16(uint32_t v) {
  // Low byte first: 0x1234 is written as 34 12.
  u8(v);
  u8(v >> 8);
}
void BitWriter::u32(uint32_t v) {
  u16(v);
  u16(v >> 16);
}
// Writes the string followed by a terminating zero byte.
void BitWriter::str(const std::string& s) {
  align();
  out_ += s;
  out_.push_back('\0');
}
void BitWriter::raw(const Bytes& b) {
  align();
  out_ += b;
}
Bytes BitWriter::bytes() {
  align();
  return out_;
}

int SBits(std::initializer_list<int32_t> values) {
  int n = 1;
  for (int32_t v : values) {
    int bits = 1;
    while (bits < 32 && !(v >= -(int64_t{1} << (bits - 1)) && v < (int64_t{1} << (bits - 1)))) ++bits;
    n = std::max(n, bits);
  }
  return n;
}

void WriteRect(BitWriter& w, int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax) {
  w.align();
  int n = SBits({xMin, xMax, yMin, yMax});
  // The width goes in 5 bits, then all four values at that same width.
  w.ubits(n, 5);
  w.sbits(xMin, n);
  w.sbits(xMax, n);
  w.sbits(yMin, n);
  w.sbits(yMax, n);
  w.align();
}

void WriteMatrix(BitWriter& w, const Mat& m) {
  w.align();
  // Converts to 16.16 fixed point: 0.5 becomes 32768 and 1.0 becomes 65536.
  auto fx = [](double v) { return static_cast<int32_t>(std::lround(v * 65536.0)); };
  // The scale fields are written only when a or d differs from 1, and the rotate fields only when
  // b or c differs from 0.
  bool scale = m.a != 1 || m.d != 1;
  w.ubits(scale, 1);
  if (scale) {
    int n = SBits({fx(m.a), fx(m.d)});
    w.ubits(n, 5);
    w.sbits(fx(m.a), n);
    w.sbits(fx(m.d), n);
  }
  bool rotate = m.b != 0 || m.c != 0;
  w.ubits(rotate, 1);
  if (rotate) {
    int n = SBits({fx(m.b), fx(m.c)});
    w.ubits(n, 5);
    w.sbits(fx(m.b), n);
    w.sbits(fx(m.c), n);
  }
  // A width of 0 when there is no translation, so sbits writes no translation bits.
  int n = (m.tx == 0 && m.ty == 0) ? 0 : SBits({m.tx, m.ty});
  w.ubits(n, 5);
  w.sbits(m.tx, n);
  w.sbits(m.ty, n);
  w.align();
}

void WriteCxform(BitWriter& w, const Cx& c, bool alpha) {
  w.align();
  int channels = alpha ? 4 : 3;
  bool hasAdd = false, hasMult = false;
  for (int i = 0; i < channels; ++i) {
    hasAdd |= c.add[i] != 0;
    // A mult of 256 counts as no multiply, so an untouched transform writes only the two flags and
    // the width.
    hasMult |= c.mult[i] != 256;
  }
  int n = 1;
  // The shared width covers both add and mult, even when only one of them is written; it goes in 4
  // bits.
  for (int i = 0; i < channels; ++i) n = std::max(n, SBits({c.add[i], c.mult[i]}));
  w.ubits(hasAdd, 1);
  w.ubits(hasMult, 1);
  w.ubits(n, 4);
  if (hasMult)
    for (int i = 0; i < channels; ++i) w.sbits(c.mult[i], n);
  if (hasAdd)
    for (int i = 0; i < channels; ++i) w.sbits(c.add[i], n);
  w.align();
}

Bytes Tag(int code, const Bytes& body) {
  BitWriter w;
  // Bodies under 63 bytes get a single u16 of code << 6 | length: code 1 with 10 bytes gives
  // 0x004A. Longer bodies put 63 in the length bits and follow with a u32 length.
  if (body.size() < 63) {
    w.u16((code << 6) | static_cast<uint32_t>(body.size()));
  } else {
    w.u16((code << 6) | 63);
    w.u32(static_cast<uint32_t>(body.size()));
  }
  w.raw(body);
  return w.bytes();
}

namespace {
void Color(BitWriter& w, uint32_t argb, bool alpha) {
  // Red, green, blue, with alpha last only when asked for.
  w.u8(argb >> 16);
  w.u8(argb >> 8);
  w.u8(argb);
  if (alpha) w.u8(argb >> 24);
}
}  // namespace

// ---------------------------------------------------------------------------
// Shapes

int ShapeBuilder::Solid(uint32_t argb) {
  BitWriter w;
  w.u8(0x00);
  Color(w, argb, version_ >= 3);
  fills_.back().push_back(w.bytes());
  // Returns the fill's 1-based position in the current style set, which is the index the shape
  // records use.
  return static_cast<int>(fills_.back().size());
}

namespace {
Bytes Gradient(int type, const Mat& m, const std::vector<GradStop>& stops, int spread,
               int interpolation, bool alpha, double focal, bool hasFocal) {
  BitWriter w;
  w.u8(type);
  WriteMatrix(w, m);
  w.ubits(spread, 2);
  w.ubits(interpolation, 2);
  // The stop count goes in 4 bits.
  w.ubits(static_cast<uint32_t>(stops.size()), 4);
  for (const GradStop& s : stops) {
    w.u8(s.ratio);
    Color(w, s.argb, alpha);
  }
  // The focal point as 8.8 fixed point in a u16: 0.5 becomes 128.
  if (hasFocal) w.u16(static_cast<uint32_t>(static_cast<int32_t>(std::lround(focal * 256))));
  return w.bytes();
}
}  // namespace

int ShapeBuilder::Linear(const Mat& m, std::vector<GradStop> stops, int spread, int interpolation) {
  fills_.back().push_back(Gradient(0x10, m, stops, spread, interpolation, version_ >= 3, 0, false));
  return static_cast<int>(fills_.back().size());
}

int ShapeBuilder::Radial(const Mat& m, std::vector<GradStop> stops, int spread) {
  fills_.back().push_back(Gradient(0x12, m, stops, spread, 0, version_ >= 3, 0, false));
  return static_cast<int>(fills_.back().size());
}

int ShapeBuilder::Focal(const Mat& m, std::vector<GradStop> stops, double focal) {
  // Focal fills always carry alpha colours, whatever the version.
  fills_.back().push_back(Gradient(0x13, m, stops, 0, 0, true, focal, true));
  return static_cast<int>(fills_.back().size());
}

int ShapeBuilder::BitmapFill(uint16_t bitmapId, const Mat& m, int type) {
  BitWriter w;
  w.u8(type);
  w.u16(bitmapId);
  WriteMatrix(w, m);
  fills_.back().push_back(w.bytes());
  return static_cast<int>(fills_.back().size());
}

int ShapeBuilder::Line(int width, uint32_t argb) {
  BitWriter w;
  w.u16(width);
  if (version_ == 4) {
    // For version 4, sixteen zero bits of flags, then the colour always with alpha.
    w.ubits(0, 2);
    w.ubits(0, 2);
    w.ubits(0, 1);
    w.ubits(0, 3);
    w.ubits(0, 5);
    w.ubits(0, 1);
    w.ubits(0, 2);
    Color(w, argb, true);
  } else {
    Color(w, argb, version_ >= 3);
  }
  lines_.back().push_back(w.bytes());
  return static_cast<int>(lines_.back().size());
}

int ShapeBuilder::Line2(int width, uint32_t argb, int cap, int join) {
  BitWriter w;
  w.u16(width);
  w.ubits(cap, 2);
  w.ubits(join, 2);
  w.ubits(0, 1);
  w.ubits(0, 3);
  w.ubits(0, 5);
  w.ubits(0, 1);
  // cap is written twice, once after the flags and once as the last two-bit field.
  w.ubits(cap, 2);
  // join 2 adds a u16 of 768, which is 3.0 in 8.8 fixed point.
  if (join == 2) w.u16(3 * 256);
  Color(w, argb, true);
  lines_.back().push_back(w.bytes());
  return static_cast<int>(lines_.back().size());
}

void ShapeBuilder::Move(int32_t x, int32_t y, int fill0, int fill1, int line) {
  // Moves keep absolute coordinates and reset the pen; every later edge is stored relative to the
  // pen.
  recs_.push_back(Rec{0, x, y, 0, 0, fill0, fill1, line, true});
  x_ = x;
  y_ = y;
}

void ShapeBuilder::LineTo(int32_t x, int32_t y) {
  // Stored as a delta: a pen at (10, 0) moving to (30, 5) records (20, 5).
  recs_.push_back(Rec{1, x - x_, y - y_, 0, 0, -1, -1, -1, false});
  x_ = x;
  y_ = y;
}

void ShapeBuilder::CurveTo(int32_t cx, int32_t cy, int32_t x, int32_t y) {
  // The control point is relative to the pen and the anchor relative to the control point; from
  // (0, 0), a curve through (10, 10) to (20, 0) records (10, 10, 10, -10).
  recs_.push_back(Rec{2, cx - x_, cy - y_, x - cx, y - cy, -1, -1, -1, false});
  x_ = x;
  y_ = y;
}

void ShapeBuilder::Rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int fill, int line) {
  // The fill is set on fill1 with fill0 as 0, then four edges close the rectangle back at its
  // start.
  Move(x0, y0, 0, fill, line);
  LineTo(x1, y0);
  LineTo(x1, y1);
  LineTo(x0, y1);
  LineTo(x0, y0);
}

void ShapeBuilder::NewStyles() {
  fills_.emplace_back();
  lines_.emplace_back();
  // A kind 3 marker, so Records switches to the new style set at exactly this point among the
  // edges.
  recs_.push_back(Rec{3, 0, 0, 0, 0, -1, -1, -1, false});
}

void ShapeBuilder::WriteStyles(BitWriter& w, size_t set) const {
  w.align();
  const auto& f = fills_[set];
  // At 255 fills or more, from version 2 on, writes the 0xFF escape and then a u16 count; line
  // counts use the escape at 255 whatever the version.
  if (f.size() >= 255 && version_ >= 2) {
    w.u8(0xFF);
    w.u16(static_cast<uint32_t>(f.size()));
  } else {
    w.u8(static_cast<uint32_t>(f.size()));
  }
  for (const Bytes& b : f) w.raw(b);
  const auto& l = lines_[set];
  if (l.size() >= 255) {
    w.u8(0xFF);
    w.u16(static_cast<uint32_t>(l.size()));
  } else {
    w.u8(static_cast<uint32_t>(l.size()));
  }
  for (const Bytes& b : l) w.raw(b);
}

namespace {
int UBitsFor(size_t n) {
  int bits = 0;
  while ((size_t{1} << bits) <= n) ++bits;
  return bits;
}
}  // namespace

Bytes ShapeBuilder::Records(bool withStyles) const {
  BitWriter w;
  size_t set = 0;
  if (withStyles) WriteStyles(w, 0);
  // Glyph shapes carry no styles and use fixed widths of 1 fill bit and 0 line bits.
  int fillBits = withStyles ? UBitsFor(fills_[0].size()) : 1;
  int lineBits = withStyles ? UBitsFor(lines_[0].size()) : 0;
  w.ubits(fillBits, 4);
  w.ubits(lineBits, 4);
  for (size_t i = 0; i < recs_.size(); ++i) {
    const Rec& r = recs_[i];
    if (r.kind == 3) {
      ++set;
      w.ubits(0, 1);
      // A non-edge record with the new-styles flag; the new set's counts then decide the index
      // widths for every record that follows.
      w.ubits(0x10, 5);
      WriteStyles(w, set);
      fillBits = UBitsFor(fills_[set].size());
      lineBits = UBitsFor(lines_[set].size());
      w.ubits(fillBits, 4);
      w.ubits(lineBits, 4);
      continue;
    }
    if (r.kind == 0) {
      // The move flag is always set; each style flag is set only for an index of 0 or more, and
      // those indices are written at the current widths.
      uint32_t flags = 0x01;
      if (r.fill0 >= 0) flags |= 0x02;
      if (r.fill1 >= 0) flags |= 0x04;
      if (r.line >= 0) flags |= 0x08;
      w.ubits(0, 1);
      w.ubits(flags, 5);
      int n = SBits({r.a, r.b});
      w.ubits(n, 5);
      w.sbits(r.a, n);
      w.sbits(r.b, n);
      if (r.fill0 >= 0) w.ubits(r.fill0, fillBits);
      if (r.fill1 >= 0) w.ubits(r.fill1, fillBits);
      if (r.line >= 0) w.ubits(r.line, lineBits);
      continue;
    }
    w.ubits(1, 1);
    if (r.kind == 1) {
      // Edge widths are at least 2 and are stored as n - 2 in 4 bits.
      int n = std::max(2, SBits({r.a, r.b}));
      w.ubits(1, 1);
      w.ubits(n - 2, 4);
      w.ubits(1, 1);  // general line
      w.sbits(r.a, n);
      w.sbits(r.b, n);
    } else {
      int n = std::max(2, SBits({r.a, r.b, r.c, r.d}));
      w.ubits(0, 1);
      w.ubits(n - 2, 4);
      w.sbits(r.a, n);
      w.sbits(r.b, n);
      w.sbits(r.c, n);
      w.sbits(r.d, n);
    }
  }
  // A non-edge record with all flags clear ends the shape.
  w.ubits(0, 1);
  w.ubits(0, 5);
  return w.bytes();
}

Bytes ShapeBuilder::Body() const { return Records(true); }
Bytes ShapeBuilder::GlyphBody() const { return Records(false); }

Bytes ShapeBuilder::Tag(uint16_t id, int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax) const {
  BitWriter w;
  w.u16(id);
  WriteRect(w, xMin, xMax, yMin, yMax);
  if (version_ == 4) {
    // Version 4 repeats the bounds and adds a zero byte before the records.
    WriteRect(w, xMin, xMax, yMin, yMax);
    w.u8(0);
  }
  w.raw(Body());
  // version indexes this table directly, so it must lie from 0 to 4.
  static const int codes[] = {0, 2, 22, 32, 83};
  return swfw::Tag(codes[version_], w.bytes());
}

// ---------------------------------------------------------------------------
// Control tags

Bytes ShowFrame() { return Tag(1, ""); }
Bytes End() { return Tag(0, ""); }

Bytes Background(uint32_t rgb) {
  BitWriter w;
  Color(w, rgb, false);
  return Tag(9, w.bytes());
}

Bytes Place(uint16_t depth, const PlaceOpts& o, bool version3) {
  BitWriter w;
  uint32_t f = 0;
  if (o.move) f |= 0x01;
  if (o.id >= 0) f |= 0x02;
  if (o.matrix) f |= 0x04;
  if (o.cxform) f |= 0x08;
  if (o.ratio >= 0) f |= 0x10;
  if (o.name) f |= 0x20;
  if (o.clipDepth >= 0) f |= 0x40;
  // Each optional field's flag is set only when that field is present, and the fields follow in
  // the same order.
  w.u8(f);
  if (version3) {
    uint32_t f2 = 0;
    if (o.filters) f2 |= 0x01;
    if (o.blendMode >= 0) f2 |= 0x02;
    w.u8(f2);
  }
  w.u16(depth);
  if (o.id >= 0) w.u16(o.id);
  if (o.matrix) WriteMatrix(w, *o.matrix);
  if (o.cxform) WriteCxform(w, *o.cxform, true);
  if (o.ratio >= 0) w.u16(o.ratio);
  if (o.name) w.str(o.name);
  if (o.clipDepth >= 0) w.u16(o.clipDepth);
  if (version3 && o.filters) {
    w.u8(1);   // one filter
    w.u8(1);   // blur
    // The filter block: two 16.16 values of 4.0 (4 << 16 = 262144) and a byte of 8.
    w.u32(4 << 16);
    w.u32(4 << 16);
    w.u8(1 << 3);
  }
  if (version3 && o.blendMode >= 0) w.u8(o.blendMode);
  return Tag(version3 ? 70 : 26, w.bytes());
}

Bytes Place2(uint16_t depth, uint16_t id, const Mat& m) {
  PlaceOpts o;
  o.id = id;
  o.matrix = &m;
  return Place(depth, o);
}

// Takes the id before the depth, the reverse of Place2.
Bytes Place1(uint16_t id, uint16_t depth, const Mat& m) {
  BitWriter w;
  w.u16(id);
  w.u16(depth);
  WriteMatrix(w, m);
  return Tag(4, w.bytes());
}

Bytes Remove2(uint16_t depth) {
  BitWriter w;
  w.u16(depth);
  return Tag(28, w.bytes());
}

Bytes Label(const std::string& name) {
  BitWriter w;
  w.str(name);
  return Tag(43, w.bytes());
}

// The action list is followed by a terminating zero byte.
Bytes DoAction(const Bytes& actions) { return Tag(12, actions + std::string(1, '\0')); }

Bytes Sprite(uint16_t id, int frames, const std::vector<Bytes>& tags) {
  BitWriter w;
  w.u16(id);
  w.u16(frames);
  for (const Bytes& t : tags) w.raw(t);
  // A sprite's tags always end with End.
  w.raw(End());
  return Tag(39, w.bytes());
}

namespace act {
namespace {
// A one-byte action code, a u16 body length, then the body.
Bytes Long(uint8_t code, const Bytes& body) {
  BitWriter w;
  w.u8(code);
  w.u16(static_cast<uint32_t>(body.size()));
  w.raw(body);
  return w.bytes();
}
}  // namespace
Bytes Op(uint8_t code) { return Bytes(1, static_cast<char>(code)); }
Bytes Stop() { return Op(0x07); }
Bytes Play() { return Op(0x06); }
Bytes NextFrame() { return Op(0x04); }
Bytes GotoFrame(int frame) {
  BitWriter w;
  w.u16(frame);
  return Long(0x81, w.bytes());
}
Bytes GotoLabel(const std::string& label) {
  BitWriter w;
  w.str(label);
  return Long(0x8C, w.bytes());
}
Bytes SetTarget(const std::string& path) {
  BitWriter w;
  w.str(path);
  return Long(0x8B, w.bytes());
}
Bytes PushString(const std::string& s) {
  BitWriter w;
  // The type byte 0 comes before the string.
  w.u8(0);
  w.str(s);
  return Long(0x96, w.bytes());
}
Bytes PushNumber(double d) {
  BitWriter w;
  w.u8(6);
  uint64_t b;
  // The double's bits are written as its high 32 bits and then its low 32 bits, each
  // little-endian: 1.0 becomes 00 00 F0 3F 00 00 00 00.
  memcpy(&b, &d, 8);
  w.u32(static_cast<uint32_t>(b >> 32));
  w.u32(static_cast<uint32_t>(b));
  return Long(0x96, w.bytes());
}
Bytes Jump(int16_t offset) {
  BitWriter w;
  // A negative offset is written in two's complement: -5 becomes 0xFFFB.
  w.u16(static_cast<uint16_t>(offset));
  return Long(0x99, w.bytes());
}
Bytes If(int16_t offset) {
  BitWriter w;
  w.u16(static_cast<uint16_t>(offset));
  return Long(0x9D, w.bytes());
}
Bytes GotoFrame2(bool play) {
  BitWriter w;
  w.u8(play ? 1 : 0);
  return Long(0x9F, w.bytes());
}
Bytes End() { return Op(0x00); }
}  // namespace act

// ---------------------------------------------------------------------------
// Bitmaps

namespace {
Bytes Deflate(const Bytes& in) {
  // The buffer starts at zlib's worst-case size and is cut down to what compress2 actually wrote.
  uLongf size = compressBound(in.size());
  Bytes out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(in.data()), in.size(), 9);
  out.resize(size);
  return out;
}
}  // namespace

Bytes Lossless(uint16_t id, int width, int height, const std::vector<uint32_t>& pixels,
               bool withAlpha) {
  Bytes raw;
  for (uint32_t p : pixels) {
    uint32_t a = p >> 24;
    uint32_t r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
    if (withAlpha) {
      // Colours are premultiplied by alpha: with a = 128, red 200 becomes 200 * 128 / 255 = 100.
      r = r * a / 255;
      g = g * a / 255;
      b = b * a / 255;
    } else {
      // Without alpha, every pixel still takes four bytes, with alpha forced to 0xFF.
      a = 0xFF;
    }
    raw.push_back(static_cast<char>(a));
    raw.push_back(static_cast<char>(r));
    raw.push_back(static_cast<char>(g));
    raw.push_back(static_cast<char>(b));
  }
  BitWriter w;
  w.u16(id);
  w.u8(5);
  w.u16(width);
  w.u16(height);
  w.raw(Deflate(raw));
  return Tag(withAlpha ? 36 : 20, w.bytes());
}

Bytes LosslessMapped(uint16_t id, int width, int height, const std::vector<uint32_t>& palette,
                     const std::vector<uint8_t>& indices, bool withAlpha) {
  Bytes raw;
  for (uint32_t p : palette) {
    uint32_t a = p >> 24;
    uint32_t r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
    if (withAlpha) {
      r = r * a / 255;
      g = g * a / 255;
      b = b * a / 255;
    }
    raw.push_back(static_cast<char>(r));
    raw.push_back(static_cast<char>(g));
    raw.push_back(static_cast<char>(b));
    if (withAlpha) raw.push_back(static_cast<char>(a));
  }
  // Index rows are padded to a multiple of 4 bytes: a width of 5 gives rows of 8.
  const int row = (width + 3) & ~3;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < row; ++x)
      raw.push_back(x < width ? static_cast<char>(indices[y * width + x]) : '\0');
  BitWriter w;
  w.u16(id);
  w.u8(3);
  w.u16(width);
  w.u16(height);
  // The palette size is stored minus one.
  w.u8(static_cast<uint32_t>(palette.size() - 1));
  w.raw(Deflate(raw));
  return Tag(withAlpha ? 36 : 20, w.bytes());
}

Bytes Lossless15(uint16_t id, int width, int height, const std::vector<uint32_t>& pixels) {
  Bytes raw;
  const int row = (width * 2 + 3) & ~3;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t p = pixels[y * width + x];
      // Keeps the top 5 bits of each channel and packs them as 5-5-5, high byte first: 0xFFFFFFFF
      // becomes 0x7FFF.
      uint32_t v = (((p >> 19) & 31) << 10) | (((p >> 11) & 31) << 5) | ((p >> 3) & 31);
      raw.push_back(static_cast<char>(v >> 8));
      raw.push_back(static_cast<char>(v));
    }
    // Each row of width * 2 bytes is padded to a multiple of 4: a width of 3 writes 6 bytes, then
    // 2 of padding.
    for (int x = width * 2; x < row; ++x) raw.push_back('\0');
  }
  BitWriter w;
  w.u16(id);
  w.u8(4);
  w.u16(width);
  w.u16(height);
  w.raw(Deflate(raw));
  return Tag(20, w.bytes());
}

Bytes JpegData(int width, int height, const std::vector<uint32_t>& pixels, int quality) {
  std::vector<uint8_t> rgb;
  // Alpha is dropped, leaving 3 bytes per pixel in R, G, B order.
  for (uint32_t p : pixels) {
    rgb.push_back(static_cast<uint8_t>(p >> 16));
    rgb.push_back(static_cast<uint8_t>(p >> 8));
    rgb.push_back(static_cast<uint8_t>(p));
  }
  Bytes out;
  stbi_write_jpg_to_func(
      [](void* ctx, void* data, int size) {
        // stb hands out the encoded data in pieces, and each piece is appended to out.
        static_cast<Bytes*>(ctx)->append(static_cast<const char*>(data), size);
      },
      &out, width, height, 3, rgb.data(), quality);
  return out;
}

Bytes PngData(int width, int height, const std::vector<uint32_t>& pixels) {
  std::vector<uint8_t> rgba;
  // Pixels are reordered from 0xAARRGGBB into R, G, B, A bytes.
  for (uint32_t p : pixels) {
    rgba.push_back(static_cast<uint8_t>(p >> 16));
    rgba.push_back(static_cast<uint8_t>(p >> 8));
    rgba.push_back(static_cast<uint8_t>(p));
    rgba.push_back(static_cast<uint8_t>(p >> 24));
  }
  Bytes out;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) {
        static_cast<Bytes*>(ctx)->append(static_cast<const char*>(data), size);
      },
      &out, width, height, 4, rgba.data(), width * 4);
  return out;
}

Bytes BitsJpeg2(uint16_t id, const Bytes& jpeg) {
  BitWriter w;
  w.u16(id);
  w.raw(jpeg);
  return Tag(21, w.bytes());
}

Bytes BitsJpeg3(uint16_t id, const Bytes& jpeg, const std::vector<uint8_t>& alpha, bool v4) {
  BitWriter w;
  w.u16(id);
  // The JPEG length comes first, so a reader can find where the deflated alpha starts.
  w.u32(static_cast<uint32_t>(jpeg.size()));
  if (v4) w.u16(0);
  w.raw(jpeg);
  w.raw(Deflate(Bytes(alpha.begin(), alpha.end())));
  return Tag(v4 ? 90 : 35, w.bytes());
}

std::pair<Bytes, Bytes> SplitJpeg(uint16_t id, const Bytes& jpeg) {
  Bytes tables = "\xFF\xD8", image = "\xFF\xD8";
  size_t i = 2;
  // Walks the segments after the leading FF D8, each as a marker plus a two-byte big-endian
  // length; it stops at the start-of-scan marker 0xDA or when fewer than 4 bytes remain.
  while (i + 4 <= jpeg.size()) {
    uint8_t marker = static_cast<uint8_t>(jpeg[i + 1]);
    size_t len = (static_cast<uint8_t>(jpeg[i + 2]) << 8) | static_cast<uint8_t>(jpeg[i + 3]);
    if (marker == 0xDA) break;
    Bytes segment = jpeg.substr(i, 2 + len);
    // Quantisation (0xDB) and Huffman (0xC4) segments go to tables, and every other segment goes
    // to image.
    if (marker == 0xDB || marker == 0xC4) tables += segment;
    else image += segment;
    i += 2 + len;
  }
  // Everything from the scan onward goes to the image unchanged.
  image += jpeg.substr(i);
  tables += "\xFF\xD9";
  BitWriter w;
  w.u16(id);
  w.raw(image);
  return {Tag(8, tables), Tag(6, w.bytes())};
}

// ---------------------------------------------------------------------------
// Fonts and text

Bytes Font2(uint16_t id, const std::string& name, const std::vector<GlyphDef>& glyphs, bool font3,
            int ascent, int descent) {
  std::vector<Bytes> shapes;
  for (const GlyphDef& g : glyphs) shapes.push_back(g.shape.GlyphBody());
  const size_t n = glyphs.size();
  BitWriter table;
  // The offsets are counted from the start of the table. With two glyphs of 10 and 12 bytes, they
  // are 12, 22, and then 34 for the code table.
  uint32_t offset = static_cast<uint32_t>((n + 1) * 4);
  for (const Bytes& s : shapes) {
    table.u32(offset);
    offset += static_cast<uint32_t>(s.size());
  }
  table.u32(offset);  // the code table
  for (const Bytes& s : shapes) table.raw(s);
  BitWriter w;
  w.u16(id);
  w.u8(0x80 | 0x08 | 0x04);  // layout, wide offsets, wide codes
  w.u8(0);
  w.u8(static_cast<uint32_t>(name.size()));
  w.raw(name);
  w.u16(static_cast<uint32_t>(n));
  w.raw(table.bytes());
  for (const GlyphDef& g : glyphs) w.u16(g.code);
  w.u16(ascent);
  w.u16(descent);
  w.u16(0);
  for (const GlyphDef& g : glyphs) w.u16(g.advance);
  // Every glyph gets an empty bounds rect.
  for (size_t i = 0; i < n; ++i) WriteRect(w, 0, 0, 0, 0);
  w.u16(0);
  return Tag(font3 ? 75 : 48, w.bytes());
}

Bytes Font1(uint16_t id, const std::vector<GlyphDef>& glyphs) {
  std::vector<Bytes> shapes;
  for (const GlyphDef& g : glyphs) shapes.push_back(g.shape.GlyphBody());
  BitWriter w;
  w.u16(id);
  // The offsets are counted from the first one: two glyphs of 10 and 12 bytes give 4 and 14.
  uint32_t offset = static_cast<uint32_t>(glyphs.size() * 2);
  for (const Bytes& s : shapes) {
    w.u16(offset);
    offset += static_cast<uint32_t>(s.size());
  }
  for (const Bytes& s : shapes) w.raw(s);
  return Tag(10, w.bytes());
}

Bytes FontInfo(uint16_t fontId, const std::string& name, const std::vector<GlyphDef>& glyphs) {
  BitWriter w;
  w.u16(fontId);
  w.u8(static_cast<uint32_t>(name.size()));
  w.raw(name);
  w.u8(0x01);  // wide codes
  for (const GlyphDef& g : glyphs) w.u16(g.code);
  return Tag(13, w.bytes());
}

Bytes Text(uint16_t id, int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax,
           const std::vector<TextRun>& runs, bool withAlpha) {
  BitWriter w;
  w.u16(id);
  WriteRect(w, xMin, xMax, yMin, yMax);
  WriteMatrix(w, Mat());
  // Glyph and advance widths are the widest any run needs, never less than 1, and every run shares
  // them.
  int glyphBits = 1, advanceBits = 1;
  for (const TextRun& r : runs)
    for (auto [g, a] : r.glyphs) {
      glyphBits = std::max(glyphBits, SBits({g}));
      advanceBits = std::max(advanceBits, SBits({a}));
    }
  w.u8(glyphBits);
  w.u8(advanceBits);
  for (const TextRun& r : runs) {
    // Every run record sets all of these style flags, so each run writes its font, colour,
    // position and height.
    w.u8(0x80 | 0x08 | 0x04 | 0x02 | 0x01);
    w.u16(r.fontId);
    Color(w, r.argb, withAlpha);
    w.u16(static_cast<uint16_t>(r.x));
    w.u16(static_cast<uint16_t>(r.y));
    w.u16(r.height);
    w.u8(static_cast<uint32_t>(r.glyphs.size()));
    for (auto [g, a] : r.glyphs) {
      w.ubits(g, glyphBits);
      w.sbits(a, advanceBits);
    }
    // Each run's glyph entries are padded to a byte before the next record.
    w.align();
  }
  // A zero byte ends the run records.
  w.u8(0);
  return Tag(withAlpha ? 33 : 11, w.bytes());
}

Bytes EditText(uint16_t id, int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax,
               const EditOpts& o) {
  BitWriter w;
  w.u16(id);
  WriteRect(w, xMin, xMax, yMin, yMax);
  // These two flags are always set, and the optional ones are added from o.
  uint32_t f1 = 0x08 | 0x04;  // read only, colour
  if (!o.text.empty()) f1 |= 0x80;
  if (o.wordWrap) f1 |= 0x40;
  if (o.multiline) f1 |= 0x20;
  if (o.fontId >= 0) f1 |= 0x01;
  uint32_t f2 = 0x10;  // no select
  if (o.align >= 0) f2 |= 0x20;
  if (o.border) f2 |= 0x08;
  if (o.html) f2 |= 0x02;
  if (o.outlines) f2 |= 0x01;
  w.u8(f1);
  w.u8(f2);
  if (o.fontId >= 0) {
    w.u16(o.fontId);
    w.u16(o.height);
  }
  Color(w, o.argb, true);
  if (o.align >= 0) {
    w.u8(o.align);
    w.u16(0);
    w.u16(0);
    w.u16(0);
    w.u16(0);
  }
  w.str(o.variable);
  if (!o.text.empty()) w.str(o.text);
  return Tag(37, w.bytes());
}

Bytes MorphRects(uint16_t id, int version, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                 uint32_t argb0, int32_t ex0, int32_t ey0, int32_t ex1, int32_t ey1,
                 uint32_t argb1) {
  // Builds the rectangle's edges as a glyph body, with the style indices set only on the start
  // shape.
  auto edges = [](int32_t a0, int32_t b0, int32_t a1, int32_t b1, bool styles) {
    ShapeBuilder s(1);
    if (styles) s.Move(a0, b0, 0, 1, 0);
    else s.Move(a0, b0);
    s.LineTo(a1, b0);
    s.LineTo(a1, b1);
    s.LineTo(a0, b1);
    s.LineTo(a0, b0);
    return s.GlyphBody();
  };
  BitWriter w;
  w.u16(id);
  WriteRect(w, x0, x1, y0, y1);
  WriteRect(w, ex0, ex1, ey0, ey1);
  if (version == 2) {
    WriteRect(w, x0, x1, y0, y1);
    WriteRect(w, ex0, ex1, ey0, ey1);
    w.u8(0);
  }
  BitWriter styles;
  styles.u8(1);
  styles.u8(0x00);
  Color(styles, argb0, true);
  Color(styles, argb1, true);
  styles.u8(0);  // no lines
  Bytes start = edges(x0, y0, x1, y1, true);
  Bytes body = styles.bytes() + start;
  // The u32 is the size of the styles plus the start edges, so a reader can find where the end
  // edges begin.
  w.u32(static_cast<uint32_t>(body.size()));
  w.raw(body);
  w.raw(edges(ex0, ey0, ex1, ey1, false));
  return Tag(version == 2 ? 84 : 46, w.bytes());
}

// ---------------------------------------------------------------------------

Bytes Movie(const std::vector<Bytes>& tags, int widthPx, int heightPx, double fps, int frames,
            char kind, int version) {
  BitWriter body;
  // The stage is given in twips, at 20 per pixel: 640 pixels becomes 12800.
  WriteRect(body, 0, widthPx * 20, 0, heightPx * 20);
  // The frame rate as 8.8 fixed point: 30 fps becomes 7680.
  body.u16(static_cast<uint32_t>(std::lround(fps * 256)));
  body.u16(frames);
  for (const Bytes& t : tags) body.raw(t);
  Bytes b = body.bytes();
  BitWriter head;
  head.u8(kind);
  head.u8('W');
  head.u8('S');
  head.u8(version);
  // The length counts the 8-byte header plus the uncompressed body, whichever compression follows.
  head.u32(static_cast<uint32_t>(b.size() + 8));
  Bytes out = head.bytes();
  if (kind == 'F') return out + b;
  if (kind == 'C') return out + Deflate(b);
  // ZWS: compressed size, the five LZMA property bytes, the raw stream.
  lzma_options_lzma opts;
  lzma_lzma_preset(&opts, 6);
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&z, &opts) != LZMA_OK) throw std::runtime_error("lzma");
  // The output buffer is 1.5 times the input plus 1024 bytes, and it is trimmed to what the
  // encoder produced.
  Bytes lz(b.size() + b.size() / 2 + 1024, '\0');
  z.next_in = reinterpret_cast<const uint8_t*>(b.data());
  z.avail_in = b.size();
  z.next_out = reinterpret_cast<uint8_t*>(lz.data());
  z.avail_out = lz.size();
  // lzma_code is called until it stops returning LZMA_OK, which happens once the stream is
  // finished.
  while (lzma_code(&z, LZMA_FINISH) == LZMA_OK) {
  }
  lz.resize(lz.size() - z.avail_out);
  lzma_end(&z);
  // .lzma: 5 property bytes, 8 size bytes, then the stream.
  Bytes props = lz.substr(0, 5), stream = lz.substr(13);
  BitWriter z2;
  z2.u32(static_cast<uint32_t>(stream.size()));
  return out + z2.bytes() + props + stream;
}

}  // namespace swfw
