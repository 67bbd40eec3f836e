// Media probing and frame delivery of the clip reader on arbitrary bytes:
// the HAP section parser directly, then the whole reader (FFmpeg's demuxers
// and decoders behind our packet index, frame map and worker) on the bytes
// written to a file, decoding a few frames in and out of order.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "media/avi_reader.h"
#include "media/hap.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  // HAP frames of a picture whose size the first two bytes choose.
  if (size >= 2) {
    HapTexture texture = HapTexture::None;
    std::vector<uint8_t> blocks;
    std::string why;
    UnpackHapFrame(data + 2, size - 2, 4 + data[0] * 4, 4 + data[1] * 4, &texture, &blocks, &why);
  }
  static const std::string path = "/tmp/tarn-fuzz-media-" + std::to_string(getpid());
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  AviReader reader;
  if (reader.Open(path.c_str(), size % 2 ? 32 : 16)) {
    const int32_t n = reader.frameCount;
    reader.FrameAtTime(reader.Duration() * 0.5f);
    for (int32_t frame : {0, n - 1, n / 2, 1})
      if (frame >= 0 && frame < n) reader.DecodeFrame(frame, nullptr);
  }
  reader.Close();
  return 0;
}
