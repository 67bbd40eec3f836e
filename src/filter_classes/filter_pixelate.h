// Pixelate filter: the effect's texture copied small with point sampling and
// magnified back to the screen the same way, which gives square blocks.
// `intens` 0 keeps full resolution, 1 uses a tenth.
#pragma once
#include "framework/filter_basic.h"

class FilterPixelate : public FilterBasic {
 public:
  FilterPixelate() = default;
  ~FilterPixelate() override = default;

  bool Load(const TiXmlElement* element) override;
  void Render(Renderer& renderer, const EffectOutput& source, float layerFade) override;
  void SetParam(int index, const void* value) override;
  const void* GetParam(int index) override;
  const ParamDesc* GetParamTable() override;
  virtual void Reserved13() {}

  // Size of the small copy relative to the texture: (1 - intens)^2 x 0.9 +
  // 0.1, with intens held to 0..1.
  static float ScaleFor(float intens);

  bool wireframe = false;  // stored and reported only
  float intens = 0.5f;
};
