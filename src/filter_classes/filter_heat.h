// Heat-shimmer filter: a feedback effect over two heat buffers written in
// turn. heat1.fx draws the current frame, the previous frame and the heat
// buffer of the last frame into this frame's buffer; heat2.fx composites
// that buffer onto the screen. What the shimmer looks like is up to the two
// built-in effect files. Without them the layer is composited plainly.
#pragma once
#include <cstdint>

#include "framework/filter_basic.h"

class FilterHeat : public FilterBasic {
 public:
  FilterHeat() = default;
  ~FilterHeat() override;

  // Also creates the three 640 x 480 render textures.
  bool Load(const TiXmlElement* element) override;
  void Unload() override;
  void Render(Renderer& renderer, const EffectOutput& source, float layerFade) override;
  virtual void Reserved13() {}

  int32_t previousFrame = -1;  // copy of the last source frame
  int32_t heatA = -1, heatB = -1;
  bool useA = false;           // heatA is written this frame
};
