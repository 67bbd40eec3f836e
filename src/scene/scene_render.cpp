// Drawing a scene: the camera matrices and their shader constants, the
// fixed-function lights and fog, back-to-front order, and every object's
// faces turned into vertices material by material, straight into the
// renderer's dynamic vertex buffers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "render/constant_table.h"
#include "render/geometry.h"
#include "render/gfx/device.h"
#include "render/renderer.h"
#include "render/resource_cache.h"
#include "scene/scene3d.h"
#include "scene/scene_material.h"

namespace scene {

namespace {

// Projection constants: a fixed 4:3 aspect ratio and depth from 1 to 2000 units; Render scales the
// fog distances by the same 2000.
constexpr float kAspect = 1.3333334f;
constexpr float kNear = 1.0f;
constexpr float kFar = 2000.0f;

// Converts a 0..1 channel to a byte by truncation, keeping only the low 8 bits: 1.0 gives 255, and
// 0.5 gives 127 (127.5 truncated).
uint32_t ColourByte(float v) { return uint32_t(int64_t(v * 255.0f)) & 0xFFu; }

// Hands the matrix to the shader constant slot as a float array starting at m[0][0].
void SetMatrixConstant(int index, const Matrix& m) { SetConstant(index, &m[0][0]); }

// Where texture-coordinate set k of a face corner comes from.
const std::vector<Vec2>* CoordSource(const Object3D& o, int32_t flags) {
  // Precedence runs as follows. The object's environment mode wins first, then the texture's own
  // environment-map flag, then flat environment mapping from either the object or the flag;
  // otherwise the object's ordinary coordinates are used.
  if (o.renderMode == RENDER_ENVMAP) return &o.envTexCoords;
  if (flags & kTextureEnvMap) return &o.envTexCoords;
  if (o.renderMode == RENDER_ENVMAP_FLAT || (flags & kTextureEnvMapFlat)) return &o.flatEnvTexCoords;
  return &o.texCoords;
}

// Copies the position and normal of vertex `index`, plus the object's single vertex colour. These
// fields are shared by MeshVertex and TangentVertex.
template <class V>
void FillCommon(V& v, const Object3D& o, uint16_t index) {
  const Vec3& p = o.vertices[index];
  const Vec3& n = o.vertexNormals[index];
  v.x = p.x;
  v.y = p.y;
  v.z = p.z;
  v.nx = n.x;
  v.ny = n.y;
  v.nz = n.z;
  v.colour = o.vertexColour;
}

// Tangent and binormal exist only in TangentVertex, so callers use this only for that format.
void FillTangent(TangentVertex& v, const Object3D& o, uint16_t index) {
  const Vec3& t = o.tangents[index];
  const Vec3& b = o.binormals[index];
  v.tx = t.x;
  v.ty = t.y;
  v.tz = t.z;
  v.bx = b.x;
  v.by = b.y;
  v.bz = b.z;
}

// Writes a three-component coordinate. An absent source, or an index past its end, gives (0, 0),
// and the third component is always 0.
void SetCoord(float* dst, const std::vector<Vec2>* src, size_t c) {
  if (src && c < src->size()) {
    dst[0] = (*src)[c].x;
    dst[1] = (*src)[c].y;
  } else {
    dst[0] = dst[1] = 0.0f;
  }
  dst[2] = 0.0f;
}

// Writes the vertices of a face group: three per face, corners 0, 1, 2.
template <class V>
void WriteFaces(V* out, const Object3D& o, const FaceGroup& g, const std::vector<Vec2>* const sets[4],
                int setCount) {
  // Coordinate arrays are indexed per face corner, not per vertex. When the object has no ordinary
  // coordinates, every set is written as zeros, even if environment arrays exist.
  const bool textured = !o.texCoords.empty();
  for (int32_t f : g.faces) {
    const SceneFace& face = o.faces[size_t(f)];
    const uint16_t corner[3] = {face.index0, face.index1, face.index2};
    for (int k = 0; k < 3; ++k) {
      // Every field written once, straight into the locked buffer.
      V& v = *out++;
      FillCommon(v, o, corner[k]);
      if constexpr (std::is_same_v<V, TangentVertex>) FillTangent(v, o, corner[k]);
      // Corner k of face f reads element 3f + k, so the third corner of face 5 uses element 17.
      const size_t c = 3 * size_t(f) + size_t(k);
      const bool any = textured;
      SetCoord(v.tex0, any ? sets[0] : nullptr, c);
      SetCoord(v.tex1, any && setCount > 1 ? sets[1] : nullptr, c);
      if constexpr (std::is_same_v<V, TangentVertex>) {
        SetCoord(v.tex2, any && setCount > 2 ? sets[2] : nullptr, c);
        SetCoord(v.tex3, any && setCount > 3 ? sets[3] : nullptr, c);
      }
    }
  }
}

// Writes one vertex per object vertex, in vertex order, for point sprites. The group's faces are
// ignored and every coordinate set is zero.
template <class V>
void WritePoints(V* out, const Object3D& o) {
  for (int32_t i = 0; i < o.vertexCount; ++i) {
    V& v = out[i];
    FillCommon(v, o, uint16_t(i));
    if constexpr (std::is_same_v<V, TangentVertex>) FillTangent(v, o, uint16_t(i));
    SetCoord(v.tex0, nullptr, 0);
    SetCoord(v.tex1, nullptr, 0);
    if constexpr (std::is_same_v<V, TangentVertex>) {
      SetCoord(v.tex2, nullptr, 0);
      SetCoord(v.tex3, nullptr, 0);
    }
  }
}

// Float render states are passed as the float's raw 32-bit pattern in a DWORD.
uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Runs the material's passes around `draw`, which issues one draw call.
template <class Draw>
void DrawPasses(SceneMaterial& m, Draw draw) {
  // Begin returns the pass count; the caller calls End once after this returns.
  const int passes = m.Begin();
  for (int i = 0; i < passes; ++i) {
    m.BeginPass(i);
    draw();
    m.EndPass();
  }
}

// What a face group's vertices are written from this frame, beyond the
// object's drawn arrays: format, texture-coordinate sets, points or faces.
struct GroupLayout {
  // VF_MESH writes MeshVertex (two coordinate sets); any other value writes TangentVertex (four
  // sets).
  int format = VF_MESH;
  bool points = false;
  int setCount = 1;  // sets written (at most 2 for MeshVertex)
  // The array CoordSource picked for each set; unused slots stay null.
  const std::vector<Vec2>* sets[kMaxMaterialTextures] = {};
  int count = 0;     // vertices

