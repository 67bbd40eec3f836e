/*
 * Builds a capture graph from the definition's device text at Load and starts it immediately.
 * Render draws the graph's latest frame into the output texture, and Unload destroys the graph,
 * which ends the capture.
 */
#include "effect_classes/fx_capture.h"

#include <tinyxml.h>

#include "framework/render_access.h"
#include "platform/xml.h"

FXCapture::~FXCapture() { FXCapture::Unload(); }

bool FXCapture::Load(const TiXmlElement* element) {
  LoadCommon(element);
  duration = 0.0f;
  timeMin = 0.0f;
  timeMax = 1.0f;
  graph_ = std::make_unique<CaptureGraph>(XmlText(element, "device", ""));
  graph_->Start();
  Reset();
  return loaded;  // a missing device is not a load failure
}

void FXCapture::Unload() {
  if (!loaded) return;
  graph_.reset();  // stops the capture
  FXBase::Unload();
}

void FXCapture::Render(Renderer& renderer) {
  renderer.SetRenderTarget(output.textureId);
  // After Unload the graph is gone, so Render only selects the target and draws nothing.
  if (graph_) graph_->DrawFrame(renderer);
}

const ParamDesc* FXCapture::GetParamTable(int) {
  static const ParamDesc table[] = {ParamEnd()};
  return table;
}
