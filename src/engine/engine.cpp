/*
 * Implements the compositor: a registry of effect instances whose ids are given out in load order,
 * a fixed vector of layers that point at those instances, and the per-frame Update and Render.
 * Script events arrive through the EngineOps overrides. These resolve the id with EventTarget,
 * check layer and parameter indices with warnings, then forward to the effect or filter. Update
 * moves each current entry's fade toward 1 and each outgoing entry's fade toward 0 at kFadeRate
 * per second. Render draws every layer but the last into its texture, composites them in order,
 * then renders and composites the last layer over the result.
 */
#include "engine/engine.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "framework/effect_factory.h"
#include "framework/filter_factory.h"
#include "framework/show_clock.h"
#include "framework/render_access.h"
#include "framework/show_warnings.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/window.h"
#include "render/font.h"

namespace {
// Holds the id of an effect whose definition did not load: it is never
// visible, so it draws nothing wherever the script puts it.
class FXUnloaded : public FXBase {
 public:
  // visible is forced false after LoadCommon, so Drawable never selects this instance for
  // rendering or compositing.
  FXUnloaded() {
    LoadCommon(nullptr);
    visible = false;
    output.width = output.height = 1;
  }
  bool Load(const TiXmlElement* element) override {
    LoadCommon(element);
    visible = false;
    return loaded;
  }
  void Render(Renderer&) override {}
};

// Example: "spin", "stop"; the result is empty when there are no commands.
std::string CommandNames(const std::vector<Command>& commands) {
  std::string names;
  for (const Command& c : commands) {
    if (!names.empty()) names += ", ";
    names += "\"" + c.name + "\"";
  }
  return names;
}

// Rows run up to the PARAM_END row, as index and name, e.g. "0 Glow, 1 GlowIntens" for the screen
// effect's table. A null table gives an empty string.
std::string ParamNames(const ParamDesc* table) {
  std::string names;
  for (int i = 0; table && table[i].kind != PARAM_END; ++i) {
    if (!names.empty()) names += ", ";
    names += std::to_string(table[i].index) + " " + table[i].name;
  }
  return names;
}
}  // namespace

// The show clock callback reads engine time through this pointer, so the destructor clears it.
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
  // Start always creates at least one layer.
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
  // layers_ was just refilled with empty layers, so this deactivates nothing; it resets the time
  // base, and also the ids when no instance is loaded.
  ResetClock();
  for (float& w : wave_) w = 0.0f;
  LogPrintf("Tarn v2 Engine v0.7.9.2\n");
  started_ = true;
  StartReturningFreedMemory();
  return true;
}

void Engine::Shutdown() {
  if (!started_) return;
  // Cleared first, so a second Shutdown, including one reached from the close function, returns at
  // once.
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
  // The pointer is cleared before the call, so the display is closed at most once.
  if (void (*close)() = closeDisplay_) {
    closeDisplay_ = nullptr;
    close();
  }
}

void Engine::SetClock(std::unique_ptr<EngineClock> clock) {
  // A null clock is ignored. The frame-rate window and the time base both restart at the new
  // clock's now, so GetTime starts again at 0.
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
    // An instance shown on two layers gets Deactivate for each entry.
    if (l.current) l.current->effect->Deactivate();
    if (l.outgoing) l.outgoing->effect->Deactivate();
    l.current = l.outgoing = nullptr;
  }
}

// Engine time in seconds: clock time since clockBase_, narrowed to float.
float Engine::GetTime() const { return static_cast<float>(clock_->Now() - clockBase_); }

// ---------------------------------------------------------------------------
// Instance registry

int Engine::LoadEffect(const char* fileName) {
  // A failed load still takes the next id through an FXUnloaded placeholder. Example: loading
  // a.xml, a missing b.xml, then c.xml returns 0, -1 and 2, and events sent to id 1 are dropped by
  // EventTarget.
  std::unique_ptr<FXBase> effect = LoadEffectFile(fileName);
  const bool failed = !effect;
  if (failed) {
    LogPrintf("ERR: Can't load FX %s\n", fileName ? fileName : "(null)");
    effect = std::make_unique<FXUnloaded>();
  }
  // Every loaded instance starts with the filter from "none"; if that returns null, AddInstance
  // puts in a plain FilterBasic.
  const int id = AddInstance(std::move(effect), LoadFilterFile("none"));
  // Cannot be null: the id was added on the line above.
  EffectInstance* inst = FindInstance(id);
  inst->source = fileName ? fileName : "";
  inst->placeholder = failed;
  return failed ? -1 : id;
}

