/*
 * Plays a compiled show script. Open checks and opens the script, starts the engine and display
 * and prepares the music; Start shows a cleared frame, runs the prepass, resets the clock, reads
 * the first event header and starts the music. The caller then runs Step once per frame until it
 * returns true; Stop, also run by the destructor, shuts the engine down and frees the music.
 */
#include "player/player.h"

#include "framework/show_warnings.h"
#include "platform/display.h"
#include "player/wave_analysis.h"
#include "platform/log.h"
#include "platform/window.h"
#include "render/renderer.h"

Player::Player() = default;
Player::~Player() { Stop(); }

bool Player::Open(const char* scriptPath, const char* musicPath, float startOffset, bool showTime,
                  bool showFps, bool fullScreen, int logMode) {
  // Any engine and music from an earlier Open are released first.
  engine_.reset();
  music_.Free();
  startOffset_ = startOffset;
  error_.clear();

  scriptPath_ = scriptPath ? scriptPath : "";
  // A script written as text and never compiled would play as nonsense.
  if (scriptPath && LooksLikeTextScript(scriptPath)) {
    error_ = std::string(scriptPath) +
             " is a show script in text form; compile it first: tarn-script compile " +
             scriptPath + " -o script.bin (and name script.bin in demo.xml)";
    return false;
  }
  if (!scriptPath || !script_.Open(scriptPath)) {
    error_ = std::string("cannot open the show script ") + (scriptPath ? scriptPath : "(none)");
    return false;
  }

  DisplayMode mode;
  mode.adapter = 0;
  mode.width = 640;
  mode.height = 480;
  mode.bitsPerPixel = 32;
  mode.fullScreen = fullScreen;
  mode.lockableBackBuffer = true;

  engine_ = std::make_unique<Engine>();
  engine_->Init(mode, -1, -1, logMode, true);
  // Success is read from the display state after Init, with a generic text when the display gives
  // no reason.
  if (!DisplayIsOpen()) {
    error_ = DisplayError().empty() ? "cannot open the display" : DisplayError();
    engine_->Shutdown();
    engine_.reset();
    return false;
  }
  engine_->showFps = showFps;
  engine_->showTime = showTime;
  if (musicPath) {
    music_ = MusicStream::CreateFile(musicPath);
    // Without a sound system no stream is made; say only what is wrong with the file.
    AudioDecoder probe;
    if (!probe.Open(musicPath, kSoundSampleRate, kSoundChannels))
      ShowWarn("music file %s can't be played (%s); the show runs silent", musicPath,
               probe.Error().c_str());
  }
  return true;
}

void Player::ReadNextHeader() {
  // A failed read, the script's end included, sets time -1; DispatchDue stops at negative times
  // and Step then reports the show finished.
  if (!script_.ReadHeader(header_)) header_.time = -1.0f;
}

void Player::Start() {
  if (!engine_) return;
  Renderer& r = GetRenderer();
  r.BeginFrame();
  r.BeginScene();
  r.Clear(true, true, 0, 1.0f);
  r.EndScene();
  r.Present();
  PumpMessages();

  script_.Prepass(*engine_);
  // The clock is reset after the prepass, so the prepass's time does not count toward engine time
  // 0.
  engine_->ResetClock();
  ReadNextHeader();
  stepped_ = false;
  music_.Play();
}

void Player::DispatchDue(float engineTime) {
  // Example: with startOffset 10, a first frame at engine time 0.02 gives now = 10.02 and
  // dispatches, in one loop, every event stamped before it.
  const float now = engineTime + startOffset_;
  // Strictly later: an event stamped exactly `now` waits for the next frame.
  while (now > header_.time && header_.time >= 0.0f) {
    script_.DispatchCurrentEvent(header_, *engine_);
    ReadNextHeader();
  }
}

bool Player::Step() {
  if (!engine_) return true;
  ApplyLiveCommands();
  const float t = FrameTime();
  DispatchDue(t);
  ApplyLiveWave(t);
  engine_->Update(t);
  engine_->Render();
  stepped_ = true;
  // True once the script has no more events or quitRequested is set.
  return header_.time < 0.0f || quitRequested;
}

void Player::Stop() {
  if (engine_) {
    engine_->Shutdown();
    engine_.reset();
  }
  music_.Free();
}
