/*
 * Keeps three channel floats, set through script parameters 0 to 2, and clears the whole render
 * texture to their opaque colour on every Render. ColourFromFloats packs the three channels into
 * ARGB through ChannelByte.
 */
#include "effect_classes/fx_color.h"

#include "framework/render_access.h"

namespace {
const ParamDesc* ColourParamTable() {
  static const ParamDesc table[] = {
      MakeParam(SLIDER, 0, "Red", false),
      MakeParam(SLIDER, 1, "Green", false),
      MakeParam(SLIDER, 2, "Blue", false),
      ParamEnd(),
  };
  return table;
}

uint32_t ChannelByte(float v) {
  // Held at the ends: a value past 1 (or below 0) must not wrap into another
  // colour through the byte's overflow.
  if (!(v > 0.0f)) return 0;
  // This line is reached only when v is above 0, because NaN and negative values have already
  // returned 0; for example, 1.2 gives 255.
  if (v >= 1.0f) return 255;
  // Truncates rather than rounds: 0.5 gives 127 (from 127.5) and 0.999 gives 254.
  return static_cast<uint32_t>(v * 255.0f);
}
}  // namespace

uint32_t ColourFromFloats(float red, float green, float blue) {
  // Alpha is always 0xFF; for example, (1, 0.5, 0) packs to 0xFFFF7F00.
  return 0xFF000000u | (ChannelByte(red) << 16) | (ChannelByte(green) << 8) | ChannelByte(blue);
}

FXColor::~FXColor() { FXColor::Unload(); }

bool FXColor::Load(const TiXmlElement* element) {
  LoadCommon(element);
  // Every load starts from white, whatever an earlier load's script had set.
  red = green = blue = 1.0f;
  return loaded;
}

void FXColor::Render(Renderer& renderer) {
  renderer.SetRenderTarget(output.textureId);
  renderer.Clear(true, false, ColourFromFloats(red, green, blue), 1.0f);
  firstFrame = false;
}

void FXColor::SetParam(int, int, int param, const void* value) {
  ScriptParam v;
  // A value the table's decoder rejects leaves all three channels unchanged.
  if (!DecodeScriptParam(ColourParamTable(), param, value, &v)) return;
  switch (param) {
    case 0: red = v.number; break;
    case 1: green = v.number; break;
    case 2: blue = v.number; break;
    default: break;
  }
}

const void* FXColor::GetParam(int, int, int param) {
  switch (param) {
    case 0: return &red;
    case 1: return &green;
    case 2: return &blue;
    default: return nullptr;
  }
}

const ParamDesc* FXColor::GetParamTable(int) { return ColourParamTable(); }
