/*
 * Measures a decoded mono track as the six wave bytes and as a beat grid. LoadFile or SetSamples
 * stores the samples and at once runs ComputeReferences, which calls Measure every kWaveStatsHop
 * samples across the whole track to fix each band's reference. ValuesAt then maps one Measure call
 * onto bytes against those references. Measure writes into the one Fft object's aubio buffers, so
 * calls on the same analyzer cannot overlap. Beats runs its own aubio tempo and onset objects over
 * the samples, and FormatWaveScript writes both results as show-script text.
 */
#include "player/wave_analysis.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "player/music_decoder.h"

const float kWaveBandEdges[kWaveBands + 1] = {40.0f, 120.0f, 380.0f, 1170.0f, 3590.0f, 11025.0f};

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr float kLevelFloorDb = -60.0f;    // level byte 0
constexpr float kBandRangeDb = 40.0f;      // reference - 40 dB = byte 0
constexpr float kBandSpreadDb = 20.0f;     // no band's reference below loudest - 20 dB
constexpr float kBandFloorDb = -70.0f;     // nor below -70 dBFS
constexpr double kReferencePercentile = 0.995;

// Maps 0..1 linearly onto 0..255, rounding to the nearest byte: 0.5 gives floor(127.5 + 0.5) =
// 128. The negated test also sends negative values and NaN to 0.
uint8_t ToByte(float unit) {
  if (!(unit > 0.0f)) return 0;  // also NaN
  if (unit >= 1.0f) return 255;
  return static_cast<uint8_t>(std::floor(unit * 255.0f + 0.5f));
}
}  // namespace

// Holds the aubio FFT and its buffers, the analysis window and each band's bin range. It is built
// once per analyzer and reused by every Measure call.
struct WaveAnalyzer::Fft {
  aubio_fft_t* fft = nullptr;
  fvec_t* in = nullptr;
  cvec_t* out = nullptr;
  std::vector<float> window;
  int bandFirst[kWaveBands] = {};
  int bandLast[kWaveBands] = {};  // exclusive
  // Divisor that turns summed bin energies into dB relative to a full-scale sine. It is set in the
  // constructor.
  double fullScaleEnergy = 1.0;

  Fft() {
    fft = new_aubio_fft(kWaveWindow);
    in = new_fvec(kWaveWindow);
    out = new_cvec(kWaveWindow);
    window.resize(kWaveWindow);
    // Periodic Hann window: the cosine divides by kWaveWindow, not kWaveWindow - 1.
    for (int i = 0; i < kWaveWindow; ++i)
      window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * i / kWaveWindow));
    // Number of one-sided FFT bins, DC to Nyquist inclusive: 1025 for a 2048-sample window.
    const int bins = kWaveWindow / 2 + 1;
    for (int b = 0; b < kWaveBands; ++b) {
      auto bin = [](float hz) {
        return static_cast<int>(std::ceil(hz * kWaveWindow / static_cast<double>(kWaveSampleRate)));
      };
      // A bin holds frequencies from k * 22050 / 2048 Hz. Rounding the edge up sends 40 Hz to bin
      // ceil(3.7) = 4 and 120 Hz to bin ceil(11.1) = 12, so band 0 sums bins 4..11. The next band
      // starts exactly where this one stops.
      bandFirst[b] = std::clamp(bin(kWaveBandEdges[b]), 0, bins);
      // The last band always runs to the Nyquist bin, whatever its nominal edge.
      bandLast[b] = b == kWaveBands - 1 ? bins : std::clamp(bin(kWaveBandEdges[b + 1]), 0, bins);
    }
    // One-sided spectral energy of a Hann-windowed sine of amplitude 1.
    fullScaleEnergy = 3.0 * kWaveWindow * static_cast<double>(kWaveWindow) / 32.0;
  }
  ~Fft() {
    if (out) del_cvec(out);
    if (in) del_fvec(in);
    if (fft) del_aubio_fft(fft);
  }
};

// The Fft is allocated eagerly, so Measure works even before any samples are set.
WaveAnalyzer::WaveAnalyzer() : fft_(std::make_unique<Fft>()) {}
WaveAnalyzer::~WaveAnalyzer() = default;

