#include "platform/memory.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// The returning thread's state; a test may also call ReturnFreedMemory.
std::mutex stateMutex;
double lastLook = -1e30;
size_t lowestFree = 0;
bool seen = false;

void Trim() {
#ifdef __GLIBC__
  malloc_trim(0);
  lowestFree = mallinfo2().fordblks;
  seen = true;
#endif
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class Returner {
 public:
  ~Returner() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable() && !quit_) thread_ = std::thread([this] { Run(); });
  }
  void Request() {
    Start();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requested_ = true;
    }
    wake_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
      wake_.wait_for(lock, std::chrono::seconds(1), [this] { return requested_ || quit_; });
      if (quit_) break;
      const bool now = requested_;
      requested_ = false;
      lock.unlock();
      if (now) {
        std::lock_guard<std::mutex> state(stateMutex);
        Trim();
      } else {
        ReturnFreedMemory(Now());
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false, quit_ = false;
  std::thread thread_;
};

Returner& TheReturner() {
  static Returner r;
  return r;
}

}  // namespace

bool ReturnFreedMemory(double nowSeconds) {
#ifdef __GLIBC__
  std::lock_guard<std::mutex> lock(stateMutex);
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
  Trim();
  return true;
#else
  (void)nowSeconds;
  return false;
#endif
}

void StartReturningFreedMemory() { TheReturner().Start(); }

void RequestFreedMemoryReturn() { TheReturner().Request(); }
