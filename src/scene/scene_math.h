// Vectors, quaternions and matrices of the scene, on GLM, in Direct3D's
// row-vector convention: a point is a row vector multiplied on the left
// (p' = p x M) and the translation sits in the fourth row.
//
// A Matrix is a glm::mat4 whose m[r][c] is Direct3D's element M(r+1)(c+1),
// so its memory is a D3DMATRIX's and it can be handed to the gfx layer as
// it is. Products go through Mul(a, b) = a x b in that convention; never
// use glm's operator* on these matrices directly.
#pragma once
#include <cmath>
#include <cstring>

#include <glm/glm.hpp>

#include "render/gfx/d3d9types.h"

namespace scene {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Quat = glm::vec4;  // x, y, z, w
using Matrix = glm::mat4;

// a x b: first a, then b.
inline Matrix Mul(const Matrix& a, const Matrix& b) { return b * a; }

// p x M for a point (w = 1) and for a direction (w = 0).
inline Vec3 TransformPoint(const Vec3& p, const Matrix& m) {
  return Vec3(m * glm::vec4(p, 1.0f));
}
inline Vec3 TransformNormal(const Vec3& n, const Matrix& m) {
  return Vec3(m * glm::vec4(n, 0.0f));
}

inline Matrix Identity() { return Matrix(1.0f); }

inline Matrix Translation(const Vec3& t) {
  Matrix m(1.0f);
  m[3][0] = t.x;
  m[3][1] = t.y;
  m[3][2] = t.z;
  return m;
}

inline Matrix Scaling(const Vec3& s) {
  Matrix m(1.0f);
  m[0][0] = s.x;
  m[1][1] = s.y;
  m[2][2] = s.z;
  return m;
}

// The rotation matrix of a quaternion as D3DXMatrixRotationQuaternion forms
// it: no normalisation, so a quaternion that is not of unit length also
// scales and shears.
inline Matrix RotationQuaternion(const Quat& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  Matrix m(1.0f);
  m[0][0] = 1.0f - 2.0f * (y * y + z * z);
  m[0][1] = 2.0f * (x * y + z * w);
  m[0][2] = 2.0f * (x * z - y * w);
  m[1][0] = 2.0f * (x * y - z * w);
  m[1][1] = 1.0f - 2.0f * (x * x + z * z);
  m[1][2] = 2.0f * (y * z + x * w);
  m[2][0] = 2.0f * (x * z + y * w);
  m[2][1] = 2.0f * (y * z - x * w);
  m[2][2] = 1.0f - 2.0f * (x * x + y * y);
  return m;
}

// Unit vector, or the zero vector for a zero (or non-finite) length.
inline Vec3 SafeNormalise(const Vec3& v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (!(len > 0.0f) || !std::isfinite(len)) return Vec3(0.0f);
  return v / len;
}

// D3DXMatrixLookAtLH.
inline Matrix LookAtLH(const Vec3& eye, const Vec3& at, const Vec3& up) {
  const Vec3 z = SafeNormalise(at - eye);
  const Vec3 x = SafeNormalise(glm::cross(up, z));
  const Vec3 y = glm::cross(z, x);
  Matrix m(1.0f);
  m[0][0] = x.x; m[0][1] = y.x; m[0][2] = z.x; m[0][3] = 0.0f;
  m[1][0] = x.y; m[1][1] = y.y; m[1][2] = z.y; m[1][3] = 0.0f;
  m[2][0] = x.z; m[2][1] = y.z; m[2][2] = z.z; m[2][3] = 0.0f;
  m[3][0] = -glm::dot(x, eye);
  m[3][1] = -glm::dot(y, eye);
  m[3][2] = -glm::dot(z, eye);
  m[3][3] = 1.0f;
  return m;
}

// D3DXMatrixPerspectiveFovLH (clip depth 0..1).
inline Matrix PerspectiveFovLH(float fovy, float aspect, float zn, float zf) {
  const float h = 1.0f / std::tan(fovy * 0.5f);
  const float w = h / aspect;
  Matrix m(0.0f);
  m[0][0] = w;
  m[1][1] = h;
  m[2][2] = zf / (zf - zn);
  m[2][3] = 1.0f;
  m[3][2] = -zn * zf / (zf - zn);
  return m;
}

inline D3DMATRIX ToD3D(const Matrix& m) {
  D3DMATRIX out;
  static_assert(sizeof(out) == sizeof(m));
  std::memcpy(&out, &m, sizeof out);
  return out;
}

}  // namespace scene
