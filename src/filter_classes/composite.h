// The last step every pass filter shares: the processed texture drawn onto
// the back buffer with the filter's blend states, then the class's own
// stage-0 alpha and filtering.
#pragma once
#include <cstdint>

#include "framework/filter_basic.h"
#include "framework/render_access.h"

// Back buffer, default states, `textureId` on stage 0, ApplyBlendStates.
// False without a device (nothing is to be drawn then).
inline bool BeginComposite(FilterBasic& filter, Renderer& r, int32_t textureId,
                           const EffectOutput& source, float layerFade) {
  if (!r.device) return false;
  r.SetRenderTarget(-1);
  r.RestoreDefaultStates();
  if (ResourceCache* cache = Resources()) cache->BindTexture(textureId, 0);
  filter.ApplyBlendStates(r, source, layerFade);
  return true;
}

// Stage 0 alpha = the texture factor (the opacity alone).
inline void AlphaFromFactor(Renderer& r) {
  r.device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  r.device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
}

// Stage 0 alpha = texture factor x texture alpha.
inline void AlphaFromFactorAndTexture(Renderer& r) {
  r.device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  r.device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  r.device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TEXTURE);
}

inline void DrawSourceQuad(Renderer& r, const EffectOutput& source) {
  DrawViewportQuadUV(r, {source.texCorner0[0], source.texCorner0[1]},
                     {source.texCorner1[0], source.texCorner1[1]});
}
