// gfx: a Direct3D 9-style device over OpenGL 3.3 core.
//
// The classes mirror IDirect3DDevice9 and its resources: method names,
// arguments, state numbers (d3d9types.h) and results are Direct3D's, so code
// written against Direct3D 9 ports by swapping the type names. What the device
// computes for each state follows the Direct3D 9 documentation.
//
// Conventions kept from Direct3D 9:
//  - Row-vector matrices (p' = p x M), left-handed view space, clip z 0..1.
//  - Pre-transformed vertices (D3DDECLUSAGE_POSITIONT) are in pixels of the
//    render target, pixel centres at integer coordinates.
//  - Row 0 of every texture and render target is the top of the image; v = 0
//    samples the top. Only Present flips, once, when it copies the back buffer
//    to the window.
//  - Front faces are clockwise on screen; D3DCULL_CCW (the default) culls the
//    counter-clockwise ones.
//  - Locked memory has Direct3D's layout: A8R8G8B8 is B, G, R, A bytes;
//    16-bit formats are little-endian words with alpha (or the unused bit) on
//    top. Pitch is width x bytes per pixel.
//
// Object lifetime: COM style. Every object is created with one reference,
// owned by the caller of the Create... method. AddRef adds one, Release drops
// one and destroys the object at zero. Methods that hand out an object
// (GetSurfaceLevel, GetBackBuffer, GetDepthStencilSurface, GetRenderTarget,
// GetTexture, GetVertexDeclaration, GetVertexShader, GetPixelShader, ...) add
// a reference the caller must Release, as in Direct3D. The device keeps its
// own reference on everything bound to it (textures, targets, buffers,
// declaration, shaders), so releasing a bound object is safe. Release every
// object before the device; objects still alive when the device goes away lose
// their GL names (a warning is logged) and only their Release still works.
//
// Threads: one thread, the one that created the device (it owns the GL
// context).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "render/gfx/d3d9types.h"

struct SDL_Window;

namespace gfx {

class Device;
struct DeviceImpl;

// The layer's own fast paths (deferred and fused full-target draws, clears
// and depth work kept pending until something needs them) are
// on unless TARN_OPTIMISE=0 is in the environment. Pictures are the same
// either way; tests switch them off to prove it.
void SetFastPaths(bool on);
bool FastPaths();
// Whether the fused pass may read the target's own pixels where the GL
// offers it (on by default); tests switch it off to cover the GLs without.
void SetTargetReadsInFusedPass(bool on);

// Result codes of the layer beyond Direct3D's own (d3d9types.h). A failing GL
// call is reported as GFX_GL_ERROR(glGetError()), an EGL failure as
// GFX_EGL_ERROR(eglGetError()); ErrorName gives their symbolic names.
constexpr HRESULT GFX_GL_ERROR(uint32_t glError) {
  return static_cast<HRESULT>(0x8F000000u | (glError & 0xFFFFu));
}
constexpr HRESULT GFX_EGL_ERROR(uint32_t eglError) {
  return static_cast<HRESULT>(0x8E000000u | (eglError & 0xFFFFu));
}
// No OpenGL 3.3 core context could be made on the window.
constexpr HRESULT GFXERR_NOCONTEXT = static_cast<HRESULT>(0x8D000001);
// A context exists but lacks OpenGL 3.3 or a function the layer needs.
constexpr HRESULT GFXERR_GLVERSION = static_cast<HRESULT>(0x8D000002);
// A shader failed to compile or link (the GL info log is logged).
constexpr HRESULT GFXERR_SHADER = static_cast<HRESULT>(0x8D000003);

// Symbolic name of a result, where Direct3D gives DXGetErrorString9's:
// "D3D_OK", "D3DERR_INVALIDCALL", "GL_INVALID_OPERATION", "EGL_BAD_ALLOC",
// "GL_CONTEXT_UNAVAILABLE", ...
const char* ErrorName(HRESULT hr);

// The texture memory cap shared by every device: by default a quarter of the
// machine's memory (at least 512 MiB), or TARN_TEXTURE_MEMORY_MB mebibytes
// when that is set in the environment.
uint64_t TextureMemoryCap();
void SetTextureMemoryCap(uint64_t bytes);

// Reference counting shared by all objects.
class Unknown {
 public:
  uint32_t AddRef();
  uint32_t Release();
  Device* GetDevice() const { return device_; }

