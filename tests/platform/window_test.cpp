// The show window on SDL's offscreen driver: placement, the message pump with
// real SDL events (Escape, other keys, quit, ignored close, the drag) and the
// message boxes without a display.
#include <SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/log.h"
#include "platform/logwindow.h"
#include "platform/msgbox.h"
#include "platform/window.h"

// The coordinate is floor((screen - size) / 2), rounding down for negatives too. 641 - 640 = 1
// gives 0. 639 - 640 = -1 gives -1, not 0. 100 - 641 = -541 gives -271.
TEST(WindowPlacement, CentresWithFloorOfHalfTheDifference) {
  struct Case {
    int screen, size, expected;
  } cases[] = {
      {1280, 640, 320}, {1024, 480, 272}, {640, 640, 0},   {641, 640, 0},
      {639, 640, -1},   {100, 641, -271}, {0, 1, -1},      {1920, 640, 640},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CentredCoordinate(c.screen, c.size), c.expected) << c.screen << " " << c.size;
}

namespace {

// One show window serves the whole suite. SetUp resets the globals that the pump changes
// (quitRequested, dragging) and moves the window to (200, 150), so each test starts from the same
// state whatever the previous test did.
class ShowWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);  // CTest sets it; keep manual runs headless too
    // Remembered so that each test is skipped, not failed, when no window can be made.
    created_ = CreateAppWindow(-1, -1, 640, 480, false, false);
  }
  static void TearDownTestSuite() { DestroyAppWindow(); }

  void SetUp() override {
    if (!created_) GTEST_SKIP() << "no window on this machine: " << SDL_GetError();
    PumpMessages();  // drop whatever creation queued
    quitRequested = false;
    appWindow.dragging = false;
    // Some tests recreate the window elsewhere. Moving it back gives the drag tests their (200,
    // 150) starting point.
    MoveAppWindow(200, 150);
    // Read again each time, because recreating the window gives it a new ID.
    id_ = SDL_GetWindowID(appWindow.window);
  }
  void TearDown() override { quitRequested = false; }

  // The window ID is a parameter so that keys can be aimed at the Log window as well. The scancode
  // is derived from the key code.
  void PushKey(SDL_Keycode key, uint32_t windowID, uint16_t mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = windowID;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  // A window ID of 0 stands for the show window. The pressed or released state follows the event
  // type.
  void PushButton(uint32_t type, uint8_t button, int x, int y, uint32_t windowID = 0) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = windowID ? windowID : id_;
    e.button.button = button;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  void PushMotion(int x, int y, uint32_t windowID = 0) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = windowID ? windowID : id_;
    e.motion.x = x;
    e.motion.y = y;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  // Checks both the position kept in appWindow and SDL's own, so a move that updates only one of
  // them fails.
  void ExpectAt(int x, int y) {
    EXPECT_EQ(appWindow.x, x);
    EXPECT_EQ(appWindow.y, y);
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(appWindow.window, &wx, &wy);
    EXPECT_EQ(wx, x);
    EXPECT_EQ(wy, y);
  }

  static bool created_;
  uint32_t id_ = 0;
};
bool ShowWindow::created_ = false;

}  // namespace

// Size comes from the requested mode (640×480). The window is borderless and OpenGL-capable, not
// full screen, draggable, with the cursor shown.
TEST_F(ShowWindow, IsABorderlessGLWindowOfTheModeSize) {
  int w = 0, h = 0;
  SDL_GetWindowSize(appWindow.window, &w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  const Uint32 flags = SDL_GetWindowFlags(appWindow.window);
  EXPECT_TRUE(flags & SDL_WINDOW_BORDERLESS);
  EXPECT_TRUE(flags & SDL_WINDOW_OPENGL);
  EXPECT_FALSE(flags & SDL_WINDOW_FULLSCREEN);
  EXPECT_TRUE(appWindow.dragEnabled);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

// -1, -1 centres the window on display 0 by its desktop mode. An explicit position is used as
// given.
TEST_F(ShowWindow, CreatedWithMinusOneIsCentredOnThePrimaryScreen) {
  SDL_DisplayMode desk;
  ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desk), 0);
  ASSERT_TRUE(CreateAppWindow(-1, -1, 640, 480, false, false));
  id_ = SDL_GetWindowID(appWindow.window);
  ExpectAt(CentredCoordinate(desk.w, 640), CentredCoordinate(desk.h, 480));
  ASSERT_TRUE(CreateAppWindow(10, 20, 640, 480, false, false));  // explicit position kept
  ExpectAt(10, 20);
}

