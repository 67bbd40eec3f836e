// Opening and closing the show's display: log, window, renderer and sound,
// in that order, and closing them in the reverse order.
#pragma once
#include <optional>
#include <string>

struct DisplayMode;

// Choices the command line makes before the display is set up.
struct DisplayOptions {
  bool headless = false;              // offscreen GL, no window on screen, no sound device
  std::optional<unsigned> seed;       // random seed instead of the calendar time
  std::string logFile;                // file name for the LOG_FILE sink ("Log.txt" if empty)
  bool sound = true;                  // open the sound system when the engine asks for it
};
void SetDisplayOptions(const DisplayOptions& options);
const DisplayOptions& GetDisplayOptions();

// x = y = -1 centres the window on the primary screen. Returns false when the
// window or the renderer could not be created (the reason is logged and kept
// for DisplayError()).
bool SetupDisplay(const DisplayMode& mode, int x, int y, int logMode, bool soundEnabled);
void ShutdownDisplay();
bool DisplayIsOpen();
const std::string& DisplayError();
