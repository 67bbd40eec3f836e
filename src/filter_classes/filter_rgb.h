// Colour-separation filter: the red, green and blue channels of the effect's
// picture drawn as three quads offset by 13, 7 and -10 times IntensX (and
// IntensY) pixels of the 1024 x 1024 scratch texture, plus a random jitter
// of up to 15 x Random pixels that changes every frame, recombined
// additively and composited onto the screen.
#pragma once
#include "framework/filter_basic.h"

class FilterRGB : public FilterBasic {
 public:
  FilterRGB() = default;
  ~FilterRGB() override = default;

  bool Load(const TiXmlElement* element) override;
  void Render(Renderer& renderer, const EffectOutput& source, float layerFade) override;
  void SkipRender() override;
  void SetParam(int index, const void* value) override;
  const void* GetParam(int index) override;
  const ParamDesc* GetParamTable() override;
  virtual void Reserved13() {}

  float intensX = 0.0f, intensY = 0.0f;
  float random = 0.0f;
};
