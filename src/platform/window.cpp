#include "platform/window.h"

#include <SDL.h>
#include <strings.h>

#include <cstdlib>
#include <functional>

#include "platform/log.h"
#include "platform/logwindow.h"

AppWindow appWindow;
bool quitRequested = false;

namespace {
bool g_headless = false;
bool g_videoFailed = false;  // SDL video could not start: do not retry every call

bool IsNonScreenDriver(const char* name) {
  return name && (strcasecmp(name, "offscreen") == 0 || strcasecmp(name, "dummy") == 0);
}

bool EnvSet(const char* name) {
  const char* v = getenv(name);
  return v && *v;
}

bool IsShowWindow(uint32_t windowID) {
  return appWindow.window && windowID == SDL_GetWindowID(appWindow.window);
}

// Window follows the cursor: the anchor stays where the button went down, so
// after the move the cursor is back at the anchor in client coordinates.
void DragTo(int cursorX, int cursorY) {
  MoveAppWindow(appWindow.x + cursorX - appWindow.dragAnchorX,
                appWindow.y + cursorY - appWindow.dragAnchorY);
}
}  // namespace

int CentredCoordinate(int screen, int size) {
  int d = screen - size;
  return d >= 0 ? d / 2 : -((1 - d) / 2);  // rounds towards minus infinity
}

void SetHeadless(bool headless) {
  if (SDL_WasInit(SDL_INIT_VIDEO) && headless != g_headless) {
    LogPrintf("WAR: video already started; headless setting changes only new windows\n");
  }
  g_headless = headless;
}

bool IsHeadless() { return g_headless; }

bool InitVideo() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
  if (g_videoFailed) return false;
  if (g_headless) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // Close requests are ignored; only a real quit (signal, session end)
  // should produce SDL_QUIT, not the closing of the last window.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    LogPrintf("ERR: Can't start video: %s\n", SDL_GetError());
    g_videoFailed = true;
    return false;
  }
  LogWindowVideoStarted();
  return true;
}

bool ScreenAvailable() {
  if (g_headless) return false;
  if (IsNonScreenDriver(getenv("SDL_VIDEODRIVER"))) return false;
  if (!EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY")) return false;
  if (!InitVideo()) return false;
  return !IsNonScreenDriver(SDL_GetCurrentVideoDriver());
}

bool CreateAppWindow(int x, int y, int width, int height, bool fullScreen, bool headless) {
  DestroyAppWindow();
  if (!SDL_WasInit(SDL_INIT_VIDEO)) SetHeadless(headless);
  if (!InitVideo()) return false;
  // A show meant for a screen must not quietly fall back to an invisible
  // driver; an explicit SDL_VIDEODRIVER (tests, special set-ups) is respected.
  if (!g_headless && !EnvSet("SDL_VIDEODRIVER") && IsNonScreenDriver(SDL_GetCurrentVideoDriver())) {
    LogPrintf("ERR: No display to show the window on (video driver %s)\n", SDL_GetCurrentVideoDriver());
    return false;
  }
  if (width <= 0 || height <= 0) {
    LogPrintf("ERR: Can't create window of %dx%d\n", width, height);
    return false;
  }

  if (x == -1 || y == -1) {
    SDL_DisplayMode desktop;
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
      if (x == -1) x = CentredCoordinate(desktop.w, width);
      if (y == -1) y = CentredCoordinate(desktop.h, height);
    } else {
      if (x == -1) x = 0;
      if (y == -1) y = 0;
    }
  }
  if (fullScreen) x = y = 0;

  appWindow.x = x;
  appWindow.y = y;
  appWindow.width = width;
  appWindow.height = height;
  appWindow.fullScreen = fullScreen;
  appWindow.headless = headless;
  appWindow.dragEnabled = true;
  appWindow.dragging = false;

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);

  SDL_ShowCursor(SDL_DISABLE);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN;
  SDL_Window* w = nullptr;
  if (fullScreen) {
    w = SDL_CreateWindow("", x, y, width, height, flags | SDL_WINDOW_FULLSCREEN);
    if (!w) {
      LogPrintf("WAR: full screen %dx%d not available (%s), using the desktop\n", width, height,
                SDL_GetError());
      w = SDL_CreateWindow("", x, y, width, height, flags | SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
  } else {
    w = SDL_CreateWindow("", x, y, width, height, flags);
  }
  if (!w) {
    LogPrintf("ERR: Can't create window: %s\n", SDL_GetError());
    SDL_ShowCursor(SDL_ENABLE);
    return false;
  }
  appWindow.window = w;
  if (!headless) {
    SDL_ShowWindow(w);
    SDL_RaiseWindow(w);  // keyboard focus, so Escape reaches the show
  }
  SDL_ShowCursor(SDL_ENABLE);
  return true;
}

void DestroyAppWindow() {
  if (!appWindow.window) return;
  SDL_DestroyWindow(appWindow.window);
  appWindow.window = nullptr;
  appWindow.dragging = false;
  appWindow.dragEnabled = false;
  SDL_ShowCursor(SDL_ENABLE);
}

void MoveAppWindow(int x, int y) {
  if (appWindow.fullScreen) return;  // a full-screen window stays where it is
  appWindow.x = x;
  appWindow.y = y;
  if (appWindow.window) SDL_SetWindowPosition(appWindow.window, x, y);
}

namespace {
std::function<void(int)> g_keyHandler;
}  // namespace

void SetKeyHandler(std::function<void(int)> handler) { g_keyHandler = std::move(handler); }

void WindowProcedure(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      quitRequested = true;
      break;
    case SDL_KEYDOWN:
      if (e.key.keysym.sym == SDLK_ESCAPE) quitRequested = true;
      else if (g_keyHandler && IsShowWindow(e.key.windowID)) g_keyHandler(e.key.keysym.sym);
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.button == SDL_BUTTON_LEFT && appWindow.dragEnabled &&
          IsShowWindow(e.button.windowID)) {
        appWindow.dragging = true;
        appWindow.dragAnchorX = e.button.x;
        appWindow.dragAnchorY = e.button.y;
      }
      break;
    case SDL_MOUSEMOTION:
      if (appWindow.dragging && IsShowWindow(e.motion.windowID)) DragTo(e.motion.x, e.motion.y);
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.button == SDL_BUTTON_LEFT && appWindow.dragEnabled && appWindow.dragging) {
        if (IsShowWindow(e.button.windowID)) DragTo(e.button.x, e.button.y);
        appWindow.dragging = false;
      }
      break;
    case SDL_WINDOWEVENT:
      if (!IsShowWindow(e.window.windowID)) break;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          break;  // a close request (Alt+F4, the task bar) leaves the show running
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          SDL_ShowCursor(SDL_ENABLE);
          break;
        case SDL_WINDOWEVENT_MOVED:
          // Moved by the window manager: keep the rectangle true so a later
          // drag starts from where the window really is.
          if (!appWindow.dragging && !appWindow.fullScreen) {
            appWindow.x = e.window.data1;
            appWindow.y = e.window.data2;
          }
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
}

void PumpMessages() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (LogWindowHandleEvent(e)) continue;
      WindowProcedure(e);
    }
  }
  LogWindowRefresh();
}
