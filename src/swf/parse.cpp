// SWF container and tag parsing: decompression, the header, and every tag
// the player draws or plays. Each tag is read from a reader limited to its
// declared length; a tag whose fields run past that is reported once and
// left out, and the rest of the movie still loads.
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "swf/bitmap.h"
#include "swf/movie.h"
#include "swf/reader.h"

namespace swf {

Bitmap::~Bitmap() {
  // Releases the cairo surface that MakeSurface may have made over this bitmap's pixels.
  if (surface) cairo_surface_destroy(surface);
}

int Timeline::FindLabel(const std::string& name) const {
  std::string key = name;
  // Labels are stored lower-cased (see tag 43 in Parser::Tag), so the lookup lower-cases its key
  // too. A missing label gives -1.
  for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  auto it = labels.find(key);
  return it == labels.end() ? -1 : it->second;
}

namespace {

// ---------------------------------------------------------------------------
// Decompression

// Inflates a zlib stream into at most `limit` bytes.
bool Inflate(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>* out,
             bool* truncated) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(std::min<size_t>(size, UINT32_MAX));
  out->clear();
  int rc = Z_OK;
  while (out->size() < limit) {
    // Output grows in steps of at most 1 MiB up to `limit`. A stream that claims more than it
    // holds therefore costs at most one step beyond what it yields.
    size_t chunk = std::min<size_t>(limit - out->size(), 1u << 20);
    size_t at = out->size();
    out->resize(at + chunk);
    z.next_out = out->data() + at;
    z.avail_out = static_cast<uInt>(chunk);
    rc = inflate(&z, Z_NO_FLUSH);
    // The vector shrinks back to the bytes actually produced.
    out->resize(at + (chunk - z.avail_out));
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) break;
    // The input is spent while output room remained, so no more data can come.
    if (z.avail_in == 0 && z.avail_out != 0) break;
  }
  inflateEnd(&z);
  *truncated = rc != Z_STREAM_END && out->size() < limit;
  // An error still counts as success if any bytes came out, so a damaged tail keeps the readable
  // start of the movie.
  return rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR || !out->empty();
}

bool Unlzma(const uint8_t* props, const uint8_t* data, size_t size, size_t limit,
            std::vector<uint8_t>* out, bool* truncated) {
  // The SWF form carries the five property bytes without the size field of
  // an .lzma file; put one in front and decode it as that.
  std::vector<uint8_t> in(13 + size);
  memcpy(in.data(), props, 5);
  uint64_t n = limit;
  // The 8-byte little-endian size field is set to `limit`, the body size from the SWF header.
  for (int i = 0; i < 8; ++i) in[5 + i] = static_cast<uint8_t>(n >> (8 * i));
  if (size) memcpy(in.data() + 13, data, size);
  lzma_stream z = LZMA_STREAM_INIT;
  // Caps the memory the decoder may use at 512 MiB.
  if (lzma_alone_decoder(&z, 512u * 1024u * 1024u) != LZMA_OK) return false;
  z.next_in = in.data();
  z.avail_in = in.size();
  out->clear();
  lzma_ret rc = LZMA_OK;
  while (out->size() < limit) {
    size_t chunk = std::min<size_t>(limit - out->size(), 1u << 20);
    size_t at = out->size();
    out->resize(at + chunk);
    z.next_out = out->data() + at;
    z.avail_out = chunk;
    // LZMA_FINISH is used because all input is given at once. Any result other than LZMA_OK,
    // including the stream end, stops the loop.
    rc = lzma_code(&z, LZMA_FINISH);
    out->resize(at + (chunk - z.avail_out));
    if (rc != LZMA_OK) break;
  }
  lzma_end(&z);
  *truncated = rc != LZMA_STREAM_END && out->size() < limit;
  // As in Inflate, output that was partly decoded is kept even after an error.
  return rc == LZMA_OK || rc == LZMA_STREAM_END || rc == LZMA_BUF_ERROR || !out->empty();
}

// ---------------------------------------------------------------------------
// Common records

Rect ReadRect(Reader& r) {
  r.align();
  // A 5-bit count gives the width of the four signed fields that follow, so a rect takes 5 + 4n
  // bits, byte-aligned at both ends.
  int n = static_cast<int>(r.ubits(5));
  Rect rc;
  rc.xMin = r.sbits(n);
  rc.xMax = r.sbits(n);
  rc.yMin = r.sbits(n);
  rc.yMax = r.sbits(n);
  r.align();
  return rc;
}

Matrix ReadMatrix(Reader& r) {
  r.align();
  Matrix m;
  // The scale pair is present only when this flag is set; otherwise a and d stay 1.
  if (r.bit()) {
    int n = static_cast<int>(r.ubits(5));
    m.a = r.fbits(n);
    m.d = r.fbits(n);
  }
  // The rotate and skew pair is read as b then c, and both default to 0.
  if (r.bit()) {
    int n = static_cast<int>(r.ubits(5));
    m.b = r.fbits(n);
    m.c = r.fbits(n);
  }
  // The translation is always present, in twips.
  int n = static_cast<int>(r.ubits(5));
  m.tx = r.sbits(n);
  m.ty = r.sbits(n);
  r.align();
  return m;
}

ColorTransform ReadCxform(Reader& r, bool withAlpha) {
  r.align();
  ColorTransform t;
  // The add flag comes before the multiply flag in the bit stream, but the multipliers are read
  // first below.
  bool hasAdd = r.bit();
  bool hasMult = r.bit();
  int n = static_cast<int>(r.ubits(4));
  // Without alpha only three channels are read, and alpha keeps mult 1 and add 0.
  int channels = withAlpha ? 4 : 3;
  if (hasMult)
    for (int i = 0; i < channels; ++i) t.mult[i] = static_cast<float>(r.sbits(n)) / 256.0f;
  if (hasAdd)
    for (int i = 0; i < channels; ++i) t.add[i] = static_cast<float>(r.sbits(n));
  r.align();
  return t;
}

