// Encoding rendered frames for the offline renderer: a video file with the
// show's music muxed in, or a numbered series of PNG images.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

class VideoWriter {
 public:
  VideoWriter();
  ~VideoWriter();  // closes (and finishes) an open file
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Creates `path`; the container follows the extension: ".mp4" and ".mkv"
  // hold H.264 (libx264) or, when this FFmpeg has no libx264, MPEG-4 part 2;
  // ".avi" holds MJPEG. Odd sizes lose their last column or row (4:2:0).
  // With a `musicPath` the file gets an audio track (AAC in MP4, Vorbis in
  // MKV, or whichever of AAC, Vorbis and MP3 this build can encode; 16-bit
  // PCM in AVI, which cannot carry a lossy codec's start delay): the
  // sound at video time T is the music at T + musicOffsetSeconds (negative:
  // silence first), cut where the video ends. The live player hears the
  // music from its beginning at engine time 0 whatever the script's start
  // offset is, so the renderer passes 0 to match it. A music file that
  // cannot be read logs a "WAR: " line and the video is made without sound.
  // Returns false, logging an "ERR: " line, when the video cannot be made.
  bool Open(const std::string& path, int width, int height, int fps,
            const std::string& musicPath = std::string(), double musicOffsetSeconds = 0.0);
  // One frame, rows top first, each `pitch` bytes apart, pixels as
  // A8R8G8B8 in memory (B, G, R, A bytes); alpha is ignored.
  bool WriteFrame(const uint8_t* bgra, int pitch);
  // Flushes the encoders, writes the rest of the sound up to the end of the
  // video and finishes the file. Returns false when writing failed.
  bool Close();

  bool IsOpen() const;
  int64_t FramesWritten() const;
  bool HasAudio() const;
  // Encoder names in use ("libx264", "mpeg4", "mjpeg"; "aac", ...).
  std::string VideoCodecName() const;
  std::string AudioCodecName() const;
  const std::string& Error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Expands a printf-style frame pattern such as "frames/%05d.png" with the
// frame number. The pattern must hold exactly one integer conversion
// (%d, %i or %u with optional flags and width); "%%" is a literal percent
// sign. Anything else is refused, so a pattern can never read arguments
// that are not there.
bool FormatFramePath(const std::string& pattern, int64_t frameIndex, std::string* out);

// Writes one frame (same layout as VideoWriter::WriteFrame) as an RGB PNG.
// The same pixels always give the same bytes.
bool WritePngFrame(const std::string& path, const uint8_t* bgra, int width, int height, int pitch);
