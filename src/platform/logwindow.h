// The "Log" window: a second top-level window listing one line per message,
// the newest selected. Without a display the lines go to standard error.
#pragma once
struct LogWindowState;

void LogWindowOpen();
void LogWindowAdd(const LogWindowState& state);
// Redraws the window if it exists (called from the message pump).
void LogWindowRefresh();
bool LogWindowIsReal();
