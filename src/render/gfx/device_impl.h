// Internals of the gfx device: state storage shared by the device and its
// state blocks, the GL state cache, and the program cache keyed by the
// fixed-function state.
#pragma once

#include <epoxy/gl.h>

#include <array>
#include <bitset>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "render/gfx/device.h"

namespace gfx {

constexpr int kMaxStages = 8;     // texture stages and samplers
constexpr int kMaxLights = 8;
constexpr int kMaxStreams = 4;
constexpr int kRenderStates = 256;
constexpr int kSamplerStates = 14;
constexpr int kStageStates = 33;
constexpr int kTransforms = 3 + kMaxStages;  // view, projection, world, texture 0-7

// Index of a transform in StateSet::xf, -1 when unsupported.
int TransformSlot(D3DTRANSFORMSTATETYPE t);

// A set of device states with a mask of which are present. The device's
// current state is a full set; a state block holds the states it recorded.
// Object pointers hold a reference.
struct StateSet {
  std::array<uint32_t, kRenderStates> rs{};
  std::bitset<kRenderStates> rsMask;
  uint32_t samp[kMaxStages][kSamplerStates] = {};
  std::bitset<kMaxStages * kSamplerStates> sampMask;
  uint32_t tss[kMaxStages][kStageStates] = {};
  std::bitset<kMaxStages * kStageStates> tssMask;
  Texture* tex[kMaxStages] = {};
  uint32_t texMask = 0;
  D3DMATRIX xf[kTransforms] = {};
  uint32_t xfMask = 0;
  D3DLIGHT9 light[kMaxLights] = {};
  uint32_t lightMask = 0;
  int lightEnable[kMaxLights] = {};
  uint32_t lightEnableMask = 0;
  D3DMATERIAL9 material{};
  bool materialSet = false;
  D3DVIEWPORT9 viewport{};
  bool viewportSet = false;
  RECT scissor{};
  bool scissorSet = false;
  VertexDeclaration* decl = nullptr;
  bool declSet = false;
  struct Stream {
    VertexBuffer* vb = nullptr;
    uint32_t offset = 0, stride = 0;
  } streams[kMaxStreams];
  uint32_t streamMask = 0;
  IndexBuffer* ib = nullptr;
  bool ibSet = false;
  VertexShader* vs = nullptr;
  bool vsSet = false;
  PixelShader* ps = nullptr;
  bool psSet = false;

