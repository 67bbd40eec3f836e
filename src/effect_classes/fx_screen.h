// The picture drawn to the back buffer so far in the frame, copied into the
// effect's texture and optionally pixelated and glowing. On the last layer,
// which renders after all the others are composited, that is the composed
// picture below it; on any other layer it is the cleared back buffer.
#pragma once
#include "framework/fx_base.h"

class FXScreen : public FXBase {
 public:
  FXScreen() = default;
  ~FXScreen() override;

  bool Load(const TiXmlElement* element) override;
  void Render(Renderer& renderer) override;
  void SetParam(int group, int item, int param, const void* value) override;
  const void* GetParam(int group, int item, int param) override;
  const ParamDesc* GetParamTable(int group) override;

  // Size of the pixelated copy: the square of min(1 - pixIntens, 0.95).
  static float PixelateScale(float pixIntens);

  bool glow = false;
  float glowIntens = 1.0f;
  bool pixelate = false;
  float pixIntens = 0.0f;
};
