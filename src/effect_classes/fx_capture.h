// Live video from a capture device, drawn over the effect's render texture
// every frame. The capture runs from Load to Unload, on a layer or not.
// <device>FORMAT:NAME?options</device> in the definition picks the device
// (see media/capture_graph.h).
#pragma once
#include <memory>

#include "framework/fx_base.h"
#include "media/capture_graph.h"

class FXCapture : public FXBase {
 public:
  FXCapture() = default;
  ~FXCapture() override;

  bool Load(const TiXmlElement* element) override;
  void Unload() override;
  void Render(Renderer& renderer) override;
  const ParamDesc* GetParamTable(int group) override;

  CaptureGraph* graph() { return graph_.get(); }

 private:
  std::unique_ptr<CaptureGraph> graph_;
};
