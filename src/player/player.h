// The player: owns the show script, the engine and the music, and runs the
// main loop one frame per Step.
#pragma once
#include <memory>
#include <string>

#include "engine/engine.h"
#include "player/music.h"
#include "player/script.h"

class Player {
 public:
  Player();
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Opens the script and, only when that succeeds, the engine (log, window,
  // renderer, sound) and the music stream. False when the script cannot be
  // opened or the display cannot be set up; Error() says why.
  bool Open(const char* scriptPath, const char* musicPath, float startOffset, bool showTime,
            bool showFps, bool fullScreen, int logMode);
  // Presents a black frame, loads every effect the script names, starts the
  // engine clock at 0 and the music from its beginning.
  void Start();
  // One frame: dispatches every event stamped before now, updates, renders.
  // True when the script is exhausted or a quit was requested.
  bool Step();
  // Shuts the engine (and with it the display) down and frees the music.
  void Stop();

  Engine* engine() { return engine_.get(); }
  const MusicStream& music() const { return music_; }
  const std::string& Error() const { return error_; }
  float startOffset() const { return startOffset_; }

 private:
  void ReadNextHeader();

  ShowScript script_;
  std::unique_ptr<Engine> engine_;
  EventHeader header_;
  MusicStream music_;
  float startOffset_ = 0.0f;
  std::string error_;
};
