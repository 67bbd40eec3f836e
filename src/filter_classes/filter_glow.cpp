/*
 * Renders the glow filter. Render runs the pass chosen by glowType on the source texture and sets
 * up the composite onto the back buffer. It then picks the stage-0 alpha and blend for that type
 * and draws the source quad. The two parameters share their order between the table and GetParam.
 */
#include "filter_classes/filter_glow.h"

#include "filter_classes/composite.h"
#include "framework/param_fields.h"
#include "shading/passes.h"

namespace {
const ParamDesc* GlowParams() {
  static const ParamDesc table[] = {
      MakeParam(COMBO_BOX, 0, "GlowType", true, {"MipMap", "Pixel (PS2.0)", "Psycho (PS2.0)"}),
      MakeParam(SLIDER, 1, "GlowIntensity"),
      ParamEnd(),
  };
  return table;
}
}  // namespace

bool FilterGlow::Load(const TiXmlElement* element) {
  FilterBasic::Load(element);
  // Type 1 at full intensity is the load default and replaces whatever the base class read.
  glowType = 1;
  glowIntensity = 1.0f;
  return loaded;
}

void FilterGlow::Render(Renderer& r, const EffectOutput& source, float layerFade) {
  switch (glowType) {
    case 0:
      BrightGlowPass(r, source.textureId, glowIntensity);
      if (!BeginComposite(*this, r, source.textureId, source, layerFade)) return;
      // The glowing picture is added to the screen.
      r.device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
      r.device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
      // Source alpha comes out as factor times texture alpha, so each texel adds in proportion to
      // the opacity and its own alpha. DESTBLEND ONE keeps the screen underneath at full strength.
      r.device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      r.device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
      AlphaFromFactorAndTexture(r);
      break;
    case 1:
      ShaderGlowPass(r, source.textureId, glowIntensity);
      if (!BeginComposite(*this, r, source.textureId, source, layerFade)) return;
      // Types 1 and 2 keep the blend states that ApplyBlendStates set. They differ only in whether
      // the texture's alpha scales the opacity.
      AlphaFromFactorAndTexture(r);
      break;
    case 2:
      TriangleGlowPass(r, source.textureId, glowIntensity);
      if (!BeginComposite(*this, r, source.textureId, source, layerFade)) return;
      AlphaFromFactor(r);
      break;
    default:
      return;  // no such glow: the layer is not drawn
  }
  DrawSourceQuad(r, source);
}

void FilterGlow::SetParam(int index, const void* value) {
  CopyParamValue(GlowParams(), index, value, const_cast<void*>(GetParam(index)));
}

const void* FilterGlow::GetParam(int index) {
  switch (index) {
    case 0: return &glowType;
    case 1: return &glowIntensity;
    default: return nullptr;
  }
}

const ParamDesc* FilterGlow::GetParamTable() { return GlowParams(); }
