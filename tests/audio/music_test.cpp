// The sound system and the music stream: what a device really receives,
// headless playback, start-up failure and missing files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "audio/audio_fixtures.h"
#include "platform/log.h"
#include "player/music.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Sends the debug log to a temporary file for the test's life.
class CapturedLog {
 public:
  CapturedLog() : file_(tmpfile()) {
    LogSetDebugStream(file_);
    LogOpen(LOG_DEBUG, nullptr);
    mark_ = ftell(file_);
  }
  ~CapturedLog() {
    LogClose();
    LogSetDebugStream(nullptr);
    fclose(file_);
  }
  // What was logged after the log's opening banner.
  std::string Text() {
    fflush(file_);
    long end = ftell(file_);
    std::string s(static_cast<size_t>(end - mark_), '\0');
    fseek(file_, mark_, SEEK_SET);
    size_t n = fread(s.data(), 1, s.size(), file_);
    s.resize(n);
    fseek(file_, end, SEEK_SET);
    return s;
  }

 private:
  FILE* file_;
  long mark_ = 0;
};

// Restores SDL_AUDIODRIVER (CTest sets "dummy") after a test changes it.
class AudioDriverEnv {
 public:
  AudioDriverEnv() {
    if (const char* d = getenv("SDL_AUDIODRIVER")) saved_ = d;
  }
  ~AudioDriverEnv() {
    StopSound();
    if (saved_.empty()) unsetenv("SDL_AUDIODRIVER");
    else setenv("SDL_AUDIODRIVER", saved_.c_str(), 1);
  }

 private:
  std::string saved_;
};

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string MakeOgg(const TempDir& dir, const char* name, double seconds) {
  std::vector<float> s = TestSignal(kSoundSampleRate, seconds);
  std::string path = dir.file(name);
  EncodeAudioFile(path, s.data(), static_cast<int64_t>(s.size() / 2), kSoundSampleRate, 2);
  return path;
}

// With SDL's disk driver the device output lands in a file: after Play() the
// first non-silent frames written are the first frames of the music, and
// the whole of it follows without gaps.
TEST(MusicStream, DeviceReceivesTheMusicFromItsStart) {
  AudioDriverEnv env;
  TempDir dir;
  std::string music = MakeOgg(dir, "music.ogg", 1.0);
  std::string out = dir.file("device.raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);

  ASSERT_TRUE(StartSound());
  EXPECT_FALSE(SoundHeadless());
  MusicStream stream = MusicStream::CreateFile(music);
  ASSERT_TRUE(stream.IsValid());
  EXPECT_NE(stream.Handle(), 0u);
  EXPECT_NEAR(stream.DurationSeconds(), 1.0, 0.01);
  EXPECT_FALSE(stream.IsPlaying());
  std::this_thread::sleep_for(150ms);  // the device plays silence meanwhile
  EXPECT_EQ(stream.FramesPlayed(), 0);
  stream.Play();
  EXPECT_TRUE(stream.IsPlaying());
  ASSERT_TRUE(WaitFor([&] { return !stream.IsPlaying(); }, 5000ms));
  std::this_thread::sleep_for(100ms);
  std::vector<float> expected;
  ASSERT_TRUE(DecodeAudioFile(music, kSoundSampleRate, kSoundChannels, &expected));
  EXPECT_EQ(stream.FramesPlayed(), static_cast<int64_t>(expected.size() / 2));
  StopSound();

  std::string bytes = ReadFileBytes(out);
  std::vector<float> played(bytes.size() / sizeof(float));
  memcpy(played.data(), bytes.data(), played.size() * sizeof(float));
  size_t first = 0;
  while (first < played.size() && played[first] == 0.0f) ++first;
  ASSERT_LT(first, played.size()) << "the device received only silence";
  first -= first % 2;  // a frame boundary
  ASSERT_GE(first, static_cast<size_t>(kSoundSampleRate / 10) * 2) << "silence before Play()";
  ASSERT_GE(played.size() - first, expected.size());
  double maxDiff = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    maxDiff = std::max(maxDiff, static_cast<double>(std::fabs(played[first + i] - expected[i])));
  EXPECT_LT(maxDiff, 1e-6) << "the device output differs from the decoded music";
  // And silence again once the music is over.
  for (size_t i = first + expected.size(); i < played.size(); ++i) ASSERT_EQ(played[i], 0.0f);
}

// Headless: nothing is opened, but the music is consumed in real time, can
// be restarted, ends by itself, and StopSound releases it.
TEST(MusicStream, HeadlessPlaysRestartsAndEnds) {
  AudioDriverEnv env;
  TempDir dir;
  std::string music = MakeOgg(dir, "short.ogg", 0.4);
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);  // a device would fail; headless never asks

  ASSERT_TRUE(StartSound(SoundOutput::Headless));
  EXPECT_TRUE(SoundHeadless());
  MusicStream stream = MusicStream::CreateFile(music);
  ASSERT_TRUE(stream.IsValid());
  stream.Play();
  ASSERT_TRUE(WaitFor([&] { return stream.FramesPlayed() > 2000; }, 2000ms));
  int64_t before = stream.FramesPlayed();
  stream.Play();  // from the beginning again
  EXPECT_LT(stream.FramesPlayed(), before);
  ASSERT_TRUE(WaitFor([&] { return !stream.IsPlaying(); }, 3000ms));
  std::vector<float> expected;
  ASSERT_TRUE(DecodeAudioFile(music, kSoundSampleRate, kSoundChannels, &expected));
  EXPECT_EQ(stream.FramesPlayed(), static_cast<int64_t>(expected.size() / 2));
  EXPECT_GE(SoundFramesOutput(), stream.FramesPlayed());

  // Stop() then Play() starts over as well.
  stream.Play();
  ASSERT_TRUE(WaitFor([&] { return stream.FramesPlayed() > 0; }, 2000ms));
  stream.Stop();
  EXPECT_FALSE(stream.IsPlaying());

  uint32_t handle = stream.Handle();
  EXPECT_NE(handle, 0u);
  StopSound();  // releases the stream with the sound system
  EXPECT_FALSE(stream.IsValid());
  EXPECT_EQ(stream.Handle(), 0u);
  stream.Play();  // harmless on a released stream
  EXPECT_FALSE(stream.IsPlaying());
  stream.Free();
  stream.Free();
}

