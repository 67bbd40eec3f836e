// tarn-player: plays the show described by demo.xml in a show directory,
// live in a window or offline into PNG frames or a video file.
#include <unistd.h>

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

// Renders frames until the show ends, the duration is reached or a quit is
// requested.
void RunShow(Player& player, const CommandLine& cli, LiveSession& live) {
  player.Start();
  if (cli.start) player.Seek(*cli.start);
  live.Started();
  Engine& engine = *player.engine();
  // --duration counts from where the show begins (after --start).
  const double begin = engine.GetTime();
  for (;;) {
    if (cli.duration && engine.GetTime() - begin >= *cli.duration) break;
    live.Poll();
    if (player.Step()) break;
  }
  live.Close();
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
  display.sound = cli.renderOut.empty();
  SetDisplayOptions(display);

  int logMode = config->logToWindow ? LOG_WINDOW : LOG_DEBUG;
  if (!cli.logFile.empty()) logMode = LOG_FILE;

  if (!config->script) return Fail("demo.xml names no script");
  Player player;
  // --start replaces demo.xml's start: the show is played up to it instead.
  const float startOffset = cli.start ? 0.0f : config->start;
  if (!player.Open(config->script->c_str(), config->music ? config->music->c_str() : nullptr,
                   startOffset, config->showTime, config->showFps, fullScreen, logMode)) {
    return Fail(player.Error());
  }
  LiveSession live;
  if (!cli.renderOut.empty()) player.SetFrameRate(cli.fps);
  if (!live.Open(player, cli, *config, cli.renderOut.empty(), &error)) {
    player.Stop();
    return Fail(error);
  }

  OfflineOutput output;
  if (!cli.renderOut.empty()) {
    Engine& engine = *player.engine();
    engine.SetClock(std::make_unique<VirtualClock>(cli.fps));
    std::string music = config->music ? *config->music : std::string();
    if (access(music.c_str(), R_OK) != 0) music.clear();
    if (!output.Open(cli.renderOut, 640, 480, cli.fps, music, &error, cli.start ? *cli.start : 0.0)) {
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
    RunShow(player, cli, live);
    fputc('\n', stderr);
    player.Stop();
    if (!output.Close(&error)) return Fail(error);
    if (writeFailed) return Fail("the render stopped early because a frame could not be written");
    return 0;
  }

  RunShow(player, cli, live);
  player.Stop();
  return 0;
}