RGBA ReadRGB(Reader& r) {
  // Alpha keeps the struct's default of 255.
  RGBA c;
  c.r = r.u8();
  c.g = r.u8();
  c.b = r.u8();
  return c;
}

RGBA ReadRGBA(Reader& r) {
  RGBA c = ReadRGB(r);
  c.a = r.u8();
  return c;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---------------------------------------------------------------------------
// Shapes

bool ReadFillStyle(Reader& r, int shapeVersion, FillStyle* f) {
  int type = r.u8();
  if (type == 0x00) {
    f->kind = FillKind::Solid;
    // Shape versions 3 and up store colours with alpha.
    f->color = shapeVersion >= 3 ? ReadRGBA(r) : ReadRGB(r);
  } else if (type == 0x10 || type == 0x12 || type == 0x13) {
    f->kind = type == 0x10 ? FillKind::Linear : type == 0x12 ? FillKind::Radial : FillKind::Focal;
    f->matrix = ReadMatrix(r);
    r.align();
    f->spread = static_cast<int>(r.ubits(2));
    f->interpolation = static_cast<int>(r.ubits(2));
    int count = static_cast<int>(r.ubits(4));
    // Stops take 4 or 5 bytes each. The 4-bit count (at most 15) is checked against the bytes left
    // before any stop is read.
    if (!r.need(static_cast<size_t>(count) * (shapeVersion >= 3 ? 5 : 4))) return false;
    for (int i = 0; i < count; ++i) {
      GradientStop s;
      // Ratios 0..255 are scaled to 0..1.
      s.ratio = r.u8() / 255.0f;
      s.color = shapeVersion >= 3 ? ReadRGBA(r) : ReadRGB(r);
      f->stops.push_back(s);
    }
    if (type == 0x13) f->focal = std::clamp(r.fixed8(), -1.0f, 1.0f);
  } else if (type >= 0x40 && type <= 0x43) {
    f->kind = FillKind::Bitmap;
    f->bitmapId = r.u16();
    f->matrix = ReadMatrix(r);
    // The four bitmap fill types pair repeat or no repeat with smoothed or not, as these two tests
    // decide.
    f->repeat = type == 0x40 || type == 0x42;
    f->smooth = type == 0x40 || type == 0x41;
  } else {
    // An unknown fill type fails the reader, so the whole tag is dropped.
    r.fail();
    return false;
  }
  return r.ok();
}

bool ReadStyles(Reader& r, int shapeVersion, StyleSet* set) {
  r.align();
  uint32_t fillCount = r.u8();
  // The 0xFF escape to a 16-bit count applies to fills only from version 2, while line counts take
  // it in every version.
  if (fillCount == 0xFF && shapeVersion >= 2) fillCount = r.u16();
  // Counts the tag cannot hold are refused before the resize, so a count of 65535 in a short tag
  // allocates nothing.
  if (!r.need(fillCount)) return false;  // at least a byte each
  set->fills.resize(fillCount);
  for (auto& f : set->fills)
    if (!ReadFillStyle(r, shapeVersion, &f)) return false;
  uint32_t lineCount = r.u8();
  if (lineCount == 0xFF) lineCount = r.u16();
  // Each line style needs at least its 2-byte width.
  if (!r.need(static_cast<size_t>(lineCount) * 2)) return false;
  set->lines.resize(lineCount);
  for (auto& l : set->lines) {
    l.width = r.u16();
    if (shapeVersion == 4) {
      l.startCap = static_cast<int>(r.ubits(2));
      l.join = static_cast<int>(r.ubits(2));
      l.hasFill = r.bit();
      r.ubits(3);  // no horizontal / vertical scale, pixel hinting
      r.ubits(5);
      l.noClose = r.bit();
      l.endCap = static_cast<int>(r.ubits(2));
      r.align();
      if (l.join == 2) l.miterLimit = r.fixed8();
      if (l.hasFill) {
        if (!ReadFillStyle(r, 4, &l.fill)) return false;
        // For a solid fill its colour is also copied into `color`. Other fills leave `color` at
        // its default.
        if (l.fill.kind == FillKind::Solid) l.color = l.fill.color;
      } else {
        l.color = ReadRGBA(r);
      }
    } else {
      l.color = shapeVersion >= 3 ? ReadRGBA(r) : ReadRGB(r);
    }
  }
  return r.ok();
}

// The edge records of a SHAPE or SHAPEWITHSTYLE after its style arrays.
// New style arrays (shape versions 2 and up) are appended to `sets`.
bool ReadShapeRecords(Reader& r, int shapeVersion, std::vector<ShapeRecord>* out,
                      std::vector<StyleSet>* sets) {
  r.align();
  // These bit widths size the style indices. A new style set reads fresh widths below.
  int fillBits = static_cast<int>(r.ubits(4));
  int lineBits = static_cast<int>(r.ubits(4));
  // Wide enough that no run of deltas can overflow it.
  int64_t x = 0, y = 0;
  // The loop ends on the end record (five zero flag bits) or when the reader fails.
  while (r.ok()) {
    if (!r.bit()) {
      uint32_t flags = r.ubits(5);
      if (flags == 0) break;
      ShapeRecord rec;
      if (flags & 0x01) {
        int n = static_cast<int>(r.ubits(5));
        // A move sets an absolute pen position, not a delta.
        x = r.sbits(n);
        y = r.sbits(n);
      }
      if (flags & 0x02) rec.fill0 = static_cast<int>(r.ubits(fillBits));
      if (flags & 0x04) rec.fill1 = static_cast<int>(r.ubits(fillBits));
      if (flags & 0x08) rec.line = static_cast<int>(r.ubits(lineBits));
      // New styles are accepted only when a sets vector is given and the shape version is 2 or
      // more. Anywhere else the flag fails the tag.
      if ((flags & 0x10) && sets && shapeVersion >= 2) {
        StyleSet set;
        if (!ReadStyles(r, shapeVersion, &set)) return false;
        sets->push_back(std::move(set));
        // The index points into `sets`, where entry 0 holds the initial styles.
        rec.newStyles = static_cast<int>(sets->size()) - 1;
        r.align();
        fillBits = static_cast<int>(r.ubits(4));
        lineBits = static_cast<int>(r.ubits(4));
      } else if (flags & 0x10) {
        r.fail();
        return false;
      }
      // Keeps the pen position for the next edge.
      rec.edge.x1 = static_cast<float>(x);
      rec.edge.y1 = static_cast<float>(y);
      out->push_back(rec);
      continue;
    }
    ShapeRecord rec;
    rec.isEdge = true;
    Edge& e = rec.edge;
    e.x0 = static_cast<float>(x);
    e.y0 = static_cast<float>(y);
    bool straight = r.bit();
    // Coordinate widths are the 4-bit value plus 2, so 2 to 17 bits.
    int n = static_cast<int>(r.ubits(4)) + 2;
    if (straight) {
      int64_t dx = 0, dy = 0;
      // A general line has both deltas. Otherwise one more bit picks a vertical line (dy only) or
      // a horizontal one (dx only).
      if (r.bit()) {
        dx = r.sbits(n);
        dy = r.sbits(n);
      } else if (r.bit()) {
        dy = r.sbits(n);
      } else {
        dx = r.sbits(n);
      }
      e.curved = false;
      // A straight edge gets its midpoint as control point, so every edge can be drawn as a
      // quadratic. From (0,0) with dx 10 and dy 4, the control point is (5,2).
      e.cx = static_cast<float>(x + dx / 2.0);
      e.cy = static_cast<float>(y + dy / 2.0);
      x += dx;
      y += dy;
    } else {
      // A curve's control delta is taken from the pen, and its anchor delta from the control
      // point. The pen ends at the sum of both.
      int64_t cdx = r.sbits(n), cdy = r.sbits(n), adx = r.sbits(n), ady = r.sbits(n);
      e.curved = true;
      e.cx = static_cast<float>(x + cdx);
      e.cy = static_cast<float>(y + cdy);
      x += cdx + adx;
      y += cdy + ady;
    }
    e.x1 = static_cast<float>(x);
    e.y1 = static_cast<float>(y);
    out->push_back(rec);
  }
  r.align();
  return r.ok();
}

// ---------------------------------------------------------------------------
// Morph shapes

bool ReadMorphFill(Reader& r, FillStyle* s, FillStyle* e) {
  int type = r.u8();
  if (type == 0x00) {
    s->kind = e->kind = FillKind::Solid;
    s->color = ReadRGBA(r);
    e->color = ReadRGBA(r);
  } else if (type == 0x10 || type == 0x12 || type == 0x13) {
    s->kind = e->kind = type == 0x10 ? FillKind::Linear : FillKind::Radial;
    s->matrix = ReadMatrix(r);
    e->matrix = ReadMatrix(r);
    // The low 4 bits give the stop count. Each stop is a start record and an end record of 5
    // bytes, so 10 bytes per pair.
    int count = r.u8() & 0x0F;
    if (!r.need(static_cast<size_t>(count) * 10)) return false;
    for (int i = 0; i < count; ++i) {
      GradientStop a, b;
      a.ratio = r.u8() / 255.0f;
      a.color = ReadRGBA(r);
      b.ratio = r.u8() / 255.0f;
      b.color = ReadRGBA(r);
      s->stops.push_back(a);
      e->stops.push_back(b);
    }
  } else if (type >= 0x40 && type <= 0x43) {
    s->kind = e->kind = FillKind::Bitmap;
    s->bitmapId = e->bitmapId = r.u16();
    s->matrix = ReadMatrix(r);
    e->matrix = ReadMatrix(r);
    s->repeat = e->repeat = type == 0x40 || type == 0x42;
    s->smooth = e->smooth = type == 0x40 || type == 0x41;
  } else {
    r.fail();
    return false;
  }
  return r.ok();
}

bool ReadMorph(Reader& r, int version, MorphShape* m) {
  m->startBounds = ReadRect(r);
  m->endBounds = ReadRect(r);
  // Version 2 carries two more rects and a flags byte, which are read and dropped.
  if (version == 2) {
    ReadRect(r);
    ReadRect(r);
    r.u8();
  }
  uint32_t offset = r.u32();
  // The offset counts from just after the field itself, so endEdgesAt is an absolute position in
  // the tag.
  size_t endEdgesAt = r.pos() + offset;
  uint32_t fillCount = r.u8();
  if (fillCount == 0xFF) fillCount = r.u16();
  if (!r.need(fillCount)) return false;
  m->startFills.resize(fillCount);
  m->endFills.resize(fillCount);
  for (uint32_t i = 0; i < fillCount; ++i)
    if (!ReadMorphFill(r, &m->startFills[i], &m->endFills[i])) return false;
  uint32_t lineCount = r.u8();
  if (lineCount == 0xFF) lineCount = r.u16();
  // Each line needs at least its two 2-byte widths.
  if (!r.need(static_cast<size_t>(lineCount) * 4)) return false;
  m->startLines.resize(lineCount);
  m->endLines.resize(lineCount);
  for (uint32_t i = 0; i < lineCount; ++i) {
    LineStyle& s = m->startLines[i];
    LineStyle& e = m->endLines[i];
    s.width = r.u16();
    e.width = r.u16();
    if (version == 2) {
      s.startCap = static_cast<int>(r.ubits(2));
      s.join = static_cast<int>(r.ubits(2));
      s.hasFill = r.bit();
      r.ubits(3);
      r.ubits(5);
      s.noClose = r.bit();
      s.endCap = static_cast<int>(r.ubits(2));
      r.align();
      if (s.join == 2) s.miterLimit = r.fixed8();
      if (s.hasFill) {
        if (!ReadMorphFill(r, &s.fill, &e.fill)) return false;
        s.color = s.fill.color;
        e.color = e.fill.color;
      } else {
        s.color = ReadRGBA(r);
        e.color = ReadRGBA(r);
      }
      // The end style copies the caps, join, miter limit and flags of the start style. Only the
      // widths, colours and fills differ.
      e.startCap = s.startCap;
      e.endCap = s.endCap;
      e.join = s.join;
      e.miterLimit = s.miterLimit;
      e.noClose = s.noClose;
      e.hasFill = s.hasFill;
    } else {
      s.color = ReadRGBA(r);
      e.color = ReadRGBA(r);
    }
  }
  // Both edge lists are read as version-1 records without a sets vector, so a new-styles record
  // fails the tag.
  if (!ReadShapeRecords(r, 1, &m->startEdges, nullptr)) return false;
  // The end list is found through the offset, not from where the start list stopped. An offset
  // past the tag fails it.
  if (endEdgesAt > r.size()) return false;
  r.seek(endEdgesAt);
  return ReadShapeRecords(r, 1, &m->endEdges, nullptr);
}

// ---------------------------------------------------------------------------
// Filters of PlaceObject3 are only skipped: their sizes, by filter id.
bool SkipFilters(Reader& r) {
  int count = r.u8();
  // Each filter is skipped by a size fixed for its id. An unknown id fails the tag, since its
  // length cannot be known.
  for (int i = 0; i < count && r.ok(); ++i) {
    int id = r.u8();
    switch (id) {
      case 0: r.skip(23); break;  // drop shadow
      case 1: r.skip(9); break;   // blur
      case 2: r.skip(15); break;  // glow
      case 3: r.skip(27); break;  // bevel
      case 4:
      case 7: {  // gradient glow / bevel
        int colours = r.u8();
        // The gradient filters size themselves by their colour count: 3 colours skip 3 * 5 + 19 =
        // 34 bytes.
        r.skip(static_cast<size_t>(colours) * 5 + 19);
        break;
      }
      case 5: {  // convolution
        int w = r.u8(), h = r.u8();
        // A 3 x 3 convolution skips 8 + 36 + 5 = 49 bytes.
        r.skip(8 + static_cast<size_t>(w) * h * 4 + 5);
        break;
      }
      case 6: r.skip(80); break;  // colour matrix
      default: r.fail(); break;
    }
  }
  return r.ok();
}

// ---------------------------------------------------------------------------

template <class T>
Character Make(Character::Kind kind, std::shared_ptr<T> Character::*field, std::shared_ptr<T> value) {
  // Builds a Character of `kind` with `value` stored in the member named by the pointer-to-member,
  // such as &Character::shape.
  Character c;
  c.kind = kind;
  c.*field = std::move(value);
  return c;
}

// Holds the state that the tags of one movie share: the JPEG tables, the key of each id's latest
// definition, the main-timeline frame being read, and the warnings already given.
class Parser {
 public:
  Parser(Movie* movie, const WarningSink& warn) : movie_(movie), warn_(warn) {}

  void Warn(const std::string& s) {
    if (warn_) warn_(s);
  }
  void WarnOnce(int key, const std::string& s) {
    // Warns only the first time a key is seen. Keys 1000 + code, 2000 and 3000 keep the sprite,
    // filter and video warnings apart from the plain tag-code keys.
    if (warned_.insert(key).second) Warn(s);
  }

  // Reads tags from `r` into `timeline` until End or the data's end.
  void ReadTags(Reader& r, Timeline* timeline, bool inSprite, int depth);

 private:
  bool Tag(int code, Reader& t, Timeline* timeline, std::vector<ControlRecord>* frame,
           bool inSprite, int depth);
  bool Place(int code, Reader& t, std::vector<ControlRecord>* frame);
  // A later definition of an id (after FreeCharacter, or a plain
  // redefinition) serves the references that follow it.
  void Define(uint16_t id, Character c) {
    // The first definition of an id uses the id itself as key. Each later one adds 0x10000 to the
    // previous key, so id 7 defined three times gets keys 7, 65543 and 131079.
    uint32_t key = id;
    auto it = keys_.find(id);
    if (it != keys_.end()) key = it->second + 0x10000u;
    keys_[id] = key;
    movie_->dictionary[key] = std::move(c);
    // Records the root frame of this definition, which FindAtFrame uses to choose the definition
    // in force.
    movie_->generations[id].emplace_back(rootFrame_, key);
  }
  uint32_t Key(uint16_t id) const {
    auto it = keys_.find(id);
    // Gives the key of the latest definition, or the bare id when none exists yet, which is also
    // the key that id's first definition will get.
    return it == keys_.end() ? id : it->second;
  }

  bool Shape(int version, Reader& t);
  bool Morph(int version, Reader& t);
  bool Font1(Reader& t);
  bool Font23(int version, Reader& t);
  bool FontInfo(int version, Reader& t);
  bool TextTag(int version, Reader& t);
  bool EditTextTag(Reader& t);
  bool Video(Reader& t);
  bool VideoFrameTag(Reader& t);
  bool BitmapTag(int code, Reader& t);

  Movie* movie_;
  // A reference: the sink given to ParseMovie must outlive this Parser, which that call creates
  // and discards.
  const WarningSink& warn_;
  std::set<int> warned_;
  // Set by tag 8 and used by tag 6. A later tag 8 replaces it.
  std::vector<uint8_t> jpegTables_;
  std::map<uint16_t, uint32_t> keys_;
  // Frames of sprites never change it.
  int rootFrame_ = 0;  // frame of the main timeline being read
};

void Parser::ReadTags(Reader& r, Timeline* timeline, bool inSprite, int depth) {
  std::vector<ControlRecord> frame;
  bool ended = false;
  // A tag header is at least 2 bytes, so fewer bytes left end the loop.
  while (r.left() >= 2) {
    uint16_t head = r.u16();
    // The upper 10 bits are the code and the lower 6 the length. A length of 0x3F means a 32-bit
    // length follows.
    int code = head >> 6;
    uint32_t length = head & 0x3F;
    if (length == 0x3F) length = r.u32();
    // A length past the data stops this whole timeline rather than reading beyond the data.
    if (!r.ok() || length > r.left()) {
      Warn("tag " + std::to_string(code) + " declares " + std::to_string(length) +
           " bytes past the end of the movie; the rest is ignored");
      break;
    }
    // Each tag gets its own reader over exactly its bytes, and the outer reader moves past them
    // first. A tag that misreads therefore cannot shift the next one.
    Reader t(r.here(), length);
    r.skip(length);
    if (code == 0) {
      ended = true;
      break;
    }
    if (code == 1) {
      timeline->frames.push_back(std::move(frame));
      frame.clear();
      // rootFrame_ becomes the number of frames closed, which is the index of the frame now being
      // read.
      if (!inSprite) rootFrame_ = static_cast<int>(timeline->frames.size());
      continue;
    }
    // A failed tag is warned about and skipped, and reading goes on with the next one.
    if (!Tag(code, t, timeline, &frame, inSprite, depth))
      Warn("broken tag " + std::to_string(code) + " (" + std::to_string(length) +
           " bytes) skipped");
  }
  (void)ended;
  // Records after the last frame end form one more frame, and a timeline always gets at least one
  // frame, which may be empty.
  if (!frame.empty() || timeline->frames.empty()) timeline->frames.push_back(std::move(frame));
}

bool Parser::Tag(int code, Reader& t, Timeline* timeline, std::vector<ControlRecord>* frame,
                 bool inSprite, int depth) {
  // This first switch handles the tags allowed inside sprites. Any other tag inside a sprite is
  // warned about once and dropped.
  switch (code) {
    case 4:
    case 26:
    case 70:
      return Place(code, t, frame);
    case 5:
    case 28: {
      ControlRecord c;
      c.kind = ControlRecord::Remove;
      // Code 5 has a character id before the depth, which is read and dropped.
      if (code == 5) t.u16();
      c.place.depth = t.u16();
      if (!t.ok()) return false;
      frame->push_back(std::move(c));
      return true;
    }
    case 12: {
      ControlRecord c;
      c.kind = ControlRecord::Action;
      // The action bytes are kept raw, the whole rest of the tag.
      c.actions.assign(t.here(), t.here() + t.left());
      frame->push_back(std::move(c));
      return true;
    }
    case 43: {
      std::string label = t.str();
      if (!t.ok()) return false;
      // A label names the frame being built, index frames.size(). emplace keeps the first of two
      // equal labels.
      timeline->labels.emplace(Lower(label), static_cast<int>(timeline->frames.size()));
      return true;
    }
    case 61:
      return VideoFrameTag(t);
    case 9:
      // A background colour set inside a sprite is ignored.
      if (inSprite) return true;
      {
        RGBA c = ReadRGB(t);
        if (!t.ok()) return false;
        movie_->background = (c.r << 16) | (c.g << 8) | c.b;
      }
      return true;
    // Sound: the show has its own music.
    case 14: case 15: case 18: case 19: case 45: case 89:
    // Information the player has no use for.
    case 3:  // FreeCharacter: a later definition of the id takes its place
    case 24: case 40: case 41: case 56: case 57: case 58: case 63: case 64: case 65: case 66:
    case 69: case 71: case 73: case 74: case 76: case 77: case 78: case 86: case 87: case 88:
    case 255:
      return true;
    default:
      break;
  }
  if (inSprite) {
    WarnOnce(1000 + code, "tag " + std::to_string(code) + " inside a sprite ignored");
    return true;
  }
  switch (code) {
    case 2: return Shape(1, t);
    case 22: return Shape(2, t);
    case 32: return Shape(3, t);
    case 83: return Shape(4, t);
    case 46: return Morph(1, t);
    case 84: return Morph(2, t);
    case 6: case 21: case 35: case 90: case 20: case 36:
      return BitmapTag(code, t);
    case 8:
      // The tables are kept raw for later tag-6 bitmaps.
      jpegTables_.assign(t.here(), t.here() + t.left());
      return true;
    case 10: return Font1(t);
    case 48: return Font23(2, t);
    case 75: return Font23(3, t);
    case 13: return FontInfo(1, t);
    case 62: return FontInfo(2, t);
    case 11: return TextTag(1, t);
    case 33: return TextTag(2, t);
    case 37: return EditTextTag(t);
    case 60: return Video(t);
    case 39: {
      uint16_t id = t.u16();
      t.u16();  // declared frame count; the frames are counted as read
      if (!t.ok()) return false;
      auto sprite = std::make_shared<Timeline>();
      // The sprite's tags are read from the rest of this tag by the same Parser at depth + 1. Its
      // frames never move rootFrame_.
      Reader inner(t.here(), t.left());
      ReadTags(inner, sprite.get(), true, depth + 1);
      // The sprite is defined only after its content has been read.
      Define(id, Make(Character::SpriteKind, &Character::sprite, sprite));
      return true;
    }
    case 82:
      WarnOnce(code, "ActionScript 3 code (DoABC) is not played");
      return true;
    case 7: case 34:
      WarnOnce(code, "buttons are not drawn");
      return true;
    case 59:
      WarnOnce(code, "sprite initialisation actions are not played");
      return true;
    default:
      WarnOnce(code, "tag " + std::to_string(code) + " is not supported");
      return true;
  }
}

bool Parser::Place(int code, Reader& t, std::vector<ControlRecord>* frame) {
  ControlRecord c;
  PlaceRecord& p = c.place;
  if (code == 4) {
    // Key resolves the id to its definition current at the time of placing.
    p.characterId = Key(t.u16());
    p.depth = t.u16();
    p.hasCharacter = true;
    p.hasMatrix = true;
    p.matrix = ReadMatrix(t);
    // Code 4 has an optional colour transform, without alpha, read only if bytes remain.
    if (t.ok() && t.left() > 0) {
      p.hasCxform = true;
      p.cxform = ReadCxform(t, false);
    }
  } else {
    uint8_t f = t.u8();
    // Only code 70 has a second flag byte.
    uint8_t f2 = code == 70 ? t.u8() : 0;
    p.depth = t.u16();
    p.move = f & 0x01;
    p.hasCharacter = f & 0x02;
    p.hasMatrix = f & 0x04;
    p.hasCxform = f & 0x08;
    p.hasRatio = f & 0x10;
    p.hasName = f & 0x20;
    p.hasClipDepth = f & 0x40;
    // A class name string is read and dropped when present.
    if ((f2 & 0x08) || ((f2 & 0x10) && p.hasCharacter)) t.str();  // class name
    if (p.hasCharacter) p.characterId = Key(t.u16());
    if (p.hasMatrix) p.matrix = ReadMatrix(t);
    if (p.hasCxform) p.cxform = ReadCxform(t, true);
    if (p.hasRatio) {
      p.ratioRaw = t.u16();
      // The ratio 0..65535 is scaled to 0..1, and the raw value is kept for videos.
      p.ratio = p.ratioRaw / 65535.0f;
    }
    if (p.hasName) p.name = t.str();
    if (p.hasClipDepth) p.clipDepth = t.u16();
    if (f2 & 0x01) {
      WarnOnce(2000, "filters on placed objects are not drawn");
      if (!SkipFilters(t)) return false;
    }
    if (f2 & 0x02) {
      p.hasBlend = true;
      p.blendMode = t.u8();
    }
    if (f2 & 0x04) t.u8();  // cache as bitmap
    if (f2 & 0x20) {
      p.hasVisible = true;
      p.visible = t.u8() != 0;
      // The colour after the visible byte is read and dropped.
      ReadRGBA(t);
    }
    // Clip actions (button-like event handlers) are not played.
  }
  // Any field that ran past the tag fails it, and nothing is added to the frame.
  if (!t.ok()) return false;
  frame->push_back(std::move(c));
  return true;
}

bool Parser::Shape(int version, Reader& t) {
  uint16_t id = t.u16();
  auto shape = std::make_shared<swf::Shape>();
  shape->bounds = ReadRect(t);
  if (version == 4) {
    ReadRect(t);
    // Version 4 has a second rect and a flags byte, and bit 0x04 selects nonzero winding.
    shape->nonZero = (t.u8() & 0x04) != 0;
  }
  // sets[0] takes the initial styles, and records with new styles index later entries.
  std::vector<StyleSet> sets(1);
  if (!ReadStyles(t, version, &sets[0])) return false;
  std::vector<ShapeRecord> records;
  if (!ReadShapeRecords(t, version, &records, &sets)) return false;
  AssembleShape(records, sets, shape.get());
  Define(id, Make(Character::ShapeKind, &Character::shape, shape));
  return true;
}

bool Parser::Morph(int version, Reader& t) {
  uint16_t id = t.u16();
  auto m = std::make_shared<MorphShape>();
  if (!ReadMorph(t, version, m.get())) return false;

  Define(id, Make(Character::MorphKind, &Character::morph, m));
  return true;
}

// A glyph: a SHAPE whose fill index 1 is the text's colour.
bool ReadGlyph(Reader& r, Glyph* g) {
  std::vector<ShapeRecord> records;
  if (!ReadShapeRecords(r, 1, &records, nullptr)) return false;
  std::vector<StyleSet> sets(1);
  // One fill style and no line styles are given, so the records' fill index 1 names an existing
  // style.
  sets[0].fills.resize(1);
  AssembleShape(records, sets, &g->shape);
  return true;
}

bool Parser::Font1(Reader& t) {
  uint16_t id = t.u16();
  // Glyph offsets count from here, the start of the offset table just after the id.
  size_t base = t.pos();
  uint16_t first = t.u16();
  // The first offset is also the size of the table, at 2 bytes per glyph: a first offset of 20
  // means 10 glyphs.
  size_t count = first / 2;
  if (!t.ok() || count * 2 > t.left() + 2) return false;
  std::vector<uint32_t> offsets(count);
  if (count) offsets[0] = first;
  for (size_t i = 1; i < count; ++i) offsets[i] = t.u16();
  auto font = std::make_shared<swf::Font>();
  font->glyphs.resize(count);
  for (size_t i = 0; i < count; ++i) {
    size_t start = base + offsets[i];
    // The last glyph runs to the end of the tag.
    size_t end = i + 1 < count ? base + offsets[i + 1] : t.size();
    if (start > end || end > t.size()) return false;
    // t.here() - t.pos() is the start of the tag, so the glyph reader spans bytes [start, end) of
    // the tag.
    Reader g(t.here() - t.pos() + start, end - start);
    if (!ReadGlyph(g, &font->glyphs[i])) return false;
  }
  Define(id, Make(Character::FontKind, &Character::font, font));
  return t.ok();
}

bool Parser::Font23(int version, Reader& t) {
  uint16_t id = t.u16();
  uint8_t flags = t.u8();
  t.u8();  // language
  auto font = std::make_shared<swf::Font>();
  // A length byte is followed by the name. Trailing NULs are stripped below.
  font->name = t.bytes(t.u8());
  while (!font->name.empty() && font->name.back() == '\0') font->name.pop_back();
  font->bold = flags & 0x01;
  font->italic = flags & 0x02;
  font->hasLayout = flags & 0x80;
  font->emSize = version == 3 ? 20480.0f : 1024.0f;
  bool wideOffsets = flags & 0x08;
  // Version 3 always uses 16-bit codes.
  bool wideCodes = (flags & 0x04) || version == 3;
  size_t count = t.u16();
  if (!t.ok()) return false;
  // Glyph offsets count from the start of this table, which is saved here.
  const uint8_t* tableStart = t.here();
  size_t tableLeft = t.left();
  size_t offsetSize = wideOffsets ? 4 : 2;
  // count + 1 offsets are needed, since the last one locates the code table.
  if (!t.need((count + 1) * offsetSize)) {
    // A font of device glyphs may stop before its table.
    if (count == 0) {
      Define(id, Make(Character::FontKind, &Character::font, font));
      return true;
    }
    return false;
  }
  std::vector<uint32_t> offsets(count + 1);
  for (size_t i = 0; i <= count; ++i) offsets[i] = wideOffsets ? t.u32() : t.u16();
  font->glyphs.resize(count);
  for (size_t i = 0; i < count; ++i) {
    size_t start = offsets[i], end = offsets[i + 1];
    // Each glyph's bytes lie between two offsets and must fall inside the tag.
    if (start > end || end > tableLeft) return false;
    Reader g(tableStart + start, end - start);
    if (!ReadGlyph(g, &font->glyphs[i])) return false;
  }
  if (offsets[count] > tableLeft) return false;
  // The codes start at the last offset.
  Reader rest(tableStart + offsets[count], tableLeft - offsets[count]);
  if (!rest.need(count * (wideCodes ? 2 : 1))) return false;
  for (size_t i = 0; i < count; ++i) font->glyphs[i].code = wideCodes ? rest.u16() : rest.u8();
  font->IndexCodes();
  // With layout, ascent, descent and leading come first, then an advance for each glyph.
  if (font->hasLayout) {
    font->ascent = rest.s16();
    font->descent = rest.s16();
    font->leading = rest.s16();
    if (!rest.need(count * 2)) return false;
    for (size_t i = 0; i < count; ++i) font->glyphs[i].advance = rest.s16();
    // Glyph bounds and kerning are not needed for drawing.
  }
  Define(id, Make(Character::FontKind, &Character::font, font));
  return true;
}

bool Parser::FontInfo(int version, Reader& t) {
  uint16_t id = t.u16();
  std::string name = t.bytes(t.u8());
  uint8_t flags = t.u8();
  if (version == 2) t.u8();
  if (!t.ok()) return false;
  // The information applies to the current definition of the id.
  auto it = movie_->dictionary.find(Key(id));
  if (it == movie_->dictionary.end() || it->second.kind != Character::FontKind) {
    // The warning is given, but the tag still counts as read.
    Warn("font information for unknown font " + std::to_string(id));
    return true;
  }
  Font& font = *it->second.font;
  font.name = name;
  font.bold = flags & 0x02;
  font.italic = flags & 0x04;
  bool wide = flags & 0x01;
  // One code is needed per glyph already defined, 1 or 2 bytes each.
  if (!t.need(font.glyphs.size() * (wide ? 2 : 1))) return false;
  for (Glyph& g : font.glyphs) g.code = wide ? t.u16() : t.u8();
  font.IndexCodes();
  return true;
}

bool Parser::TextTag(int version, Reader& t) {
  uint16_t id = t.u16();
  auto text = std::make_shared<swf::Text>();
  text->bounds = ReadRect(t);
  text->matrix = ReadMatrix(t);
  int glyphBits = t.u8(), advanceBits = t.u8();
  // Bit widths over 32 fail the tag.
  if (glyphBits > 32 || advanceBits > 32) return false;
  TextRecord state;
  while (t.ok()) {
    uint8_t flags = t.u8();
    // A zero flags byte ends the records.
    if (flags == 0 || !t.ok()) break;
    if (flags & 0x08) state.fontId = Key(t.u16());
    if (flags & 0x04) state.color = version == 2 ? ReadRGBA(t) : ReadRGB(t);
    if (flags & 0x01) state.x = t.s16();
    if (flags & 0x02) state.y = t.s16();
    // The height is present only with a font change, after the offsets.
    if (flags & 0x08) state.height = t.u16();
    size_t count = t.u8();
    // Glyph entries are packed in bits: 10 glyphs of 8 + 8 bits need (160 + 7) / 8 = 20 bytes.
    if (!t.need((count * static_cast<size_t>(glyphBits + advanceBits) + 7) / 8)) return false;
    // Each record starts from the running state, so font, colour and position carry over. state.x
    // advances by each glyph's advance until a record sets a new x.
    TextRecord rec = state;
    rec.glyphs.clear();
    for (size_t i = 0; i < count; ++i) {
      uint32_t index = t.ubits(glyphBits);
      float advance = static_cast<float>(t.sbits(advanceBits));
      rec.glyphs.emplace_back(index, advance);
      state.x += advance;
    }
    // Each record's glyph bits end on a byte boundary.
    t.align();
    text->records.push_back(std::move(rec));
  }
  if (!t.ok()) return false;
  Define(id, Make(Character::TextKind, &Character::text, text));
  return true;
}

bool Parser::EditTextTag(Reader& t) {
  uint16_t id = t.u16();
  auto e = std::make_shared<EditText>();
  e->bounds = ReadRect(t);
  uint8_t f1 = t.u8(), f2 = t.u8();
  bool hasText = f1 & 0x80;
  e->wordWrap = f1 & 0x40;
  e->multiline = f1 & 0x20;
  e->password = f1 & 0x10;
  bool hasColor = f1 & 0x04, hasMax = f1 & 0x02, hasFont = f1 & 0x01;
  bool hasFontClass = f2 & 0x80;
  e->autoSize = f2 & 0x40;
  bool hasLayout = f2 & 0x20;
  e->border = f2 & 0x08;
  e->html = f2 & 0x02;
  e->useOutlines = f2 & 0x01;
  if (hasFont) e->fontId = Key(t.u16());
  if (hasFontClass) t.str();
  // The height is set only when a font or font class is given. Otherwise it keeps 240 twips.
  if (hasFont || hasFontClass) e->height = t.u16();
  if (hasColor) e->color = ReadRGBA(t);
  // The maximum length is read and dropped.
  if (hasMax) t.u16();
  if (hasLayout) {
    e->align = t.u8();
    e->leftMargin = t.u16();
    e->rightMargin = t.u16();
    e->indent = t.u16();
    e->leading = t.s16();
  }
  // The variable name is always present.
  e->variable = t.str();
  if (hasText) e->text = t.str();
  if (!t.ok()) return false;
  Define(id, Make(Character::EditTextKind, &Character::editText, e));
  return true;
}

bool Parser::Video(Reader& t) {
  uint16_t id = t.u16();
  auto v = std::make_shared<VideoStream>();
  v->frameCount = t.u16();
  v->width = t.u16();
  v->height = t.u16();
  v->smoothing = t.u8() & 0x01;
  v->codec = t.u8();
  if (!t.ok()) return false;
  Define(id, Make(Character::VideoKind, &Character::video, v));
  return true;
}

bool Parser::VideoFrameTag(Reader& t) {
  uint16_t id = t.u16();
  int number = t.u16();
  if (!t.ok()) return false;
  auto it = movie_->dictionary.find(Key(id));
  if (it == movie_->dictionary.end() || it->second.kind != Character::VideoKind) {
    WarnOnce(3000, "video frame for an unknown stream ignored");
    return true;
  }
  // The rest of the tag becomes the packet for that frame number. A repeated number replaces the
  // earlier packet.
  it->second.video->frames[number].assign(t.here(), t.here() + t.left());
  return true;
}

bool Parser::BitmapTag(int code, Reader& t) {
  uint16_t id = t.u16();
  if (!t.ok()) return false;
  std::string error;
  std::shared_ptr<Bitmap> bitmap;
  switch (code) {
    case 6:
      // Code 6 is decoded with the shared tables from tag 8; code 21 below is decoded without
      // them.
      bitmap = DecodeJpeg(t.here(), t.left(), jpegTables_.data(), jpegTables_.size(), nullptr, 0,
                          &error);
      break;
    case 21:
      bitmap = DecodeJpeg(t.here(), t.left(), nullptr, 0, nullptr, 0, &error);
      break;
    case 35:
    case 90: {
      uint32_t alphaOffset = t.u32();
      if (code == 90) t.u16();  // deblocking
      // alphaOffset is the length of the image data, and the rest of the tag is the alpha plane.
      if (!t.ok() || alphaOffset > t.left()) return false;
      bitmap = DecodeJpeg(t.here(), alphaOffset, nullptr, 0, t.here() + alphaOffset,
                          t.left() - alphaOffset, &error);
      break;
    }
    case 20:
    case 36: {
      int format = t.u8();
      int width = t.u16(), height = t.u16();
      // Format 3 stores the colour count minus 1, so 0 means one colour.
      int colours = format == 3 ? t.u8() + 1 : 0;
      if (!t.ok()) return false;
      bitmap = DecodeLossless(format, width, height, colours, code == 36, t.here(), t.left(),
                              &error);
      break;
    }
    default:
      return false;
  }
  // A bitmap that does not decode is warned about and left undefined, but the tag still counts as
  // read.
  if (!bitmap) {
    Warn("bitmap " + std::to_string(id) + " not decoded: " + error);
    return true;
  }
  // A decoded bitmap may still carry a note, such as a short alpha plane.
  if (!error.empty()) Warn("bitmap " + std::to_string(id) + ": " + error);
  Define(id, Make(Character::BitmapKind, &Character::bitmap, bitmap));
  return true;
}

}  // namespace