 // Internals of the gfx layer (not part of the API).
 public:
  explicit Unknown(Device* device) : device_(device) {}
  virtual ~Unknown();
  // The device is going away: free GL names, keep the C++ object.
  virtual void Orphan() {}

  Device* device_;
  uint32_t refs_ = 1;
  friend class Device;
  friend struct DeviceImpl;
};

class Texture;

// What the layer knows of a colour surface's content without reading it back.
struct ContentState {
  // Identity of the GL content: a hash of glSig when that is known, else a
  // number no other content has. Equal identities mean equal pixels.
  uint64_t glId = 0;
  // How the GL content was made (a uniform colour and the full-target layers
  // drawn over it); empty when unknown. A deferred pass that would make the
  // same content again draws nothing.
  std::vector<uint64_t> glSig;
  bool uniform = false;        // one colour everywhere (a whole-surface clear)
  D3DCOLOR colour = 0;
  bool clearPending = false;   // that clear is not in GL yet
};

// A clear of part of a depth-stencil surface not yet done in GL.
struct DepthOp {
  RECT rect;
  bool depth, stencil;
  float z;
  uint8_t s;
};

// A colour surface (a level of a texture, or the back buffer) or a
// depth-stencil surface.
class Surface : public Unknown {
 public:
  HRESULT GetDesc(D3DSURFACE_DESC* desc) const;
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  D3DFORMAT Format() const { return format_; }
  bool IsDepthStencil() const { return depth_; }

  // Locks a rectangle (or the whole surface) of a colour surface. The memory
  // holds the current content in Direct3D's layout (unless D3DLOCK_DISCARD);
  // UnlockRect writes it back. Depth-stencil surfaces cannot be locked.
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags);
  HRESULT UnlockRect();

  // Reads the whole colour surface, top row first, as A8R8G8B8 values
  // (0xAARRGGBB). X formats read with alpha 0xFF. For tests and captures.
  bool ReadPixels(std::vector<uint32_t>* argb) const;
  // One pixel (x, y from the top-left), 0 when outside or unreadable.
  uint32_t ReadPixel(uint32_t x, uint32_t y) const;

  // Container texture (nullptr for the back buffer and depth surfaces); no
  // reference is added.
  Texture* GetContainer() const { return texture_; }
  uint32_t Level() const { return level_; }

 // Internals of the gfx layer (not part of the API).
 public:
  Surface(Device* d) : Unknown(d) {}
  ~Surface() override;
  void Orphan() override;

  Texture* texture_ = nullptr;  // owning texture (it keeps us alive)
  uint32_t level_ = 0;
  uint32_t width_ = 0, height_ = 0;
  D3DFORMAT format_ = D3DFMT_UNKNOWN;
  bool depth_ = false;
  uint32_t renderbuffer_ = 0;   // depth-stencil storage
  uint32_t glTexture_ = 0;      // colour storage (the texture's, or the back buffer's own)
  bool ownsTexture_ = false;
  bool shadowValid_ = false;    // lockMem_ holds the level's content
  // Depth-stencil surfaces: the stencil plane holds stencilValue_ everywhere
  // (set at creation or by a stencil clear of the whole surface, lost at the
  // first draw that may write stencil). A depth-only clear then rewrites the
  // same stencil value with the depth, a plain store instead of a masked
  // read-modify-write of every pixel.
  bool stencilUniform_ = false;
  uint8_t stencilValue_ = 0;
  // Depth-stencil surfaces: clears (and depth writes of draws whose outcome
  // is known) waiting to be done, oldest first; the depth plane's value when
  // the whole surface holds one.
  std::vector<DepthOp> depthOps_;
  bool depthUniform_ = false;
  float depthValue_ = 1.0f;
  // Colour surfaces without a texture (the back buffer).
  ContentState content_;
  // Lock state.
  std::vector<uint8_t> lockMem_;
  RECT lockRect_{};
  bool locked_ = false;
  bool lockReadOnly_ = false;
  friend class Device;
  friend struct DeviceImpl;
  friend class Texture;
};

