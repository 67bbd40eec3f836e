/*
 * Holds the blur filter's parameter table, its load-time defaults, the per-frame move of the
 * radial centre and the render that runs one blur pass before compositing the source texture.
 * SetParam and GetParam use the table's index numbering: GetParam gives the field's address and
 * CopyParamValue writes into it by that row. Render reads currentX and currentY, which Load resets
 * and Update moves.
 */
#include "filter_classes/filter_blur.h"

#include <cmath>

#include "filter_classes/composite.h"
#include "framework/param_fields.h"
#include "shading/passes.h"

namespace {
const ParamDesc* BlurParams() {
  static const ParamDesc table[] = {
      MakeParam(COMBO_BOX, 0, "BlurType", true, {"Radial", "Box", "BoxPS", "Horz", "Vert"}),
      MakeParam(CHECK_BOX, 1, "Highlights"),
      MakeParam(SLIDER, 2, "Radio"),
      MakeParam(CHECK_BOX, 3, "Anim"),
      MakeParam(SLIDER, 4, "AnimHRange"),
      MakeParam(SLIDER, 5, "AnimVRange"),
      MakeParam(SLIDER, 6, "AnimSpeed"),
      MakeParam(SLIDER, 7, "Intensity"),
      ParamEnd(),
  };
  return table;
}
}  // namespace

bool FilterBlur::Load(const TiXmlElement* element) {
  FilterBasic::Load(element);
  // These defaults are set after FilterBasic::Load, so they replace anything the base class read.
  // sampleCount has no table row, so scripts never change it.
  blurType = 1;
  highlights = false;
  anim = true;
  sampleCount = 12;
  radius = 0.5f;
  blurIntensity = 0.5f;
  animSpeed = 1.0f;
  animHRange = animVRange = 1.0f;
  centreX = centreY = 0.5f;
  // The current centre starts at rest, so a Render before the first Update blurs around (0.5,
  // 0.5).
  currentX = centreX;
  currentY = centreY;
  return loaded;
}

void FilterBlur::Update(float dt) {
  FilterBasic::Update(dt);
  if (!anim) {
    currentX = centreX;
    currentY = centreY;
    return;
  }
  // Worked case: with animSpeed 1 at time 0, x is 0, so currentX = 0.5 + 0.2 = 0.7 and currentY =
  // 0.5 + 0.17 = 0.67. The offsets are never more than 0.48 x animHRange across and 0.43 x
  // animVRange down.
  const float x = animSpeed * time;
  currentX = centreX + animHRange * (0.28f * std::sin(6.2f * x) + 0.2f * std::cos(5.4f * x));
  currentY = centreY + animVRange * (0.17f * std::cos(4.7f * x) + 0.26f * std::sin(6.7f * x));
}

void FilterBlur::Render(Renderer& r, const EffectOutput& source, float layerFade) {
  const int32_t id = source.textureId;
  switch (blurType) {
    case 0:
      // With Radio at 0.5 the reach is 40 pixels. The centre is the animated one, not the rest
      // centre.
      RadialBlurPass(r, id, radius * 80.0f, blurIntensity, sampleCount, currentX, currentY);
      break;
    case 1: ExpandingBlurPass(r, id, blurIntensity * 32.0f); break;
    case 2: SeparableBlurPass(r, id, blurIntensity); break;
    case 3: HorizontalBlurPass(r, id, blurIntensity); break;
    case 4: VerticalBlurPass(r, id, blurIntensity); break;
    default: break;  // no blur; the layer is still drawn
  }
  // The blur pass has already been called by now. BeginComposite returns false only without a
  // device, and then nothing is composited.
  if (!BeginComposite(*this, r, id, source, layerFade)) return;
  AlphaFromFactor(r);
  DrawSourceQuad(r, source);
}

void FilterBlur::SetParam(int index, const void* value) {
  // The const_cast is needed because GetParam hands out read-only addresses. An index with no
  // field passes GetParam's nullptr as the destination.
  CopyParamValue(BlurParams(), index, value, const_cast<void*>(GetParam(index)));
}

const void* FilterBlur::GetParam(int index) {
  switch (index) {
    case 0: return &blurType;
    case 1: return &highlights;
    case 2: return &radius;
    case 3: return &anim;
    case 4: return &animHRange;
    case 5: return &animVRange;
    case 6: return &animSpeed;
    case 7: return &blurIntensity;
    default: return nullptr;
  }
}

const ParamDesc* FilterBlur::GetParamTable() { return BlurParams(); }