int Engine::AddInstance(std::unique_ptr<FXBase> effect, std::unique_ptr<FilterBasic> filter) {
  auto inst = std::make_unique<EffectInstance>();
  inst->id = nextId_++;
  inst->fade = 0.0f;
  inst->effect = std::move(effect);
  // Every instance therefore has a filter, which Update, CompositeEntry and the filter events
  // dereference without checking.
  if (!filter) {
    filter = std::make_unique<FilterBasic>();
    filter->Load(nullptr);
  }
  inst->filter = std::move(filter);
  const int id = inst->id;
  instances_.push_back(std::move(inst));
  return id;
}

// Linear search; returns null for ids never given out and for unloaded ones.
EffectInstance* Engine::FindInstance(int id) {
  for (auto& inst : instances_)
    if (inst->id == id) return inst.get();
  return nullptr;
}

std::string Engine::Describe(const EffectInstance& inst) {
  // Without a source only the id is given, e.g. "3".
  if (inst.source.empty()) return std::to_string(inst.id);
  return std::to_string(inst.id) + " (" + inst.source + ")";
}

EffectInstance* Engine::EventTarget(int id, const char* event) {
  EffectInstance* inst = FindInstance(id);
  // A placeholder returns null without a warning because its load error was already logged.
  if (inst) return inst->placeholder ? nullptr : inst;
  // Example of the last case: after three loads, id 7 warns that ids run from 0 to 2.
  if (unloadedIds_.count(id)) {
    ShowWarn("%s: instance %d was unloaded by an earlier UnloadEffect; event ignored", event, id);
  } else if (nextId_ == 0) {
    ShowWarn("%s: no effect instance %d (the script loads no effect); event ignored", event, id);
  } else {
    ShowWarn("%s: no effect instance %d (the script's LoadEffect events give ids 0 to %d); "
             "event ignored",
             event, id, nextId_ - 1);
  }
  return nullptr;
}

bool Engine::LayerInRange(int layerIndex, const char* event) {
  if (layerIndex >= 0 && layerIndex < layerCount()) return true;
  ShowWarn("%s: layer %d is outside 0 to %d; event ignored", event, layerIndex, layerCount() - 1);
  return false;
}

bool Engine::ParamEventAccepted(const char* event, const ParamDesc* table,
                                const std::string& owner, int index, const void* value) {
  const ParamDesc* row = FindParam(table, index);
  if (!row) {
    const std::string names = ParamNames(table);
    ShowWarn("%s: %s has no parameter %d (%s); event ignored", event, owner.c_str(), index,
             names.empty() ? "it has no parameters" : ("its parameters: " + names).c_str());
    return false;
  }
  if (!IsScriptSettable(row->kind)) {
    ShowWarn("%s: parameter %d (%s) of %s is a text, which a script event can't carry; "
             "event ignored",
             event, index, row->name, owner.c_str());
    return false;
  }
  // Only combo boxes that have options and receive a value are range-checked. With 3 options,
  // option 3 or -1 warns and lists each option as index and name.
  if (row->kind == COMBO_BOX && row->optionCount > 0 && value) {
    const int32_t option = ParamValue::ReadComboBox(value);
    if (option < 0 || option >= row->optionCount) {
      std::string options;
      for (int k = 0; k < row->optionCount; ++k)
        options += (k ? ", " : "") + std::to_string(k) + " " + row->options[k];
      ShowWarn("%s: %d is not an option of parameter %d (%s) of %s (%s); event ignored", event,
               option, index, row->name, owner.c_str(), options.c_str());
      return false;
    }
  }
  return true;
}

const Layer* Engine::layer(int index) const {
  // Returns null outside 0..layerCount()-1.
  if (index < 0 || index >= layerCount()) return nullptr;
  return &layers_[static_cast<size_t>(index)];
}

bool Engine::OnAnyLayer(const EffectInstance* inst) const {
  for (const Layer& l : layers_)
    if (l.current == inst || l.outgoing == inst) return true;
  return false;
}

bool Engine::CurrentOnAnyLayer(const EffectInstance* inst) const {
  // Ignores outgoing entries; Update uses it after it has already cleared the entry that finished
  // fading.
  for (const Layer& l : layers_)
    if (l.current == inst) return true;
  return false;
}

void Engine::DropOutgoing(Layer& l) {
  EffectInstance* old = l.outgoing;
  // The slot is cleared before the check, so this layer's old outgoing entry does not count
  // itself. The effect is deactivated only when no entry on any layer still refers to it.
  l.outgoing = nullptr;
  if (old && !OnAnyLayer(old)) old->effect->Deactivate();
}

