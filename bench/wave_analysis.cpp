// Music analysis speed: tarn-wave's work (decode, band references, beats,
// Wave events at 20 per second) in seconds of music per second, next to
// decoding alone; and the per-frame cost of live analysis next to the
// 60 fps frame budget and to one bare FFT of the same size.
//
//   bench_wave_analysis [MUSIC]   (default: the demo's music)
#include <aubio/aubio.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "player/music_decoder.h"
#include "player/wave_analysis.h"

namespace {
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}
}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  const std::string music = argc > 1 ? argv[1] : TARN_DEMO_DIR "/music.ogg";

  auto t0 = std::chrono::steady_clock::now();
  std::vector<float> mono;
  if (!DecodeAudioFile(music, kWaveSampleRate, 1, &mono)) {
    fprintf(stderr, "cannot decode %s\n", music.c_str());
    return 1;
  }
  const double decode = Seconds(t0);
  const double length = static_cast<double>(mono.size()) / kWaveSampleRate;

  t0 = std::chrono::steady_clock::now();
  WaveAnalyzer analyzer;
  std::string error;
  analyzer.LoadFile(music, &error);
  BeatAnalysis beats = analyzer.Beats();
  std::string text = FormatWaveScript(analyzer, 20.0, "music", beats);
  const double whole = Seconds(t0);
  printf("tarn-wave on %.1f s of music: %.3f s, %.0f s of music per second\n", length, whole, length / whole);
  printf("  peer: decoding alone %.3f s, %.0f s of music per second (analysis = %.1fx decoding)\n", decode,
         length / decode, whole / decode);

  // Live analysis: one frame's values, at 60 frames per second of music.
  const int frames = static_cast<int>(length * 60.0);
  volatile int sink = 0;
  t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < frames; ++k) sink = sink + analyzer.ValuesAt(k / 60.0)[1];
  const double perFrame = Seconds(t0) / frames;
  aubio_fft_t* fft = new_aubio_fft(kWaveWindow);
  fvec_t* in = new_fvec(kWaveWindow);
  cvec_t* out = new_cvec(kWaveWindow);
  for (int i = 0; i < kWaveWindow; ++i) in->data[i] = mono[static_cast<size_t>(i) % mono.size()];
  t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < frames; ++k) aubio_fft_do(fft, in, out);
  const double perFft = Seconds(t0) / frames;
  printf("live analysis: %.1f us per frame = %.3f%% of a 60 fps frame (16667 us)\n", perFrame * 1e6,
         perFrame * 1e6 / 16667.0 * 100.0);
  printf("  peer: one bare %d-point FFT %.1f us (live analysis = %.1fx the FFT)\n", kWaveWindow, perFft * 1e6,
         perFrame / perFft);
  del_cvec(out);
  del_fvec(in);
  del_aubio_fft(fft);
  return sink == -1;
}