  // Environment coordinates are made anew every frame from the camera.
  bool UsesEnvCoords(const Object3D& o) const {
    // Point groups carry no coordinates, and without ordinary coordinates WriteFaces writes zeros.
    // Neither case depends on the camera; otherwise any set taken from an environment array does.
    if (points || o.texCoords.empty()) return false;
    for (int k = 0; k < setCount; ++k)
      if (sets[k] != &o.texCoords) return true;
    return false;
  }
  void Write(void* mem, const Object3D& o, const FaceGroup& g) const {
    if (points) {
      if (format == VF_MESH) WritePoints(static_cast<MeshVertex*>(mem), o);
      else WritePoints(static_cast<TangentVertex*>(mem), o);
    } else if (format == VF_MESH) {
      WriteFaces(static_cast<MeshVertex*>(mem), o, g, sets, setCount);
    } else {
      WriteFaces(static_cast<TangentVertex*>(mem), o, g, sets, setCount);
    }
  }
  // Kept vertices are reused only if they were written with the same format, mode, set count,
  // colour and mesh version. The sources are not compared, because kept groups never read
  // environment arrays.
  bool Matches(const GroupVertices& c, const Object3D& o) const {
    return c.filled && c.format == format && c.points == points && c.setCount == setCount &&
           c.colour == o.vertexColour && c.meshVersion == o.meshVersion;
  }
};

// Writes the group's vertices into its kept static buffer (made, or made
// larger, as needed). False when the device refuses.
bool KeepVertices(gfx::Device* d, GroupVertices& c, const GroupLayout& l, const Object3D& o,
                  const FaceGroup& g) {
  // For example, 100 faces give 300 vertices, times the format's stride in bytes.
  const uint32_t bytes = uint32_t(l.count) * uint32_t(kVertexStride[l.format]);
  // Cleared first so that any failure below leaves the group unfilled, which lets DrawObject try
  // again on a later frame.
  c.filled = false;
  // A buffer of a device that went away lost its storage.
  if (c.buffer && (c.buffer->GetDevice() != d || c.bytes < bytes)) c.buffer.reset();
  uint32_t flags = 0;
  if (!c.buffer) {
    gfx::VertexBuffer* b = nullptr;
    // A write-only managed buffer sized exactly for this group. On failure, DrawObject falls back
    // to the dynamic buffer.
    if (FAILED(d->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &b))) return false;
    c.buffer.reset(b);
    c.bytes = bytes;
  } else {
    // Draws already queued keep the old content.
    flags = D3DLOCK_DISCARD;
  }
  void* mem = nullptr;
  if (FAILED(c.buffer->Lock(0, bytes, &mem, flags))) return false;
  l.Write(mem, o, g);
  if (FAILED(c.buffer->Unlock())) return false;
  // Recorded only after a successful unlock, for Matches to compare on later frames.
  c.format = l.format;
  c.points = l.points;
  c.setCount = l.setCount;
  c.colour = o.vertexColour;
  c.meshVersion = o.meshVersion;
  c.filled = true;
  return true;
}

}  // namespace

