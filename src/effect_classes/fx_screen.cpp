/*
 * Copies the picture already drawn to the back buffer into the effect's own texture on each
 * Render. It can then replace that texture with a smaller copy drawn back at full size (pixelate),
 * and it can run a glow pass over it. One static table describes the four script parameters.
 * SetParam decodes values through that table and writes the matching field, GetParam returns that
 * field's address, and Load sets all four back to their defaults before the common loading.
 */
#include "effect_classes/fx_screen.h"

#include <algorithm>

#include "framework/render_access.h"
#include "shading/passes.h"

namespace {
const ParamDesc* ScreenParams() {
  static const ParamDesc table[] = {
      MakeParam(CHECK_BOX, 0, "Glow", true),
      MakeParam(SLIDER, 1, "GlowIntens", true),
      MakeParam(CHECK_BOX, 2, "Pixelate", true),
      MakeParam(SLIDER, 3, "PixIntens", true),
      ParamEnd(),
  };
  return table;
}
}  // namespace

FXScreen::~FXScreen() { FXScreen::Unload(); }

float FXScreen::PixelateScale(float value) {
  // Example: pixIntens 0.3 gives s = 0.7 and scale 0.49. Any pixIntens up to 0.05 is capped at s =
  // 0.95, which gives scale 0.9025.
  const float s = std::min(1.0f - value, 0.95f);
  return s * s;
}

bool FXScreen::Load(const TiXmlElement* element) {
  glow = false;
  glowIntens = 1.0f;
  pixelate = false;
  pixIntens = 0.0f;
  LoadCommon(element);
  return loaded;
}

void FXScreen::Render(Renderer& r) {
  ResourceCache* cache = Resources();
  Texture* own = cache ? cache->GetTexture(output.textureId) : nullptr;
  if (!r.device || !own || !own->surface || !r.backBuffer) return;
  r.SetRenderTarget(-1);
  r.device->StretchRect(r.backBuffer, nullptr, own->surface, nullptr, D3DTEXF_POINT);
  if (r.inScene) {
    r.EndScene();
    r.BeginScene();
  }
  firstFrame = false;

  if (pixelate) {
    float u = 0.0f, v = 0.0f;
    const int32_t small = DownscalePass(r, output.textureId, PixelateScale(pixIntens), &u, &v);
    // A negative id means no small copy was made, so the texture keeps the plain unpixelated copy.
    if (small >= 0) {
      cache->BindTexture(small, 0);
      r.SetRenderTarget(output.textureId);
      r.RestoreDefaultStates();
      r.SetFiltering(0, false);
      // Samples only the u by v part of the small texture that DownscalePass filled, with
      // filtering off on stage 0, so each small pixel is stretched into a block.
      DrawViewportQuadUV(r, {0.0f, v}, {u, 0.0f});
    }
  }
  if (glow) ShaderGlowPass(r, output.textureId, glowIntens);
}

void FXScreen::SetParam(int, int, int param, const void* value) {
  ScriptParam v;
  if (!DecodeScriptParam(ScreenParams(), param, value, &v)) return;
  switch (param) {
    case 0: glow = v.checked; break;
    case 1: glowIntens = v.number; break;
    case 2: pixelate = v.checked; break;
    case 3: pixIntens = v.number; break;
    default: break;
  }
}

const void* FXScreen::GetParam(int, int, int param) {
  switch (param) {
    case 0: return &glow;
    case 1: return &glowIntens;
    case 2: return &pixelate;
    case 3: return &pixIntens;
    default: return nullptr;
  }
}

const ParamDesc* FXScreen::GetParamTable(int) { return ScreenParams(); }