// On a decode failure the file is opened a second time only to obtain the decoder's error text. If
// that text is empty, a generic message naming the path is used instead.
bool WaveAnalyzer::LoadFile(const std::string& path, std::string* error) {
  std::vector<float> mono;
  if (!DecodeAudioFile(path, kWaveSampleRate, 1, &mono)) {
    AudioDecoder probe;
    probe.Open(path, kWaveSampleRate, 1);
    if (error) *error = probe.Error().empty() ? "cannot decode " + path : probe.Error();
    return false;
  }
  SetSamples(std::move(mono));
  return true;
}

// Every new set of samples recomputes the references. That costs one FFT per kWaveStatsHop
// samples: a 3-minute track of 3,969,000 samples takes about 3876.
void WaveAnalyzer::SetSamples(std::vector<float> samples) {
  samples_ = std::move(samples);
  ComputeReferences();
}

double WaveAnalyzer::DurationSeconds() const {
  return static_cast<double>(samples_.size()) / kWaveSampleRate;
}

// The window is centred on the rounded sample index, and samples outside the track count as zeros.
// At seconds = 0, the first index is -1024, so only the window's second half holds music.
void WaveAnalyzer::Measure(double seconds, float* levelDb, float bandDb[kWaveBands]) {
  Fft& f = *fft_;
  const int64_t n = static_cast<int64_t>(samples_.size());
  const int64_t centre = static_cast<int64_t>(std::floor(seconds * kWaveSampleRate + 0.5));
  const int64_t first = centre - kWaveWindow / 2;
  double sumSquares = 0.0;
  for (int i = 0; i < kWaveWindow; ++i) {
    const int64_t at = first + i;
    const float s = at >= 0 && at < n ? samples_[static_cast<size_t>(at)] : 0.0f;
    sumSquares += static_cast<double>(s) * s;
    f.in->data[i] = s * f.window[i];
  }
  // The level uses the unwindowed samples and the bands the windowed ones. The 1e-12 keeps the
  // logarithm finite: a silent window reads -240 dB.
  const double rms = std::sqrt(sumSquares / kWaveWindow);
  *levelDb = static_cast<float>(20.0 * std::log10(rms + 1e-12));
  aubio_fft_do(f.fft, f.in, f.out);
  for (int b = 0; b < kWaveBands; ++b) {
    double energy = 0.0;
    for (int k = f.bandFirst[b]; k < f.bandLast[b]; ++k)
      energy += static_cast<double>(f.out->norm[k]) * f.out->norm[k];
    // The 1e-20 bounds silence at -200 dB instead of minus infinity.
    bandDb[b] = static_cast<float>(10.0 * std::log10(energy / f.fullScaleEnergy + 1e-20));
  }
}

// The reference of a band is a high percentile of its energy over the track, then floored.
// Example: if the loudest band's reference is -10 dB, a band whose percentile is -45 dB is raised
// to -30 dB. A silent track leaves every band at -70 dB, because loudest starts at that floor.
void WaveAnalyzer::ComputeReferences() {
  std::vector<float> history[kWaveBands];
  const int64_t n = static_cast<int64_t>(samples_.size());
  for (int64_t at = 0; at < n; at += kWaveStatsHop) {
    float level, bands[kWaveBands];
    Measure(static_cast<double>(at) / kWaveSampleRate, &level, bands);
    for (int b = 0; b < kWaveBands; ++b) history[b].push_back(bands[b]);
  }
  float loudest = kBandFloorDb;
  for (int b = 0; b < kWaveBands; ++b) {
    std::vector<float>& h = history[b];
    float ref = kBandFloorDb;
    if (!h.empty()) {
      // The percentile index is truncated: with 1000 measurements, k = floor(999 * 0.995) = 994.
      // nth_element only reorders the local history.
      size_t k = static_cast<size_t>(kReferencePercentile * static_cast<double>(h.size() - 1));
      std::nth_element(h.begin(), h.begin() + static_cast<ptrdiff_t>(k), h.end());
      ref = h[k];
    }
    refs_[b] = ref;
    loudest = std::max(loudest, ref);
  }
  for (float& r : refs_) r = std::max({r, loudest - kBandSpreadDb, kBandFloorDb});
}

