// Runs a shell command and collects what it prints, for tests of the
// player's and tools' binaries.
#pragma once
#include <string>

struct RunResult {
  int status = -1;     // exit status; -1 when the command did not exit
  std::string output;  // everything it printed on standard output
};

RunResult RunCommand(const std::string& cmd);
