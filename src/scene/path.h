// Keyframe paths: an array of keys (a time in frames and a value) that is set
// to a time and then evaluated. PathLinear interpolates linearly (spherically
// for quaternions) and holds keys of any of the five key types; PathSpline
// holds Vec3 keys and runs a Kochanek-Bartels Hermite spline through them.
//
// Calling order: Init, one AddKey per key in ascending time order (keys past
// the capacity are dropped), Finalise; then SetTime or Advance, each followed
// by the Evaluate of the path's key type. An Evaluate of another type, or of
// a type the class does not hold, leaves its output untouched. A path without
// keys evaluates to nothing either: callers keep their own default value.
#pragma once
#include <cstdint>
#include <vector>

#include "scene/scene_math.h"

namespace scene {

enum KeyType : int32_t {
  KEY_TIME = 0,  // morph frame markers; the values live outside the path
  KEY_VECTOR1 = 1,
  KEY_VECTOR2 = 2,
  KEY_VECTOR3 = 3,
  KEY_VECTOR4 = 4,  // quaternion x, y, z, w
};

class Path {
 public:
  Path() = default;
  virtual ~Path() = default;
  Path(const Path&) = delete;
  Path& operator=(const Path&) = delete;

  virtual bool Init(int32_t keyType, int32_t capacity) = 0;
  virtual void Release() = 0;
  bool IsInitialised() const { return initialised_; }

  virtual void AddKey4(float t, const Quat& q) = 0;
  virtual void AddKey3(float t, const Vec3& v) = 0;
  virtual void AddKey2(float t, const Vec2& v) = 0;
  virtual void AddKey1(float t, float v) = 0;
  virtual void AddKeyTime(float t) = 0;
  virtual void Finalise() = 0;

  // Wraps t into the span from the first to the last key time and finds the
  // segment holding it. Does nothing with fewer than two keys, a span that is
  // not positive, or a t that is not a number.
  virtual void SetTime(float t);
  float GetTime() const { return time_; }
  virtual void Advance(float dt);
  int32_t GetCount() const { return count_; }
  int32_t GetCapacity() const { return capacity_; }
  int32_t GetSegment() const { return segment_; }
  int32_t GetKeyType() const { return keyType_; }
  float FirstTime() const { return firstTime_; }
  float LastTime() const { return lastTime_; }

  virtual void Evaluate4(Quat* out) const = 0;
  virtual void Evaluate3(Vec3* out) const = 0;
  virtual void Evaluate2(Vec2* out) const = 0;
  virtual void Evaluate1(float* out) const = 0;
  // frames: count x n vertices, frame by frame; out: n vertices.
  virtual void EvaluateFrames(const Vec3* frames, Vec3* out, int32_t n) const = 0;

 protected:
  virtual float KeyTime(int32_t i) const = 0;
  // Resets the base fields for Init.
  void ResetBase(int32_t keyType, int32_t capacity);
  // Bookkeeping of an added key; false when the path is full.
  bool BeginAdd(float t);
  bool Animated() const { return count_ >= 2 && lastTime_ > firstTime_; }
  // Wrap + locate for a new time.
  void MoveTo(float c);
  // Interpolation weight of the current segment's end key, and its two keys.
  float SegmentWeight(int32_t* i, int32_t* j) const;

  bool initialised_ = false;
  int32_t keyType_ = KEY_TIME;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
  float time_ = 0.0f;
  float firstTime_ = 999999.0f;
  float lastTime_ = -999999.0f;
  int32_t segment_ = 0;
};

class PathLinear final : public Path {
 public:
  ~PathLinear() override { PathLinear::Release(); }
  bool Init(int32_t keyType, int32_t capacity) override;
  void Release() override;
  void AddKey4(float t, const Quat& q) override;
  void AddKey3(float t, const Vec3& v) override;
  void AddKey2(float t, const Vec2& v) override;
  void AddKey1(float t, float v) override;
  void AddKeyTime(float t) override;
  void Finalise() override {}
  void Evaluate4(Quat* out) const override;
  void Evaluate3(Vec3* out) const override;
  void Evaluate2(Vec2* out) const override;
  void Evaluate1(float* out) const override;
  void EvaluateFrames(const Vec3* frames, Vec3* out, int32_t n) const override;

  // Stored values (for tests and tools).
  const std::vector<float>& Times() const { return times_; }
  const std::vector<Quat>& Values4() const { return v4_; }

 protected:
  float KeyTime(int32_t i) const override { return times_[size_t(i)]; }

 private:
  std::vector<float> v1_;
  std::vector<Vec2> v2_;
  std::vector<Vec3> v3_;
  std::vector<Quat> v4_;
  std::vector<float> times_;
};

struct SplineKey {
  Vec3 value{0.0f};
  Vec3 inTangent{0.0f};
  Vec3 outTangent{0.0f};
  float tension = 0.2f;
  float continuity = 0.2f;
  float bias = 0.3f;
  float easeFrom = 0.0f;
  float easeTo = 0.0f;
  float time = 0.0f;
};

class PathSpline final : public Path {
 public:
  ~PathSpline() override { PathSpline::Release(); }
  bool Init(int32_t keyType, int32_t capacity) override;
  void Release() override;
  void AddKey4(float, const Quat&) override {}
  void AddKey3(float t, const Vec3& v) override;
  void AddKey2(float, const Vec2&) override {}
  void AddKey1(float, float) override {}
  void AddKeyTime(float) override {}
  // Computes the tangents from the keys' tension, continuity and bias.
  void Finalise() override;
  void Evaluate4(Quat*) const override {}
  void Evaluate3(Vec3* out) const override;
  void Evaluate2(Vec2*) const override {}
  void Evaluate1(float*) const override {}
  void EvaluateFrames(const Vec3*, Vec3*, int32_t) const override {}

  // The keys, to tune tension, continuity, bias and ease before Finalise.
  std::vector<SplineKey>& Keys() { return keys_; }
  const std::vector<SplineKey>& Keys() const { return keys_; }

 protected:
  float KeyTime(int32_t i) const override { return keys_[size_t(i)].time; }

 private:
  std::vector<SplineKey> keys_;
};

// The ease curve of a spline segment: u in 0..1 with ease-from a and ease-to b.
float Ease(float u, float a, float b);

// Spherical interpolation on the shorter arc, not renormalised.
Quat Slerp(const Quat& a, const Quat& b, float s);

}  // namespace scene
