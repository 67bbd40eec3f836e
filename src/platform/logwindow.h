// The "Log" window: a second top-level window at (0, 480), 600 x 300, listing
// one line per message with the newest selected and scrolled into view. It is
// drawn in software (SDL window surface, FreeType text). Headless, or where
// SDL video cannot start, the lines go to standard error (the log's debug
// stream) instead, and that is said once.
#pragma once
#include <cstdint>
#include <vector>

struct LogWindowState;
union SDL_Event;

// Opened before SDL video has started (and so before it is known whether the
// run is headless), the window waits: it is made when video starts
// (LogWindowVideoStarted, called by InitVideo) or at the next refresh, and
// then shows every line logged meanwhile.
void LogWindowOpen();
void LogWindowVideoStarted();
void LogWindowAdd(const LogWindowState& state);
// Redraws the window if something changed (called from the message pump).
void LogWindowRefresh();
// True while the window exists (false when the lines go to standard error).
bool LogWindowIsReal();
// Takes the event if it belongs to the "Log" window (scrolling, exposure,
// close), returning true; false for every other event.
bool LogWindowHandleEvent(const SDL_Event& event);

// Index of the first visible item and the number of whole rows that fit.
int LogWindowTopIndex();
int LogWindowVisibleRows();
// The last picture drawn, as A8R8G8B8 words, top row first.
bool LogWindowSnapshot(std::vector<uint32_t>* argb, int* width, int* height);

// Geometry and colours of the list, for callers that inspect the picture.
constexpr int kLogRowHeight = 16;
constexpr uint32_t kLogBackground = 0xFFFFFFFFu;
constexpr uint32_t kLogHighlight = 0xFF0078D7u;