// Only Escape quits. Alt+F4 and Ctrl+Q are ordinary keys here.
TEST_F(ShowWindow, EscapeEndsTheShowOtherKeysDoNot) {
  struct Case {
    SDL_Keycode key;
    uint16_t mod;
    bool quits;
  } cases[] = {
      {SDLK_a, KMOD_NONE, false},     {SDLK_SPACE, KMOD_NONE, false},
      {SDLK_F4, KMOD_LALT, false},    {SDLK_q, KMOD_LCTRL, false},
      {SDLK_ESCAPE, KMOD_NONE, true},
  };
  for (const Case& c : cases) {
    // Reset before each case, because the flag stays set once set.
    quitRequested = false;
    PushKey(c.key, id_, c.mod);
    PumpMessages();
    EXPECT_EQ(quitRequested, c.quits) << SDL_GetKeyName(c.key);
  }
  // Nothing clears the flag once set.
  PumpMessages();
  EXPECT_TRUE(quitRequested);
}

TEST_F(ShowWindow, QuitEventEndsTheShow) {
  SDL_Event e{};
  e.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  EXPECT_FALSE(quitRequested);  // only the pump reads events
  PumpMessages();
  EXPECT_TRUE(quitRequested);
}

// A close request neither quits nor hides or destroys the window, even after a second pump.
TEST_F(ShowWindow, CloseRequestIsIgnored) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = id_;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  PumpMessages();
  PumpMessages();
  EXPECT_FALSE(quitRequested);
  EXPECT_EQ(SDL_GetWindowFromID(id_), appWindow.window);
  EXPECT_FALSE(SDL_GetWindowFlags(appWindow.window) & SDL_WINDOW_HIDDEN);
}

// The press at (100, 100) becomes the anchor. Motion to (130, 90) is +30, -10 from it, so the
// window goes from (200, 150) to (230, 140).
TEST_F(ShowWindow, LeftDragMovesTheWindowWithTheCursor) {
  PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 100, 100);
  PushMotion(130, 90);
  PumpMessages();
  EXPECT_TRUE(appWindow.dragging);
  EXPECT_EQ(appWindow.dragAnchorX, 100);
  EXPECT_EQ(appWindow.dragAnchorY, 100);
  ExpectAt(230, 140);

  // After the move the cursor is at the anchor again in client coordinates;
  // a further motion moves by its offset from the anchor, not from the last one.
  PushMotion(100, 100);
  // The motion at (100, 100) is the anchor itself and moves nothing. (95, 103) is -5, +3 from the
  // anchor, giving (225, 143).
  PushMotion(95, 103);
  PumpMessages();
  ExpectAt(225, 143);

  // Release moves once more, then ends the drag.
  PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 101, 100);
  PushMotion(150, 150);
  PumpMessages();
  EXPECT_FALSE(appWindow.dragging);
  ExpectAt(226, 143);
}

// A right-button drag, and a left press addressed to another window ID, both leave the window at
// (200, 150).
TEST_F(ShowWindow, OtherButtonsAndOtherWindowsDoNotDrag) {
  PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 100, 100);
  PushMotion(130, 90);
  PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 130, 90);
  PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 100, 100, id_ + 1000);
  PushMotion(130, 90);
  PumpMessages();
  EXPECT_FALSE(appWindow.dragging);
  ExpectAt(200, 150);
}

TEST_F(ShowWindow, KeysAndClosesOfTheLogWindowStayThere) {
  LogOpen(LOG_WINDOW, nullptr);
  if (!LogWindowIsReal()) GTEST_SKIP() << "no Log window";
  LogPrintf("INF: hello\n");
  SDL_Window* logWindow = nullptr;
  // The Log window is found by its title among window IDs 1 to id_ + 7.
  for (uint32_t id = 1; id < id_ + 8 && !logWindow; id++) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    if (w && std::string(SDL_GetWindowTitle(w)) == "Log") logWindow = w;
  }
  ASSERT_NE(logWindow, nullptr);
  int x = -1, y = -1, w = 0, h = 0;
  SDL_GetWindowPosition(logWindow, &x, &y);
  SDL_GetWindowSize(logWindow, &w, &h);
  // The Log window is expected at (0, 480), sized 600×300.
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 480);
  EXPECT_EQ(w, 600);
  EXPECT_EQ(h, 300);

  const uint32_t logID = SDL_GetWindowID(logWindow);
  // Escape and a close request aimed at the Log window only hide it. The show does not end and the
  // show window remains.
  PushKey(SDLK_ESCAPE, logID);
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = logID;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  PumpMessages();
  EXPECT_FALSE(quitRequested);
  EXPECT_TRUE(SDL_GetWindowFlags(logWindow) & SDL_WINDOW_HIDDEN);  // closed by its user
  EXPECT_NE(SDL_GetWindowFromID(id_), nullptr);
  LogOpen(LOG_WINDOW, nullptr);  // opened again: shown again
  EXPECT_FALSE(SDL_GetWindowFlags(logWindow) & SDL_WINDOW_HIDDEN);
}

