// The player binary run on small shows made in the test: exit status and
// messages, the frame loop's timing rules (strict comparison, start offset,
// the end of the script), and repeatable offline renders.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "player/script_text.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

RunResult RunPlayer(const std::string& args, const std::string& prefix = "") {
  return RunCommand(prefix + std::string("SDL_AUDIODRIVER=dummy '") + TARN_BINARY_DIR +
                    "/tarn-player' " + args + " 2>&1");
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

// Paths on the command line are the user's, not the show's: a relative
// --render or --log-file lands where the player was started.
TEST(PlayerRun, RelativeRenderAndLogPathsAreFromTheStartDirectory) {
  Show show("0.2 Wave 0 0 0 0 0 0\n");
  TempDir start;
  RunResult r = RunPlayer("--render 'out/%02d.png' --log-file run.log --fps 10 '" + show.path() + "'",
                          "cd '" + start.path().string() + "' && ");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(std::filesystem::exists(start.path() / "out/00.png"));
  EXPECT_TRUE(std::filesystem::exists(start.path() / "run.log"));
  EXPECT_NE(ReadFileBytes(start.file("run.log")).find("Tarn v2 Engine"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(show.dir.path() / "out"));
  EXPECT_FALSE(std::filesystem::exists(show.dir.path() / "run.log"));
}

// Standard error is a pipe here: whole progress lines, no carriage returns,
// and log lines on lines of their own.
TEST(PlayerRun, ProgressIntoAPipeIsWholeLines) {
  Show show("0 LoadEffect \"colour.xml\"\n0.1 SetLayer 12 0\n0.5 Wave 0 0 0 0 0 0\n");
  RunResult r = RunPlayer("--render '" + show.path() + "/f/%03d.png' --fps 10 '" + show.path() + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find('\r'), std::string::npos);
  EXPECT_NE(r.output.find("\nrendered 1 frames, 0.10 s\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\nrendered 7 frames, 0.70 s\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\nWAR: script.bin, 0.1 s: SetLayer: layer 12 is outside 0 to 9"),
            std::string::npos)
      << r.output;
}

// On a terminal the progress is one line rewritten in place; a log message
// first clears it, so it starts on a line of its own.
TEST(PlayerRun, ProgressOnATerminalMakesWayForTheLog) {
  if (system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) here";
  Show show("0 LoadEffect \"colour.xml\"\n0.1 SetLayer 12 0\n0.5 Wave 0 0 0 0 0 0\n");
  // script(1) gives the player a terminal for standard error.
  const std::string player = std::string(TARN_BINARY_DIR) + "/tarn-player";
  RunResult r = RunCommand("SDL_AUDIODRIVER=dummy script -qec \"'" + player + "' --render '" +
                           show.path() + "/f/%03d.png' --fps 10 '" + show.path() +
                           "'\" /dev/null 2>&1");
  EXPECT_NE(r.output.find("\rrendered 2 frames, 0.20 s"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\r\033[KWAR: script.bin, 0.1 s: SetLayer"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("rendered 7 frames, 0.70 s\r\n"), std::string::npos) << r.output;
}

// An interrupted render finishes the file it writes, says so and exits with
// 128 + the signal.
TEST(PlayerRun, InterruptedRenderKeepsAPlayableFile) {
  for (int sig : {SIGINT, SIGTERM}) {
    Show show("0 LoadEffect \"colour.xml\"\n0 SetLayer 0 0\n1000 Wave 0 0 0 0 0 0\n");
    const std::string video = show.dir.file("out.mkv");
    const std::string log = show.dir.file("stderr.txt");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      FILE* f = freopen(log.c_str(), "w", stderr);
      (void)f;
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      const std::string player = std::string(TARN_BINARY_DIR) + "/tarn-player";
      execl(player.c_str(), player.c_str(), "--render", video.c_str(), "--fps", "10",
            show.path().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Wait for a few frames to be rendered (the first progress line).
    for (int i = 0; i < 600 && ReadFileBytes(log).find("rendered") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, sig);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 128 + sig);
    const std::string err = ReadFileBytes(log);
    EXPECT_NE(err.find("tarn-player: interrupted;"), std::string::npos) << err;
    // ffprobe reads the frames back: the file was finished.
    std::string cmd = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                      "stream=nb_read_frames -of csv=p=0 '" + video + "' 2>&1";
    const RunResult frames = RunCommand(cmd);
    EXPECT_GT(atoi(frames.output.c_str()), 0) << frames.output;
  }
}

TEST(PlayerRun, ATextScriptIsRefusedWithTheCompileCommand) {
  TempDir show;
  show.Write("demo.xml", "<vjplayer><script>script.txt</script></vjplayer>");
  show.Write("script.txt", "# my show\n0 LoadEffect \"a.xml\"\n1 SetLayer 0 0\n");
  RunResult r = RunPlayer("--headless '" + show.path().string() + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("script.txt is a show script in text form; compile it first: "
                          "tarn-script compile script.txt -o script.bin"),
            std::string::npos)
      << r.output;
}

// The show ends at its last event unless --duration asks for more.
TEST(PlayerRun, DurationExtendsAShowPastItsLastEvent) {
  Show show("0 LoadEffect \"colour.xml\"\n0 SetLayer 0 0\n0.5 Wave 0 0 0 0 0 0\n");
  EXPECT_EQ(show.FramesRendered("--fps 10"), 7);
  EXPECT_EQ(show.FramesRendered("--fps 10 --duration 2"), 20);
}

TEST(PlayerRun, MissingMusicAndUnreadableSettingsAreWarnedAbout) {
  Show show("0.2 Wave 0 0 0 0 0 0\n", "<music>absent.ogg</music><fps>yes</fps>");
  RunResult r = RunPlayer("--headless '" + show.path() + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("WAR: music file absent.ogg can't be played ("), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("WAR: demo.xml: <fps>yes</fps> is not a whole number; read as 0"),
            std::string::npos)
      << r.output;
}

}  // namespace
