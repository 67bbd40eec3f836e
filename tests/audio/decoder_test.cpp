// Decoding music files to PCM: formats, rates, ranges and damaged input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <cmath>
#include <cstring>
#include <fstream>

#include "audio/audio_fixtures.h"
#include "player/music_decoder.h"
#include "support/temp_dir.h"

namespace {

TEST(AudioDecoder, HandWrittenWavDecodesSampleExact) {
  TempDir dir;
  const int rate = 44100, frames = 4410;
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    pcm[2 * i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
    pcm[2 * i + 1] = static_cast<int16_t>(-(i * 11) % 30000);
  }
  std::string path = dir.file("exact.wav");
  WriteWav16(path, pcm, rate, 2);

  std::vector<float> f;
  ASSERT_TRUE(DecodeAudioFile(path, rate, 2, &f));
  ASSERT_EQ(f.size(), pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i) ASSERT_FLOAT_EQ(f[i], pcm[i] / 32768.0f) << i;

  std::vector<int16_t> s;
  ASSERT_TRUE(DecodeAudioFileS16(path, rate, 2, &s));
  ASSERT_EQ(s.size(), pcm.size());
  // 1/32768 scaled back by 32767 can move a sample by one step at most.
  for (size_t i = 0; i < pcm.size(); ++i) ASSERT_NEAR(s[i], pcm[i], 1) << i;

  // A range: from 0.05 s, 0.02 s long, is frames 2205..3087 of the file.
  std::vector<float> part;
  ASSERT_TRUE(DecodeAudioFile(path, rate, 2, &part, 0.05, 0.02));
  ASSERT_EQ(part.size(), 882u * 2);
  for (size_t i = 0; i < part.size(); ++i) ASSERT_FLOAT_EQ(part[i], pcm[2205 * 2 + i] / 32768.0f);

  // A range past the end is empty, not an error.
  ASSERT_TRUE(DecodeAudioFile(path, rate, 2, &part, 5.0, 1.0));
  EXPECT_TRUE(part.empty());
}

// Each format the player is expected to stream comes back as the signal
// that went in: same length (codec delay removed) and lined up at frame 0.
TEST(AudioDecoder, CommonFormatsDecodeToTheSignal) {
  TempDir dir;
  const int rate = 44100;
  std::vector<float> signal = TestSignal(rate, 1.0);
  const int64_t frames = static_cast<int64_t>(signal.size() / 2);
  struct Case {
    const char* file;
    double minCorrelation;
    int64_t lengthSlack;  // frames the codec may add or drop at the end
  };
  const Case cases[] = {
      {"s.wav", 0.9999, 0},
      {"s.flac", 0.9999, 0},
      {"s.ogg", 0.98, 256},  // FFmpeg's Ogg reader may drop the last short block
      {"s.mp3", 0.95, 1152},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = dir.file(c.file);
    std::string error;
    ASSERT_TRUE(EncodeAudioFile(path, signal.data(), frames, rate, 2, 5.0f, &error)) << error;
    std::vector<float> out;
    ASSERT_TRUE(DecodeAudioFile(path, rate, 2, &out));
    int64_t got = static_cast<int64_t>(out.size() / 2);
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(frames),
                static_cast<double>(c.lengthSlack));
    EXPECT_GT(Correlation(signal, out, 0), c.minCorrelation);
  }
}

TEST(AudioDecoder, ResamplesAndUpmixesMonoFiles) {
  TempDir dir;
  // 441 Hz mono at 22050 Hz, one second.
  std::vector<int16_t> pcm(22050);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 441.0 * i / 22050.0));
  std::string path = dir.file("mono.wav");
  WriteWav16(path, pcm, 22050, 1);

  AudioDecoder d;
  ASSERT_TRUE(d.Open(path, 44100, 2));
  EXPECT_EQ(d.SourceSampleRate(), 22050);
  EXPECT_EQ(d.SourceChannels(), 1);
  EXPECT_NEAR(d.DurationSeconds(), 1.0, 0.01);
  std::vector<float> out(44100 * 2 * 2);
  int n = 0, r;
  while ((r = d.Read(out.data() + n * 2, 4096)) > 0) n += r;
  EXPECT_TRUE(d.AtEnd());
  EXPECT_NEAR(n, 44100, 64);
  int crossings = 0;
  for (int i = 1; i < n; ++i) {
    EXPECT_EQ(out[2 * i], out[2 * i + 1]) << "both channels carry the mono signal";
    if ((out[2 * i] >= 0) != (out[2 * (i - 1)] >= 0)) ++crossings;
    if (i > 2000) break;
  }
  // 441 Hz over the first 2000 frames at 44100 Hz: 40 zero crossings.
  EXPECT_NEAR(crossings, 40, 2);
}

