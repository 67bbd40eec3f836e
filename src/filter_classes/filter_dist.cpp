/*
 * Builds the distortion filter's parameter table and its per-frame mesh. Render fills a 19 x 16
 * grid of screen vertices over 640 x 480 pixels and asks GridUV for each vertex's texture
 * coordinates at the filter's time. It then draws the 540 triangles with the layer's blend states.
 * The index pattern depends only on constants, so only the vertices carry time-dependent data. Var
 * 1 to Var 6 map to patternVar[0] to [5].
 */
#include "filter_classes/filter_dist.h"

#include <cmath>

#include "filter_classes/composite.h"
#include "framework/param_fields.h"

namespace {
const ParamDesc* DistParams() {
  static const ParamDesc table[] = {
      MakeParam(COMBO_BOX, 0, "Type", true, {"Crystal", "CircCrystal", "Sin", "Plasma", "EyeFish"}),
      MakeParam(SLIDER, 1, "Speed"),
      MakeParam(SLIDER, 2, "Intens"),
      MakeParam(SLIDER, 3, "Var 1"),
      MakeParam(SLIDER, 4, "Var 2"),
      MakeParam(SLIDER, 5, "Var 3"),
      MakeParam(SLIDER, 6, "Var 4"),
      MakeParam(SLIDER, 7, "Var 5"),
      MakeParam(SLIDER, 8, "Var 6"),
      ParamEnd(),
  };
  return table;
}

// The grid's pixel size: the display the player sets up, whatever the viewport.
constexpr float kGridWidth = 640.0f, kGridHeight = 480.0f;
}  // namespace

bool FilterDist::Load(const TiXmlElement* element) {
  FilterBasic::Load(element);
  // With intens and every var at 0, each of the five patterns returns the undistorted (l, f). A
  // freshly loaded filter therefore shows the picture as it is.
  distType = 0;
  speed = 0.5f;
  intens = 0.0f;
  for (float& v : patternVar) v = 0.0f;
  return loaded;
}

void FilterDist::GridUV(int row, int column, float t, float* u, float* v) const {
  const float f = float(row) * 0.06666667f;      // row / 15
  const float l = float(column) * 0.055555556f;  // column / 18
  // h and w are the grid coordinates centred on the middle, so K is their product and D the
  // distance from the centre. At row 0, column 0: h = w = -0.5, K = 0.25 and D is about 0.707.
  const float h = f - 0.5f, w = l - 0.5f;
  const float K = w * h, D = std::sqrt(w * w + h * h);
  const float S = speed, I = intens;
  const float V1 = patternVar[0], V2 = patternVar[1], V3 = patternVar[2], V4 = patternVar[3];
  switch (distType) {
    case 0: {  // Crystal
      // Worked bound: with I = 1 and V2 = 1, sin + cos can reach 2, so u moves by up to 70 x 2 /
      // 320, about 0.44 of the texture width.
      const float B = 5.74f * S * t;
      *u = l + I * 70.0f * V2 * (std::sin(B + 50.0f * h * V1) + std::cos(B + 50.0f * w * V1)) / 320.0f;
      *v = f + I * 70.0f * V4 * (std::sin(B + 50.0f * h * V3) + std::cos(B + 50.0f * w * V3)) / 240.0f;
      break;
    }
    case 1: {  // CircCrystal
      const float H = 5.74f * S * t, G = 5.45f * S * t;
      *u = l + I * 70.0f * V2 * std::cos(H + 50.0f * K * V1) / 320.0f;
      *v = f + I * 70.0f * V4 * std::cos(G + 50.0f * K * V3) / 240.0f;
      break;
    }
    case 2: {  // Sin
      // With I = V1 = 1, u shifts by at most 0.078 of the width. A = S x t makes the wave travel
      // with time, and K bends it across the grid.
      const float A = S * t;
      *u = l + I * V1 * 0.078125f * std::cos(10.0f * (A + K * V2));
      *v = f + I * V3 * 0.104166664f * std::cos(10.0f * (A + K * V4));
      break;
    }
    // Plasma and EyeFish have no time term, so they stay still unless parameters change. In
    // Plasma, V3 and V4 shift the whole picture by 2 x V3 and 4 x V4. The wrap addressing set in
    // Render turns that shift into a scroll.
    case 3:  // Plasma
      *u = l + 2.0f * (I * std::sin(10.0f * V1 * D * (f + 0.5f)) + V3);
      *v = f + I * std::sin(10.0f * V2 * D * (l + 0.5f)) + 4.0f * V4;
      break;
    case 4:  // EyeFish
      *u = I * f + (1.0f - I) * l;
      *v = (1.0f - I) * f + I * std::sin(10.0f * V1 * D * (l + 0.5f));
      break;
    default:
      *u = l;
      *v = f;
      break;
  }
}

