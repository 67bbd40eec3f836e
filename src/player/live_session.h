// What a running show listens to besides its script: the keys of the show
// window, OSC, MIDI and the file watcher, all feeding one LiveQueue that the
// player empties at the start of every frame.
#pragma once
#include <memory>
#include <string>

#include "player/live_control.h"

class Player;
struct CommandLine;
struct ShowConfig;
class OscReceiver;
class MidiInput;
class ShowWatcher;

class LiveSession {
 public:
  LiveSession();
  ~LiveSession();
  // After Player::Open. `interactive`: a live show (keys, MIDI, watching);
  // an offline render takes none of them. False with `error` when something
  // the command line asked for cannot be had (an OSC port in use).
  bool Open(Player& player, const CommandLine& cli, const ShowConfig& config, bool interactive,
            std::string* error);
  // After Player::Start: what needs the loaded show (the watcher).
  void Started();
  // Once per frame, before Player::Step.
  void Poll();
  void Close();
  LiveQueue& queue() { return queue_; }

 private:
  LiveQueue queue_;
  Player* player_ = nullptr;
  bool watch_ = false;
  std::string scriptPath_;
  std::unique_ptr<OscReceiver> osc_;
  std::unique_ptr<MidiInput> midi_;
  std::unique_ptr<ShowWatcher> watcher_;
};

// --midi-list: prints the MIDI input ports; the exit status.
int ListMidiPorts();
