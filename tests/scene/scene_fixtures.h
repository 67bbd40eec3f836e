// Small scenes for the scene tests: a byte builder for hand-laid files and
// helpers that build scene records in code.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scene/format/scene_file.h"

inline void ExpectVec(const glm::vec3& got, const glm::vec3& want, float tol = 1e-4f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u16(uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
    return *this;
  }
  Bytes& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Bytes& f32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u32(u);
  }
  Bytes& vec(float x, float y, float z) { return f32(x).f32(y).f32(z); }
  Bytes& zero(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  Bytes& name(const char* s) {
    size_t n = std::strlen(s);
    b.insert(b.end(), s, s + n);
    return zero(16 - n);
  }
  size_t size() const { return b.size(); }
};

// Offsets into GoodSceneBytes() for the tests that damage it.
constexpr size_t kObjectAt = 40 + 2 * 16;
constexpr size_t kFaceCountAt = kObjectAt + 18;
constexpr size_t kTexCoordCountAt = kObjectAt + 20;
constexpr size_t kFrameCountAt = kObjectAt + 24;
constexpr size_t kFacesAt = kObjectAt + 36;

// Two materials; object "Box" (2 faces, texture coordinates, 4 vertices in
// 2 morph frames, 2 position keys, 1 rotation and 1 scale key); one camera
// (2 eye keys, 1 target key, 1 fov key); one light (colour 0.2, 0.4, 0.6,
// range 100, at 1, 2, 3). 25 frames per second, frames 0 to 20.
inline Bytes GoodSceneBytes() {
  Bytes s;
  s.f32(0).f32(20).zero(8).f32(25).zero(12).u16(2).u16(1).u16(1).u16(1);
  s.name("a.png").name("b.xml");
  // object header
  s.name("Box").zero(2).u16(2).u16(6).u16(4).u16(2).u16(2).u16(1).u16(1).u32(0xFFFFFFFF);
  s.u16(0).u16(1).u16(2).u16(0);  // face 0, material 0
  s.u16(0).u16(2).u16(3).u16(1);  // face 1, material 1
  const float uv[12] = {0, 0, 1, 0, 1, 1, 0, 0.5f, 0.5f, 0.5f, 0.25f, 1};
  for (float f : uv) s.f32(f);
  s.u32(0).u32(10);  // frame times
  s.vec(0, 0, 0).vec(1, 0, 0).vec(1, 1, 0).vec(0, 1, 0);  // frame 0
  s.vec(0, 0, 2).vec(2, 0, 2).vec(2, 2, 2).vec(0, 2, 2);  // frame 1
  s.u32(0).u32(20).vec(0, 0, 0).vec(10, 0, 0);            // position keys
  s.u32(0).f32(0).f32(0).f32(0).f32(1);                   // rotation key
  s.u32(0).vec(1, 1, 1);                                  // scale key
  // camera: fov 1, eye 2, target 1
  s.zero(2).u16(1).u16(2).u16(1).zero(8);
  s.u32(0).u32(20).vec(0, 0, -10).vec(0, 0, -20);
  s.u32(0).vec(0, 0, 0);
  s.u32(0).f32(0.7f);
  // light
  s.zero(2).u16(1).f32(0.2f).f32(0.4f).f32(0.6f).zero(4).f32(100);
  s.u32(0).vec(1, 2, 3);
  return s;
}

// One object: a quad of two faces in the z = 0 plane, corners at +-h,
// without texture coordinates unless `textured`, one key each.
inline scene::SceneObjectRecord QuadObject(const char* name, float h, bool textured,
                                           uint16_t material = 0) {
  scene::SceneObjectRecord o;
  o.name = name;
  o.vertexCount = 4;
  o.frameTimes = {0};
  o.frameVertices = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
  o.faces = {{0, 1, 2, material}, {0, 2, 3, material}};
  if (textured) o.texCoords = {{0, 1}, {1, 1}, {1, 0}, {0, 1}, {1, 0}, {0, 0}};
  o.position.Add(0, {0, 0, 0});
  o.rotation.Add(0, {0, 0, 0, 1});
  o.scale.Add(0, {1, 1, 1});
  return o;
}

inline scene::SceneCameraRecord StillCamera(glm::vec3 eye, glm::vec3 target, float fov) {
  scene::SceneCameraRecord c;
  c.eye.Add(0, eye);
  c.target.Add(0, target);
  c.fov.Add(0, fov);
  return c;
}

inline std::vector<uint8_t> Serialise(const scene::SceneFile& s) {
  std::vector<uint8_t> out;
  std::string error;
  scene::WriteSceneFile(s, &out, &error);
  return out;
}