// Skipped when SIGTERM still has the default action, because raising it would then end the test
// process.
TEST_F(ShowWindow, SignalsStillEndTheShow) {
  // SIGINT/SIGTERM arrive as SDL_QUIT even though closing windows does not quit.
  struct sigaction current {};
  sigaction(SIGTERM, nullptr, &current);
  if (current.sa_handler == SIG_DFL) GTEST_SKIP() << "SDL installed no signal handler";
  raise(SIGTERM);
  PumpMessages();
  EXPECT_TRUE(quitRequested);
}

TEST_F(ShowWindow, TakesAGL33CoreContext) {
  SDL_GLContext context = SDL_GL_CreateContext(appWindow.window);
  ASSERT_NE(context, nullptr) << SDL_GetError();
  int major = 0, minor = 0, profile = 0;
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor);
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &profile);
  // Major and minor are combined as major × 10 + minor, so for example 4.1 gives 41, which is at
  // least 33.
  EXPECT_GE(major * 10 + minor, 33);
  EXPECT_EQ(profile, SDL_GL_CONTEXT_PROFILE_CORE);

  // Drawing the Log window leaves the renderer's context current.
  LogOpen(LOG_WINDOW, nullptr);
  LogPrintf("INF: drawn while a GL context is current\n");
  LogWindowRefresh();
  EXPECT_EQ(SDL_GL_GetCurrentContext(), context);
  EXPECT_EQ(SDL_GL_GetCurrentWindow(), appWindow.window);
  SDL_GL_DeleteContext(context);
}

// A full-screen window sits at (0, 0) and ignores drags. A headless one is hidden but keeps the
// requested size. A zero width fails and leaves no window.
TEST_F(ShowWindow, FullScreenAndHeadlessVariants) {
  ASSERT_TRUE(CreateAppWindow(-1, -1, 640, 480, true, false));
  EXPECT_TRUE(SDL_GetWindowFlags(appWindow.window) & SDL_WINDOW_FULLSCREEN);  // either kind
  EXPECT_EQ(appWindow.x, 0);
  EXPECT_EQ(appWindow.y, 0);
  // A full-screen window is not dragged around.
  id_ = SDL_GetWindowID(appWindow.window);
  PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 100, 100);
  PushMotion(130, 90);
  PumpMessages();
  EXPECT_EQ(appWindow.x, 0);
  EXPECT_EQ(appWindow.y, 0);

  ASSERT_TRUE(CreateAppWindow(-1, -1, 320, 240, false, true));
  EXPECT_TRUE(SDL_GetWindowFlags(appWindow.window) & SDL_WINDOW_HIDDEN);
  EXPECT_TRUE(appWindow.headless);
  int w = 0, h = 0;
  SDL_GetWindowSize(appWindow.window, &w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);

  EXPECT_FALSE(CreateAppWindow(-1, -1, 0, 480, false, false));  // logged, no window
  EXPECT_EQ(appWindow.window, nullptr);
  DestroyAppWindow();  // nothing to destroy: harmless
  // Restores the windowed 640×480 window that the suite's other tests and teardown expect.
  ASSERT_TRUE(CreateAppWindow(-1, -1, 640, 480, false, false));
}

// The offscreen driver counts as no screen. The question answers no, and ShowError writes "title:
// message" and a line feed to standard error.
TEST(MessageBox, WithoutADisplayTheQuestionAnswersNoAndErrorsGoToStandardError) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  EXPECT_FALSE(ScreenAvailable());
  testing::internal::CaptureStderr();
  const bool yes = AskYesNo("Tarn", "Fullscreen?");
  ShowError("Tarn", "Error loading demo.xml");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(yes);
  EXPECT_NE(err.find("Tarn: Error loading demo.xml\n"), std::string::npos) << err;
}
