// The gfx device: states, state blocks, targets, frame and draws.
#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/log.h"
#include "render/gfx/device_impl.h"

namespace gfx {

namespace {

// Float-valued render states are stored as their bit pattern in the uint32 state arrays; memcpy
// copies the bits without breaking aliasing rules.
uint32_t F2U(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}
// Reverse of F2U, used when float states such as fog end or depth bias are read back out.
float U2F(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}

D3DMATRIX Identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1;
  return m;
}

// The product goes through a temporary, so `out` may be the same array as `a` or `b`.
void Mul(const float* a, const float* b, float* out) {  // row-major a x b
  float r[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a[i * 4 + k] * b[k * 4 + j];
      r[i * 4 + j] = s;
    }
  memcpy(out, r, sizeof r);
}

// Inverse by cofactors: inv holds the adjugate, det is the first row times its cofactors. On an
// exactly zero determinant `out` is left untouched and false is returned.
bool Invert(const float* m, float* out) {
  float inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  if (det == 0) return false;
  for (int i = 0; i < 16; ++i) out[i] = inv[i] / det;
  return true;
}

// D3DCOLOR packs A, R, G, B from the top byte down; the result is RGBA in 0..1, e.g. 0x80FF0000
// gives {1, 0, 0, 0.502}.
void ColourToFloats(D3DCOLOR c, float* f) {
  f[0] = ((c >> 16) & 0xFF) / 255.0f;
  f[1] = ((c >> 8) & 0xFF) / 255.0f;
  f[2] = (c & 0xFF) / 255.0f;
  f[3] = ((c >> 24) & 0xFF) / 255.0f;
}

// Direct3D's and GL's comparison functions list NEVER, LESS, EQUAL, LESSEQUAL, GREATER, NOTEQUAL,
// GREATEREQUAL, ALWAYS in the same order, so one offset maps them; anything out of range becomes
// ALWAYS.
GLenum CmpFunc(uint32_t d3d) {
  if (d3d < D3DCMP_NEVER || d3d > D3DCMP_ALWAYS) return GL_ALWAYS;
  return GL_NEVER + (d3d - D3DCMP_NEVER);
}

// Factors with no GL counterpart fall back to GL_ONE.
GLenum BlendFactor(uint32_t b) {
  switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
  }
  return GL_ONE;
}

// Source and destination factors with Direct3D's BOTH* forms.
void BlendPair(uint32_t src, uint32_t dst, GLenum* s, GLenum* d) {
  // A BOTH factor sets source and destination together and the destination state is ignored.
  if (src == D3DBLEND_BOTHSRCALPHA) {
    *s = GL_SRC_ALPHA;
    *d = GL_ONE_MINUS_SRC_ALPHA;
  } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
    *s = GL_ONE_MINUS_SRC_ALPHA;
    *d = GL_SRC_ALPHA;
  } else {
    *s = BlendFactor(src);
    *d = BlendFactor(dst);
  }
}

// Unknown operations blend with addition, the Direct3D default.
GLenum BlendEq(uint32_t op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
  }
  return GL_FUNC_ADD;
}

// Direct3D's saturating increment and decrement map to GL_INCR and GL_DECR, which clamp; the
// wrapping ones map to the _WRAP forms. Unknown values keep the stencil.
GLenum StencilOp(uint32_t op) {
  switch (op) {
    case D3DSTENCILOP_ZERO: return GL_ZERO;
    case D3DSTENCILOP_REPLACE: return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT: return GL_INCR;
    case D3DSTENCILOP_DECRSAT: return GL_DECR;
    case D3DSTENCILOP_INVERT: return GL_INVERT;
    case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
  }
  return GL_KEEP;
}

// A separate sentinel is needed because GL_POINTS is 0 and cannot mark a failure.
constexpr GLenum kNoMode = 0xFFFFFFFF;  // GL_POINTS is 0
GLenum PrimitiveMode(D3DPRIMITIVETYPE t) {
  switch (t) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLELIST: return GL_TRIANGLES;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
  }
  return kNoMode;
}

// Primitive count to vertex count: two strip or fan triangles need 4 vertices, two list triangles
// 6. A zero count stays zero for strips and fans instead of becoming 2.
uint32_t VertexCount(D3DPRIMITIVETYPE t, uint32_t n) {
  switch (t) {
    case D3DPT_POINTLIST: return n;
    case D3DPT_LINELIST: return n * 2;
    case D3DPT_LINESTRIP: return n ? n + 1 : 0;
    case D3DPT_TRIANGLELIST: return n * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return n ? n + 2 : 0;
  }
  return 0;
}

// Render states the layer does not carry out, with the value that matches
// what it does anyway: any other value logs a warning once.
struct Unsupported {
  // Each entry pairs a state with the value whose behaviour the layer already has; only other
  // values produce a warning.
  D3DRENDERSTATETYPE state;
  const char* name;
  uint32_t okValue;
};
const Unsupported kUnsupported[] = {
    {D3DRS_LASTPIXEL, "LASTPIXEL", 1},
    {D3DRS_WRAP0, "WRAP0", 0}, {D3DRS_WRAP1, "WRAP1", 0}, {D3DRS_WRAP2, "WRAP2", 0},
    {D3DRS_WRAP3, "WRAP3", 0}, {D3DRS_WRAP4, "WRAP4", 0}, {D3DRS_WRAP5, "WRAP5", 0},
    {D3DRS_WRAP6, "WRAP6", 0}, {D3DRS_WRAP7, "WRAP7", 0},
    {D3DRS_VERTEXBLEND, "VERTEXBLEND", 0},
    {D3DRS_CLIPPLANEENABLE, "CLIPPLANEENABLE", 0},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, "INDEXEDVERTEXBLENDENABLE", 0},
    {D3DRS_TWEENFACTOR, "TWEENFACTOR", 0},
    {D3DRS_ANTIALIASEDLINEENABLE, "ANTIALIASEDLINEENABLE", 0},
    {D3DRS_SRGBWRITEENABLE, "SRGBWRITEENABLE", 0},
    {D3DRS_ENABLEADAPTIVETESSELLATION, "ENABLEADAPTIVETESSELLATION", 0},
};

}  // namespace

// Slots 0, 1, 2 hold view, projection and world, followed by one per texture stage; every other
// transform type gives -1.
int TransformSlot(D3DTRANSFORMSTATETYPE t) {
  if (t == D3DTS_VIEW) return 0;
  if (t == D3DTS_PROJECTION) return 1;
  if (t == D3DTS_WORLD) return 2;
  if (t >= D3DTS_TEXTURE0 && t < D3DTS_TEXTURE0 + kMaxStages) return 3 + (t - D3DTS_TEXTURE0);
  return -1;
}

// ---------------------------------------------------------------------------
// Reference counting

Unknown::~Unknown() = default;

uint32_t Unknown::AddRef() {
  // A surface that belongs to a texture counts its references on the texture, so the surface lives
  // exactly as long as its texture.
  if (auto* s = dynamic_cast<Surface*>(this); s && s->texture_) return s->texture_->AddRef();
  return ++refs_;
}

uint32_t Unknown::Release() {
  // Releasing past zero returns 0 and does nothing more. On the last release the object leaves the
  // device's registry and, for shaders, the device's shader bookkeeping, then deletes itself; the
  // device skips the registry step because it is its own device_.
  if (auto* s = dynamic_cast<Surface*>(this); s && s->texture_) return s->texture_->Release();
  if (refs_ == 0) return 0;
  if (--refs_ > 0) return refs_;
  if (device_ && device_ != this) {
    device_->impl_->objects.erase(this);
    if (auto* shader = dynamic_cast<ShaderBase*>(this)) device_->impl_->ForgetShader(shader->id_);
  }
  delete this;
  return 0;
}

// Drops every reference the set holds and nulls the slots, so a second call does nothing.
void StateSet::ReleaseObjects() {
  for (auto*& t : tex)
    if (t) { t->Release(); t = nullptr; }
  if (decl) { decl->Release(); decl = nullptr; }
  for (auto& s : streams)
    if (s.vb) { s.vb->Release(); s.vb = nullptr; }
  if (ib) { ib->Release(); ib = nullptr; }
  if (vs) { vs->Release(); vs = nullptr; }
  if (ps) { ps->Release(); ps = nullptr; }
}

// Marks every state as part of the set, so Capture and Apply cover all of them.
void StateSet::MarkAll() {
  rsMask.set();
  sampMask.set();
  tssMask.set();
  texMask = (1u << kMaxStages) - 1;
  xfMask = (1u << kTransforms) - 1;
  lightMask = lightEnableMask = (1u << kMaxLights) - 1;
  materialSet = viewportSet = scissorSet = declSet = ibSet = vsSet = psSet = true;
  streamMask = (1u << kMaxStreams) - 1;
}

namespace {
template <class T>
void Ref(T*& slot, T* value) {
  // AddRef comes before Release so that storing the object a slot already holds never lets its
  // count reach zero in between.
  if (value) value->AddRef();
  if (slot) slot->Release();
  slot = value;
}
}  // namespace

// ---------------------------------------------------------------------------
// Device creation

Device::Device() : Unknown(nullptr), impl_(new DeviceImpl) {
  // The device is its own owner; Release tests device_ != this so the device never tries to
  // unregister itself.
  device_ = this;
  impl_->self = this;
}

Device* Device::Create(SDL_Window* window, uint32_t width, uint32_t height, HRESULT* error,
                       std::string* detail) {
  // Fills whichever of `error` and `detail` the caller passed and returns null, so every failure
  // path reports the same way.
  auto fail = [&](HRESULT hr, const std::string& text) -> Device* {
    if (error) *error = hr;
    if (detail) *detail = text;
    return nullptr;
  };
  // Zero or over 16384 back-buffer sizes are refused before any GL work.
  if (!window || width == 0 || height == 0 || width > 16384 || height > 16384)
    return fail(D3DERR_INVALIDCALL, "no window or bad back-buffer size");
  // A 3.3 core context is requested; the version check below refuses anything older.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GLContext ctx = SDL_GL_CreateContext(window);
  if (!ctx) return fail(GFXERR_NOCONTEXT, SDL_GetError());
  // On failure the SDL error text is copied before the context is deleted, since deleting may
  // replace it.
  if (SDL_GL_MakeCurrent(window, ctx) != 0) {
    std::string e = SDL_GetError();
    SDL_GL_DeleteContext(ctx);
    return fail(GFXERR_NOCONTEXT, e);
  }
  // libepoxy reports the version as major * 10 + minor, so 33 is OpenGL 3.3.
  if (epoxy_gl_version() < 33) {
    SDL_GL_DeleteContext(ctx);
    return fail(GFXERR_GLVERSION, "OpenGL 3.3 core is not available");
  }
  // Presentation waits for vertical sync.
  SDL_GL_SetSwapInterval(1);

  Device* d = new Device;
  DeviceImpl& I = *d->impl_;
  I.window = window;
  I.context = ctx;
  I.width = width;
  I.height = height;
  // Mirror-once addressing is core from GL 4.4 and otherwise needs one of the two extensions;
  // without it samplers fall back to plain mirroring.
  I.hasMirrorOnce = epoxy_gl_version() >= 44 ||
                    epoxy_has_gl_extension("GL_ARB_texture_mirror_clamp_to_edge") ||
                    epoxy_has_gl_extension("GL_EXT_texture_mirror_clamp");
  I.hasAniso = epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
               epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
  I.hasS3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
  I.hasFramebufferFetch = epoxy_has_gl_extension("GL_EXT_shader_framebuffer_fetch");
  const char* driver = SDL_GetCurrentVideoDriver();
  // The offscreen driver's window is never shown, which lets Present skip the copy to the window.
  I.unseenWindow = driver && strcmp(driver, "offscreen") == 0;
  if (I.hasAniso) glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &I.maxAniso);

  // A core context draws nothing without a bound vertex array object; this one holds the attribute
  // state set by SpecifyAttribs.
  glGenVertexArrays(1, &I.vao);
  glBindVertexArray(I.vao);
  // Render targets are attached to these two framebuffers rather than switching between many, so
  // binding them once here covers later draws and reads.
  glGenFramebuffers(1, &I.gl.drawFbo);
  glGenFramebuffers(1, &I.gl.readFbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, I.gl.drawFbo);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, I.gl.readFbo);
  glEnable(GL_PROGRAM_POINT_SIZE);
  glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT);  // rows run top-down
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);                     // flat shading
  // Alignment 1 lets rows of any width be uploaded and read tightly packed, e.g. a 3-pixel row of
  // RGB bytes without padding.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glDisable(GL_DITHER);
  // The cache must match the real GL state, otherwise Enable would skip the first change of
  // GL_DITHER.
  I.gl.enabled[GL_DITHER] = false;
  // Each stage gets its own sampler object bound once for good; ApplySamplers only changes
  // parameters of these objects.
  for (int i = 0; i < kMaxStages; ++i) {
    glGenSamplers(1, &I.samplers[i].name);
    glBindSampler(i, I.samplers[i].name);
  }
  glGenVertexArrays(1, &I.fusedVao);
  glGenFramebuffers(1, &I.scratchFbo);
  glGenFramebuffers(1, &I.depthFbo);
  // The depth framebuffer has no colour draw buffer, so it can hold a depth surface alone.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, I.depthFbo);
  glDrawBuffer(GL_NONE);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, I.gl.drawFbo);

  // Back buffer and its automatic depth-stencil surface.
  Texture* bb = nullptr;
  // The back buffer is an ordinary render-target texture; it leaves the registry so the leak count
  // in the destructor ignores it, and the device releases it itself.
  if (FAILED(d->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                              D3DPOOL_DEFAULT, &bb))) {
    std::string e = "can't create the back buffer";
    d->Release();
    return fail(GFX_GL_ERROR(glGetError()), e);
  }
  I.objects.erase(bb);
  I.backBufferTex = bb;
  // The back-buffer surface shares the texture's GL name, so drawing to it writes that texture.
  Surface* s = new Surface(d);
  s->width_ = width;
  s->height_ = height;
  s->format_ = D3DFMT_A8R8G8B8;
  s->glTexture_ = bb->name_;
  I.backBuffer = s;
  Surface* z = nullptr;
  // On failure the device is released, which also frees what was created so far.
  if (FAILED(d->CreateDepthStencilSurface(width, height, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, 1,
                                          &z))) {
    d->Release();
    return fail(GFX_GL_ERROR(glGetError()), "can't create the depth-stencil surface");
  }
  // Like the back buffer, the automatic depth surface is owned directly by the device and kept out
  // of the leak count.
  I.objects.erase(z);
  I.autoDepth = z;
  // Target and depth hold their own references, released separately from backBuffer and autoDepth
  // in the destructor.
  Ref(I.target, I.backBuffer);
  Ref(I.depth, I.autoDepth);
  // Defaults come after the target is set because the default viewport is taken from the target's
  // size.
  I.SetDefaults();
  // A first clear gives the back buffer and the depth surface defined contents (black, depth 1,
  // stencil 0).
  d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0);
  // GL errors from set-up are logged but do not fail creation.
  GLenum e = glGetError();
  if (e != GL_NO_ERROR) LogPrintf("WAR: gfx: GL error %s during device set-up\n", ErrorName(GFX_GL_ERROR(e)));
  if (error) *error = D3D_OK;
  return d;
}

