// Effect and filter base classes, their definition files and factories.
#include <gtest/gtest.h>
#include <tinyxml.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "effect_classes/fx_color.h"
#include "effect_classes/fx_image.h"
#include "engine/engine.h"
#include "engine/log_capture.h"
#include "framework/effect_factory.h"
#include "framework/filter_factory.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Wraps an effect element in a layer root; a definition with any other root gives no effect, as
// the noroot case shows.
std::string Effect(const std::string& attrs, const std::string& body) {
  return "<layer><effect " + attrs + ">" + body + "</effect></layer>";
}

// Lookup ignores case; an unknown or null name gives null, and a created effect is neither loaded
// nor holds commands until Load runs.
TEST(EffectFactory, ClassNamesIgnoreCase) {
  for (const char* name : {"FXImage", "fximage", "FXIMAGE"})
    EXPECT_NE(dynamic_cast<FXImage*>(CreateEffect(name).get()), nullptr) << name;
  EXPECT_NE(dynamic_cast<FXColor*>(CreateEffect("fxColor").get()), nullptr);
  EXPECT_EQ(CreateEffect("FXNothing"), nullptr);
  EXPECT_EQ(CreateEffect(nullptr), nullptr);
  auto fresh = CreateEffect("FXColor");
  EXPECT_FALSE(fresh->loaded);
  EXPECT_TRUE(fresh->commands.empty());
}

// The loader changes into fxdir while the class loads, so list.nil and its two image names resolve
// inside clip, and it returns to the effects directory afterwards.
TEST(EffectLoader, FxdirIsEnteredWhileTheClassLoadsAndLeftAfterwards) {
  TempDir dir;
  dir.Write("effects/clip/list.nil", "one.png\ntwo.png\n");
  dir.Write("effects/img.xml",
            Effect("fxclass=\"fximage\"", "<fxdir>clip</fxdir><fxfile>list.nil</fxfile>"));
  InDir in(dir.path() / "effects");
  LogCapture log;
  auto fx = LoadEffectFile("img.xml");
  ASSERT_NE(fx, nullptr) << log.Text();
  auto* image = dynamic_cast<FXImage*>(fx.get());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->imageCount(), 2);
  EXPECT_EQ(fs::current_path(), fs::canonical(dir.path() / "effects"));
}

TEST(EffectLoader, BadDefinitionsGiveNoEffectAndTheirMessages) {
  TempDir dir;
  struct Case {
    const char* file;
    std::string content;
    const char* message;  // null: no message at all
  } cases[] = {
      {"missing.xml", "", nullptr},
      {"notxml.xml", "this is not xml <<", nullptr},
      {"noroot.xml", "<other><effect fxclass=\"FXColor\"/></other>", nullptr},
      {"noeffect.xml", "<layer><thing/></layer>", "ERR: FX instance noeffect.xml is corrupted\n"},
      {"noclass.xml", Effect("", ""), "ERR: FX instance noclass.xml is corrupted\n"},
      {"unknown.xml", Effect("fxclass=\"FXNope\"", ""), "ERR: Can't load FXClass FXNope\n"},
      {"nofile.xml", Effect("fxclass=\"FXImage\"", ""),
       "ERR: No images found for an FXImage\nERR: Can't load FXClass FXImage\n"},
      {"baddir.xml", Effect("fxclass=\"FXColor\"", "<fxdir>nowhere</fxdir>"), nullptr},
  };
  // missing.xml is never written, so its load finds no file.
  for (const Case& c : cases)
    if (std::string(c.file) != "missing.xml") dir.Write(c.file, c.content);
  InDir in(dir.path());
  for (const Case& c : cases) {
    LogCapture log;
    auto fx = LoadEffectFile(c.file);
    const std::string text = log.Text();
    // An fxdir that does not exist is passed over: the effect loads from the current directory and
    // logs no error.
    const bool loads = std::string(c.file) == "baddir.xml";  // loads in the current directory
    EXPECT_EQ(fx != nullptr, loads) << c.file;
    // A case without a message must log no ERR line at all.
    if (c.message) EXPECT_NE(text.find(c.message), std::string::npos) << c.file << ": " << text;
    else EXPECT_EQ(text.find("ERR"), std::string::npos) << c.file << ": " << text;
    // Every case, failing or not, leaves the working directory where it was.
    EXPECT_EQ(fs::current_path(), fs::canonical(dir.path())) << c.file;
  }
}