// Level example: -20 dBFS gives (-20 + 60) / 60 = 0.667, which is byte 170. Band example: with a
// reference of -10 dB, a band at -30 dB gives (-30 + 50) / 40 = 0.5, which is byte 128. An empty
// analyzer returns six zeros.
WaveBytes WaveAnalyzer::ValuesAt(double seconds) {
  WaveBytes v{};
  if (samples_.empty()) return v;
  float level, bands[kWaveBands];
  Measure(seconds, &level, bands);
  v[0] = ToByte((level - kLevelFloorDb) / -kLevelFloorDb);
  for (int b = 0; b < kWaveBands; ++b)
    v[1 + b] = ToByte((bands[b] - (refs_[b] - kBandRangeDb)) / kBandRangeDb);
  return v;
}

BeatAnalysis WaveAnalyzer::Beats() const {
  // aubio's beat tracker gives the tempo's octave and rough beats; its onset
  // detector gives precise times. The period is refined from the onsets and
  // the beats follow a grid of that period, each beat moved onto an onset
  // found within a tenth of a period of its prediction.
  BeatAnalysis result;
  // At 22050 Hz a hop of 256 samples is about 11.6 ms. This is the time resolution of the tracked
  // beats and of the onsets.
  constexpr int kHop = 256;
  constexpr int kBuffer = 1024;
  aubio_tempo_t* tempo = new_aubio_tempo("default", kBuffer, kHop, kWaveSampleRate);
  aubio_onset_t* onset = new_aubio_onset("default", kBuffer, kHop, kWaveSampleRate);
  // Either object can fail to be created. Both are freed, and the empty result reports bpm 0 with
  // no beats.
  if (!tempo || !onset) {
    if (tempo) del_aubio_tempo(tempo);
    if (onset) del_aubio_onset(onset);
    return result;
  }
  aubio_onset_set_silence(onset, -110.0f);
  fvec_t* in = new_fvec(kHop);
  fvec_t* out = new_fvec(1);
  fvec_t* onsetOut = new_fvec(1);
  std::vector<double> tracked, onsets;
  const size_t n = samples_.size();
  // aubio drops an onset when the hop in which its peak is confirmed is
  // silent, as it is after a short click in digital silence: a dither at
  // -100 dBFS (deterministic) and a gate at -110 dBFS keep such hops open.
  uint32_t dither = 12345;
  // The final partial hop is padded with zeros.
  for (size_t at = 0; at < n; at += kHop) {
    for (int i = 0; i < kHop; ++i) {
      dither = dither * 1664525u + 1013904223u;
      // dither >> 8 keeps 24 bits, and dividing by 16777216 gives 0..1. The noise therefore spans
      // plus or minus 1e-5.
      const float noise = (static_cast<float>(dither >> 8) / 16777216.0f - 0.5f) * 2e-5f;
      in->data[i] = (at + i < n ? samples_[at + i] : 0.0f) + noise;
    }
    aubio_tempo_do(tempo, in, out);
    if (out->data[0] != 0.0f) tracked.push_back(aubio_tempo_get_last_s(tempo));
    aubio_onset_do(onset, in, onsetOut);
    if (onsetOut->data[0] != 0.0f) onsets.push_back(aubio_onset_get_last_s(onset));
  }
  const double trackerBpm = aubio_tempo_get_bpm(tempo);
  del_fvec(onsetOut);
  del_fvec(out);
  del_fvec(in);
  del_aubio_onset(onset);
  del_aubio_tempo(tempo);
  // Without a positive tempo or any tracked beat, the result stays empty with bpm 0.
  if (!(trackerBpm > 0.0) || tracked.empty()) return result;

  // Refine the period: onset intervals that are close to a whole number of
  // periods, divided by that number.
  double period = 60.0 / trackerBpm;
  std::vector<double> estimates;
  for (size_t i = 1; i < onsets.size(); ++i) {
    const double gap = onsets[i] - onsets[i - 1];
    const double beatsBetween = std::round(gap / period);
    // Gaps shorter than half a period round to 0 beats and are skipped, as are gaps of more than
    // four beats. Example: period 0.5 s and gap 1.02 s give 2 beats, an estimate of 0.51 s, which
    // is within the 4 % tolerance of 0.02 s.
    if (beatsBetween < 1.0 || beatsBetween > 4.0) continue;
    const double estimate = gap / beatsBetween;
    if (std::abs(estimate - period) < 0.04 * period) estimates.push_back(estimate);
  }
  // The tracker's period is replaced by the median estimate only when at least four intervals
  // agree.
  if (estimates.size() >= 4) {
    std::nth_element(estimates.begin(), estimates.begin() + static_cast<ptrdiff_t>(estimates.size() / 2),
                     estimates.end());
    period = estimates[estimates.size() / 2];
  }
  result.bpm = 60.0 / period;

  // Moves a prediction to the nearest onset within a tenth of a period, or leaves it where it is.
  // lower_bound needs the onsets in ascending order. On a tie the later onset wins: with onsets at
  // 9.97 and 10.03 and a prediction of 10.00, the result is 10.03.
  auto snap = [&](double predicted) {
    auto it = std::lower_bound(onsets.begin(), onsets.end(), predicted);
    double best = predicted, bestDistance = 0.1 * period;
    if (it != onsets.end() && std::abs(*it - predicted) <= bestDistance) best = *it, bestDistance = std::abs(*it - predicted);
    if (it != onsets.begin() && std::abs(*(it - 1) - predicted) < bestDistance) best = *(it - 1);
    return best;
  };
  // The grid starts from the tracked beat nearest the middle of the track,
  // where the tracker has settled, and runs back to the start and on to the
  // end.
  const double duration = DurationSeconds();
  const double anchor = snap(tracked[tracked.size() / 2]);
  std::vector<double> before;
  // Each step goes back one period from the snapped beat, not from the grid. The grid therefore
  // follows the onsets instead of drifting, and it stops before time 0.
  for (double t = anchor - period; t >= 0.0;) {
    const double s = snap(t);
    before.push_back(s);
    t = s - period;
  }
  result.beats.assign(before.rbegin(), before.rend());
  // The anchor is always the first forward beat. Beats continue while they fall before the end of
  // the music.
  for (double t = anchor; t < duration;) {
    result.beats.push_back(t);
    t = snap(t + period);
  }
  // The tempo over the whole grid: beats that kept their period between the
  // first and the last.
  if (result.beats.size() >= 3)
    result.bpm = 60.0 * static_cast<double>(result.beats.size() - 1) /
                 (result.beats.back() - result.beats.front());
  // Example: 241 beats from 0.5 s to 120.5 s give 60 * 240 / 120 = 120 BPM.
  return result;
}

