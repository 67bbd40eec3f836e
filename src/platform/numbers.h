// Conversions of numbers read from show files. Converting a NaN, an infinity
// or an out-of-range float to an integer (or a double to a float) is
// undefined in C++; these helpers give the documented results instead: NaN
// counts as 0 and anything beyond the target's range is clamped to it.
#pragma once
#include <cfloat>
#include <cmath>
#include <cstdint>

inline float SaturateToFloat(double v) {
  if (std::isnan(v)) return 0.0f;
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(v);
}

inline int32_t SaturateToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// A float from the script: NaN becomes 0, infinities the largest finite value.
inline float FiniteOrZero(float v) {
  if (std::isnan(v)) return 0.0f;
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return v;
}

// A weight from 0 to 1 as a byte: the integer part of weight x 255, NaN as 0.
inline uint32_t UnitToByte(float weight) {
  if (!(weight > 0.0f)) return 0;
  if (weight >= 1.0f) return 255;
  return static_cast<uint32_t>(weight * 255.0f);
}
