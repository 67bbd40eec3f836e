/*
 * Renders the pixelate filter. ScaleFor turns intens into a size factor, and DownscalePass makes a
 * small copy of the source at that scale. DownscalePass also reports in u and v how much of its
 * texture the copy fills. Render then stretches just that part back over the screen.
 */
#include "filter_classes/filter_pixelate.h"

#include "filter_classes/composite.h"
#include "framework/param_fields.h"
#include "shading/passes.h"

namespace {
const ParamDesc* PixelateParams() {
  static const ParamDesc table[] = {
      MakeParam(CHECK_BOX, 0, "Wireframe"),
      MakeParam(SLIDER, 1, "Intens"),
      ParamEnd(),
  };
  return table;
}
}  // namespace

float FilterPixelate::ScaleFor(float value) {
  // Outside 0..1 the square would grow again past full size.
  if (!(value > 0.0f)) value = 0.0f;
  if (value > 1.0f) value = 1.0f;
  // A NaN intens fails the > test and is treated as 0, so keep always lies in 0..1.
  const float keep = 1.0f - value;
  // Worked: intens 0.5 gives 0.25 x 0.9 + 0.1 = 0.325; intens 0 gives 1 and intens 1 gives 0.1.
  return keep * keep * 0.9f + 0.1f;
}

bool FilterPixelate::Load(const TiXmlElement* element) {
  FilterBasic::Load(element);
  wireframe = false;
  intens = 0.5f;
  return loaded;
}

void FilterPixelate::Render(Renderer& r, const EffectOutput& source, float layerFade) {
  float u = 0.0f, v = 0.0f;
  const int32_t small = DownscalePass(r, source.textureId, ScaleFor(intens), &u, &v);
  // A negative id means no copy was made, and the layer is then not drawn.
  if (small < 0 || !BeginComposite(*this, r, small, source, layerFade)) return;
  AlphaFromFactorAndTexture(r);
  r.SetFiltering(0, false);
  // u and v scale the source corners, so only the filled part of the small texture is stretched
  // over the viewport.
  DrawViewportQuadUV(r, {u * source.texCorner0[0], v * source.texCorner0[1]},
                     {u * source.texCorner1[0], v * source.texCorner1[1]});
}

void FilterPixelate::SetParam(int index, const void* value) {
  CopyParamValue(PixelateParams(), index, value, const_cast<void*>(GetParam(index)));
}

const void* FilterPixelate::GetParam(int index) {
  switch (index) {
    case 0: return &wireframe;
    case 1: return &intens;
    default: return nullptr;
  }
}

const ParamDesc* FilterPixelate::GetParamTable() { return PixelateParams(); }
