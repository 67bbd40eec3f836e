// The player's command line.
#pragma once
#include <optional>
#include <string>

struct CommandLine {
  std::optional<bool> fullScreen;  // answered by --windowed / --fullscreen
  bool headless = false;
  std::string renderOut;           // --render OUT (implies headless)
  int fps = 30;                    // --fps N for --render
  std::optional<double> duration;  // --duration S, engine seconds
  std::optional<unsigned> seed;    // --seed N
  std::string logFile;             // --log-file PATH
  std::string showDir = ".";
  // Live control and authoring
  std::optional<double> start;     // --start T: begin at T seconds of the script
  bool watch = false;              // --watch: reload when a show file changes
  std::optional<int> oscPort;      // --osc PORT
  std::string oscBind = "127.0.0.1";  // --osc-bind ADDR
  bool midiList = false;           // --midi-list
  bool listClasses = false;        // --list-classes: print the class reference
  bool bench = false;              // --bench: play offline, write nothing, print timings
  bool help = false;
  bool version = false;
};

// Parses argv; on a bad command line returns nothing and sets `error`.
std::optional<CommandLine> ParseCommandLine(int argc, const char* const* argv, std::string* error);
const char* UsageText();
