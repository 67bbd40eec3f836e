// Fills its render texture with one opaque colour.
#pragma once
#include <cstdint>

#include "framework/fx_base.h"

// The opaque ARGB colour of red, green, blue in 0..1 (each channel is
// trunc(value x 255), values outside 0..1 held at the ends).
uint32_t ColourFromFloats(float red, float green, float blue);

class FXColor : public FXBase {
 public:
  FXColor() = default;
  ~FXColor() override;

  bool Load(const TiXmlElement* element) override;
  void Render(Renderer& renderer) override;
  void SetParam(int group, int item, int param, const void* value) override;
  const void* GetParam(int group, int item, int param) override;
  const ParamDesc* GetParamTable(int group) override;

  float red = 1.0f, green = 1.0f, blue = 1.0f;
};
