/*
 * Unpacks HAP frames into raw DXT block bytes. UnpackHapFrame reads the outer section header with
 * ReadSection, takes the texture format from the type's low nibble and the second-stage compressor
 * from its high nibble, then either copies or Snappy-decodes the payload in one piece through
 * AppendChunk, or walks a chunked frame's decode instructions in UnpackChunks, which calls
 * AppendChunk once per chunk. Every append is capped by the byte count HapBlockBytes derives from
 * the picture size, and the finished output must match that count exactly.
 */
#include "media/hap.h"

#include <snappy-c.h>

#include <cstring>

namespace {

// Second-stage compressors (high nibble of a section type).
constexpr uint8_t kNone = 0xA, kSnappy = 0xB, kComplex = 0xC;
// Sections inside the decode instructions of a chunked frame.
constexpr uint8_t kInstructions = 0x01, kCompressorTable = 0x02, kSizeTable = 0x03,
                  kOffsetTable = 0x04;

// Little-endian reads: Le24 builds a value from three bytes and Le32 adds a fourth on top, so the
// bytes 10 00 00 give 16.
uint32_t Le24(const uint8_t* p) { return p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16); }
uint32_t Le32(const uint8_t* p) { return Le24(p) | (uint32_t(p[3]) << 24); }

// One parsed section: `type` is the header's fourth byte, `data` points past the header into the
// caller's buffer, and `total` is the step to the next section.
struct Section {
  uint8_t type = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t total = 0;  // header and data
};

// Reads the section at the start of [p, p + n); false when its header or
// its data runs past the end.
bool ReadSection(const uint8_t* p, size_t n, Section* s) {
  if (n < 4) return false;
  size_t header = 4;
  size_t size = Le24(p);
  // A 24-bit size of zero means the real size follows as a 32-bit value, which makes the header 8
  // bytes instead of 4.
  if (size == 0) {
    if (n < 8) return false;
    size = Le32(p + 4);
    header = 8;
  }
  // Written as size > n - header, not header + size > n, so a huge 32-bit size cannot wrap; n >=
  // header is already known here.
  if (size > n - header) return false;
  s->type = p[3];
  s->data = p + header;
  s->size = size;
  s->total = header + size;
  return true;
}

// Only the low nibble picks the format and the compressor nibble is ignored, so 0xAB and 0xBB both
// give Dxt1.
HapTexture TextureOf(uint8_t type) {
  if (type == 0x0D) return HapTexture::Other;  // several images
  switch (type & 0x0F) {
    case 0xB: return HapTexture::Dxt1;
    case 0xE: return HapTexture::Dxt5;
    case 0xF: return HapTexture::YCoCgDxt5;
    default: return HapTexture::Other;
  }
}

// Appends one chunk, decompressed by `compressor`, without letting the
// output grow past `limit` bytes.
bool AppendChunk(uint8_t compressor, const uint8_t* p, size_t n, size_t limit,
                 std::vector<uint8_t>* out, std::string* why) {
  // `limit - have` is the room left; it cannot wrap because the output starts empty and every
  // append is checked against the same limit.
  const size_t have = out->size();
  if (compressor == kNone) {
    if (n > limit - have) {
      *why = "texture data larger than the picture";
      return false;
    }
    out->insert(out->end(), p, p + n);
    return true;
  }
  if (compressor != kSnappy) {
    *why = "unknown second-stage compressor";
    return false;
  }
  size_t length = 0;
  // The Snappy stream states its decoded length up front, so the limit is checked before the
  // vector grows.
  if (snappy_uncompressed_length(reinterpret_cast<const char*>(p), n, &length) != SNAPPY_OK) {
    *why = "damaged Snappy data";
    return false;
  }
  if (length > limit - have) {
    *why = "texture data larger than the picture";
    return false;
  }
  out->resize(have + length);
  size_t got = length;
  if (snappy_uncompress(reinterpret_cast<const char*>(p), n,
                        reinterpret_cast<char*>(out->data() + have), &got) != SNAPPY_OK ||
      got != length) {
    // A failed or short decode shrinks the vector back, so the partial chunk leaves nothing
    // behind.
    out->resize(have);
    *why = "damaged Snappy data";
    return false;
  }
  return true;
}

