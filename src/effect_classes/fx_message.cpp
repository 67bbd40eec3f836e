/*
 * Holds a text buffer, a font and an optional background texture, and moves a box vertically
 * through a state machine. Commands move SHOWN to SINKING and HIDDEN to RISING. Update eases
 * velocity toward the target and adds it to posY every frame; passing shownY or hiddenY ends the
 * move. Render draws the box at posY, textured or in a flat colour, with the text drawn twice for
 * a shadow. FindCommand turns any "Text:" name into a Text command whose argument is the rest of
 * the name.
 */
#include "effect_classes/fx_message.h"

#include <strings.h>
#include <tinyxml.h>

#include <cmath>
#include <cstring>

#include "framework/render_access.h"
#include "platform/files.h"
#include "platform/xml.h"
#include "render/font.h"

namespace {
const ParamDesc* MessageParams() {
  static const ParamDesc table[] = {
      MakeParam(EDIT_BOX, 0, "Text", false),
      ParamEnd(),
  };
  return table;
}

constexpr char kTextPrefix[] = "Text:";
// Five: sizeof counts the array's terminator, which is subtracted.
constexpr size_t kTextPrefixLength = sizeof kTextPrefix - 1;
constexpr D3DCOLOR kBoxColour = 0xFFFF6040u;

// The longest prefix of `text` of at most `limit` bytes that does not end
// inside a UTF-8 sequence.
size_t CutAtCharacter(const char* text, size_t limit) {
  // For example, with limit 255 and a two-byte character at bytes 254 and 255, text[255] is a
  // continuation byte. n backs off to 254, so that whole character is dropped.
  size_t n = std::strlen(text);
  if (n <= limit) return n;
  n = limit;
  // Back off continuation bytes (10xxxxxx) so the cut falls before the
  // lead byte of the character it would split.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}
}  // namespace

FXMessage::FXMessage() = default;
FXMessage::~FXMessage() { FXMessage::Unload(); }

bool FXMessage::fontValid() const { return font && font->valid(); }

void FXMessage::SetText(const char* newText) {
  text[0] = '\0';
  if (!newText) return;
  // The limit leaves room for the terminator written at text[n].
  const size_t n = CutAtCharacter(newText, kTextCapacity - 1);
  std::memcpy(text, newText, n);
  text[n] = '\0';
}

void FXMessage::EnterState(int32_t newState) {
  // Entering any state stops the box; commands then set a new target velocity.
  state = newState;
  velocity = 0.0f;
  targetVelocity = 0.0f;
}

bool FXMessage::Load(const TiXmlElement* element) {
  LoadCommon(element);
  ResourceCache* cache = Resources();
  const char* file = element ? XmlText(element, "fxfile", nullptr) : nullptr;
  // With an empty fxfile or no cache there is no background texture, and Render draws the flat box
  // instead.
  backgroundTexture = (file && *file && cache) ? cache->LoadTexture(file, 0) : -1;
  EnterState(SHOWN);
  SetText(element ? XmlText(element, "text", nullptr) : nullptr);
  font = std::make_unique<Font>();
  font->Create("Arial", 24, 700);  // on failure the box is drawn without text

  const Renderer& r = ProcessRenderer();
  // Uses the process renderer's cached viewport height, or 480 when it is not yet known; 480 gives
  // a shownY of 380 and a hiddenY of 490.
  const float H = r.viewportCache.height > 0 ? float(r.viewportCache.height) : 480.0f;
  shownY = H - 100.0f;
  posY = shownY;
  hiddenY = H + 10.0f;
  velocity = targetVelocity = 0.0f;
  return loaded;
}

void FXMessage::Unload() {
  if (!loaded) return;
  if (font) font->Release();
  font.reset();
  if (backgroundTexture >= 0) {
    if (ResourceCache* cache = Resources()) cache->ReleaseTexture(backgroundTexture);
  }
  backgroundTexture = -1;
  FXBase::Unload();
}

const Command* FXMessage::FindCommand(const char* name) const {
  // For example, "text:Hello" yields a Text command with the argument "Hello"; "Text:" alone gives
  // an empty argument, which empties the text.
  if (name && std::strlen(name) >= kTextPrefixLength &&
      strncasecmp(name, kTextPrefix, kTextPrefixLength) == 0) {
    const char* rest = name + kTextPrefixLength;
    // The command lives in a mutable member, so the returned pointer holds only until this
    // effect's next "Text:" lookup.
    textCommand_ = MakeCommand(name, "Text", &rest, 1);
    return &textCommand_;
  }
  return FXBase::FindCommand(name);
}

void FXMessage::ExecuteCommand(const Command& command) {
  FXBase::ExecuteCommand(command);
  const char* verb = command.command.c_str();
  if (CompareNoCase(verb, "Down") == 0) {
    // Ignored while the box is already moving or hidden.
    if (state != SHOWN) return;
    state = SINKING;
    // A positive target moves the box down, since y grows downward.
    targetVelocity = 5.0f;
    velocity = 0.0f;
  } else if (CompareNoCase(verb, "Up") == 0) {
    if (state != HIDDEN) return;
    state = RISING;
    targetVelocity = -5.0f;
    velocity = 0.0f;
  } else if (CompareNoCase(verb, "Text") == 0) {
    SetText(command.Arg(0));
  }
}

void FXMessage::Update(float dt) {
  FXBase::Update(dt);
  // The velocity eases toward its target by 11 pixels per frame per second.
  const float step = 11.0f * std::fabs(deltaTime);
  if (velocity < targetVelocity) {
    // Clamped so the velocity stops exactly at the target instead of overshooting.
    velocity = velocity + step > targetVelocity ? targetVelocity : velocity + step;
  } else if (velocity > targetVelocity) {
    velocity = velocity - step < targetVelocity ? targetVelocity : velocity - step;
  }
  posY += velocity;  // per frame, not per second
  // Arrival only ends the move; posY stays wherever the last step left it, slightly past shownY or
  // hiddenY.
  if (state == RISING && posY < shownY) EnterState(SHOWN);
  else if (state == SINKING && posY > hiddenY) EnterState(HIDDEN);
}

void FXMessage::Render(Renderer& r) {
  if (output.textureId < 0) return;
  r.SetRenderTarget(output.textureId);
  if (firstFrame || clearEachFrame) {
    r.Clear(true, true, 0, 1.0f);
    firstFrame = false;
  }
  // Without a device only the clear above happens.
  if (!r.device) return;
  const int32_t W = r.viewportCache.width;
  // Far outside the texture the box is not drawn at all (and trunc stays
  // defined).
  if (!(posY > -1.0e6f && posY < 1.0e6f)) return;
  const int32_t top = static_cast<int32_t>(posY);
  // The text runs from x 30 to W - 80 and is 80 pixels tall; the shadow is the same rectangle
  // moved 2 pixels right and down.
  const RECT textRect{30, top, W - 80, top + 80};
  const RECT shadowRect{32, top + 2, W - 78, top + 82};

  r.RestoreDefaultStates();
  // The box extends 10 pixels beyond the text on each side and 5 above and below.
  const Point2 boxA{20.0f, float(top - 5)}, boxB{float(W - 70), float(top + 85)};
  ResourceCache* cache = Resources();
  Texture* background = cache && backgroundTexture >= 0 ? cache->GetTexture(backgroundTexture) : nullptr;
  if (!background || background->width <= 0 || background->height <= 0) {
    DrawColouredQuad(r, boxA, boxB, kBoxColour, 0.0f);
  } else {
    r.device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    r.device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    r.SetFiltering(0, false);
    cache->BindTexture(backgroundTexture, 0);
    // The far UV is a pixel count divided by the background's size, so the picture keeps roughly
    // its own scale and is cut from its top-left rather than fitted to the box.
    DrawQuadUV(r, boxA, boxB, {0.0f, 0.0f},
               {float(W - 109) / float(background->width), 81.0f / float(background->height)});
  }
  if (fontValid() && text[0]) {
    // The shadow goes first so the white text is drawn over it.
    font->DrawText(r, text, shadowRect, 0xFF000000u, DT_WORDBREAK);
    font->DrawText(r, text, textRect, 0xFFFFFFFFu, DT_WORDBREAK);
  }
}

void FXMessage::SetParam(int, int, int, const void*) {
  // The one parameter is a text; script values cannot carry one.
}

// Returns the buffer itself, which changes with the next SetText.
const void* FXMessage::GetParam(int, int, int param) { return param == 0 ? text : nullptr; }

const ParamDesc* FXMessage::GetParamTable(int) { return MessageParams(); }
