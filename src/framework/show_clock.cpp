/*
 * Keeps one installed time source and its context; ShowClockNow calls it, else falls back to a
 * steady clock.
 */
#include "framework/show_clock.h"

#include <chrono>

namespace {
ShowClockSource g_source = nullptr;
void* g_context = nullptr;

double SteadySeconds() {
  // Measured from the first fallback read, so default time starts near zero.
  static const auto origin = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
}
}  // namespace

void SetShowClock(ShowClockSource source, void* context) {
  g_source = source;
  g_context = source ? context : nullptr;
}

void ClearShowClock(void* context) {
  if (g_context == context) SetShowClock(nullptr, nullptr);
}

double ShowClockNow() { return g_source ? g_source(g_context) : SteadySeconds(); }
