// Music analysis into the six wave values that shaders read (WAVE and
// WAVEFREQ1..5): the level of the music and the energies of five frequency
// bands, each a byte 0..255 as the show script's Wave events carry them.
//
// The music is decoded to mono at kWaveSampleRate. The values at time t
// are measured on kWaveWindow samples centred on t:
//
//  - level (value 0): RMS of the window in dBFS, mapped linearly from
//    -60 dBFS (0) to 0 dBFS (255): a full-scale sine (-3 dBFS) gives 242,
//    typical mastered music -20..-10 dBFS gives 170..212;
//  - bands (values 1-5): energy of a Hann-windowed FFT in five log-spaced
//    bands, 40-120, 120-380, 380-1170, 1170-3590 and 3590-11025 Hz, in dB.
//    Each band is normalised over the whole track: its reference level is
//    the 99.5th percentile of the band over the track (measured every
//    kWaveStatsHop samples, whatever the output rate), raised where needed
//    to 20 dB below the loudest band's reference and to -70 dBFS, so that a
//    nearly empty band stays dark instead of amplifying noise. The
//    reference maps to 255 and 40 dB below it to 0.
//
// The same code serves `tarn-wave` (values written as Wave events) and the
// player's live analysis (values computed each frame at the show's time), so
// both give the same bytes for the same music and time.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int kWaveSampleRate = 22050;
constexpr int kWaveWindow = 2048;     // samples per measurement (93 ms)
constexpr int kWaveStatsHop = 1024;   // spacing of the normalisation statistics
constexpr int kWaveBands = 5;
// Band edges in Hz: band b spans [edge b, edge b+1); the last includes Nyquist.
extern const float kWaveBandEdges[kWaveBands + 1];

using WaveBytes = std::array<uint8_t, 6>;

struct BeatAnalysis {
  double bpm = 0.0;               // 0 when no tempo was found
  std::vector<double> beats;      // seconds
};

class WaveAnalyzer {
 public:
  WaveAnalyzer();
  ~WaveAnalyzer();
  WaveAnalyzer(const WaveAnalyzer&) = delete;
  WaveAnalyzer& operator=(const WaveAnalyzer&) = delete;

  // Decodes `path` (anything FFmpeg reads) and computes the band references.
  // False with the reason in `error` when the file has no decodable audio.
  bool LoadFile(const std::string& path, std::string* error);
  // Mono samples at kWaveSampleRate (tests, tools).
  void SetSamples(std::vector<float> samples);

  double DurationSeconds() const;
  bool empty() const { return samples_.empty(); }

  // The six values at `seconds` (before 0 or past the end: silence).
  // Not thread-safe: one analyzer per thread.
  WaveBytes ValuesAt(double seconds);
  // Band references in dBFS, after the floors (for tools and tests).
  const std::array<float, kWaveBands>& references() const { return refs_; }

  // Beat times and tempo by aubio's beat tracker.
  BeatAnalysis Beats() const;

  // Raw measurements at `seconds`: RMS level in dBFS and band energies in
  // dBFS (a full-scale sine's energy is 0 dB).
  void Measure(double seconds, float* levelDb, float bandDb[kWaveBands]);

 private:
  void ComputeReferences();

  std::vector<float> samples_;
  std::array<float, kWaveBands> refs_{};
  struct Fft;
  std::unique_ptr<Fft> fft_;
};

// Writes the analysis as show-script text: comment lines with the mapping,
// the tempo and the beat times, then one "TIME Wave L B1 B2 B3 B4 B5" line per
// 1/rate seconds from 0 to the end of the music.
std::string FormatWaveScript(WaveAnalyzer& analyzer, double rate, const std::string& musicName,
                             const BeatAnalysis& beats);
