/*
 * Checks how the player reads a show's XML settings file and its command line. Load writes the
 * given text to demo.xml in a temporary directory and passes that path to LoadShowConfig, which
 * returns an empty optional for a refused file. ParseCommandLine likewise returns an empty
 * optional and fills the error string. The cases fix the defaults, how numbers and switches are
 * read, and the exact wording of each error.
 */
#include <gtest/gtest.h>

#include <vector>

#include "player/cli.h"
#include "player/config.h"
#include "support/temp_dir.h"

namespace {

std::optional<ShowConfig> Load(const std::string& xml) {
  TempDir dir;
  return LoadShowConfig(dir.Write("demo.xml", xml).c_str());
}

TEST(ShowConfig, ReadsEverySetting) {
  auto c = Load(
      "<vjplayer><name>Night</name><script>show.bin</script><music>m.ogg</music>"
      "<start>12.5</start><fps>1</fps><time>1</time><log>1</log></vjplayer>");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "Night");
  EXPECT_EQ(c->script, "show.bin");
  EXPECT_EQ(c->music, "m.ogg");
  EXPECT_FLOAT_EQ(c->start, 12.5f);
  EXPECT_TRUE(c->showFps);
  EXPECT_TRUE(c->showTime);
  EXPECT_TRUE(c->logToWindow);
}

// A name element without text counts as no name. A missing start gives 0, and missing switches are
// off.
TEST(ShowConfig, DefaultsWhenElementsAreMissingOrEmpty) {
  auto c = Load("<vjplayer><name></name><script>s</script></vjplayer>");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "Tarn2 Player");  // a name without text keeps the default caption
  EXPECT_FALSE(c->music.has_value());  // no music element: the show runs silent
  EXPECT_FLOAT_EQ(c->start, 0.0f);
  EXPECT_FALSE(c->showFps);
  EXPECT_FALSE(c->logToWindow);
}

struct SettingCase {
  const char* xml;
  float start;
  bool fps;
};

// Start accepts a comma or a dot as the decimal separator. A switch is read as a leading integer:
// "2abc" gives 2, which is on, and "true" gives 0, which is off.
TEST(ShowConfig, NumbersAndSwitchesAsTheyAreWritten) {
  const SettingCase cases[] = {
      {"<start>2,5</start>", 2.5f, false},
      {"<start>2.5</start>", 2.5f, false},
      {"<fps>true</fps>", 0.0f, false},  // switches are integers: "true" is 0
      {"<fps>1</fps>", 0.0f, true},
      {"<fps>2abc</fps>", 0.0f, true},
      {"<start>-3</start>", -3.0f, false},
  };
  for (const auto& tc : cases) {
    auto c = Load(std::string("<vjplayer>") + tc.xml + "</vjplayer>");
    ASSERT_TRUE(c) << tc.xml;
    EXPECT_FLOAT_EQ(c->start, tc.start) << tc.xml;
    EXPECT_EQ(c->showFps, tc.fps) << tc.xml;
  }
}

// An absent file, an unclosed root, the wrong root element and empty text are all refused.
TEST(ShowConfig, MissingMalformedOrWrongRootIsRefused) {
  TempDir dir;
  EXPECT_FALSE(LoadShowConfig(dir.file("absent.xml").c_str()));
  EXPECT_FALSE(Load("<vjplayer><name>x</name>"));     // malformed
  EXPECT_FALSE(Load("<show><name>x</name></show>"));  // no vjplayer element
  EXPECT_FALSE(Load(""));
}

// argc counts the program name, so nine entries in all. Options and the one show directory may
// come in any order.
TEST(CommandLine, OptionsAndShowDirectory) {
  const char* argv[] = {"tarn-player", "--headless", "--duration", "3", "--seed", "42",
                        "--log-file", "l.txt", "shows/a"};
  std::string err;
  auto c = ParseCommandLine(9, argv, &err);
  ASSERT_TRUE(c) << err;
  EXPECT_TRUE(c->headless);
  EXPECT_DOUBLE_EQ(*c->duration, 3.0);
  EXPECT_EQ(*c->seed, 42u);
  EXPECT_EQ(c->logFile, "l.txt");
  EXPECT_EQ(c->showDir, "shows/a");
  // Without --fullscreen or --windowed, fullScreen stays unset rather than false.
  EXPECT_FALSE(c->fullScreen.has_value());
}

// --render turns headless on. With no directory given, the show directory is ".".
TEST(CommandLine, RenderImpliesHeadlessAndAnswersTheQuestionNever) {
  const char* argv[] = {"tarn-player", "--render", "out/%05d.png", "--fps", "25"};
  std::string err;
  auto c = ParseCommandLine(5, argv, &err);
  ASSERT_TRUE(c) << err;
  EXPECT_TRUE(c->headless);
  EXPECT_EQ(c->fps, 25);
  EXPECT_EQ(c->showDir, ".");
}

TEST(CommandLine, BadInputIsRefusedWithAReason) {
  const std::vector<std::vector<const char*>> bad = {
      {"p", "--fps"},           {"p", "--fps", "0"},     {"p", "--duration", "x"},
      {"p", "--seed", "-1"},    {"p", "--bogus"},        {"p", "a", "b"},
      {"p", "--render", ""},
  };
  for (const auto& args : bad) {
    std::string err;
    EXPECT_FALSE(ParseCommandLine(static_cast<int>(args.size()), args.data(), &err)) << args.back();
    EXPECT_FALSE(err.empty());
  }
  const char* w[] = {"p", "--windowed"};
  std::string err;
  // --windowed sets fullScreen to false, which is distinct from leaving it unset.
  EXPECT_EQ(ParseCommandLine(2, w, &err)->fullScreen, false);
}

// The messages of a bad command line, and repeated options (the last counts).
TEST(CommandLineMessages, SayWhatIsWrong) {
  struct Case {
    std::vector<const char*> args;
    const char* error;
  } cases[] = {
      {{"p", "--fps"}, "--fps needs a value"},
      {{"p", "--bogus"}, "unknown option --bogus"},
      {{"p", "a", "b"}, "more than one show directory: b"},
      {{"p", "--fps", "0"}, "--fps: not a frame rate: 0"},
      {{"p", "--duration", "x"}, "--duration: not a number of seconds: x"},
      {{"p", "--seed", "-1"}, "--seed: not a seed: -1"},
      {{"p", "--render", ""}, "--render needs a file name"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_FALSE(ParseCommandLine(static_cast<int>(c.args.size()), c.args.data(), &err));
    EXPECT_EQ(err, c.error);
  }
  // When an option repeats, the last one counts: fps is 12, and --windowed after --fullscreen
  // leaves fullScreen false.
  const char* twice[] = {"p", "--fps", "10", "--fullscreen", "--fps", "12", "--windowed", "show"};
  std::string err;
  auto c = ParseCommandLine(8, twice, &err);
  ASSERT_TRUE(c) << err;
  EXPECT_EQ(c->fps, 12);
  EXPECT_EQ(c->fullScreen, false);
  EXPECT_EQ(c->showDir, "show");
  const char* list[] = {"p", "--list-classes"};
  EXPECT_TRUE(ParseCommandLine(2, list, &err)->listClasses);
}

}  // namespace
