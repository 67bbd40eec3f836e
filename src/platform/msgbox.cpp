/*
 * Shows modal SDL message boxes when ScreenAvailable says a screen can be seen, and otherwise
 * falls back to standard error, logging on every path. A question that cannot be asked, on screen
 * or at all, counts as No, and a null caption or text is shown as an empty string.
 */
#include "platform/msgbox.h"

#include <SDL.h>

#include <cstdio>

#include "platform/log.h"
#include "platform/window.h"

namespace {
const char* OrEmpty(const char* s) { return s ? s : ""; }
}  // namespace

bool AskYesNo(const char* caption, const char* text) {
  if (ScreenAvailable()) {
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
    };
    const SDL_MessageBoxData box = {SDL_MESSAGEBOX_INFORMATION, nullptr, OrEmpty(caption),
                                    OrEmpty(text), 2, buttons, nullptr};
    int pressed = -1;
    // Yes carries button id 1, so only pressing Yes (or Return, its default) gives true; Escape
    // maps to No.
    if (SDL_ShowMessageBox(&box, &pressed) == 0) return pressed == 1;
    fprintf(stderr, "%s: can't ask (%s); answering No\n", OrEmpty(caption), SDL_GetError());
    LogPrintf("INF: can't ask \"%s\" (%s), answered No\n", OrEmpty(caption), SDL_GetError());
    return false;
  }
  fprintf(stderr, "%s: no display to ask on; answering No (--headless plays without a display)\n",
          OrEmpty(caption));
  LogPrintf("INF: no display to ask \"%s\", answered No\n", OrEmpty(caption));
  return false;
}

void ShowError(const char* caption, const char* text) {
  // When SDL cannot show the box, control falls through to the standard-error path below.
  if (ScreenAvailable() &&
      SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, OrEmpty(caption), OrEmpty(text), nullptr) == 0) {
    LogPrintf("ERR: %s: %s\n", OrEmpty(caption), OrEmpty(text));
    return;
  }
  fprintf(stderr, "%s: %s\n", OrEmpty(caption), OrEmpty(text));
  fflush(stderr);
  LogPrintf("ERR: %s: %s (no display, written to standard error)\n", OrEmpty(caption), OrEmpty(text));
}
