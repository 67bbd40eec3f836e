// tarn-player: plays the show described by demo.xml in a show directory,
// live in a window or offline into PNG frames or a video file.
#include <sys/resource.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "engine/clock.h"
#include "framework/class_reference.h"
#include "framework/show_warnings.h"
#include "platform/display.h"
#include "platform/log.h"
#include "platform/msgbox.h"
#include "platform/window.h"
#include "player/cli.h"
#include "player/config.h"
#include "player/live_session.h"
#include "player/offline.h"
#include "player/player.h"
#include "render/builtin_resources.h"
#include "render/renderer.h"

#ifndef TARN_VERSION
#define TARN_VERSION "0.1.0"
#endif

namespace {

int Fail(const std::string& reason) {
  fprintf(stderr, "tarn-player: %s\n", reason.c_str());
  return 1;
}

// The signal that interrupted an offline render (0: none).
volatile sig_atomic_t g_interrupt = 0;

void OnInterrupt(int sig) {
  g_interrupt = sig;
  // A second Ctrl-C ends the process at once.
  signal(sig, SIG_DFL);
}

void CatchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // SDL would otherwise turn them into a quit event of its own.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
}

// Resolves a relative path given on the command line against the directory
// the player was started from (the player changes into the show directory).
// A frame pattern is a printf pattern, so '%' in the directory is doubled.
std::string FromStartDirectory(const std::string& path, const std::string& startDir,
                               bool pattern) {
  if (path.empty() || path[0] == '/' || startDir.empty()) return path;
  std::string dir = startDir;
  if (pattern) {
    std::string escaped;
    for (char ch : dir) {
      escaped += ch;
      if (ch == '%') escaped += '%';
    }
    dir = escaped;
  }
  return dir + "/" + path;
}

// The render's progress on standard error: one line rewritten in place on a
// terminal; otherwise (a log file, a pipe) one line every few seconds. A log
// message on standard error first ends the line in place, so the two never
// share a line.
class Progress {
 public:
  Progress(double total) : total_(total), terminal_(isatty(STDERR_FILENO) != 0) {
    LogSetListener(&Progress::BeforeLog, this);
  }
  ~Progress() { LogSetListener(nullptr, nullptr); }

