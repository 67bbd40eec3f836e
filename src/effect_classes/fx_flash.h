// Shows a Flash movie: the host paints the movie's current picture into its
// bitmap, the bitmap is copied into a texture and drawn over the whole
// render texture. By default the bitmap is 320 x 240 at 16 bits; the
// definition may ask <width>, <height> and <bits>32</bits> for a sharper
// picture with the movie's transparency.
#pragma once
#include <cstdint>
#include <memory>

#include "framework/fx_base.h"
#include "media/flash_host.h"

class FXFlash : public FXBase {
 public:
  FXFlash() = default;
  ~FXFlash() override;

  bool Load(const TiXmlElement* element) override;
  void Unload() override;
  void Reset() override;
  void Render(Renderer& renderer) override;
  void SetParam(int group, int item, int param, const void* value) override;
  const void* GetParam(int group, int item, int param) override;
  const ParamDesc* GetParamTable(int group) override;

  std::unique_ptr<FlashHost> host;
  void* movieBits = nullptr;
  int32_t backgroundColour = 0;
  float alphaBg = 0.0f;
  int32_t movieWidth = 320, movieHeight = 240;
  int32_t movieBitsPerPixel = 16;
  int32_t movieTexture = -1;

 private:
  // Show time at which the movie was last started.
  double startTime_ = 0.0;
};
