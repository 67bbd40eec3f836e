// ".nil" image lists: one path a line, LF, CR or CR LF endings.
#include <string>

#include "effect_classes/fx_image.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t total = 0;
  for (const std::string& name : ParseImageList(text)) {
    if (name.empty() || name.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    total += name.size();
    IsImageListPath(name.c_str());
  }
  if (total > size) __builtin_trap();
  return 0;
}