void DeviceImpl::SetDefaults() {
  // Values follow Direct3D's documented defaults; every state not named here starts at 0.
  StateSet& c = cur;
  auto& rs = c.rs;
  rs.fill(0);
  rs[D3DRS_ZENABLE] = D3DZB_TRUE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = 1;
  rs[D3DRS_LASTPIXEL] = 1;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  // Float states are stored as bit patterns, so 1.0 is written through F2U rather than as the
  // integer 1.
  rs[D3DRS_FOGEND] = F2U(1.0f);
  rs[D3DRS_FOGDENSITY] = F2U(1.0f);
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] =
      D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_CLIPPING] = 1;
  rs[D3DRS_LIGHTING] = 1;
  rs[D3DRS_COLORVERTEX] = 1;
  rs[D3DRS_LOCALVIEWER] = 1;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs[D3DRS_POINTSIZE] = F2U(1.0f);
  rs[D3DRS_POINTSIZE_MIN] = F2U(1.0f);
  rs[D3DRS_POINTSIZE_MAX] = F2U(64.0f);
  rs[D3DRS_POINTSCALE_A] = F2U(1.0f);
  rs[D3DRS_MULTISAMPLEANTIALIAS] = 1;
  rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
  rs[D3DRS_POSITIONDEGREE] = 3;
  rs[D3DRS_NORMALDEGREE] = 1;
  rs[D3DRS_MINTESSELLATIONLEVEL] = rs[D3DRS_MAXTESSELLATIONLEVEL] = F2U(1.0f);
  rs[D3DRS_ADAPTIVETESS_Z] = rs[D3DRS_ADAPTIVETESS_W] = F2U(1.0f);
  rs[D3DRS_COLORWRITEENABLE] = rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] =
      rs[D3DRS_COLORWRITEENABLE3] = 0xF;
  rs[D3DRS_BLENDOP] = rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  for (int s = 0; s < kMaxStages; ++s) {
    uint32_t* p = c.samp[s];
    std::fill(p, p + kSamplerStates, 0u);
    p[D3DSAMP_ADDRESSU] = p[D3DSAMP_ADDRESSV] = p[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    p[D3DSAMP_MAGFILTER] = p[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    p[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    p[D3DSAMP_MAXANISOTROPY] = 1;
    uint32_t* t = c.tss[s];
    std::fill(t, t + kStageStates, 0u);
    // Only stage 0 is active by default: it modulates texture and diffuse colour and takes alpha
    // from the texture; later stages are disabled.
    t[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
    t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    // Each stage reads the texture coordinate set of its own index.
    t[D3DTSS_TEXCOORDINDEX] = s;
  }
  for (auto& m : c.xf) m = Identity();
  for (auto& l : c.light) {
    l = D3DLIGHT9{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {1, 1, 1, 0};
    l.Direction = {0, 0, 1};
  }
  c.material = D3DMATERIAL9{};
  // The viewport covers the current target, or the back-buffer size before any target exists, with
  // depth range 0..1.
  c.viewport = {0, 0, target ? target->width_ : width, target ? target->height_ : height, 0, 1};
  c.scissor = {0, 0, int32_t(c.viewport.Width), int32_t(c.viewport.Height)};
  // Every cache and every uniform group is marked out of date so the next draw sets all GL state
  // and uploads all uniforms.
  keyDirty = rasterDirty = attribsDirty = targetDirty = true;
  samplerDirty = textureDirty = 0xFF;
  for (auto& v : groupVersion) ++v;
}

Device::~Device() {
  DeviceImpl& I = *impl_;
  // The context has to be current for the GL deletions below, which may run after another context
  // was made current.
  if (I.context) SDL_GL_MakeCurrent(I.window, I.context);
  I.ProfileReport();
  I.ReleaseFastPaths();
  // State references are dropped before the targets and surfaces they may point at.
  I.cur.ReleaseObjects();
  if (I.recording) {
    I.recording->ReleaseObjects();
    delete I.recording;
    I.recording = nullptr;
  }
  if (I.target) I.target->Release();
  if (I.depth) I.depth->Release();
  I.target = I.depth = nullptr;
  if (I.backBuffer) {
    // The back-buffer surface is deleted directly, with device_ cleared first so it no longer
    // points at the device being torn down.
    I.backBuffer->device_ = nullptr;
    delete I.backBuffer;
  }
  if (I.autoDepth) I.autoDepth->Release();
  if (I.backBufferTex) I.backBufferTex->Release();
  // Objects the program still holds are detached so that their later Release neither touches the
  // registry nor the freed device.
  if (!I.objects.empty()) {
    LogPrintf("WAR: gfx: %zu objects still alive when the device was released\n",
              I.objects.size());
    // The loop walks a copy of the registry, so it stays valid whatever Orphan does to the
    // registry.
    auto alive = I.objects;
    for (auto* u : alive) {
      u->Orphan();
      u->device_ = nullptr;
    }
  }
  for (auto& p : I.programs)
    if (p.second->name) glDeleteProgram(p.second->name);
  for (auto& s : I.samplers) glDeleteSamplers(1, &s.name);
  glDeleteFramebuffers(1, &I.gl.drawFbo);
  glDeleteFramebuffers(1, &I.gl.readFbo);
  if (I.upBuffer) glDeleteBuffers(1, &I.upBuffer);
  if (I.upIndexBuffer) glDeleteBuffers(1, &I.upIndexBuffer);
  glDeleteVertexArrays(1, &I.vao);
  if (I.context) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(I.context));
  delete impl_;
}

uint32_t Device::BackBufferWidth() const { return impl_->width; }
uint32_t Device::BackBufferHeight() const { return impl_->height; }
bool Device::InScene() const { return impl_->inScene; }
uint64_t Device::ProgramsCompiled() const { return impl_->stats.programsCompiled; }
size_t Device::ProgramsKept() const { return impl_->programs.size(); }
const DeviceStats& Device::Stats() const { return impl_->stats; }
SDL_Window* Device::Window() const { return impl_->window; }

void DeviceImpl::Warn(const std::string& what) {
  // Each distinct message is logged once for the life of the device; repeats are dropped.
  if (warned.insert(what).second) LogPrintf("WAR: gfx: %s\n", what.c_str());
}

// ---------------------------------------------------------------------------
// States

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE s, uint32_t v) {
  // While a state block is recorded the value and its mask bit go into the block and GL is not
  // touched.
  if (uint32_t(s) >= kRenderStates) return D3DERR_INVALIDCALL;
  DeviceImpl& I = *impl_;
  if (I.recording) {
    I.recording->rs[s] = v;
    I.recording->rsMask.set(s);
    return D3D_OK;
  }
  // Setting the value a state already has returns at once and marks nothing dirty.
  if (I.cur.rs[s] == v) return D3D_OK;
  I.cur.rs[s] = v;
  // Each change marks only what it affects: the shader key (keyDirty), one uniform group's
  // version, or the fixed GL raster state (rasterDirty).
  switch (s) {
    case D3DRS_SHADEMODE:
    case D3DRS_ALPHATESTENABLE:
    case D3DRS_ALPHAFUNC:
    case D3DRS_FOGENABLE:
    case D3DRS_SPECULARENABLE:
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGVERTEXMODE:
    case D3DRS_RANGEFOGENABLE:
    case D3DRS_LIGHTING:
    case D3DRS_COLORVERTEX:
    case D3DRS_LOCALVIEWER:
    case D3DRS_NORMALIZENORMALS:
    case D3DRS_DIFFUSEMATERIALSOURCE:
    case D3DRS_SPECULARMATERIALSOURCE:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE:
    case D3DRS_POINTSPRITEENABLE:
    case D3DRS_POINTSCALEENABLE: I.keyDirty = true; break;
    case D3DRS_ALPHAREF:
    case D3DRS_TEXTUREFACTOR: ++I.groupVersion[UG_PIXEL]; break;
    case D3DRS_FOGCOLOR:
    case D3DRS_FOGSTART:
    case D3DRS_FOGEND:
    case D3DRS_FOGDENSITY: ++I.groupVersion[UG_FOG]; break;
    case D3DRS_AMBIENT: ++I.groupVersion[UG_LIGHTS]; break;
    case D3DRS_POINTSIZE:
    case D3DRS_POINTSIZE_MIN:
    case D3DRS_POINTSIZE_MAX:
    case D3DRS_POINTSCALE_A:
    case D3DRS_POINTSCALE_B:
    case D3DRS_POINTSCALE_C: ++I.groupVersion[UG_POINT]; break;
    // W-buffering is not available; z-buffering takes its place and a warning is logged once.
    case D3DRS_ZENABLE:
      if (v == D3DZB_USEW) I.Warn("render state ZENABLE = USEW is not supported (z-buffering used)");
      I.rasterDirty = true;
      break;
    case D3DRS_FILLMODE:
    case D3DRS_ZWRITEENABLE:
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
    case D3DRS_CULLMODE:
    case D3DRS_ZFUNC:
    case D3DRS_DITHERENABLE:
    case D3DRS_ALPHABLENDENABLE:
    case D3DRS_STENCILENABLE:
    case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL:
    case D3DRS_STENCILPASS:
    case D3DRS_STENCILFUNC:
    case D3DRS_STENCILREF:
    case D3DRS_STENCILMASK:
    case D3DRS_STENCILWRITEMASK:
    case D3DRS_COLORWRITEENABLE:
    case D3DRS_BLENDOP:
    case D3DRS_SCISSORTESTENABLE:
    case D3DRS_SLOPESCALEDEPTHBIAS:
    case D3DRS_DEPTHBIAS:
    case D3DRS_TWOSIDEDSTENCILMODE:
    case D3DRS_CCW_STENCILFAIL:
    case D3DRS_CCW_STENCILZFAIL:
    case D3DRS_CCW_STENCILPASS:
    case D3DRS_CCW_STENCILFUNC:
    case D3DRS_BLENDFACTOR:
    case D3DRS_SEPARATEALPHABLENDENABLE:
    case D3DRS_SRCBLENDALPHA:
    case D3DRS_DESTBLENDALPHA:
    case D3DRS_BLENDOPALPHA: I.rasterDirty = true; break;
    // Single-sampled targets, always clipped, one colour target: nothing to do.
    case D3DRS_CLIPPING:
    case D3DRS_MULTISAMPLEANTIALIAS:
    case D3DRS_MULTISAMPLEMASK:
    case D3DRS_COLORWRITEENABLE1:
    case D3DRS_COLORWRITEENABLE2:
    case D3DRS_COLORWRITEENABLE3: break;
    // States not handled above warn only for values that differ from what the layer does; unlisted
    // states warn for anything but 0.
    default: {
      bool known = false;
      for (const auto& u : kUnsupported) {
        if (u.state != s) continue;
        known = true;
        if (v != u.okValue)
          I.Warn(std::string("render state ") + u.name + " is not supported, setting ignored");
      }
      if (!known && v != 0)
        I.Warn("render state " + std::to_string(int(s)) + " is not supported, setting ignored");
      break;
    }
  }
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE s, uint32_t* v) {
  if (uint32_t(s) >= kRenderStates || !v) return D3DERR_INVALIDCALL;
  *v = impl_->cur.rs[s];
  return D3D_OK;
}

HRESULT Device::SetSamplerState(uint32_t sampler, D3DSAMPLERSTATETYPE t, uint32_t v) {
  // Sampler state types start at 1, so 0 is refused like an out-of-range type.
  if (sampler >= kMaxStages || uint32_t(t) >= kSamplerStates || t == 0) return D3DERR_INVALIDCALL;
  DeviceImpl& I = *impl_;
  if (I.recording) {
    I.recording->samp[sampler][t] = v;
    // The mask is flat: bit sampler * kSamplerStates + type, e.g. stage 2 type 5 is bit 2 *
    // kSamplerStates + 5.
    I.recording->sampMask.set(sampler * kSamplerStates + t);
    return D3D_OK;
  }
  if (I.cur.samp[sampler][t] == v) return D3D_OK;
  I.cur.samp[sampler][t] = v;
  // The value is stored even when unsupported, so GetSamplerState returns what was set.
  if (t == D3DSAMP_SRGBTEXTURE && v) I.Warn("sampler state SRGBTEXTURE is not supported");
  if ((t == D3DSAMP_ELEMENTINDEX || t == D3DSAMP_DMAPOFFSET) && v)
    I.Warn("sampler states ELEMENTINDEX and DMAPOFFSET are not supported");
  if ((t == D3DSAMP_MINFILTER || t == D3DSAMP_MAGFILTER || t == D3DSAMP_MIPFILTER) &&
      (v == D3DTEXF_PYRAMIDALQUAD || v == D3DTEXF_GAUSSIANQUAD))
    I.Warn("PYRAMIDALQUAD and GAUSSIANQUAD filters are not supported (linear used)");
  if (t == D3DSAMP_ADDRESSU || t == D3DSAMP_ADDRESSV || t == D3DSAMP_ADDRESSW) {
    if (v == D3DTADDRESS_MIRRORONCE && !I.hasMirrorOnce)
      I.Warn("MIRRORONCE addressing is not available on this GL (mirror used)");
  }
  // GL sampler parameters are not set here; the stage's dirty bit makes the next draw apply them
  // in ApplySamplers.
  I.samplerDirty |= 1u << sampler;
  return D3D_OK;
}

HRESULT Device::GetSamplerState(uint32_t sampler, D3DSAMPLERSTATETYPE t, uint32_t* v) {
  if (sampler >= kMaxStages || uint32_t(t) >= kSamplerStates || !v) return D3DERR_INVALIDCALL;
  *v = impl_->cur.samp[sampler][t];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE t, uint32_t v) {
  if (stage >= kMaxStages || uint32_t(t) >= kStageStates || t == 0) return D3DERR_INVALIDCALL;
  DeviceImpl& I = *impl_;
  if (I.recording) {
    I.recording->tss[stage][t] = v;
    I.recording->tssMask.set(stage * kStageStates + t);
    return D3D_OK;
  }
  if (I.cur.tss[stage][t] == v) return D3D_OK;
  I.cur.tss[stage][t] = v;
  // Bump-mapping values and the stage constant reach the shader only as uniforms; every other
  // stage state changes the generated shader, so it dirties the key.
  switch (t) {
    case D3DTSS_BUMPENVMAT00:
    case D3DTSS_BUMPENVMAT01:
    case D3DTSS_BUMPENVMAT10:
    case D3DTSS_BUMPENVMAT11:
    case D3DTSS_BUMPENVLSCALE:
    case D3DTSS_BUMPENVLOFFSET:
    case D3DTSS_CONSTANT: ++I.groupVersion[UG_PIXEL]; break;
    case D3DTSS_COLOROP:
    case D3DTSS_ALPHAOP:
      // Values beyond LERP are unknown operations; they are stored and warned about, not refused.
      if (v > D3DTOP_LERP) I.Warn("texture operation " + std::to_string(v) + " is unknown");
      I.keyDirty = true;
      break;
    default: I.keyDirty = true; break;
  }
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE t, uint32_t* v) {
  if (stage >= kMaxStages || uint32_t(t) >= kStageStates || !v) return D3DERR_INVALIDCALL;
  *v = impl_->cur.tss[stage][t];
  return D3D_OK;
}

HRESULT Device::SetTexture(uint32_t stage, Texture* texture) {
  if (stage >= kMaxStages) return D3DERR_INVALIDCALL;
  DeviceImpl& I = *impl_;
  if (I.recording) {
    Ref(I.recording->tex[stage], texture);
    I.recording->texMask |= 1u << stage;
    return D3D_OK;
  }
  Texture* old = I.cur.tex[stage];
  if (old == texture) return D3D_OK;
  // Only a switch between no texture and some texture changes the shader key; replacing one
  // texture by another needs just a rebind.
  if ((old == nullptr) != (texture == nullptr)) I.keyDirty = true;
  Ref(I.cur.tex[stage], texture);
  I.textureDirty |= 1u << stage;
  return D3D_OK;
}

HRESULT Device::GetTexture(uint32_t stage, Texture** texture) {
  if (stage >= kMaxStages || !texture) return D3DERR_INVALIDCALL;
  *texture = impl_->cur.tex[stage];
  if (*texture) (*texture)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX* m) {
  // The slot is worked out first, but a null matrix is refused before an unsupported transform is
  // warned about.
  int slot = TransformSlot(t);
  if (!m) return D3DERR_INVALIDCALL;
  DeviceImpl& I = *impl_;
  if (slot < 0) {
    I.Warn("transform " + std::to_string(int(t)) + " is not supported");
    return D3DERR_INVALIDCALL;
  }
  if (I.recording) {
    I.recording->xf[slot] = *m;
    I.recording->xfMask |= 1u << slot;
    return D3D_OK;
  }
  // An unchanged matrix marks nothing, so re-setting the same world matrix each draw costs no
  // upload.
  if (memcmp(&I.cur.xf[slot], m, sizeof *m) == 0) return D3D_OK;
  I.cur.xf[slot] = *m;
  // The view matrix also feeds the lights, which ApplyUniforms moves into view space, so it bumps
  // the lights group too.
  if (slot < 3) {
    ++I.groupVersion[UG_TRANSFORM];
    if (slot == 0) ++I.groupVersion[UG_LIGHTS];
  } else {
    ++I.groupVersion[UG_TEXMAT];
  }
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE t, D3DMATRIX* m) {
  int slot = TransformSlot(t);
  if (slot < 0 || !m) return D3DERR_INVALIDCALL;
  *m = impl_->cur.xf[slot];
  return D3D_OK;
}

HRESULT Device::SetLight(uint32_t index, const D3DLIGHT9* light) {
  DeviceImpl& I = *impl_;
  if (!light) return D3DERR_INVALIDCALL;
  if (index >= kMaxLights) {
    I.Warn("lights beyond 8 are not supported");
    return D3DERR_INVALIDCALL;
  }
  // Only point, spot and directional lights are accepted.
  if (light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
  if (I.recording) {
    I.recording->light[index] = *light;
    I.recording->lightMask |= 1u << index;
    return D3D_OK;
  }
  I.cur.light[index] = *light;
  // Light data goes up as uniforms, and the light's type can change the shader, so both are
  // marked.
  ++I.groupVersion[UG_LIGHTS];
  I.keyDirty = true;
  return D3D_OK;
}

HRESULT Device::GetLight(uint32_t index, D3DLIGHT9* light) {
  if (index >= kMaxLights || !light) return D3DERR_INVALIDCALL;
  *light = impl_->cur.light[index];
  return D3D_OK;
}

HRESULT Device::LightEnable(uint32_t index, int enable) {
  DeviceImpl& I = *impl_;
  if (index >= kMaxLights) {
    I.Warn("lights beyond 8 are not supported");
    return D3DERR_INVALIDCALL;
  }
  if (I.recording) {
    I.recording->lightEnable[index] = enable != 0;
    I.recording->lightEnableMask |= 1u << index;
    return D3D_OK;
  }
  // An unchanged enable flag marks nothing; a change alters which lights the shader computes.
  if (I.cur.lightEnable[index] == (enable != 0)) return D3D_OK;
  I.cur.lightEnable[index] = enable != 0;
  I.keyDirty = true;
  return D3D_OK;
}

HRESULT Device::GetLightEnable(uint32_t index, int* enable) {
  if (index >= kMaxLights || !enable) return D3DERR_INVALIDCALL;
  *enable = impl_->cur.lightEnable[index];
  return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  DeviceImpl& I = *impl_;
  if (I.recording) {
    I.recording->material = *m;
    I.recording->materialSet = true;
    return D3D_OK;
  }
  I.cur.material = *m;
  // Material colours are uploaded with the lights group.
  ++I.groupVersion[UG_LIGHTS];
  return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  *m = impl_->cur.material;
  return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* vp) {
  // A zero-width or zero-height viewport is refused.
  if (!vp || vp->Width == 0 || vp->Height == 0) return D3DERR_INVALIDCALL;
  DeviceImpl& I = *impl_;
  if (I.recording) {
    I.recording->viewport = *vp;
    I.recording->viewportSet = true;
    return D3D_OK;
  }
  if (memcmp(&I.cur.viewport, vp, sizeof *vp) == 0) return D3D_OK;
  I.cur.viewport = *vp;
  I.rasterDirty = true;
  // The point group uses the viewport height for point scaling, so it goes stale with the
  // viewport.
  ++I.groupVersion[UG_VIEWPORT];
  ++I.groupVersion[UG_POINT];
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  *vp = impl_->cur.viewport;
  return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* r) {
  if (!r) return D3DERR_INVALIDCALL;
  DeviceImpl& I = *impl_;
  if (I.recording) {
    I.recording->scissor = *r;
    I.recording->scissorSet = true;
    return D3D_OK;
  }
  // Unlike the viewport there is no equality test: every call dirties the raster state.
  I.cur.scissor = *r;
  I.rasterDirty = true;
  return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* r) {
  if (!r) return D3DERR_INVALIDCALL;
  *r = impl_->cur.scissor;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// State blocks

StateBlock::StateBlock(Device* d) : Unknown(d), set_(new StateSet) {}
StateBlock::~StateBlock() {
  // The block owns its set and the references in it.
  set_->ReleaseObjects();
  delete set_;
}

HRESULT Device::BeginStateBlock() {
  DeviceImpl& I = *impl_;
  // Recordings do not nest; a second Begin without End is refused.
  if (I.recording) return D3DERR_INVALIDCALL;
  I.recording = new StateSet;
  return D3D_OK;
}

HRESULT Device::EndStateBlock(StateBlock** block) {
  DeviceImpl& I = *impl_;
  if (!I.recording || !block) return D3DERR_INVALIDCALL;
  StateBlock* b = new StateBlock(this);
  // The block's own empty set is replaced by the recording, which carries exactly the states set
  // while recording.
  delete b->set_;
  b->set_ = I.recording;
  I.recording = nullptr;
  I.objects.insert(b);
  *block = b;
  return D3D_OK;
}

HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE type, StateBlock** block) {
  if (!block) return D3DERR_INVALIDCALL;
  // Every type captures all states; other types only add a warning.
  if (type != D3DSBT_ALL)
    impl_->Warn("pixel-only and vertex-only state blocks capture all states");
  StateBlock* b = new StateBlock(this);
  b->set_->MarkAll();
  impl_->objects.insert(b);
  b->Capture();
  *block = b;
  return D3D_OK;
}

// Only states in the masks are copied, so a recorded block refreshes just the states it recorded;
// object slots take new references.
HRESULT StateBlock::Capture() {
  if (!device_) return D3DERR_INVALIDCALL;
  const StateSet& c = device_->impl_->cur;
  StateSet& s = *set_;
  for (int i = 0; i < kRenderStates; ++i)
    if (s.rsMask[i]) s.rs[i] = c.rs[i];
  for (int st = 0; st < kMaxStages; ++st) {
    for (int t = 0; t < kSamplerStates; ++t)
      if (s.sampMask[st * kSamplerStates + t]) s.samp[st][t] = c.samp[st][t];
    for (int t = 0; t < kStageStates; ++t)
      if (s.tssMask[st * kStageStates + t]) s.tss[st][t] = c.tss[st][t];
    if (s.texMask & (1u << st)) Ref(s.tex[st], c.tex[st]);
  }
  for (int i = 0; i < kTransforms; ++i)
    if (s.xfMask & (1u << i)) s.xf[i] = c.xf[i];
  for (int i = 0; i < kMaxLights; ++i) {
    if (s.lightMask & (1u << i)) s.light[i] = c.light[i];
    if (s.lightEnableMask & (1u << i)) s.lightEnable[i] = c.lightEnable[i];
  }
  if (s.materialSet) s.material = c.material;
  if (s.viewportSet) s.viewport = c.viewport;
  if (s.scissorSet) s.scissor = c.scissor;
  if (s.declSet) Ref(s.decl, c.decl);
  for (int i = 0; i < kMaxStreams; ++i)
    if (s.streamMask & (1u << i)) {
      Ref(s.streams[i].vb, c.streams[i].vb);
      s.streams[i].offset = c.streams[i].offset;
      s.streams[i].stride = c.streams[i].stride;
    }
  if (s.ibSet) Ref(s.ib, c.ib);
  if (s.vsSet) Ref(s.vs, c.vs);
  if (s.psSet) Ref(s.ps, c.ps);
  return D3D_OK;
}

// Replaying through the public setters keeps the equality tests and dirty flags in force; the
// state loops start at 1 because type 0 is not a state and the setters refuse it.
HRESULT StateBlock::Apply() {
  Device* d = device_;
  if (!d) return D3DERR_INVALIDCALL;
  const StateSet& s = *set_;
  for (int i = 0; i < kRenderStates; ++i)
    if (s.rsMask[i]) d->SetRenderState(D3DRENDERSTATETYPE(i), s.rs[i]);
  for (int st = 0; st < kMaxStages; ++st) {
    for (int t = 1; t < kSamplerStates; ++t)
      if (s.sampMask[st * kSamplerStates + t])
        d->SetSamplerState(st, D3DSAMPLERSTATETYPE(t), s.samp[st][t]);
    for (int t = 1; t < kStageStates; ++t)
      if (s.tssMask[st * kStageStates + t])
        d->SetTextureStageState(st, D3DTEXTURESTAGESTATETYPE(t), s.tss[st][t]);
    if (s.texMask & (1u << st)) d->SetTexture(st, s.tex[st]);
  }
  // Slot order of TransformSlot: 0 view, 1 projection, 2 world, then texture stages.
  static const D3DTRANSFORMSTATETYPE kXf[3] = {D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_WORLD};
  for (int i = 0; i < kTransforms; ++i)
    if (s.xfMask & (1u << i))
      d->SetTransform(i < 3 ? kXf[i] : D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + i - 3), &s.xf[i]);
  for (int i = 0; i < kMaxLights; ++i) {
    if (s.lightMask & (1u << i)) d->SetLight(i, &s.light[i]);
    if (s.lightEnableMask & (1u << i)) d->LightEnable(i, s.lightEnable[i]);
  }
  if (s.materialSet) d->SetMaterial(&s.material);
  if (s.viewportSet) d->SetViewport(&s.viewport);
  if (s.scissorSet) d->SetScissorRect(&s.scissor);
  if (s.declSet) d->SetVertexDeclaration(s.decl);
  for (int i = 0; i < kMaxStreams; ++i)
    if (s.streamMask & (1u << i))
      d->SetStreamSource(i, s.streams[i].vb, s.streams[i].offset, s.streams[i].stride);
  if (s.ibSet) d->SetIndices(s.ib);
  if (s.vsSet) d->SetVertexShader(s.vs);
  if (s.psSet) d->SetPixelShader(s.ps);
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Geometry bindings

HRESULT Device::SetVertexDeclaration(VertexDeclaration* decl) {
  DeviceImpl& I = *impl_;
  if (I.recording) {
    Ref(I.recording->decl, decl);
    I.recording->declSet = true;
    return D3D_OK;
  }
  // Setting the current declaration again does nothing; a new one changes attribute layout and
  // shader key.
  if (I.cur.decl == decl) return D3D_OK;
  Ref(I.cur.decl, decl);
  I.attribsDirty = I.keyDirty = true;
  return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(VertexDeclaration** decl) {
  if (!decl) return D3DERR_INVALIDCALL;
  *decl = impl_->cur.decl;
  if (*decl) (*decl)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetStreamSource(uint32_t stream, VertexBuffer* vb, uint32_t offset,
                                uint32_t stride) {
  if (stream >= kMaxStreams) return D3DERR_INVALIDCALL;
  DeviceImpl& I = *impl_;
  // The same code writes either the recording or the current set, but the equality shortcut only
  // applies to the current set.
  StateSet* s = I.recording ? I.recording : &I.cur;
  auto& st = s->streams[stream];
  if (!I.recording && st.vb == vb && st.offset == offset && st.stride == stride) return D3D_OK;
  Ref(st.vb, vb);
  st.offset = offset;
  st.stride = stride;
  if (I.recording) I.recording->streamMask |= 1u << stream;
  else I.attribsDirty = true;
  return D3D_OK;
}

HRESULT Device::SetIndices(IndexBuffer* ib) {
  DeviceImpl& I = *impl_;
  if (I.recording) {
    Ref(I.recording->ib, ib);
    I.recording->ibSet = true;
    return D3D_OK;
  }
  // No dirty flag: the index buffer is bound at draw time from cur.ib.
  Ref(I.cur.ib, ib);
  return D3D_OK;
}

HRESULT Device::SetVertexShader(VertexShader* vs) {
  DeviceImpl& I = *impl_;
  if (I.recording) {
    Ref(I.recording->vs, vs);
    I.recording->vsSet = true;
    return D3D_OK;
  }
  if (I.cur.vs == vs) return D3D_OK;
  Ref(I.cur.vs, vs);
  I.keyDirty = true;
  return D3D_OK;
}

HRESULT Device::GetVertexShader(VertexShader** vs) {
  if (!vs) return D3DERR_INVALIDCALL;
  *vs = impl_->cur.vs;
  if (*vs) (*vs)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetPixelShader(PixelShader* ps) {
  DeviceImpl& I = *impl_;
  if (I.recording) {
    Ref(I.recording->ps, ps);
    I.recording->psSet = true;
    return D3D_OK;
  }
  if (I.cur.ps == ps) return D3D_OK;
  Ref(I.cur.ps, ps);
  I.keyDirty = true;
  return D3D_OK;
}

HRESULT Device::GetPixelShader(PixelShader** ps) {
  if (!ps) return D3DERR_INVALIDCALL;
  *ps = impl_->cur.ps;
  if (*ps) (*ps)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetVertexShaderUniform(const char* name, const float* data, uint32_t count) {
  // Uniforms go to the current shader object; without one the call is refused.
  if (!impl_->cur.vs) return D3DERR_INVALIDCALL;
  return impl_->cur.vs->SetUniform(name, data, count);
}
HRESULT Device::SetPixelShaderUniform(const char* name, const float* data, uint32_t count) {
  if (!impl_->cur.ps) return D3DERR_INVALIDCALL;
  return impl_->cur.ps->SetUniform(name, data, count);
}
HRESULT Device::SetPixelShaderSampler(const char* name, uint32_t stage) {
  if (!impl_->cur.ps) return D3DERR_INVALIDCALL;
  return impl_->cur.ps->SetSampler(name, stage);
}
HRESULT Device::SetVertexShaderSampler(const char* name, uint32_t stage) {
  if (!impl_->cur.vs) return D3DERR_INVALIDCALL;
  return impl_->cur.vs->SetSampler(name, stage);
}

// ---------------------------------------------------------------------------
// GL state cache

bool DeviceImpl::Enable(GLenum cap, bool on) {
  // Returns true only when GL was changed; a cap not yet in the cache counts as changed the first
  // time.
  auto it = gl.enabled.find(cap);
  if (it != gl.enabled.end() && it->second == on) return false;
  gl.enabled[cap] = on;
  if (on) glEnable(cap);
  else glDisable(cap);
  ++stats.glStateChanges;
  return true;
}

void DeviceImpl::ActiveUnit(int unit) {
  // Cached, so repeated binds on the same unit skip glActiveTexture.
  if (gl.activeUnit == GLuint(unit)) return;
  glActiveTexture(GL_TEXTURE0 + unit);
  gl.activeUnit = unit;
}

void DeviceImpl::BindTexture(int unit, GLuint name) {
  // A unit already holding the name is left alone; otherwise that unit becomes active first.
  if (gl.textures[unit] == name) return;
  ActiveUnit(unit);
  glBindTexture(GL_TEXTURE_2D, name);
  gl.textures[unit] = name;
  ++stats.glStateChanges;
}

void DeviceImpl::ApplyTarget() {
  // Re-attaches the target's texture level and, when attached, the depth renderbuffer to the draw
  // framebuffer; an incomplete framebuffer only warns.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl.drawFbo);
  Surface* t = target;
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         t ? t->glTexture_ : 0, t ? t->level_ : 0);
  // The depth surface is attached only while a draw or clear needs it.
  const bool attach = depth && depthOn;
  glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                            attach ? depth->renderbuffer_ : 0);
  // The raster state reads depthAttached, so depth and stencil tests stay off while no depth
  // surface is attached.
  depthAttached = attach;
  GLenum st = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
  if (st != GL_FRAMEBUFFER_COMPLETE) Warn("render target is incomplete (status " + std::to_string(st) + ")");
  targetDirty = false;
  rasterDirty = true;  // depth test depends on having a depth surface
}

void DeviceImpl::AttachForRead(Surface* s) {
  // Reads go through their own framebuffer, so a blit source never disturbs the draw framebuffer's
  // attachments.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, gl.readFbo);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s->glTexture_,
                         s->level_);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
}

void DeviceImpl::ApplyRaster() {
  // The flag is cleared first; each GL call below is skipped when the cached value already
  // matches.
  rasterDirty = false;
  const auto& rs = cur.rs;
  ++stats.glStateChanges;
  // Depth.
  bool z = rs[D3DRS_ZENABLE] != D3DZB_FALSE && depthAttached;
  // The depth function and write mask are only updated while the test is on, and are set again
  // when it next turns on.
  Enable(GL_DEPTH_TEST, z);
  if (z) {
    GLenum f = CmpFunc(rs[D3DRS_ZFUNC]);
    if (gl.depthFunc != f) glDepthFunc(gl.depthFunc = f);
    bool m = rs[D3DRS_ZWRITEENABLE] != 0;
    if (gl.depthMask != m) glDepthMask(gl.depthMask = m);
  }
  // Blending.
  bool blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
  Enable(GL_BLEND, blend);
  if (blend) {
    GLenum s, d, sa, da;
    // Colour factors come from SRCBLEND and DESTBLEND; alpha uses the same unless separate alpha
    // blending is on.
    BlendPair(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], &s, &d);
    GLenum eq = BlendEq(rs[D3DRS_BLENDOP]), eqa = eq;
    sa = s;
    da = d;
    if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
      BlendPair(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], &sa, &da);
      eqa = BlendEq(rs[D3DRS_BLENDOPALPHA]);
    }
    if (gl.blendSrc != s || gl.blendDst != d || gl.blendSrcA != sa || gl.blendDstA != da) {
      glBlendFuncSeparate(s, d, sa, da);
      gl.blendSrc = s, gl.blendDst = d, gl.blendSrcA = sa, gl.blendDstA = da;
    }
    if (gl.blendEq != eq || gl.blendEqA != eqa) {
      glBlendEquationSeparate(eq, eqa);
      gl.blendEq = eq, gl.blendEqA = eqa;
    }
    // blendColorSet forces the first upload even when the cached colour happens to equal the
    // state.
    uint32_t bf = rs[D3DRS_BLENDFACTOR];
    if (!gl.blendColorSet || gl.blendColor != bf) {
      float c[4];
      ColourToFloats(bf, c);
      glBlendColor(c[0], c[1], c[2], c[3]);
      gl.blendColor = bf;
      gl.blendColorSet = true;
    }
  }
  // Culling: front faces are clockwise on screen, which is counter-clockwise
  // in GL's window coordinates here (rows run top-down).
  uint32_t cull = rs[D3DRS_CULLMODE];
  // Any other cull mode (none) disables culling.
  Enable(GL_CULL_FACE, cull == D3DCULL_CW || cull == D3DCULL_CCW);
  if (cull == D3DCULL_CW || cull == D3DCULL_CCW) {
    GLenum f = cull == D3DCULL_CW ? GL_FRONT : GL_BACK;
    if (gl.cullFace != f) glCullFace(gl.cullFace = f);
  }
  // Unknown fill modes draw solid.
  GLenum pm = rs[D3DRS_FILLMODE] == D3DFILL_POINT       ? GL_POINT
              : rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                                        : GL_FILL;
  if (gl.polygonMode != pm) glPolygonMode(GL_FRONT_AND_BACK, gl.polygonMode = pm);
  // Bit 0 is red, 1 green, 2 blue, 3 alpha, e.g. 0x7 writes colour and keeps alpha.
  uint32_t cm = rs[D3DRS_COLORWRITEENABLE] & 0xF;
  if (gl.colorMask != cm) {
    glColorMask(cm & 1, (cm >> 1) & 1, (cm >> 2) & 1, (cm >> 3) & 1);
    gl.colorMask = cm;
  }
  // Viewport and scissor (rows top-down, so Direct3D's y is GL's y).
  const D3DVIEWPORT9& vp = cur.viewport;
  // The viewport's x and y go to GL unchanged, since rows run top-down.
  GLint v[4] = {GLint(vp.X), GLint(vp.Y), GLint(vp.Width), GLint(vp.Height)};
  if (memcmp(gl.viewport, v, sizeof v) != 0) {
    glViewport(v[0], v[1], v[2], v[3]);
    memcpy(gl.viewport, v, sizeof v);
  }
  if (gl.depthRange[0] != vp.MinZ || gl.depthRange[1] != vp.MaxZ) {
    glDepthRange(vp.MinZ, vp.MaxZ);
    gl.depthRange[0] = vp.MinZ;
    gl.depthRange[1] = vp.MaxZ;
  }
  bool sc = rs[D3DRS_SCISSORTESTENABLE] != 0;
  Enable(GL_SCISSOR_TEST, sc);
  if (sc) {
    const RECT& r = cur.scissor;
    // GL takes width and height; a rectangle with right below left becomes width 0 instead of a
    // negative size.
    GLint s[4] = {r.left, r.top, std::max(0, r.right - r.left), std::max(0, r.bottom - r.top)};
    if (memcmp(gl.scissor, s, sizeof s) != 0) {
      glScissor(s[0], s[1], s[2], s[3]);
      memcpy(gl.scissor, s, sizeof s);
    }
  }
  // Stencil.
  bool stencil = rs[D3DRS_STENCILENABLE] != 0 && depthAttached;
  // Like depth, stencil needs an attached depth-stencil surface.
  Enable(GL_STENCIL_TEST, stencil);
  if (stencil) {
    bool two = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
    // Face 1 takes the CCW states only in two-sided mode; otherwise both faces use the same
    // states.
    for (int face = 0; face < 2; ++face) {
      bool ccw = face == 1 && two;
      GLenum f = CmpFunc(rs[ccw ? D3DRS_CCW_STENCILFUNC : D3DRS_STENCILFUNC]);
      // The stencil is 8 bits, so only the low byte of the reference counts.
      GLint ref = GLint(rs[D3DRS_STENCILREF] & 0xFF);
      GLuint mask = rs[D3DRS_STENCILMASK];
      GLenum ops[3] = {StencilOp(rs[ccw ? D3DRS_CCW_STENCILFAIL : D3DRS_STENCILFAIL]),
                       StencilOp(rs[ccw ? D3DRS_CCW_STENCILZFAIL : D3DRS_STENCILZFAIL]),
                       StencilOp(rs[ccw ? D3DRS_CCW_STENCILPASS : D3DRS_STENCILPASS])};
      GLenum glFace = face == 0 ? GL_FRONT : GL_BACK;
      if (gl.stFunc[face] != f || gl.stRef[face] != ref || gl.stMask[face] != mask) {
        glStencilFuncSeparate(glFace, f, ref, mask);
        gl.stFunc[face] = f, gl.stRef[face] = ref, gl.stMask[face] = mask;
      }
      if (memcmp(gl.stOps[face], ops, sizeof ops) != 0) {
        glStencilOpSeparate(glFace, ops[0], ops[1], ops[2]);
        memcpy(gl.stOps[face], ops, sizeof ops);
      }
    }
    GLuint wm = rs[D3DRS_STENCILWRITEMASK];
    if (gl.stWriteMask != wm) glStencilMask(gl.stWriteMask = wm);
  }
  // Depth bias: Direct3D's bias is in depth units, GL's in steps of 2^-24.
  float slope = U2F(rs[D3DRS_SLOPESCALEDEPTHBIAS]), bias = U2F(rs[D3DRS_DEPTHBIAS]);
  // Example: a bias of 0.0001 becomes 0.0001 * 16777216, about 1677.7 GL units.
  bool offs = slope != 0 || bias != 0;
  Enable(GL_POLYGON_OFFSET_FILL, offs);
  Enable(GL_POLYGON_OFFSET_LINE, offs);
  Enable(GL_POLYGON_OFFSET_POINT, offs);
  // The offset is only updated while enabled, against values cached before scaling.
  if (offs && (gl.offsetFactor != slope || gl.offsetUnits != bias)) {
    glPolygonOffset(slope, bias * 16777216.0f);
    gl.offsetFactor = slope;
    gl.offsetUnits = bias;
  }
  // Dithering follows the state after the device set-up disabled it.
  Enable(GL_DITHER, rs[D3DRS_DITHERENABLE] != 0);
}

GLuint DeviceImpl::Sampler(int unit) { return samplers[unit].name; }

// Only stages with a dirty bit are visited; each GL parameter is set only when it differs from the
// sampler's cache.
void DeviceImpl::ApplySamplers() {
  for (int i = 0; i < kMaxStages; ++i) {
    if (!(samplerDirty & (1u << i))) continue;
    const uint32_t* s = cur.samp[i];
    SamplerCache& c = samplers[i];
    GLuint n = c.name;
    static const GLenum kWrapParam[3] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R};
    for (int a = 0; a < 3; ++a) {
      GLint w;
      // U, V and W are consecutive states, so index a picks the matching GL wrap parameter;
      // unknown modes wrap.
      switch (s[D3DSAMP_ADDRESSU + a]) {
        case D3DTADDRESS_MIRROR: w = GL_MIRRORED_REPEAT; break;
        case D3DTADDRESS_CLAMP: w = GL_CLAMP_TO_EDGE; break;
        case D3DTADDRESS_BORDER: w = GL_CLAMP_TO_BORDER; break;
        case D3DTADDRESS_MIRRORONCE: w = hasMirrorOnce ? GL_MIRROR_CLAMP_TO_EDGE : GL_MIRRORED_REPEAT; break;
        default: w = GL_REPEAT; break;
      }
      if (c.wrap[a] != w) glSamplerParameteri(n, kWrapParam[a], c.wrap[a] = w);
    }
    uint32_t mag = s[D3DSAMP_MAGFILTER], min = s[D3DSAMP_MINFILTER], mip = s[D3DSAMP_MIPFILTER];
    bool aniso = mag == D3DTEXF_ANISOTROPIC || min == D3DTEXF_ANISOTROPIC;
    // LINEAR and every filter above it, anisotropic included, count as linear here.
    auto lin = [](uint32_t f) { return f >= D3DTEXF_LINEAR; };
    GLint gmag = lin(mag) ? GL_LINEAR : GL_NEAREST;
    GLint gmin;
    // A mip filter of NONE gives a filter without mipmaps; POINT picks the nearest level; anything
    // else blends levels.
    if (mip == D3DTEXF_NONE) gmin = lin(min) ? GL_LINEAR : GL_NEAREST;
    else if (mip == D3DTEXF_POINT) gmin = lin(min) ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else gmin = lin(min) ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    if (nearestStages & (1u << i)) gmag = gmin = GL_NEAREST;  // one texel per pixel
    if (c.magFilter != gmag) glSamplerParameteri(n, GL_TEXTURE_MAG_FILTER, c.magFilter = gmag);
    if (c.minFilter != gmin) glSamplerParameteri(n, GL_TEXTURE_MIN_FILTER, c.minFilter = gmin);
    float border[4];
    ColourToFloats(s[D3DSAMP_BORDERCOLOR], border);
    if (memcmp(c.border, border, sizeof border) != 0) {
      glSamplerParameterfv(n, GL_TEXTURE_BORDER_COLOR, border);
      memcpy(c.border, border, sizeof border);
    }
    float bias = U2F(s[D3DSAMP_MIPMAPLODBIAS]);
    if (c.lodBias != bias) glSamplerParameterf(n, GL_TEXTURE_LOD_BIAS, c.lodBias = bias);
    // MAXMIPLEVEL names the most detailed level to use, which is GL's minimum LOD.
    float minLod = float(s[D3DSAMP_MAXMIPLEVEL]);
    if (c.minLod != minLod) glSamplerParameterf(n, GL_TEXTURE_MIN_LOD, c.minLod = minLod);
    if (hasAniso) {
      // The requested degree is at least 1 and at most the hardware's, e.g. 0 becomes 1 and 16
      // becomes 8 on a GL that allows 8.
      float a = aniso ? std::min(float(std::max(1u, s[D3DSAMP_MAXANISOTROPY])), maxAniso) : 1.0f;
      if (c.aniso != a) glSamplerParameterf(n, GL_TEXTURE_MAX_ANISOTROPY_EXT, c.aniso = a);
    } else if (aniso) {
      Warn("anisotropic filtering is not available on this GL (linear used)");
    }
    ++stats.glStateChanges;
  }
  // All pending stages were handled above, so every dirty bit is cleared.
  samplerDirty = 0;
}

