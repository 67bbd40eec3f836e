// Vertex formats, the dynamic buffers' bookkeeping and the screen-space quad
// operations. Buffer locking itself is on the Renderer (renderer.h), which
// owns the buffers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/gfx/d3d9types.h"

class Renderer;

// Format 0: 3D scene meshes.
struct MeshVertex {
  float x, y, z;
  float nx, ny, nz;
  D3DCOLOR colour;
  float tex0[3];
  float tex1[3];
};
// Format 1: 3D scene meshes with tangent space.
struct TangentVertex {
  float x, y, z;
  float nx, ny, nz;
  float tx, ty, tz;
  float bx, by, bz;
  D3DCOLOR colour;
  float tex0[3];
  float tex1[3];
  float tex2[3];
  float tex3[3];
};
// Format 2: pre-transformed screen vertex (x, y in pixels of the current
// target, pixel centres at integer coordinates).
struct ScreenVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
  float tex0[3];
  float tex1[3];
};

static_assert(sizeof(MeshVertex) == 52);
static_assert(offsetof(MeshVertex, nx) == 12 && offsetof(MeshVertex, colour) == 24 &&
              offsetof(MeshVertex, tex0) == 28 && offsetof(MeshVertex, tex1) == 40);
static_assert(sizeof(TangentVertex) == 100);
static_assert(offsetof(TangentVertex, nx) == 12 && offsetof(TangentVertex, tx) == 24 &&
              offsetof(TangentVertex, bx) == 36 && offsetof(TangentVertex, colour) == 48 &&
              offsetof(TangentVertex, tex0) == 52 && offsetof(TangentVertex, tex1) == 64 &&
              offsetof(TangentVertex, tex2) == 76 && offsetof(TangentVertex, tex3) == 88);
static_assert(sizeof(ScreenVertex) == 44);
static_assert(offsetof(ScreenVertex, colour) == 16 && offsetof(ScreenVertex, tex0) == 20 &&
              offsetof(ScreenVertex, tex1) == 32);

enum VertexFormat { VF_MESH = 0, VF_TANGENT = 1, VF_SCREEN = 2, VF_COUNT = 3 };

constexpr int kVertexStride[VF_COUNT] = {52, 100, 44};
constexpr int kInitialVertexCapacity[VF_COUNT] = {50000, 50000, 5000};
constexpr int kIndexCapacity = 5000;  // 16-bit indices; this buffer never grows

struct Point2 { float x, y; };

// Screen quads on the current target; every corner is shifted by -0.5 pixel
// so that texels map to pixels. They draw with the states already set,
// except DrawColouredQuad, which sets its own.
void DrawQuad(Renderer& r, Point2 a, Point2 b);
void DrawQuadUV(Renderer& r, Point2 a, Point2 b, Point2 uvA, Point2 uvB);
// Covers the current viewport; `flip` shows the texture upside down.
void DrawViewportQuad(Renderer& r, bool flip);
// uvA belongs to the bottom-left corner of the viewport, uvB to the top-right.
void DrawViewportQuadUV(Renderer& r, Point2 uvA, Point2 uvB);
// Alpha-blended single-colour quad at depth z (restores the default states
// first, then sets blending and stage 0 to the diffuse colour).
void DrawColouredQuad(Renderer& r, Point2 a, Point2 b, D3DCOLOR colour, float z);
// Writes one quad as two triangles (6 vertices, texture coordinates 0..1)
// into memory the caller has locked; the caller draws a triangle list.
void FillQuadTriangles(ScreenVertex* dest, Point2 a, Point2 b, D3DCOLOR colour);
