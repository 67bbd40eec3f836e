// Base class of every filter and the plain filter itself: draws an effect's
// render texture as a full-viewport quad, blended by the effect's blend mode,
// with opacity = level x intensity x layer fade. "FadeIn"/"FadeOut" run the
// filter's own fade level at 3 per second.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/command.h"
#include "framework/effect_output.h"

class TiXmlElement;
class Renderer;

class FilterBasic {
 public:
  FilterBasic() = default;
  virtual ~FilterBasic();
  FilterBasic(const FilterBasic&) = delete;
  FilterBasic& operator=(const FilterBasic&) = delete;

  // `element` may be null: a filter without definition, name or commands.
  virtual bool Load(const TiXmlElement* element);
  virtual void Unload();
  virtual void ExecuteCommand(const Command& command);
  virtual void Update(float dt);
  // Composites `source` onto the current target (the back buffer).
  virtual void Render(Renderer& renderer, const EffectOutput& source, float layerFade);
  virtual int Reserved6() { return 0; }
  virtual int Reserved7() { return 0; }
  virtual void SetParam(int index, const void* value);
  virtual const void* GetParam(int index);
  virtual const ParamDesc* GetParamTable();
  // Opacity, ALPHA constant, texture stage and blend states for `source`.
  virtual void ApplyBlendStates(Renderer& renderer, const EffectOutput& source, float layerFade);
  // A frame replayed without drawing (a seek): advances what Render would
  // have advanced besides the picture, such as the random generator.
  virtual void SkipRender() {}

  void ResetState();
  // Property 0: intensity (float32 at `value`); other properties: nothing.
  void SetProperty(int property, const void* value);
  const Command* FindCommand(const char* name) const;

  bool loaded = false;
  std::optional<std::string> name;  // none for a filter loaded without definition
  float time = 0.0f;
  float intensity = 1.0f;
  float level = 1.0f;
  float levelSpeed = 0.0f;
  uint32_t texFactor = 0xFFFFFFFFu;
  std::vector<Command> commands;

 protected:
  void ClearCommands();
};
