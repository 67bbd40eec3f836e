// The device's fast paths. None of them changes a picture or the content of
// a depth-stencil surface; each only changes when and how the GL does the
// work:
//  - A clear of a whole colour surface is remembered as "one colour" and
//    done only when something needs the pixels.
//  - Full-target, texel-exact textured quads over content of known colour
//    (a composite of layers, an image drawn into its own target), or over
//    any content where fragment programs can read the pixel they write, are
//    recorded instead of drawn. When the pixels are needed one fused pass
//    computes every layer's stage-0 result and blend in integers, exactly as
//    the fixed-function pipeline and llvmpipe's 8-bit blender do one draw
//    after another; if the surface already holds exactly that result, nothing
//    is drawn at all (a frame whose inputs did not change).
//  - Depth and stencil clears wait in a list on the depth surface; a draw
//    over a rectangle whose depth test outcome is known from that list
//    records its depth writes as one more entry and is drawn with no depth
//    attachment (llvmpipe's fast rasteriser needs none). The list is done in
//    GL, in order, before any draw that really tests depth or stencil.
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/log.h"
#include "platform/memory.h"
#include "render/gfx/device_impl.h"

namespace gfx {

namespace {

bool InitialFastPaths() {
  const char* e = getenv("TARN_OPTIMISE");
  return !(e && e[0] == '0');
}
bool g_fastPaths = InitialFastPaths();
bool g_targetReads = true;

constexpr size_t kMaxDepthOps = 32;
constexpr size_t kMaxPendingLayers = 64;
constexpr size_t kMaxPendingTargets = 16;
constexpr size_t kMaxFusedPrograms = 64;

uint64_t PackLayer(const FusedLayer& l) {
  return uint64_t(l.colorOp) | uint64_t(l.colorArg1) << 8 | uint64_t(l.colorArg2) << 16 |
         uint64_t(l.alphaOp) << 24 | uint64_t(l.alphaArg1) << 32 | uint64_t(l.alphaArg2) << 40 |
         uint64_t(l.blend) << 48 | uint64_t(l.eq) << 50 | uint64_t(l.srcFactor) << 53 |
         uint64_t(l.dstFactor) << 58;
}

std::vector<uint64_t> UniformSig(D3DCOLOR c) { return {0x5549464F524D0000ull | 0, uint64_t(c)}; }

bool Intersects(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
bool Contains(const RECT& outer, const RECT& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}
RECT Intersect(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Colour surfaces the fused pass can write: 32-bit with alpha, one level.
bool FusableTarget(Surface* s) {
  if (!s || s->depth_ || s->format_ != D3DFMT_A8R8G8B8 || s->level_ != 0 || !s->glTexture_)
    return false;
  return !s->texture_ || s->texture_->levels_ == 1;
}

// A quad drawn from pre-transformed vertices: its corners in GL window
// coordinates (pixel centres at +0.5), depth, and stage-0 coordinates.
struct DrawRect {
  float x0, y0, x1, y1;  // window coordinates
  float z, rhw;
  bool uvIdentity;       // (0,0) at (x0,y0), (1,1) at (x1,y1), axis-aligned
};

struct Vtx {
  float x, y, z, rhw, u, v;
};

std::optional<DrawRect> RectFromVertices(const Vtx* v, int n) {
  // Four corners in order around the rectangle.
  const Vtx* c[4];
  if (n == 4) {
    for (int i = 0; i < 4; ++i) c[i] = &v[i];
  } else if (n == 6) {
    // Two triangles (a, b, c), (a, c, d): the corners a, b, c, d.
    if (memcmp(&v[3], &v[0], sizeof(Vtx)) != 0 || memcmp(&v[4], &v[2], sizeof(Vtx)) != 0)
      return std::nullopt;
    c[0] = &v[0], c[1] = &v[1], c[2] = &v[2], c[3] = &v[5];
  } else {
    return std::nullopt;
  }
  for (int i = 0; i < 4; ++i) {
    const Vtx& a = *c[i];
    const Vtx& b = *c[(i + 1) % 4];
    const bool sameX = a.x == b.x, sameY = a.y == b.y;
    if (sameX == sameY) return std::nullopt;  // each side along one axis
    if (a.z != c[0]->z || a.rhw != c[0]->rhw) return std::nullopt;
  }
  DrawRect r;
  r.x0 = std::min({c[0]->x, c[1]->x, c[2]->x}) + 0.5f;
  r.x1 = std::max({c[0]->x, c[1]->x, c[2]->x}) + 0.5f;
  r.y0 = std::min({c[0]->y, c[1]->y, c[2]->y}) + 0.5f;
  r.y1 = std::max({c[0]->y, c[1]->y, c[2]->y}) + 0.5f;
  if (!(r.x1 > r.x0) || !(r.y1 > r.y0)) return std::nullopt;
  r.z = c[0]->z;
  r.rhw = c[0]->rhw;
  r.uvIdentity = true;
  for (int i = 0; i < 4; ++i) {
    const float wantU = c[i]->x + 0.5f == r.x0 ? 0.0f : 1.0f;
    const float wantV = c[i]->y + 0.5f == r.y0 ? 0.0f : 1.0f;
    if (c[i]->u != wantU || c[i]->v != wantV) r.uvIdentity = false;
  }
  return r;
}

bool Integral(float f) { return f == float(int64_t(f)); }

// Result of the stage-0 operation `op` in the fused shader. The shader
// works on byte values held in floats: every product of two bytes is exact
// in a float, and a quotient by 255 is never within 1/510 of the rounding
// boundary, far beyond a float's error there, so floor and round give the
// integer results of the fixed-function pipeline exactly (and llvmpipe runs
// float arithmetic cheaper than 32-bit integer multiplies and divisions).
std::string OpExpr(uint8_t op, uint8_t a1, uint8_t a2, const char* sw, const char* type) {
  auto arg = [&](uint8_t a) {
    return std::string(a == D3DTA_TEXTURE ? "t" : "f") + sw;
  };
  const std::string A1 = arg(a1), A2 = arg(a2);
  switch (op) {
    case D3DTOP_SELECTARG1: return A1;
    case D3DTOP_SELECTARG2: return A2;
    // (a * b + 127) / 255 in integers.
    case D3DTOP_MODULATE: return "floor((" + A1 + " * " + A2 + " + 127.5) * (1.0 / 255.0))";
    case D3DTOP_ADD: return "min(" + A1 + " + " + A2 + ", " + type + "(255.0))";
    case D3DTOP_SUBTRACT: return "max(" + A1 + " - " + A2 + ", " + type + "(0.0))";
  }
  return A1;
}

// A blend factor times `x`, rounded as the 8-bit blender does (M in the
// shader); the factors 0 and 255 need no arithmetic (M(x, 255) is x).
std::string BlendTerm(uint8_t f, const char* x) {
  const std::string X = x;
  switch (f) {
    case D3DBLEND_ZERO: return "vec4(0.0)";
    case D3DBLEND_ONE: return X;
    case D3DBLEND_SRCCOLOR: return "M(" + X + ", s)";
    case D3DBLEND_INVSRCCOLOR: return "M(" + X + ", vec4(255.0) - s)";
    case D3DBLEND_SRCALPHA: return "M(" + X + ", vec4(s.a))";
    case D3DBLEND_INVSRCALPHA: return "M(" + X + ", vec4(255.0 - s.a))";
  }
  return X;
}

bool SupportedArg(uint32_t a) { return a == D3DTA_TEXTURE || a == D3DTA_TFACTOR; }
// The arguments an operation reads (a selected argument only).
bool ArgsSupported(uint32_t op, uint32_t a1, uint32_t a2) {
  if (op == D3DTOP_SELECTARG1) return SupportedArg(a1);
  if (op == D3DTOP_SELECTARG2) return SupportedArg(a2);
  return SupportedArg(a1) && SupportedArg(a2);
}
bool SupportedOp(uint32_t op) {
  return op == D3DTOP_SELECTARG1 || op == D3DTOP_SELECTARG2 || op == D3DTOP_MODULATE ||
         op == D3DTOP_ADD || op == D3DTOP_SUBTRACT;
}
bool SupportedFactor(uint32_t f) { return f >= D3DBLEND_ZERO && f <= D3DBLEND_INVSRCALPHA; }

GLuint CompileFused(const std::string& fs) {
  static const char* kVs =
      "#version 330\n"
      "out vec2 v_uv;\n"
      "void main() {\n"
      "  vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));\n"
      "  gl_Position = vec4(p, 0.0, 1.0);\n"
      "  v_uv = p * 0.5 + 0.5;\n"
      "}\n";
  if (getenv("TARN_GFX_DUMP"))  // for debugging generated programs
    fprintf(stderr, "--- gfx fused program\n%s\n", fs.c_str());
  GLuint v = Compile(GL_VERTEX_SHADER, kVs, "of the fused pass");
  GLuint f = v ? Compile(GL_FRAGMENT_SHADER, fs, "of the fused pass") : 0;
  GLuint prog = 0;
  if (v && f) {
    prog = glCreateProgram();
    glAttachShader(prog, v);
    glAttachShader(prog, f);
    glBindFragDataLocation(prog, 0, "o");
    if (!Link(prog, "of the fused pass")) {
      glDeleteProgram(prog);
      prog = 0;
    }
  }
  if (v) glDeleteShader(v);
  if (f) glDeleteShader(f);
  return prog;
}

}  // namespace

void SetFastPaths(bool on) { g_fastPaths = on; }
void SetTargetReadsInFusedPass(bool on) { g_targetReads = on; }
bool FastPaths() { return g_fastPaths; }

ContentState& DeviceImpl::Content(Surface* s) {
  return s->texture_ ? s->texture_->content_ : s->content_;
}

namespace {

uint64_t g_nextUnknown = 1;

// Content no other content equals (written by ordinary draws, uploads...).
void MakeUnknown(ContentState& c) {
  c.glSig.clear();
  c.glId = 0x8000000000000000ull | g_nextUnknown++;
  c.uniform = false;
}

uint64_t Mix(uint64_t h, uint64_t v) {
  // splitmix64 over the running value: order matters, collisions are as
  // unlikely as in any 64-bit hash.
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

uint64_t HashSig(const std::vector<uint64_t>& sig) {
  uint64_t h = 0x5441524E00000000ull;
  for (uint64_t v : sig) h = Mix(h, v);
  return h & 0x7FFFFFFFFFFFFFFFull;  // never equal to an unknown content's id
}

void SetGlSig(ContentState& c, std::vector<uint64_t> sig) {
  c.glSig = std::move(sig);
  c.glId = HashSig(c.glSig);
}

std::vector<uint64_t> CompositeSig(const PendingComposite& p) {
  std::vector<uint64_t> sig =
      p.overContent ? std::vector<uint64_t>{0x4F56455200000000ull, p.baseId} : UniformSig(p.base);
  for (const FusedLayer& l : p.layers) {
    sig.push_back(l.content);
    sig.push_back(PackLayer(l));
    sig.push_back(l.tfactor);
  }
  return sig;
}

// A layer that makes the target an exact copy of its texture.
bool IsCopy(const FusedLayer& l) {
  auto readsTexture = [](uint8_t op, uint8_t a1, uint8_t a2) {
    return (op == D3DTOP_SELECTARG1 && a1 == D3DTA_TEXTURE) ||
           (op == D3DTOP_SELECTARG2 && a2 == D3DTA_TEXTURE);
  };
  return !l.blend && readsTexture(l.colorOp, l.colorArg1, l.colorArg2) &&
         readsTexture(l.alphaOp, l.alphaArg1, l.alphaArg2);
}

}  // namespace

void DeviceImpl::DrewAside(GLuint name) {
  if (std::find(drawnAside.begin(), drawnAside.end(), name) != drawnAside.end()) return;
  if (drawnAside.size() >= 64) {
    glFinish();
    drawnAside.clear();
  }
  drawnAside.push_back(name);
}

void DeviceImpl::BeforeCpuAccess(GLuint name) {
  if (std::find(drawnAside.begin(), drawnAside.end(), name) == drawnAside.end()) return;
  glFinish();
  drawnAside.clear();
}

void DeviceImpl::KnownUniform(Texture* t, bool zeroed) {
  ContentState& c = t->content_;
  if (!zeroed) {
    MakeUnknown(c);
    return;
  }
  c.uniform = true;
  c.colour = 0;
  c.clearPending = false;
  SetGlSig(c, UniformSig(0));
}

PendingComposite* DeviceImpl::PendingOn(Surface* s) {
  for (PendingComposite& p : pending)
    if (p.target == s) return &p;
  return nullptr;
}

uint64_t DeviceImpl::ContentId(Texture* t) {
  if (!t) return 0;
  Surface* s0 = t->surfaces_.empty() ? nullptr : t->surfaces_[0];
  if (s0)
    if (PendingComposite* p = PendingOn(s0)) return HashSig(CompositeSig(*p));
  const ContentState& c = t->content_;
  if (c.clearPending) return HashSig(UniformSig(c.colour));
  return c.glId;
}

// ---------------------------------------------------------------------------
// Colour content

void DeviceImpl::Materialize(Surface* s) {
  if (!s || s->depth_) return;
  if (PendingOn(s)) FlushComposite(s);
  ContentState& c = Content(s);
  if (!c.clearPending) return;
  c.clearPending = false;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, scratchFbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s->glTexture_,
                         s->level_);
  Enable(GL_SCISSOR_TEST, false);
  if (gl.colorMask != 0xF) glColorMask(1, 1, 1, 1), gl.colorMask = 0xF;
  const D3DCOLOR col = c.colour;
  glClearColor(((col >> 16) & 0xFF) / 255.0f, ((col >> 8) & 0xFF) / 255.0f, (col & 0xFF) / 255.0f,
               ((col >> 24) & 0xFF) / 255.0f);
  ProfileBegin();
  glClear(GL_COLOR_BUFFER_BIT);
  ProfileEnd("lazy clear", false);
  DrewAside(s->glTexture_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl.drawFbo);
  rasterDirty = true;
  SetGlSig(c, UniformSig(col));
}

void DeviceImpl::MaterializeTexture(Texture* t) {
  if (!t || t->surfaces_.empty()) return;
  // Only level 0 is ever recorded on or cleared lazily.
  Surface* s0 = t->surfaces_[0];
  if (s0 && (t->content_.clearPending || PendingOn(s0))) Materialize(s0);
}

void DeviceImpl::FlushReaders(Texture* t) {
  if (!t) return;
  for (;;) {
    Surface* reader = nullptr;
    for (const PendingComposite& p : pending) {
      for (const FusedLayer& l : p.layers)
        if (l.tex == t) {
          reader = p.target;
          break;
        }
      if (reader) break;
    }
    if (!reader) return;
    FlushComposite(reader);
  }
}

void DeviceImpl::WillWrite(Surface* s) {
  if (!s || s->depth_) return;
  if (s->texture_) {
    WillWriteTexture(s->texture_);
    return;
  }
  Materialize(s);
  MakeUnknown(s->content_);
}

void DeviceImpl::WillWriteTexture(Texture* t) {
  if (!t) return;
  // Recorded layers read this texture as it is now.
  FlushReaders(t);
  MaterializeTexture(t);
  MakeUnknown(t->content_);
}

void DeviceImpl::ForgetTexture(Texture* t) {
  FlushReaders(t);
  // GL unbinds a deleted texture; a name the caches still hold could come
  // back for a new texture and its bind be skipped.
  for (GLuint& b : gl.textures)
    if (b == t->name_) b = ~0u;
  for (GLuint& b : fusedBound)
    if (b == t->name_) b = ~0u;
  drawnAside.erase(std::remove(drawnAside.begin(), drawnAside.end(), t->name_), drawnAside.end());
  pending.erase(std::remove_if(pending.begin(), pending.end(),
                               [&](const PendingComposite& p) { return p.target->texture_ == t; }),
                pending.end());
}

void DeviceImpl::FlushAll() {
  while (!pending.empty()) FlushComposite(pending.front().target);
}

namespace {

// Binds `name` to `unit` for a fused pass: units the device's stages use go
// through its cache, the others through the fused pass's own.
void BindFusedUnit(DeviceImpl& I, int unit, GLuint name) {
  if (unit < kMaxStages) {
    I.BindTexture(unit, name);
    I.textureDirty |= 1u << unit;
    return;
  }
  if (I.fusedBound[unit] == name) return;
  I.ActiveUnit(unit);
  glBindTexture(GL_TEXTURE_2D, name);
  I.fusedBound[unit] = name;
}

}  // namespace

void DeviceImpl::FlushComposite(Surface* target) {
  auto it = std::find_if(pending.begin(), pending.end(),
                         [&](const PendingComposite& p) { return p.target == target; });
  if (it == pending.end()) return;
  // Taken out of the list first, so that materialising the layers' textures
  // (which may flush the composites on them) cannot come back here.
  PendingComposite p = std::move(*it);
  pending.erase(it);
  ContentState& content = Content(target);
  std::vector<uint64_t> sig = CompositeSig(p);
  if (content.glSig == sig) {
    content.clearPending = false;
    return;
  }
  for (FusedLayer& l : p.layers) MaterializeTexture(l.tex);
  const std::vector<FusedLayer>& layers = p.layers;
  if (p.overContent && layers.empty()) return;
  if (layers.empty()) {
    content.clearPending = true;
    content.colour = p.base;
    Materialize(target);
    return;
  }
  if (!fusedUnits) {
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    fusedUnits = std::clamp(int(units), kMaxStages, int(sizeof fusedBound / sizeof fusedBound[0]));
  }
  const uint32_t w = target->width_, h = target->height_;
  // Over GL content every chunk of layers reads the target's pixels and
  // writes them back; over a uniform colour a chunk after the first reads
  // the one before from a scratch texture.
  const bool fetch = p.overContent;
  if (!fetch && layers.size() > size_t(fusedUnits) &&
      (scratchW != w || scratchH != h || !scratch[0])) {
    for (GLuint& s : scratch) {
      if (!s) glGenTextures(1, &s);
      BindFusedUnit(*this, kMaxStages - 1, s);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    }
    scratchW = w, scratchH = h;
  }
  glBindVertexArray(fusedVao);
  Enable(GL_SCISSOR_TEST, false);
  Enable(GL_BLEND, false);
  Enable(GL_DEPTH_TEST, false);
  Enable(GL_STENCIL_TEST, false);
  Enable(GL_CULL_FACE, false);
  Enable(GL_DITHER, false);
  Enable(GL_POLYGON_OFFSET_FILL, false);
  if (gl.polygonMode != GL_FILL) glPolygonMode(GL_FRONT_AND_BACK, gl.polygonMode = GL_FILL);
  if (gl.colorMask != 0xF) glColorMask(1, 1, 1, 1), gl.colorMask = 0xF;
  GLint v[4] = {0, 0, GLint(w), GLint(h)};
  if (memcmp(gl.viewport, v, sizeof v) != 0) {
    glViewport(0, 0, w, h);
    memcpy(gl.viewport, v, sizeof v);
  }
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, scratchFbo);
  // The pass reads through a point sampler of its own on every unit; the
  // units the device's stages use get their samplers back after it.
  if (!fusedSampler) {
    glGenSamplers(1, &fusedSampler);
    glSamplerParameteri(fusedSampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(fusedSampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(fusedSampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(fusedSampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    for (int u = kMaxStages; u < fusedUnits; ++u) glBindSampler(u, fusedSampler);
  }
  const int stageUnits = std::min(kMaxStages, fusedUnits);
  for (int u = 0; u < stageUnits; ++u) glBindSampler(u, fusedSampler);
  const D3DCOLOR base = p.base;
  size_t i = 0;
  GLuint baseTex = 0;
  int ping = 0;
  while (i < layers.size()) {
    const size_t cap = size_t(fusedUnits) - (baseTex ? 1 : 0);
    const size_t m = std::min(cap, layers.size() - i);
    const bool last = i + m == layers.size();
    // Program for this chunk's shape.
    std::string key = fetch ? "F" : baseTex ? "T" : "U";
    for (size_t k = 0; k < m; ++k) key += std::to_string(PackLayer(layers[i + k])) + ",";
    GLuint& prog = FusedProgramFor(key);
    if (!prog) {
      const int units = int(m) + (baseTex ? 1 : 0);
      std::string fs =
          std::string("#version 330\n") +
          (fetch ? "#extension GL_EXT_shader_framebuffer_fetch : require\n" : "") +
          "uniform sampler2D u_t[" + std::to_string(units) + "];\n"
          "uniform vec4 u_base;\n"
          "uniform vec4 u_tf[" + std::to_string(m) + "];\n"
          "in vec2 v_uv;\n" +
          (fetch ? "inout vec4 o;\n" : "out vec4 o;\n") +
          // x * y / 255 as llvmpipe's 8-bit blender rounds it,
          // (t + (t >> 8) + 128) >> 8 with t = x * y, which for byte
          // products equals (257 t + 32768) >> 16: below 2^24, exact in
          // floats.
          "vec4 M(vec4 x, vec4 y) { return floor(x * y * (257.0 / 65536.0) + 0.5); }\n"
          "void main() {\n";
      // Every texture read has the target's size, and v_uv is the pixel's
      // centre over it: point sampling reads the pixel's own texel, as
      // texelFetch would, and llvmpipe runs it about twice as fast.
      fs += fetch     ? "  vec4 d = round(o * 255.0);\n"
            : baseTex ? "  vec4 d = round(texture(u_t[0], v_uv) * 255.0);\n"
                      : "  vec4 d = u_base;\n";
      for (size_t k = 0; k < m; ++k) {
        const FusedLayer& l = layers[i + k];
        const size_t unit = k + (baseTex ? 1 : 0);
        fs += "  {\n    vec4 t = round(texture(u_t[" + std::to_string(unit) + "], v_uv) * 255.0);\n";
        fs += "    vec4 f = u_tf[" + std::to_string(k) + "];\n";
        fs += "    vec4 s = vec4(" + OpExpr(l.colorOp, l.colorArg1, l.colorArg2, ".rgb", "vec3") +
              ", " + OpExpr(l.alphaOp, l.alphaArg1, l.alphaArg2, ".a", "float") + ");\n";
        if (!l.blend) {
          fs += "    d = s;\n";
        } else {
          const std::string S = BlendTerm(l.srcFactor, "s"), D = BlendTerm(l.dstFactor, "d");
          // s * a + d * (255 - a), each term rounded, never passes 255.
          const bool complementary =
              (l.srcFactor == D3DBLEND_SRCALPHA && l.dstFactor == D3DBLEND_INVSRCALPHA) ||
              (l.srcFactor == D3DBLEND_INVSRCALPHA && l.dstFactor == D3DBLEND_SRCALPHA);
          if (l.eq == D3DBLENDOP_ADD)
            fs += complementary ? "    d = " + S + " + " + D + ";\n"
                                : "    d = min(" + S + " + " + D + ", vec4(255.0));\n";
          else if (l.eq == D3DBLENDOP_SUBTRACT)
            fs += "    d = max(" + S + " - " + D + ", vec4(0.0));\n";
          else
            fs += "    d = max(" + D + " - " + S + ", vec4(0.0));\n";
        }
        fs += "  }\n";
      }
      fs += "  o = vec4(d) / 255.0;\n}\n";
      prog = CompileFused(fs);
      if (prog) {
        glUseProgram(gl.program = prog);
        for (int u = 0; u < units; ++u) {
          const std::string n = "u_t[" + std::to_string(u) + "]";
          GLint loc = glGetUniformLocation(prog, n.c_str());
          if (loc >= 0) glUniform1i(loc, u);
        }
      }
    }
    if (!prog) {
      Warn("fused pass unavailable");
      break;
    }
    if (gl.program != prog) glUseProgram(gl.program = prog);
    GLfloat u[32 * 4];
    for (size_t k = 0; k < m; ++k) {
      const D3DCOLOR f = layers[i + k].tfactor;
      u[k * 4] = float((f >> 16) & 0xFF), u[k * 4 + 1] = float((f >> 8) & 0xFF),
      u[k * 4 + 2] = float(f & 0xFF), u[k * 4 + 3] = float(f >> 24);
    }
    glUniform4fv(glGetUniformLocation(prog, "u_tf"), GLsizei(m), u);
    glUniform4f(glGetUniformLocation(prog, "u_base"), float((base >> 16) & 0xFF),
                float((base >> 8) & 0xFF), float(base & 0xFF), float(base >> 24));
    if (baseTex) BindFusedUnit(*this, 0, baseTex);
    for (size_t k = 0; k < m; ++k)
      BindFusedUnit(*this, int(k) + (baseTex ? 1 : 0), layers[i + k].tex->name_);
    const GLuint dst = last || fetch ? target->glTexture_ : scratch[ping];
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, dst,
                           last || fetch ? target->level_ : 0);
    ProfileBegin();
    glDrawArrays(GL_TRIANGLES, 0, 3);
    if (profiler) {
      const std::string row = std::string("fused pass of ") + std::to_string(m) + " layers over " +
                              (fetch ? "the target" : baseTex ? "a scratch texture" : "a colour");
      ProfileEnd(row.c_str(), false);
    }
    if (last || fetch) DrewAside(dst);
    ++stats.glDraws;
    if (!fetch) baseTex = dst;
    ping ^= 1;
    i += m;
  }
  for (int u = 0; u < stageUnits; ++u) glBindSampler(u, samplers[u].name);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl.drawFbo);
  glBindVertexArray(vao);
  rasterDirty = true;
  content.clearPending = false;
  SetGlSig(content, std::move(sig));
}

bool DeviceImpl::LazyClear(Surface* s, D3DCOLOR colour) {
  if (!FusableTarget(s)) return false;
  // What was recorded on `s` is overwritten before anyone read it; what was
  // recorded elsewhere reading `s` reads it as it was.
  if (s->texture_) FlushReaders(s->texture_);
  pending.erase(std::remove_if(pending.begin(), pending.end(),
                               [&](const PendingComposite& p) { return p.target == s; }),
                pending.end());
  ContentState& c = Content(s);
  c.uniform = true;
  c.colour = colour;
  c.clearPending = c.glSig != UniformSig(colour);
  return true;
}

// ---------------------------------------------------------------------------
// Depth

void DeviceImpl::RecordDepthClear(Surface* ds, const RECT& rect, bool depthPlane, float z,
                                  bool stencilPlane, uint8_t s) {
  RECT r = Intersect(rect, RECT{0, 0, int32_t(ds->width_), int32_t(ds->height_)});
  if (Empty(r) || (!depthPlane && !stencilPlane)) return;
  // Depth alone keeps the stencil bits; when they hold one value, storing
  // it again with the depth is a plain store instead of a masked one.
  if (depthPlane && !stencilPlane && ds->stencilUniform_) {
    stencilPlane = true;
    s = ds->stencilValue_;
  }
  if (stencilPlane) {
    const bool whole = r.left == 0 && r.top == 0 && r.right == int32_t(ds->width_) &&
                       r.bottom == int32_t(ds->height_);
    if (whole) {
      ds->stencilUniform_ = true;
      ds->stencilValue_ = s;
    } else if (ds->stencilUniform_ && ds->stencilValue_ != s) {
      ds->stencilUniform_ = false;
    }
  }
  auto& ops = ds->depthOps_;
  ops.erase(std::remove_if(ops.begin(), ops.end(),
                           [&](const DepthOp& o) {
                             return Contains(r, o.rect) && (depthPlane || !o.depth) &&
                                    (stencilPlane || !o.stencil);
                           }),
            ops.end());
  ops.push_back(DepthOp{r, depthPlane, stencilPlane, z, s});
  if (ops.size() > kMaxDepthOps) MaterializeDepth(ds);
}

void DeviceImpl::MaterializeDepth(Surface* ds) {
  if (!ds || ds->depthOps_.empty()) return;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, depthFbo);
  glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                            ds->renderbuffer_);
  for (const DepthOp& o : ds->depthOps_) {
    GLbitfield bits = 0;
    if (o.depth) {
      glClearDepth(std::clamp(o.z, 0.0f, 1.0f));
      if (!gl.depthMask) glDepthMask(gl.depthMask = true);
      bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (o.stencil) {
      glClearStencil(GLint(o.s));
      if (gl.stWriteMask != 0xFFFFFFFFu) glStencilMask(gl.stWriteMask = 0xFFFFFFFFu);
      bits |= GL_STENCIL_BUFFER_BIT;
    }
    const bool whole = o.rect.left == 0 && o.rect.top == 0 &&
                       o.rect.right == int32_t(ds->width_) && o.rect.bottom == int32_t(ds->height_);
    if (whole) {
      Enable(GL_SCISSOR_TEST, false);
    } else {
      Enable(GL_SCISSOR_TEST, true);
      GLint s[4] = {o.rect.left, o.rect.top, o.rect.right - o.rect.left, o.rect.bottom - o.rect.top};
      if (memcmp(gl.scissor, s, sizeof s) != 0) {
        glScissor(s[0], s[1], s[2], s[3]);
        memcpy(gl.scissor, s, sizeof s);
      }
    }
    ProfileBegin();
    glClear(bits);
    ProfileEnd("depth clear", false);
    if (o.depth) {
      ds->depthUniform_ = whole;
      ds->depthValue_ = o.z;
    }
  }
  ds->depthOps_.clear();
  glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gl.drawFbo);
  rasterDirty = true;
}

// ---------------------------------------------------------------------------
// Draws

bool DeviceImpl::TryDeferDraw(D3DPRIMITIVETYPE type, uint32_t count, const uint8_t* vertices,
                              uint32_t stride, const uint16_t* indices) {
  skipDepth = false;
  if (!g_fastPaths || !vertices || indices || count != 2) return false;
  if (type != D3DPT_TRIANGLEFAN && type != D3DPT_TRIANGLELIST) return false;
  const auto& rs = cur.rs;
  VertexDeclaration* decl = cur.decl;
  if (!decl || !decl->pretransformed_ || cur.vs || cur.ps || !target) return false;
  // Everything that could make a fragment's fate depend on more than the
  // rectangle: user shaders (checked above), alpha test, stencil, culling,
  // fill modes other than solid.
  if (rs[D3DRS_ALPHATESTENABLE] && rs[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS) return false;
  if (rs[D3DRS_STENCILENABLE] || rs[D3DRS_CULLMODE] != D3DCULL_NONE ||
      rs[D3DRS_FILLMODE] != D3DFILL_SOLID)
    return false;
  const D3DVIEWPORT9& vp = cur.viewport;
  if (vp.MinZ != 0.0f || vp.MaxZ != 1.0f) return false;

  // Vertex positions and stage-0 coordinates.
  int posOffset = -1, uvOffset = -1;
  const uint32_t tci = cur.tss[0][D3DTSS_TEXCOORDINDEX];
  for (const auto& e : decl->elements_) {
    if (e.Stream != 0) continue;
    if (e.Usage == D3DDECLUSAGE_POSITIONT && e.UsageIndex == 0 && e.Type == D3DDECLTYPE_FLOAT4)
      posOffset = e.Offset;
    if (e.Usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex == (tci & 7) &&
        (e.Type == D3DDECLTYPE_FLOAT2 || e.Type == D3DDECLTYPE_FLOAT3 || e.Type == D3DDECLTYPE_FLOAT4))
      uvOffset = e.Offset;
  }
  // Reads stay within each vertex, as ExactTexelStages' do.
  if (posOffset < 0 || uint32_t(posOffset) + 16 > stride) return false;
  if (uvOffset >= 0 && uint32_t(uvOffset) + 8 > stride) return false;
  const int n = type == D3DPT_TRIANGLEFAN ? 4 : 6;
  Vtx v[6];
  for (int i = 0; i < n; ++i) {
    const uint8_t* p = vertices + size_t(i) * stride;
    memcpy(&v[i].x, p + posOffset, 16);
    if (uvOffset >= 0) memcpy(&v[i].u, p + uvOffset, 8);
    else v[i].u = v[i].v = -1.0f;
  }
  std::optional<DrawRect> rect = RectFromVertices(v, n);
  if (!rect || rect->rhw <= 0.0f || !(rect->z >= 0.0f && rect->z <= 1.0f)) return false;
  if (!Integral(rect->x0) || !Integral(rect->y0) || !Integral(rect->x1) || !Integral(rect->y1))
    return false;
  // Pixels whose centres the rectangle covers, within the viewport, the
  // target and the scissor rectangle.
  RECT covered{int32_t(rect->x0), int32_t(rect->y0), int32_t(rect->x1), int32_t(rect->y1)};
  covered = Intersect(covered, RECT{int32_t(vp.X), int32_t(vp.Y), int32_t(vp.X + vp.Width),
                                    int32_t(vp.Y + vp.Height)});
  covered = Intersect(covered, RECT{0, 0, int32_t(target->width_), int32_t(target->height_)});
  if (rs[D3DRS_SCISSORTESTENABLE]) covered = Intersect(covered, cur.scissor);

  // Depth: the outcome of the test over the covered pixels must be known.
  bool writesDepth = false;
  if (rs[D3DRS_ZENABLE] != D3DZB_FALSE && depth) {
    covered = Intersect(covered, RECT{0, 0, int32_t(depth->width_), int32_t(depth->height_)});
    if (Empty(covered)) return true;
    std::optional<float> known;
    for (auto it = depth->depthOps_.rbegin(); it != depth->depthOps_.rend(); ++it) {
      if (!it->depth || !Intersects(it->rect, covered)) continue;
      if (Contains(it->rect, covered)) known = it->z;
      break;
    }
    bool anyIntersects = false;
    for (const DepthOp& o : depth->depthOps_) anyIntersects |= o.depth && Intersects(o.rect, covered);
    if (!known && !anyIntersects && depth->depthUniform_) known = depth->depthValue_;
    if (!known) return false;
    const float z = rect->z, d = *known;
    const bool exact = (z == 0.0f || z == 1.0f) && (d == 0.0f || d == 1.0f);
    if (!exact && std::abs(z - d) <= 1e-6f) return false;
    bool pass;
    switch (rs[D3DRS_ZFUNC]) {
      case D3DCMP_NEVER: pass = false; break;
      case D3DCMP_LESS: pass = z < d; break;
      case D3DCMP_EQUAL: pass = z == d; break;
      case D3DCMP_LESSEQUAL: pass = z <= d; break;
      case D3DCMP_GREATER: pass = z > d; break;
      case D3DCMP_NOTEQUAL: pass = z != d; break;
      case D3DCMP_GREATEREQUAL: pass = z >= d; break;
      default: pass = true; break;
    }
    if (!pass) return true;  // every fragment fails: the draw changes nothing
    writesDepth = rs[D3DRS_ZWRITEENABLE] != 0 && z != d;
    if (writesDepth && z != 0.0f && z != 1.0f) return false;
  }
  if (Empty(covered)) return true;

  // Colour: deferred as a fused layer when it covers the whole target with a
  // texel-exact texture over content of known colour.
  const uint32_t colourMask = rs[D3DRS_COLORWRITEENABLE] & 0xF;
  bool colourDeferred = colourMask == 0;
  FusedLayer layer;
  if (!colourDeferred && FusableTarget(target) && rect->uvIdentity &&
      covered.left == 0 && covered.top == 0 && covered.right == int32_t(target->width_) &&
      covered.bottom == int32_t(target->height_) && rect->x0 == 0.0f && rect->y0 == 0.0f &&
      rect->x1 == float(target->width_) && rect->y1 == float(target->height_) &&
      colourMask == 0xF && !rs[D3DRS_DITHERENABLE] && !rs[D3DRS_FOGENABLE] &&
      !(rs[D3DRS_SPECULARENABLE] && (decl->presence_ & 8))) {
    Texture* tex = cur.tex[0];
    const uint32_t* t0 = cur.tss[0];
    const uint32_t* s0 = cur.samp[0];
    bool ok = tex && tex->name_ && (tex->format_ == D3DFMT_A8R8G8B8 || tex->format_ == D3DFMT_X8R8G8B8) &&
              tex->width_ == target->width_ && tex->height_ == target->height_ &&
              !(target->texture_ == tex) && (tci >> 16) == 0 && t0[D3DTSS_TEXTURETRANSFORMFLAGS] == 0 &&
              (s0[D3DSAMP_MIPFILTER] == D3DTEXF_NONE || tex->levels_ == 1) &&
              (s0[D3DSAMP_MINFILTER] == D3DTEXF_POINT || s0[D3DSAMP_MINFILTER] == D3DTEXF_LINEAR) &&
              (s0[D3DSAMP_MAGFILTER] == D3DTEXF_POINT || s0[D3DSAMP_MAGFILTER] == D3DTEXF_LINEAR) &&
              SupportedOp(t0[D3DTSS_COLOROP]) &&
              ArgsSupported(t0[D3DTSS_COLOROP], t0[D3DTSS_COLORARG1], t0[D3DTSS_COLORARG2]) &&
              SupportedOp(t0[D3DTSS_ALPHAOP]) &&
              ArgsSupported(t0[D3DTSS_ALPHAOP], t0[D3DTSS_ALPHAARG1], t0[D3DTSS_ALPHAARG2]) &&
              t0[D3DTSS_RESULTARG] == D3DTA_CURRENT && cur.tss[1][D3DTSS_COLOROP] == D3DTOP_DISABLE;
    if (ok) {
      layer.colorOp = uint8_t(t0[D3DTSS_COLOROP]);
      layer.colorArg1 = uint8_t(t0[D3DTSS_COLORARG1]);
      layer.colorArg2 = uint8_t(t0[D3DTSS_COLORARG2]);
      layer.alphaOp = uint8_t(t0[D3DTSS_ALPHAOP]);
      layer.alphaArg1 = uint8_t(t0[D3DTSS_ALPHAARG1]);
      layer.alphaArg2 = uint8_t(t0[D3DTSS_ALPHAARG2]);
      layer.tfactor = rs[D3DRS_TEXTUREFACTOR];
      layer.blend = rs[D3DRS_ALPHABLENDENABLE] ? 1 : 0;
      layer.eq = layer.srcFactor = layer.dstFactor = 0;
      if (layer.blend) {
        uint32_t src = rs[D3DRS_SRCBLEND], dst = rs[D3DRS_DESTBLEND];
        if (src == D3DBLEND_BOTHSRCALPHA) src = D3DBLEND_SRCALPHA, dst = D3DBLEND_INVSRCALPHA;
        else if (src == D3DBLEND_BOTHINVSRCALPHA) src = D3DBLEND_INVSRCALPHA, dst = D3DBLEND_SRCALPHA;
        const uint32_t op = rs[D3DRS_BLENDOP];
        ok = !rs[D3DRS_SEPARATEALPHABLENDENABLE] && SupportedFactor(src) && SupportedFactor(dst) &&
             (op == D3DBLENDOP_ADD || op == D3DBLENDOP_SUBTRACT || op == D3DBLENDOP_REVSUBTRACT);
        layer.eq = uint8_t(op), layer.srcFactor = uint8_t(src), layer.dstFactor = uint8_t(dst);
      }
    }
    if (ok) {
      PendingComposite* p = PendingOn(target);
      ContentState& c = Content(target);
      if (p && p->layers.size() >= kMaxPendingLayers) p = nullptr, ok = false;
      const bool readsTarget = hasFramebufferFetch && g_targetReads;
      if (ok && (p || c.uniform || readsTarget)) {
        // Composites recorded elsewhere that read the target read it as it
        // is now.
        if (target->texture_) {
          FlushReaders(target->texture_);
          p = PendingOn(target);
        }
        // Drawing those readers may have drawn what was recorded on the
        // target: its content is no longer one colour, and without reading
        // the pixels in the pass the layer is drawn as an ordinary draw.
        if (!p && !c.uniform && !readsTarget) ok = false;
      } else {
        ok = false;
      }
      if (ok) {
        if (!p) {
          if (pending.size() >= kMaxPendingTargets) FlushComposite(pending.front().target);
          PendingComposite fresh{target, c.colour, {}};
          if (!c.uniform) fresh.overContent = true, fresh.baseId = c.glId;
          pending.push_back(std::move(fresh));
          p = &pending.back();
        }
        if (!layer.blend) {  // the layer replaces what is under it
          p->layers.clear();
          p->overContent = false;
        }
        layer.tex = tex;
        layer.content = ContentId(tex);
        // A texture that is itself an exact copy of another, still pending:
        // the layer reads the original, and the copy need never be drawn.
        if (!tex->surfaces_.empty() && tex->surfaces_[0])
          if (PendingComposite* src = PendingOn(tex->surfaces_[0]);
              src && src->layers.size() == 1 && IsCopy(src->layers[0])) {
            layer.tex = src->layers[0].tex;
            layer.content = src->layers[0].content;
          }
        p->layers.push_back(layer);
        c.uniform = false;
        colourDeferred = true;
      }
    }
  }
  if (!colourDeferred && writesDepth == false && rs[D3DRS_ZENABLE] != D3DZB_FALSE && depth) {
    // Depth outcome known but the colour must be drawn: drawn without the
    // depth surface, which the draw does not change.
    skipDepth = true;
    return false;
  }
  if (writesDepth) {
    RecordDepthClear(depth, covered, true, rect->z, false, 0);
    if (!colourDeferred) {
      skipDepth = true;
      return false;
    }
  }
  if (colourDeferred) ++stats.draws;
  return colourDeferred;
}

uint32_t DeviceImpl::ExactTexelStages(D3DPRIMITIVETYPE type, uint32_t count,
                                      const uint8_t* vertices, uint32_t stride) {
  if (!g_fastPaths || !vertices || count != 2) return 0;
  if (type != D3DPT_TRIANGLEFAN && type != D3DPT_TRIANGLELIST && type != D3DPT_TRIANGLESTRIP)
    return 0;
  VertexDeclaration* decl = cur.decl;
  const auto& rs = cur.rs;
  // Only the fixed-function pixel stage samples at the interpolated
  // coordinates as they are; a pixel shader may move them.
  if (!decl || !decl->pretransformed_ || cur.vs || cur.ps || !target) return 0;
  if (rs[D3DRS_FILLMODE] != D3DFILL_SOLID || rs[D3DRS_POINTSPRITEENABLE]) return 0;
  int posOffset = -1;
  for (const auto& e : decl->elements_)
    if (e.Stream == 0 && e.Usage == D3DDECLUSAGE_POSITIONT && e.UsageIndex == 0 &&
        e.Type == D3DDECLTYPE_FLOAT4)
      posOffset = e.Offset;
  if (posOffset < 0 || uint32_t(posOffset) + 16 > stride) return 0;
  const int n = type == D3DPT_TRIANGLELIST ? 6 : 4;
  // Around the rectangle: a strip's corners are a, b, d, c.
  static const int kFan[6] = {0, 1, 2, 3, 4, 5}, kStrip[4] = {0, 1, 3, 2};
  const int* order = type == D3DPT_TRIANGLESTRIP ? kStrip : kFan;
  uint32_t mask = 0;
  for (int i = 0; i < kMaxStages; ++i) {
    const uint32_t* t = cur.tss[i];
    if (t[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
    Texture* tex = cur.tex[i];
    if (!tex || !tex->width_ || !tex->height_) continue;
    const uint32_t* smp = cur.samp[i];
    const uint32_t tci = t[D3DTSS_TEXCOORDINDEX];
    auto plain = [](uint32_t f) { return f == D3DTEXF_POINT || f == D3DTEXF_LINEAR; };
    if ((tci >> 16) != 0 || t[D3DTSS_TEXTURETRANSFORMFLAGS] != 0 ||
        !plain(smp[D3DSAMP_MINFILTER]) || !plain(smp[D3DSAMP_MAGFILTER]) ||
        !(smp[D3DSAMP_MIPFILTER] == D3DTEXF_NONE || tex->levels_ == 1))
      continue;
    // The previous stage's bump mapping moves this stage's coordinates.
    if (i > 0 && (cur.tss[i - 1][D3DTSS_COLOROP] == D3DTOP_BUMPENVMAP ||
                  cur.tss[i - 1][D3DTSS_COLOROP] == D3DTOP_BUMPENVMAPLUMINANCE))
      continue;
    int uvOffset = -1;
    for (const auto& e : decl->elements_)
      if (e.Stream == 0 && e.Usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex == (tci & 7) &&
          (e.Type == D3DDECLTYPE_FLOAT2 || e.Type == D3DDECLTYPE_FLOAT3 ||
           e.Type == D3DDECLTYPE_FLOAT4))
        uvOffset = e.Offset;
    if (uvOffset < 0 || uint32_t(uvOffset) + 8 > stride) continue;
    Vtx v[6];
    for (int k = 0; k < n; ++k) {
      const uint8_t* p = vertices + size_t(order[k]) * stride;
      memcpy(&v[k].x, p + posOffset, 16);
      memcpy(&v[k].u, p + uvOffset, 8);
    }
    std::optional<DrawRect> r = RectFromVertices(v, n);
    if (!r || !(r->rhw > 0.0f) || !Integral(r->x0) || !Integral(r->y0) || !Integral(r->x1) ||
        !Integral(r->y1))
      continue;
    // u must depend on x alone and v on y alone, one texel per pixel, with
    // every pixel centre on a texel centre inside the texture.
    const Vtx* cs[4] = {&v[0], &v[1], &v[2], n == 6 ? &v[5] : &v[3]};
    bool ok = true;
    for (int a = 0; a < 4 && ok; ++a)
      for (int b = 0; b < 4 && ok; ++b) {
        if (cs[a]->x == cs[b]->x && cs[a]->u != cs[b]->u) ok = false;
        if (cs[a]->y == cs[b]->y && cs[a]->v != cs[b]->v) ok = false;
      }
    if (!ok) continue;
    // Edge coordinates read directly: the corner at (x0, y0) and (x1, y1).
    const Vtx* tl = nullptr;
    const Vtx* br = nullptr;
    for (const Vtx* q : cs) {
      if (q->x + 0.5f == r->x0 && q->y + 0.5f == r->y0) tl = q;
      if (q->x + 0.5f == r->x1 && q->y + 0.5f == r->y1) br = q;
    }
    if (!tl || !br) continue;
    auto exact = [](double c0, double c1, double span, uint32_t size) {
      const double t0 = c0 * size, t1 = c1 * size;
      return std::abs(t1 - t0) == span && t0 == std::floor(t0) && std::min(t0, t1) >= 0.0 &&
             std::max(t0, t1) <= double(size);
    };
    if (exact(tl->u, br->u, double(r->x1) - r->x0, tex->width_) &&
        exact(tl->v, br->v, double(r->y1) - r->y0, tex->height_))
      mask |= 1u << i;
  }
  return mask;
}

GLuint& DeviceImpl::FusedProgramFor(const std::string& key) {
  if (auto it = fusedPrograms.find(key); it != fusedPrograms.end()) {
    it->second.lastUse = ++fusedUses;
    return it->second.name;
  }
  if (fusedPrograms.size() >= kMaxFusedPrograms) {
    auto oldest = fusedPrograms.begin();
    for (auto it = fusedPrograms.begin(); it != fusedPrograms.end(); ++it)
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    if (GLuint name = oldest->second.name) {
      // A new program may get the same name: nothing may take it for bound.
      if (gl.program == name) glUseProgram(gl.program = 0);
      glDeleteProgram(name);
    }
    fusedPrograms.erase(oldest);
    // The GL freed the program's memory inside malloc's heap, where glibc
    // keeps it: have those pages handed back, or a long show's resident
    // size creeps up with every program dropped.
    RequestFreedMemoryReturn();
  }
  FusedProgram& added = fusedPrograms[key];
  added.lastUse = ++fusedUses;
  stats.fusedProgramsHeld = fusedPrograms.size();
  return added.name;
}

void DeviceImpl::ChooseFilters(uint32_t exactStages) {
  if (exactStages == nearestStages) return;
  samplerDirty |= exactStages ^ nearestStages;
  nearestStages = exactStages;
}

void DeviceImpl::ReleaseFastPaths() {
  pending.clear();
  for (auto& p : fusedPrograms)
    if (p.second.name) glDeleteProgram(p.second.name);
  fusedPrograms.clear();
  stats.fusedProgramsHeld = 0;
  for (GLuint& s : scratch)
    if (s) glDeleteTextures(1, &s), s = 0;
  if (fusedVao) glDeleteVertexArrays(1, &fusedVao);
  if (depthFbo) glDeleteFramebuffers(1, &depthFbo);
  if (scratchFbo) glDeleteFramebuffers(1, &scratchFbo);
  if (fusedSampler) glDeleteSamplers(1, &fusedSampler);
  fusedVao = depthFbo = scratchFbo = fusedSampler = 0;
}

}  // namespace gfx
