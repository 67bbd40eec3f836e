// tarn-player: plays the show described by demo.xml in a show directory,
// live in a window or offline into PNG frames or a video file.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "engine/clock.h"
#include "platform/display.h"
#include "platform/log.h"
#include "platform/msgbox.h"
#include "platform/window.h"
#include "player/cli.h"
#include "player/config.h"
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

// Renders frames until the show ends, the duration is reached or a quit is
// requested.
void RunShow(Player& player, const CommandLine& cli) {
  player.Start();
  Engine& engine = *player.engine();
  for (;;) {
    if (cli.duration && engine.GetTime() >= *cli.duration) break;
    if (player.Step()) break;
  }
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// --bench: the show under the virtual clock, as fast as it renders; what a
// show maker needs to know whether it holds its frame rate here.
int RunBench(Player& player, const CommandLine& cli) {
  Engine& engine = *player.engine();
  engine.SetClock(std::make_unique<VirtualClock>(cli.fps));
  using Clock = std::chrono::steady_clock;
  int64_t frames = 0;
  double slowest = 0.0;
  engine.SetBeforePresent([&](Renderer&) { ++frames; });
  player.Start();
  const double cpu0 = CpuSeconds();
  const Clock::time_point t0 = Clock::now();
  Clock::time_point last = t0;
  for (;;) {
    if (cli.duration && engine.GetTime() >= *cli.duration) break;
    const bool done = player.Step();
    const Clock::time_point now = Clock::now();
    slowest = std::max(slowest, std::chrono::duration<double>(now - last).count());
    last = now;
    if (done) break;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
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

  // FFmpeg's own chatter (encoder statistics, container notes) is not ours.
  av_log_set_level(AV_LOG_ERROR);

  // Shows without a resources/ directory of their own use the player's.
  const char* resources = getenv("TARN_RESOURCES");
  SetBuiltinResourceFallback(resources && *resources ? resources : TARN_RESOURCE_DIR);

  if (chdir(cli.showDir.c_str()) != 0) {
    return Fail("cannot enter the show directory " + cli.showDir + ": " + strerror(errno));
  }
  SetHeadless(cli.headless);

  auto config = LoadShowConfig("demo.xml");
  if (!config) {
    ShowError("Tarn2 Player", "Error loading demo.xml");
    return Fail("Error loading demo.xml");
  }

  bool fullScreen = false;
  if (cli.fullScreen) fullScreen = *cli.fullScreen;
  else if (!cli.headless) fullScreen = AskYesNo(config->name.c_str(), "Fullscreen?");

  DisplayOptions display;
  display.headless = cli.headless;
  display.seed = cli.seed;
  display.logFile = cli.logFile;
  // Offline renders mux the music into the video instead of playing it.
  display.sound = cli.renderOut.empty() && !cli.bench;
  SetDisplayOptions(display);

  int logMode = config->logToWindow ? LOG_WINDOW : LOG_DEBUG;
  if (!cli.logFile.empty()) logMode = LOG_FILE;

  if (!config->script) return Fail("demo.xml names no script");
  Player player;
  if (!player.Open(config->script->c_str(), config->music ? config->music->c_str() : nullptr,
                   config->start, config->showTime, config->showFps, fullScreen, logMode)) {
    return Fail(player.Error());
  }

  if (cli.bench) return RunBench(player, cli);

  OfflineOutput output;
  if (!cli.renderOut.empty()) {
    Engine& engine = *player.engine();
    engine.SetClock(std::make_unique<VirtualClock>(cli.fps));
    std::string music = config->music ? *config->music : std::string();
    if (access(music.c_str(), R_OK) != 0) music.clear();
    if (!output.Open(cli.renderOut, 640, 480, cli.fps, music, &error)) {
      player.Stop();
      return Fail(error);
    }
    bool writeFailed = false;
    const double total = cli.duration ? *cli.duration : -1.0;
    std::vector<uint32_t> pixels;  // reused for every frame
    engine.SetBeforePresent([&](Renderer& r) {
      int32_t w = 0, h = 0;
      if (!r.ReadBackBuffer(&pixels, &w, &h) || w != 640 || h != 480 ||
          !output.WriteFrame(reinterpret_cast<const uint8_t*>(pixels.data()), w * 4)) {
        if (!writeFailed) fprintf(stderr, "\ntarn-player: cannot write frame %lld\n",
                                  static_cast<long long>(output.frames()));
        writeFailed = true;
        quitRequested = true;
        return;
      }
      const double seconds = static_cast<double>(output.frames()) / cli.fps;
      if (total > 0)
        fprintf(stderr, "\rrendered %lld frames, %.2f s of %.2f s", static_cast<long long>(output.frames()),
                seconds, total);
      else
        fprintf(stderr, "\rrendered %lld frames, %.2f s", static_cast<long long>(output.frames()), seconds);
      fflush(stderr);
    });
    RunShow(player, cli);
    fputc('\n', stderr);
    player.Stop();
    if (!output.Close(&error)) return Fail(error);
    if (writeFailed) return Fail("the render stopped early because a frame could not be written");
    return 0;
  }

  RunShow(player, cli);
  player.Stop();
  return 0;
}
