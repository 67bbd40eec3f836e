// Seeking, pausing, reloading and live commands of the player.
//
// A seek replays the show without drawing: frame by frame on a grid of
// 1/frameRate_ seconds of engine time, exactly as Step would run them
// (due events, Update, and the random numbers Render would draw), so that
// an offline render started at T gives the frames of a render from 0.
#include <cmath>

#include "platform/log.h"
#include "player/live_control.h"
#include "player/player.h"
#include "player/wave_analysis.h"

void Player::SetLiveWave(std::unique_ptr<WaveAnalyzer> analyzer) { liveWave_ = std::move(analyzer); }

void Player::ApplyLiveWave(float engineTime) {
  if (!liveWave_ || !engine_) return;
  // The music plays from its start at engine time 0, so engine time is the
  // position of what is heard.
  const WaveBytes v = liveWave_->ValuesAt(engineTime);
  float values[6];
  for (int i = 0; i < 6; ++i) values[i] = static_cast<float>(v[i]) * (1.0f / 255.0f);
  engine_->SetWave(values);
}

float Player::FrameTime() {
  if (!paused_) return engine_->GetTime();
  if (stepRequested_) {
    stepRequested_ = false;
    pausedTime_ += static_cast<float>(1.0 / frameRate_);
    steppedWhilePaused_ = true;
  }
  return pausedTime_;
}

double Player::ShowTime() const {
  if (!engine_) return 0.0;
  const float t = paused_ ? pausedTime_ : engine_->lastUpdateTime();
  return static_cast<double>(t) + startOffset_;
}

void Player::SetPaused(bool paused) {
  if (!engine_ || paused == paused_) return;
  if (paused) {
    pausedTime_ = stepped_ ? engine_->lastUpdateTime() : 0.0f;
    paused_ = true;
    stepRequested_ = steppedWhilePaused_ = false;
    music_.Pause();
    LogPrintf("INF: Paused at %.2f s\n", static_cast<double>(pausedTime_) + startOffset_);
  } else {
    paused_ = false;
    engine_->SetTime(pausedTime_);
    if (steppedWhilePaused_) music_.PlayFrom(pausedTime_);
    else music_.Resume();
    LogPrintf("INF: Playing from %.2f s\n", static_cast<double>(pausedTime_) + startOffset_);
  }
}

bool Player::Rebuild() {
  engine_->ClearShow();
  script_.Prepass(*engine_);
  engine_->ResetClock();
  ReadNextHeader();
  stepped_ = false;
  return true;
}

bool Player::Seek(double showTime) {
  if (!engine_) return false;
  double target = showTime - startOffset_;  // engine time
  if (!(target > 0.0)) target = 0.0;        // also NaN
  const float current = paused_ ? pausedTime_ : engine_->lastUpdateTime();
  // Frames of the replay grid: k / frameRate_, as the offline clock counts.
  int64_t k = 0;
  if (stepped_ && target >= current) {
    // Forward: go on from the frame last run.
    k = static_cast<int64_t>(std::floor(static_cast<double>(current) * frameRate_)) + 1;
    while (k > 0 && static_cast<float>(static_cast<double>(k - 1) / frameRate_) > current) --k;
    while (static_cast<float>(static_cast<double>(k) / frameRate_) <= current) ++k;
  } else if (stepped_) {
    Rebuild();
  }
  const float end = static_cast<float>(target);
  for (;; ++k) {
    const float t = static_cast<float>(static_cast<double>(k) / frameRate_);
    if (!(t < end) || header_.time < 0.0f) break;
    // Effects that read the show's clock (a movie started by an event) see
    // the replayed time, not the time the seek began at.
    engine_->SetTime(t);
    DispatchDue(t);
    ApplyLiveWave(t);
    engine_->Update(t);
    engine_->SkipRender();
    stepped_ = true;
  }
  engine_->SetTime(end);
  if (paused_) {
    pausedTime_ = end;
    steppedWhilePaused_ = true;  // the music restarts at the new time on resume
  } else {
    music_.PlayFrom(target);
  }
  LogPrintf("INF: Seek to %.2f s\n", target + startOffset_);
  return true;
}

bool Player::Reload() {
  if (!engine_) return false;
  const double at = ShowTime();
  ShowScript fresh;
  if (!scriptPath_.empty() && fresh.Open(scriptPath_.c_str())) {
    script_.Close();
    script_.Open(scriptPath_.c_str());
  } else {
    LogPrintf("WAR: Reload: can't open the script %s; keeping the previous one\n", scriptPath_.c_str());
  }
  script_.Rewind();
  Rebuild();
  LogPrintf("INF: Reloaded the script and the definitions\n");
  return Seek(at);
}

void Player::ApplyLiveCommands() {
  if (!liveQueue_) return;
  std::vector<LiveCommand> commands = liveQueue_->TakeAll();
  if (commands.empty()) return;
  // Seeks in a row become one seek to where they lead.
  bool seekPending = false;
  double seekTarget = 0.0;
  auto flushSeek = [&] {
    if (seekPending) Seek(seekTarget);
    seekPending = false;
  };
  for (LiveCommand& c : commands) {
    using K = LiveCommand::Kind;
    switch (c.kind) {
      case K::Seek:
      case K::SeekBy:
      case K::Home: {
        const double from = seekPending ? seekTarget : ShowTime();
        seekTarget = c.kind == K::Seek ? c.value : c.kind == K::SeekBy ? from + c.value : startOffset_;
        if (seekTarget < startOffset_) seekTarget = startOffset_;
        seekPending = true;
        break;
      }
      case K::Pause:
        flushSeek();
        SetPaused(c.value != 0.0);
        break;
      case K::TogglePause:
        flushSeek();
        SetPaused(!paused_);
        break;
      case K::StepFrame:
        flushSeek();
        if (paused_) StepFrame();
        break;
      case K::Reload:
        flushSeek();
        Reload();
        break;
      case K::Log:
        LogPrintf("%s", c.text.c_str());
        break;
      case K::Event: {
        flushSeek();
        if (c.event.size() < 5 || !liveScript_.OpenMemory(c.event.data(), c.event.size())) break;
        EventHeader h;
        if (liveScript_.ReadHeader(h)) liveScript_.DispatchCurrentEvent(h, *engine_);
        liveScript_.Close();
        break;
      }
    }
  }
  flushSeek();
}
