// The player binary run on small shows made in the test: exit status and
// messages, the frame loop's timing rules (strict comparison, start offset,
// the end of the script), and repeatable offline renders.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "player/script_text.h"
#include "support/temp_dir.h"

namespace {

struct RunResult {
  int status = -1;
  std::string output;  // standard output and standard error together
};

RunResult RunPlayer(const std::string& args, const std::string& prefix = "") {
  std::string cmd = prefix + std::string("SDL_AUDIODRIVER=dummy '") + TARN_BINARY_DIR + "/tarn-player' " + args + " 2>&1";
  RunResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A show directory with demo.xml, the compiled script and FXColor effects.
struct Show {
  TempDir dir;
  explicit Show(const std::string& scriptText, const std::string& extraXml = "") {
    dir.Write("demo.xml", "<vjplayer><script>script.bin</script>" + extraXml + "</vjplayer>");
    std::vector<uint8_t> bytes;
    std::vector<ScriptTextError> errors;
    EXPECT_TRUE(CompileScriptText(scriptText, bytes, errors)) << FormatScriptErrors("script", errors);
    dir.Write("script.bin", std::string(bytes.begin(), bytes.end()));
    dir.Write("effects/colour.xml", "<layer><effect fxclass=\"FXColor\"/></layer>");
  }
  std::string path() const { return dir.path().string(); }
  int FramesRendered(const std::string& options = "") {
    std::filesystem::remove_all(dir.path() / "frames");
    RunResult r = RunPlayer("--render '" + path() + "/frames/%04d.png' " + options + " '" + path() + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path() / "frames")) n += e.is_regular_file();
    return n;
  }
};

TEST(PlayerRun, MissingOrBrokenConfigurationExitsWithTheMessage) {
  TempDir empty;
  RunResult r = RunPlayer("--headless '" + empty.path().string() + "'");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("Error loading demo.xml"), std::string::npos) << r.output;

  empty.Write("demo.xml", "<notaplayer/>");
  r = RunPlayer("--headless '" + empty.path().string() + "'");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("Error loading demo.xml"), std::string::npos) << r.output;
}

TEST(PlayerRun, ScriptThatCannotBeOpenedExitsWithAReason) {
  TempDir show;
  show.Write("demo.xml", "<vjplayer><script>absent.bin</script></vjplayer>");
  RunResult r = RunPlayer("--headless '" + show.path().string() + "'");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("absent.bin"), std::string::npos) << r.output;
}

TEST(PlayerRun, NoDisplayForAWindowedShowExitsWithAReason) {
  Show show("1 Wave 0 0 0 0 0 0\n");
  RunResult r = RunPlayer("--windowed '" + show.path() + "'", "env -u SDL_VIDEODRIVER -u DISPLAY -u WAYLAND_DISPLAY ");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("cannot create the show window"), std::string::npos) << r.output;
}

TEST(PlayerRun, BadCommandLineIsRefused) {
  RunResult r = RunPlayer("--fps 0");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("Usage"), std::string::npos);
  EXPECT_EQ(RunPlayer("--help").status, 0);
  EXPECT_NE(RunPlayer("--version").output.find("tarn-player"), std::string::npos);
}

TEST(PlayerRun, HeadlessRunLogsTheBannerAndExitsCleanly) {
  Show show("0 LoadEffect \"colour.xml\"\n0.1 SetLayer 0 0\n1 Wave 0 0 0 0 0 0\n");
  RunResult r = RunPlayer("--headless --duration 0.5 '" + show.path() + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Tarn v2 Engine v0.7.9.2"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(" End Application"), std::string::npos) << r.output;
}

// With a virtual clock at 10 fps frame k runs at engine time k / 10. The show
// ends in the frame that dispatches the last event, which happens only once
// the script time is strictly later than the event's stamp.
TEST(PlayerRun, FrameCountFollowsTheLastEventStartOffsetAndStrictComparison) {
  struct Case {
    const char* script;
    const char* start;
    int frames;
  } cases[] = {
      {"", "0", 1},                            // empty script: one frame, then the end
      {"raw 00 00 00\n", "0", 1},              // shorter than a header
      {"0 Wave 1 2 3 4 5 6\n", "0", 2},        // stamped 0: waits for the frame after t = 0
      {"1 Wave 1 2 3 4 5 6\n", "0", 12},       // due at t = 1.1 (frame 11)
      {"35 Wave 1 2 3 4 5 6\n", "30", 52},     // 30 s ahead: due at t = 5.1
      {"10 Wave 1 2 3 4 5 6\n", "30", 1},      // already past at the first frame
      {"10 Wave 1 2 3 4 5 6\n", "2,5", 77},    // comma decimal separator: due at t = 7.6
  };
  for (const auto& c : cases) {
    Show show(c.script, std::string("<start>") + c.start + "</start>");
    EXPECT_EQ(show.FramesRendered("--fps 10"), c.frames) << c.script << " start " << c.start;
  }
}

TEST(PlayerRun, DurationStopsTheShow) {
  Show show("0 LoadEffect \"colour.xml\"\n100 Wave 0 0 0 0 0 0\n");
  EXPECT_EQ(show.FramesRendered("--fps 20 --duration 1.5"), 30);
}

TEST(PlayerRun, SameShowSameSeedSamePictures) {
  Show show(
      "0 LoadEffect \"colour.xml\"\n0 SetLayer 0 0\n"
      "0.2 EffectParam 0 -1 0 0 float:0.25\n0.5 Wave 0 0 0 0 0 0\n",
      "<fps>1</fps>");
  ASSERT_EQ(show.FramesRendered("--fps 10 --seed 7"), 7);
  std::vector<std::string> first;
  for (int i = 0; i < 7; i++) {
    char name[32];
    snprintf(name, sizeof name, "frames/%04d.png", i);
    first.push_back(ReadFileBytes(show.dir.file(name)));
  }
  ASSERT_EQ(show.FramesRendered("--fps 10 --seed 7"), 7);
  for (int i = 0; i < 7; i++) {
    char name[32];
    snprintf(name, sizeof name, "frames/%04d.png", i);
    EXPECT_EQ(ReadFileBytes(show.dir.file(name)), first[i]) << name;
  }
}

TEST(PlayerRun, RenderRefusesAPatternThatIsNotAFramePattern) {
  Show show("1 Wave 0 0 0 0 0 0\n");
  RunResult r = RunPlayer("--render '" + show.path() + "/x%s.png' '" + show.path() + "'");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("frame pattern"), std::string::npos) << r.output;
}

}  // namespace
