#include "engine/engine.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "framework/effect_factory.h"
#include "framework/filter_factory.h"
#include "framework/show_clock.h"
#include "framework/render_access.h"
#include "platform/log.h"
#include "platform/window.h"
#include "render/font.h"

Engine::Engine() : clock_(std::make_unique<SteadyClock>()) {
  // Effects with a clock of their own (Flash movies) follow the engine's.
  SetShowClock([](void* engine) { return static_cast<double>(static_cast<Engine*>(engine)->GetTime()); },
               this);
}

Engine::~Engine() {
  Shutdown();
  ClearShowClock(this);
}

bool Engine::Start(Renderer* renderer, int layerCount, bool pumpMessages) {
  renderer_ = renderer;
  if (layerCount < 1) layerCount = 1;
  layers_.assign(static_cast<size_t>(layerCount), Layer());
  if (renderer_) {
    overlayFont_ = std::make_unique<Font>();
    overlayFont_->Create("Arial", 24);
  }
  fps_ = 0.0f;
  frameCount_ = 0;
  fpsWindowStart_ = clock_->Now() * 1000.0;
  pumpMessages_ = pumpMessages;
  showFps = showTime = false;
  ResetClock();
  for (float& w : wave_) w = 0.0f;
  LogPrintf("Tarn v2 Engine v0.7.9.2\n");
  started_ = true;
  return true;
}

void Engine::Shutdown() {
  if (!started_) return;
  started_ = false;
  for (auto& inst : instances_) {
    inst->filter.reset();
    inst->effect.reset();
  }
  layers_.clear();
  instances_.clear();
  if (overlayFont_) overlayFont_->Release();
  overlayFont_.reset();
  renderer_ = nullptr;
  if (void (*close)() = closeDisplay_) {
    closeDisplay_ = nullptr;
    close();
  }
}

void Engine::SetClock(std::unique_ptr<EngineClock> clock) {
  if (!clock) return;
  clock_ = std::move(clock);
  fpsWindowStart_ = clock_->Now() * 1000.0;
  frameCount_ = 0;
  clockBase_ = clock_->Now();
  lastUpdateTime_ = 0.0f;
}

void Engine::ResetClock() {
  clockBase_ = clock_->Now();
  lastUpdateTime_ = 0.0f;
  // Ids restart only while nothing is loaded: restarting them under loaded
  // instances would give two instances the same id.
  if (instances_.empty()) nextId_ = 0;
  for (Layer& l : layers_) {
    if (l.current) l.current->effect->Deactivate();
    if (l.outgoing) l.outgoing->effect->Deactivate();
    l.current = l.outgoing = nullptr;
  }
}

float Engine::GetTime() const { return static_cast<float>(clock_->Now() - clockBase_); }

// ---------------------------------------------------------------------------
// Instance registry

int Engine::LoadEffect(const char* fileName) {
  std::unique_ptr<FXBase> effect = LoadEffectFile(fileName);
  if (!effect) {
    LogPrintf("ERR: Can't load FX %s\n", fileName ? fileName : "(null)");
    return -1;
  }
  return AddInstance(std::move(effect), LoadFilterFile("none"));
}

int Engine::AddInstance(std::unique_ptr<FXBase> effect, std::unique_ptr<FilterBasic> filter) {
  auto inst = std::make_unique<EffectInstance>();
  inst->id = nextId_++;
  inst->fade = 0.0f;
  inst->effect = std::move(effect);
  if (!filter) {
    filter = std::make_unique<FilterBasic>();
    filter->Load(nullptr);
  }
  inst->filter = std::move(filter);
  const int id = inst->id;
  instances_.push_back(std::move(inst));
  return id;
}

EffectInstance* Engine::FindInstance(int id) {
  for (auto& inst : instances_)
    if (inst->id == id) return inst.get();
  return nullptr;
}

const Layer* Engine::layer(int index) const {
  if (index < 0 || index >= layerCount()) return nullptr;
  return &layers_[static_cast<size_t>(index)];
}

bool Engine::OnAnyLayer(const EffectInstance* inst) const {
  for (const Layer& l : layers_)
    if (l.current == inst || l.outgoing == inst) return true;
  return false;
}

bool Engine::CurrentOnAnyLayer(const EffectInstance* inst) const {
  for (const Layer& l : layers_)
    if (l.current == inst) return true;
  return false;
}

void Engine::DropOutgoing(Layer& l) {
  EffectInstance* old = l.outgoing;
  l.outgoing = nullptr;
  if (old && !OnAnyLayer(old)) old->effect->Deactivate();
}

