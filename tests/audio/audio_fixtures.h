// Small audio fixtures made on the fly: a test signal, a hand-written WAV
// writer and a correlation measure.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Interleaved stereo float: a few tones with a slow tremolo, different in
// each channel, non-zero from the very first frame (so that the start of
// the music can be found in what a device played).
inline std::vector<float> TestSignal(int rate, double seconds) {
  const int frames = static_cast<int>(rate * seconds);
  std::vector<float> s(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / rate;
    double env = 0.6 + 0.4 * std::cos(2 * M_PI * 1.7 * t);
    s[2 * i] = static_cast<float>(env * (0.3 * std::cos(2 * M_PI * 330 * t) +
                                         0.15 * std::sin(2 * M_PI * 523 * t + 1.0)));
    s[2 * i + 1] = static_cast<float>(env * (0.25 * std::cos(2 * M_PI * 196 * t + 0.5) +
                                             0.1 * std::sin(2 * M_PI * 880 * t)));
  }
  return s;
}

inline void WriteWav16(const std::string& path, const std::vector<int16_t>& pcm, int rate,
                       int channels) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  auto u32 = [&](uint32_t v) { fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { fwrite(&v, 2, 1, f); };
  uint32_t dataBytes = static_cast<uint32_t>(pcm.size() * 2);
  fwrite("RIFF", 1, 4, f);
  u32(36 + dataBytes);
  fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);
  u16(static_cast<uint16_t>(channels));
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * channels * 2));
  u16(static_cast<uint16_t>(channels * 2));
  u16(16);
  fwrite("data", 1, 4, f);
  u32(dataBytes);
  fwrite(pcm.data(), 2, pcm.size(), f);
  fclose(f);
}

// Normalised correlation of `b` shifted by `lag` frames against `a`, both
// interleaved stereo, over the frames they share.
inline double Correlation(const std::vector<float>& a, const std::vector<float>& b, long lag) {
  double ab = 0, aa = 0, bb = 0;
  long fa = static_cast<long>(a.size() / 2), fb = static_cast<long>(b.size() / 2);
  for (long i = 0; i < fa; ++i) {
    long j = i + lag;
    if (j < 0 || j >= fb) continue;
    for (int c = 0; c < 2; ++c) {
      double x = a[2 * i + c], y = b[2 * j + c];
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
  }
  if (aa == 0 || bb == 0) return 0;
  return ab / std::sqrt(aa * bb);
}
