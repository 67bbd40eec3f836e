// The video stream of a clip, frame by frame: opens any container and codec
// FFmpeg decodes and delivers a chosen frame into a locked texture, 16-bit
// X1R5G5B5 (or A8R8G8B8 when opened with 32 bits per pixel), bottom-up.
// HAP and HAP Alpha frames go into DXT1/DXT5 textures as they are stored,
// top-down, when the caller allows compressed textures.
//
// Frames are numbered in presentation order; times map to frames through
// milliseconds, as the effect clock expects. Decoding runs on a worker
// thread that reads ahead in the direction of play (following the loop the
// caller sets) and keeps decoded frames in a cache bounded in bytes, so that
// playing backwards or jumping does not decode a whole group of pictures for
// every frame shown. The worker never touches the GL context nor the log:
// its messages are written by the thread that calls DecodeFrame.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

class Texture;

// The largest clip the reader opens: 8192 on a side and 8192 x 4608 pixels
// (8K DCI, 8192 x 4320, and 8K UHD, 7680 x 4320, fit).
constexpr int kMaxClipSide = 8192;
constexpr int64_t kMaxClipPixels = int64_t(8192) * 4608;

struct AviReaderStats {
  int64_t framesDecoded = 0;    // pictures out of the decoder (or HAP frames unpacked)
  int64_t framesDelivered = 0;  // frames copied into a texture by DecodeFrame
  int64_t runs = 0;             // decoder restarts at a keyframe
  int64_t waits = 0;            // DecodeFrame calls that waited for the worker
};

class AviReader {
 public:
  AviReader();
  ~AviReader();
  AviReader(const AviReader&) = delete;
  AviReader& operator=(const AviReader&) = delete;

  // Opens the first video stream of the file and starts the worker.
  // bitsPerPixel 16 or 32; 0 opens the stream without a decoder, which
  // (as with the original reader) fails with the stream-length message.
  bool Open(const char* path, int bitsPerPixel);
  void Close();
  // Clip length: the end of the last frame, in whole milliseconds, as seconds.
  float Duration() const;
  // The frame shown at trunc(seconds x 1000) milliseconds: the last frame
  // whose presentation time is not later, within 0 .. frameCount - 1.
  int32_t FrameAtTime(float seconds) const;
  // Copies the frame into the texture (which must have TextureFormat() and
  // at least TextureWidth() x TextureHeight()); waits for the worker when the
  // frame is not decoded yet. False for a frame that cannot be decoded (its
  // message is logged once). A texture that cannot be locked is left as it is.
  bool DecodeFrame(int32_t frame, Texture* texture);

  // Beyond the original reader.
  // Allows DXT textures for HAP and HAP Alpha (before Open). Without it, or
  // for HAP Q, FFmpeg's decoder makes the pixels.
  void SetCompressedTextures(bool allowed) { compressedAllowed_ = allowed; }
  // Direction of play (+1 or -1) and the looped frames, for reading ahead.
  void SetPlayback(int direction, int32_t loopFirst, int32_t loopLast);
  int32_t TextureFormat() const { return textureFormat_; }  // a D3DFORMAT
  int32_t TextureWidth() const { return textureWidth_; }
  int32_t TextureHeight() const { return textureHeight_; }
  bool FramesTopDown() const { return topDown_; }  // DXT frames; pixels are bottom-up
  bool IsOpen() const { return impl_ != nullptr; }
  const std::string& CodecName() const { return codecName_; }
  AviReaderStats Stats() const;
  // Times the decoder produced the frame (for tests and benchmarks).
  int DecodeCount(int32_t frame) const;
  // Bytes the frame cache may hold.
  static void SetCacheBudget(size_t bytes);

  int32_t frameCount = 0;
  int32_t width = 0, height = 0;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool compressedAllowed_ = false;
  int32_t textureFormat_ = 0;
  int32_t textureWidth_ = 0, textureHeight_ = 0;
  bool topDown_ = false;
  std::string codecName_;
};
