/*
 * Implements the plain filter. Load builds the command list, ExecuteCommand starts fades, Update
 * moves the fade level and the clock, and Render binds the effect's texture and draws it through
 * ApplyBlendStates. Opacity, clamped to 0..1, is kept as a byte in the top of texFactor between
 * calls, and subclasses can reuse ApplyBlendStates for their own drawing.
 */
#include "framework/filter_basic.h"

#include "platform/numbers.h"

#include <tinyxml.h>

#include "framework/command.h"
#include "framework/render_access.h"
#include "platform/files.h"
#include "platform/xml.h"

namespace {
// A static table holding only the end record, so callers of GetParamTable always get a valid table
// with ParamCount 0.
const ParamDesc* EmptyParamTable() {
  static const ParamDesc table[1] = {ParamEnd()};
  return table;
}
}  // namespace

FilterBasic::~FilterBasic() {
  FilterBasic::Unload();
  ClearCommands();
}

void FilterBasic::ClearCommands() {
  commands.clear();
}

void FilterBasic::ResetState() {
  time = 0.0f;
  intensity = 1.0f;
  level = 1.0f;
  levelSpeed = 0.0f;
  texFactor = 0xFFFFFFFFu;
}

bool FilterBasic::Load(const TiXmlElement* element) {
  name.reset();
  ResetState();
  if (!element) {
    loaded = true;
    return true;
  }
  name = XmlText(element, "name", "Unnamed");
  ClearCommands();
  // The built-ins go first, so FindCommand, which returns the first match, picks them over a
  // definition command of the same name.
  commands.push_back(MakeCommand("FadeIn", "FadeIn", nullptr, 0));
  commands.push_back(MakeCommand("FadeOut", "FadeOut", nullptr, 0));
  ReadCommands(element, commands);
  loaded = true;
  return true;
}

void FilterBasic::Unload() {
  if (!loaded) return;
  ClearCommands();
  name.reset();
  loaded = false;
}

void FilterBasic::ExecuteCommand(const Command& command) {
  const char* verb = command.command.c_str();
  // Unknown verbs do nothing; FadeIn and FadeOut jump the level to their starting end, so a fade
  // restarts even while another is in progress.
  if (CompareNoCase(verb, "Reset") == 0) {
    ResetState();
  } else if (CompareNoCase(verb, "FadeIn") == 0) {
    level = 0.0f;
    levelSpeed = 3.0f;
  } else if (CompareNoCase(verb, "FadeOut") == 0) {
    level = 1.0f;
    levelSpeed = -3.0f;
  }
}

void FilterBasic::Update(float dt) {
  // Level moves by speed x dt and is clamped: after FadeIn (level 0, speed 3), frames of dt 0.1
  // give 0.3, 0.6, 0.9, then 1.2 clamped to 1. levelSpeed is kept, so the clamp holds the level at
  // its end.
  if (levelSpeed > 0.0f) {
    level += levelSpeed * dt;
    if (level > 1.0f) level = 1.0f;
  } else if (levelSpeed < 0.0f) {
    level += levelSpeed * dt;
    if (level < 0.0f) level = 0.0f;
  }
  time += dt;
}

void FilterBasic::Render(Renderer& renderer, const EffectOutput& source, float layerFade) {
  renderer.RestoreDefaultStates();
  // The cache is optional; the quad maps texCorner0 to the screen's bottom-left and texCorner1 to
  // its top-right, so the corners choose the part of the texture shown.
  if (ResourceCache* cache = Resources()) cache->BindTexture(source.textureId, 0);
  ApplyBlendStates(renderer, source, layerFade);
  DrawViewportQuadUV(renderer, {source.texCorner0[0], source.texCorner0[1]},
                     {source.texCorner1[0], source.texCorner1[1]});
}

void FilterBasic::SetParam(int, const void*) {}
const void* FilterBasic::GetParam(int) { return nullptr; }
const ParamDesc* FilterBasic::GetParamTable() { return EmptyParamTable(); }