std::string FormatWaveScript(WaveAnalyzer& analyzer, double rate, const std::string& musicName,
                             const BeatAnalysis& beats) {
  std::string text;
  char line[256];
  snprintf(line, sizeof line, "# Wave events of %s, %g per second, made by tarn-wave.\n",
           musicName.c_str(), rate);
  text += line;
  text += "# Value 0: RMS level, -60..0 dBFS -> 0..255. Values 1-5: band energies\n";
  snprintf(line, sizeof line, "# (%g-%g, %g-%g, %g-%g, %g-%g, %g-%g Hz), each normalised over the track.\n",
           kWaveBandEdges[0], kWaveBandEdges[1], kWaveBandEdges[1], kWaveBandEdges[2],
           kWaveBandEdges[2], kWaveBandEdges[3], kWaveBandEdges[3], kWaveBandEdges[4],
           kWaveBandEdges[4], kWaveBandEdges[5]);
  text += line;
  snprintf(line, sizeof line, "# tempo %.2f BPM\n", beats.bpm);
  text += line;
  // Beat times go eight to a comment line, with millisecond precision.
  for (size_t i = 0; i < beats.beats.size(); i += 8) {
    text += "# beats";
    for (size_t j = i; j < std::min(beats.beats.size(), i + 8); ++j) {
      snprintf(line, sizeof line, " %.3f", beats.beats[j]);
      text += line;
    }
    text += "\n";
  }
  const double duration = analyzer.DurationSeconds();
  // Each time is computed from the integer k, not by adding 1/rate repeatedly, so no rounding
  // error accumulates. At rate 30 the 300th line is exactly 10 s.
  for (int64_t k = 0;; ++k) {
    const double t = static_cast<double>(k) / rate;
    if (t >= duration) break;
    // Each line costs one Measure call, which is why the analyzer is taken non-const.
    const WaveBytes v = analyzer.ValuesAt(t);
    snprintf(line, sizeof line, "%-8g Wave %d %d %d %d %d %d\n", static_cast<float>(t), v[0], v[1],
             v[2], v[3], v[4], v[5]);
    text += line;
  }
  return text;
}
