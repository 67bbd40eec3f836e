#include "player/cli.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
bool ParseDouble(const char* s, double* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  errno = 0;
  double v = strtod(s, &end);
  if (errno || *end) return false;
  *out = v;
  return true;
}
bool ParseLong(const char* s, long long* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(s, &end, 10);
  if (errno || *end) return false;
  *out = v;
  return true;
}
}  // namespace

const char* UsageText() {
  return "Usage: tarn-player [options] [SHOW_DIR]\n"
         "Plays the show described by demo.xml in SHOW_DIR (default: the current directory).\n"
         "\n"
         "  --windowed          run in a 640x480 window without asking\n"
         "  --fullscreen        run full screen without asking\n"
         "  --headless          no window on screen, no question, music sent to no device\n"
         "  --render OUT        render offline: OUT ending in .mp4, .mkv or .avi is a video\n"
         "                      with the music; otherwise a printf pattern for PNG frames\n"
         "                      (e.g. frames/%05d.png). Implies --headless\n"
         "  --bench             play the show offline as --render does, write nothing and\n"
         "                      print frames per second, CPU time per frame, the slowest\n"
         "                      frame and peak memory. Implies --headless\n"
         "  --fps N             frame rate of --render and --bench (default 30)\n"
         "  --duration S        stop after S seconds of engine time\n"
         "  --seed N            seed the random generator with N instead of the clock\n"
         "  --log-file PATH     write the log to PATH\n"
         "  --help              show this text\n"
         "  --version           show the version\n";
}

std::optional<CommandLine> ParseCommandLine(int argc, const char* const* argv, std::string* error) {
  CommandLine c;
  bool haveDir = false;
  auto value = [&](int& i, const char* opt) -> const char* {
    if (i + 1 >= argc) {
      *error = std::string(opt) + " needs a value";
      return nullptr;
    }
    return argv[++i];
  };
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (!strcmp(a, "--windowed")) {
      c.fullScreen = false;
    } else if (!strcmp(a, "--fullscreen")) {
      c.fullScreen = true;
    } else if (!strcmp(a, "--headless")) {
      c.headless = true;
    } else if (!strcmp(a, "--render")) {
      const char* v = value(i, a);
      if (!v) return std::nullopt;
      if (!*v) { *error = "--render needs a file name"; return std::nullopt; }
      c.renderOut = v;
      c.headless = true;
    } else if (!strcmp(a, "--bench")) {
      c.bench = true;
      c.headless = true;
    } else if (!strcmp(a, "--fps")) {
      const char* v = value(i, a);
      long long n;
      if (!v) return std::nullopt;
      if (!ParseLong(v, &n) || n < 1 || n > 1000) {
        *error = std::string("--fps: not a frame rate: ") + v;
        return std::nullopt;
      }
      c.fps = static_cast<int>(n);
    } else if (!strcmp(a, "--duration")) {
      const char* v = value(i, a);
      double d;
      if (!v) return std::nullopt;
      if (!ParseDouble(v, &d) || d < 0) {
        *error = std::string("--duration: not a number of seconds: ") + v;
        return std::nullopt;
      }
      c.duration = d;
    } else if (!strcmp(a, "--seed")) {
      const char* v = value(i, a);
      long long n;
      if (!v) return std::nullopt;
      if (!ParseLong(v, &n) || n < 0 || n > 0xFFFFFFFFLL) {
        *error = std::string("--seed: not a seed: ") + v;
        return std::nullopt;
      }
      c.seed = static_cast<unsigned>(n);
    } else if (!strcmp(a, "--log-file")) {
      const char* v = value(i, a);
      if (!v) return std::nullopt;
      c.logFile = v;
    } else if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      c.help = true;
    } else if (!strcmp(a, "--version")) {
      c.version = true;
    } else if (a[0] == '-' && a[1] != '\0') {
      *error = std::string("unknown option ") + a;
      return std::nullopt;
    } else if (haveDir) {
      *error = std::string("more than one show directory: ") + a;
      return std::nullopt;
    } else {
      c.showDir = a;
      haveDir = true;
    }
  }
  return c;
}
