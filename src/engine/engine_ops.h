// The engine operations that show-script events drive. The engine implements
// them; tests may record the calls.
#pragma once
#include <cstdint>

class EngineOps {
 public:
  virtual ~EngineOps() = default;
  // Loads an effect definition from the current directory; returns the new
  // instance id, or -1 when it did not load (no id is taken then).
  virtual int LoadEffect(const char* fileName) = 0;
  virtual void SetWave(const float values[6]) = 0;
  virtual void UnloadEffect(int id) = 0;
  virtual void SetLayer(int layer, int id) = 0;
  virtual void FadeOutLayer(int layer) = 0;
  virtual void ResetEffect(int id) = 0;
  virtual void EffectCommand(int id, const char* name) = 0;
  virtual void FilterCommand(int id, const char* name) = 0;
  virtual void SetEffectSpeed(int id, float speed) = 0;
  virtual void SetFilterIntensity(int id, float intensity) = 0;
  virtual void SetEffectBlend(int id, int mode) = 0;
  virtual void SetFilter(int id, const char* fileName) = 0;
  // `value` is the address of the event's four value bytes.
  virtual void SetFilterParam(int id, int index, const void* value) = 0;
  virtual void SetEffectParam(int id, int group, int item, int param, const void* value) = 0;
  virtual void SetEffectTime(int id, float time) = 0;
};
