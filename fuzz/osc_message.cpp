// libFuzzer harness: one UDP datagram through the OSC decoding of live
// control (liblo's message reader, our bundle walk and the address table).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "player/osc_control.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<LiveCommand> out;
  std::string why;
  DecodeOscPacket(data, size, &out, &why);
  return 0;
}
