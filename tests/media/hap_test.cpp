// The HAP frame parser on frames built by hand: plain, Snappy and chunked
// frames unpack to their blocks; damaged ones are refused with a reason,
// never read past their end.
#include <gtest/gtest.h>
#include <snappy-c.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/hap.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A section: 24-bit size (or 0 and a 32-bit size when `wide`), type, data.
Bytes Section(uint8_t type, const Bytes& data, bool wide = false) {
  const size_t n = data.size();
  Bytes out;
  if (wide) {
    out = {0, 0, 0, type, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  } else {
    out = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), type};
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes Snappy(const Bytes& raw) {
  size_t n = snappy_max_compressed_length(raw.size());
  Bytes out(n);
  snappy_compress(reinterpret_cast<const char*>(raw.data()), raw.size(),
                  reinterpret_cast<char*>(out.data()), &n);
  out.resize(n);
  return out;
}

Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 8 x 8 pixels of DXT1: four blocks of 8 bytes, each filled with its index.
Bytes Blocks() {
  Bytes b(32);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i / 8 + 1);
  return b;
}

// A chunked DXT1 frame: two chunks, the first Snappy, the second plain.
Bytes Chunked(bool offsets, uint32_t secondSize = 16) {
  const Bytes blocks = Blocks();
  const Bytes first = Snappy(Bytes(blocks.begin(), blocks.begin() + 16));
  const Bytes second(blocks.begin() + 16, blocks.end());
  Bytes tables = Cat({Section(0x02, {0x0B, 0x0A}),
                      Section(0x03, Cat({Le32(uint32_t(first.size())), Le32(secondSize)}))});
  if (offsets) tables = Cat({tables, Section(0x04, Cat({Le32(0), Le32(uint32_t(first.size()))}))});
  return Section(0xCB, Cat({Section(0x01, tables), first, second}));
}

}  // namespace

TEST(HapFrames, PlainSnappyAndChunkedFramesUnpack) {
  const Bytes blocks = Blocks();
  struct { const char* what; Bytes frame; } cases[] = {
      {"plain", Section(0xAB, blocks)},
      {"plain, wide header", Section(0xAB, blocks, true)},
      {"snappy", Section(0xBB, Snappy(blocks))},
      {"chunked", Chunked(false)},
      {"chunked with offsets", Chunked(true)},
  };
  for (const auto& c : cases) {
    HapTexture texture = HapTexture::None;
    Bytes out;
    std::string why;
    ASSERT_TRUE(UnpackHapFrame(c.frame.data(), c.frame.size(), 8, 8, &texture, &out, &why))
        << c.what << ": " << why;
    EXPECT_EQ(texture, HapTexture::Dxt1) << c.what;
    EXPECT_EQ(out, blocks) << c.what;
  }
  // DXT5 of a 5 x 3 picture: 2 x 1 blocks of 16 bytes.
  const Bytes dxt5(32, 7);
  HapTexture texture = HapTexture::None;
  Bytes out;
  ASSERT_TRUE(UnpackHapFrame(Section(0xAE, dxt5).data(), 36, 5, 3, &texture, &out, nullptr));
  EXPECT_EQ(texture, HapTexture::Dxt5);
  EXPECT_EQ(HapBlockBytes(HapTexture::Dxt5, 5, 3), 32u);
}

TEST(HapFrames, DamagedFramesAreRefused) {
  const Bytes blocks = Blocks();
  Bytes badSnappy = Section(0xBB, Snappy(blocks));
  badSnappy[4] = 0xFF;  // an uncompressed length far too large
  Bytes bigChunk = Chunked(false, 1000);
  struct { const char* what; Bytes frame; } cases[] = {
      {"empty", {}},
      {"header only", {8, 0, 0}},
      {"size past the end", Bytes{40, 0, 0, 0xAB, 1, 2}},
      {"too little data", Section(0xAB, Bytes(blocks.begin(), blocks.begin() + 24))},
      {"too much data", Section(0xAB, Cat({blocks, blocks}))},
      {"HAP Q", Section(0xAF, Bytes(64))},
      {"unknown compressor", Section(0xDB, blocks)},
      {"damaged snappy", badSnappy},
      {"chunk past the frame", bigChunk},
      {"chunked without instructions", Section(0xCB, blocks)},
  };
  for (const auto& c : cases) {
    HapTexture texture = HapTexture::None;
    Bytes out;
    std::string why;
    EXPECT_FALSE(UnpackHapFrame(c.frame.data(), c.frame.size(), 8, 8, &texture, &out, &why))
        << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
  EXPECT_EQ(HapFrameTexture(nullptr, 0), HapTexture::None);
  EXPECT_EQ(HapFrameTexture(Section(0xBF, {}).data(), 4), HapTexture::YCoCgDxt5);
}