// In a chunked frame the top section's data starts with a decode-instructions section holding a
// compressor table (one byte per chunk), a size table and an optional offset table (32-bit
// little-endian entries); the chunk bytes follow the instructions.
bool UnpackChunks(const Section& top, size_t limit, std::vector<uint8_t>* out, std::string* why) {
  Section instructions;
  if (!ReadSection(top.data, top.size, &instructions) || instructions.type != kInstructions) {
    *why = "chunked frame without decode instructions";
    return false;
  }
  const uint8_t* compressors = nullptr;
  const uint8_t* sizes = nullptr;
  const uint8_t* offsets = nullptr;
  size_t chunkCount = 0, sizeCount = 0, offsetCount = 0;
  for (size_t at = 0; at < instructions.size;) {
    Section s;
    if (!ReadSection(instructions.data + at, instructions.size - at, &s)) {
      *why = "damaged decode instructions";
      return false;
    }
    // Unknown subsection types are stepped over, and a repeated table replaces the earlier one.
    if (s.type == kCompressorTable) {
      compressors = s.data;
      chunkCount = s.size;
    } else if (s.type == kSizeTable) {
      sizes = s.data;
      sizeCount = s.size / 4;
    } else if (s.type == kOffsetTable) {
      offsets = s.data;
      offsetCount = s.size / 4;
    }
    at += s.total;
  }
  // The compressor table fixes the chunk count; the size table, and the offset table when present,
  // need at least that many entries, and extra entries are ignored.
  if (!compressors || !sizes || chunkCount == 0 || sizeCount < chunkCount ||
      (offsets && offsetCount < chunkCount)) {
    *why = "incomplete chunk tables";
    return false;
  }
  const uint8_t* frame = top.data + instructions.total;
  const size_t frameSize = top.size - instructions.total;
  size_t next = 0;
  for (size_t i = 0; i < chunkCount; ++i) {
    const size_t size = Le32(sizes + 4 * i);
    // Without an offset table chunks are read back to back: sizes 100 and 50 give offsets 0 and
    // 100.
    const size_t offset = offsets ? Le32(offsets + 4 * i) : next;
    // Both tests avoid adding offset and size, so large table values cannot wrap past the frame's
    // end.
    if (offset > frameSize || size > frameSize - offset) {
      *why = "chunk outside the frame";
      return false;
    }
    if (!AppendChunk(compressors[i], frame + offset, size, limit, out, why)) return false;
    next = offset + size;
  }
  return true;
}

}  // namespace

size_t HapBlockBytes(HapTexture texture, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  // Each 4x4 block, partial ones counted whole, takes 8 bytes in DXT1 and 16 in DXT5: a 10x6
  // picture has 3 x 2 = 6 blocks, so 48 or 96 bytes.
  const size_t blocks = size_t((width + 3) / 4) * size_t((height + 3) / 4);
  switch (texture) {
    case HapTexture::Dxt1: return blocks * 8;
    case HapTexture::Dxt5:
    case HapTexture::YCoCgDxt5: return blocks * 16;
    default: return 0;
  }
}

HapTexture HapFrameTexture(const uint8_t* data, size_t size) {
  if (!data || size < 4) return HapTexture::None;
  return TextureOf(data[3]);
}

bool UnpackHapFrame(const uint8_t* data, size_t size, int width, int height, HapTexture* texture,
                    std::vector<uint8_t>* blocks, std::string* why) {
  std::string reason;
  // A null `why` points at a local string so the helpers can always write their reason.
  if (!why) why = &reason;
  blocks->clear();
  Section top;
  if (!data || !ReadSection(data, size, &top)) {
    *why = "frame shorter than its header says";
    return false;
  }
  *texture = TextureOf(top.type);
  // Only HAP and HAP Alpha are unpacked; YCoCgDxt5 is refused here even though HapBlockBytes can
  // size it.
  if (*texture != HapTexture::Dxt1 && *texture != HapTexture::Dxt5) {
    *why = "not a HAP or HAP Alpha frame";
    return false;
  }
  const size_t expected = HapBlockBytes(*texture, width, height);
  if (expected == 0) {
    *why = "no picture size";
    return false;
  }
  const uint8_t compressor = top.type >> 4;
  bool ok = false;
  // 0xC means chunked; any other compressor nibble is treated as a single chunk, and AppendChunk
  // rejects anything but 0xA and 0xB.
  if (compressor == kComplex) {
    ok = UnpackChunks(top, expected, blocks, why);
  } else {
    ok = AppendChunk(compressor, top.data, top.size, expected, blocks, why);
  }
  if (!ok) return false;
  // The limit only caps growth, so a payload that decodes short is caught here.
  if (blocks->size() != expected) {
    *why = "texture data smaller than the picture";
    return false;
  }
  return true;
}