void Engine::UnloadEffect(int id) {
  // For an unknown id, EventTarget is called only for its warning.
  EffectInstance* inst = FindInstance(id);
  if (!inst) {
    EventTarget(id, "UnloadEffect");
    return;
  }
  // Recorded so that later events on this id get the "was unloaded" warning.
  unloadedIds_.insert(id);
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
      // The instance leaves the list before its effect and filter are destroyed, effect first.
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
  if (!LayerInRange(layerIndex, "SetLayer")) return;
  EffectInstance* inst = FindInstance(id);
  if (!inst) {
    EventTarget(id, "SetLayer");
    return;
  }
  // The replaced current entry becomes outgoing at full opacity, and any earlier outgoing entry is
  // dropped without waiting for its fade.
  Layer& l = layers_[static_cast<size_t>(layerIndex)];
  if (l.current) {
    EffectInstance* previous = l.current;
    DropOutgoing(l);
    l.outgoing = previous;
    previous->fade = 1.0f;
  }
  l.current = inst;
  // Activate and Reset run even when the instance is already shown, including on this same layer.
  inst->effect->Activate();
  inst->effect->Reset();
  bool foundFadingOut = false;
  for (Layer& other : layers_) {
    if (other.outgoing == inst) {
      other.outgoing = nullptr;
      foundFadingOut = true;
    }
  }
  // Fading out on another layer: that entry is removed and the fade kept, so the instance fades
  // back in from where it was. On this layer the outgoing slot has already been taken by the
  // previous entry, so the instance was dropped and deactivated and starts again from 0. SetLayer
  // with the instance already current here leaves fade at 1.
  if (!foundFadingOut) inst->fade = 0.0f;
}

void Engine::FadeOutLayer(int layerIndex) {
  if (!LayerInRange(layerIndex, "FadeOutLayer")) return;
  Layer& l = layers_[static_cast<size_t>(layerIndex)];
  // An empty layer is left as it is.
  if (!l.current) return;
  EffectInstance* previous = l.current;
  l.current = nullptr;
  DropOutgoing(l);
  l.outgoing = previous;
  // Update then fades it out over 0.4 s (1 / 2.5).
  previous->fade = 1.0f;
}

bool Engine::ReplaceFilter(int id, const char* fileName) {
  EffectInstance* inst = FindInstance(id);
  if (!inst) {
    EventTarget(id, "SetFilter");
    return false;
  }
  const std::string who = Describe(*inst);
  const char* name = fileName ? fileName : "";
  // Changes the process working directory for the duration of the load and changes back
  // afterwards; a failed return only logs.
  if (chdir("filters") != 0) {
    LogPrintf("ERR!!! Should not be here!\n");
    ShowWarn("SetFilter: the show has no directory \"filters\" for %s; instance %s keeps its filter",
             name, who.c_str());
    return false;
  }
  FilterFileStatus status = FilterFileStatus::Loaded;
  std::string detail;
  std::unique_ptr<FilterBasic> filter = LoadFilterFile(fileName, &status, &detail);
  if (chdir("..") != 0) LogPrintf("ERR: Can't leave the directory filters\n");
  // A null filter leaves the instance's old filter in place and returns false, even though the
  // directory existed.
  if (!filter) return false;
  // For the missing, unreadable, non-XML and wrong-root cases the returned filter still replaces
  // the old one; the warnings call it the plain filter.
  switch (status) {
    case FilterFileStatus::Missing:
      ShowWarn("SetFilter: filters/%s does not exist; instance %s gets the plain filter", name,
               who.c_str());
      break;
    case FilterFileStatus::Unreadable:
      ShowWarn("SetFilter: filters/%s can't be read; instance %s gets the plain filter", name,
               who.c_str());
      break;
    case FilterFileStatus::NotXml:
      ShowWarn("SetFilter: filters/%s is not XML (%s); instance %s gets the plain filter", name,
               detail.c_str(), who.c_str());
      break;
    case FilterFileStatus::NotAFilter:
      ShowWarn("SetFilter: filters/%s is not a filter definition (its root element is <%s>, not "
               "<filter>); instance %s gets the plain filter",
               name, detail.c_str(), who.c_str());
      break;
    case FilterFileStatus::Loaded:
    case FilterFileStatus::ClassFailed:  // the loader said why
      break;
  }
  inst->filter = std::move(filter);
  return true;
}