// Deleter for the kept buffer's owning pointer: drops one reference and accepts null.
void GroupVertices::Release::operator()(gfx::VertexBuffer* b) const {
  if (b) b->Release();
}

// Draws nothing unless the scene is loaded, a device exists and a camera is current. The
// view-projection constant set here is read back by DrawObject, so this must run first.
void Scene3D::Render(Renderer& r) {
  gfx::Device* d = r.device;
  if (!loaded || !d) return;
  Camera3D* camera = CurrentCamera();
  if (!camera) return;

  // Starts from the renderer's defaults, then sets texture stage 0 to modulate the texture by the
  // vertex diffuse colour. Counter-clockwise faces are culled and the texture factor is opaque
  // black.
  r.RestoreDefaultStates();
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  d->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000u);

  // Camera.
  const Vec3 eye = camera->eye;
  // Y is up. View and projection are stored on the scene and given both to the fixed-function
  // pipeline and to the shader constants.
  view = LookAtLH(eye, camera->target, Vec3(0.0f, 1.0f, 0.0f));
  projection = PerspectiveFovLH(camera->fov, kAspect, kNear, kFar);
  viewProjection = Mul(view, projection);
  const D3DMATRIX dView = ToD3D(view), dProjection = ToD3D(projection);
  d->SetTransform(D3DTS_VIEW, &dView);
  d->SetTransform(D3DTS_PROJECTION, &dProjection);
  SetMatrixConstant(SC_VIEW, view);
  SetMatrixConstant(SC_PROJECTION, projection);
  SetMatrixConstant(SC_VIEWPROJECTION, viewProjection);
  SetConstant(SC_CAMERAPOSITION, &eye.x);

  // Lights.
  Vec3 direction;
  // Each light takes the slot of its index. SC_DIRECTION uses the first light's position,
  // normalised, as a direction; with no lights it points from the eye toward the origin.
  if (!lights.empty()) {
    d->SetRenderState(D3DRS_LIGHTING, 1);
    for (size_t i = 0; i < lights.size(); ++i) {
      d->SetLight(uint32_t(i), &lights[i]->light);
      d->LightEnable(uint32_t(i), 1);
    }
    const D3DVECTOR& p = lights[0]->light.Position;
    direction = SafeNormalise(Vec3(p.x, p.y, p.z));
  } else {
    d->SetRenderState(D3DRS_LIGHTING, 0);
    direction = SafeNormalise(-eye);
  }
  SetConstant(SC_DIRECTION, &direction.x);

  // Fog.
  if (!fogEnable) {
    d->SetRenderState(D3DRS_FOGENABLE, 0);
  } else {
    d->SetRenderState(D3DRS_FOGENABLE, 1);
    d->SetRenderState(D3DRS_RANGEFOGENABLE, 1);
    // Colour is 0xAARRGGBB with alpha 255: red 1, green 0.5 and blue 0 give 0xFFFF7F00.
    d->SetRenderState(D3DRS_FOGCOLOR, 0xFF000000u | ColourByte(fogRed) << 16 |
                                          ColourByte(fogGreen) << 8 | ColourByte(fogBlue));
    d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    // fogNear and fogFar are fractions of the 2000-unit far distance: 0.25 starts the linear,
    // range-based fog at 500 units.
    d->SetRenderState(D3DRS_FOGSTART, FloatBits(fogNear * 2000.0f));
    d->SetRenderState(D3DRS_FOGEND, FloatBits(fogFar * 2000.0f));
  }

  // Back to front: the farthest pivot first.
  for (size_t i = 0; i < objects.size(); ++i) {
    Object3D& o = *objects[i];
    // Environment coordinates depend on the view, so every object rebuilds them each frame before
    // anything is drawn.
    o.ComputeEnvTexCoords(view);
    const Matrix m = Mul(o.worldMatrix, viewProjection);
    // The key is the z of the object's origin after world-view-projection (the product's
    // translation row). Larger keys draw first, and stable_sort keeps list order among equal keys.
    o.depthKey = m[3][2];
    drawList[i] = &o;
  }
  std::stable_sort(drawList.begin(), drawList.end(),
                   [](const Object3D* a, const Object3D* b) { return a->depthKey > b->depthKey; });

  for (Object3D* o : drawList) DrawObject(r, *o);
  // Fixed-function lighting is left off once the scene is drawn.
  d->SetRenderState(D3DRS_LIGHTING, 0);
}

