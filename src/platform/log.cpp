/*
 * Routes each formatted message to the one sink picked by the last LogOpen. LogOpen sets the mode,
 * then opens that sink: it opens the file, writes the debug banner, or empties the window state
 * and opens the window. LogPrintf formats into a fixed buffer and passes the text to the listener
 * first, then to the sink. LogClose ends the file or writes the closing banner. The mode starts at
 * -1, so anything logged before the first LogOpen fails the range check and is dropped, unseen
 * even by the listener.
 */
#include "platform/log.h"

#include <cstdarg>
#include <cstring>

#include "platform/logwindow.h"

namespace {
int g_mode = -1;  // closed until the first LogOpen: messages are dropped
FILE* g_file = nullptr;
FILE* g_debug = nullptr;
LogWindowState g_window;
LogListener g_listener = nullptr;
void* g_listenerUser = nullptr;

FILE* DebugStream() { return g_debug ? g_debug : stderr; }
}  // namespace

void LogSetDebugStream(FILE* stream) { g_debug = stream; }
void LogSetListener(LogListener listener, void* user) {
  g_listener = listener;
  g_listenerUser = user;
}
FILE* LogDebugStream() { return DebugStream(); }
const LogWindowState& LogWindowContent() { return g_window; }
int LogCurrentMode() { return g_mode; }

void LogOpen(int mode, const char* fileName) {
  g_mode = mode;
  if (g_file) {  // a file left open by an earlier LOG_FILE run
    fclose(g_file);
    g_file = nullptr;
  }
  switch (mode) {
    case LOG_FILE:
      g_file = fileName ? fopen(fileName, "w+") : nullptr;
      break;
    case LOG_DEBUG:
      // g_mode is already set at this point, so these banner lines pass LogPrintf's range check.
      LogPrintf("---------------------------------------\n");
      LogPrintf(" Start Application \n");
      LogPrintf("---------------------------------------\n");
      break;
    case LOG_WINDOW:
      // The state is reset before the window opens, so a reopened window starts empty and
      // lineCount restarts at 0 along with the items.
      g_window = LogWindowState{};
      LogWindowOpen();
      break;
    default:
      break;
  }
}

void LogPrintf(const char* format, ...) {
  // This check comes before the listener call, so a closed or unknown mode keeps messages from the
  // listener as well.
  if (g_mode < LOG_FILE || g_mode > LOG_WINDOW) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  if (vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';  // cuts at 1023 characters
  va_end(args);
  if (g_listener) g_listener(text, g_listenerUser);

  switch (g_mode) {
    case LOG_FILE:
      if (g_file) {
        fputs(text, g_file);
        fflush(g_file);
      }
      break;
    case LOG_DEBUG:
      fputs(text, DebugStream());
      fflush(DebugStream());
      break;
    case LOG_WINDOW: {
      // Only the text before the first line break becomes the item.
      text[strcspn(text, "\r\n")] = '\0';
      g_window.items.emplace_back(text);
      // lineCount equals the index of the item just added, because both are reset together in
      // LogOpen. The first message gets selected 0, and lineCount becomes 1.
      g_window.selected = g_window.lineCount;
      g_window.lineCount++;
      LogWindowAdd(g_window);
      break;
    }
  }
}

void LogClose() {
  switch (g_mode) {
    case LOG_FILE:
      if (g_file) fclose(g_file);
      g_file = nullptr;
      break;
    case LOG_DEBUG:
      LogPrintf("---------------------------------------\n");
      LogPrintf(" End Application\n");
      LogPrintf("---------------------------------------\n");
      break;
    default:
      break;  // the window stays until the process ends
  }
}