void FilterDist::Render(Renderer& r, const EffectOutput& source, float layerFade) {
  // An out-of-range type returns before any drawing, so the layer is not drawn at all rather than
  // drawn undistorted. GridUV's default case is never reached from Render.
  if (distType < 0 || distType > 4) return;
  if (!BeginComposite(*this, r, source.textureId, source, layerFade)) return;
  gfx::Device& d = *r.device;
  AlphaFromFactor(r);
  // Types 0 to 3 get wrap addressing because their coordinates can leave 0..1. EyeFish keeps the
  // addressing that RestoreDefaultStates left.
  if (distType <= 3) {
    d.SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    d.SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  }
  r.SetFiltering(0, false);

  uint16_t* indices = r.LockIndices(kIndexCount);
  auto* vertices = static_cast<ScreenVertex*>(r.LockVertices(VF_SCREEN, kVertexCount));
  if (indices) {
    uint16_t* out = indices;
    for (int row = 0; row < kRows - 1; ++row) {
      for (int column = 0; column < kColumns - 1; ++column) {
        // Each cell becomes two triangles from vertex a and its right, lower and lower-right
        // neighbours. For example, row 0, column 0 gives 0, 1, 19 and 1, 20, 19. The largest
        // index, 303, fits in 16 bits.
        const uint16_t a = uint16_t(kColumns * row + column);
        const uint16_t tri[6] = {a, uint16_t(a + 1), uint16_t(a + kColumns),
                                 uint16_t(a + 1), uint16_t(a + kColumns + 1), uint16_t(a + kColumns)};
        for (uint16_t i : tri) *out++ = i;
      }
    }
    r.UnlockIndices();
  }
  if (vertices) {
    for (int row = 0; row < kRows; ++row) {
      for (int column = 0; column < kColumns; ++column) {
        ScreenVertex& v = vertices[kColumns * row + column];
        // Positions use the fixed 640 x 480 grid size with a half-pixel offset, not the viewport.
        // Column 18 lands at x = 639.5 and row 15 at y = 479.5.
        v.x = kGridWidth * (float(column) * 0.055555556f) - 0.5f;
        v.y = kGridHeight * (float(row) * 0.06666667f) - 0.5f;
        v.z = 1.0f;
        v.rhw = 1.0f;
        v.colour = 0xFFFFFFFFu;
        // Only tex0's u and v come from the pattern; every other vertex field is the same for each
        // vertex.
        GridUV(row, column, time, &v.tex0[0], &v.tex0[1]);
        v.tex0[2] = 0.0f;
        v.tex1[0] = v.tex1[1] = v.tex1[2] = 0.0f;
      }
    }
    r.UnlockVertices(VF_SCREEN);
  }
  // Drawing needs both locks to have succeeded. If either fails, nothing is drawn this frame.
  if (indices && vertices) r.DrawIndexed(VF_SCREEN, D3DPT_TRIANGLELIST, kTriangleCount);
}

void FilterDist::SetParam(int index, const void* value) {
  CopyParamValue(DistParams(), index, value, const_cast<void*>(GetParam(index)));
}

const void* FilterDist::GetParam(int index) {
  if (index == 0) return &distType;
  if (index == 1) return &speed;
  if (index == 2) return &intens;
  // Indices 3 to 8 map to patternVar[0] to [5].
  if (index >= 3 && index <= 8) return &patternVar[index - 3];
  return nullptr;
}

const ParamDesc* FilterDist::GetParamTable() { return DistParams(); }
