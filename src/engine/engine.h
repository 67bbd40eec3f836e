// The compositor: owns every loaded effect instance (an effect and the filter
// that composites it), shows instances on a fixed number of layers with
// cross-fades at 2.5 per second, and draws one frame per Render.
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/clock.h"
#include "engine/engine_ops.h"
#include "framework/filter_basic.h"
#include "framework/fx_base.h"

class Renderer;
class Font;
struct DisplayMode;

struct EffectInstance {
  int32_t id = -1;
  float fade = 0.0f;  // opacity on its layer, 0..1
  std::unique_ptr<FXBase> effect;
  std::unique_ptr<FilterBasic> filter;
  std::string source;        // definition file it was loaded from (empty when built elsewhere)
  bool placeholder = false;  // holds the id of an effect that did not load; draws nothing
};

// A layer refers to instances; the engine owns them.
struct Layer {
  EffectInstance* current = nullptr;   // shown, fading in or fully in
  EffectInstance* outgoing = nullptr;  // fading out after replacement or FadeOutLayer
};

class Engine : public EngineOps {
 public:
  static constexpr float kFadeRate = 2.5f;  // layer fade per second

  Engine();
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Opens the display (log, window, renderer, sound) and then Start()s over
  // the process renderer. The display is closed again by Shutdown.
  bool Init(const DisplayMode& mode, int x, int y, int logMode, bool soundEnabled,
            int layerCount = 10);
  // Sets the engine up over a renderer that is already initialised (Init
  // does this after the display; tests and tools call it directly). With no
  // renderer the engine keeps instances, layers and fades but draws nothing.
  // `pumpMessages`: process window messages in every Update.
  bool Start(Renderer* renderer, int layerCount, bool pumpMessages = true);
  // Destroys every instance, the layers and the font; closes the display
  // when Init opened it.
  void Shutdown();
  bool started() const { return started_; }

  // Replaces the time source (the steady clock by default) and restarts
  // engine time at 0.
  void SetClock(std::unique_ptr<EngineClock> clock);
  EngineClock& clock() { return *clock_; }
  void ResetClock();
  float GetTime() const;
  void Update(float t);
  void Render();
  // Called after the frame is drawn and before it is presented (the offline
  // renderer reads the back buffer here).
  void SetBeforePresent(std::function<void(Renderer&)> hook) { beforePresent_ = std::move(hook); }

  // EngineOps. An effect that does not load still takes its id (held by an
  // empty instance that draws nothing and ignores what it is sent), so a typo
  // in one name does not move every later effect onto the wrong number.
  int LoadEffect(const char* fileName) override;
  void SetWave(const float values[6]) override;
  void UnloadEffect(int id) override;
  void SetLayer(int layer, int id) override;
  void FadeOutLayer(int layer) override;
  void ResetEffect(int id) override;
  void EffectCommand(int id, const char* name) override;
  void FilterCommand(int id, const char* name) override;
  void SetEffectSpeed(int id, float speed) override;
  void SetFilterIntensity(int id, float intensity) override;
  void SetEffectBlend(int id, int mode) override;
  void SetFilter(int id, const char* fileName) override { ReplaceFilter(id, fileName); }
  void SetFilterParam(int id, int index, const void* value) override;
  void SetEffectParam(int id, int group, int item, int param, const void* value) override;
  void SetEffectTime(int id, float time) override;
  // Replaces the instance's filter from a definition in the directory
  // `filters`; false when there is no such instance or no such directory.
  bool ReplaceFilter(int id, const char* fileName);

  // Adds an instance built elsewhere (tools, tests); returns its id.
  int AddInstance(std::unique_ptr<FXBase> effect, std::unique_ptr<FilterBasic> filter);
  EffectInstance* FindInstance(int id);
  int layerCount() const { return static_cast<int>(layers_.size()); }
  const Layer* layer(int index) const;
  size_t instanceCount() const { return instances_.size(); }

  // Rebuilding a show (seeking, reloading); engine_seek.cpp.
  // Destroys every instance and empties the layers: ids start again at 0 and
  // the wave values are 0. The clock is not touched.
  void ClearShow();
  // Engine time becomes `t` now; the clock runs on from there.
  void SetTime(float t);
  // Draws from the random generator what Render would draw for the current
  // layers, without drawing, so that a replayed frame leaves the generator
  // where a drawn one would.
  void SkipRender();

  bool showFps = false;
  bool showTime = false;  // stored; nothing reads it
  float fps() const { return fps_; }
  float lastUpdateTime() const { return lastUpdateTime_; }
  const float* wave() const { return wave_; }

 private:
  bool OnAnyLayer(const EffectInstance* inst) const;
  bool CurrentOnAnyLayer(const EffectInstance* inst) const;
  // An outgoing entry dropped before it faded out gives its texture back when
  // no layer shows it any more.
  void DropOutgoing(Layer& layer);
  void CompositeEntry(EffectInstance* inst, bool clampAlpha);
  void MeasureFrameRate();
  // The instance an event names, or null with a warning (silently null for
  // the placeholder of an effect that did not load: its error is logged).
  EffectInstance* EventTarget(int id, const char* event);
  bool LayerInRange(int layer, const char* event);
  // "3 (rings.xml)" for warnings.
  static std::string Describe(const EffectInstance& inst);
  // False, with a warning, when the object would ignore the parameter event:
  // no such row, a text parameter, or a value that is not one of the options.
  bool ParamEventAccepted(const char* event, const ParamDesc* table, const std::string& owner,
                          int index, const void* value);

  bool started_ = false;
  bool pumpMessages_ = false;
  void (*closeDisplay_)() = nullptr;  // set when Init opened the display
  Renderer* renderer_ = nullptr;
  std::unique_ptr<EngineClock> clock_;
  float lastUpdateTime_ = 0.0f;
  double clockBase_ = 0.0;
  float wave_[6] = {0, 0, 0, 0, 0, 0};
  std::unique_ptr<Font> overlayFont_;
  float fps_ = 0.0f;
  uint32_t frameCount_ = 0;
  double fpsWindowStart_ = 0.0;  // milliseconds of clock time
  int32_t nextId_ = 0;
  std::vector<Layer> layers_;
  std::list<std::unique_ptr<EffectInstance>> instances_;
  std::set<int32_t> unloadedIds_;
  std::function<void(Renderer&)> beforePresent_;
};