void Engine::UnloadEffect(int id) {
  EffectInstance* inst = FindInstance(id);
  if (!inst) return;
  // No layer may keep referring to the instance once it is destroyed: the
  // outgoing entries go without deactivation, and so do current entries
  // (scripts normally fade a layer out first; a current entry would
  // otherwise point at a destroyed instance).
  for (Layer& l : layers_) {
    if (l.outgoing == inst) l.outgoing = nullptr;
    if (l.current == inst) l.current = nullptr;
  }
  for (auto it = instances_.begin(); it != instances_.end(); ++it) {
    if (it->get() == inst) {
      std::unique_ptr<EffectInstance> owned = std::move(*it);
      instances_.erase(it);
      owned->effect.reset();
      owned->filter.reset();
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Layers

void Engine::SetLayer(int layerIndex, int id) {
  if (layerIndex < 0 || layerIndex >= layerCount()) return;
  EffectInstance* inst = FindInstance(id);
  if (!inst) return;
  Layer& l = layers_[static_cast<size_t>(layerIndex)];
  if (l.current) {
    EffectInstance* previous = l.current;
    DropOutgoing(l);
    l.outgoing = previous;
    previous->fade = 1.0f;
  }
  l.current = inst;
  inst->effect->Activate();
  inst->effect->Reset();
  bool foundFadingOut = false;
  for (Layer& other : layers_) {
    if (other.outgoing == inst) {
      other.outgoing = nullptr;
      foundFadingOut = true;
    }
  }
  if (!foundFadingOut) inst->fade = 0.0f;
}

void Engine::FadeOutLayer(int layerIndex) {
  if (layerIndex < 0 || layerIndex >= layerCount()) return;
  Layer& l = layers_[static_cast<size_t>(layerIndex)];
  if (!l.current) return;
  EffectInstance* previous = l.current;
  l.current = nullptr;
  DropOutgoing(l);
  l.outgoing = previous;
  previous->fade = 1.0f;
}

bool Engine::ReplaceFilter(int id, const char* fileName) {
  EffectInstance* inst = FindInstance(id);
  if (!inst) return false;
  if (chdir("filters") != 0) {
    LogPrintf("ERR!!! Should not be here!\n");
    return false;
  }
  std::unique_ptr<FilterBasic> filter = LoadFilterFile(fileName);
  if (chdir("..") != 0) LogPrintf("ERR: Can't leave the directory filters\n");
  if (!filter) return false;
  inst->filter = std::move(filter);
  return true;
}

// ---------------------------------------------------------------------------
// Forwarding operations

void Engine::SetWave(const float values[6]) {
  for (int i = 0; i < 6; ++i) wave_[i] = values[i];
}

void Engine::ResetEffect(int id) {
  if (EffectInstance* inst = FindInstance(id)) inst->effect->Reset();
}

void Engine::EffectCommand(int id, const char* name) {
  EffectInstance* inst = FindInstance(id);
  if (!inst || !name) return;
  if (const Command* c = inst->effect->FindCommand(name)) {
    const Command copy = *c;  // the command may not outlive a reload it causes
    inst->effect->ExecuteCommand(copy);
  }
}

void Engine::FilterCommand(int id, const char* name) {
  EffectInstance* inst = FindInstance(id);
  if (!inst || !name) return;
  if (const Command* c = inst->filter->FindCommand(name)) {
    const Command copy = *c;
    inst->filter->ExecuteCommand(copy);
  }
}

void Engine::SetEffectSpeed(int id, float speed) {
  if (EffectInstance* inst = FindInstance(id)) inst->effect->SetProperty(3, &speed);
}

void Engine::SetEffectBlend(int id, int mode) {
  const int32_t m = mode;
  if (EffectInstance* inst = FindInstance(id)) inst->effect->SetProperty(4, &m);
}

void Engine::SetEffectTime(int id, float time) {
  if (EffectInstance* inst = FindInstance(id)) inst->effect->SetProperty(5, &time);
}

void Engine::SetFilterIntensity(int id, float intensity) {
  if (EffectInstance* inst = FindInstance(id)) inst->filter->SetProperty(0, &intensity);
}

void Engine::SetFilterParam(int id, int index, const void* value) {
  if (EffectInstance* inst = FindInstance(id)) inst->filter->SetParam(index, value);
}

void Engine::SetEffectParam(int id, int group, int item, int param, const void* value) {
  if (EffectInstance* inst = FindInstance(id)) inst->effect->SetParam(group, item, param, value);
}

// ---------------------------------------------------------------------------
// Per frame

void Engine::Update(float t) {
  for (int i = 0; i < 6; ++i) SetConstantValue(SC_WAVE + i, wave_[i]);
  const float dt = t - lastUpdateTime_;
  for (Layer& l : layers_) {
    if (EffectInstance* cur = l.current) {
      if (cur->fade < 1.0f) {
        cur->fade += dt * kFadeRate;
        if (cur->fade > 1.0f) cur->fade = 1.0f;
      }
      cur->effect->Update(dt);
      cur->filter->Update(dt);
    }
    if (EffectInstance* out = l.outgoing) {
      if (out->fade > 0.0f) {
        out->fade -= dt * kFadeRate;
        if (out->fade < 0.0f) out->fade = 0.0f;
      }
      if (out->fade > 0.0f) {
        out->effect->Update(dt);
        out->filter->Update(dt);
      } else {
        l.outgoing = nullptr;
        // Still shown as another layer's current entry: keep its texture.
        if (!CurrentOnAnyLayer(out)) out->effect->Deactivate();
      }
    }
  }
  lastUpdateTime_ = t;
  if (pumpMessages_) PumpMessages();
}

void Engine::MeasureFrameRate() {
  ++frameCount_;
  const double now = clock_->Now() * 1000.0;
  if (now - fpsWindowStart_ >= 1000.0) {
    fps_ = static_cast<float>(frameCount_ * 1000.0 / (now - fpsWindowStart_));
    frameCount_ = 0;
    fpsWindowStart_ = now;
  }
}

void Engine::CompositeEntry(EffectInstance* inst, bool clampAlpha) {
  Renderer& r = *renderer_;
  const FXBase& fx = *inst->effect;
  FilterBasic& filter = *inst->filter;
  float alpha = filter.intensity * filter.level * inst->fade;
  if (clampAlpha) {
    if (alpha > 1.0f) alpha = 1.0f;
    if (alpha < 0.0f) alpha = 0.0f;
  }
  SetConstantValue(SC_ALPHA, alpha);
  SetConstantValue(SC_TIME, filter.time);
  SetConstantValue(SC_SINTIME, std::sin(filter.time));
  for (int k = 0; k < 3; ++k)
    SetConstantValue(SC_RAND1 + k, static_cast<float>(rand() % 256) / 255.0f);
  filter.Render(r, fx.output, inst->fade);
}

namespace {
// An effect without a render texture would draw onto the back buffer.
bool Drawable(const EffectInstance* inst) {
  return inst && inst->effect->visible && inst->effect->output.textureId >= 0;
}
}  // namespace

void Engine::Render() {
  if (!started_ || !renderer_) return;
  Renderer& r = *renderer_;
  MeasureFrameRate();
  r.BeginFrame();
  r.Clear(true, false, 0x00000000u, 1.0f);
  r.BeginScene();

  const int last = layerCount() - 1;
  for (int i = 0; i < last; ++i) {
    EffectInstance* cur = layers_[i].current;
    if (Drawable(cur)) cur->effect->Render(r);
  }
  r.SetRenderTarget(-1);
  for (int i = 0; i < last; ++i) {
    EffectInstance* out = layers_[i].outgoing;
    if (Drawable(out)) CompositeEntry(out, true);
    EffectInstance* cur = layers_[i].current;
    if (Drawable(cur)) CompositeEntry(cur, true);
  }
  // The last layer's effect renders after everything below is composited,
  // so it can take the composed picture as its input.
  if (last >= 0) {
    Layer& top = layers_[static_cast<size_t>(last)];
    if (Drawable(top.outgoing)) {
      r.SetRenderTarget(-1);
      CompositeEntry(top.outgoing, false);
    }
    if (Drawable(top.current)) {
      top.current->effect->Render(r);
      r.SetRenderTarget(-1);
      CompositeEntry(top.current, false);
    }
  }

  if (showFps && overlayFont_ && overlayFont_->valid()) {
    r.SetRenderTarget(-1);
    char text[64];
    snprintf(text, sizeof text, "%.2ffps", fps_);
    overlayFont_->DrawText(r, text, 5.0f, 5.0f, 0xFFFFFFFFu, 0);
    snprintf(text, sizeof text, "%.2f", lastUpdateTime_);
    overlayFont_->DrawText(r, text, 5.0f, 25.0f, 0xFFFFFFFFu, 0);
  }
  r.EndScene();
  if (beforePresent_) beforePresent_(r);
  r.Present();
  clock_->FramePresented();
}
