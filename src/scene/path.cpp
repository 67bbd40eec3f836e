/*
 * Implements the keyframe paths declared in path.h. Path keeps the shared bookkeeping: the key
 * time range, the key count and the current segment. BeginAdd widens the time range for each added
 * key. MoveTo wraps a time into that range and finds its segment through the virtual KeyTime, and
 * SegmentWeight turns that segment into two key indices and a 0..1 weight. PathLinear stores times
 * and values in parallel arrays, one array per key type, and lerps or slerps between them.
 * PathSpline stores SplineKey records whose tangents Finalise derives, then evaluates a Hermite
 * curve between them.
 */
#include "scene/path.h"

#include <cmath>

#include "platform/log.h"

namespace scene {

// ------------------------------------------------------------------ Path

void Path::ResetBase(int32_t keyType, int32_t capacity) {
  // The sentinel first and last times let the first added key set both ends. A negative capacity
  // becomes 0, so BeginAdd then refuses every key.
  initialised_ = true;
  keyType_ = keyType;
  capacity_ = capacity > 0 ? capacity : 0;
  count_ = 0;
  time_ = 0.0f;
  firstTime_ = 999999.0f;
  lastTime_ = -999999.0f;
  segment_ = 0;
}

bool Path::BeginAdd(float t) {
  // Each add widens the range and moves time_ back to its start. Example: keys at 10 and 20 give
  // first=last=10 after the first add, then last=20 and time_=10.
  if (!initialised_ || count_ >= capacity_) return false;
  if (t < firstTime_) firstTime_ = t;
  if (t > lastTime_) lastTime_ = t;
  time_ = firstTime_;
  return true;
}

void Path::SetTime(float t) { MoveTo(t); }

void Path::Advance(float dt) { MoveTo(time_ + dt); }

// Returns early unless there are at least two keys over a positive span, so a static path keeps
// time_ as it was.
void Path::MoveTo(float c) {
  if (!Animated() || !std::isfinite(c)) return;
  const float span = lastTime_ - firstTime_;
  // Step by whole spans as an animation loop does; far-off times jump most
  // of the way at once so that a huge time cannot spin here.
  if (c > lastTime_) {
    // Example with keys at 0 and 10 (span 10): c=25 needs 2 steps, so the loop takes it 25→15→5.
    // c=1003 needs 100 steps, above 64, so it first jumps to 1003-99*10+10=13 and the loop then
    // brings it to 3.
    const double steps = std::ceil((double(c) - lastTime_) / span);
    if (steps > 64.0) c = float(double(c) - (steps - 1.0) * span);
    // A span below the float step at c would leave c where it is: stop, the
    // span's end below holds it.
    while (c > lastTime_ && c - span < c) c -= span;
  }
  // Mirrors the case above for times before the first key; for example c=-4 with keys at 0 and 10
  // becomes 6.
  if (c < firstTime_) {
    const double steps = std::ceil((double(firstTime_) - c) / span);
    if (steps > 64.0) c = float(double(c) + (steps - 1.0) * span);
    while (c < firstTime_ && c + span > c) c += span;
  }
  // Float rounding on huge values can overshoot; the span's ends hold it.
  if (c > lastTime_) c = lastTime_;
  if (c < firstTime_) c = firstTime_;
  time_ = c;
  segment_ = 0;
  // The search is linear and the first match wins, so a time equal to a shared key picks the
  // earlier segment. With keys 0, 10, 20 and c=10 this is segment 0. If the keys are out of order
  // and nothing matches, the segment stays 0.
  for (int32_t s = 0; s + 1 < count_; ++s) {
    if (KeyTime(s) <= c && c <= KeyTime(s + 1)) {
      segment_ = s;
      return;
    }
  }
}

// j falls back to key 0 only when no key follows the segment. Example: keys at 10 and 20 with
// time_ 14 give a weight of (14-10)/10=0.4.
float Path::SegmentWeight(int32_t* i, int32_t* j) const {
  *i = segment_;
  *j = segment_ + 1 < count_ ? segment_ + 1 : 0;
  const float t0 = KeyTime(*i), t1 = KeyTime(*j);
  const float span = t1 - t0;
  // Two keys at the same time: the segment has no length, take its start.
  if (!(span > 0.0f)) return 0.0f;
  return (time_ - t0) / span;
}

// ------------------------------------------------------------ PathLinear

bool PathLinear::Init(int32_t keyType, int32_t capacity) {
  // Release empties the arrays of any earlier key type, so only the new type's array is filled.
  // Each AddKey rejects a key of the wrong type by finding its own array empty. KEY_TIME fills
  // only times_.
  Release();
  ResetBase(keyType, capacity);
  const size_t n = size_t(capacity_);
  times_.assign(n, 0.0f);
  switch (keyType) {
    case KEY_VECTOR1: v1_.assign(n, 0.0f); break;
    case KEY_VECTOR2: v2_.assign(n, Vec2(0.0f)); break;
    case KEY_VECTOR3: v3_.assign(n, Vec3(0.0f)); break;
    case KEY_VECTOR4: v4_.assign(n, Quat(0.0f)); break;
    default: break;
  }
  return IsInitialised();
}

void PathLinear::Release() {
  // Assigning an empty vector frees each array's storage rather than only clearing it.
  v1_ = {};
  v2_ = {};
  v3_ = {};
  v4_ = {};
  times_ = {};
  initialised_ = false;
  count_ = 0;
  capacity_ = 0;
}

void PathLinear::AddKey4(float t, const Quat& q) {
  if (v4_.empty() || !BeginAdd(t)) return;
  times_[size_t(count_)] = t;
  // Keys are stored normalised. For example (0,0,0,2) is stored as (0,0,0,1), and a zero or
  // non-finite length stores the zero quaternion.
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  v4_[size_t(count_)] = len > 0.0f && std::isfinite(len) ? q / len : Quat(0.0f);
  ++count_;
}

void PathLinear::AddKey3(float t, const Vec3& v) {
  if (v3_.empty() || !BeginAdd(t)) return;
  times_[size_t(count_)] = t;
  v3_[size_t(count_)] = v;
  ++count_;
}

void PathLinear::AddKey2(float t, const Vec2& v) {
  if (v2_.empty() || !BeginAdd(t)) return;
  times_[size_t(count_)] = t;
  v2_[size_t(count_)] = v;
  ++count_;
}

void PathLinear::AddKey1(float t, float v) {
  if (v1_.empty() || !BeginAdd(t)) return;
  times_[size_t(count_)] = t;
  v1_[size_t(count_)] = v;
  ++count_;
}

// Stores only the time; the values for these keys are the external frame arrays that
// EvaluateFrames is given.
void PathLinear::AddKeyTime(float t) {
  if (keyType_ != KEY_TIME || !BeginAdd(t)) return;
  times_[size_t(count_)] = t;
  ++count_;
}

// A negative dot product flips b, so the blend takes the shorter arc. When the cosine is within
// float epsilon of 1, sin(theta) is near 0 and the weights fall back to a plain lerp. For a==b,
// c=1 and the result is (1-s)a + s·a = a.
Quat Slerp(const Quat& a, const Quat& b, float s) {
  const float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  const float sign = d >= 0.0f ? 1.0f : -1.0f;
  const float c = sign * d;
  float w1, w2;
  if (1.0f - c > 1.1920929e-7f) {
    const float theta = std::atan2(std::sqrt(1.0f - c * c), c);
    const float st = std::sin(theta);
    w1 = std::sin((1.0f - s) * theta) / st;
    w2 = std::sin(s * theta) / st;
  } else {
    w1 = 1.0f - s;
    w2 = s;
  }
  return w1 * a + sign * w2 * b;
}

void PathLinear::Evaluate4(Quat* out) const {
  if (v4_.empty() || count_ == 0 || !out) return;
  // With a single key, or all keys at one time, the path holds its first key's value.
  if (!Animated()) {
    *out = v4_[0];
    return;
  }
  int32_t i, j;
  const float s = SegmentWeight(&i, &j);
  *out = Slerp(v4_[size_t(i)], v4_[size_t(j)], s);
}

void PathLinear::Evaluate3(Vec3* out) const {
  if (v3_.empty() || count_ == 0 || !out) return;
  if (!Animated()) {
    *out = v3_[0];
    return;
  }
  int32_t i, j;
  const float s = SegmentWeight(&i, &j);
  *out = v3_[size_t(i)] + s * (v3_[size_t(j)] - v3_[size_t(i)]);
}

void PathLinear::Evaluate2(Vec2* out) const {
  if (v2_.empty() || count_ == 0 || !out) return;
  if (!Animated()) {
    *out = v2_[0];
    return;
  }
  int32_t i, j;
  const float s = SegmentWeight(&i, &j);
  *out = v2_[size_t(i)] + s * (v2_[size_t(j)] - v2_[size_t(i)]);
}

void PathLinear::Evaluate1(float* out) const {
  if (v1_.empty() || count_ == 0 || !out) return;
  if (!Animated()) {
    *out = v1_[0];
    return;
  }
  int32_t i, j;
  const float s = SegmentWeight(&i, &j);
  *out = v1_[size_t(i)] + s * (v1_[size_t(j)] - v1_[size_t(i)]);
}

// frames holds count_ blocks of n vertices, one block per key. Example: n=100 and segment 2 blend
// the blocks starting at frames+200 and frames+300.
void PathLinear::EvaluateFrames(const Vec3* frames, Vec3* out, int32_t n) const {
  if (keyType_ != KEY_TIME || count_ == 0 || !frames || !out || n <= 0) return;
  if (!Animated()) {
    for (int32_t k = 0; k < n; ++k) out[k] = frames[k];
    return;
  }
  int32_t i, j;
  const float s = SegmentWeight(&i, &j);
  const Vec3* a = frames + size_t(i) * size_t(n);
  const Vec3* b = frames + size_t(j) * size_t(n);
  for (int32_t k = 0; k < n; ++k) out[k] = a[k] + s * (b[k] - a[k]);
}

// ------------------------------------------------------------ PathSpline

bool PathSpline::Init(int32_t keyType, int32_t capacity) {
  // Only KEY_VECTOR3 allocates keys. Any other type warns (except KEY_TIME) and capacity_ is set
  // to 0 below, so BeginAdd rejects every later key.
  Release();
  ResetBase(keyType, capacity);
  switch (keyType) {
    case KEY_VECTOR3: keys_.assign(size_t(capacity_), SplineKey{}); break;
    case KEY_VECTOR1: LogPrintf("Warning: TVector1 keys not supported on PathSpline\n"); break;
    case KEY_VECTOR2: LogPrintf("Warning: TVector2 keys not supported on PathSpline\n"); break;
    case KEY_VECTOR4: LogPrintf("Warning: TVector4 keys not supported on PathSpline\n"); break;
    default: break;
  }
  if (keys_.empty()) capacity_ = 0;  // holds no keys of any type
  return IsInitialised();
}

void PathSpline::Release() {
  keys_ = {};
  initialised_ = false;
  count_ = 0;
  capacity_ = 0;
}

void PathSpline::AddKey3(float t, const Vec3& v) {
  // The slot is reset to SplineKey defaults (tension 0.2, continuity 0.2, bias 0.3), so tuning
  // this key through Keys() only takes effect if done after this add.
  if (keys_.empty() || !BeginAdd(t)) return;
  SplineKey& k = keys_[size_t(count_)];
  k = SplineKey{};
  k.value = v;
  k.time = t;
  ++count_;
}

namespace {
// hIn and hOut are each side's interval over half the neighbours' span. Evenly spaced keys 0, 10,
// 20 give 1 and 1; keys 0, 4, 20 give 0.4 and 1.6. Continuity then pulls each toward 1, so with
// c=0.2 these become 0.52 and 1.48. A zero neighbour span makes g 0, leaving only c.
void KeyTangents(SplineKey& k, const SplineKey& p, const SplineKey& n) {
  const float span = (n.time - p.time) * 0.5f;
  const float g = span != 0.0f ? 1.0f / span : 0.0f;
  float hIn = (k.time - p.time) * g;
  float hOut = (n.time - k.time) * g;
  const float c = std::fabs(k.continuity);
  hIn = hIn + c - c * hIn;
  hOut = hOut + c - c * hOut;
  const float t = k.tension, cc = k.continuity, b = k.bias;
  const Vec3 dP = k.value - p.value;
  const Vec3 dN = n.value - k.value;
  // With tension, continuity and bias all 0, both tangents reduce to h·(dP+dN)/2, the average of
  // the two neighbouring chords.
  k.inTangent = hIn * ((1 - t) * (1 - cc) * (1 + b) * 0.5f * dP +
                       (1 - t) * (1 + cc) * (1 - b) * 0.5f * dN);
  k.outTangent = hOut * ((1 - t) * (1 + cc) * (1 + b) * 0.5f * dP +
                         (1 - t) * (1 - cc) * (1 - b) * 0.5f * dN);
}
}  // namespace

void PathSpline::Finalise() {
  const int32_t n = count_;
  if (n < 2) return;
  // Two keys have no neighbours, so the tangents follow the chord scaled by 1-tension and the
  // outer ones are zero. Example: tension 0.2 with d=(10,0,0) gives an out tangent of (8,0,0).
  if (n == 2) {
    SplineKey& a = keys_[0];
    SplineKey& b = keys_[1];
    const Vec3 d = b.value - a.value;
    a.inTangent = Vec3(0.0f);
    a.outTangent = (1.0f - a.tension) * d;
    b.inTangent = (1.0f - b.tension) * d;
    b.outTangent = Vec3(0.0f);
    return;
  }
  // Each key's neighbours, the ends wrapping round to each other; computed
  // from the values, which the tangents do not change.
  for (int32_t i = 0; i < n; ++i) {
    const SplineKey& p = keys_[size_t(i == 0 ? n - 1 : i - 1)];
    const SplineKey& nx = keys_[size_t(i == n - 1 ? 0 : i + 1)];
    KeyTangents(keys_[size_t(i)], p, nx);
  }
}

// Accelerates over the first a of the segment, runs at constant speed, then decelerates over the
// last b; an a+b above 1 is scaled down to sum to 1. o keeps the pieces joined and ending at 1.
// Example a=0.5, b=0: o=2/3, u=0.25→0.083, u=0.5→0.333 from both pieces, u=1→1.
float Ease(float u, float a, float b) {
  const float k = a + b;
  if (k == 0.0f) return u;
  if (k > 1.0f) {
    a /= k;
    b /= k;
  }
  const float o = 1.0f / (2.0f - a - b);
  if (a > 0.0f && u < a) return u * u * o / a;
  if (b <= 0.0f || u < 1.0f - b) return o * (2.0f * u - a);
  const float r = 1.0f - u;
  return 1.0f - r * r * o / b;
}

// The basis gives exactly a.value at s=0 and b.value at s=1, and the tangents shape the curve
// between. The segment uses a's out tangent and b's in tangent, and its weight is eased by
// a.easeFrom and b.easeTo.
void PathSpline::Evaluate3(Vec3* out) const {
  if (keys_.empty() || count_ == 0 || !out) return;
  if (!Animated()) {
    *out = keys_[0].value;
    return;
  }
  int32_t i, j;
  const float u = SegmentWeight(&i, &j);
  const SplineKey& a = keys_[size_t(i)];
  const SplineKey& b = keys_[size_t(j)];
  const float s = Ease(u, a.easeFrom, b.easeTo);
  const float s2 = s * s, s3 = s2 * s;
  *out = (2 * s3 - 3 * s2 + 1) * a.value + (s3 - 2 * s2 + s) * a.outTangent +
         (3 * s2 - 2 * s3) * b.value + (s3 - s2) * b.inTangent;
}

}  // namespace scene