TEST(MusicStream, MissingOrUnreadableFileIsSilentWithoutMessage) {
  AudioDriverEnv env;
  CapturedLog log;
  TempDir dir;
  ASSERT_TRUE(StartSound(SoundOutput::Headless));
  std::string garbage = dir.Write("garbage.ogg", std::string(3000, 'x'));
  for (const std::string& path : {dir.file("missing.ogg"), garbage, std::string()}) {
    MusicStream stream = MusicStream::CreateFile(path);
    EXPECT_FALSE(stream.IsValid()) << path;
    EXPECT_EQ(stream.Handle(), 0u);
    stream.Play();
    EXPECT_FALSE(stream.IsPlaying());
    EXPECT_EQ(stream.FramesPlayed(), 0);
  }
  StopSound();
  EXPECT_EQ(log.Text(), "");
}

TEST(MusicStream, StartSoundFailureLogsAndLeavesTheShowSilent) {
  AudioDriverEnv env;
  CapturedLog log;
  TempDir dir;
  std::string music = MakeOgg(dir, "m.ogg", 0.2);
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  EXPECT_FALSE(StartSound());
  EXPECT_FALSE(SoundRunning());
  std::string text = log.Text();
  EXPECT_EQ(text.rfind("ERR: Can't initialize sound system: ", 0), 0u) << text;
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  // No sound system: the stream cannot be created, the show runs silent.
  MusicStream stream = MusicStream::CreateFile(music);
  EXPECT_FALSE(stream.IsValid());
  StopSound();  // nothing to stop; harmless
}

// Several streams mix; freeing one while the device runs leaves the other.
TEST(MusicStream, FreeWhilePlayingKeepsOtherStreams) {
  AudioDriverEnv env;
  TempDir dir;
  std::string music = MakeOgg(dir, "a.ogg", 2.0);
  ASSERT_TRUE(StartSound(SoundOutput::Headless));
  MusicStream a = MusicStream::CreateFile(music);
  MusicStream b = MusicStream::CreateFile(music);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.Handle(), b.Handle());
  a.Play();
  b.Play();
  ASSERT_TRUE(WaitFor([&] { return a.FramesPlayed() > 1000; }, 2000ms));
  a.Free();
  EXPECT_FALSE(a.IsValid());
  int64_t bNow = b.FramesPlayed();
  ASSERT_TRUE(WaitFor([&] { return b.FramesPlayed() > bNow + 1000; }, 2000ms));
  MusicStream moved = std::move(b);
  EXPECT_TRUE(moved.IsPlaying());
  EXPECT_FALSE(b.IsValid());
}

}  // namespace
