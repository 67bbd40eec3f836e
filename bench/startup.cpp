// Start-up and empty-loop cost of the player, run by hand:
//   build/bench/bench_startup [SHOW_DIR] [FRAMES]
// 1. Time from process start (as the kernel records it) to the first
//    presented frame of the show (the black frame Player::Start presents).
// 2. CPU time per frame of the frame loop on a show with nothing on its
//    layers (dispatch, update, render, present of an empty frame), headless.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/display.h"
#include "platform/log.h"
#include "platform/window.h"
#include "player/config.h"
#include "player/player.h"
#include "render/builtin_resources.h"

namespace {

// Seconds since boot when this process started (field 22 of /proc/self/stat).
double ProcessStartSinceBoot() {
  std::ifstream f("/proc/self/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = s.rfind(')');
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22; i++) rest >> field;
  return std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double SinceBoot() {
  timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double CpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
  const char* show = argc > 1 ? argv[1] : TARN_DEMO_DIR;
  const int frames = argc > 2 ? atoi(argv[2]) : 300;
  SetBuiltinResourceFallback(TARN_RESOURCE_DIR);
  if (chdir(show) != 0) {
    perror(show);
    return 1;
  }
  auto config = LoadShowConfig("demo.xml");
  if (!config || !config->script) {
    fprintf(stderr, "no usable demo.xml in %s\n", show);
    return 1;
  }
  DisplayOptions options;
  options.headless = true;
  options.seed = 1;
  options.logFile = "/dev/null";
  SetDisplayOptions(options);

  Player player;
  if (!player.Open(config->script->c_str(), config->music ? config->music->c_str() : nullptr,
                   config->start, false, false, false, LOG_FILE)) {
    fprintf(stderr, "cannot open the show: %s\n", player.Error().c_str());
    return 1;
  }
  const double opened = SinceBoot() - ProcessStartSinceBoot();
  player.Start();  // presents the black frame, loads every effect, starts the music
  const double started = SinceBoot() - ProcessStartSinceBoot();
  player.Step();   // the show's first frame
  const double firstFrame = SinceBoot() - ProcessStartSinceBoot();
  player.Stop();

  // The empty loop: a script whose only event lies far ahead, nothing on a layer.
  char tmpl[] = "/tmp/tarn-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  std::string script = std::string(dir) + "/empty.bin";
  {
    std::ofstream out(script, std::ios::binary);
    const unsigned char event[] = {0, 0x00, 0x00, 0x7a, 0x44, 1, 2, 3, 4, 5, 6};  // Wave at 1000 s
    out.write(reinterpret_cast<const char*>(event), sizeof event);
  }
  Player empty;
  if (!empty.Open(script.c_str(), nullptr, 0.0f, false, false, false, LOG_FILE)) return 1;
  empty.Start();
  for (int i = 0; i < 30; i++) empty.Step();  // warm up
  const double cpu0 = CpuSeconds();
  const double wall0 = SinceBoot();
  for (int i = 0; i < frames; i++) empty.Step();
  const double cpu = CpuSeconds() - cpu0;
  const double wall = SinceBoot() - wall0;
  empty.Stop();
  unlink(script.c_str());
  rmdir(dir);

  printf("after process start (show %s):\n", show);
  printf("  display, device and sound up:      %7.1f ms\n", opened * 1e3);
  printf("  effects loaded, clock and music started: %7.1f ms\n", started * 1e3);
  printf("  first show frame presented:        %7.1f ms\n", firstFrame * 1e3);
  printf("empty loop: %d frames, %.3f ms CPU per frame, %.3f ms wall per frame (%.0f fps)\n", frames,
         cpu / frames * 1e3, wall / frames * 1e3, frames / wall);
  return 0;
}
