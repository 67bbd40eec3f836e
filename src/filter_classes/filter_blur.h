// Blur filter: one of five blurs run on the effect's texture, then the
// texture composited onto the screen with the layer's opacity. Types: 0
// "Radial" (zoom blur around a centre that can wander), 1 "Box" (doubling
// offsets), 2 "BoxPS" (effect-file blur both ways), 3 "Horz", 4 "Vert"; any
// other type composites the texture unblurred.
#pragma once
#include <cstdint>

#include "framework/filter_basic.h"

class FilterBlur : public FilterBasic {
 public:
  FilterBlur() = default;
  ~FilterBlur() override = default;

  bool Load(const TiXmlElement* element) override;
  // Also moves the radial centre: with `anim`, around the rest centre by
  // x = animSpeed x time.
  void Update(float dt) override;
  void Render(Renderer& renderer, const EffectOutput& source, float layerFade) override;
  void SetParam(int index, const void* value) override;
  const void* GetParam(int index) override;
  const ParamDesc* GetParamTable() override;
  virtual void Reserved13() {}

  int32_t blurType = 1;
  bool highlights = false;  // stored and reported only
  bool anim = true;
  int32_t sampleCount = 12;
  float radius = 0.5f;      // "Radio": the radial blur reaches radius x 80 pixels
  float blurIntensity = 0.5f;
  float animSpeed = 1.0f;
  float animHRange = 1.0f, animVRange = 1.0f;
  float centreX = 0.5f, centreY = 0.5f;
  float currentX = 0.5f, currentY = 0.5f;
};
