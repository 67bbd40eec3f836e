// Bounds-checked reading of SWF data: little-endian integers, fixed-point
// numbers, bit fields and strings. Reading past the end never touches memory
// outside the span: it yields zeros and clears ok(), which the tag parsers
// check once at the end of each record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace swf {

class Reader {
 public:
  Reader() = default;
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t left() const { return pos_ < size_ ? size_ - pos_ : 0; }
  const uint8_t* here() const { return data_ + (pos_ < size_ ? pos_ : size_); }

  // True when n more bytes can be read; otherwise marks the reader failed.
  bool need(size_t n) {
    if (n > left()) {
      ok_ = false;
      return false;
    }
    return true;
  }
  void skip(size_t n) {
    align();
    if (!need(n)) {
      pos_ = size_;
      return;
    }
    pos_ += n;
  }
  void seek(size_t p) {
    bitCount_ = 0;
    if (p > size_) {
      ok_ = false;
      p = size_;
    }
    pos_ = p;
  }

  uint8_t u8() {
    align();
    if (!need(1)) return 0;
    return data_[pos_++];
  }
  uint16_t u16() {
    align();
    if (!need(2)) return 0;
    uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  uint32_t u32() {
    align();
    if (!need(4)) return 0;
    uint32_t v = static_cast<uint32_t>(data_[pos_]) | (static_cast<uint32_t>(data_[pos_ + 1]) << 8) |
                 (static_cast<uint32_t>(data_[pos_ + 2]) << 16) |
                 (static_cast<uint32_t>(data_[pos_ + 3]) << 24);
    pos_ += 4;
    return v;
  }
  int16_t s16() { return static_cast<int16_t>(u16()); }
  int32_t s32() { return static_cast<int32_t>(u32()); }
  // 8.8 and 16.16 fixed point.
  float fixed8() { return static_cast<float>(s16()) / 256.0f; }
  float fixed16() { return static_cast<float>(s32()) / 65536.0f; }
  float f32() {
    uint32_t b = u32();
    float f;
    static_assert(sizeof f == sizeof b);
    __builtin_memcpy(&f, &b, sizeof f);
    return f;
  }
  // An action's double: two little-endian 32-bit halves, high half first.
  double f64Swapped() {
    uint64_t hi = u32();
    uint64_t lo = u32();
    uint64_t b = (hi << 32) | lo;
    double d;
    __builtin_memcpy(&d, &b, sizeof d);
    return d;
  }
  // SWF 10 encoded u32 (1 to 5 bytes of 7 bits).
  uint32_t encodedU32() {
    uint32_t v = 0;
    for (int i = 0; i < 5; ++i) {
      uint8_t b = u8();
      v |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
    }
    return v;
  }
  // A NUL-terminated string; an unterminated one ends at the span's end.
  std::string str() {
    align();
    std::string s;
    while (pos_ < size_ && data_[pos_] != 0) s.push_back(static_cast<char>(data_[pos_++]));
    if (pos_ < size_) ++pos_;
    else ok_ = false;
    return s;
  }
  // A string of n bytes (a font name, a label with a length prefix).
  std::string bytes(size_t n) {
    align();
    if (!need(n)) return std::string();
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }

  // Bit fields, most significant bit first; byte reads realign.
  uint32_t ubits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (bitCount_ == 0) {
        if (!need(1)) return 0;
        bitBuffer_ = data_[pos_++];
        bitCount_ = 8;
      }
      --bitCount_;
      v = (v << 1) | ((bitBuffer_ >> bitCount_) & 1u);
    }
    return v;
  }
  int32_t sbits(int n) {
    if (n <= 0) return 0;
    if (n > 32) n = 32;
    uint32_t v = ubits(n);
    if (n < 32 && (v & (1u << (n - 1)))) v |= ~0u << n;
    return static_cast<int32_t>(v);
  }
  float fbits(int n) { return static_cast<float>(sbits(n)) / 65536.0f; }
  bool bit() { return ubits(1) != 0; }
  void align() { bitCount_ = 0; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  uint8_t bitBuffer_ = 0;
  int bitCount_ = 0;
  bool ok_ = true;
};

}  // namespace swf