void DeviceImpl::ApplyTextures() {
  for (int i = 0; i < kMaxStages; ++i) {
    if (!(textureDirty & (1u << i))) continue;
    // A null texture binds name 0.
    Texture* t = cur.tex[i];
    BindTexture(i, t ? t->name_ : 0);
  }
  textureDirty = 0;
}

// ---------------------------------------------------------------------------
// Frame

HRESULT Device::Clear(uint32_t count, const D3DRECT* rects, uint32_t flags, D3DCOLOR colour,
                      float z, uint32_t stencil) {
  DeviceImpl& I = *impl_;
  // A clear needs a colour target; depth or stencil clears also need a depth surface, and
  // rectangles a non-null array.
  if (!I.target) return D3DERR_INVALIDCALL;
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !I.depth) return D3DERR_INVALIDCALL;
  if (count && !rects) return D3DERR_INVALIDCALL;
  // The viewport, intersected with the scissor rectangle when it is on.
  const D3DVIEWPORT9& vp = I.cur.viewport;
  // RECT form: right and bottom are exclusive, e.g. viewport (0, 0, 640, 480) gives (0, 0, 640,
  // 480).
  RECT area{int32_t(vp.X), int32_t(vp.Y), int32_t(vp.X + vp.Width), int32_t(vp.Y + vp.Height)};
  if (I.cur.rs[D3DRS_SCISSORTESTENABLE]) {
    area.left = std::max(area.left, I.cur.scissor.left);
    area.top = std::max(area.top, I.cur.scissor.top);
    area.right = std::min(area.right, I.cur.scissor.right);
    area.bottom = std::min(area.bottom, I.cur.scissor.bottom);
  }
  // With fast paths on, whole-target colour clears and all depth or stencil clears can be recorded
  // instead of run now.
  const bool fast = FastPaths();
  const int32_t tw = int32_t(I.target->width_), th = int32_t(I.target->height_);
  // A clear of the whole colour surface only records its colour.
  if ((flags & D3DCLEAR_TARGET) && fast && count == 0 && area.left <= 0 && area.top <= 0 &&
      area.right >= tw && area.bottom >= th && I.LazyClear(I.target, colour))
    flags &= ~uint32_t(D3DCLEAR_TARGET);
  // Depth and stencil clears wait on the depth surface until a draw needs it.
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && fast) {
    // Recorded rectangles are clipped to the area shared by the target and the depth surface.
    const RECT limit{0, 0, std::min(tw, int32_t(I.depth->width_)),
                     std::min(th, int32_t(I.depth->height_))};
    // Each rectangle is clipped to the clear area and that limit; empty results are skipped, and
    // depth is clamped to 0..1 and stencil cut to 8 bits as GL would.
    auto record = [&](RECT r) {
      r.left = std::max({r.left, area.left, limit.left});
      r.top = std::max({r.top, area.top, limit.top});
      r.right = std::min({r.right, area.right, limit.right});
      r.bottom = std::min({r.bottom, area.bottom, limit.bottom});
      if (r.right <= r.left || r.bottom <= r.top) return;
      I.RecordDepthClear(I.depth, r, (flags & D3DCLEAR_ZBUFFER) != 0, std::clamp(z, 0.0f, 1.0f),
                         (flags & D3DCLEAR_STENCIL) != 0, uint8_t(stencil & 0xFF));
    };
    if (count == 0) record(area);
    for (uint32_t i = 0; i < count; ++i) record({rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2});
    // Depth and stencil are fully handled by the recordings, so GL does not clear them now.
    flags &= ~uint32_t(D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
  }
  // When everything was recorded, no GL work is needed.
  if (!(flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) return D3D_OK;

  const bool needDepth = (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) != 0;
  if (flags & D3DCLEAR_TARGET) I.WillWrite(I.target);
  if (needDepth) I.MaterializeDepth(I.depth);
  // Without fast paths the depth surface stays attached; with them it is attached only when GL
  // clears depth or stencil now.
  I.depthOn = !fast || needDepth;
  if (I.targetDirty || I.depthAttached != (I.depth && I.depthOn)) I.ApplyTarget();
  else glBindFramebuffer(GL_DRAW_FRAMEBUFFER, I.gl.drawFbo);
  GLbitfield bits = 0;
  if (flags & D3DCLEAR_TARGET) {
    float c[4];
    ColourToFloats(colour, c);
    glClearColor(c[0], c[1], c[2], c[3]);
    // GL's colour mask also masks clears, so it is opened fully and the cache updated.
    if (I.gl.colorMask != 0xF) glColorMask(1, 1, 1, 1), I.gl.colorMask = 0xF;
    bits |= GL_COLOR_BUFFER_BIT;
  }
  if (flags & D3DCLEAR_ZBUFFER) {
    glClearDepth(std::clamp(z, 0.0f, 1.0f));
    // The depth write mask also masks depth clears.
    if (!I.gl.depthMask) glDepthMask(I.gl.depthMask = true);
    bits |= GL_DEPTH_BUFFER_BIT;
  }
  Surface* ds = needDepth ? I.depth : nullptr;
  // Depth and stencil share each pixel: clearing the depth alone keeps the
  // stencil bits, a read-modify-write per pixel. When the stencil plane is
  // known to hold one value, storing that value again with the depth leaves
  // the same content at the cost of a plain store.
  bool stencilBits = (flags & D3DCLEAR_STENCIL) != 0;
  uint32_t stencilClear = stencil & 0xFF;
  // This path needs `ds`, which is set whenever the depth flag is still on.
  if ((flags & D3DCLEAR_ZBUFFER) && !stencilBits && ds->stencilUniform_) {
    stencilBits = true;
    stencilClear = ds->stencilValue_;
  }
  if (stencilBits) {
    glClearStencil(GLint(stencilClear));
    // The stencil write mask also masks stencil clears.
    if (I.gl.stWriteMask != 0xFFFFFFFFu) glStencilMask(I.gl.stWriteMask = 0xFFFFFFFFu);
    bits |= GL_STENCIL_BUFFER_BIT;
  }
  // GL's framebuffer is the area common to all attachments: the target and
  // the depth surface when attached, which may be larger. Mesa treats a
  // scissor that does not cover a whole attachment as a partial clear and
  // draws it as a quad, so a clear of the whole common area goes without the
  // scissor (GL clears only that area either way).
  int32_t fbW = tw, fbH = th;
  // The depth surface only limits the framebuffer while it is attached.
  if (I.depthAttached) {
    fbW = std::min(fbW, int32_t(I.depth->width_));
    fbH = std::min(fbH, int32_t(I.depth->height_));
  }
  auto clearRect = [&](RECT r) {
    r.left = std::max(r.left, area.left);
    r.top = std::max(r.top, area.top);
    r.right = std::min(r.right, area.right);
    r.bottom = std::min(r.bottom, area.bottom);
    if (r.right <= r.left || r.bottom <= r.top) return;
    // A rectangle covering the whole common area clears without the scissor; any smaller one is
    // scissored to its bounds.
    if (r.left <= 0 && r.top <= 0 && r.right >= fbW && r.bottom >= fbH) {
      I.Enable(GL_SCISSOR_TEST, false);
    } else {
      I.Enable(GL_SCISSOR_TEST, true);
      GLint s[4] = {r.left, r.top, r.right - r.left, r.bottom - r.top};
      if (memcmp(I.gl.scissor, s, sizeof s) != 0) {
        glScissor(s[0], s[1], s[2], s[3]);
        memcpy(I.gl.scissor, s, sizeof s);
      }
    }
    I.ProfileBegin();
    glClear(bits);
    I.ProfileEnd("clear", false);
  };
  if (count == 0) clearRect(area);
  for (uint32_t i = 0; i < count; ++i) clearRect({rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2});
  // What is known of the depth surface's content is updated only for clears GL ran here; `whole`
  // needs no rectangles, an area covering the whole surface and a framebuffer at least that large.
  if (ds) {
    const bool whole = count == 0 && area.left <= 0 && area.top <= 0 &&
                       area.right >= int32_t(ds->width_) && area.bottom >= int32_t(ds->height_) &&
                       fbW >= int32_t(ds->width_) && fbH >= int32_t(ds->height_);
    if (flags & D3DCLEAR_STENCIL) {
      const uint8_t v = uint8_t(stencil & 0xFF);
      if (whole) {
        ds->stencilUniform_ = true;
        ds->stencilValue_ = v;
      } else if (ds->stencilUniform_ && ds->stencilValue_ != v) {
        ds->stencilUniform_ = false;
      }
    }
    if (flags & D3DCLEAR_ZBUFFER) {
      // The depth plane counts as uniform only after a whole clear; a partial one makes it
      // unknown.
      ds->depthUniform_ = whole;
      ds->depthValue_ = std::clamp(z, 0.0f, 1.0f);
    }
  }
  // Scissor, masks and attachments were changed directly, so the next draw reapplies the raster
  // state.
  I.rasterDirty = true;
  return D3D_OK;
}

HRESULT Device::BeginScene() {
  // Scenes do not nest; the flag is all BeginScene changes.
  if (impl_->inScene) return D3DERR_INVALIDCALL;
  impl_->inScene = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!impl_->inScene) return D3DERR_INVALIDCALL;
  // glFlush pushes queued GL commands to the GPU without waiting for them.
  impl_->inScene = false;
  glFlush();
  return D3D_OK;
}

