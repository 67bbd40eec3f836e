/*
 * Turns the player's arguments into a CommandLine. CLI11 stores flags straight into the result and
 * collects each valued option as a raw optional string. After parsing, leftover arguments, extra
 * directories and each value are checked in turn, and the first problem fills *error and yields
 * std::nullopt. --render and --bench both force headless and may not be combined. UsageText holds
 * the help shown for --help.
 */
#include "player/cli.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
bool ParseDouble(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = strtod(s.c_str(), &end);
  // errno catches overflow (ERANGE) and a non-zero *end catches trailing characters, so "12x" and
  // "1e999" are refused; strtod still skips leading blanks, so " 5" passes.
  if (errno || *end) return false;
  *out = v;
  return true;
}
bool ParseLong(const std::string& s, long long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(s.c_str(), &end, 10);
  // Base 10 only: "0x10" stops at 'x' and is refused, as is an overflowing value such as
  // 99999999999999999999.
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
         "  --duration S        stop after S seconds of engine time; a show whose script\n"
         "                      ends earlier goes on (music and last picture) until S\n"
         "  --seed N            seed the random generator with N instead of the clock\n"
         "  --log-file PATH     write the log to PATH\n"
         "  --start T           begin at T seconds of the script, as if it had played\n"
         "                      from the start (replaces demo.xml's start)\n"
         "  --watch             reload the script, definitions, shaders and pictures\n"
         "                      when one of the show's files changes\n"
         "  --osc PORT          take OSC control messages on UDP PORT\n"
         "  --osc-bind ADDR     address the OSC port listens on (default 127.0.0.1)\n"
         "  --midi-list         list the MIDI input ports and exit\n"
         "  --list-classes      print the reference of every effect and filter class\n"
         "  --help              show this text\n"
         "  --version           show the version\n"
         "\n"
         "Check a show for mistakes first with: tarn-script check SHOW_DIR\n";
}

std::optional<CommandLine> ParseCommandLine(int argc, const char* const* argv, std::string* error) {
  CommandLine c;
  CLI::App app{"Plays the show described by demo.xml.", "tarn-player"};
  // Called without arguments, it drops CLI11's own help flag, so -h/--help become a plain flag
  // below and parse does not throw for them.
  app.set_help_flag();  // --help and -h are ours, with the usage text above
  app.allow_extras();   // refused below with our own messages

  bool windowed = false, fullscreen = false;
  std::optional<std::string> render, fps, duration, seed, logFile, start, oscPort, oscBind;
  std::vector<std::string> dirs;
  app.add_flag("--windowed", windowed);
  app.add_flag("--fullscreen", fullscreen);
  app.add_flag("--headless", c.headless);
  app.add_option("--render", render);
  app.add_flag("--bench", c.bench);
  app.add_option("--fps", fps);
  app.add_option("--duration", duration);
  app.add_option("--seed", seed);
  app.add_option("--log-file", logFile);
  app.add_flag("--list-classes", c.listClasses);
  app.add_option("--start", start);
  app.add_flag("--watch", c.watch);
  app.add_option("--osc", oscPort);
  app.add_option("--osc-bind", oscBind);
  app.add_flag("--midi-list", c.midiList);
  app.add_flag("-h,--help", c.help);
  app.add_flag("--version", c.version);
  app.add_option("SHOW_DIR", dirs);  // one; more are refused below
  // An option given twice: the last one counts, as it always did.
  for (CLI::Option* o : app.get_options())
    if (o->get_name() != "SHOW_DIR") o->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  std::vector<std::string> args;
  // App::parse with a vector expects the last argument first; argv[0], the program name, is left
  // out.
  for (int i = argc - 1; i > 0; --i) args.emplace_back(argv[i]);  // CLI11 takes them reversed
  try {
    app.parse(args);
  } catch (const CLI::ArgumentMismatch& e) {
    std::string what = e.what();
    *error = what.substr(0, what.find(':')) + " needs a value";
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    *error = e.what();
    return std::nullopt;
  }
  for (const std::string& extra : app.remaining()) {
    // A lone "-" is not taken for an option and is reported as a second show directory.
    if (extra.size() > 1 && extra[0] == '-') {
      *error = "unknown option " + extra;
    } else {
      *error = "more than one show directory: " + extra;
    }
    return std::nullopt;
  }
  if (dirs.size() > 1) {
    *error = "more than one show directory: " + dirs[1];
    return std::nullopt;
  }
  if (!dirs.empty()) c.showDir = dirs.front();

  // The later of --windowed and --fullscreen wins, as each answers the question.
  if (windowed || fullscreen) {
    int lastWindowed = -1, lastFull = -1;
    for (int i = 1; i < argc; ++i) {
      if (!strcmp(argv[i], "--windowed")) lastWindowed = i;
      if (!strcmp(argv[i], "--fullscreen")) lastFull = i;
    }
    // With "--fullscreen --windowed", lastFull is 1 and lastWindowed is 2, so the result is
    // windowed; only exact spellings in argv are counted.
    c.fullScreen = lastFull > lastWindowed;
  }
  if (render) {
    // "--render=" yields an empty string, which would leave no output name, so it is refused here.
    if (render->empty()) {
      *error = "--render needs a file name";
      return std::nullopt;
    }
    c.renderOut = *render;
    c.headless = true;
  }
  if (c.bench) {
    if (render) {
      *error = "--bench and --render exclude each other";
      return std::nullopt;
    }
    c.headless = true;
  }
  if (fps) {
    long long n;
    // Whole numbers from 1 to 1000 frames per second are accepted; 0, negatives and "30.5" are
    // refused.
    if (!ParseLong(*fps, &n) || n < 1 || n > 1000) {
      *error = "--fps: not a frame rate: " + *fps;
      return std::nullopt;
    }
    c.fps = static_cast<int>(n);
  }
  if (duration) {
    double d;
    // Zero is allowed; negative values are refused.
    if (!ParseDouble(*duration, &d) || d < 0) {
      *error = "--duration: not a number of seconds: " + *duration;
      return std::nullopt;
    }
    c.duration = d;
  }
  if (seed) {
    long long n;
    // The range 0 to 4294967295 is exactly what a 32-bit unsigned value holds.
    if (!ParseLong(*seed, &n) || n < 0 || n > 0xFFFFFFFFLL) {
      *error = "--seed: not a seed: " + *seed;
      return std::nullopt;
    }
    c.seed = static_cast<unsigned>(n);
  }
  if (logFile) c.logFile = *logFile;
  if (start) {
    double d;
    // Written as !(d >= 0) so that a NaN from "nan" is refused too; the upper bound is 1e7
    // seconds.
    if (!ParseDouble(*start, &d) || !(d >= 0) || d > 1e7) {
      *error = "--start: not a number of seconds: " + *start;
      return std::nullopt;
    }
    c.start = d;
  }
  if (oscPort) {
    long long n;
    // Port 0 and anything above 65535 are refused.
    if (!ParseLong(*oscPort, &n) || n < 1 || n > 65535) {
      *error = "--osc: not a UDP port: " + *oscPort;
      return std::nullopt;
    }
    c.oscPort = static_cast<int>(n);
  }
  if (oscBind) c.oscBind = *oscBind;
  return c;
}
