// FXMessage (box, text, Down/Up motion) and FXScreen (copy of the picture
// composed so far, pixelate cap) on the headless device.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <memory>
#include <string>

#include "effect_classes/fx_color.h"
#include "effect_classes/fx_message.h"
#include "effect_classes/fx_screen.h"
#include "effects/pass_fixture.h"
#include "engine/engine.h"
#include "engine/log_capture.h"
#include "render/font.h"

namespace {

// The result of Load is ignored, so the effect is always returned; tests inspect its fields
// instead.
std::unique_ptr<FXMessage> LoadMessage(const std::string& inner = "") {
  TiXmlDocument doc;
  doc.Parse(("<effect fxclass=\"FXMessage\">" + inner + "</effect>").c_str());
  auto fx = std::make_unique<FXMessage>();
  fx->Load(doc.FirstChildElement("effect"));
  return fx;
}

Command Verb(const char* verb) { return MakeCommand(verb, verb, nullptr, 0); }

// Positions follow the target height of 480: shownY = 480 - 100 = 380 and hiddenY = 480 + 10 =
// 490, and posY starts at shownY.
TEST(FXMessage, LoadsShownWithItsBoxAtHeightMinus100) {
  REQUIRE_PASS_RENDERER(r);
  r->SetRenderTarget(-1);  // H = 480
  auto fx = LoadMessage();
  EXPECT_EQ(fx->state, FXMessage::SHOWN);
  EXPECT_FLOAT_EQ(fx->shownY, 380.0f);
  EXPECT_FLOAT_EQ(fx->posY, 380.0f);
  EXPECT_FLOAT_EQ(fx->hiddenY, 490.0f);
  EXPECT_STREQ(fx->text, "");
  EXPECT_TRUE(fx->fontValid());
  fx->Activate();
  BeginTestFrame(*r);
  fx->Render(*r);
  EndTestFrame(*r);
  const std::vector<uint32_t> px = TexturePixels(fx->output.textureId);
  ASSERT_EQ(px.size(), 640u * 480u);
  // The box spans x 20 to 569 and y 375 to 464, that is 550 x 90, starting 5 pixels above shownY.
  auto at = [&](int x, int y) { return px[size_t(y) * 640 + x]; };
  // Box (20, 375)-(570, 465) in FF6040, transparent around it.
  for (auto [x, y] : {std::pair{20, 375}, {569, 464}, {300, 420}}) EXPECT_EQ(at(x, y), 0xFFFF6040u);
  // Each point lies one pixel outside an edge of the box.
  for (auto [x, y] : {std::pair{19, 400}, {570, 400}, {300, 374}, {300, 465}}) EXPECT_EQ(at(x, y), 0u);
}

TEST(FXMessage, TextFromDefinitionCommandsAndCutAtACharacter) {
  REQUIRE_PASS_RENDERER(r);
  r->SetRenderTarget(-1);
  auto fx = LoadMessage("<text>Hello show</text><commands><command><name>bye</name>"
                        "<command>Text</command><arg>Good night</arg></command></commands>");
  EXPECT_STREQ(fx->text, "Hello show");
  // Parameter 0 reports the current text.
  EXPECT_STREQ(static_cast<const char*>(fx->GetParam(-1, 0, 0)), "Hello show");
  // Four script bytes cannot carry a text: ignored.
  const char* address = "not followed";
  // The pointer's bytes are passed, not the string, so the text must stay as it was.
  fx->SetParam(-1, 0, 0, &address);
  EXPECT_STREQ(fx->text, "Hello show");

  Engine engine;
  engine.Start(nullptr, 10, false);
  // The engine takes ownership, so the instance is looked up by id again to get a pointer for the
  // checks.
  const int id = engine.AddInstance(std::move(fx), nullptr);
  auto* msg = static_cast<FXMessage*>(engine.FindInstance(id)->effect.get());
  // Command verbs ignore case, the text after the colon is kept as UTF-8, and an empty argument
  // clears the text.
  engine.EffectCommand(id, "Text:¡Hola, Ñandú!");
  EXPECT_STREQ(msg->text, "¡Hola, Ñandú!");
  engine.EffectCommand(id, "text:");
  EXPECT_STREQ(msg->text, "");
  // "bye" is the definition's own command, which runs Text with its stored argument.
  engine.EffectCommand(id, "BYE");
  EXPECT_STREQ(msg->text, "Good night");
  // 254 ASCII bytes and a two-byte letter: the letter would pass 255 bytes.
  const std::string longText = "Text:" + std::string(254, 'a') + "é and more";
  engine.EffectCommand(id, longText.c_str());
  // 254 'a' plus the two bytes of 'é' would make 256, which is over the 255-byte limit, so the cut
  // falls before the letter and never splits a character.
  EXPECT_EQ(std::strlen(msg->text), 254u);
  engine.EffectCommand(id, ("Text:" + std::string(300, 'b')).c_str());
  // Plain ASCII is cut at exactly 255 bytes.
  EXPECT_EQ(std::strlen(msg->text), 255u);
  engine.Shutdown();

  // Drawn: white text over a black shadow inside the box.
  auto drawn = LoadMessage("<text>HHHH</text>");
  drawn->Activate();
  BeginTestFrame(*r);
  drawn->Render(*r);
  EndTestFrame(*r);
  const std::vector<uint32_t> px = TexturePixels(drawn->output.textureId);
  int white = 0, black = 0;
  // The region at x 30 to 119 and y 380 to 409 is where the first line of text sits inside the
  // box.
  for (int y = 380; y < 410; ++y)
    for (int x = 30; x < 120; ++x) {
      white += px[size_t(y) * 640 + x] == 0xFFFFFFFFu;
      black += px[size_t(y) * 640 + x] == 0xFF000000u;
    }
  EXPECT_GT(white, 40);
  EXPECT_GT(black, 10);
}

// Up is honoured only while hidden and Down only while shown; during a slide both are ignored.
TEST(FXMessage, DownAndUpSlideTheBoxAndUpIsIgnoredWhileSinking) {
  auto fx = LoadMessage();
  fx->ExecuteCommand(Verb("up"));  // shown: ignored
  EXPECT_EQ(fx->state, FXMessage::SHOWN);
  fx->ExecuteCommand(Verb("Down"));
  EXPECT_EQ(fx->state, FXMessage::SINKING);
  // Down sets a target velocity of 5. After one update the velocity is 1.1, and posY has advanced
  // by that velocity exactly once.
  EXPECT_FLOAT_EQ(fx->targetVelocity, 5.0f);
  fx->Update(0.1f);  // velocity 1.1, moved once
  EXPECT_FLOAT_EQ(fx->velocity, 1.1f);
  EXPECT_FLOAT_EQ(fx->posY, fx->shownY + 1.1f);
  fx->ExecuteCommand(Verb("Up"));  // still sinking: ignored
  EXPECT_EQ(fx->state, FXMessage::SINKING);
  int frames = 0;
  while (fx->state == FXMessage::SINKING && frames < 1000) fx->Update(0.1f), ++frames;
  EXPECT_EQ(fx->state, FXMessage::HIDDEN);
  // The box stops beyond hiddenY with zero velocity. Rising likewise ends above shownY.
  EXPECT_GT(fx->posY, fx->hiddenY);
  EXPECT_FLOAT_EQ(fx->velocity, 0.0f);
  fx->ExecuteCommand(Verb("Down"));  // hidden: ignored
  EXPECT_EQ(fx->state, FXMessage::HIDDEN);
  fx->ExecuteCommand(Verb("UP"));
  EXPECT_EQ(fx->state, FXMessage::RISING);
  frames = 0;
  while (fx->state == FXMessage::RISING && frames < 1000) fx->Update(0.1f), ++frames;
  EXPECT_EQ(fx->state, FXMessage::SHOWN);
  EXPECT_LT(fx->posY, fx->shownY);
}

// Both runs last 0.4 s. The velocity reaches the same value, but position gains the velocity once
// per Update, so 24 steps move about twice as far as 12.
TEST(FXMessage, TheBoxMovesPerFrameSoFasterAtHigherFrameRates) {
  auto at30 = LoadMessage(), at60 = LoadMessage();
  at30->ExecuteCommand(Verb("Down"));
  at60->ExecuteCommand(Verb("Down"));
  for (int i = 0; i < 12; ++i) at30->Update(1.0f / 30.0f);  // 0.4 s
  for (int i = 0; i < 24; ++i) at60->Update(1.0f / 60.0f);
  const float moved30 = at30->posY - at30->shownY, moved60 = at60->posY - at60->shownY;
  EXPECT_NEAR(at30->velocity, at60->velocity, 1e-4);  // same speed, twice the steps
  EXPECT_NEAR(moved60 / moved30, 2.0f, 0.1f);
}

TEST(FXMessage, AMissingBackgroundLeavesThePlainBox) {
  REQUIRE_PASS_RENDERER(r);
  r->SetRenderTarget(-1);
  auto fx = LoadMessage("<fxfile>no-such-box.png</fxfile>");
  // A background file that cannot be loaded leaves texture -1, and the box is drawn in its plain
  // colour.
  EXPECT_EQ(fx->backgroundTexture, -1);
  fx->Activate();
  BeginTestFrame(*r);
  fx->Render(*r);
  EndTestFrame(*r);
  EXPECT_EQ(TexturePixels(fx->output.textureId)[420 * 640 + 300], 0xFFFF6040u);
}

// An engine on the headless renderer with an FXColor on `colourLayer` and an
// FXScreen on `screenLayer`, one frame drawn: the screen effect's texture.
std::vector<uint32_t> ScreenCapture(Renderer& r, int colourLayer, int screenLayer,
                                    FXScreen** screenOut = nullptr,
                                    const std::function<void(FXScreen&)>& setup = nullptr) {
  // The orange FXColor (red 1, green 0.5, blue 0) is the only picture content, so the screen copy
  // reads 0xFFFF7F00 wherever it saw it.
  Engine engine;
  engine.Start(&r, 10, false);
  auto colour = std::make_unique<FXColor>();
  colour->Load(nullptr);
  colour->red = 1.0f;
  colour->green = 0.5f;
  colour->blue = 0.0f;
  auto screen = std::make_unique<FXScreen>();
  screen->Load(nullptr);
  // setup runs before the instance is added, so its parameter changes apply from the first frame.
  if (setup) setup(*screen);
  // The pointer is taken before ownership moves into the engine.
  FXScreen* s = screen.get();
  const int c = engine.AddInstance(std::move(colour), nullptr);
  const int sid = engine.AddInstance(std::move(screen), nullptr);
  engine.SetLayer(colourLayer, c);
  engine.SetLayer(screenLayer, sid);
  // The two updates advance time by 0 and then 1 s before the single Render.
  engine.Update(0.0f);
  engine.Update(1.0f);
  engine.Render();
  if (screenOut) *screenOut = s;
  // Pixels are read before Shutdown, while the engine still holds the effects.
  std::vector<uint32_t> px = TexturePixels(s->output.textureId);
  engine.Shutdown();
  return px;
}

// Layers are drawn in rising order. On layer 0 the screen effect runs before the colour on layer 3
// and copies the cleared, transparent frame; on layer 9 it copies the orange.
TEST(FXScreen, OnLayerZeroItCopiesTheClearedFrameOnTheLastTheCompositeBelow) {
  REQUIRE_PASS_RENDERER(r);
  const std::vector<uint32_t> first = ScreenCapture(*r, 3, 0);
  ASSERT_EQ(first.size(), 640u * 480u);
  EXPECT_EQ(first[240 * 640 + 320], 0u);
  const std::vector<uint32_t> last = ScreenCapture(*r, 3, 9);
  ASSERT_EQ(last.size(), 640u * 480u);
  EXPECT_EQ(last[240 * 640 + 320], 0xFFFF7F00u);
  EXPECT_EQ(last[0], 0xFFFF7F00u);
}

TEST(FXScreen, PixelateIsCappedAt095Squared) {
  // The scale is (1 - intensity) squared, held at most at 0.95^2: 0 gives 0.9025 (not 1), 0.5
  // gives 0.25 and 1 gives 0.
  EXPECT_FLOAT_EQ(FXScreen::PixelateScale(0.0f), 0.95f * 0.95f);
  EXPECT_FLOAT_EQ(FXScreen::PixelateScale(0.5f), 0.25f);
  EXPECT_FLOAT_EQ(FXScreen::PixelateScale(1.0f), 0.0f);
  REQUIRE_PASS_RENDERER(r);
  // Even at PixIntens 0 the picture goes through a 0.9025 copy: the scratch
  // texture holds 577.6 x 433.2 pixels of it, the rest as before.
  const int32_t scratch = BuiltinTextureId(0);
  r->SetRenderTarget(scratch);
  // The scratch texture is cleared to blue first, so any part the copy did not cover still reads
  // blue.
  r->Clear(true, false, 0xFF0000FFu, 1.0f);
  const std::vector<uint32_t> px = ScreenCapture(*r, 3, 9, nullptr, [](FXScreen& s) {
    const uint8_t on = 1;
    const float zero = 0.0f;
    // Index 2 turns pixelation on and index 3 sets PixIntens to 0.
    s.SetParam(-1, 0, 2, &on);
    s.SetParam(-1, 0, 3, &zero);
  });
  EXPECT_EQ(px[240 * 640 + 320], 0xFFFF7F00u);
  const std::vector<uint32_t> small = TexturePixels(scratch);
  // 640 * 0.9025 = 577.6 and 480 * 0.9025 = 433.2, so column 577 and row 432 are covered. Column
  // 579 and row 434 are not, and the partly covered 578 and 433 are skipped.
  EXPECT_EQ(small[100 * 1024 + 577], 0xFFFF7F00u);
  EXPECT_EQ(small[100 * 1024 + 579], 0xFF0000FFu);
  EXPECT_EQ(small[432 * 1024 + 100], 0xFFFF7F00u);
  EXPECT_EQ(small[434 * 1024 + 100], 0xFF0000FFu);
}

TEST(FXScreen, ParameterTable) {
  FXScreen s;
  s.Load(nullptr);
  const ParamDesc* t = s.GetParamTable(-1);
  // Four rows, in order Glow, GlowIntens, Pixelate, PixIntens, each with its flag set.
  ASSERT_EQ(ParamCount(t), 4);
  const char* names[] = {"Glow", "GlowIntens", "Pixelate", "PixIntens"};
  const int kinds[] = {CHECK_BOX, SLIDER, CHECK_BOX, SLIDER};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(t[i].name, names[i]);
    EXPECT_EQ(t[i].kind, kinds[i]);
    EXPECT_TRUE(t[i].flag);
  }
  EXPECT_FALSE(s.glow);
  EXPECT_FLOAT_EQ(s.glowIntens, 1.0f);
  const uint8_t on[4] = {1, 9, 9, 9};
  // As with other check boxes, only the first byte is read; the 9s are ignored.
  s.SetParam(-1, 0, 0, on);
  EXPECT_TRUE(s.glow);
  EXPECT_EQ(s.GetParam(-1, 0, 4), nullptr);
}

}  // namespace
