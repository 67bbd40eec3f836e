#include "platform/memory.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
double lastLook = -1e30;
size_t lowestFree = 0;
bool seen = false;
}  // namespace

bool ReturnFreedMemory(double nowSeconds) {
#ifdef __GLIBC__
  if (nowSeconds - lastLook < 1.0) return false;
  lastLook = nowSeconds;
  // Summed over every arena, so decoder threads' frees count too. Pages
  // already handed back stay in the free count, which is why the test is
  // growth over the low point, not the count itself.
  const size_t heldFree = mallinfo2().fordblks;
  if (!seen || heldFree < lowestFree) {
    seen = true;
    lowestFree = heldFree;
    return false;
  }
  if (heldFree - lowestFree <= kReturnThresholdBytes) return false;
  malloc_trim(0);
  lowestFree = mallinfo2().fordblks;
  return true;
#else
  (void)nowSeconds;
  return false;
#endif
}
