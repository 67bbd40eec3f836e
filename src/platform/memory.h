#pragma once
#include <cstddef>

// Memory the C library holds free after a show has freed it (effects
// unloaded, cross-fades ended, programs dropped) stays in the process's
// resident size until something reuses it: glibc hands back only the top of
// its heap. Giving the rest back (malloc_trim) walks every free block and
// costs milliseconds on a long show's heap, so it runs on a thread of its
// own, never in the frame loop.

// Trims when the bytes held free have grown by more than
// kReturnThresholdBytes over their lowest point since the last trim, looking
// at most once a second (nowSeconds: a steady wall-clock reading); a show
// that allocates nothing new never pays for a trim. True when it trimmed.
// The returning thread calls it; tests call it directly.
constexpr size_t kReturnThresholdBytes = size_t(8) << 20;
bool ReturnFreedMemory(double nowSeconds);

// Starts the returning thread (once; later calls do nothing). It looks every
// second and stops when the process exits.
void StartReturningFreedMemory();

// Asks the returning thread to trim now, whatever the threshold (after
// something known to be large was freed). Starts the thread if need be.
void RequestFreedMemoryReturn();
