// Time sources of the engine. Live shows run on the steady clock; the
// offline renderer installs a virtual clock that advances exactly one frame
// period per rendered frame, so the same show gives the same pictures.
#pragma once
#include <chrono>
#include <cstdint>

class EngineClock {
 public:
  virtual ~EngineClock() = default;
  // Seconds since an arbitrary origin fixed for the clock's life.
  virtual double Now() const = 0;
  // Called by the engine after every presented frame.
  virtual void FramePresented() {}
};

class SteadyClock : public EngineClock {
 public:
  SteadyClock() : origin_(std::chrono::steady_clock::now()) {}
  double Now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
  }

 private:
  std::chrono::steady_clock::time_point origin_;
};

class VirtualClock : public EngineClock {
 public:
  explicit VirtualClock(double fps) : fps_(fps > 0.0 ? fps : 30.0) {}
  // frames / fps, computed from the frame count so that no error accumulates.
  double Now() const override { return static_cast<double>(frames_) / fps_; }
  void FramePresented() override { ++frames_; }
  int64_t frames() const { return frames_; }
  double fps() const { return fps_; }

 private:
  double fps_;
  int64_t frames_ = 0;
};
