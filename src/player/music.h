// The sound system and the show's music stream.
//
// StartSound opens one output device (SDL2 audio) mixing every playing
// stream as float32 stereo at 44100 Hz; StopSound closes it and releases
// every stream with it. A MusicStream decodes its file (FFmpeg) on its own
// thread into a ring buffer; the audio callback only copies from that buffer,
// and the main thread only creates, plays and frees streams.
//
// In headless mode no device is opened: a pacing thread consumes the mix at
// the real-time rate, so the music is decoded and its position advances as
// it would on a device, but nothing is heard.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "player/music_decoder.h"

enum class SoundOutput {
  Device,    // the default SDL audio device
  Headless,  // decoded and paced in real time, sent to no device
};

constexpr int kSoundSampleRate = 44100;
constexpr int kSoundChannels = 2;

// Starts the sound system. On failure logs an "ERR: " line and returns
// false; streams cannot be created then and the show runs silent. Calling
// it again while it runs returns true.
bool StartSound(SoundOutput output = SoundOutput::Device);
// Stops output and releases every stream (their handles stay safe to Free).
void StopSound();
bool SoundRunning();
bool SoundHeadless();
// Frames handed to the device (or to the headless pacer) since StartSound.
int64_t SoundFramesOutput();

class MusicStream {
 public:
  MusicStream();
  ~MusicStream();  // frees the stream
  MusicStream(MusicStream&& other) noexcept;
  MusicStream& operator=(MusicStream&& other) noexcept;
  MusicStream(const MusicStream&) = delete;
  MusicStream& operator=(const MusicStream&) = delete;

  // Streams the whole file from disk. A missing or unreadable file, or a
  // sound system that is not running, gives an invalid stream (Handle() 0)
  // and no log message: the show is silent. Decoding of the first second
  // starts at once on the stream's thread, so Play() starts without delay.
  static MusicStream CreateFile(const std::string& path);

  bool IsValid() const;
  explicit operator bool() const { return IsValid(); }
  // 0 when invalid; otherwise a number unique to this stream.
  uint32_t Handle() const;

  // Starts playback from the beginning of the file (restarting it if it
  // already played). Never waits for the decoder.
  void Play();
  // Halts playback; a later Play() starts again from the beginning.
  void Stop();
  // Starts playback at `seconds` into the file (decoded from the start and
  // skipped, so the position is exact); 0 or less is Play().
  void PlayFrom(double seconds);
  // Holds playback where it is; Resume() goes on from there.
  void Pause();
  void Resume();
  // True from Play() until the last sample has been played or Stop().
  bool IsPlaying() const;
  // Sample frames of this stream handed to the output since the last
  // Play() or PlayFrom(); the music's position is PositionSeconds().
  int64_t FramesPlayed() const;
  double PositionSeconds() const;
  // Length of the file in seconds as its container announces it (-1 unknown).
  double DurationSeconds() const;
  // Stops and releases the stream; the handle becomes 0.
  void Free();

  struct State;

 private:
  std::shared_ptr<State> state_;
};