// A 2D texture with one or more levels. Render targets are textures created
// with D3DUSAGE_RENDERTARGET; their level 0 surface is a colour target.
class Texture : public Unknown {
 public:
  uint32_t GetLevelCount() const { return levels_; }
  HRESULT GetLevelDesc(uint32_t level, D3DSURFACE_DESC* desc) const;
  HRESULT GetSurfaceLevel(uint32_t level, Surface** surface);
  HRESULT LockRect(uint32_t level, D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags);
  HRESULT UnlockRect(uint32_t level);
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  D3DFORMAT Format() const { return format_; }
  uint32_t Usage() const { return usage_; }
  D3DPOOL Pool() const { return pool_; }
  uint32_t GLName() const { return name_; }

 // Internals of the gfx layer (not part of the API).
 public:
  Texture(Device* d) : Unknown(d) {}
  ~Texture() override;
  void Orphan() override;
  void ReturnBytes();  // gives bytes_ back to the device's count

  uint32_t name_ = 0;
  uint64_t bytes_ = 0;  // counted against the texture memory cap
  uint32_t width_ = 0, height_ = 0, levels_ = 1;
  D3DFORMAT format_ = D3DFMT_UNKNOWN;
  uint32_t usage_ = 0;
  D3DPOOL pool_ = D3DPOOL_MANAGED;
  std::vector<Surface*> surfaces_;  // one per level, created on demand
  ContentState content_;            // of level 0 (a write to any level makes it unknown)
  friend class Device;
  friend struct DeviceImpl;
  friend class Surface;
};

// Vertex or index data. Lock(offset, size, &data, flags): size 0 = to the
// end. D3DLOCK_DISCARD gives a fresh buffer (previous draws keep their data),
// D3DLOCK_NOOVERWRITE promises not to touch data a pending draw uses.
class VertexBuffer : public Unknown {
 public:
  HRESULT Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags);
  HRESULT Unlock();
  uint32_t Length() const { return length_; }
  uint32_t Usage() const { return usage_; }

 // Internals of the gfx layer (not part of the API).
 public:
  VertexBuffer(Device* d) : Unknown(d) {}
  ~VertexBuffer() override;
  void Orphan() override;
  uint32_t name_ = 0;
  uint32_t length_ = 0, usage_ = 0;
  std::vector<uint8_t> shadow_;
  uint32_t lockOffset_ = 0, lockSize_ = 0;
  bool locked_ = false, lockDiscard_ = false;
  friend class Device;
  friend struct DeviceImpl;
};

class IndexBuffer : public Unknown {
 public:
  HRESULT Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags);
  HRESULT Unlock();
  uint32_t Length() const { return length_; }
  D3DFORMAT Format() const { return format_; }

 // Internals of the gfx layer (not part of the API).
 public:
  IndexBuffer(Device* d) : Unknown(d) {}
  ~IndexBuffer() override;
  void Orphan() override;
  uint32_t name_ = 0;
  uint32_t length_ = 0, usage_ = 0;
  D3DFORMAT format_ = D3DFMT_INDEX16;
  std::vector<uint8_t> shadow_;
  uint32_t lockOffset_ = 0, lockSize_ = 0;
  bool locked_ = false, lockDiscard_ = false;
  friend class Device;
  friend struct DeviceImpl;
};

// Vertex layout from D3DVERTEXELEMENT9 elements ending with D3DDECL_END().
// Usages POSITION, POSITIONT, NORMAL, TANGENT, BINORMAL, COLOR (0, 1),
// TEXCOORD (0-7), PSIZE; types FLOAT1-4, D3DCOLOR, UBYTE4, UBYTE4N,
// SHORT2/4(N), USHORT2/4N.
class VertexDeclaration : public Unknown {
 public:
  const std::vector<D3DVERTEXELEMENT9>& Elements() const { return elements_; }

 // Internals of the gfx layer (not part of the API).
 public:
  VertexDeclaration(Device* d) : Unknown(d) {}
  std::vector<D3DVERTEXELEMENT9> elements_;
  uint32_t presence_ = 0;   // which inputs the fixed-function stage can read
  uint8_t texSize_[8] = {}; // components of each TEXCOORDn
  bool pretransformed_ = false;
  friend class Device;
  friend struct DeviceImpl;
};

