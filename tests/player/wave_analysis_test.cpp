// Music analysis on generated audio: a click track (beats and tempo), a sine
// sweep (the lit band follows the frequency, the level stays), band-limited
// noise (only its band lights), and the tarn-wave tool's output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "player/music_decoder.h"
#include "player/script_text.h"
#include "player/wave_analysis.h"
#include "support/temp_dir.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
// Every generated buffer and every time-to-sample conversion below uses the analyzer's own rate.
constexpr int kRate = kWaveSampleRate;

// Clicks (a 5 ms decaying 2 kHz burst) every 60/bpm seconds from `first`.
std::vector<float> ClickTrack(double bpm, double seconds, double first) {
  // Length is truncated to whole samples.
  std::vector<float> s(static_cast<size_t>(seconds * kRate), 0.0f);
  // 60/bpm seconds apart: at 120 BPM from 0.25 s the clicks fall at 0.25, 0.75, 1.25 and so on.
  for (double t = first; t < seconds; t += 60.0 / bpm) {
    size_t at = static_cast<size_t>(t * kRate);
    // kRate/200 samples is 5 ms; the size check stops a click that would run past the end of the
    // buffer.
    for (int i = 0; i < kRate / 200 && at + i < s.size(); ++i)
      s[at + i] = static_cast<float>(0.8 * std::exp(-i / 30.0) * std::sin(2 * kPi * 2000.0 * i / kRate));
  }
  return s;
}

// Noise made of many sines with random phases spread over [lo, hi] Hz.
std::vector<float> BandNoise(double lo, double hi, double seconds, double amplitude) {
  // A fixed seed makes the noise the same on every run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> freq(lo, hi), phase(0, 2 * kPi);
  const int partials = 120;
  std::vector<double> f(partials), p(partials);
  for (int k = 0; k < partials; ++k) f[k] = freq(rng), p[k] = phase(rng);
  std::vector<float> s(static_cast<size_t>(seconds * kRate));
  for (size_t i = 0; i < s.size(); ++i) {
    double v = 0;
    for (int k = 0; k < partials; ++k) v += std::sin(2 * kPi * f[k] * i / kRate + p[k]);
    // A sum of N unit sines with random phases has an RMS of about sqrt(N/2), so dividing by it
    // (sqrt(60) is about 7.75 for 120 partials) leaves the noise with an RMS near amplitude.
    s[i] = static_cast<float>(amplitude * v / std::sqrt(partials / 2.0));
  }
  return s;
}

int Loudest(const WaveBytes& v) {
  // Starts at index 1, so value 0, the overall level, is never picked; on a tie the lower band
  // wins.
  return static_cast<int>(std::max_element(v.begin() + 1, v.end()) - v.begin());
}

std::string RunCommand(const std::string& cmd, int* status) {
  std::string out;
  // stderr is redirected into the pipe so failures show in the returned text.
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = p ? pclose(p) : -1;
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}
}  // namespace

TEST(WaveAnalysis, ClickTrackGivesBeatsWithin20msAndTheTempo) {
  const double first = 0.25, period = 0.5;  // 120 BPM
  WaveAnalyzer a;
  a.SetSamples(ClickTrack(120.0, 16.0, first));
  BeatAnalysis b = a.Beats();
  EXPECT_NEAR(b.bpm, 120.0, 1.0);
  int checked = 0;
  for (double t : b.beats) {
    if (t < 3.0) continue;  // the tracker settles first
    // Snaps t to the click grid: t = 3.26 gives (3.01 / 0.5) = 6.02, rounded to 6, so nearest is
    // 0.25 + 3 = 3.25 and the error 0.01 s is inside 20 ms.
    double nearest = first + std::round((t - first) / period) * period;
    EXPECT_NEAR(t, nearest, 0.020) << "beat at " << t;
    ++checked;
  }
  // Between 3 and 16 s there are 26 clicks (3.25 to 15.75), so at least 20 must be found.
  EXPECT_GE(checked, 20);
}

