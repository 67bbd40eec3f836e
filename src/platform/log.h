// Process-wide log with one sink chosen at LogOpen: a text file, the debug
// output (standard error here) or the "Log" list window.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

enum LogMode { LOG_FILE = 0, LOG_DEBUG = 1, LOG_WINDOW = 2 };

void LogOpen(int mode, const char* fileName);
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogClose();

// Where LOG_DEBUG writes (standard error unless redirected, e.g. by tests).
void LogSetDebugStream(FILE* stream);
FILE* LogDebugStream();

// The list window's content: one item per message, newest selected.
struct LogWindowState {
  std::vector<std::string> items;
  int lineCount = 0;   // items added since the window was created
  int selected = -1;   // index of the selected item
};
const LogWindowState& LogWindowContent();
int LogCurrentMode();

// Called with every formatted message, whatever the sink, just before the
// sink receives it (also when the sink drops it). The offline renderer ends
// its progress line here so that a message never shares a line with it;
// tools collect messages with it. One listener; null removes it.
using LogListener = void (*)(const char* text, void* user);
void LogSetListener(LogListener listener, void* user);