std::unique_ptr<Movie> ParseMovie(const uint8_t* data, size_t size, const WarningSink& warn) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<Movie> {
    if (warn) warn(why);
    return nullptr;
  };
  if (!data || size < 8) return fail("not an SWF file (too short)");
  char kind = static_cast<char>(data[0]);
  // The first byte selects plain, zlib or LZMA, followed by "WS".
  if ((kind != 'F' && kind != 'C' && kind != 'Z') || data[1] != 'W' || data[2] != 'S')
    return fail("not an SWF file");
  auto movie = std::make_unique<Movie>();
  movie->version = data[3];
  // The declared length of the whole file, little-endian, including the 8 header bytes.
  uint32_t fileLength = data[4] | (data[5] << 8) | (data[6] << 16) | (static_cast<uint32_t>(data[7]) << 24);
  if (fileLength > kMaxMovieBytes)
    return fail("movie declares " + std::to_string(fileLength) + " bytes, more than the " +
                std::to_string(kMaxMovieBytes >> 20) + " MiB accepted");
  // A length below 8 is taken as 8, so bodySize cannot wrap around.
  if (fileLength < 8) fileLength = 8;
  size_t bodySize = fileLength - 8;
  std::vector<uint8_t> body;
  const uint8_t* bodyData = data + 8;
  if (kind == 'F') {
    // A plain movie is read in place, cut to the bytes actually present.
    if (size - 8 < bodySize) {
      if (warn) warn("movie shorter than its header declares");
      bodySize = size - 8;
    }
  } else {
    bool truncated = false;
    bool ok = false;
    if (kind == 'C') {
      ok = Inflate(data + 8, size - 8, bodySize, &body, &truncated);
    } else {
      // The LZMA form needs 17 bytes: bytes 8 to 11 are not read, the 5 property bytes are at 12,
      // and the data starts at 17.
      if (size < 17) return fail("LZMA movie too short");
      ok = Unlzma(data + 12, data + 17, size - 17, bodySize, &body, &truncated);
    }
    if (!ok) return fail("movie data cannot be decompressed");
    if (truncated && warn) warn("compressed movie data ends early");
    bodyData = body.data();
    bodySize = body.size();
  }
  Reader r(bodyData, bodySize);
  movie->frameSize = ReadRect(r);
  // The frame rate is 8.8 fixed point: 0x1800 is 24 frames per second.
  movie->frameRate = r.u16() / 256.0f;
  movie->declaredFrameCount = r.u16();
  if (!r.ok()) return fail("movie header is truncated");
  Parser parser(movie.get(), warn);
  // Tag problems from here on are only warned about, and the movie is returned whatever they were.
  parser.ReadTags(r, &movie->root, false, 0);
  return movie;
}

}  // namespace swf