// The world matrix goes both to the fixed-function transform and to SC_WORLD.
// World-view-projection uses the view-projection that Render stored, read back from the constant
// table.
void Scene3D::DrawObject(Renderer& r, Object3D& o) {
  gfx::Device* d = r.device;
  const D3DMATRIX world = ToD3D(o.worldMatrix);
  d->SetTransform(D3DTS_WORLD, &world);
  SetMatrixConstant(SC_WORLD, o.worldMatrix);
  Matrix vp;
  GetConstant(SC_VIEWPROJECTION, &vp[0][0]);
  SetMatrixConstant(SC_WORLDVIEWPROJECTION, Mul(o.worldMatrix, vp));

  // Vertices that changed since the previous frame are likely to change
  // again (a morph, morph frames): those go through the dynamic buffer, and
  // are kept again once they hold still for a frame.
  const bool steady = o.meshVersion == o.drawnMeshVersion;
  // Updated before any group draws, so the next frame compares against this frame's version even
  // when groups are skipped.
  o.drawnMeshVersion = o.meshVersion;
  // One kept buffer per face group, matched by index.
  if (o.groupVertices.size() != o.faceGroups.size()) o.groupVertices.resize(o.faceGroups.size());

  for (size_t gi = 0; gi < o.faceGroups.size(); ++gi) {
    const FaceGroup& g = o.faceGroups[gi];
    SceneMaterial* m = FindSceneMaterial(g.materialId);
    // A group with no known material, or with no faces, draws nothing.
    if (!m || g.faces.empty()) continue;
    GroupLayout l;
    l.format = m->UsesMeshVertex() ? VF_MESH : VF_TANGENT;
    l.points = o.renderMode == RENDER_POINT_SPRITE;
    if (l.points) {
      // Point sprites: size 64 with a minimum of 1, scale factors A = B = 0 and C = 1, and depth
      // testing off. These states are set for every point group.
      d->SetRenderState(D3DRS_POINTSPRITEENABLE, 1);
      d->SetRenderState(D3DRS_POINTSCALEENABLE, 1);
      d->SetRenderState(D3DRS_POINTSIZE, FloatBits(64.0f));
      d->SetRenderState(D3DRS_POINTSIZE_MIN, FloatBits(1.0f));
      d->SetRenderState(D3DRS_POINTSCALE_A, FloatBits(0.0f));
      d->SetRenderState(D3DRS_POINTSCALE_B, FloatBits(0.0f));
      d->SetRenderState(D3DRS_POINTSCALE_C, FloatBits(1.0f));
      d->SetRenderState(D3DRS_ZENABLE, 0);
      // Points write every object vertex, whatever faces the group lists, and no coordinate sets.
      l.count = o.vertexCount;
      l.setCount = 0;
    } else {
      l.count = 3 * int(g.faces.size());
      // A texture count of 0 still writes one set. With 3 textures, MeshVertex keeps 2 sets and
      // TangentVertex keeps all 3.
      const int textures = std::clamp(m->textureCount, 1, kMaxMaterialTextures);
      for (int k = 0; k < textures; ++k) l.sets[k] = CoordSource(o, m->TextureFlags(k));
      l.setCount = l.format == VF_MESH ? std::min(textures, 2) : textures;
    }
    if (l.count <= 0) continue;
    const D3DPRIMITIVETYPE type = l.points ? D3DPT_POINTLIST : D3DPT_TRIANGLELIST;
    // Triangles take three vertices each, so 300 vertices draw 100 primitives.
    const int primitives = l.points ? l.count : l.count / 3;

    GroupVertices& kept = o.groupVertices[gi];
    const DynamicVertexBuffer& dynamic = r.vertexBuffer(l.format);
    // Keeping needs three things: the feature switched on, a vertex declaration for the format
    // (the kept buffer is drawn with the dynamic buffer's declaration), and no camera-dependent
    // coordinates.
    const bool keep = keepGroupVertices && dynamic.declaration && !l.UsesEnvCoords(o);
    // Reuses kept vertices that match and belong to this device. Otherwise it refills them only
    // when the mesh held still since the last draw, or was never kept. For example, a morph
    // changes meshVersion, so that frame goes through the dynamic buffer, and the next unchanged
    // frame keeps the group again.
    if (keep && ((l.Matches(kept, o) && kept.buffer->GetDevice() == d) ||
                 ((steady || !kept.filled) && KeepVertices(d, kept, l, o, g)))) {
      const uint32_t stride = uint32_t(kVertexStride[l.format]);
      DrawPasses(*m, [&] {
        d->SetVertexDeclaration(dynamic.declaration);
        d->SetStreamSource(0, kept.buffer.get(), 0, stride);
        d->DrawPrimitive(type, 0, uint32_t(primitives));
      });
      m->End();
      continue;
    }

    // Fallback path: this frame's vertices go into the renderer's dynamic buffer. If locking
    // fails, the group is skipped for this frame.
    void* mem = r.LockVertices(l.format, l.count);
    if (!mem) continue;
    l.Write(mem, o, g);
    r.UnlockVertices(l.format);
    DrawPasses(*m, [&] { r.DrawVertices(l.format, type, primitives); });
    m->End();
  }
}

}  // namespace scene