TEST(AudioDecoder, BadFilesFailOrStopCleanly) {
  TempDir dir;
  std::vector<float> out;
  AudioDecoder d;

  EXPECT_FALSE(DecodeAudioFile(dir.file("missing.ogg"), 44100, 2, &out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(d.Open(dir.file("missing.ogg"), 44100, 2));
  EXPECT_FALSE(d.Error().empty());
  EXPECT_EQ(d.Read(out.data(), 16), 0);  // reading a closed decoder is harmless

  std::string noise(5000, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) >> 3);
  EXPECT_FALSE(DecodeAudioFile(dir.Write("noise.ogg", noise), 44100, 2, &out));
  EXPECT_FALSE(DecodeAudioFile(dir.Write("empty.wav", ""), 44100, 2, &out));

  // An Ogg file cut in the middle plays what is there.
  std::vector<float> signal = TestSignal(44100, 3.0);
  std::string full = dir.file("full.ogg");
  ASSERT_TRUE(EncodeAudioFile(full, signal.data(), 3 * 44100, 44100, 2));
  std::string bytes = ReadFileBytes(full);
  std::string cut = dir.Write("cut.ogg", bytes.substr(0, bytes.size() / 2));
  ASSERT_TRUE(DecodeAudioFile(cut, 44100, 2, &out));
  EXPECT_GT(out.size(), 2u * 44100 / 2);
  EXPECT_LT(out.size(), 2u * 3 * 44100);
  EXPECT_GT(Correlation(signal, out, 0), 0.98);

  // A WAV header that promises more data than the file holds.
  std::vector<int16_t> pcm(2000, 1000);
  std::string wav = dir.file("short.wav");
  WriteWav16(wav, pcm, 44100, 2);
  std::string wbytes = ReadFileBytes(wav);
  std::string truncated = dir.Write("trunc.wav", wbytes.substr(0, 44 + 1001));
  ASSERT_TRUE(DecodeAudioFile(truncated, 44100, 2, &out));
  EXPECT_LE(out.size(), 1001u / 2);

  // Only regular files: a FIFO or a device would block, and names that
  // look like FFmpeg protocols are files too (here: missing ones).
  const std::string fifo = dir.file("music.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {fifo, std::string("/dev/zero"), std::string("pipe:0"),
                                  std::string("http://127.0.0.1:9/music.ogg")}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(d.Open(name, 44100, 2));
    EXPECT_FALSE(d.Error().empty());
  }
  // A file whose name has a colon still opens as a file.
  std::string colon = dir.file("a:b.ogg");
  std::filesystem::copy_file(full, colon);
  EXPECT_TRUE(d.Open(colon, 44100, 2)) << d.Error();
}

TEST(AudioEncoder, RejectsWhatItCannotWrite) {
  TempDir dir;
  std::vector<float> pcm(200, 0.0f);
  std::string error;
  EXPECT_FALSE(EncodeAudioFile(dir.file("x.xyz"), pcm.data(), 100, 44100, 2, 4, &error));
  EXPECT_NE(error.find("extension"), std::string::npos);
  EXPECT_FALSE(EncodeAudioFile(dir.file("no/such/dir/x.ogg"), pcm.data(), 100, 44100, 2, 4, &error));
  EXPECT_FALSE(error.empty());
}

TEST(AudioEncoder, SameInputGivesSameBytes) {
  TempDir dir;
  std::vector<float> signal = TestSignal(44100, 0.5);
  for (const char* name : {"a.ogg", "a.flac"}) {
    std::string one = dir.file(std::string("1") + name), two = dir.file(std::string("2") + name);
    ASSERT_TRUE(EncodeAudioFile(one, signal.data(), 22050, 44100, 2));
    ASSERT_TRUE(EncodeAudioFile(two, signal.data(), 22050, 44100, 2));
    EXPECT_EQ(ReadFileBytes(one), ReadFileBytes(two)) << name;
  }
}

}  // namespace
