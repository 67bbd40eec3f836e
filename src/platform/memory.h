#pragma once
#include <cstddef>

// Memory the C library holds free after a show has freed it (effects
// unloaded, cross-fades ended, programs dropped) stays in the process's
// resident size until something reuses it: glibc hands back only the top of
// its heap. ReturnFreedMemory gives those pages back to the system when
// enough has been freed since it last did.
//
// Called once a frame; it looks at the heap at most once a second of wall
// time, and trims only when the bytes held free have grown by more than
// kReturnThresholdBytes over their lowest point since the last trim, so a
// show that allocates nothing new never pays for a trim.
constexpr size_t kReturnThresholdBytes = size_t(8) << 20;

// Returns true when it trimmed. nowSeconds is a steady wall-clock reading.
bool ReturnFreedMemory(double nowSeconds);
