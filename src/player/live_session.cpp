/*
 * Connects a player to one LiveQueue and starts the sources that feed it. Open attaches the queue,
 * may swap the script's wave values for live analysis of the music and may start OSC. Keys and
 * MIDI are added only for an interactive show. Started launches the file watcher once the show is
 * loaded, and Poll drives it each frame. Close removes the key handler, stops MIDI and OSC, drops
 * the watcher and detaches the player. The destructor calls Close again, and the cleared pointers
 * make the second call mostly a no-op.
 */
#include "player/live_session.h"

#include <tinyxml.h>

#include <cstdio>

#include "platform/log.h"
#include "platform/xml.h"
#include "platform/window.h"
#include "player/cli.h"
#include "player/config.h"
#include "player/midi_control.h"
#include "player/osc_control.h"
#include "player/player.h"
#include "player/show_watch.h"
#include "player/wave_analysis.h"

LiveSession::LiveSession() = default;
LiveSession::~LiveSession() { Close(); }

bool LiveSession::Open(Player& player, const CommandLine& cli, const ShowConfig& config, bool interactive,
                       std::string* error) {
  player_ = &player;
  player.SetLiveQueue(&queue_);
  scriptPath_ = config.script ? *config.script : std::string();

  // Every failure here is only a warning. Without an analyzer the player keeps the script's Wave
  // events.
  if (config.liveWave) {
    auto analyzer = std::make_unique<WaveAnalyzer>();
    std::string why;
    if (!config.music) {
      LogPrintf("WAR: <wave>live</wave> without music: the script's Wave events stay in force\n");
    } else if (!analyzer->LoadFile(*config.music, &why)) {
      LogPrintf("WAR: <wave>live</wave>: %s; the script's Wave events stay in force\n", why.c_str());
    } else {
      LogPrintf("INF: Live wave analysis of %s (%.1f s)\n", config.music->c_str(), analyzer->DurationSeconds());
      player.SetLiveWave(std::move(analyzer));
    }
  }

  if (cli.oscPort) {
    osc_ = std::make_unique<OscReceiver>();
    // An OSC start failure is the only case where Open returns false; Start fills `error`.
    if (!osc_->Start(cli.oscBind, *cli.oscPort, &queue_, error)) return false;
    LogPrintf("INF: OSC control on %s port %d\n", cli.oscBind.c_str(), osc_->port());
  }
  // An offline render stops here: no keys, no MIDI, and watch_ stays false, so Started does
  // nothing.
  if (!interactive) return true;

  SetKeyHandler([this](int key) {
    LiveCommand c;
    if (KeyCommand(key, &c)) queue_.Push(std::move(c));
  });

  // <midi> of demo.xml.
  TiXmlDocument doc;
  // demo.xml is read a second time, from the current directory, just for its midi element.
  if (LoadXmlFile(doc, "demo.xml")) {
    const TiXmlNode* root = doc.FirstChild("vjplayer");
    const TiXmlNode* midi = root ? root->FirstChild("midi") : nullptr;
    if (midi) {
      MidiMapper mapper;
      std::vector<std::string> warnings;
      mapper.Load(midi, &warnings);
      for (const std::string& w : warnings) LogPrintf("%s", w.c_str());
      midi_ = std::make_unique<MidiInput>();
      std::string why;
      if (midi_->Open(mapper, &queue_, &why)) {
        LogPrintf("INF: MIDI control with %zu mappings on %s\n", mapper.size(),
                  mapper.port.empty() ? "the virtual port \"Tarn\"" : mapper.port.c_str());
      } else {
        // A MIDI device that can't be opened is not an error: the show runs without it.
        LogPrintf("WAR: %s; the show runs without MIDI control\n", why.c_str());
        midi_.reset();
      }
    }
  }
  watch_ = cli.watch;
  return true;
}

void LiveSession::Started() {
  if (!watch_) return;
  watcher_ = std::make_unique<ShowWatcher>();
  // If the watcher can't start it is dropped, and Poll then does nothing.
  if (!watcher_->Start(scriptPath_, &queue_)) watcher_.reset();
}

void LiveSession::Poll() {
  if (watcher_) watcher_->Poll();
}

void LiveSession::Close() {
  // The handler is removed first because its lambda captures this.
  SetKeyHandler(nullptr);
  if (midi_) midi_->Close();
  midi_.reset();
  if (osc_) {
    osc_->Stop();
    if (osc_->received() > 0)
      LogPrintf("INF: OSC: %llu packets received, %llu malformed dropped\n",
                static_cast<unsigned long long>(osc_->received()),
                static_cast<unsigned long long>(osc_->malformed()));
  }
  osc_.reset();
  watcher_.reset();
  // The player must stop pointing at queue_ before the session goes away.
  if (player_) player_->SetLiveQueue(nullptr);
  player_ = nullptr;
}

int ListMidiPorts() {
  std::vector<std::string> names;
  std::string error;
  if (!MidiInput::ListPorts(&names, &error)) {
    fprintf(stderr, "tarn-player: %s\n", error.c_str());
    return 1;
  }
  if (names.empty()) printf("No MIDI input ports.\n");
  // Prints each port's index and name.
  for (size_t i = 0; i < names.size(); ++i) printf("%zu: %s\n", i, names[i].c_str());
  return 0;
}
