/*
 * Opens and closes the show's display: window, renderer and sound, using the options stored by
 * SetDisplayOptions. SetupDisplay first shuts down any open display, then sets headless mode,
 * seeds rand, opens the log, creates the window and the renderer, and starts sound;
 * ShutdownDisplay undoes these in reverse order. ShutdownDisplay acts only while appWindow.open is
 * set, and that flag is set only at the end of a complete setup.
 */
#include "platform/display.h"

#include <cstdlib>
#include <ctime>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/window.h"
#include "player/music.h"
#include "render/renderer.h"

namespace {
DisplayOptions g_options;
std::string g_error;
bool g_soundStarted = false;
}  // namespace

void SetDisplayOptions(const DisplayOptions& options) { g_options = options; }
const DisplayOptions& GetDisplayOptions() { return g_options; }
bool DisplayIsOpen() { return appWindow.open; }
const std::string& DisplayError() { return g_error; }

bool SetupDisplay(const DisplayMode& mode, int x, int y, int logMode, bool soundEnabled) {
  ShutdownDisplay();
  g_error.clear();
  appWindow.soundEnabled = soundEnabled && g_options.sound;
  appWindow.dragEnabled = true;
  appWindow.dragging = false;

  // Decided before anything (the "Log" window included) starts SDL video.
  SetHeadless(g_options.headless);
  ProbeDecimalSeparator();
  // The generator feeds RAND1..RAND3 and every random choice of the effects.
  srand(g_options.seed ? *g_options.seed : static_cast<unsigned>(time(nullptr)));

  // Only the file log takes a name, "Log.txt" when the options give none.
  if (logMode == LOG_FILE) {
    LogOpen(LOG_FILE, g_options.logFile.empty() ? "Log.txt" : g_options.logFile.c_str());
  } else {
    LogOpen(logMode, nullptr);
  }

  if (!CreateAppWindow(x, y, mode.width, mode.height, mode.fullScreen != 0, g_options.headless)) {
    g_error = "cannot create the show window (no display? --headless plays without one, "
              "--render OUT renders to a file)";
    return false;
  }

  Renderer& renderer = GetRenderer();
  // On failure the renderer and window are torn down here, because ShutdownDisplay would skip them
  // while appWindow.open is still false.
  if (!renderer.Init(mode, appWindow.window) || !renderer.device) {
    g_error = "cannot create the OpenGL 3.3 device on the show window";
    LogPrintf("ERR: %s\n", g_error.c_str());
    renderer.Shutdown();
    DestroyAppWindow();
    return false;
  }
  renderer.SetViewport(0, 0, mode.width, mode.height, 0.0f, 1.0f);

  if (appWindow.soundEnabled) {
    // A failure is logged by the sound system; the show then runs silent.
    g_soundStarted = StartSound(g_options.headless ? SoundOutput::Headless : SoundOutput::Device);
  }
  appWindow.open = true;
  return true;
}

void ShutdownDisplay() {
  if (!appWindow.open) return;
  // StopSound is called only when StartSound succeeded.
  if (appWindow.soundEnabled && g_soundStarted) StopSound();
  g_soundStarted = false;
  GetRenderer().Shutdown();
  DestroyAppWindow();
  LogClose();
  appWindow.open = false;
}
