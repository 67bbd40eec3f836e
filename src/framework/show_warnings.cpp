/*
 * Keeps the current event's script, time and offset, plus the set of warning texts already logged;
 * ShowWarn formats, counts, drops a seen text unless repeats are on, and logs with the event's
 * place when one is set.
 */
#include "framework/show_warnings.h"

#include <cstdarg>
#include <cstdio>
#include <set>

#include "platform/log.h"

namespace {
struct Context {
  bool set = false;
  std::string script;
  float time = 0.0f;
  int64_t offset = -1;
};
Context g_context;
std::set<std::string> g_said;
bool g_repeat = false;
int g_count = 0;
}  // namespace

void SetShowEventContext(const std::string& scriptName, float time, int64_t offset) {
  g_context.set = true;
  g_context.script = scriptName;
  g_context.time = time;
  g_context.offset = offset;
}

void ClearShowEventContext() { g_context = Context(); }
bool HasShowEventContext() { return g_context.set; }
float ShowEventTime() { return g_context.time; }
int64_t ShowEventOffset() { return g_context.offset; }

std::string ShowTimeText(float seconds) {
  char text[32];
  snprintf(text, sizeof text, "%g", static_cast<double>(seconds));
  return text;
}

void ShowWarn(const char* format, ...) {
  char text[900];
  va_list args;
  va_start(args, format);
  // Texts past 899 characters are cut, so duplicates are judged on the cut text; a formatting
  // error leaves an empty one.
  if (vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
  va_end(args);
  ++g_count;
  // insert fails for a text already in the set, ending the call after the count.
  if (!g_repeat && !g_said.insert(text).second) return;
  if (g_context.set)
    LogPrintf("WAR: %s, %s s: %s\n", g_context.script.c_str(), ShowTimeText(g_context.time).c_str(),
              text);
  else
    LogPrintf("WAR: %s\n", text);
}

void ResetShowWarnings(bool repeat) {
  g_said.clear();
  g_repeat = repeat;
  g_count = 0;
}

int ShowWarningCount() { return g_count; }
