/*
 * Sets the fixed-function device state for drawing a video frame: it resets to the renderer's
 * defaults, then writes each state the draw depends on, so whatever the previous draw left behind
 * has no effect. Colour is the texture times the tint, passed as texture factor; alpha is texture
 * alpha times tint alpha, or the tint's alpha alone, and the result is blended over the target by
 * source alpha.
 */
#include "media/video_draw.h"

#include "framework/render_access.h"

void ApplyVideoStates(Renderer& renderer, uint32_t tint, bool textureAlpha) {
  Device* device = renderer.device;
  if (!device) return;
  // Defaults come first so the settings below override them, not the reverse.
  renderer.RestoreDefaultStates();
  device->SetRenderState(D3DRS_LIGHTING, 0);
  device->SetRenderState(D3DRS_TEXTUREFACTOR, tint);
  device->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  device->SetRenderState(D3DRS_ZENABLE, 0);
  device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  if (textureAlpha) {
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  } else {
    // SELECTARG1 with the factor as argument ignores any alpha the texture holds.
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  }
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  renderer.SetFiltering(0, true);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
}
