// Handing freed heap pages back: memory freed below a live allocation stays
// resident until ReturnFreedMemory trims it, and only growth of the free
// bytes past the threshold, looked at once a second, makes it trim.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/memory.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARN_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARN_OWN_ALLOCATOR 1
#endif
#endif

double ResidentMiB() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// 64 MiB in blocks below malloc's mmap threshold, so they live in the heap,
// each followed by a small block that stays, so that freeing them leaves
// holes the heap cannot shrink past. Returns the pins, to free at the end.
std::vector<char*> FreeInsideTheHeap(double* full, double* freed) {
  std::vector<char*> blocks, pins;
  for (int i = 0; i < 4096; ++i) {
    blocks.push_back(static_cast<char*>(malloc(16 * 1024)));
    memset(blocks.back(), 1, 16 * 1024);
    pins.push_back(static_cast<char*>(malloc(64)));
  }
  *full = ResidentMiB();
  for (char* b : blocks) free(b);
  *freed = ResidentMiB();
  return pins;
}

TEST(ReturnFreedMemory, HandsBackPagesFreedInsideTheHeapOnceAndOnlyWhenEnoughWasFreed) {
#if defined(TARN_OWN_ALLOCATOR) || !defined(__GLIBC__)
  GTEST_SKIP() << "the sanitizer's allocator (or a libc other than glibc) keeps its own pages";
#else
  const double now = 1000.0;
  ReturnFreedMemory(now);  // the low point before anything is freed
  double full = 0, freed = 0;
  std::vector<char*> pins = FreeInsideTheHeap(&full, &freed);
  EXPECT_GT(freed, full - 8.0) << "glibc gave the pages back on its own: the test shows nothing";

  EXPECT_FALSE(ReturnFreedMemory(now + 0.5)) << "looked again within a second";
  EXPECT_TRUE(ReturnFreedMemory(now + 1.0));
  const double trimmed = ResidentMiB();
  EXPECT_LT(trimmed, freed - 40.0) << "resident " << freed << " MiB before the trim";

  // Nothing more freed: no second trim.
  EXPECT_FALSE(ReturnFreedMemory(now + 3.0));
  // A little more freed (under the threshold): still none.
  std::vector<char*> few;
  for (int i = 0; i < 64; ++i) few.push_back(static_cast<char*>(malloc(16 * 1024)));
  char* pin2 = static_cast<char*>(malloc(64));
  for (char* b : few) free(b);
  EXPECT_FALSE(ReturnFreedMemory(now + 5.0));
  free(pin2);
  for (char* p : pins) free(p);
#endif
}

// Runs last: it starts the returning thread, which then looks once a second.
TEST(ReturnFreedMemory, ARequestTrimsOnTheReturningThread) {
#if defined(TARN_OWN_ALLOCATOR) || !defined(__GLIBC__)
  GTEST_SKIP() << "the sanitizer's allocator (or a libc other than glibc) keeps its own pages";
#else
  double full = 0, freed = 0;
  std::vector<char*> pins = FreeInsideTheHeap(&full, &freed);
  EXPECT_GT(freed, full - 8.0) << "glibc gave the pages back on its own: the test shows nothing";
  RequestFreedMemoryReturn();
  double now = freed;
  for (int i = 0; i < 100 && now > freed - 40.0; ++i) {
    usleep(50 * 1000);
    now = ResidentMiB();
  }
  EXPECT_LT(now, freed - 40.0) << "resident " << freed << " MiB before the request";
  for (char* p : pins) free(p);
#endif
}

}  // namespace
