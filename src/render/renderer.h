// The one Renderer of the process: the gfx device on the show window, the
// back-buffer surfaces, the depth surface shared by all render textures, the
// dynamic vertex and index buffers, the default state block, the viewport
// cache and the selection of render targets by texture id. Every drawing
// subsystem reaches the device through it.
#pragma once
#include <cstdint>
#include <vector>

#include "render/geometry.h"
#include "render/gfx/d3d9types.h"

struct SDL_Window;
namespace gfx {
class Device;
class Surface;
class StateBlock;
class VertexBuffer;
class VertexDeclaration;
class IndexBuffer;
}  // namespace gfx
class ResourceCache;

struct DisplayMode {
  int32_t adapter = 0;
  int32_t width = 640;
  int32_t height = 480;
  int32_t bitsPerPixel = 32;  // informative; the back buffer is always 32-bit
  uint8_t fullScreen = 0;
  uint8_t lockableBackBuffer = 1;
};

// The desktop's mode when the device was made.
struct DesktopMode {
  int32_t width = 0, height = 0, refreshRate = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
};

struct ViewportCache {
  int32_t x = 0, y = 0, width = 0, height = 0;
  float minZ = 0.0f, maxZ = 1.0f;
};

// One growable dynamic vertex buffer per vertex format.
struct DynamicVertexBuffer {
  gfx::VertexBuffer* buffer = nullptr;
  gfx::VertexDeclaration* declaration = nullptr;
  int32_t stride = 0;
  int32_t capacity = 0;   // vertices
  int32_t position = 0;   // next free vertex
  int32_t lastStart = 0;  // first vertex of the most recent lock
  uint32_t lastLockFlags = 0;  // D3DLOCK_DISCARD or D3DLOCK_NOOVERWRITE
};

struct DynamicIndexBuffer {
  gfx::IndexBuffer* buffer = nullptr;
  int32_t position = 0;
  int32_t lastStart = 0;
  uint32_t lastLockFlags = 0;
};

// currentTarget after Init: neither the back buffer nor a texture id, so the
// first SetRenderTarget always takes effect.
constexpr int32_t kNoTarget = -2;
constexpr int32_t kBackBuffer = -1;
constexpr int32_t kTargetDepthSize = 1024;  // render textures are at most this big

class Renderer {
 public:
  Renderer() = default;
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Makes the device on `window` (created with SDL_WINDOW_OPENGL), the
  // device resources, the resource cache, the constant table and the
  // built-in resources. Runs Shutdown first, so a second Init rebuilds
  // everything. False when no device interface is available at all
  // ("ERR: Can't initialize Direct3D9"); when only the device creation
  // fails the renderer stays initialised without a device and every
  // operation below does nothing.
  bool Init(const DisplayMode& mode, SDL_Window* window);
  // Releases all Init made; does nothing when not initialised.
  void Shutdown();

  void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height, float minZ, float maxZ);
  // -1 = back buffer, else the id of a render texture of the resource cache.
  // Ends and reopens an open scene around the switch; sets the viewport to
  // the target and INVSCREENW / INVSCREENH.
  void SetRenderTarget(int32_t id);
  void Clear(bool clearColour, bool clearDepth, D3DCOLOR colour, float depth);
  // Rewinds the dynamic buffers, then selects the back buffer.
  void BeginFrame();
  void BeginScene();
  void EndScene();
  void Present();
  void RestoreDefaultStates();
  void SetFiltering(int32_t stage, bool linear);
  void DisableStage(int32_t stage);

  // The back buffer as 0xAARRGGBB values, top row first (offline render,
  // tests). False without a device.
  bool ReadBackBuffer(std::vector<uint32_t>* argb, int32_t* width, int32_t* height) const;

  // Dynamic geometry (geometry.cpp). Lock → write → Unlock → Draw, all
  // before the next lock of the same format. LockVertices returns null for
  // an invalid format or count, or without a device; LockIndices returns
  // null for counts outside 1..5000 ("ERR: " line), so callers skip the draw.
  void* LockVertices(int32_t format, int32_t count);
  void UnlockVertices(int32_t format);
  void DrawVertices(int32_t format, D3DPRIMITIVETYPE type, int32_t primitiveCount);
  uint16_t* LockIndices(int32_t count);
  void UnlockIndices();
  void DrawIndexed(int32_t format, D3DPRIMITIVETYPE type, int32_t primitiveCount);
  const DynamicVertexBuffer& vertexBuffer(int32_t format) const { return vertexBuffers_[format]; }
  const DynamicIndexBuffer& indexBuffer() const { return indexBuffer_; }

  // Fields other subsystems read directly.
  bool initialised = false;
  SDL_Window* window = nullptr;
  gfx::Device* device = nullptr;
  DesktopMode desktopMode;
  DisplayMode mode;
  bool inScene = false;
  ViewportCache viewportCache;
  int32_t currentTarget = kNoTarget;
  gfx::Surface* backBuffer = nullptr;
  gfx::Surface* backBufferDepth = nullptr;
  gfx::Surface* targetDepthSurface = nullptr;
  ResourceCache* resourceCache = nullptr;
  gfx::StateBlock* defaultStateBlock = nullptr;

 private:
  void CreateDevice(const DisplayMode& mode);
  void CreateDeviceResources();
  void ReleaseDeviceResources();
  void CreateGeometryBuffers();   // geometry.cpp
  void ReleaseGeometryBuffers();  // geometry.cpp
  void RewindGeometryBuffers();   // geometry.cpp
  bool GrowVertexBuffer(DynamicVertexBuffer& vb, int32_t count);

  DynamicVertexBuffer vertexBuffers_[VF_COUNT];
  DynamicIndexBuffer indexBuffer_;
};

// The process-wide renderer.
Renderer& GetRenderer();
