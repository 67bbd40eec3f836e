// Modal message boxes over SDL. Where nothing can be shown (headless, the
// offscreen or dummy video driver, no DISPLAY or WAYLAND_DISPLAY, or SDL
// cannot show the box) a question answers No and an error is written to
// standard error; both are also logged.
#pragma once

// Yes/No question (e.g. "Fullscreen?"); true for Yes. No when it cannot ask.
bool AskYesNo(const char* caption, const char* text);
// Error with an OK button; on standard error as "caption: text" without display.
void ShowError(const char* caption, const char* text);