// FindCommand ignores case and returns the first match in document order, so go wins over GO; its
// argument uses a decimal comma.
TEST(EffectLoader, CommandsAreReadInDocumentOrderAndFoundIgnoringCase) {
  TempDir dir;
  dir.Write("c.xml", Effect("fxclass=\"FXColor\"",
                            "<commands><command><name>go</name><command>SetTime</command>"
                            "<arg>2,5</arg></command><command><name>GO</name>"
                            "<command>SetTime</command><arg>7</arg></command></commands>"));
  InDir in(dir.path());
  auto fx = LoadEffectFile("c.xml");
  ASSERT_NE(fx, nullptr);
  ASSERT_EQ(fx->commands.size(), 2u);
  const Command* c = fx->FindCommand("Go");
  ASSERT_NE(c, nullptr);
  fx->ExecuteCommand(*c);
  // Unlike property 5, the command leaves time at 2.5, above timeMax.
  EXPECT_FLOAT_EQ(fx->time, 2.5f);  // the first of the two, with a decimal comma
}

class FxBaseTest : public ::testing::Test {
 protected:
  // Load with no element fills only the common defaults.
  void SetUp() override { fx.Load(nullptr); }
  FXColor fx;
};

TEST_F(FxBaseTest, DefaultsAfterLoadCommon) {
  EXPECT_TRUE(fx.loaded);
  EXPECT_TRUE(fx.visible);
  EXPECT_TRUE(fx.clearEachFrame);
  EXPECT_FLOAT_EQ(fx.speed, 1.0f);
  EXPECT_FLOAT_EQ(fx.timeMax, 1.0f);
  EXPECT_EQ(fx.output.textureId, -1);
  EXPECT_EQ(fx.output.format, 21);
  EXPECT_EQ(fx.output.width, 640);
  EXPECT_EQ(fx.output.height, 480);
  EXPECT_FLOAT_EQ(fx.output.texCorner0[1], 1.0f);
  EXPECT_FLOAT_EQ(fx.output.texCorner1[0], 1.0f);
}

// FXBase::Update takes a step scaled by speed (property 3): 0.5 s at speed 2 moves time from 1 to
// 2, keeps 1 in prevTime and 1 in deltaTime.
TEST_F(FxBaseTest, UpdateScalesTimeBySpeed) {
  fx.time = 1.0f;
  const float speed = 2.0f;
  fx.SetProperty(3, &speed);
  fx.Update(0.5f);
  EXPECT_FLOAT_EQ(fx.time, 2.0f);
  EXPECT_FLOAT_EQ(fx.prevTime, 1.0f);
  EXPECT_FLOAT_EQ(fx.deltaTime, 1.0f);
}

TEST_F(FxBaseTest, SetTimePropertyIsClampedToTheRange) {
  // Property 5 sets time, clamped to 0 and timeMax, which is 1 by default: 3 becomes 1 and -1
  // becomes 0.
  struct { float in, out; } cases[] = {{3.0f, 1.0f}, {-1.0f, 0.0f}, {0.25f, 0.25f}};
  for (auto c : cases) {
    fx.SetProperty(5, &c.in);
    EXPECT_FLOAT_EQ(fx.time, c.out) << c.in;
  }
}

// Property 2 takes width and height as two int32 values and is ignored unless output.resizable is
// set.
TEST_F(FxBaseTest, SizePropertyOnlyOnResizableEffects) {
  const int32_t size[2] = {256, 128};
  fx.output.resizable = false;
  fx.SetProperty(2, size);
  EXPECT_EQ(fx.output.width, 640);
  fx.output.resizable = true;
  fx.firstFrame = false;
  fx.SetProperty(2, size);
  EXPECT_EQ(fx.output.width, 256);
  EXPECT_EQ(fx.output.height, 128);
  EXPECT_FALSE(fx.firstFrame) << "no texture yet: nothing is created";
}

// The command name ignores case; an absent argument list, a null argument or an unknown command
// name leaves time alone.
TEST_F(FxBaseTest, SetTimeCommandReadsEitherDecimalSeparator) {
  const char* comma[] = {"2,5"};
  fx.ExecuteCommand(MakeCommand("t", "settime", comma, 1));
  EXPECT_FLOAT_EQ(fx.time, 2.5f);
  fx.ExecuteCommand(MakeCommand("t", "SetTime", nullptr, 0));  // no argument: nothing
  EXPECT_FLOAT_EQ(fx.time, 2.5f);
  const char* none[] = {nullptr};
  fx.ExecuteCommand(MakeCommand("t", "SetTime", none, 1));
  EXPECT_FLOAT_EQ(fx.time, 2.5f);
  fx.ExecuteCommand(MakeCommand("t", "Jump", comma, 1));
  EXPECT_FLOAT_EQ(fx.time, 2.5f);
}

// Property 1 is visibility as a byte; only a change from hidden to shown restarts time, so Show on
// a visible effect keeps 0.7.
TEST_F(FxBaseTest, ShowRestartsOnlyAHiddenEffect) {
  fx.time = 0.7f;
  fx.Show();
  EXPECT_FLOAT_EQ(fx.time, 0.7f);
  const uint8_t off = 0, on = 1;
  fx.SetProperty(1, &off);
  EXPECT_FALSE(fx.visible);
  EXPECT_FLOAT_EQ(fx.time, 0.7f);
  fx.SetProperty(1, &on);
  EXPECT_TRUE(fx.visible);
  EXPECT_FLOAT_EQ(fx.time, 0.0f);
}

