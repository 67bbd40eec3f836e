// The parts of the engine that a seek or a reload needs: emptying the show,
// setting the clock, and replaying a frame without drawing it.
#include <cstdlib>

#include "engine/engine.h"

void Engine::ClearShow() {
  for (Layer& l : layers_) {
    if (l.current) l.current->effect->Deactivate();
    if (l.outgoing) l.outgoing->effect->Deactivate();
    l.current = l.outgoing = nullptr;
  }
  for (auto& inst : instances_) {
    inst->filter.reset();
    inst->effect.reset();
  }
  instances_.clear();
  nextId_ = 0;
  for (float& w : wave_) w = 0.0f;
}

void Engine::SetTime(float t) { clockBase_ = clock_->Now() - static_cast<double>(t); }

void Engine::SkipRender() {
  if (!started_ || !renderer_) return;
  // Render composites, in this order, the outgoing and the current entry of
  // every layer whose effect is visible and has a texture, and draws three
  // numbers for each before its filter draws.
  auto draws = [](const EffectInstance* inst) {
    return inst && inst->effect->visible && inst->effect->output.textureId >= 0;
  };
  for (const Layer& l : layers_) {
    for (const EffectInstance* inst : {l.outgoing, l.current}) {
      if (!draws(inst)) continue;
      for (int k = 0; k < 3; ++k) (void)rand();
      inst->filter->SkipRender();
    }
  }
}
