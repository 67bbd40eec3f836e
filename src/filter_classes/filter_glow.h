// Glow filter: one of three glow passes run on the effect's texture, then
// the texture composited onto the screen. Types: 0 "MipMap" (bright parts
// blurred and added), 1 "Pixel (PS2.0)" (effect-file glow), 2 "Psycho
// (PS2.0)" (thresholded copies added with offsets); any other type draws
// nothing.
#pragma once
#include <cstdint>

#include "framework/filter_basic.h"

class FilterGlow : public FilterBasic {
 public:
  FilterGlow() = default;
  ~FilterGlow() override = default;

  bool Load(const TiXmlElement* element) override;
  void Render(Renderer& renderer, const EffectOutput& source, float layerFade) override;
  void SetParam(int index, const void* value) override;
  const void* GetParam(int index) override;
  const ParamDesc* GetParamTable() override;
  virtual void Reserved13() {}

  int32_t glowType = 1;
  float glowIntensity = 1.0f;
};
