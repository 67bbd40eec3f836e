// make-music: synthesises the bundled demo's music track and encodes it.
//
//   make-music OUT.ogg [TIMINGS.txt]
//
// A 60-second electronic track in A minor at 128 BPM, 32 bars of 4/4:
// four-on-the-floor kick, off-beat bass, a four-chord pad (Am F C G, one
// chord per bar), hi-hats, a clap on 2 and 4 and a 16th-note arpeggio.
// Everything is computed from fixed formulas and a fixed noise seed, so the
// same build always writes the same file. The optional second argument
// receives the bar and section timings for whoever writes the show script.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "player/music_decoder.h"

namespace {

// Renders the track note by note into a stereo buffer of doubles, then masters it into interleaved
// floats for the encoder. main walks the 32 bars, asks SectionOf which instruments play, and calls
// the voice functions; each voice adds one finished note into Mix starting at its own sample.
// Every voice that uses Noise advances one shared generator, so the output depends on the order of
// these calls as well as on their arguments. Bass and pad read Duck, which derives the kick's
// ducking from time alone rather than from the mixed signal.
constexpr int kRate = 44100;
constexpr double kBpm = 128.0;
constexpr double kBeat = 60.0 / kBpm;  // 0.46875 s
constexpr double kBar = 4 * kBeat;     // 1.875 s
constexpr int kBars = 32;              // 60 s in all
constexpr double kTwoPi = 6.283185307179586;

// Which instruments play in a bar (0-based).
struct Section {
  // Both bounds are inclusive.
  int firstBar, lastBar;
  const char* name;
  bool kick, bass, clap, hats, arp, pad;
};
// The ranges are contiguous and cover bars 0 to 31 with no overlap, so SectionOf's first match is
// the only match.
const Section kSections[] = {
    {0, 3, "intro: pad and hats", false, false, false, true, false, true},
    {4, 7, "kick enters", true, false, false, true, false, true},
    {8, 15, "groove: kick, bass, clap, hats, pad", true, true, true, true, false, true},
    {16, 23, "full: arpeggio joins", true, true, true, true, true, true},
    {24, 27, "breakdown: pad and arpeggio, no drums", false, false, false, false, true, true},
    {28, 31, "finale: everything, fading over the last two bars", true, true, true, true, true, true},
};

const Section& SectionOf(int bar) {
  for (const Section& s : kSections)
    if (bar >= s.firstBar && bar <= s.lastBar) return s;
  // Bars outside the table fall back to the intro section; Duck checks for bars past the end
  // itself.
  return kSections[0];
}

// This is equal temperament around A4: note 69 gives 440 Hz, 57 gives 220 Hz, and bass root 33
// gives 55 Hz.
double Midi(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// Chords per bar (Am, F, C, G), MIDI notes, and the bass roots.
const int kChords[4][3] = {{57, 60, 64}, {53, 57, 60}, {55, 60, 64}, {55, 59, 62}};
// Indexed with the same bar % 4 as kChords.
const int kRoots[4] = {33, 29, 36, 31};

struct Mix {
  std::vector<double> l, r;
  explicit Mix(size_t frames) : l(frames, 0.0), r(frames, 0.0) {}
  // Constant-power pan: the squared gains sum to 1. For example, pan 0 gives 0.707 on each side,
  // and pan 0.8 gives 0.316 left and 0.949 right.
  void Add(size_t i, double v, double pan) {  // pan -1 left .. 1 right
    // Samples past the buffer are dropped, so notes near the end are cut instead of overrunning.
    if (i >= l.size()) return;
    l[i] += v * std::sqrt(0.5 * (1.0 - pan));
    r[i] += v * std::sqrt(0.5 * (1.0 + pan));
  }
};

// The state is shared by every noisy voice, so the fixed seed and the fixed call order together
// make the output repeatable.
uint32_t g_noise = 0x2545F491u;
double Noise() {  // xorshift32, -1..1
  g_noise ^= g_noise << 13;
  g_noise ^= g_noise >> 17;
  g_noise ^= g_noise << 5;
  // Dividing by 2^31 and subtracting 1 maps the 32-bit state onto roughly -1..1.
  return g_noise / 2147483648.0 - 1.0;
}

// The phase is counted in cycles: its fractional part rises from 0 to 1, giving -1..1 once per
// cycle.
double Saw(double phase) { return 2.0 * (phase - std::floor(phase)) - 1.0; }

// Rounds to the nearest sample; e.g. one bar is 82687.5 samples and rounds to 82688.
size_t At(double seconds) { return static_cast<size_t>(std::llround(seconds * kRate)); }

// Gain the kick pushes the pad and bass down by (side-chain pumping).
double Duck(double t) {
  // The position within the beat lines up with the kicks, which main places at every beat start of
  // a kick section.
  int bar = static_cast<int>(t / kBar);
  if (bar >= kBars || !SectionOf(bar).kick) return 1.0;
  double sinceBeat = std::fmod(t, kBeat);
  // Gain drops to 0.45 on the beat and recovers with a 110 ms time constant, reaching about 0.94
  // after 0.25 s.
  return 1.0 - 0.55 * std::exp(-sinceBeat / 0.11);
}

void Kick(Mix& m, double start) {
  // The phase is summed per sample because the frequency changes; sin(2π f t) with a moving f
  // would jump.
  double phase = 0;
  for (size_t i = 0; i < At(0.45); ++i) {
    double t = static_cast<double>(i) / kRate;
    // Pitch glides from 158 Hz toward 48 Hz within a few tens of milliseconds.
    double f = 48.0 + 110.0 * std::exp(-t / 0.035);
    phase += f / kRate;
    double v = std::sin(kTwoPi * phase) * std::exp(-t / 0.16);
    v += 0.25 * Noise() * std::exp(-t / 0.004);  // click
    m.Add(At(start) + i, 0.9 * v, 0.0);
  }
}

void Hat(Mix& m, double start, double decay, double level, double pan) {
  double low = 0, prev = 0;
  // The note lasts six decay constants (e.g. 0.108 s for the 0.018 s hat), by which point the
  // envelope is down to about 0.25%.
  for (size_t i = 0; i < At(decay * 6); ++i) {
    double t = static_cast<double>(i) / kRate;
    double n = Noise();
    low += 0.55 * (n - low);  // keep only the top of the spectrum
    // low is a one-pole lowpass of the noise, so subtracting it leaves the highpassed part.
    double high = n - low;
    // Averaging with the previous sample smooths the very top of the spectrum.
    double v = 0.5 * (high + prev);
    prev = high;
    m.Add(At(start) + i, level * v * std::exp(-t / decay), pan);
  }
}

void Clap(Mix& m, double start) {
  double bp1 = 0, bp2 = 0;
  for (size_t i = 0; i < At(0.4); ++i) {
    double t = static_cast<double>(i) / kRate;
    // three quick bursts, then a tail
    double env = std::exp(-std::fmod(std::min(t, 0.03), 0.01) / 0.003) * (t < 0.03 ? 1.0 : 0.0) +
                 (t >= 0.02 ? std::exp(-(t - 0.02) / 0.09) : 0.0);
    double n = Noise();
    bp1 += 0.28 * (n - bp1);
    bp2 += 0.28 * (bp1 - bp2);
    // The difference of two cascaded lowpasses keeps a middle band of the noise.
    double band = bp1 - bp2;
    // The pan flips between ±0.1 on every sample, which spreads the clap slightly.
    m.Add(At(start) + i, 0.8 * band * env, (i % 2) ? 0.1 : -0.1);
  }
}

void Bass(Mix& m, double start, double length, double note) {
  double f = Midi(note), lp = 0, lp2 = 0;
  int n = static_cast<int>(At(length));
  for (int i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / kRate;
    // The second saw is detuned by 0.5% and phase-offset so the two beat against each other.
    double v = 0.6 * Saw(f * t) + 0.4 * Saw(f * 1.005 * t + 0.3);
    // The cutoff starts near 1080 Hz and settles to 180 Hz for a plucked sound; a is the one-pole
    // coefficient for that cutoff at 44100 Hz.
    double cutoff = 180.0 + 900.0 * std::exp(-t / 0.07);
    double a = 1.0 - std::exp(-kTwoPi * cutoff / kRate);
    lp += a * (v - lp);
    lp2 += a * (lp - lp2);
    // A 4 ms fade-in and a 10 ms fade-out before the end of length keep note edges from clicking.
    double env = std::min(1.0, t / 0.004) * std::min(1.0, (length - t) / 0.01);
    m.Add(At(start) + i, 0.55 * lp2 * env * Duck(start + t), 0.0);
  }
}

void PadChord(Mix& m, double start, double length, const int notes[3], double level) {
  const double release = 0.35;
  // The note runs for length plus the release, so each chord overlaps the next bar by 0.35 s.
  int n = static_cast<int>(At(length + release));
  for (int k = 0; k < 3; ++k) {
    double f = Midi(notes[k]);
    double lpL = 0, lpL2 = 0, lpR = 0, lpR2 = 0;
    double a = 1.0 - std::exp(-kTwoPi * 1400.0 / kRate);
    for (int i = 0; i < n; ++i) {
      double t = static_cast<double>(i) / kRate;
      // Each side sums two saws detuned differently from the other side's pair, which widens the
      // chord.
      double left = Saw(f * 0.996 * t + 0.1 * k) + Saw(f * 1.002 * t + 0.5);
      double right = Saw(f * 1.004 * t + 0.7) + Saw(f * 0.999 * t + 0.2 * k);
      lpL += a * (left - lpL);
      lpL2 += a * (lpL - lpL2);
      lpR += a * (right - lpR);
      lpR2 += a * (lpR - lpR2);
      double env = std::min(1.0, t / 0.25);
      // After length, the envelope falls linearly to 0 over the release.
      if (t > length) env *= std::max(0.0, 1.0 - (t - length) / release);
      double g = level * env * Duck(start + t);
      m.Add(At(start) + i, g * lpL2, -0.8);
      m.Add(At(start) + i, g * lpR2, 0.8);
    }
  }
}

void ArpNote(Mix& m, double start, double note, double level, double pan) {
  double f = Midi(note);
  int n = static_cast<int>(At(0.22));
  for (int i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / kRate;
    double ph = f * t;
    // Half a square and half a sine at the same phase.
    double v = (ph - std::floor(ph) < 0.5 ? 1.0 : -1.0) * 0.5 + 0.5 * std::sin(kTwoPi * ph);
    double env = std::min(1.0, t / 0.003) * std::exp(-t / 0.07);
    m.Add(At(start) + i, level * v * env, pan);
  }
}

// If the file can't be opened, it prints a message and writes nothing.
void WriteTimings(const char* path) {
  FILE* f = fopen(path, "w");
  if (!f) {
    fprintf(stderr, "make-music: cannot write %s\n", path);
    return;
  }
  fprintf(f, "# Demo music: examples/demo/music.ogg (made by tools/make-music)\n");
  fprintf(f, "# %.0f BPM, 4/4, %d bars, %.1f s. One beat = %.5f s, one bar = %.4f s.\n", kBpm,
           kBars, kBars * kBar, kBeat, kBar);
  fprintf(f, "# Beat b (0-based) starts at b * %.5f s; bar n (0-based) at n * %.4f s.\n", kBeat,
          kBar);
  fprintf(f, "# Chords cycle every 4 bars: Am F C G.\n\n");
  fprintf(f, "# sections (bars are 0-based, times in seconds)\n");
  for (const Section& s : kSections)
    fprintf(f, "bars %2d-%2d  %6.3f - %6.3f  %s\n", s.firstBar, s.lastBar, s.firstBar * kBar,
            (s.lastBar + 1) * kBar, s.name);
  fprintf(f, "\n# bar  start (s)  chord\n");
  const char* names[4] = {"Am", "F", "C", "G"};
  // Bar n starts at n * 1.875 s (e.g. bar 8 at 15.000 s), and the chord names use the same n % 4
  // as kChords.
  for (int b = 0; b < kBars; ++b) fprintf(f, "%3d  %7.3f  %s\n", b, b * kBar, names[b % 4]);
  fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || std::string(argv[1]) == "--help") {
    fprintf(stderr, "usage: make-music OUT.ogg [TIMINGS.txt]\n");
    return argc < 2 ? 2 : 0;
  }
  const double total = kBars * kBar;
  const size_t frames = At(total);
  // The extra second holds tails of the last bar, such as the pad release and the arpeggio echoes;
  // mastering reads only the first frames samples, so those tails are dropped.
  Mix mix(frames + At(1.0));

  for (int bar = 0; bar < kBars; ++bar) {
    const Section& s = SectionOf(bar);
    const double t0 = bar * kBar;
    const int chord = bar % 4;
    // The pad level ramps 0.05, 0.07, 0.09, 0.11 over the four intro bars, then stays at 0.11.
    if (s.pad) PadChord(mix, t0, kBar, kChords[chord], bar < 4 ? 0.05 + 0.02 * bar : 0.11);
    for (int beat = 0; beat < 4; ++beat) {
      double tb = t0 + beat * kBeat;
      if (s.kick) Kick(mix, tb);
      if (s.clap && (beat == 1 || beat == 3)) Clap(mix, tb);
      if (s.bass) {
        // off-beat eighths, an octave jump on the last one of the bar
        Bass(mix, tb + kBeat / 2, kBeat / 2 * 0.9, kRoots[chord] + (beat == 3 ? 12 : 0));
      }
      for (int sixteenth = 0; sixteenth < 4; ++sixteenth) {
        double ts = tb + sixteenth * kBeat / 4;
        if (s.hats) {
          // Hats fade in over the intro, from 0.25 in bar 0 to 1.0 in bar 3.
          double fadeIn = bar < 4 ? (bar + 1) / 4.0 : 1.0;
          // The third sixteenth of each beat (the off-beat eighth) gets a longer, louder hat
          // panned right; the other sixteenths get short hats panned left.
          if (sixteenth == 2) Hat(mix, ts, 0.09, 0.22 * fadeIn, 0.3);
          else Hat(mix, ts, 0.018, 0.11 * fadeIn, -0.3);
        }
        if (s.arp) {
          const int pattern[4] = {0, 1, 2, 1};
          int step = beat * 4 + sixteenth;
          // pattern steps through chord notes 0, 1, 2, 1 an octave up; steps 10 and 14 rise a
          // further octave.
          double note = kChords[chord][pattern[step % 4]] + 12 + (step >= 8 && step % 4 == 2 ? 12 : 0);
          ArpNote(mix, ts, note, 0.08, 0.0);
          // a soft echo three sixteenths later, to the sides
          ArpNote(mix, ts + 3 * kBeat / 4, note, 0.03, step % 2 ? 0.7 : -0.7);
        }
      }
    }
  }

  // Master: fade the last two bars, soft-clip, normalise to -1 dBFS.
  std::vector<float> out(frames * 2);
  // The fade runs from bar 30 (56.25 s) down to silence at 60 s.
  const double fadeStart = (kBars - 2) * kBar;
  double peak = 0;
  std::vector<double> l(frames), r(frames);
  for (size_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / kRate;
    double g = t < fadeStart ? 1.0 : std::max(0.0, 1.0 - (t - fadeStart) / (total - fadeStart));
    // tanh with a drive of 1.2 rounds off peaks before the fade gain is applied.
    l[i] = std::tanh(1.2 * mix.l[i]) * g;
    r[i] = std::tanh(1.2 * mix.r[i]) * g;
    peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
  }
  // 0.89 is about -1 dBFS. A silent mix keeps norm at 1 instead of dividing by zero.
  double norm = peak > 0 ? 0.89 / peak : 1.0;
  for (size_t i = 0; i < frames; ++i) {
    // The output is interleaved as left, right per frame, to match the channel count of 2 passed
    // to the encoder.
    out[2 * i] = static_cast<float>(l[i] * norm);
    out[2 * i + 1] = static_cast<float>(r[i] * norm);
  }

  std::string error;
  if (!EncodeAudioFile(argv[1], out.data(), static_cast<int64_t>(frames), kRate, 2, 3.0f, &error)) {
    fprintf(stderr, "make-music: %s\n", error.c_str());
    return 1;
  }
  // Timings are written only after encoding succeeds.
  if (argc == 3) WriteTimings(argv[2]);
  fprintf(stderr, "make-music: wrote %s (%.1f s, %.0f BPM, %d bars)\n", argv[1], total, kBpm, kBars);
  return 0;
}