  void Frame(int64_t frames, double seconds) {
    if (terminal_) {
      Print("\r", frames, seconds, "");
      shown_ = true;
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (frames > 1 && now - last_ < std::chrono::seconds(5)) return;
    last_ = now;
    Print("", frames, seconds, "\n");
  }
  // The last figures, on a line of their own.
  void Finish(int64_t frames, double seconds) {
    if (terminal_) {
      if (shown_) fputc('\n', stderr);
    } else {
      Print("", frames, seconds, "\n");
    }
    shown_ = false;
    fflush(stderr);
  }

 private:
  void Print(const char* before, int64_t frames, double seconds, const char* after) {
    if (total_ > 0)
      fprintf(stderr, "%srendered %lld frames, %.2f s of %.2f s%s", before,
              static_cast<long long>(frames), seconds, total_, after);
    else
      fprintf(stderr, "%srendered %lld frames, %.2f s%s", before, static_cast<long long>(frames),
              seconds, after);
    fflush(stderr);
  }
  static void BeforeLog(const char*, void* user) {
    auto* self = static_cast<Progress*>(user);
    if (!self->shown_ || LogCurrentMode() != LOG_DEBUG || LogDebugStream() != stderr) return;
    fputs("\r\033[K", stderr);  // clear the progress line; the next frame draws it again
    self->shown_ = false;
  }

  double total_;
  bool terminal_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// Renders frames until the show ends, the duration is reached, a quit is
// requested or the render is interrupted. With --duration the show goes on
// past its last event (music and last picture) until the duration.
void RunShow(Player& player, const CommandLine& cli, LiveSession& live) {
  player.Start();
  if (cli.start) player.Seek(*cli.start);
  live.Started();
  Engine& engine = *player.engine();
  // --duration counts from where the show begins (after --start).
  const double begin = engine.GetTime();
  for (;;) {
    if (cli.duration && engine.GetTime() - begin >= *cli.duration) break;
    if (g_interrupt) break;
    live.Poll();
    const bool finished = player.Step();
    if (quitRequested) break;
    if (finished && !cli.duration) break;
  }
  live.Close();
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// --bench: the show under the virtual clock, as fast as it renders, with
// nothing written; what a show maker needs to know whether it holds its frame
// rate here. The show is played as RunShow plays it (--start, --duration).
int RunBench(Player& player, const CommandLine& cli, LiveSession& live) {
  Engine& engine = *player.engine();
  engine.SetClock(std::make_unique<VirtualClock>(cli.fps));
  using Clock = std::chrono::steady_clock;
  int64_t frames = 0;
  double slowest = 0.0;
  engine.SetBeforePresent([&](Renderer&) { ++frames; });
  player.Start();
  if (cli.start) player.Seek(*cli.start);
  live.Started();
  const double begin = engine.GetTime();
  const double cpu0 = CpuSeconds();
  const Clock::time_point t0 = Clock::now();
  Clock::time_point last = t0;
  for (;;) {
    if (cli.duration && engine.GetTime() - begin >= *cli.duration) break;
    if (g_interrupt) break;
    live.Poll();
    const bool finished = player.Step();
    const Clock::time_point now = Clock::now();
    slowest = std::max(slowest, std::chrono::duration<double>(now - last).count());
    last = now;
    if (quitRequested) break;
    if (finished && !cli.duration) break;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  live.Close();
  player.Stop();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const double n = frames > 0 ? double(frames) : 1.0;
  printf("frames            %lld (%.2f s of show at %d fps)\n", static_cast<long long>(frames),
         double(frames) / cli.fps, cli.fps);
  printf("frames per second %.1f\n", wall > 0 ? double(frames) / wall : 0.0);
  printf("CPU per frame     %.2f ms\n", cpu * 1000.0 / n);
  printf("slowest frame     %.2f ms\n", slowest * 1000.0);
  printf("peak memory       %.1f MiB\n", u.ru_maxrss / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto parsed = ParseCommandLine(argc, argv, &error);
  if (!parsed) {
    fprintf(stderr, "tarn-player: %s\n%s", error.c_str(), UsageText());
    return 2;
  }
  const CommandLine cli = *parsed;
  if (cli.help) {
    fputs(UsageText(), stdout);
    return 0;
  }
  if (cli.version) {
    printf("tarn-player %s\n", TARN_VERSION);
    return 0;
  }
  if (cli.midiList) return ListMidiPorts();
  if (cli.listClasses) {
    fputs(ClassReferenceMarkdown().c_str(), stdout);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (!cli.renderOut.empty() || cli.bench) CatchInterrupts();

  // Paths on the command line are relative to where the player was started.
  char startDir[4096];
  const std::string start = getcwd(startDir, sizeof startDir) ? startDir : "";
  const std::string renderOut = FromStartDirectory(cli.renderOut, start, !IsVideoOutput(cli.renderOut));
  const std::string logFile = FromStartDirectory(cli.logFile, start, false);

  // FFmpeg's own chatter (encoder statistics, container notes) is not ours.
  av_log_set_level(AV_LOG_ERROR);

  // Shows without a resources/ directory of their own use the player's.
  const char* resources = getenv("TARN_RESOURCES");
  SetBuiltinResourceFallback(resources && *resources ? resources : TARN_RESOURCE_DIR);

  if (chdir(cli.showDir.c_str()) != 0) {
    return Fail("cannot enter the show directory " + cli.showDir + ": " + strerror(errno));
  }
  SetHeadless(cli.headless);

  std::string configError;
  auto config = LoadShowConfig("demo.xml", &configError);
  if (!config) {
    ShowError("Tarn2 Player", "Error loading demo.xml");
    return Fail("Error loading demo.xml (" + configError + ")");
  }

  bool fullScreen = false;
  if (cli.fullScreen) fullScreen = *cli.fullScreen;
  else if (!cli.headless) fullScreen = AskYesNo(config->name.c_str(), "Fullscreen?");

  DisplayOptions display;
  display.headless = cli.headless;
  display.seed = cli.seed;
  display.logFile = logFile;
  // Offline renders mux the music into the video instead of playing it.
  display.sound = cli.renderOut.empty() && !cli.bench;
  SetDisplayOptions(display);

  int logMode = config->logToWindow ? LOG_WINDOW : LOG_DEBUG;
  if (!logFile.empty()) logMode = LOG_FILE;

  if (!config->script) return Fail("demo.xml names no script");
  Player player;
  // --start replaces demo.xml's start: the show is played up to it instead.
  const float startOffset = cli.start ? 0.0f : config->start;
  if (!player.Open(config->script->c_str(), config->music ? config->music->c_str() : nullptr,
                   startOffset, config->showTime, config->showFps, fullScreen, logMode)) {
    return Fail(player.Error());
  }
  for (const std::string& w : config->warnings) ShowWarn("%s", w.c_str());
  LiveSession live;
  if (!cli.renderOut.empty() || cli.bench) player.SetFrameRate(cli.fps);
  if (!live.Open(player, cli, *config, cli.renderOut.empty() && !cli.bench, &error)) {
    player.Stop();
    return Fail(error);
  }

  if (cli.bench) return RunBench(player, cli, live);

  OfflineOutput output;
  if (!renderOut.empty()) {
    Engine& engine = *player.engine();
    engine.SetClock(std::make_unique<VirtualClock>(cli.fps));
    std::string music = config->music ? *config->music : std::string();
    if (access(music.c_str(), R_OK) != 0) music.clear();
    if (!output.Open(renderOut, 640, 480, cli.fps, music, &error, cli.start ? *cli.start : 0.0)) {
      player.Stop();
      return Fail(error);
    }
    bool writeFailed = false;
    Progress progress(cli.duration ? *cli.duration : -1.0);
    std::vector<uint32_t> pixels;  // reused for every frame
    engine.SetBeforePresent([&](Renderer& r) {
      int32_t w = 0, h = 0;
      if (!r.ReadBackBuffer(&pixels, &w, &h) || w != 640 || h != 480 ||
          !output.WriteFrame(reinterpret_cast<const uint8_t*>(pixels.data()), w * 4)) {
        if (!writeFailed) {
          progress.Finish(output.frames(), static_cast<double>(output.frames()) / cli.fps);
          fprintf(stderr, "tarn-player: cannot write frame %lld\n",
                  static_cast<long long>(output.frames()));
        }
        writeFailed = true;
        quitRequested = true;
        return;
      }
      progress.Frame(output.frames(), static_cast<double>(output.frames()) / cli.fps);
    });
    RunShow(player, cli, live);
    engine.SetBeforePresent(nullptr);
    if (!writeFailed) progress.Finish(output.frames(), static_cast<double>(output.frames()) / cli.fps);
    player.Stop();
    // An interrupted render still finishes its file, so what was rendered plays.
    if (!output.Close(&error)) return Fail(error);
    if (writeFailed) return Fail("the render stopped early because a frame could not be written");
    if (g_interrupt) {
      fprintf(stderr, "tarn-player: interrupted; %lld frames written to %s\n",
              static_cast<long long>(output.frames()), renderOut.c_str());
      return 128 + g_interrupt;
    }
    return 0;
  }

  RunShow(player, cli, live);
  player.Stop();
  return 0;
}
