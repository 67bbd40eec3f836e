// Helpers of the SWF player tests: play a written movie and read pixels.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/swf_writer.h"
#include "swf/player.h"

using namespace swfw;

// A player on a movie, collecting its warnings.
struct Played {
  swf::Player player;
  std::vector<std::string> warnings;
  bool ok = false;
  explicit Played(const Bytes& movie) {
    player.SetWarningSink([this](const std::string& w) { warnings.push_back(w); });
    ok = player.LoadMemory(reinterpret_cast<const uint8_t*>(movie.data()), movie.size());
  }
  std::vector<uint32_t> Paint(int w = 320, int h = 240, bool background = true) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, 0xDEADBEEF);
    player.Paint(px.data(), w, h, w * 4, background);
    return px;
  }
  bool Warned(const std::string& part) const {
    for (const auto& w : warnings)
      if (w.find(part) != std::string::npos) return true;
    return false;
  }
  std::string AllWarnings() const {
    std::string s;
    for (const auto& w : warnings) s += w + "\n";
    return s;
  }
};

inline uint32_t At(const std::vector<uint32_t>& px, int w, int x, int y) {
  return px[static_cast<size_t>(y) * w + x];
}

// Each channel within `tolerance`.
inline ::testing::AssertionResult Near(uint32_t got, uint32_t want, int tolerance = 1) {
  for (int shift = 0; shift < 32; shift += 8) {
    int a = (got >> shift) & 255, b = (want >> shift) & 255;
    if (std::abs(a - b) > tolerance) {
      char buf[96];
      snprintf(buf, sizeof buf, "got 0x%08X, want 0x%08X (+-%d)", got, want, tolerance);
      return ::testing::AssertionFailure() << buf;
    }
  }
  return ::testing::AssertionSuccess();
}

// A movie of a 320 x 240 stage (one pixel = 20 twips), white background.
inline Bytes Stage(std::vector<Bytes> tags, double fps = 10, char kind = 'F', int frames = 1,
                   int version = 10) {
  tags.insert(tags.begin(), Background(0xFFFFFF));
  tags.push_back(End());
  return Movie(tags, 320, 240, fps, frames, kind, version);
}

// A shape of one solid rectangle, given in pixels.
inline Bytes RectShape(uint16_t id, int x0, int y0, int x1, int y1, uint32_t argb, int version = 3) {
  ShapeBuilder s(version);
  int f = s.Solid(argb);
  s.Rect(x0 * 20, y0 * 20, x1 * 20, y1 * 20, f);
  return s.Tag(id, x0 * 20, x1 * 20, y0 * 20, y1 * 20);
}
