// The SWF player: loads a movie from a file or memory, plays its timeline
// (display list, sprites, frame actions) on a clock the caller drives, and
// paints the current frame into a 32-bit pixel buffer of any size. It knows
// nothing of the show engine; problems are reported through a warning sink.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "swf/movie.h"

namespace swf {

class Player {
 public:
  Player();
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Receives one line per problem (no prefix, no line end).
  void SetWarningSink(WarningSink sink);

  // Loads a movie and shows its first frame. False (with a warning) for a
  // file that cannot be read or is not an SWF movie; the player is then
  // empty and paints only its background.
  bool LoadFile(const std::string& path);
  bool LoadMemory(const uint8_t* data, size_t size);
  void Unload();
  bool loaded() const;

  int version() const;
  int frameCount() const;    // frames of the main timeline
  float frameRate() const;   // frames per second as played
  int stageWidth() const;    // pixels
  int stageHeight() const;
  uint32_t backgroundColor() const;  // 0x00RRGGBB

  // Back to the first frame, playing, at time 0.
  void Restart();
  // Plays every frame due `seconds` after Restart, at the movie's rate.
  void AdvanceTo(double seconds);
  // One frame of the movie: timelines advance, then frame actions run.
  void Step();
  int currentFrame() const;  // 0-based frame of the main timeline
  bool playing() const;
  // Looping (on by default): past its last frame the main timeline goes
  // back to the first; without it, it stops on the last.
  void SetLoop(bool loop);
  bool loop() const;

  // Paints the current frame into a premultiplied 32-bit buffer (0xAARRGGBB
  // words, cairo's ARGB32) of width x height, the stage scaled to fit whole
  // and centred. With `background` the whole buffer is first filled with the
  // movie's background colour; otherwise it starts transparent.
  void Paint(uint32_t* pixels, int width, int height, int strideBytes, bool background);

  // A variable of the main timeline or of a path such as "/clip:count".
  std::string GetVariable(const std::string& path) const;
  // Names and frames of the sprite found at a path ("/a/b" or "a.b").
  int SpriteFrame(const std::string& path) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace swf
