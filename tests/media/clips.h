// Test clips made at test time with the ffmpeg tool from raw frames whose
// content the tests know: frame n shows n in binary as eight blocks (white
// for a set bit, black otherwise), so any codec that keeps a picture
// recognisable keeps the number readable.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace clips {

constexpr int kW = 128, kH = 96;  // 4 x 2 blocks of 32 x 48

// Block of bit b: columns b % 4, rows b / 4 (top row first).
inline void BlockCentre(int bit, int* x, int* y) {
  *x = (bit % 4) * 32 + 16;
  *y = (bit / 4) * 48 + 24;
}

// RGBA frames of `count` numbered pictures; alpha as given.
inline std::string NumberedFrames(int count, uint8_t alpha = 255) {
  std::string raw(size_t(kW) * kH * 4 * count, '\0');
  for (int n = 0; n < count; ++n) {
    uint8_t* f = reinterpret_cast<uint8_t*>(raw.data()) + size_t(n) * kW * kH * 4;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int bit = (y / 48) * 4 + x / 32;
        const uint8_t v = ((n >> bit) & 1) ? 255 : 0;
        uint8_t* p = f + (size_t(y) * kW + x) * 4;
        p[0] = p[1] = p[2] = v;
        p[3] = alpha;
      }
  }
  return raw;
}

// Runs the ffmpeg tool quietly; true when it succeeded.
inline bool Ffmpeg(const std::string& args) {
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// A clip of `count` numbered frames at `fps`, encoded with `codec` (ffmpeg
// output options) into `name` inside a directory shared by the test
// program. Made once per program; "" when ffmpeg cannot make it.
inline std::string Numbered(const std::string& name, const std::string& codec, int count,
                            int fps = 25, uint8_t alpha = 255, const std::string& filter = "") {
  static TempDir dir;
  static std::map<std::string, std::string> made;
  auto found = made.find(name);
  if (found != made.end()) return found->second;
  const std::string raw = dir.file(name + ".rgba");
  {
    std::ofstream out(raw, std::ios::binary);
    out << NumberedFrames(count, alpha);
  }
  const std::string path = dir.file(name);
  const std::string args = "-f rawvideo -pix_fmt rgba -s " + std::to_string(kW) + "x" +
                           std::to_string(kH) + " -r " + std::to_string(fps) + " -i " + raw +
                           " " + filter + " " + codec + " " + path;
  const std::string result = Ffmpeg(args) ? path : "";
  std::filesystem::remove(raw);
  made[name] = result;
  return result;
}

// Reads the number of a bottom-up 16-bit (X1R5G5B5) or 32-bit frame.
inline int NumberOfFrame(const uint8_t* bits, int pitch, int bytesPerPixel, bool bottomUp) {
  int n = 0;
  for (int b = 0; b < 8; ++b) {
    int x = 0, y = 0;
    BlockCentre(b, &x, &y);
    const int row = bottomUp ? kH - 1 - y : y;
    const uint8_t* p = bits + size_t(row) * pitch + size_t(x) * bytesPerPixel;
    int green = 0;
    if (bytesPerPixel == 2) {
      const uint16_t v = uint16_t(p[0] | (p[1] << 8));
      green = ((v >> 5) & 31) * 255 / 31;
    } else {
      green = p[1];
    }
    if (green > 128) n |= 1 << b;
  }
  return n;
}

// The same on 0xAARRGGBB pixels of a w x h picture the clip was stretched
// over, top row first.
inline int NumberOfPixels(const std::vector<uint32_t>& px, int w, int h) {
  int n = 0;
  for (int b = 0; b < 8; ++b) {
    int x = 0, y = 0;
    BlockCentre(b, &x, &y);
    const uint32_t p = px[size_t(y * h / kH) * w + size_t(x * w / kW)];
    if (((p >> 8) & 0xFF) > 128) n |= 1 << b;
  }
  return n;
}

}  // namespace clips
