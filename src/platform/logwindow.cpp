#include "platform/logwindow.h"

#include <cstdio>

#include "platform/log.h"

// Placeholder sink until the window renderer lands: lines go to standard error.
void LogWindowOpen() {}
void LogWindowAdd(const LogWindowState& state) {
  fprintf(stderr, "%s\n", state.items.back().c_str());
}
void LogWindowRefresh() {}
bool LogWindowIsReal() { return false; }
