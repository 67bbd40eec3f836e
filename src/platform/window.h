// The show window: one borderless SDL window of the display mode's size that
// the renderer draws into, the message pump run once per frame and the
// process-wide quit flag.
#pragma once
#include <cstdint>
#include <functional>

struct SDL_Window;
union SDL_Event;

// The process-wide show window. The display set-up keeps its own copy of the
// DisplayMode; the fields here are what the window itself needs.
struct AppWindow {
  bool open = false;          // set by the display set-up once everything is up
  SDL_Window* window = nullptr;
  bool fullScreen = false;
  bool headless = false;      // created hidden on the offscreen video driver
  bool dragEnabled = false;   // the left mouse button drags the window
  bool dragging = false;
  bool soundEnabled = false;  // kept for the display set-up / shut-down
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t dragAnchorX = 0, dragAnchorY = 0;  // client coordinates of the press
};

extern AppWindow appWindow;
// Set by Escape and by the quit event (SIGINT/SIGTERM, session end); read
// once per frame by the player. Nothing clears it.
extern bool quitRequested;

// Top-left coordinate that centres `size` on `screen`:
// floor((screen - size) / 2), also when the window is larger than the screen.
int CentredCoordinate(int screen, int size);

// Headless runs use SDL's offscreen driver; the choice must be made before
// SDL video starts (the "Log" window may start it before the show window).
void SetHeadless(bool headless);
bool IsHeadless();
// Starts SDL video once (offscreen driver when headless). False, with the
// reason logged, when no video driver can start.
bool InitVideo();
// True when windows and message boxes can be seen: SDL video runs on a real
// screen (not headless, not the offscreen or dummy driver, and DISPLAY or
// WAYLAND_DISPLAY is set).
bool ScreenAvailable();

// Creates the show window: borderless, `width` x `height`, SDL_WINDOW_OPENGL
// with GL 3.3 core attributes set for the renderer's context. x or y equal to
// -1 centres the window on the primary screen along that axis. Full screen
// tries a real mode change first, then the desktop-sized full screen. When
// headless the window exists (for the GL context) but is never shown.
// On failure logs "ERR: ..." and returns false. Replaces an existing window.
bool CreateAppWindow(int x, int y, int width, int height, bool fullScreen, bool headless);
// Destroys the show window (nothing when there is none).
void DestroyAppWindow();
// Moves the show window to screen position (x, y) and records it.
void MoveAppWindow(int x, int y);

// Handles every pending event: quit, keys, the drag, close requests, and the
// "Log" window's own events; then lets the "Log" window redraw.
void PumpMessages();
// Keys pressed in the show window other than Escape go to `handler` (SDL
// key codes) from inside PumpMessages; an empty handler drops them.
void SetKeyHandler(std::function<void(int)> handler);
// What the show window does with one event (called by PumpMessages).
void WindowProcedure(const SDL_Event& event);