// ---------------------------------------------------------------------------
// Forwarding operations

void Engine::SetWave(const float values[6]) {
  // Update sends these to the wave shader constants on every frame.
  for (int i = 0; i < 6; ++i) wave_[i] = values[i];
}

void Engine::ResetEffect(int id) {
  if (EffectInstance* inst = EventTarget(id, "ResetEffect")) inst->effect->Reset();
}

void Engine::EffectCommand(int id, const char* name) {
  EffectInstance* inst = EventTarget(id, "EffectCommand");
  if (!inst || !name) return;
  if (const Command* c = inst->effect->FindCommand(name)) {
    const Command copy = *c;  // the command may not outlive a reload it causes
    inst->effect->ExecuteCommand(copy);
    return;
  }
  // Lists the effect's commands so the warning shows what the name could have been.
  const std::string names = CommandNames(inst->effect->commands);
  ShowWarn("EffectCommand: instance %s has no command \"%s\" (%s); event ignored",
           Describe(*inst).c_str(), name,
           names.empty() ? "its definition has no <commands>" : ("its commands: " + names).c_str());
}

void Engine::FilterCommand(int id, const char* name) {
  EffectInstance* inst = EventTarget(id, "FilterCommand");
  if (!inst || !name) return;
  if (const Command* c = inst->filter->FindCommand(name)) {
    const Command copy = *c;
    inst->filter->ExecuteCommand(copy);
    return;
  }
  // A filter without a name is the plain one from load time.
  if (!inst->filter->name) {
    ShowWarn("FilterCommand: the filter of instance %s has no command \"%s\" (it has the plain "
             "filter every effect gets at load, which has no commands: give it a filter with "
             "SetFilter first); event ignored",
             Describe(*inst).c_str(), name);
    return;
  }
  const std::string names = CommandNames(inst->filter->commands);
  ShowWarn("FilterCommand: filter \"%s\" of instance %s has no command \"%s\" (its commands: "
           "%s); event ignored",
           inst->filter->name->c_str(), Describe(*inst).c_str(), name, names.c_str());
}

void Engine::SetEffectSpeed(int id, float speed) {
  if (EffectInstance* inst = EventTarget(id, "EffectSpeed")) inst->effect->SetProperty(3, &speed);
}

void Engine::SetEffectBlend(int id, int mode) {
  // Out-of-range modes produce a warning but are still passed on.
  const int32_t m = mode;
  EffectInstance* inst = EventTarget(id, "EffectBlend");
  if (!inst) return;
  if (mode < 0 || mode > 9)
    ShowWarn("EffectBlend: blend mode %d of instance %s is not one of 0 to 9; it is drawn with "
             "whatever blending the draw before it left",
             mode, Describe(*inst).c_str());
  inst->effect->SetProperty(4, &m);
}

void Engine::SetEffectTime(int id, float time) {
  if (EffectInstance* inst = EventTarget(id, "EffectTime")) inst->effect->SetProperty(5, &time);
}

void Engine::SetFilterIntensity(int id, float intensity) {
  if (EffectInstance* inst = EventTarget(id, "FilterIntensity"))
    inst->filter->SetProperty(0, &intensity);
}

void Engine::SetFilterParam(int id, int index, const void* value) {
  EffectInstance* inst = EventTarget(id, "FilterParam");
  if (!inst) return;
  const ParamDesc* table = inst->filter->GetParamTable();
  // Example: "filter "soft" of instance 3 (rings.xml)", or "the plain filter of instance 3" when
  // the filter has no name.
  const std::string owner =
      inst->filter->name ? "filter \"" + *inst->filter->name + "\" of instance " + Describe(*inst)
                         : "the plain filter of instance " + Describe(*inst);
  // What the filter would ignore is not sent.
  if (ParamEventAccepted("FilterParam", table, owner, index, value))
    inst->filter->SetParam(index, value);
}

void Engine::SetEffectParam(int id, int group, int item, int param, const void* value) {
  EffectInstance* inst = EventTarget(id, "EffectParam");
  if (!inst) return;
  FXBase& fx = *inst->effect;
  const std::string who = "instance " + Describe(*inst);
  const ParamDesc* table = fx.GetParamTable(group);
  // A null table means the effect has no such group.
  if (!table) {
    ShowWarn("EffectParam: %s has no parameter group %d; event ignored", who.c_str(), group);
    return;
  }
  std::string owner = who;
  // A named group holds named items; the class decides what an item outside
  // them does (most ignore it), so the event still goes to it.
  if (const char* groupName = group >= 0 ? fx.GetGroupName(group) : nullptr) {
    if (const char* itemName = fx.GetItemName(group, item))
      owner = std::string(groupName) + " " + std::to_string(item) + " (" + itemName + ") of " + who;
    else
      ShowWarn("EffectParam: group %d (%s) of %s has no item %d", group, groupName, who.c_str(),
               item);
  }
  if (ParamEventAccepted("EffectParam", table, owner, param, value))
    fx.SetParam(group, item, param, value);
}

