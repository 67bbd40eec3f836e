// Live control of a playing show: the keys, OSC and MIDI all turn what they
// receive into LiveCommands and push them onto one LiveQueue; the player
// takes them off at the start of the next frame, on the main thread, in
// arrival order. Script operations travel as script events (the bytes of
// the show script's binary form) and go through the same dispatcher as the
// script's own events, with the same validation and warnings.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct LiveCommand {
  enum class Kind {
    Event,        // `event`: one script event
    Seek,         // `value`: show time in seconds
    SeekBy,       // `value`: seconds forward (negative: back)
    Home,         // to the show's start
    Pause,        // `value` non-zero: pause, zero: play
    TogglePause,
    StepFrame,    // one frame forward while paused
    Reload,       // script, definitions, shaders and pictures, at the current time
    Log,          // `text`: a line for the log (other threads may not log)
  };
  Kind kind = Kind::Event;
  std::vector<uint8_t> event;
  double value = 0.0;
  std::string text;
  const char* source = "";  // "key", "OSC", "MIDI", "watch": for the log
};

// Builds one script event: a header stamped at time 0, then the fields.
class EventBytes {
 public:
  explicit EventBytes(int type);
  EventBytes& I8(int32_t v);
  EventBytes& I32(int32_t v);
  EventBytes& F32(float v);
  EventBytes& Raw4(const uint8_t v[4]);
  EventBytes& U8(uint8_t v);
  // At most 511 characters are kept, as the dispatcher reads them.
  EventBytes& Str(const std::string& s);
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Whether `v` fits the script's one-byte fields (layers, parameter indices,
// the instance id and group of EffectParam).
inline bool FitsI8(int64_t v) { return v >= -128 && v <= 127; }

class LiveQueue {
 public:
  static constexpr size_t kCapacity = 4096;  // pending commands; more are dropped

  // Thread-safe. False (and counted) when the queue is full.
  bool Push(LiveCommand command);
  std::vector<LiveCommand> TakeAll();
  size_t dropped() const { return dropped_; }

 private:
  std::mutex m_;
  std::deque<LiveCommand> pending_;
  std::atomic<size_t> dropped_{0};
};

// The show window's keys: Left/Right seek 5 s, Page Up/Down 30 s, Home to
// the start (Page Up forward, Page Down back, as in common video players), Space pauses, period steps a frame, R reloads. `sdlKey` is an
// SDL key code. False for other keys.
bool KeyCommand(int sdlKey, LiveCommand* out);