  void ReleaseObjects();  // drops the references it holds
  void MarkAll();         // every state present (for D3DSBT_ALL)
};

// Fixed-function state key: every state that changes generated code. Plain
// bytes so it can be hashed and compared as memory.
struct ProgramKey {
  // Shader objects in use (unique ids, 0 = fixed function).
  uint32_t vsId = 0, psId = 0;
  // Vertex stage.
  uint8_t pretransformed = 0, hasNormal = 0, hasColor0 = 0, hasColor1 = 0, hasPsize = 0;
  uint8_t texSize[kMaxStages] = {};
  uint8_t lighting = 0, specular = 0, localViewer = 0, normalize = 0, colorVertex = 0;
  uint8_t diffSrc = 0, ambSrc = 0, specSrc = 0, emisSrc = 0;
  uint8_t lightType[kMaxLights] = {};  // 0 = off
  uint8_t fogVertex = 0, fogTable = 0, rangeFog = 0, fogOn = 0;
  uint8_t pointScale = 0;
  uint8_t flat = 0;
  uint8_t texIndex[kMaxStages] = {};   // coordinate set of each stage
  uint8_t texGen[kMaxStages] = {};     // TCI generation mode (high bits >> 16)
  uint8_t texTransform[kMaxStages] = {};  // TEXTURETRANSFORMFLAGS count (0-4), +8 projected
  // Pixel stage.
  struct Stage {
    uint8_t colorOp, colorArg0, colorArg1, colorArg2;
    uint8_t alphaOp, alphaArg0, alphaArg1, alphaArg2;
    uint8_t resultArg, hasTexture, pad0, pad1;
  } stage[kMaxStages] = {};
  uint8_t alphaFunc = 0;  // 0 = alpha test off
  uint8_t specularAdd = 0;
  uint8_t pointSprite = 0;
  uint8_t pad = 0;
};

// Uniform locations of a linked program, by group.
struct ProgramUniforms {
  GLint wv = -1, wvp = -1, normalMat = -1, vp = -1, posFix = -1;
  GLint lightPos = -1, lightDir = -1, lightDiffuse = -1, lightSpecular = -1, lightAmbient = -1,
        lightAtt = -1, lightSpot = -1;
  GLint matDiffuse = -1, matAmbient = -1, matSpecular = -1, matEmissive = -1, matPower = -1,
        globalAmbient = -1;
  GLint fog = -1, fogColor = -1;
  GLint point = -1, pointScale = -1;
  GLint texMat = -1;
  GLint tfactor = -1, constant = -1, bump = -1, bumpL = -1, alphaRef = -1;
  GLint sampler[kMaxStages] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

// Groups of uniforms with version counters: a program uploads a group only
// when the device's version differs from what it last uploaded.
enum UniformGroup {
  UG_TRANSFORM, UG_LIGHTS, UG_FOG, UG_PIXEL, UG_POINT, UG_VIEWPORT, UG_TEXMAT, UG_COUNT
};

struct Program {
  GLuint name = 0;  // 0 when compiling or linking failed
  ProgramUniforms u;
  uint64_t uploaded[UG_COUNT] = {};
  // User shader uniforms: per stage (0 vertex, 1 pixel) location of each of
  // the shader's uniforms, and the shader version last uploaded.
  std::vector<GLint> userLoc[2];
  uint64_t userVersion[2] = {};
};

// What the GL currently has, to skip redundant calls.
struct GLCache {
  GLuint program = 0;
  GLuint drawFbo = 0, readFbo = 0;
  GLuint arrayBuffer = 0, elementBuffer = 0;
  GLuint textures[kMaxStages] = {};
  GLuint activeUnit = 0;
  std::unordered_map<GLenum, bool> enabled;
  GLenum blendSrc = GL_ONE, blendDst = GL_ZERO, blendSrcA = GL_ONE, blendDstA = GL_ZERO;
  GLenum blendEq = GL_FUNC_ADD, blendEqA = GL_FUNC_ADD;
  uint32_t blendColor = 0;
  bool blendColorSet = false;
  GLenum depthFunc = GL_LESS;
  bool depthMask = true;
  GLenum cullFace = GL_BACK;
  GLenum polygonMode = GL_FILL;
  uint32_t colorMask = 0xF;
  float offsetFactor = 0, offsetUnits = 0;
  GLint viewport[4] = {-1, -1, -1, -1};
  float depthRange[2] = {-1, -1};
  GLint scissor[4] = {-1, -1, -1, -1};
  // stencil
  GLenum stFunc[2] = {GL_ALWAYS, GL_ALWAYS};
  GLint stRef[2] = {0, 0};
  GLuint stMask[2] = {~0u, ~0u};
  GLuint stWriteMask = ~0u;
  GLenum stOps[2][3] = {{GL_KEEP, GL_KEEP, GL_KEEP}, {GL_KEEP, GL_KEEP, GL_KEEP}};
  uint32_t attribEnabled = 0;
};

struct SamplerCache {
  GLuint name = 0;
  GLint wrap[3] = {0, 0, 0};
  GLint minFilter = 0, magFilter = 0;
  float border[4] = {-1, -1, -1, -1};
  float lodBias = 1e9f, minLod = 1e9f, aniso = 0;
};

// A full-target draw recorded instead of drawn: a texel-exact textured quad
// whose stage-0 result and blending the fused pass computes in integers
// exactly as the blender would (fastpath.cpp).
struct FusedLayer {
  Texture* tex = nullptr;  // read at flush time; a texture going away flushes first
  uint64_t content = 0;    // identity of its content when recorded
  uint8_t colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2;
  uint8_t blend, eq, srcFactor, dstFactor;  // blend 0: result replaces the target
  D3DCOLOR tfactor;
};

// Layers recorded on one target over a uniform colour, or over what the
// target holds in GL (when fragment programs can read the pixel they write).
// The target holds no reference: a texture going away drops the composites
// it is the target of.
struct PendingComposite {
  Surface* target = nullptr;
  D3DCOLOR base = 0;          // the uniform content under the layers
  std::vector<FusedLayer> layers;
  bool overContent = false;   // under the layers: the target's GL content, not `base`
  uint64_t baseId = 0;        // that content's identity when the first layer came
};

struct DrawProfiler;

struct DeviceImpl {
  Device* self = nullptr;
  SDL_Window* window = nullptr;
  void* context = nullptr;  // SDL_GLContext
  uint32_t width = 0, height = 0;
  bool inScene = false;

  StateSet cur;
  StateSet* recording = nullptr;

  Surface* backBuffer = nullptr;
  Texture* backBufferTex = nullptr;
  Surface* autoDepth = nullptr;
  Surface* target = nullptr;  // referenced
  Surface* depth = nullptr;   // referenced

