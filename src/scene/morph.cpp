// Procedural deformation of objects (the four morph modes) and the
// sphere-map texture coordinates computed from their normals.
#include <algorithm>
#include <cmath>

#include "scene/scene3d.h"

namespace scene {

namespace {

// The twist about y shared by MorphY and MorphG. Positions come from `src`
// (possibly the same array as `vertices`); y is not written.
void Twist(const Object3D& o, const Vec3* src, std::vector<Vec3>& vertices,
           std::vector<Vec3>& normals, float c) {
  // Each vertex's twist angle a depends on its height (scaled by morphScale into e) and on time c.
  // The scale s stays within 0.5..1.5 because the sin+cos sum lies in -2..2. Only x and z are
  // written, so src, vertices and baseVertexNormals must all hold vertices.size() entries.
  const float S = o.morphScale;
  for (size_t i = 0; i < vertices.size(); ++i) {
    const float x = src[i].x, y = src[i].y, z = src[i].z;
    const float e = y * S;
    // Example: y=0, c=0, morphZ=0.5, morphY=0 give a = 4·0.5·cos(0) = 2 radians.
    const float a = 4.0f * (o.morphZ * std::cos(0.014f * e + 0.1f * c) +
                            o.morphY * std::sin(0.01f * e + 0.12f * c));
    // At e=0 and c=0 this is 1+0.25·(0+1)=1.25.
    const float s = 1.0f + 0.25f * (std::sin(0.0826f * e + 0.37f * c) +
                                    std::cos(0.0756f * e + 0.43f * c));
    const float ca = std::cos(a), sa = std::sin(a);
    vertices[i].x = (x * ca - z * sa) * s;
    vertices[i].z = (z * ca + x * sa) * s;
    // Normals start from the undeformed base normals, so they do not drift over frames. They are
    // only rotated, not scaled, and their y is left as it already is.
    const Vec3& n = o.baseVertexNormals[i];
    normals[i].x = n.x * ca - n.z * sa;
    normals[i].z = n.z * ca + n.x * sa;
  }
}

bool NeedsFlatEnv(const Object3D& o) {
  return o.renderMode == RENDER_ENVMAP_FLAT || o.usesEnvMapFlat;
}

}  // namespace

// c is time·morphSpeed/120; for example time 120 at speed 1 gives c=1. A non-positive vertexCount
// leaves everything untouched.
void Object3D::Morph(float time, bool framesMoved) {
  if (vertexCount <= 0) return;
  const float c = time * morphSpeed * 0.0083333338f;
  const float S = morphScale;
  // Source: this frame's interpolated positions, or the undeformed frame 0.
  const Vec3* src = framesMoved ? vertices.data() : frameVertices.data();
  // Only modes in the MORPH_A..MORPH_T range bump meshVersion; any other mode returns below
  // without touching the mesh.
  if (morphMode >= MORPH_A && morphMode <= MORPH_T) ++meshVersion;
  switch (morphMode) {
    // Each axis is scaled by a wave in the other coordinates: x and y by z, and z by y and x. This
    // case returns early, so face normals are not recomputed for it.
    case MORPH_A:
      for (int32_t i = 0; i < vertexCount; ++i) {
        const float x = src[i].x, y = src[i].y, z = src[i].z;
        vertices[size_t(i)] = Vec3(
            x * (1.0f + 0.5f * morphX * std::sin(0.35f * c + 0.174f * S * z)),
            y * (1.0f + 0.5f * morphY * std::cos(0.46f * c + 0.13f * S * z)),
            z * (1.0f + morphZ * (0.3f * std::sin(0.57f * c + 0.192f * S * y) +
                                  0.2f * std::cos(0.25f * c + 0.154f * S * x))));
      }
      return;  // normals unchanged
    case MORPH_G: {
      // Height gradient into the texture coordinates, then the twist.
      const float h = morphX * 255.0f;
      // Taking the minimum guards a texCoords array holding fewer than three entries per face.
      const size_t faceTexCount = std::min(texCoords.size() / 3, faces.size());
      for (size_t f = 0; f < faceTexCount; ++f) {
        const uint16_t corner[3] = {faces[f].index0, faces[f].index1, faces[f].index2};
        for (int k = 0; k < 3; ++k) {
          const float y = src[corner[k]].y;
          // g is 1 at or below y=0, falls linearly to 0 at y=h and stays 0 above it. Example:
          // morphX=1 gives h=255, so y=51 maps to (255-51)/255=0.8. A negative h makes g 1
          // everywhere.
          const float g = h != 0.0f ? std::min(std::max(h - y, 0.0f), h) / h : 0.0f;
          texCoords[3 * f + size_t(k)] = Vec2(g, g);
        }
      }
      Twist(*this, src, vertices, vertexNormals, c);
      break;
    }
    case MORPH_Y:
      Twist(*this, src, vertices, vertexNormals, c);
      break;
    case MORPH_T:
      for (int32_t i = 0; i < vertexCount; ++i) {
        const Vec3 p = src[i];
        // The phase lags with distance from the object's position, so the wobble travels outward
        // from it. Normals are rotated by the same matrix from the base normals.
        const float d = glm::length(p - position);
        const float m = c - d * S * 0.05f;
        const Quat q(std::sin(0.52f * m) * morphX * 0.57f, std::cos(1.44f * m) * morphY * 0.34f,
                     std::sin(0.94f * m) * morphZ * 0.78f, 1.0f);
        const Matrix r = RotationQuaternion(q);
        vertices[size_t(i)] = TransformPoint(p, r);
        vertexNormals[size_t(i)] = TransformNormal(baseVertexNormals[size_t(i)], r);
      }
      break;
    default:
      return;
  }
  // Flat environment mapping reads face normals, which must match the deformed positions written
  // above.
  if (NeedsFlatEnv(*this)) RecomputeFaceNormals();
}

// Takes the cross product of the two edges leaving corner 0. faceNormals must be at least as long
// as faces.
void Object3D::RecomputeFaceNormals() {
  for (size_t f = 0; f < faces.size(); ++f) {
    const SceneFace& face = faces[f];
    const Vec3& a = vertices[face.index0];
    faceNormals[f] = SafeNormalise(glm::cross(vertices[face.index1] - a, vertices[face.index2] - a));
  }
}

// Does nothing unless the render mode or a material asks for smooth or flat environment
// coordinates. Each normal's transformed x,y are mapped from -1..1 to 0..1; for example a normal
// turned to (1,0,0) gives (1,0.5).
void Object3D::ComputeEnvTexCoords(const Matrix& view) {
  const bool smooth = renderMode == RENDER_ENVMAP || usesEnvMap;
  const bool flat = NeedsFlatEnv(*this);
  if (!smooth && !flat) return;
  // Only the rotation turns the normals: a sphere map seen from the camera.
  const Matrix m = Mul(rotationMatrix, view);
  auto sphere = [&m](const Vec3& n) {
    const Vec3 t = TransformNormal(n, m);
    return Vec2((t.x + 1.0f) * 0.5f, (t.y + 1.0f) * 0.5f);
  };
  const size_t faceTexCount = std::min(envTexCoords.size() / 3, faces.size());
  if (smooth) {
    // Each vertex is mapped once into vertexEnv, then copied to every face corner that uses it.
    vertexEnv.resize(vertexNormals.size());
    for (size_t v = 0; v < vertexNormals.size(); ++v) vertexEnv[v] = sphere(vertexNormals[v]);
    for (size_t f = 0; f < faceTexCount; ++f) {
      envTexCoords[3 * f] = vertexEnv[faces[f].index0];
      envTexCoords[3 * f + 1] = vertexEnv[faces[f].index1];
      envTexCoords[3 * f + 2] = vertexEnv[faces[f].index2];
    }
  }
  if (flat) {
    for (size_t f = 0; f < faceTexCount; ++f) {
      const Vec2 uv = sphere(faceNormals[f]);
      // All three corners take one sample, so the face shows a single flat colour of the map.
      // flatEnvTexCoords is indexed up to faceTexCount, which comes from envTexCoords' size.
      flatEnvTexCoords[3 * f] = flatEnvTexCoords[3 * f + 1] = flatEnvTexCoords[3 * f + 2] = uv;
    }
  }
}

}  // namespace scene
