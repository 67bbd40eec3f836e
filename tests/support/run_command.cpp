/*
 * Runs a shell command through popen and collects its standard output and its exit status; a
 * failed start gives status -1 with no output.
 */
#include "support/run_command.h"

#include <sys/wait.h>

#include <cstdio>

RunResult RunCommand(const std::string& cmd) {
  RunResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int st = pclose(p);
  // Status -1 unless the command exited normally, for example when it was killed by a signal.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}