// ---------------------------------------------------------------------------
// Filters

TEST(FilterLoader, FallsBackToAPlainFilter) {
  // Every case still gives a loaded plain filter with level and intensity 1; the name none and a
  // root other than filter give it without an error, while a filter root with no class or an
  // unknown one logs why.
  TempDir dir;
  dir.Write("noclass.xml", "<filter><name>x</name></filter>");
  dir.Write("unknown.xml", "<filter filterclass=\"FilterNope\"/>");
  dir.Write("other.xml", "<shader/>");
  InDir in(dir.path());
  struct Case { const char* file; const char* message; } cases[] = {
      {"none", nullptr},
      {"other.xml", nullptr},
      {"noclass.xml", "ERR: FilterClass not specified on Filter noclass.xml\n"},
      {"unknown.xml", "ERR: Can't load FilterClass FilterNope\n"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    auto f = LoadFilterFile(c.file);
    ASSERT_NE(f, nullptr) << c.file;
    EXPECT_TRUE(f->loaded);
    // The fallback ignores the definition, so noclass.xml's name x is not taken.
    EXPECT_FALSE(f->name.has_value()) << c.file;
    EXPECT_TRUE(f->commands.empty()) << c.file;
    EXPECT_FLOAT_EQ(f->level, 1.0f);
    EXPECT_FLOAT_EQ(f->intensity, 1.0f);
    const std::string text = log.Text();
    if (c.message) EXPECT_NE(text.find(c.message), std::string::npos) << text;
    else EXPECT_EQ(text.find("ERR"), std::string::npos) << text;
  }
}

TEST(FilterLoader, DefinitionGivesNameAndBuiltInCommandsFirst) {
  TempDir dir;
  // The class name ignores case; with no name element the filter is called Unnamed.
  dir.Write("f.xml",
            "<filter filterclass=\"filterbasic\"><commands>"
            "<command><name>FadeIn</name><command>FadeOut</command></command>"
            "<command><name>again</name><command>reset</command></command>"
            "</commands></filter>");
  InDir in(dir.path());
  auto f = LoadFilterFile("f.xml");
  ASSERT_EQ(f->name, std::optional<std::string>("Unnamed"));
  // The two built-ins FadeIn and FadeOut come before the definition's two commands.
  ASSERT_EQ(f->commands.size(), 4u);
  EXPECT_EQ(f->commands[0].name, "FadeIn");
  EXPECT_EQ(f->commands[1].name, "FadeOut");
  // The definition's own "FadeIn" is shadowed by the built-in one.
  const Command* c = f->FindCommand("fadein");
  ASSERT_EQ(c, &f->commands[0]);
  f->ExecuteCommand(*c);
  // FadeIn starts from level 0 and climbs at 3 per second.
  EXPECT_FLOAT_EQ(f->level, 0.0f);
  EXPECT_FLOAT_EQ(f->levelSpeed, 3.0f);
}

TEST(FilterFade, FadesLastAThirdOfASecondAndResetStopsThem) {
  // At 3 per second a full fade takes 1/3 s: 1/6 s reaches 0.5, another 1/6 s reaches 1, and
  // further steps clamp at 1.
  FilterBasic f;
  f.Load(nullptr);
  f.ExecuteCommand(MakeCommand("a", "FadeIn", nullptr, 0));
  f.Update(1.0f / 6.0f);
  EXPECT_NEAR(f.level, 0.5f, 1e-6);
  f.Update(1.0f / 6.0f);
  EXPECT_NEAR(f.level, 1.0f, 1e-6);
  f.Update(0.5f);
  EXPECT_FLOAT_EQ(f.level, 1.0f);
  EXPECT_FLOAT_EQ(f.levelSpeed, 3.0f) << "a finished fade keeps pushing against its end";

  // Starting from 0 shows that FadeOut first jumps the level to 1, then falls at 3 per second: 0.2
  // s gives 0.4, and the next 0.2 s clamps at 0.
  f.level = 0.0f;
  f.ExecuteCommand(MakeCommand("b", "fadeout", nullptr, 0));
  EXPECT_FLOAT_EQ(f.level, 1.0f);
  f.Update(0.2f);
  EXPECT_NEAR(f.level, 0.4f, 1e-6);
  f.Update(0.2f);
  EXPECT_FLOAT_EQ(f.level, 0.0f);

  // With the speed still pushing up, 0.9 clamps at 1 after 0.1 s, while the filter's own time
  // advances by the plain step.
  f.level = 0.9f;
  f.levelSpeed = 3.0f;
  const float t0 = f.time;
  f.Update(0.1f);
  EXPECT_FLOAT_EQ(f.level, 1.0f);
  EXPECT_FLOAT_EQ(f.time, t0 + 0.1f);

  f.levelSpeed = -3.0f;
  f.level = 0.5f;
  const float half = 0.5f;
  // Property 0 is intensity; Reset restores it to 1 along with level 1, speed 0 and time 0.
  f.SetProperty(0, &half);
  f.ExecuteCommand(MakeCommand("r", "Reset", nullptr, 0));
  EXPECT_FLOAT_EQ(f.level, 1.0f);
  EXPECT_FLOAT_EQ(f.levelSpeed, 0.0f);
  EXPECT_FLOAT_EQ(f.intensity, 1.0f);
  EXPECT_FLOAT_EQ(f.time, 0.0f);
}

// ---------------------------------------------------------------------------
// Engine loading

// A definition that does not load keeps its id: the effects after it keep the
// numbers the script gives them, and the empty instance draws nothing.
TEST(EngineLoading, AnEffectThatDoesNotLoadKeepsItsId) {
  TempDir dir;
  dir.Write("effects/red.xml", Effect("fxclass=\"FXColor\"", ""));
  InDir in(dir.path() / "effects");
  Engine engine;
  engine.Start(nullptr, 10, false);
  LogCapture log;
  EXPECT_EQ(engine.LoadEffect("red.xml"), 0);
  EXPECT_EQ(engine.LoadEffect("missing.xml"), -1);
  EXPECT_TRUE(log.Contains("ERR: Can't load FX missing.xml\n"));
  EXPECT_EQ(engine.LoadEffect("red.xml"), 2);
  EffectInstance* inst = engine.FindInstance(2);
  ASSERT_NE(inst, nullptr);
  // A fresh instance starts fully faded out until a layer fades it in.
  EXPECT_FLOAT_EQ(inst->fade, 0.0f);
  // The instance's filter comes from the name "none": plain, without commands.
  EXPECT_FALSE(inst->filter->name.has_value());
  EXPECT_FLOAT_EQ(inst->filter->level, 1.0f);

  // Id 1 is held by an instance that is never drawn; events sent to it are
  // ignored without further warnings (its load error says enough).
  EffectInstance* hole = engine.FindInstance(1);
  ASSERT_NE(hole, nullptr);
  // The placeholder's effect is not visible, yet SetLayer still puts it on a layer.
  EXPECT_TRUE(hole->placeholder);
  EXPECT_FALSE(hole->effect->visible);
  // Snapshot of the log, so the calls below can be shown to add nothing.
  const std::string before = log.Text();
  engine.SetLayer(0, 1);
  engine.EffectCommand(1, "next");
  engine.SetEffectBlend(1, 3);
  EXPECT_EQ(engine.layer(0)->current, hole);
  EXPECT_EQ(log.Text(), before);
}

TEST(EngineLoading, SetFilterReadsFromTheFiltersDirectory) {
  TempDir dir;
  dir.Write("effects/red.xml", Effect("fxclass=\"FXColor\"", ""));
  InDir in(dir.path());
  Engine engine;
  engine.Start(nullptr, 10, false);
  // LoadEffect reads relative to the working directory, so the test moves into effects for the
  // load and back to the root, where ReplaceFilter looks in filters.
  fs::current_path(dir.path() / "effects");
  ASSERT_EQ(engine.LoadEffect("red.xml"), 0);
  fs::current_path(dir.path());
  {
    LogCapture log;
    // Before filters/glow.xml exists, the replacement fails with that log line.
    EXPECT_FALSE(engine.ReplaceFilter(0, "glow.xml"));
    EXPECT_TRUE(log.Contains("ERR!!! Should not be here!\n"));
  }
  dir.Write("filters/glow.xml",
            "<filter filterclass=\"FilterBasic\"><name>soft</name></filter>");
  // Marks the old filter, so the check below shows that the replacement starts from its own
  // defaults.
  engine.FindInstance(0)->filter->intensity = 0.2f;
  EXPECT_TRUE(engine.ReplaceFilter(0, "glow.xml"));
  EXPECT_EQ(fs::current_path(), fs::canonical(dir.path()));
  FilterBasic* f = engine.FindInstance(0)->filter.get();
  EXPECT_EQ(f->name, std::optional<std::string>("soft"));
  EXPECT_FLOAT_EQ(f->intensity, 1.0f);
  // Filter commands ignore case and reach the new filter.
  engine.FilterCommand(0, "FADEIN");
  EXPECT_FLOAT_EQ(f->level, 0.0f);
  // Id 5 was never returned, so there is nothing to replace.
  EXPECT_FALSE(engine.ReplaceFilter(5, "glow.xml"));
}

}  // namespace