// ---------------------------------------------------------------------------
// Per frame

void Engine::Update(float t) {
  for (int i = 0; i < 6; ++i) SetConstantValue(SC_WAVE + i, wave_[i]);
  // dt is measured from the t of the previous Update; ResetClock and SetClock set that reference
  // to 0.
  const float dt = t - lastUpdateTime_;
  for (Layer& l : layers_) {
    if (EffectInstance* cur = l.current) {
      if (cur->fade < 1.0f) {
        // Example: at 60 updates per second dt is about 0.0167, so fade rises by about 0.042 per
        // frame and reaches 1 after 0.4 s.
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
      // An outgoing entry is updated only while it still shows; at 0 its slot is emptied.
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
  // Window messages are processed only when Start asked for it.
  if (pumpMessages_) PumpMessages();
}

void Engine::MeasureFrameRate() {
  // fps_ is recomputed once at least 1000 ms of clock time have passed; e.g. 59 frames over 1010
  // ms gives 58.42.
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
  // Example: intensity 1, level 0.8 and fade 0.5 give alpha 0.4. Clamping to 0..1 is asked for on
  // every layer but the last.
  float alpha = filter.intensity * filter.level * inst->fade;
  if (clampAlpha) {
    if (alpha > 1.0f) alpha = 1.0f;
    if (alpha < 0.0f) alpha = 0.0f;
  }
  SetConstantValue(SC_ALPHA, alpha);
  SetConstantValue(SC_TIME, filter.time);
  SetConstantValue(SC_SINTIME, std::sin(filter.time));
  // Each composited entry takes three rand() values, so the order and number of composited entries
  // decide where the generator ends up.
  for (int k = 0; k < 3; ++k)
    SetConstantValue(SC_RAND1 + k, static_cast<float>(rand() % 256) / 255.0f);
  // The constants are set first so the filter's draw uses them.
  filter.Render(r, fx.output, inst->fade);
}

namespace {
// An effect without a render texture would draw onto the back buffer.
bool Drawable(const EffectInstance* inst) {
  // Null entries, hidden effects and effects without an output texture are skipped.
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

  // With no layers, last is -1 and both loops and the last-layer block are skipped.
  const int last = layerCount() - 1;
  // Every lower layer renders into its texture before anything is composited onto the back buffer.
  for (int i = 0; i < last; ++i) {
    EffectInstance* cur = layers_[i].current;
    if (Drawable(cur)) cur->effect->Render(r);
  }
  r.SetRenderTarget(-1);
  // Lower indices are composited first, so higher layers draw over them; on each layer the
  // outgoing entry goes under the current one.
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
    // The last layer's outgoing entry is composited before its current effect renders, so an
    // effect such as FXScreen there captures it too.
    if (Drawable(top.outgoing)) {
      r.SetRenderTarget(-1);
      CompositeEntry(top.outgoing, false);
    }
    if (Drawable(top.current)) {
      top.current->effect->Render(r);
      // The effect's Render may leave its own texture as the target, as FXScreen does, so the
      // target is set back before compositing.
      r.SetRenderTarget(-1);
      CompositeEntry(top.current, false);
    }
  }

  if (showFps && overlayFont_ && overlayFont_->valid()) {
    r.SetRenderTarget(-1);
    char text[64];
    snprintf(text, sizeof text, "%.2ffps", fps_);
    overlayFont_->DrawText(r, text, 5.0f, 5.0f, 0xFFFFFFFFu, 0);
    // Shows lastUpdateTime_, which is the t of the last Update, not GetTime.
    snprintf(text, sizeof text, "%.2f", lastUpdateTime_);
    overlayFont_->DrawText(r, text, 5.0f, 25.0f, 0xFFFFFFFFu, 0);
  }
  r.EndScene();
  // The hook sees the finished frame before Present.
  if (beforePresent_) beforePresent_(r);
  r.Present();
  // Called after Present, so the virtual clock advances one period per presented frame.
  clock_->FramePresented();
}