TEST(WaveAnalysis, SineSweepLightsTheBandsInTurnAtASteadyLevel) {
  // Logarithmic sweep 50 Hz -> 10 kHz over 10 s, amplitude 0.5 (-9 dBFS RMS).
  const double seconds = 10.0, f0 = 50.0, f1 = 10000.0;
  // With k = ln(200)/10, about 0.53 per second, the instantaneous frequency is f0·e^(kt), and its
  // integral gives the phase used below.
  const double k = std::log(f1 / f0) / seconds;
  std::vector<float> s(static_cast<size_t>(seconds * kRate));
  for (size_t i = 0; i < s.size(); ++i) {
    double t = static_cast<double>(i) / kRate;
    s[i] = static_cast<float>(0.5 * std::sin(2 * kPi * f0 * (std::exp(k * t) - 1.0) / k));
  }
  WaveAnalyzer a;
  a.SetSamples(s);
  // Maps -60 to 0 dBFS onto 0 to 255: the sine's RMS 0.5/√2 is -9.03 dBFS, and (50.97 / 60) · 255
  // = 216.6 rounds to 217.
  const int expectedLevel = static_cast<int>(std::lround((20 * std::log10(0.5 / std::sqrt(2.0)) + 60) / 60 * 255));
  int previousBand = 1;
  for (double t = 0.2; t < seconds - 0.2; t += 0.1) {
    WaveBytes v = a.ValuesAt(t);
    EXPECT_NEAR(v[0], expectedLevel, 2) << "at " << t;
    const double hz = f0 * std::exp(k * t);
    // The band is the first index whose lower edge the frequency has not passed, counting from 1.
    int band = 1;
    while (band < kWaveBands && hz >= kWaveBandEdges[band]) ++band;
    // Away from the band edges the sweep's band is the brightest, at full scale.
    const bool nearEdge = std::abs(std::log(hz / kWaveBandEdges[band - 1])) < 0.25 ||
                          std::abs(std::log(hz / kWaveBandEdges[band])) < 0.25;
    // Within 0.25 in natural log, a factor of about 1.28, of either edge two bands can share the
    // energy, so the band checks are skipped there.
    if (!nearEdge) {
      EXPECT_EQ(Loudest(v), band) << "at " << t << " s, " << hz << " Hz";
      EXPECT_GE(v[band], 240) << "at " << t;
    }
    EXPECT_GE(Loudest(v), previousBand - 0) << "the lit band never goes back, at " << t;
    // The running maximum, so one dip does not lower the bar for later times.
    previousBand = std::max(previousBand, Loudest(v));
  }
}

TEST(WaveAnalysis, BandLimitedNoiseLightsOnlyItsBandAndSilenceIsDark) {
  // 1 s of silence, then 2 s of noise between 450 and 1000 Hz (band 3).
  std::vector<float> s(static_cast<size_t>(kRate), 0.0f);
  std::vector<float> noise = BandNoise(450.0, 1000.0, 2.0, 0.3);
  s.insert(s.end(), noise.begin(), noise.end());
  WaveAnalyzer a;
  a.SetSamples(s);
  WaveBytes quiet = a.ValuesAt(0.4);
  // At 0.4 s, inside the silence, the level and all five bands must be exactly 0.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(quiet[i], 0) << "value " << i;
  // Starts 0.2 s after the noise begins and samples seven times up to 2.7 s.
  for (double t = 1.2; t < 2.9; t += 0.25) {
    WaveBytes v = a.ValuesAt(t);
    EXPECT_EQ(Loudest(v), 3) << "at " << t;
    EXPECT_GE(v[3], 220) << "at " << t;
    for (int b : {1, 2, 4, 5}) EXPECT_LE(v[b], 60) << "band " << b << " at " << t;
    EXPECT_GT(v[0], 150) << "level at " << t;
  }
}

