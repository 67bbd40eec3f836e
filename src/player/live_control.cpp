/*
 * Builds script events as bytes, queues live commands across threads and maps the show window's
 * keys. EventBytes writes a type byte and a zero float time, then each field in call order,
 * multi-byte values low byte first. LiveQueue is a mutex-guarded, bounded FIFO: producers Push,
 * and the main thread takes everything at once.
 */
#include "player/live_control.h"

#include <SDL_keycode.h>

#include <cstring>

#include "player/script.h"

EventBytes::EventBytes(int type) {
  bytes_.push_back(static_cast<uint8_t>(type));
  // The header is 5 bytes: the type, then 0.0f as a 4-byte time stamp.
  F32(0.0f);
}

EventBytes& EventBytes::U8(uint8_t v) {
  bytes_.push_back(v);
  return *this;
}

EventBytes& EventBytes::I8(int32_t v) {
  bytes_.push_back(static_cast<uint8_t>(static_cast<int8_t>(v)));
  return *this;
}

EventBytes& EventBytes::I32(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  // Low byte first: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(u >> (8 * i)));
  return *this;
}

EventBytes& EventBytes::F32(float v) {
  uint32_t u;
  // Copies the float's bit pattern unchanged, so it goes out like an int.
  std::memcpy(&u, &v, sizeof u);
  return I32(static_cast<int32_t>(u));
}

EventBytes& EventBytes::Raw4(const uint8_t v[4]) {
  bytes_.insert(bytes_.end(), v, v + 4);
  return *this;
}

EventBytes& EventBytes::Str(const std::string& s) {
  // Keeps at most kScriptTextCapacity - 1 characters and stops early at an embedded NUL. One
  // terminator is always added.
  const size_t n = std::min(s.size(), static_cast<size_t>(kScriptTextCapacity - 1));
  for (size_t i = 0; i < n && s[i] != '\0'; ++i) bytes_.push_back(static_cast<uint8_t>(s[i]));
  bytes_.push_back(0);
  return *this;
}

bool LiveQueue::Push(LiveCommand command) {
  std::lock_guard<std::mutex> lock(m_);
  // A full queue drops the new command, not old ones, and counts the drop.
  if (pending_.size() >= kCapacity) {
    ++dropped_;
    return false;
  }
  pending_.push_back(std::move(command));
  return true;
}

std::vector<LiveCommand> LiveQueue::TakeAll() {
  std::lock_guard<std::mutex> lock(m_);
  // Moves everything out and clears under one lock, so no concurrent Push is lost between the two
  // steps.
  std::vector<LiveCommand> out(std::make_move_iterator(pending_.begin()),
                               std::make_move_iterator(pending_.end()));
  pending_.clear();
  return out;
}

// `out` is written only when the key is mapped.
bool KeyCommand(int sdlKey, LiveCommand* out) {
  LiveCommand c;
  c.source = "key";
  switch (sdlKey) {
    case SDLK_LEFT: c.kind = LiveCommand::Kind::SeekBy, c.value = -5.0; break;
    case SDLK_RIGHT: c.kind = LiveCommand::Kind::SeekBy, c.value = 5.0; break;
    case SDLK_PAGEUP: c.kind = LiveCommand::Kind::SeekBy, c.value = 30.0; break;
    case SDLK_PAGEDOWN: c.kind = LiveCommand::Kind::SeekBy, c.value = -30.0; break;
    case SDLK_HOME: c.kind = LiveCommand::Kind::Home; break;
    case SDLK_SPACE: c.kind = LiveCommand::Kind::TogglePause; break;
    case SDLK_PERIOD: c.kind = LiveCommand::Kind::StepFrame; break;
    case SDLK_r: c.kind = LiveCommand::Kind::Reload; break;
    default: return false;
  }
  *out = std::move(c);
  return true;
}