// Programmable stages, written in GLSL 330 (as produced by SPIRV-Cross). The
// layer matches a vertex shader to a pixel shader, or to its own fixed-
// function stage, by Direct3D semantic, so each variable crossing a stage
// boundary is described by usage + index and its name in the source. The
// layer renames those variables (whole identifiers) to its own names.
struct ShaderVariable {
  D3DDECLUSAGE usage;
  uint32_t usageIndex;
  std::string name;
};

struct ShaderDesc {
  // GLSL 330 source with "void main()". Plain (non-block) uniforms only.
  // Vertex shaders write gl_Position in Direct3D's clip space (y up, z 0..1);
  // the layer converts it (do not let SPIRV-Cross flip y or fix up z).
  std::string glsl;
  // Vertex shader: its vertex attributes (bound to the declaration's elements
  // of the same usage and index). Pixel shader: what it reads from the
  // vertex stage (COLOR0 = diffuse, COLOR1 = specular, TEXCOORDn).
  std::vector<ShaderVariable> inputs;
  // Vertex shader: what it hands to the pixel stage (COLOR0/1, TEXCOORDn,
  // FOG, PSIZE; a POSITION output that is not gl_Position is copied to it).
  // Pixel shader: its colour output as COLOR0 (alpha test and fog are
  // applied to it).
  std::vector<ShaderVariable> outputs;
  std::string debugName;  // for log messages
};

// Uniform values belong to the shader object and persist across draws and
// pairings; they are uploaded to a linked program only when changed.
class ShaderBase : public Unknown {
 public:
  // Index of a uniform by name (its array base for arrays), -1 when the
  // shader has no such active uniform.
  int GetUniformIndex(const char* name) const;
  // Writes count floats (vec4 arrays as 4 x n, mat4 as 16 column-major
  // floats as the shader expects; pass transposed data yourself if needed).
  HRESULT SetUniform(int index, const float* data, uint32_t count);
  HRESULT SetUniform(const char* name, const float* data, uint32_t count);
  HRESULT SetUniformInt(const char* name, const int32_t* data, uint32_t count);
  // Binds a sampler uniform to texture stage `stage` (its texture, sampler
  // states). Unbound samplers read stage 0.
  HRESULT SetSampler(const char* name, uint32_t stage);
  const std::string& DebugName() const { return desc_.debugName; }

 // Internals of the gfx layer (not part of the API).
 public:
  ShaderBase(Device* d) : Unknown(d) {}
  struct Uniform {
    std::string name;
    uint32_t glType = 0;
    int32_t arraySize = 1;
    int32_t components = 0;  // floats or ints per element
    bool isSampler = false;
    bool isInt = false;
    std::vector<float> values;
    std::vector<int32_t> ints;
    uint64_t version = 0;
  };
  ShaderDesc desc_;
  std::string source_;           // rewritten source
  std::vector<Uniform> uniforms_;
  uint64_t version_ = 1;         // bumps whenever a uniform changes
  bool vertex_ = false;
  // Layer name ("tarn_TEXCOORD0") -> GLSL type declared for it.
  std::vector<std::pair<std::string, std::string>> inTypes_, outTypes_;
  std::string colorOut_;         // pixel shader: its colour output variable
  std::string positionOut_;      // vertex shader: POSITION output copied to gl_Position
  uint32_t id_ = 0;              // unique per device, part of the program key
  friend class Device;
  friend struct DeviceImpl;
};

class VertexShader : public ShaderBase {
 // Internals of the gfx layer (not part of the API).
 public:
  VertexShader(Device* d) : ShaderBase(d) { vertex_ = true; }
  friend class Device;
  friend struct DeviceImpl;
};
class PixelShader : public ShaderBase {
 // Internals of the gfx layer (not part of the API).
 public:
  PixelShader(Device* d) : ShaderBase(d) {}
  friend class Device;
  friend struct DeviceImpl;
};

struct StateSet;

// A recorded set of states. Apply sets exactly the recorded states on the
// device; Capture refreshes the recorded values from the device's current
// ones (the same set of states).
class StateBlock : public Unknown {
 public:
  HRESULT Apply();
  HRESULT Capture();

 // Internals of the gfx layer (not part of the API).
 public:
  StateBlock(Device* d);
  ~StateBlock() override;
  StateSet* set_;
  friend class Device;
  friend struct DeviceImpl;
};