TEST(WaveAnalysis, ToolWritesCompilableWaveEventsWithTempoAndBeats) {
  TempDir dir;
  std::vector<float> clicks = ClickTrack(120.0, 8.0, 0.25);
  std::string error;
  ASSERT_TRUE(EncodeAudioFile(dir.file("clicks.wav"), clicks.data(), static_cast<int64_t>(clicks.size()),
                              kRate, 1, 4.0f, &error))
      << error;
  int status = 0;
  // The tool's path and the file paths are single-quoted for the shell.
  const std::string tool = std::string("'") + TARN_BINARY_DIR + "/tarn-wave' ";
  std::string out = RunCommand(tool + "'" + dir.file("clicks.wav") + "' -o '" + dir.file("w.txt") + "' --rate 10", &status);
  ASSERT_EQ(status, 0) << out;
  std::string text = ReadFileBytes(dir.file("w.txt"));
  // Matching only "12" accepts any tempo written as 120 and then digits, such as 120.00.
  EXPECT_NE(text.find("# tempo 12"), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find("# beats "), std::string::npos);
  std::vector<uint8_t> bytes;
  std::vector<ScriptTextError> errors;
  ASSERT_TRUE(CompileScriptText(text, bytes, errors)) << FormatScriptErrors("w.txt", errors);
  // 8 s at 10 events per second is 80 Wave events of 11 bytes each.
  EXPECT_EQ(bytes.size(), 80u * 11u);  // 8 s at 10 per second, 11 bytes per Wave event

  // The events are the analyzer's values at their times.
  WaveAnalyzer a;
  // The written file is analysed again instead of the raw clicks, so both sides see the same
  // encoded audio.
  ASSERT_TRUE(a.LoadFile(dir.file("clicks.wav"), &error)) << error;
  const std::string dump = DumpScript(bytes);
  WaveBytes v = a.ValuesAt(0.3);
  char expected[64];
  // With events every 0.1 s there is one at 0.3 s, whose dump must hold exactly these six values.
  snprintf(expected, sizeof expected, "Wave %d %d %d %d %d %d", v[0], v[1], v[2], v[3], v[4], v[5]);
  EXPECT_NE(dump.find(expected), std::string::npos) << expected;

  // A missing input and a zero rate must each make the tool exit with a non-zero status.
  RunCommand(tool + "'" + dir.file("missing.ogg") + "'", &status);
  EXPECT_NE(status, 0);
  RunCommand(tool + "'" + dir.file("clicks.wav") + "' --rate 0", &status);
  EXPECT_NE(status, 0);
}

#include "player/script_merge.h"

TEST(ScriptMerge, WaveEventsGoInByTimeAndReplaceTheScriptsOwn) {
  const std::string script =
      "# show\n"
      "0 LoadEffect \"a.xml\"\n"
      "0 Wave 1 1 1 1 1 1\n"
      "# the cut\n"
      "1 SetLayer 0 0\n"
      "raw 01\n"
      "1.5 Wave 2 2 2 2 2 2\n"
      "2 FadeOutLayer 0\n";
  const std::string wave =
      "# tempo 120.00 BPM\n"
      "0 Wave 9 9 9 9 9 9\n"
      "1 Wave 8 8 8 8 8 8\n"
      "bits:3fc00000 Wave 7 7 7 7 7 7\n"
      "3 Wave 6 6 6 6 6 6\n";
  // With false, the script's own Wave lines are dropped and each wave line goes in after every
  // script event of the same or an earlier time. The raw line stays behind the event before it,
  // and the tempo comment goes after the script's first comment line.
  EXPECT_EQ(MergeScriptText(script, wave, false),
            "# show\n"
            "# tempo 120.00 BPM\n"
            "0 LoadEffect \"a.xml\"\n"
            "0 Wave 9 9 9 9 9 9\n"
            "# the cut\n"
            "1 SetLayer 0 0\n"
            "raw 01\n"
            "1 Wave 8 8 8 8 8 8\n"
            "bits:3fc00000 Wave 7 7 7 7 7 7\n"
            "2 FadeOutLayer 0\n"
            "3 Wave 6 6 6 6 6 6\n");
  // With true, the script's Wave lines are kept and a wave line with the same time follows the
  // script's.
  const std::string kept = MergeScriptText(script, wave, true);
  EXPECT_NE(kept.find("0 Wave 1 1 1 1 1 1\n0 Wave 9"), std::string::npos) << kept;
  EXPECT_NE(kept.find("1.5 Wave 2 2 2 2 2 2\nbits:3fc00000"), std::string::npos) << kept;
}
