// libFuzzer harness of the SWF player: any bytes are loaded as a movie, a
// few frames are played (frame actions included) and painted small.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "swf/player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  swf::Player player;
  player.SetWarningSink([](const std::string&) {});
  if (!player.LoadMemory(data, size)) return 0;
  std::vector<uint32_t> pixels(48 * 36);
  for (int frame = 0; frame < 4; ++frame) {
    player.Paint(pixels.data(), 48, 36, 48 * 4, frame % 2 == 0);
    player.Step();
  }
  player.Restart();
  player.Paint(pixels.data(), 48, 36, 48 * 4, true);
  return 0;
}
