// A text box near the bottom of the effect's texture: an orange box with the
// message in white over a black shadow, bold 24-pixel Arial. "Down" slides a
// shown box out of view, "Up" brings a hidden one back; the box moves by its
// velocity once per frame, so it moves faster at higher frame rates.
//
// The text comes from the definition's <text> element and from effect
// commands named "Text:" followed by the new text (a script event cannot
// carry a text in a parameter value). Texts are UTF-8 and cut to 255 bytes at
// a character boundary.
#pragma once
#include <cstdint>
#include <memory>

#include "framework/fx_base.h"

class Font;

class FXMessage : public FXBase {
 public:
  enum State : int32_t { HIDDEN = 0, RISING = 1, SHOWN = 2, SINKING = 3 };
  static constexpr int kTextCapacity = 256;  // 255 bytes and the terminator

  FXMessage();
  ~FXMessage() override;

  bool Load(const TiXmlElement* element) override;
  void Unload() override;
  // The base verbs, then "Down" (only when shown), "Up" (only when hidden)
  // and "Text" (the text becomes the first argument; none empties it).
  void ExecuteCommand(const Command& command) override;
  void Update(float dt) override;
  void Render(Renderer& renderer) override;
  // Parameter 0 "Text" is a text: four script bytes cannot set it, so
  // SetParam ignores it (SetText sets it). GetParam(0) is the text.
  void SetParam(int group, int item, int param, const void* value) override;
  const void* GetParam(int group, int item, int param) override;
  const ParamDesc* GetParamTable(int group) override;
  // A name beginning with "Text:" (case ignored) is a text command: the
  // rest of the name is the new text. Other names: the declared commands.
  const Command* FindCommand(const char* name) const override;

  // Empties the text, then copies `text` (null leaves it empty), cut to 255
  // bytes without splitting a UTF-8 character.
  void SetText(const char* text);
  bool fontValid() const;

  int32_t state = SHOWN;
  float velocity = 0.0f;        // pixels per frame, negative = up
  float targetVelocity = 0.0f;
  float posY = 0.0f;            // top edge of the text
  float shownY = 0.0f;          // resting top edge (H - 100)
  float hiddenY = 0.0f;         // a sinking box is hidden past this (H + 10)
  char text[kTextCapacity] = {};
  std::unique_ptr<Font> font;
  int32_t backgroundTexture = -1;

 private:
  void EnterState(int32_t newState);
  mutable Command textCommand_;  // what FindCommand hands out for "Text:..."
};