  // Objects alive on this device (for orphaning at release).
  std::unordered_set<Unknown*> objects;
  // Bytes of the live textures, counted against TextureMemoryCap().
  uint64_t textureBytes = 0;

  // GL objects owned by the device.
  GLuint vao = 0;
  GLuint upBuffer = 0;       // streaming buffer of DrawPrimitiveUP
  uint32_t upSize = 0, upPos = 0;
  GLuint upIndexBuffer = 0;
  uint32_t upIndexSize = 0, upIndexPos = 0;
  GLCache gl;
  SamplerCache samplers[kMaxStages];
  bool hasMirrorOnce = false, hasAniso = false;
  bool hasS3tc = false;  // DXT1/DXT5 textures
  // Fragment programs read the pixel they write (GL_EXT_shader_framebuffer_fetch):
  // the fused pass can then take layers over content drawn in GL.
  bool hasFramebufferFetch = false;
  bool unseenWindow = false;  // SDL's offscreen driver: Present shows nothing
  float maxAniso = 1;

  // Dirty tracking.
  bool keyDirty = true, rasterDirty = true, attribsDirty = true, targetDirty = true;
  uint32_t samplerDirty = 0xFF, textureDirty = 0xFF;
  uint64_t groupVersion[UG_COUNT] = {1, 1, 1, 1, 1, 1, 1};

  // Program cache, keyed by the bytes of the ProgramKey. Looked up by a view
  // of the key, so a program switch allocates nothing once its program exists.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::unique_ptr<Program>, KeyHash, std::equal_to<>> programs;
  Program* program = nullptr;
  ProgramKey key;
  uint32_t nextShaderId = 1;
  // Deletes the linked programs that use the shader of this id: a shader
  // released for good never draws again, and each of its programs holds the
  // driver's compiled code.
  void ForgetShader(uint32_t id);
  std::unordered_map<const ShaderBase*, uint32_t> shaderIds;

  DeviceStats stats;
  std::unordered_set<std::string> warned;

  // Fast paths (fastpath.cpp).
  bool depthAttached = false;   // the draw FBO has the depth surface attached
  bool depthOn = false;         // the current draw tests or writes depth/stencil
  bool skipDepth = false;       // the current draw's depth outcome is known (TryDeferDraw)
  // Composites recorded and not yet drawn, oldest first, one per target.
  std::vector<PendingComposite> pending;
  GLuint fusedVao = 0, depthFbo = 0, scratchFbo = 0;
  GLuint scratch[2] = {0, 0};
  uint32_t scratchW = 0, scratchH = 0;
  int fusedUnits = 0;                // texture units a fused pass samples
  GLuint fusedBound[32] = {};        // what the fused pass bound to units kMaxStages and up
  GLuint fusedSampler = 0;           // point sampling, clamped: what the fused pass reads with
  // Fused-pass programs by layer shapes, least recently used dropped past a
  // bound: a long show meets ever new sequences of layers, and each linked
  // program holds a megabyte or so of the GL's memory.
  struct FusedProgram {
    GLuint name = 0;
    uint64_t lastUse = 0;
  };
  std::unordered_map<std::string, FusedProgram> fusedPrograms;
  uint64_t fusedUses = 0;
  // The program slot of `key` (0 until a program is linked into it).
  GLuint& FusedProgramFor(const std::string& key);
  // Textures the fast paths drew into through their own framebuffer since
  // the last glFinish. Mesa's llvmpipe renders asynchronously and, mapping a
  // texture for the CPU, waits only for work on the framebuffer bound at the
  // time: a read-back of one of these could see the picture before that draw
  // (a frame late), and an upload could be overwritten by it.
  std::vector<GLuint> drawnAside;
  void DrewAside(GLuint name);
  // Call before the CPU reads or writes the pixels of texture `name`.
  void BeforeCpuAccess(GLuint name);
  // Content of a colour surface (its texture's, or the back buffer's own).
  static ContentState& Content(Surface* s);
  // Identity of what `t`'s level 0 holds once everything pending is done.
  uint64_t ContentId(Texture* t);
  // A new texture's content: transparent black when `zeroed` (A8R8G8B8),
  // otherwise unknown.
  void KnownUniform(Texture* t, bool zeroed);
  PendingComposite* PendingOn(Surface* s);
  // Makes the GL content of `s` what the device says it is: flushes a
  // pending composite on it, performs a pending clear.
  void Materialize(Surface* s);
  void MaterializeTexture(Texture* t);
  // `s` is about to be written by GL outside the fast paths.
  void WillWrite(Surface* s);
  void WillWriteTexture(Texture* t);
  // Draws the recorded composites that read `t` (before it changes).
  void FlushReaders(Texture* t);
  // Draws the pending composite on `s` (nothing when its content is already
  // there).
  void FlushComposite(Surface* s);
  void FlushAll();
  // `t` is going away: composites that read it are drawn, the one on it is
  // dropped.
  void ForgetTexture(Texture* t);
  // Records a clear of the whole colour surface; false when `s` cannot take
  // one (the caller clears in GL).
  bool LazyClear(Surface* s, D3DCOLOR colour);
  // Draw hooks: true when the draw was recorded and must not be issued.
  bool TryDeferDraw(D3DPRIMITIVETYPE type, uint32_t count, const uint8_t* vertices,
                    uint32_t stride, const uint16_t* indices);
  // Stages of a pre-transformed rectangle draw whose texture is sampled one
  // texel per pixel at texel centres: there LINEAR and POINT return the same
  // texel, and the sampler is set to NEAREST (cheaper in a software
  // rasteriser). 0 when the fast paths are off or the draw is anything else.
  uint32_t ExactTexelStages(D3DPRIMITIVETYPE type, uint32_t count, const uint8_t* vertices,
                            uint32_t stride);
  uint32_t nearestStages = 0;  // stages ApplySamplers sets to NEAREST
  void ChooseFilters(uint32_t exactStages);
  // Depth: record a clear, perform the recorded ones.
  void RecordDepthClear(Surface* ds, const RECT& r, bool depth, float z, bool stencil, uint8_t s);
  void MaterializeDepth(Surface* ds);
  void ReleaseFastPaths();

