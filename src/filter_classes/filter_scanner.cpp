#include "filter_classes/filter_scanner.h"

#include "filter_classes/composite.h"
#include "render/builtin_resources.h"

void FilterScanner::Render(Renderer& r, const EffectOutput& source, float layerFade) {
  const int32_t scratch = BuiltinTextureId(0);
  ResourceCache* cache = Resources();
  if (!r.device || !cache || !cache->GetTexture(scratch)) return;
  // The whole picture over the scratch texture.
  r.SetRenderTarget(scratch);
  r.RestoreDefaultStates();
  cache->BindTexture(source.textureId, 0);
  DrawViewportQuad(r, false);
  // The window: (100, 100)-(420, 340) shrunk by 0.7 about its centre, in
  // scratch pixels, showing that region of a 640 x 480 source.
  constexpr float kLeft = 100, kTop = 100, kRight = 420, kBottom = 340, kShrink = 0.7f;
  const float cx = (kLeft + kRight) / 2, cy = (kTop + kBottom) / 2;
  const float hw = (kRight - kLeft) / 2 * kShrink, hh = (kBottom - kTop) / 2 * kShrink;
  DrawQuadUV(r, {cx - hw, cy - hh}, {cx + hw, cy + hh}, {kLeft / 640.0f, kTop / 480.0f},
             {kRight / 640.0f, kBottom / 480.0f});

  if (!BeginComposite(*this, r, scratch, source, layerFade)) return;
  AlphaFromFactor(r);
  r.SetFiltering(0, true);
  DrawViewportQuad(r, false);
}
