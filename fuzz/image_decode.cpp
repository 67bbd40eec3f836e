// Picture files: the header check and the decoders (FFmpeg's, and
// stb_image's for Radiance HDR) into RGBA, with limits as a small device
// would give them.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "render/gfx/image_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gfx::ImageHeader header;
  gfx::PeekImageHeader(data, size, &header);
  gfx::ImageLimits limits;
  limits.maxSide = 4096;
  limits.maxPixels = 1 << 22;
  std::vector<uint8_t> rgba;
  uint32_t w = 0, h = 0;
  std::string error;
  if (gfx::DecodeImage(data, size, limits, &rgba, &w, &h, &error)) {
    if (rgba.size() != size_t(w) * h * 4 || w > limits.maxSide || h > limits.maxSide) {
      fprintf(stderr, "decoded %ux%u into %zu bytes\n", w, h, rgba.size());
      __builtin_trap();
    }
  }
  return 0;
}
