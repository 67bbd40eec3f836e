// Where an offline render goes: numbered PNG frames from a printf pattern, or
// a video file with the show's music.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

class VideoWriter;

// Whether OUT names a video container the renderer can write.
bool IsVideoOutput(const std::string& out);

class OfflineOutput {
 public:
  OfflineOutput();
  ~OfflineOutput();
  // `musicPath` may be empty. False with `error` set when OUT is unusable.
  // `musicOffset`: seconds of music before the first frame (a render
  // started with --start T hears the music from T).
  bool Open(const std::string& out, int width, int height, int fps, const std::string& musicPath,
            std::string* error, double musicOffset = 0.0);
  // One frame, top row first, A8R8G8B8 (B, G, R, A bytes). False on a write error.
  bool WriteFrame(const uint8_t* bgra, int pitch);
  bool Close(std::string* error);
  int64_t frames() const { return frames_; }

 private:
  std::string out_;
  bool video_ = false;
  int width_ = 0, height_ = 0;
  int64_t frames_ = 0;
  std::unique_ptr<VideoWriter> writer_;
};
