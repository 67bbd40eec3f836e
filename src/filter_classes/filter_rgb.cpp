/*
 * Renders the colour-separation filter into built-in scratch texture 0, then composites the
 * scratch onto the back buffer. Three viewport-sized quads are added together, each sampling the
 * source with one diffuse colour subtracted. Each quad is shifted by its direction times IntensX
 * and IntensY plus a random jitter. SkipRender makes the same number of rand() calls when a frame
 * is replayed without drawing. This keeps later random values in step with a drawn run.
 */
#include "filter_classes/filter_rgb.h"

#include <cstdlib>

#include "filter_classes/composite.h"
#include "framework/param_fields.h"
#include "render/builtin_resources.h"

namespace {
const ParamDesc* RgbParams() {
  static const ParamDesc table[] = {
      MakeParam(SLIDER, 0, "IntensX"),
      MakeParam(SLIDER, 1, "IntensY"),
      MakeParam(SLIDER, 2, "Random"),
      ParamEnd(),
  };
  return table;
}

// Subtracting cyan, magenta and yellow from the texture leaves its red, green
// and blue; each quad moves by its own factor.
constexpr float kDirection[3] = {13.0f, 7.0f, -10.0f};
constexpr D3DCOLOR kSubtract[3] = {0xAA00FFFFu, 0xAAFF00FFu, 0xAAFFFF00u};
}  // namespace

bool FilterRGB::Load(const TiXmlElement* element) {
  FilterBasic::Load(element);
  intensX = intensY = random = 0.0f;
  return loaded;
}

void FilterRGB::Render(Renderer& r, const EffectOutput& source, float layerFade) {
  const int32_t scratch = BuiltinTextureId(0);
  ResourceCache* cache = Resources();
  if (!r.device || !cache || !cache->GetTexture(scratch)) return;
  gfx::Device& d = *r.device;
  r.SetRenderTarget(scratch);
  // The scratch is cleared first because the quads are added onto it with ONE/ONE blending.
  r.Clear(true, true, 0, 1.0f);
  r.RestoreDefaultStates();
  cache->BindTexture(source.textureId, 0);
  // Colour is texture minus diffuse, and alpha is texture times diffuse alpha. The diffuse of each
  // quad is its kSubtract colour.
  d.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SUBTRACT);
  d.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d.SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  d.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  d.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  d.SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  d.SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  d.SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
  d.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  d.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);

  auto* v = static_cast<ScreenVertex*>(r.LockVertices(VF_SCREEN, 18));
  if (v) {
    const ViewportCache& vp = r.viewportCache;
    const float vx = float(vp.x), vy = float(vp.y), vw = float(vp.width), vh = float(vp.height);
    for (int k = 0; k < 3; ++k) {
      // (rand() & 127) - 64 lies in -64..63, so with Random 1 the jitter runs from -15 to about
      // 14.8 pixels. With IntensX 1 the first quad moves 13 pixels right and the third 10 left. x
      // takes its rand() before y, two calls per quad.
      const float dx = float((std::rand() & 127) - 64) * random * 0.234375f + kDirection[k] * intensX;
      const float dy = float((std::rand() & 127) - 64) * random * 0.234375f + kDirection[k] * intensY;
      // Quad k fills six vertices from v + 6k, giving 18 vertices and 6 triangles in all.
      FillQuadTriangles(v + 6 * k, {vx + dx, vy + dy}, {vx + dx + vw, vy + dy + vh}, kSubtract[k]);
    }
    r.UnlockVertices(VF_SCREEN);
    r.DrawVertices(VF_SCREEN, D3DPT_TRIANGLELIST, 6);
  }

  // Reached even when the vertex lock failed; the cleared scratch is then what gets composited.
  if (!BeginComposite(*this, r, scratch, source, layerFade)) return;
  r.SetFiltering(0, true);
  DrawViewportQuad(r, false);
}

void FilterRGB::SkipRender() {
  // Render draws two random offsets per channel once it has its scratch
  // texture and vertices.
  ResourceCache* cache = Resources();
  // Mirrors Render's test for the cache and scratch texture, so no rand() is consumed when Render
  // would have stopped there.
  if (!cache || !cache->GetTexture(BuiltinTextureId(0))) return;
  for (int k = 0; k < 6; ++k) (void)std::rand();
}

void FilterRGB::SetParam(int index, const void* value) {
  CopyParamValue(RgbParams(), index, value, const_cast<void*>(GetParam(index)));
}

const void* FilterRGB::GetParam(int index) {
  switch (index) {
    case 0: return &intensX;
    case 1: return &intensY;
    case 2: return &random;
    default: return nullptr;
  }
}

const ParamDesc* FilterRGB::GetParamTable() { return RgbParams(); }
