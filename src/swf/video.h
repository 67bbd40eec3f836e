// Decoding of embedded video streams (DefineVideoStream + VideoFrame)
// through FFmpeg's decoders: Sorenson H.263, Screen Video 1 and 2, VP6 and
// VP6 with alpha.
#pragma once
#include <memory>
#include <string>

#include "swf/movie.h"

namespace swf {

class VideoDecoder {
 public:
  VideoDecoder();
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // The picture of frame `number`, decoded from the stream's packets (from
  // the start again when going backwards). Null when nothing decodes;
  // `error` then says why (once per decoder).
  Bitmap* Picture(const VideoStream& stream, int number, std::string* error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace swf
