/*
 * Renderer's dynamic geometry and the screen-quad helpers built on it. Each vertex format owns one
 * dynamic vertex buffer and its declaration, and all formats share one 16-bit index buffer. A
 * caller locks a count, writes vertices, unlocks, then draws; the draw starts at the first vertex
 * of that format's latest lock. Buffers are filled as rings: positions advance with each lock and
 * wrap to zero with a discarding lock when the next request no longer fits. The quad helpers lock
 * four screen vertices and draw them as a two-triangle fan.
 */
#include "render/geometry.h"

#include <cstring>

#include "platform/log.h"
#include "render/gfx/device.h"
#include "render/renderer.h"

namespace {

// Offsets and types mirror MeshVertex as checked by the static_asserts in geometry.h; changing one
// side without the other breaks every mesh draw.
const D3DVERTEXELEMENT9 kMeshElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    {0, 28, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 40, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
    D3DDECL_END(),
};
const D3DVERTEXELEMENT9 kTangentElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0},
    {0, 36, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BINORMAL, 0},
    {0, 48, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    {0, 52, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 64, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
    {0, 76, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 2},
    {0, 88, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 3},
    D3DDECL_END(),
};
const D3DVERTEXELEMENT9 kScreenElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
    {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    {0, 20, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 32, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
    D3DDECL_END(),
};
// Indexed by VertexFormat, so the order has to follow VF_MESH, VF_TANGENT, VF_SCREEN.
const D3DVERTEXELEMENT9* const kElements[VF_COUNT] = {kMeshElements, kTangentElements,
                                                       kScreenElements};
// Dynamic, write-only buffers allow the DISCARD and NOOVERWRITE locks used below.
constexpr uint32_t kBufferUsage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;

bool ValidFormat(int32_t format) { return format >= 0 && format < VF_COUNT; }

// Pre-transformed vertex on the half-pixel grid, texture coordinates (u, v).
void SetScreenVertex(ScreenVertex& v, float x, float y, float z, D3DCOLOR colour, float u,
                     float tv) {
  // The half-pixel shift puts texel centres on pixel centres; a quad from 0 to 640 covers x -0.5
  // to 639.5.
  v.x = x - 0.5f;
  v.y = y - 0.5f;
  v.z = z;
  v.rhw = 1.0f;
  v.colour = colour;
  v.tex0[0] = u;
  v.tex0[1] = tv;
  // The third texture coordinate and the whole second set are zeroed so the shader never reads
  // stale bytes from an earlier lock.
  v.tex0[2] = 0.0f;
  v.tex1[0] = v.tex1[1] = v.tex1[2] = 0.0f;
}

// Corners run a, (b.x, a.y), b, (a.x, b.y), so the fan's two triangles cover the rectangle
// whichever way a and b are ordered. If the lock fails nothing is drawn and nothing is reported.
void DrawFan(Renderer& r, Point2 a, Point2 b, float z, D3DCOLOR colour, Point2 uvA, Point2 uvB) {
  auto* v = static_cast<ScreenVertex*>(r.LockVertices(VF_SCREEN, 4));
  if (!v) return;
  SetScreenVertex(v[0], a.x, a.y, z, colour, uvA.x, uvA.y);
  SetScreenVertex(v[1], b.x, a.y, z, colour, uvB.x, uvA.y);
  SetScreenVertex(v[2], b.x, b.y, z, colour, uvB.x, uvB.y);
  SetScreenVertex(v[3], a.x, b.y, z, colour, uvA.x, uvB.y);
  r.UnlockVertices(VF_SCREEN);
  r.DrawVertices(VF_SCREEN, D3DPT_TRIANGLEFAN, 2);
}

}  // namespace

// The bookkeeping (stride, capacity, zero positions) is reset even without a device; a failed
// creation only logs, and the null buffer then makes LockVertices and the draws return without
// work.
void Renderer::CreateGeometryBuffers() {
  for (int f = 0; f < VF_COUNT; ++f) {
    DynamicVertexBuffer& vb = vertexBuffers_[f];
    vb = DynamicVertexBuffer{};
    vb.stride = kVertexStride[f];
    vb.capacity = kInitialVertexCapacity[f];
    if (!device) continue;
    HRESULT hr = device->CreateVertexDeclaration(kElements[f], &vb.declaration);
    if (FAILED(hr))
      LogPrintf("ERR: Can't create vertex declaration %d (%s)\n", f, gfx::ErrorName(hr));
    // Sizes come from the initial capacities, e.g. 44 bytes times 5000 screen vertices is 220000
    // bytes.
    hr = device->CreateVertexBuffer(uint32_t(vb.stride * vb.capacity), kBufferUsage, 0,
                                    D3DPOOL_DEFAULT, &vb.buffer);
    if (FAILED(hr)) LogPrintf("ERR: Can't create vertex buffer %d (%s)\n", f, gfx::ErrorName(hr));
  }
  indexBuffer_ = DynamicIndexBuffer{};
  if (!device) return;
  // Two bytes per 16-bit index, 10000 bytes for the 5000 indices.
  HRESULT hr = device->CreateIndexBuffer(kIndexCapacity * 2, kBufferUsage, D3DFMT_INDEX16,
                                         D3DPOOL_DEFAULT, &indexBuffer_.buffer);
  if (FAILED(hr)) LogPrintf("ERR: Can't create index buffer (%s)\n", gfx::ErrorName(hr));
}

// Pointers are nulled after release so a repeated call, or a later Create, does not release twice.
void Renderer::ReleaseGeometryBuffers() {
  for (DynamicVertexBuffer& vb : vertexBuffers_) {
    if (vb.buffer) vb.buffer->Release();
    if (vb.declaration) vb.declaration->Release();
    vb.buffer = nullptr;
    vb.declaration = nullptr;
  }
  if (indexBuffer_.buffer) indexBuffer_.buffer->Release();
  indexBuffer_.buffer = nullptr;
}

// With positions at zero, the next lock of each buffer starts at its beginning and uses DISCARD.
void Renderer::RewindGeometryBuffers() {
  for (DynamicVertexBuffer& vb : vertexBuffers_) vb.position = vb.lastStart = 0;
  indexBuffer_.position = indexBuffer_.lastStart = 0;
}

bool Renderer::GrowVertexBuffer(DynamicVertexBuffer& vb, int32_t count) {
  // The old buffer goes away: close the scene around the swap (only when one
  // is open, so a lock outside a frame does not leave a scene begun).
  if (inScene) {
    EndScene();
    BeginScene();
  }
  LogPrintf("INF: uNumVertex(%d) > LockVertexBuffer(%d), growing buffer\n", count, vb.capacity);
  // The 100 spare vertices leave room so the same count fits with position + count below capacity;
  // locking 6000 screen vertices grows the buffer to 6100.
  vb.capacity = count + 100;
  if (vb.buffer) vb.buffer->Release();
  vb.buffer = nullptr;
  // Position zero makes the next lock a DISCARD one on the new buffer.
  vb.position = 0;
  HRESULT hr = device->CreateVertexBuffer(uint32_t(vb.stride) * uint32_t(vb.capacity),
                                          kBufferUsage, 0, D3DPOOL_DEFAULT, &vb.buffer);
  if (FAILED(hr)) {
    LogPrintf("ERR: Can't create vertex buffer of %d vertices (%s)\n", vb.capacity,
              gfx::ErrorName(hr));
    return false;
  }
  return true;
}

void* Renderer::LockVertices(int32_t format, int32_t count) {
  // Invalid formats, non-positive counts and a missing device all return null; callers test for
  // null before writing.
  if (!ValidFormat(format) || count <= 0 || !device) return nullptr;
  DynamicVertexBuffer& vb = vertexBuffers_[format];
  // An equal count also grows, because the wrap test below needs position + count to stay below
  // capacity.
  if (count >= vb.capacity) {
    // Past the reach of 32-bit byte offsets there is no buffer to grow to.
    if (int64_t(count) + 100 > int64_t(INT32_MAX) / vb.stride) {
      LogPrintf("ERR: Can't lock %d vertices\n", count);
      return nullptr;
    }
    if (!GrowVertexBuffer(vb, count)) return nullptr;
  }
  if (!vb.buffer) return nullptr;
  // Wrap example: capacity 5000, position 4990, count 20 gives 5010, so the lock restarts at
  // vertex 0.
  if (vb.position + count >= vb.capacity) vb.position = 0;
  // A lock at the start discards the whole buffer, so the GPU may keep reading the old contents;
  // later locks promise not to touch vertices already handed out in this round.
  uint32_t flags = vb.position == 0 ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE;
  void* data = nullptr;
  if (FAILED(vb.buffer->Lock(uint32_t(vb.position * vb.stride), uint32_t(count * vb.stride), &data,
                             flags)))
    return nullptr;
  vb.lastLockFlags = flags;
  // lastStart is the vertex DrawVertices and DrawIndexed start from, so a draw belongs to the most
  // recent lock of its format and must come before the next one.
  vb.lastStart = vb.position;
  vb.position += count;
  return data;
}

void Renderer::UnlockVertices(int32_t format) {
  if (!ValidFormat(format) || !vertexBuffers_[format].buffer) return;
  vertexBuffers_[format].buffer->Unlock();
}

// Binds this format's declaration and buffer on every call, so draws of different formats can be
// interleaved.
void Renderer::DrawVertices(int32_t format, D3DPRIMITIVETYPE type, int32_t primitiveCount) {
  if (!ValidFormat(format) || !device || primitiveCount <= 0) return;
  DynamicVertexBuffer& vb = vertexBuffers_[format];
  if (!vb.buffer || !vb.declaration) return;
  device->SetVertexDeclaration(vb.declaration);
  device->SetStreamSource(0, vb.buffer, 0, uint32_t(vb.stride));
  device->DrawPrimitive(type, uint32_t(vb.lastStart), uint32_t(primitiveCount));
}

uint16_t* Renderer::LockIndices(int32_t count) {
  // The index buffer never grows: a request over kIndexCapacity is refused and logged, whatever
  // the buffer's position.
  if (count <= 0 || count > kIndexCapacity) {
    LogPrintf("ERR: Can't lock %d indices, the index buffer holds %d\n", count, kIndexCapacity);
    return nullptr;
  }
  DynamicIndexBuffer& ib = indexBuffer_;
  if (!device || !ib.buffer) return nullptr;
  uint32_t flags = D3DLOCK_NOOVERWRITE;
  // Same ring rule as the vertex buffers, but the first lock after creation or rewind uses
  // NOOVERWRITE, since position zero alone does not switch to DISCARD here.
  if (ib.position + count >= kIndexCapacity) {
    ib.position = 0;
    flags = D3DLOCK_DISCARD;
  }
  void* data = nullptr;
  if (FAILED(ib.buffer->Lock(uint32_t(ib.position * 2), uint32_t(count * 2), &data, flags)))
    return nullptr;
  ib.lastLockFlags = flags;
  ib.lastStart = ib.position;
  ib.position += count;
  return static_cast<uint16_t*>(data);
}

void Renderer::UnlockIndices() {
  if (indexBuffer_.buffer) indexBuffer_.buffer->Unlock();
}

void Renderer::DrawIndexed(int32_t format, D3DPRIMITIVETYPE type, int32_t primitiveCount) {
  if (!ValidFormat(format) || !device || primitiveCount <= 0) return;
  DynamicVertexBuffer& vb = vertexBuffers_[format];
  if (!vb.buffer || !vb.declaration || !indexBuffer_.buffer) return;
  device->SetVertexDeclaration(vb.declaration);
  device->SetIndices(indexBuffer_.buffer);
  device->SetStreamSource(0, vb.buffer, 0, uint32_t(vb.stride));
  // The base vertex is the start of the latest vertex lock, so indices count from that lock's
  // first vertex; the vertex range is the size of that lock, e.g. a lock of 4 at 100 gives base
  // 100 and 4 vertices.
  device->DrawIndexedPrimitive(type, vb.lastStart, 0, uint32_t(vb.position - vb.lastStart),
                               uint32_t(indexBuffer_.lastStart), uint32_t(primitiveCount));
}

// White, opaque vertices with texture coordinates 0..1 over the rectangle.
void DrawQuad(Renderer& r, Point2 a, Point2 b) {
  DrawFan(r, a, b, 0.0f, 0xFFFFFFFFu, Point2{0, 0}, Point2{1, 1});
}

void DrawQuadUV(Renderer& r, Point2 a, Point2 b, Point2 uvA, Point2 uvB) {
  DrawFan(r, a, b, 0.0f, 0xFFFFFFFFu, uvA, uvB);
}

// Flipping swaps the y corners, so texture row v = 0 lands on the viewport's bottom edge.
void DrawViewportQuad(Renderer& r, bool flip) {
  const ViewportCache& vp = r.viewportCache;
  float x0 = float(vp.x), y0 = float(vp.y);
  float x1 = float(vp.x + vp.width), y1 = float(vp.y + vp.height);
  if (flip)
    DrawQuad(r, Point2{x0, y1}, Point2{x1, y0});
  else
    DrawQuad(r, Point2{x0, y0}, Point2{x1, y1});
}

// The first corner is the bottom-left of the viewport and the second the top-right, matching the
// header's rule for uvA and uvB.
void DrawViewportQuadUV(Renderer& r, Point2 uvA, Point2 uvB) {
  const ViewportCache& vp = r.viewportCache;
  DrawQuadUV(r, Point2{float(vp.x), float(vp.y + vp.height)}, Point2{float(vp.x + vp.width), float(vp.y)},
             uvA, uvB);
}

void DrawColouredQuad(Renderer& r, Point2 a, Point2 b, D3DCOLOR colour, float z) {
  // Starts from the default states so that whatever the previous draw left set (textures, blending
  // of other kinds) does not leak into this quad.
  r.RestoreDefaultStates();
  if (gfx::Device* d = r.device) {
    // Culling off so the quad draws whichever way its corners wind; depth test and write on so z
    // places it among the scene.
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ZENABLE, 1);
    d->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Stage 0 selects the diffuse colour for both colour and alpha, so any texture still bound on
    // stage 0 is ignored.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  }
  // Texture coordinates are all zero because no texture is sampled.
  DrawFan(r, a, b, z, colour, Point2{0, 0}, Point2{0, 0});
}

// The triangles are (a, top-right, b) and (a, b, bottom-left); the caller must have locked six
// VF_SCREEN vertices and draws them as a triangle list of 2.
void FillQuadTriangles(ScreenVertex* dest, Point2 a, Point2 b, D3DCOLOR colour) {
  if (!dest) return;
  SetScreenVertex(dest[0], a.x, a.y, 0.0f, colour, 0, 0);
  SetScreenVertex(dest[1], b.x, a.y, 0.0f, colour, 1, 0);
  SetScreenVertex(dest[2], b.x, b.y, 0.0f, colour, 1, 1);
  SetScreenVertex(dest[3], a.x, a.y, 0.0f, colour, 0, 0);
  SetScreenVertex(dest[4], b.x, b.y, 0.0f, colour, 1, 1);
  SetScreenVertex(dest[5], a.x, b.y, 0.0f, colour, 0, 1);
}
