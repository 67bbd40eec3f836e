// The player: owns the show script, the engine and the music, and runs the
// main loop one frame per Step.
#pragma once
#include <memory>
#include <string>

#include "engine/engine.h"
#include "player/music.h"
#include "player/script.h"

class LiveQueue;
class WaveAnalyzer;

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

  // Seeking, pausing, reloading and live control; seek.cpp.
  // Rebuilds the show's state at `showTime` (script seconds) by replaying
  // every event before it without drawing, frame by frame at the replay
  // rate, and restarts the music there. A seek forward replays from the
  // current state; a seek back reloads the effects first. Times before the
  // show's start offset go to the start. Returns false without an engine.
  bool Seek(double showTime);
  // Reloads the script and every effect and filter definition (with their
  // shaders and pictures) and rebuilds the state at the current time. A
  // script that cannot be opened keeps the previous one.
  bool Reload();
  void SetPaused(bool paused);
  bool paused() const { return paused_; }
  // While paused: the next frame advances show time by one frame period.
  void StepFrame() { stepRequested_ = true; }
  // Frames per second of the replay grid and of the frame step (30 unless
  // the offline renderer's rate is given).
  void SetFrameRate(double fps) { frameRate_ = fps > 0.0 ? fps : 30.0; }
  // Live commands taken at the start of every Step (null: none).
  void SetLiveQueue(class LiveQueue* queue) { liveQueue_ = queue; }
  // Live analysis: the wave values come from the music each frame instead
  // of from the script's Wave events.
  void SetLiveWave(std::unique_ptr<class WaveAnalyzer> analyzer);
  // Script time of the frame last drawn (or the frozen time while paused).
  double ShowTime() const;

  Engine* engine() { return engine_.get(); }
  const MusicStream& music() const { return music_; }
  const std::string& Error() const { return error_; }
  float startOffset() const { return startOffset_; }

 private:
  void ReadNextHeader();
  void DispatchDue(float engineTime);
  void ApplyLiveCommands();
  void ApplyLiveWave(float engineTime);
  float FrameTime();
  bool Rebuild();

  ShowScript script_;
  std::unique_ptr<Engine> engine_;
  EventHeader header_;
  MusicStream music_;
  float startOffset_ = 0.0f;
  std::string error_;

  std::string scriptPath_;
  bool stepped_ = false;     // a frame has run since Start or the last rebuild
  bool paused_ = false;
  bool stepRequested_ = false;
  bool steppedWhilePaused_ = false;
  float pausedTime_ = 0.0f;  // engine time frozen by the pause
  double frameRate_ = 30.0;
  class LiveQueue* liveQueue_ = nullptr;
  ShowScript liveScript_;    // one live event at a time, read by the dispatcher
  std::unique_ptr<class WaveAnalyzer> liveWave_;
};
