// Scanner filter: the effect's picture with a fixed inset window that shows
// the region (100, 100)-(420, 340) of a 640 x 480 frame shrunk to 0.7 of its
// size, composited through the 1024 x 1024 scratch texture. No parameters.
#pragma once
#include "framework/filter_basic.h"

class FilterScanner : public FilterBasic {
 public:
  FilterScanner() = default;
  ~FilterScanner() override = default;

  void Render(Renderer& renderer, const EffectOutput& source, float layerFade) override;
  virtual void Reserved13() {}
};