// Counters for tests and benchmarks.
struct DeviceStats {
  uint64_t programsCompiled = 0;  // GL programs linked since creation
  uint64_t draws = 0;               // draws asked for (recorded ones included)
  uint64_t glDraws = 0;             // draws issued to GL (a fused pass counts once)
  uint64_t glStateChanges = 0;    // GL state calls issued for draws
  uint64_t uniformUploads = 0;
  uint64_t fusedProgramsHeld = 0;  // fused-pass programs kept for reuse now
};

class Device : public Unknown {
 public:
  // Makes an OpenGL 3.3 core context on `window` (created by the caller with
  // SDL_WINDOW_OPENGL) and a width x height A8R8G8B8 back buffer with an
  // automatic D24S8 depth-stencil surface. On failure returns nullptr, sets
  // *error (name: ErrorName) and *detail (SDL's or GL's text) when given.
  static Device* Create(SDL_Window* window, uint32_t width, uint32_t height,
                        HRESULT* error = nullptr, std::string* detail = nullptr);

  // --- states ---
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, uint32_t value);
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, uint32_t* value);
  HRESULT SetSamplerState(uint32_t sampler, D3DSAMPLERSTATETYPE type, uint32_t value);
  HRESULT GetSamplerState(uint32_t sampler, D3DSAMPLERSTATETYPE type, uint32_t* value);
  HRESULT SetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type, uint32_t value);
  HRESULT GetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type, uint32_t* value);
  HRESULT SetTexture(uint32_t stage, Texture* texture);
  HRESULT GetTexture(uint32_t stage, Texture** texture);
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix);
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix);
  HRESULT SetLight(uint32_t index, const D3DLIGHT9* light);
  HRESULT GetLight(uint32_t index, D3DLIGHT9* light);
  HRESULT LightEnable(uint32_t index, int enable);
  HRESULT GetLightEnable(uint32_t index, int* enable);
  HRESULT SetMaterial(const D3DMATERIAL9* material);
  HRESULT GetMaterial(D3DMATERIAL9* material);
  HRESULT SetViewport(const D3DVIEWPORT9* viewport);
  HRESULT GetViewport(D3DVIEWPORT9* viewport);
  HRESULT SetScissorRect(const RECT* rect);
  HRESULT GetScissorRect(RECT* rect);

  // --- frame ---
  // Clears the viewport (intersected with the rectangles when count > 0, and
  // with the scissor rectangle when scissor testing is on).
  HRESULT Clear(uint32_t count, const D3DRECT* rects, uint32_t flags, D3DCOLOR colour, float z,
                uint32_t stencil);
  HRESULT BeginScene();
  HRESULT EndScene();
  // Copies the back buffer (flipped once) to the window and swaps.
  HRESULT Present(const RECT* src = nullptr, const RECT* dst = nullptr, void* window = nullptr,
                  const void* dirty = nullptr);

  // --- targets and surfaces ---
  HRESULT GetBackBuffer(uint32_t swapChain, uint32_t index, D3DBACKBUFFER_TYPE type,
                        Surface** surface);
  HRESULT GetDepthStencilSurface(Surface** surface);
  HRESULT SetRenderTarget(uint32_t index, Surface* surface);  // sets the viewport to it
  HRESULT GetRenderTarget(uint32_t index, Surface** surface);
  HRESULT SetDepthStencilSurface(Surface* surface);           // nullptr: none
  HRESULT CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                        D3DFORMAT format, D3DPOOL pool, Texture** texture,
                        void* sharedHandle = nullptr);
  // Whether textures of `format` can be created here (DXT1 and DXT5 need
  // the context's S3TC support).
  bool SupportsTextureFormat(D3DFORMAT format) const;
  // Decodes an image file held in memory (PNG, JPEG, BMP, TGA, GIF, PSD, HDR,
  // PNM) into an A8R8G8B8 texture with a full mip chain. imageWidth/Height
  // receive the stored image size. A picture larger than the device's
  // largest texture or than what is left of the texture memory cap is
  // refused, with a message, before it is decoded.
  HRESULT CreateTextureFromFileInMemory(const void* data, size_t size, Texture** texture,
                                        uint32_t* imageWidth = nullptr,
                                        uint32_t* imageHeight = nullptr);
  // Every texture's bytes (all levels) count against TextureMemoryCap(); a
  // texture past it is refused with D3DERR_OUTOFVIDEOMEMORY and a message.
  uint64_t TextureMemoryInUse() const;
  // Objects alive on the device (textures, surfaces, buffers, shaders, ...).
  size_t LiveObjectCount() const;
  HRESULT CreateDepthStencilSurface(uint32_t width, uint32_t height, D3DFORMAT format,
                                    D3DMULTISAMPLE_TYPE multiSample, uint32_t quality,
                                    int discard, Surface** surface, void* sharedHandle = nullptr);
  // Copies (and scales) a rectangle of one colour surface onto another with
  // D3DTEXF_POINT or D3DTEXF_LINEAR filtering; null rectangles = whole.
  HRESULT StretchRect(Surface* src, const RECT* srcRect, Surface* dst, const RECT* dstRect,
                      D3DTEXTUREFILTERTYPE filter);
  HRESULT ColorFill(Surface* surface, const RECT* rect, D3DCOLOR colour);

  // --- state blocks ---
  // While recording, Set... calls go to the block and leave the device as it
  // was (as Direct3D 9 does).
  HRESULT BeginStateBlock();
  HRESULT EndStateBlock(StateBlock** block);
  HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE type, StateBlock** block);

  // --- geometry ---
  HRESULT CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, D3DPOOL pool,
                             VertexBuffer** buffer, void* sharedHandle = nullptr);
  HRESULT CreateIndexBuffer(uint32_t length, uint32_t usage, D3DFORMAT format, D3DPOOL pool,
                            IndexBuffer** buffer, void* sharedHandle = nullptr);
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, VertexDeclaration** decl);
  HRESULT SetVertexDeclaration(VertexDeclaration* decl);
  HRESULT GetVertexDeclaration(VertexDeclaration** decl);
  HRESULT SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset, uint32_t stride);
  HRESULT SetIndices(IndexBuffer* buffer);
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, uint32_t startVertex, uint32_t primitiveCount);
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int32_t baseVertexIndex,
                               uint32_t minVertexIndex, uint32_t numVertices, uint32_t startIndex,
                               uint32_t primitiveCount);
  // Draws from caller memory (stream 0 of the current declaration). As in
  // Direct3D, stream 0 and the index buffer are unset afterwards.
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, uint32_t primitiveCount, const void* data,
                          uint32_t stride);
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, uint32_t minVertexIndex,
                                 uint32_t numVertices, uint32_t primitiveCount,
                                 const void* indices, D3DFORMAT indexFormat,
                                 const void* vertices, uint32_t stride);

  // --- programmable stages ---
  HRESULT CreateVertexShader(const ShaderDesc& desc, VertexShader** shader);
  HRESULT CreatePixelShader(const ShaderDesc& desc, PixelShader** shader);
  HRESULT SetVertexShader(VertexShader* shader);  // nullptr: fixed function
  HRESULT GetVertexShader(VertexShader** shader);
  HRESULT SetPixelShader(PixelShader* shader);    // nullptr: fixed function
  HRESULT GetPixelShader(PixelShader** shader);
  // Uniforms by name on the current vertex or pixel shader (see ShaderBase).
  HRESULT SetVertexShaderUniform(const char* name, const float* data, uint32_t count);
  HRESULT SetPixelShaderUniform(const char* name, const float* data, uint32_t count);
  HRESULT SetPixelShaderSampler(const char* name, uint32_t stage);
  HRESULT SetVertexShaderSampler(const char* name, uint32_t stage);

  // --- information ---
  uint32_t BackBufferWidth() const;
  uint32_t BackBufferHeight() const;
  bool InScene() const;
  // Programs linked since creation: a steady frame adds none.
  uint64_t ProgramsCompiled() const;
  // Linked programs the device keeps (one per pairing of shaders and state
  // key); those of a released shader are deleted with it.
  size_t ProgramsKept() const;
  const DeviceStats& Stats() const;
  SDL_Window* Window() const;

  DeviceImpl* Impl() { return impl_; }

 // Internals of the gfx layer (not part of the API).
 public:
  Device();
  ~Device() override;
  DeviceImpl* impl_;
  friend struct DeviceImpl;
  friend class Unknown;
};

}  // namespace gfx