void FilterBasic::ApplyBlendStates(Renderer& renderer, const EffectOutput& source,
                                   float layerFade) {
  // Example: level 0.5, intensity 1 and fade 0.8 give alpha 0.4; negative products become 0 and
  // products above 1 become 1.
  float alpha = level * intensity * layerFade;
  // NaN (an intensity of NaN, or infinity times a fade of 0) counts as 0.
  if (!(alpha > 0.0f)) alpha = 0.0f;
  if (alpha > 1.0f) alpha = 1.0f;
  SetConstantValue(SC_ALPHA, alpha);
  const uint32_t a8 = UnitToByte(alpha);
  texFactor = (texFactor & 0x00FFFFFFu) | (a8 << 24);

  if (!renderer.device) return;
  Device& dev = *renderer.device;
  dev.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev.SetRenderState(D3DRS_ZENABLE, 0);
  dev.SetRenderState(D3DRS_TEXTUREFACTOR, texFactor);
  dev.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  // Format 21, the A8R8G8B8 default, multiplies the texture's own alpha by the factor alpha; any
  // other format takes the factor alpha alone.
  if (source.format == 21) {
    dev.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    dev.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    dev.SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  } else {
    dev.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  }

  // Colour of stage 0 as "factor minus texture" (inverted picture).
  auto invertedColour = [&dev]() {
    dev.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SUBTRACT);
    dev.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    dev.SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
  };
  auto blend = [&dev](D3DBLENDOP op, D3DBLEND src, D3DBLEND dst) {
    dev.SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    dev.SetRenderState(D3DRS_BLENDOP, op);
    dev.SetRenderState(D3DRS_SRCBLEND, src);
    dev.SetRenderState(D3DRS_DESTBLEND, dst);
  };
  // Modes 6 to 8 draw against a white factor that is not kept in texFactor.
  const uint32_t whiteFactor = (a8 << 24) | 0x00FFFFFFu;

  switch (source.blendMode) {
    case 0:
      blend(D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
      break;
    case 1:
      blend(D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE);
      break;
    case 2:
      blend(D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE);
      break;
    case 3:
      // The subtraction uses texFactor's RGB bytes, which are white unless something changed the
      // low bytes.
      invertedColour();
      blend(D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
      break;
    case 4:
      blend(D3DBLENDOP_SUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
      break;
    case 5:
      // The factor alpha is stored inverted (255 - a8); BOTHINVSRCALPHA inverts it again for the
      // source and uses it unchanged for the destination, overriding the DESTBLEND set here.
      // texFactor keeps the inverted byte until the next call rewrites it.
      texFactor = (texFactor & 0x00FFFFFFu) | ((255u - a8) << 24);
      dev.SetRenderState(D3DRS_TEXTUREFACTOR, texFactor);
      blend(D3DBLENDOP_ADD, D3DBLEND_BOTHINVSRCALPHA, D3DBLEND_INVSRCALPHA);
      break;
    case 6:
      invertedColour();
      dev.SetRenderState(D3DRS_TEXTUREFACTOR, whiteFactor);
      blend(D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE);
      break;
    case 7:
      dev.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
      dev.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      dev.SetRenderState(D3DRS_TEXTUREFACTOR, whiteFactor);
      blend(D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE);
      break;
    case 8:
      invertedColour();
      dev.SetRenderState(D3DRS_TEXTUREFACTOR, whiteFactor);
      blend(D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCCOLOR, D3DBLEND_ONE);
      break;
    default:
      // No blend state: whatever the previous draw left stays in force.
      break;
  }
}

void FilterBasic::SetProperty(int property, const void* value) {
  if (property == 0 && value) intensity = *static_cast<const float*>(value);
}

const Command* FilterBasic::FindCommand(const char* commandName) const {
  return ::FindCommand(commands, commandName);
}
