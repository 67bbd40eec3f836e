// The show's clock as effects may read it: the engine installs its time
// source (the steady clock live, the virtual clock of an offline render), so
// that media playing on their own clock stay in step with the show and an
// offline render stays deterministic.
#pragma once

using ShowClockSource = double (*)(void* context);

// Installs the source; null restores the default (a steady clock).
void SetShowClock(ShowClockSource source, void* context);
// Removes the source only if `context` is the one installed.
void ClearShowClock(void* context);
// Seconds of show time.
double ShowClockNow();