  // Derived transform data (valid for groupVersion[UG_TRANSFORM]).
  float wv[16], wvp[16], normalMat[16];

  // Per-draw timing (draw_profile.cpp), on with TARN_DRAW_PROFILE=1: Begin
  // before a GL draw or clear, End after it with what it was.
  DrawProfiler* profiler = nullptr;
  void ProfileBegin();
  void ProfileEnd(const char* kind, bool useState, uint64_t pixels = 0);
  void ProfileReport();

  // --- helpers (device.cpp) ---
  void Warn(const std::string& what);  // logs "WAR: gfx: <what>" once
  bool Enable(GLenum cap, bool on);
  void BindTexture(int unit, GLuint name);
  void ActiveUnit(int unit);
  void AttachForRead(Surface* s);
  void ApplyTarget();   // attachments and FBO of the current target/depth (when depthOn)
  void ApplyRaster();
  void ApplySamplers();
  void ApplyTextures();
  bool ApplyProgram();
  void ApplyUniforms();
  HRESULT PrepareDraw();
  void ComputeKey(ProgramKey* k);
  Program* BuildProgram(const ProgramKey& k);
  void Orphan(Unknown* u);
  void SetDefaults();
  GLuint Sampler(int unit);
};

// Generated and rewritten GLSL (shadergen.cpp).
std::string GenerateVertexShader(const ProgramKey& k, const ShaderBase* ps);
std::string GeneratePixelShader(const ProgramKey& k, const ShaderBase* vs);
std::string WrapUserVertexShader(const ShaderBase& vs, const ProgramKey& k, const ShaderBase* ps);
std::string WrapUserPixelShader(const ShaderBase& ps, const ProgramKey& k, const ShaderBase* vs);
// Rewrites a user shader: stage variables renamed to the layer's names, main
// renamed; fills `types` with the declared GLSL type of each listed variable.
bool RewriteUserShader(ShaderBase* s, std::string* error);
// Name of a stage variable by semantic ("tarn_TEXCOORD0"), and the GLSL type
// a shader declared for it ("" when the shader does not have it).
std::string SemanticName(D3DDECLUSAGE usage, uint32_t index);
std::string DeclaredType(const ShaderBase& s, const std::string& semanticName, bool output);
// Attribute location for a vertex element, -1 when the layer does not feed it.
int AttribLocation(uint32_t usage, uint32_t index);
const char* FFAttribName(int location);
// Compiles one GLSL stage; 0, with an "ERR: " line naming `what`, when it
// does not compile (resources.cpp).
GLuint Compile(GLenum stage, const std::string& src, const std::string& what);
// Links `prog`; false, with an "ERR: " line naming `what`, when it does not.
bool Link(GLuint prog, const std::string& what);

}  // namespace gfx