HRESULT Device::Present(const RECT*, const RECT*, void*, const void*) {
  DeviceImpl& I = *impl_;
  // A window of SDL's offscreen driver is never shown: the frame is made in
  // the back buffer (where an offline render reads it), but copying it into
  // the window is work nobody sees.
  if (I.unseenWindow && FastPaths()) {
    // The frame stays in the back buffer; only pending work on it is carried out.
    I.Materialize(I.backBuffer);
    GLenum e = glGetError();
    return e == GL_NO_ERROR ? D3D_OK : GFX_GL_ERROR(e);
  }
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(I.window, &dw, &dh);
  // An unknown drawable size falls back to the back-buffer size.
  if (dw <= 0 || dh <= 0) dw = I.width, dh = I.height;
  I.Materialize(I.backBuffer);
  I.AttachForRead(I.backBuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  I.Enable(GL_SCISSOR_TEST, false);
  if (I.gl.colorMask != 0xF) glColorMask(1, 1, 1, 1), I.gl.colorMask = 0xF;
  // The one flip: row 0 (top) of the back buffer goes to the window's top.
  I.ProfileBegin();
  // Same size copies pixel for pixel; other sizes filter linearly, e.g. a 640x480 back buffer into
  // a 1280x960 drawable.
  glBlitFramebuffer(0, 0, I.width, I.height, 0, dh, dw, 0, GL_COLOR_BUFFER_BIT,
                    (uint32_t(dw) == I.width && uint32_t(dh) == I.height) ? GL_NEAREST : GL_LINEAR);
  SDL_GL_SwapWindow(I.window);
  I.ProfileEnd("present", false);
  // The draw framebuffer is bound again and the raster state marked because the scissor was
  // switched off directly.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, I.gl.drawFbo);
  I.rasterDirty = true;
  GLenum e = glGetError();
  if (e != GL_NO_ERROR) return GFX_GL_ERROR(e);
  return D3D_OK;
}

HRESULT Device::GetBackBuffer(uint32_t swapChain, uint32_t index, D3DBACKBUFFER_TYPE,
                              Surface** surface) {
  // Only swap chain 0, back buffer 0 exists; the caller gets a new reference.
  if (swapChain != 0 || index != 0 || !surface) return D3DERR_INVALIDCALL;
  *surface = impl_->backBuffer;
  (*surface)->AddRef();
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(Surface** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = impl_->depth;
  // No depth surface set gives NOTFOUND and no reference.
  if (!*surface) return D3DERR_NOTFOUND;
  (*surface)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetRenderTarget(uint32_t index, Surface* s) {
  DeviceImpl& I = *impl_;
  if (index != 0) {
    I.Warn("multiple render targets are not supported");
    return D3DERR_INVALIDCALL;
  }
  // The target must be a colour surface with a GL texture, and a texture's surface only if that
  // texture was made as a render target.
  if (!s || s->depth_ || !s->glTexture_) return D3DERR_INVALIDCALL;
  if (s->texture_ && !(s->texture_->usage_ & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
  if (I.target != s) {
    Ref(I.target, s);
    I.targetDirty = true;
  }
  // As in Direct3D, the viewport and scissor rectangle cover the new target.
  D3DVIEWPORT9 vp{0, 0, s->width_, s->height_, 0, 1};
  // Recording is suspended so the reset viewport and scissor go to the current state, not into the
  // block being recorded.
  StateSet* rec = I.recording;
  I.recording = nullptr;
  SetViewport(&vp);
  RECT r{0, 0, int32_t(s->width_), int32_t(s->height_)};
  SetScissorRect(&r);
  I.recording = rec;
  s->shadowValid_ = false;
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(uint32_t index, Surface** s) {
  if (index != 0 || !s) return D3DERR_INVALIDCALL;
  *s = impl_->target;
  if (*s) (*s)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(Surface* s) {
  DeviceImpl& I = *impl_;
  if (s && !s->depth_) return D3DERR_INVALIDCALL;
  // Setting the same surface keeps the framebuffer as it is; any change, null included, reattaches
  // on the next draw.
  if (I.depth == s) return D3D_OK;
  Ref(I.depth, s);
  I.targetDirty = true;
  return D3D_OK;
}

HRESULT Device::StretchRect(Surface* src, const RECT* srcRect, Surface* dst, const RECT* dstRect,
                            D3DTEXTUREFILTERTYPE filter) {
  DeviceImpl& I = *impl_;
  // Source and destination must differ and both be colour surfaces.
  if (!src || !dst || src == dst) return D3DERR_INVALIDCALL;
  if (src->depth_ || dst->depth_) {
    I.Warn("StretchRect of depth-stencil surfaces is not supported");
    return D3DERR_INVALIDCALL;
  }
  RECT s = srcRect ? *srcRect : RECT{0, 0, int32_t(src->width_), int32_t(src->height_)};
  RECT d = dstRect ? *dstRect : RECT{0, 0, int32_t(dst->width_), int32_t(dst->height_)};
  // Rectangles must be non-empty and inside the surface, e.g. (0, 0, 640, 480) fits a 640x480
  // surface while a right edge of 641 is refused.
  auto valid = [](const RECT& r, const Surface* sf) {
    return r.left >= 0 && r.top >= 0 && r.right > r.left && r.bottom > r.top &&
           uint32_t(r.right) <= sf->width_ && uint32_t(r.bottom) <= sf->height_;
  };
  if (!valid(s, src) || !valid(d, dst)) return D3DERR_INVALIDCALL;
  I.Materialize(src);
  I.WillWrite(dst);
  I.AttachForRead(src);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, I.gl.drawFbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, dst->glTexture_,
                         dst->level_);
  // The depth surface is detached for the blit; targetDirty below makes the next draw attach the
  // real target again.
  glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  I.Enable(GL_SCISSOR_TEST, false);
  if (I.gl.colorMask != 0xF) glColorMask(1, 1, 1, 1), I.gl.colorMask = 0xF;
  // Both surfaces keep rows top-down, so no flip is needed; only D3DTEXF_LINEAR filters, every
  // other filter copies nearest.
  glBlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, d.top, d.right, d.bottom,
                    GL_COLOR_BUFFER_BIT, filter == D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
  dst->shadowValid_ = false;
  I.targetDirty = I.rasterDirty = true;
  GLenum e = glGetError();
  return e == GL_NO_ERROR ? D3D_OK : GFX_GL_ERROR(e);
}

HRESULT Device::ColorFill(Surface* surface, const RECT* rect, D3DCOLOR colour) {
  DeviceImpl& I = *impl_;
  if (!surface || surface->depth_) return D3DERR_INVALIDCALL;
  // The rectangle is clipped to the surface; an empty result succeeds without GL work.
  RECT r = rect ? *rect : RECT{0, 0, int32_t(surface->width_), int32_t(surface->height_)};
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, int32_t(surface->width_));
  r.bottom = std::min(r.bottom, int32_t(surface->height_));
  if (r.right <= r.left || r.bottom <= r.top) return D3D_OK;
  I.WillWrite(surface);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, I.gl.drawFbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         surface->glTexture_, surface->level_);
  I.Enable(GL_SCISSOR_TEST, true);
  GLint s[4] = {r.left, r.top, r.right - r.left, r.bottom - r.top};
  glScissor(s[0], s[1], s[2], s[3]);
  // glScissor is called without the cache test, so the cache is written afterwards to stay true.
  memcpy(I.gl.scissor, s, sizeof s);
  if (I.gl.colorMask != 0xF) glColorMask(1, 1, 1, 1), I.gl.colorMask = 0xF;
  float c[4];
  ColourToFloats(colour, c);
  glClearColor(c[0], c[1], c[2], c[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  surface->shadowValid_ = false;
  I.targetDirty = I.rasterDirty = true;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Drawing

void DeviceImpl::ApplyUniforms() {
  Program& p = *program;
  const ProgramUniforms& u = p.u;
  // A group is uploaded only when this program last saw an older version of it; each program keeps
  // its own record.
  auto stale = [&](UniformGroup g) {
    if (p.uploaded[g] == groupVersion[g]) return false;
    p.uploaded[g] = groupVersion[g];
    ++stats.uniformUploads;
    return true;
  };
  if (stale(UG_TRANSFORM)) {
    const float* view = &cur.xf[0].m[0][0];
    const float* proj = &cur.xf[1].m[0][0];
    const float* world = &cur.xf[2].m[0][0];
    // Row-vector convention: wv = world x view and wvp = wv x projection.
    Mul(world, view, wv);
    Mul(wv, proj, wvp);
    float inv[16];
    // A singular world-view matrix uses itself in place of its inverse.
    if (!Invert(wv, inv)) memcpy(inv, wv, sizeof inv);
    glUniformMatrix4fv(u.wv, 1, GL_FALSE, wv);
    glUniformMatrix4fv(u.wvp, 1, GL_FALSE, wvp);
    // The inverse goes up with transpose on, unlike wv and wvp, giving the shader the inverse
    // transpose used for normals.
    glUniformMatrix4fv(u.normalMat, 1, GL_TRUE, inv);
  }
  if (stale(UG_LIGHTS)) {
    const float* view = &cur.xf[0].m[0][0];
    float pos[32], dir[32], dif[32], spe[32], amb[32], att[32], spot[32];
    for (int i = 0; i < kMaxLights; ++i) {
      const D3DLIGHT9& l = cur.light[i];
      float p4[4] = {l.Position.x, l.Position.y, l.Position.z, 1};
      float d4[4] = {l.Direction.x, l.Direction.y, l.Direction.z, 0};
      for (int c = 0; c < 4; ++c) {
        // Row vector times row-major matrix: component c is the sum of p[r] * view[r * 4 + c]; the
        // direction's w of 0 leaves out the translation.
        pos[i * 4 + c] = p4[0] * view[c] + p4[1] * view[4 + c] + p4[2] * view[8 + c] + p4[3] * view[12 + c];
        dir[i * 4 + c] = d4[0] * view[c] + d4[1] * view[4 + c] + d4[2] * view[8 + c];
      }
      float len = std::sqrt(dir[i * 4] * dir[i * 4] + dir[i * 4 + 1] * dir[i * 4 + 1] +
                            dir[i * 4 + 2] * dir[i * 4 + 2]);
      // Zero-length directions stay zero instead of dividing by zero.
      if (len > 0)
        for (int c = 0; c < 3; ++c) dir[i * 4 + c] /= len;
      memcpy(dif + i * 4, &l.Diffuse, 16);
      memcpy(spe + i * 4, &l.Specular, 16);
      memcpy(amb + i * 4, &l.Ambient, 16);
      att[i * 4] = l.Attenuation0;
      att[i * 4 + 1] = l.Attenuation1;
      att[i * 4 + 2] = l.Attenuation2;
      att[i * 4 + 3] = l.Range;
      // Theta and Phi are full cone angles, so the shader gets the cosines of the half angles.
      spot[i * 4] = std::cos(l.Theta / 2);
      spot[i * 4 + 1] = std::cos(l.Phi / 2);
      spot[i * 4 + 2] = l.Falloff;
      spot[i * 4 + 3] = 0;
    }
    glUniform4fv(u.lightPos, kMaxLights, pos);
    glUniform4fv(u.lightDir, kMaxLights, dir);
    glUniform4fv(u.lightDiffuse, kMaxLights, dif);
    glUniform4fv(u.lightSpecular, kMaxLights, spe);
    glUniform4fv(u.lightAmbient, kMaxLights, amb);
    glUniform4fv(u.lightAtt, kMaxLights, att);
    glUniform4fv(u.lightSpot, kMaxLights, spot);
    const D3DMATERIAL9& m = cur.material;
    glUniform4fv(u.matDiffuse, 1, &m.Diffuse.r);
    glUniform4fv(u.matAmbient, 1, &m.Ambient.r);
    glUniform4fv(u.matSpecular, 1, &m.Specular.r);
    glUniform4fv(u.matEmissive, 1, &m.Emissive.r);
    glUniform1f(u.matPower, m.Power);
    float ga[4];
    ColourToFloats(cur.rs[D3DRS_AMBIENT], ga);
    glUniform4fv(u.globalAmbient, 1, ga);
  }
  if (stale(UG_FOG)) {
    float f[4] = {U2F(cur.rs[D3DRS_FOGSTART]), U2F(cur.rs[D3DRS_FOGEND]),
                  U2F(cur.rs[D3DRS_FOGDENSITY]), 0};
    glUniform4fv(u.fog, 1, f);
    float c[4];
    ColourToFloats(cur.rs[D3DRS_FOGCOLOR], c);
    glUniform4fv(u.fogColor, 1, c);
  }
  if (stale(UG_PIXEL)) {
    float tf[4];
    ColourToFloats(cur.rs[D3DRS_TEXTUREFACTOR], tf);
    glUniform4fv(u.tfactor, 1, tf);
    float cst[32], bump[32], bl[32];
    for (int i = 0; i < kMaxStages; ++i) {
      ColourToFloats(cur.tss[i][D3DTSS_CONSTANT], cst + i * 4);
      bump[i * 4] = U2F(cur.tss[i][D3DTSS_BUMPENVMAT00]);
      bump[i * 4 + 1] = U2F(cur.tss[i][D3DTSS_BUMPENVMAT01]);
      bump[i * 4 + 2] = U2F(cur.tss[i][D3DTSS_BUMPENVMAT10]);
      bump[i * 4 + 3] = U2F(cur.tss[i][D3DTSS_BUMPENVMAT11]);
      bl[i * 4] = U2F(cur.tss[i][D3DTSS_BUMPENVLSCALE]);
      bl[i * 4 + 1] = U2F(cur.tss[i][D3DTSS_BUMPENVLOFFSET]);
      bl[i * 4 + 2] = bl[i * 4 + 3] = 0;
    }
    glUniform4fv(u.constant, kMaxStages, cst);
    glUniform4fv(u.bump, kMaxStages, bump);
    glUniform4fv(u.bumpL, kMaxStages, bl);
    // Only the low byte of ALPHAREF counts, sent as 0..255.
    glUniform1f(u.alphaRef, float(cur.rs[D3DRS_ALPHAREF] & 0xFF));
  }
  if (stale(UG_POINT)) {
    float pt[4] = {U2F(cur.rs[D3DRS_POINTSIZE]), U2F(cur.rs[D3DRS_POINTSIZE_MIN]),
                   U2F(cur.rs[D3DRS_POINTSIZE_MAX]), float(cur.viewport.Height)};
    float sc[4] = {U2F(cur.rs[D3DRS_POINTSCALE_A]), U2F(cur.rs[D3DRS_POINTSCALE_B]),
                   U2F(cur.rs[D3DRS_POINTSCALE_C]), 0};
    glUniform4fv(u.point, 1, pt);
    glUniform4fv(u.pointScale, 1, sc);
  }
  if (stale(UG_VIEWPORT)) {
    const D3DVIEWPORT9& vp = cur.viewport;
    float v[4] = {float(vp.X), float(vp.Y), float(vp.Width), float(vp.Height)};
    glUniform4fv(u.vp, 1, v);
    // For a 640x480 viewport the factors are 1/640 and 1/480.
    float fix[2] = {1.0f / vp.Width, 1.0f / vp.Height};
    glUniform2fv(u.posFix, 1, fix);
  }
  if (stale(UG_TEXMAT)) {
    float m[16 * kMaxStages];
    // Texture matrices sit in xf slots 3 and up, one 64-byte matrix per stage.
    for (int i = 0; i < kMaxStages; ++i) memcpy(m + i * 16, &cur.xf[3 + i], 64);
    glUniformMatrix4fv(u.texMat, kMaxStages, GL_FALSE, m);
  }
  // User shader uniforms.
  ShaderBase* sh[2] = {cur.vs, cur.ps};
  for (int st = 0; st < 2; ++st) {
    ShaderBase* s = sh[st];
    if (!s || p.userVersion[st] == s->version_) continue;
    for (size_t i = 0; i < s->uniforms_.size() && i < p.userLoc[st].size(); ++i) {
      auto& un = s->uniforms_[i];
      GLint loc = p.userLoc[st][i];
      if (loc < 0 || un.version <= p.userVersion[st]) continue;
      GLsizei n = un.arraySize;
      // Integer and sampler uniforms are sent from the integer store by component count; unknown
      // counts send four.
      if (un.isSampler || un.isInt) {
        switch (un.components) {
          case 1: glUniform1iv(loc, n, un.ints.data()); break;
          case 2: glUniform2iv(loc, n, un.ints.data()); break;
          case 3: glUniform3iv(loc, n, un.ints.data()); break;
          default: glUniform4iv(loc, n, un.ints.data()); break;
        }
        continue;
      }
      const float* d = un.values.data();
      switch (un.glType) {
        case GL_FLOAT: glUniform1fv(loc, n, d); break;
        case GL_FLOAT_VEC2: glUniform2fv(loc, n, d); break;
        case GL_FLOAT_VEC3: glUniform3fv(loc, n, d); break;
        case GL_FLOAT_VEC4: glUniform4fv(loc, n, d); break;
        case GL_FLOAT_MAT2: glUniformMatrix2fv(loc, n, GL_FALSE, d); break;
        case GL_FLOAT_MAT3: glUniformMatrix3fv(loc, n, GL_FALSE, d); break;
        case GL_FLOAT_MAT4: glUniformMatrix4fv(loc, n, GL_FALSE, d); break;
        case GL_FLOAT_MAT4x3: glUniformMatrix4x3fv(loc, n, GL_FALSE, d); break;
        case GL_FLOAT_MAT3x4: glUniformMatrix3x4fv(loc, n, GL_FALSE, d); break;
        // Float types not listed are skipped.
        default: break;
      }
      ++stats.uniformUploads;
    }
    // Recording the shader's version lets the next draw skip the loop until some uniform changes.
    p.userVersion[st] = s->version_;
  }
}

namespace {

struct AttribFormat {
  GLint size;
  GLenum type;
  GLboolean normalized;
  bool ok;
};

AttribFormat FormatOf(uint8_t t) {
  switch (t) {
    case D3DDECLTYPE_FLOAT1: return {1, GL_FLOAT, GL_FALSE, true};
    case D3DDECLTYPE_FLOAT2: return {2, GL_FLOAT, GL_FALSE, true};
    case D3DDECLTYPE_FLOAT3: return {3, GL_FLOAT, GL_FALSE, true};
    case D3DDECLTYPE_FLOAT4: return {4, GL_FLOAT, GL_FALSE, true};
    // GL accepts GL_BGRA as the size to read the bytes in Direct3D's colour order, normalized to
    // 0..1.
    case D3DDECLTYPE_D3DCOLOR: return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, true};
    case D3DDECLTYPE_UBYTE4: return {4, GL_UNSIGNED_BYTE, GL_FALSE, true};
    case D3DDECLTYPE_UBYTE4N: return {4, GL_UNSIGNED_BYTE, GL_TRUE, true};
    case D3DDECLTYPE_SHORT2: return {2, GL_SHORT, GL_FALSE, true};
    case D3DDECLTYPE_SHORT4: return {4, GL_SHORT, GL_FALSE, true};
    case D3DDECLTYPE_SHORT2N: return {2, GL_SHORT, GL_TRUE, true};
    case D3DDECLTYPE_SHORT4N: return {4, GL_SHORT, GL_TRUE, true};
    case D3DDECLTYPE_USHORT2N: return {2, GL_UNSIGNED_SHORT, GL_TRUE, true};
    case D3DDECLTYPE_USHORT4N: return {4, GL_UNSIGNED_SHORT, GL_TRUE, true};
    case D3DDECLTYPE_FLOAT16_2: return {2, GL_HALF_FLOAT, GL_FALSE, true};
    case D3DDECLTYPE_FLOAT16_4: return {4, GL_HALF_FLOAT, GL_FALSE, true};
  }
  // ok false makes SpecifyAttribs skip the element.
  return {0, 0, GL_FALSE, false};
}

}  // namespace

// Points the vertex attributes at the streams. `upName` replaces stream 0
// (DrawPrimitiveUP) with that buffer at `upOffset`, stride `upStride`.
static void SpecifyAttribs(DeviceImpl& I, GLuint upName, uint32_t upOffset, uint32_t upStride) {
  uint32_t enabled = 0;
  VertexDeclaration* decl = I.cur.decl;
  for (const auto& e : decl->elements_) {
    int loc = AttribLocation(e.Usage, e.UsageIndex);
    // Elements without an attribute location or with an out-of-range stream are skipped.
    if (loc < 0 || e.Stream >= kMaxStreams) continue;
    AttribFormat f = FormatOf(e.Type);
    if (!f.ok) continue;
    GLuint buf;
    uint32_t offset, stride;
    if (e.Stream == 0 && upName) {
      buf = upName, offset = upOffset, stride = upStride;
    } else {
      const auto& s = I.cur.streams[e.Stream];
      // An element whose stream has no buffer is skipped and its attribute is disabled below.
      if (!s.vb) continue;
      buf = s.vb->name_, offset = s.offset, stride = s.stride;
    }
    if (I.gl.arrayBuffer != buf) glBindBuffer(GL_ARRAY_BUFFER, I.gl.arrayBuffer = buf);
    glVertexAttribPointer(loc, f.size, f.type, f.normalized, stride,
                          reinterpret_cast<const void*>(uintptr_t(offset + e.Offset)));
    enabled |= 1u << loc;
  }
  // Only arrays whose enable state differs from last time are switched, out of the 16 attribute
  // slots.
  uint32_t change = enabled ^ I.gl.attribEnabled;
  for (int i = 0; i < 16; ++i) {
    if (!(change & (1u << i))) continue;
    if (enabled & (1u << i)) glEnableVertexAttribArray(i);
    else glDisableVertexAttribArray(i);
  }
  I.gl.attribEnabled = enabled;
  ++I.stats.glStateChanges;
}

HRESULT DeviceImpl::PrepareDraw() {
  // A draw needs a declaration and a target; without them nothing is drawn.
  if (!cur.decl) {
    Warn("draw without a vertex declaration ignored");
    return D3DERR_INVALIDCALL;
  }
  if (!target) return D3DERR_INVALIDCALL;
  // What the draw reads must be in GL, and what it writes must not be read
  // later by a recorded layer.
  for (int i = 0; i < kMaxStages; ++i)
    if (cur.tex[i]) MaterializeTexture(cur.tex[i]);
  // A draw that writes no colour channel only reads the target, so it does not need to be prepared
  // for writing.
  if (cur.rs[D3DRS_COLORWRITEENABLE] & 0xF) WillWrite(target);
  else Materialize(target);
  // The depth surface is attached only when the draw tests or writes depth
  // or stencil and its outcome is not already known.
  const bool fast = FastPaths();
  // skipDepth affects one draw only and is cleared here whatever the outcome.
  const bool wantDepth = depth && !skipDepth &&
                         (cur.rs[D3DRS_ZENABLE] != D3DZB_FALSE || cur.rs[D3DRS_STENCILENABLE]);
  skipDepth = false;
  if (wantDepth) MaterializeDepth(depth);
  const bool on = !fast || wantDepth;
  if (on != depthOn) {
    depthOn = on;
    rasterDirty = true;
  }
  // The framebuffer is rebuilt when the target changed or when depth must be attached or detached.
  if (targetDirty || depthAttached != (depth && depthOn)) ApplyTarget();
  if (rasterDirty) ApplyRaster();
  // A draw that may write stencil leaves the plane's content unknown, and
  // one that writes depth the depth plane's.
  if (depth && depthAttached && depth->stencilUniform_ && cur.rs[D3DRS_STENCILENABLE] &&
      (cur.rs[D3DRS_STENCILWRITEMASK] & 0xFF))
    depth->stencilUniform_ = false;
  // A draw with depth test and writes on leaves the depth plane no longer uniform.
  if (depth && depthAttached && cur.rs[D3DRS_ZENABLE] != D3DZB_FALSE && cur.rs[D3DRS_ZWRITEENABLE])
    depth->depthUniform_ = false;
  if (samplerDirty) ApplySamplers();
  if (textureDirty) ApplyTextures();
  // The program is rebuilt only when a state in its key changed, or none was chosen yet.
  if (keyDirty || !program) {
    if (!ApplyProgram()) return GFXERR_SHADER;
  }
  if (gl.program != program->name) {
    glUseProgram(program->name);
    gl.program = program->name;
    ++stats.glStateChanges;
  }
  // Uniforms come last because ApplyProgram may have chosen another program with its own upload
  // record.
  ApplyUniforms();
  return D3D_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, uint32_t start, uint32_t count) {
  DeviceImpl& I = *impl_;
  GLenum mode = PrimitiveMode(type);
  uint32_t n = VertexCount(type, count);
  if (mode == kNoMode) return D3DERR_INVALIDCALL;
  if (!n) return D3D_OK;
  {
    const auto& s0 = I.cur.streams[0];
    const uint8_t* v = nullptr;
    // The buffer's CPU copy is used only when unlocked and holding the whole range, e.g. offset 0,
    // start 4, 4 vertices of stride 44 needs 352 bytes.
    if (s0.vb && s0.stride && !s0.vb->locked_ &&
        uint64_t(s0.offset) + (uint64_t(start) + n) * s0.stride <= s0.vb->shadow_.size())
      v = s0.vb->shadow_.data() + s0.offset + size_t(start) * s0.stride;
    // A draw TryDeferDraw accepts returns here with no GL work.
    if (v && I.TryDeferDraw(type, count, v, s0.stride, nullptr)) return D3D_OK;
    // Draws without readable vertex data pass 0 stages.
    I.ChooseFilters(v ? I.ExactTexelStages(type, count, v, s0.stride) : 0);
  }
  HRESULT hr = I.PrepareDraw();
  if (FAILED(hr)) return hr;
  // Attributes are set again only after a declaration or stream change.
  if (I.attribsDirty) {
    SpecifyAttribs(I, 0, 0, 0);
    I.attribsDirty = false;
  }
  I.ProfileBegin();
  glDrawArrays(mode, GLint(start), GLsizei(n));
  I.ProfileEnd("draw", true);
  ++I.stats.draws;
  ++I.stats.glDraws;
  return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int32_t base, uint32_t, uint32_t,
                                     uint32_t startIndex, uint32_t count) {
  DeviceImpl& I = *impl_;
  GLenum mode = PrimitiveMode(type);
  uint32_t n = VertexCount(type, count);
  if (mode == kNoMode || !I.cur.ib) return D3DERR_INVALIDCALL;
  if (!n) return D3D_OK;
  uint32_t isz = I.cur.ib->format_ == D3DFMT_INDEX32 ? 4 : 2;
  // Indices must fit the buffer, e.g. 16-bit, start 10 and 6 indices need 32 bytes. The minimum
  // index and vertex count are ignored.
  if (uint64_t(startIndex + n) * isz > I.cur.ib->length_) return D3DERR_INVALIDCALL;
  I.ChooseFilters(0);
  HRESULT hr = I.PrepareDraw();
  if (FAILED(hr)) return hr;
  if (I.attribsDirty) {
    SpecifyAttribs(I, 0, 0, 0);
    I.attribsDirty = false;
  }
  if (I.gl.elementBuffer != I.cur.ib->name_)
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, I.gl.elementBuffer = I.cur.ib->name_);
  I.ProfileBegin();
  // The base vertex is added to every index, so indices count from `base`.
  glDrawElementsBaseVertex(mode, GLsizei(n), isz == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                           reinterpret_cast<const void*>(uintptr_t(startIndex) * isz), base);
  I.ProfileEnd("indexed", true);
  ++I.stats.draws;
  ++I.stats.glDraws;
  return D3D_OK;
}

namespace {
// Appends bytes to a streaming buffer, orphaning it when full.
uint32_t Stream(GLuint* name, uint32_t* size, uint32_t* pos, const void* data, uint32_t bytes) {
  // Streams bytes into one GL buffer per kind, creating it on first use, and returns the byte
  // offset where the data starts.
  if (!*name) glGenBuffers(1, name);
  glBindBuffer(GL_COPY_WRITE_BUFFER, *name);
  // When the data does not fit after `pos`, the buffer is given fresh storage and writing restarts
  // at 0; GL can keep the old storage for draws still in flight.
  if (bytes > *size || *pos + bytes > *size) {
    // Growth takes the largest of the data size, twice the old size and 1 MiB, e.g. a first
    // 3000-byte call gets 1048576 bytes.
    if (bytes > *size) *size = std::max<uint32_t>(bytes, std::max<uint32_t>(*size * 2, 1 << 20));
    glBufferData(GL_COPY_WRITE_BUFFER, *size, nullptr, GL_STREAM_DRAW);
    *pos = 0;
  }
  uint32_t at = *pos;
  glBufferSubData(GL_COPY_WRITE_BUFFER, at, bytes, data);
  *pos = (at + bytes + 15) & ~15u;
  return at;
}
}  // namespace

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, uint32_t count, const void* data,
                                uint32_t stride) {
  DeviceImpl& I = *impl_;
  GLenum mode = PrimitiveMode(type);
  uint32_t n = VertexCount(type, count);
  if (mode == kNoMode || !data || !stride) return D3DERR_INVALIDCALL;
  if (!n) return D3D_OK;
  // Deferred or drawn, stream 0 and the index buffer are cleared afterwards, as after every
  // pointer draw, and the attributes are marked for respecification.
  if (I.TryDeferDraw(type, count, static_cast<const uint8_t*>(data), stride, nullptr)) {
    SetStreamSource(0, nullptr, 0, 0);
    SetIndices(nullptr);
    I.attribsDirty = true;
    return D3D_OK;
  }
  I.ChooseFilters(I.ExactTexelStages(type, count, static_cast<const uint8_t*>(data), stride));
  HRESULT hr = I.PrepareDraw();
  if (FAILED(hr)) return hr;
  // The vertex data is copied into the streaming buffer and stream 0 reads from it.
  uint32_t at = Stream(&I.upBuffer, &I.upSize, &I.upPos, data, n * stride);
  SpecifyAttribs(I, I.upBuffer, at, stride);
  I.ProfileBegin();
  glDrawArrays(mode, 0, GLsizei(n));
  I.ProfileEnd("drawUP", true);
  ++I.stats.draws;
  ++I.stats.glDraws;
  SetStreamSource(0, nullptr, 0, 0);
  SetIndices(nullptr);
  I.attribsDirty = true;
  return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, uint32_t minIndex, uint32_t numVertices,
                                       uint32_t count, const void* indices, D3DFORMAT indexFormat,
                                       const void* vertices, uint32_t stride) {
  DeviceImpl& I = *impl_;
  GLenum mode = PrimitiveMode(type);
  uint32_t n = VertexCount(type, count);
  if (mode == kNoMode || !indices || !vertices || !stride || !numVertices) return D3DERR_INVALIDCALL;
  if (!n) return D3D_OK;
  uint32_t isz = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
  I.ChooseFilters(0);
  HRESULT hr = I.PrepareDraw();
  if (FAILED(hr)) return hr;
  // Vertices from 0 through minIndex + numVertices - 1 are uploaded, so the index values address
  // the uploaded block from its start.
  uint32_t at = Stream(&I.upBuffer, &I.upSize, &I.upPos, vertices, (minIndex + numVertices) * stride);
  uint32_t iat = Stream(&I.upIndexBuffer, &I.upIndexSize, &I.upIndexPos, indices, n * isz);
  SpecifyAttribs(I, I.upBuffer, at, stride);
  if (I.gl.elementBuffer != I.upIndexBuffer)
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, I.gl.elementBuffer = I.upIndexBuffer);
  I.ProfileBegin();
  glDrawElements(mode, GLsizei(n), isz == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                 reinterpret_cast<const void*>(uintptr_t(iat)));
  I.ProfileEnd("indexedUP", true);
  ++I.stats.draws;
  ++I.stats.glDraws;
  SetStreamSource(0, nullptr, 0, 0);
  SetIndices(nullptr);
  I.attribsDirty = true;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Error names

const char* ErrorName(HRESULT hr) {
  switch (hr) {
    case D3D_OK: return "D3D_OK";
    case D3DERR_INVALIDCALL: return "D3DERR_INVALIDCALL";
    case D3DERR_NOTAVAILABLE: return "D3DERR_NOTAVAILABLE";
    case D3DERR_OUTOFVIDEOMEMORY: return "D3DERR_OUTOFVIDEOMEMORY";
    case D3DERR_DEVICELOST: return "D3DERR_DEVICELOST";
    case D3DERR_NOTFOUND: return "D3DERR_NOTFOUND";
    case E_OUTOFMEMORY: return "E_OUTOFMEMORY";
    case E_FAIL: return "E_FAIL";
    case GFXERR_NOCONTEXT: return "GL_CONTEXT_UNAVAILABLE";
    case GFXERR_GLVERSION: return "GL_VERSION_TOO_OLD";
    case GFXERR_SHADER: return "GL_SHADER_ERROR";
  }
  uint32_t u = uint32_t(hr);
  // An HRESULT with top byte 0x8F carries a GL error code in its low 16 bits.
  if ((u & 0xFF000000u) == 0x8F000000u) {
    switch (u & 0xFFFF) {
      case GL_NO_ERROR: return "GL_NO_ERROR";
      case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
      case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
      case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
      case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
      case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    }
    return "GL_UNKNOWN_ERROR";
  }
  // Top byte 0x8E carries an EGL error code in the same way.
  if ((u & 0xFF000000u) == 0x8E000000u) {
    switch (u & 0xFFFF) {
      case 0x3000: return "EGL_SUCCESS";
      case 0x3001: return "EGL_NOT_INITIALIZED";
      case 0x3002: return "EGL_BAD_ACCESS";
      case 0x3003: return "EGL_BAD_ALLOC";
      case 0x3004: return "EGL_BAD_ATTRIBUTE";
      case 0x3005: return "EGL_BAD_CONFIG";
      case 0x3006: return "EGL_BAD_CONTEXT";
      case 0x3007: return "EGL_BAD_CURRENT_SURFACE";
      case 0x3008: return "EGL_BAD_DISPLAY";
      case 0x3009: return "EGL_BAD_MATCH";
      case 0x300A: return "EGL_BAD_NATIVE_PIXMAP";
      case 0x300B: return "EGL_BAD_NATIVE_WINDOW";
      case 0x300C: return "EGL_BAD_PARAMETER";
      case 0x300D: return "EGL_BAD_SURFACE";
      case 0x300E: return "EGL_CONTEXT_LOST";
    }
    return "EGL_UNKNOWN_ERROR";
  }
  return "UNKNOWN_ERROR";
}

}  // namespace gfx
