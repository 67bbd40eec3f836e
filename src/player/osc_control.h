// OSC control: a UDP port whose messages become live commands (see
// docs/live-control.md for the address table). The receiving thread only
// decodes and queues; the player applies the commands on the main thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "player/live_control.h"

// One address of the table: what it does and the argument kinds it takes
// ('i' integer, 'f' number, 's' text, 'n' integer or number; an integer
// is accepted where a number is expected and the other way round).
struct OscAddress {
  const char* path;
  const char* args;
  const char* meaning;
};
const std::vector<OscAddress>& OscAddressTable();

// Decodes one UDP datagram (a message or a bundle, bundles nested at most
// 8 deep) into commands appended to `out`. False when the packet is
// malformed or a message in it is not in the table or has the wrong
// arguments; `why` then says what was wrong and nothing is appended.
bool DecodeOscPacket(const uint8_t* data, size_t size, std::vector<LiveCommand>* out,
                     std::string* why);

class OscReceiver {
 public:
  OscReceiver() = default;
  ~OscReceiver();
  OscReceiver(const OscReceiver&) = delete;
  OscReceiver& operator=(const OscReceiver&) = delete;

  // Binds UDP `port` on `address` (numeric IPv4 or IPv6; port 0 picks a free
  // one) and starts the receiving thread. False with the reason in `error`.
  bool Start(const std::string& address, int port, LiveQueue* queue, std::string* error);
  void Stop();
  int port() const { return port_; }
  uint64_t received() const { return received_; }
  uint64_t malformed() const { return malformed_; }

 private:
  void Run();

  int fd_ = -1;
  int port_ = 0;
  LiveQueue* queue_ = nullptr;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> malformed_{0};
};
