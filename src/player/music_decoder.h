// Audio file decoding with FFmpeg: any format libavformat reads (Ogg Vorbis,
// MP3, WAV, FLAC, ...) comes out as interleaved float32 at the rate and
// channel count the caller asks for.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AudioDecoder {
 public:
  AudioDecoder();
  ~AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  // Opens the first audio stream of `path`. Returns false (and keeps the
  // reason for Error()) when the file is missing, unreadable or has no audio
  // stream that this FFmpeg build can decode. Logs nothing.
  bool Open(const std::string& path, int sampleRate, int channels);
  void Close();
  bool IsOpen() const;

  // Writes up to `maxFrames` frames (maxFrames * Channels() floats) to `out`
  // and returns how many were written; 0 means the end of the audio. A
  // damaged packet is skipped; the stream goes on after it.
  int Read(float* out, int maxFrames);
  // Decodes and drops `frames` frames; returns how many were dropped.
  int64_t Skip(int64_t frames);
  bool AtEnd() const;

  int SampleRate() const;
  int Channels() const;
  // Length the container announces, in seconds; -1 when it is not known.
  double DurationSeconds() const;
  // Rate and channel count of the file itself.
  int SourceSampleRate() const;
  int SourceChannels() const;
  const std::string& Error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Decodes `path` from `startSeconds` for `lengthSeconds` (negative: to the
// end) into interleaved PCM at `sampleRate` with `channels` channels. Used
// by the offline renderer and by checks that compare against what was
// played. Returns false when the file cannot be opened; `out` is then empty.
bool DecodeAudioFile(const std::string& path, int sampleRate, int channels,
                     std::vector<float>* out, double startSeconds = 0.0,
                     double lengthSeconds = -1.0);
bool DecodeAudioFileS16(const std::string& path, int sampleRate, int channels,
                        std::vector<int16_t>* out, double startSeconds = 0.0,
                        double lengthSeconds = -1.0);

// Encodes interleaved float PCM to `path`, the format chosen by the file's
// extension: ".ogg" Vorbis (FLAC in Ogg when this build has no Vorbis
// encoder), ".flac" FLAC, ".mp3" MP3, ".wav" 16-bit PCM. `quality` is the
// Vorbis quality (0..10) or ignored. Output bytes are deterministic for the
// same input. Returns false with the reason in `error`.
bool EncodeAudioFile(const std::string& path, const float* interleaved, int64_t frames,
                     int sampleRate, int channels, float quality = 4.0f,
                     std::string* error = nullptr);
