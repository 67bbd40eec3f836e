// Display set-up for the engine, kept apart from engine.cpp so that code
// using an engine over its own renderer does not need the display module.
#include "engine/engine.h"
#include "framework/render_access.h"
#include "platform/display.h"

bool Engine::Init(const DisplayMode& mode, int x, int y, int logMode, bool soundEnabled,
                  int layerCount) {
  // The result is not acted on: without a device the show runs with less.
  // The engine is set up even without a device (it then draws nothing); the
  // caller learns from the result that the display did not open.
  const bool displayOpen = SetupDisplay(mode, x, y, logMode, soundEnabled);
  closeDisplay_ = &ShutdownDisplay;
  Start(displayOpen ? &ProcessRenderer() : nullptr, layerCount, true);
  return displayOpen;
}
