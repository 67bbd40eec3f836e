/*
 * Runs the life of the one process-wide renderer and switches its device state. Init clears old
 * state through Shutdown, checks the window and SDL video, makes the device, then the device
 * resources (back-buffer surfaces, a shared depth surface for render textures, geometry buffers, a
 * default state block), then the resource cache, constant table and built-in resources. Shutdown
 * releases these in reverse order. SetViewport and SetRenderTarget keep the last values set and
 * skip repeated calls. Most operations check `device` and do nothing without it.
 */
#include "render/renderer.h"

#include <SDL.h>

#include <string>

#include "platform/log.h"
#include "render/builtin_resources.h"
#include "render/constant_table.h"
#include "render/gfx/device.h"
#include "render/resource_cache.h"

namespace {

// The single renderer behind GetRenderer; its destructor runs Shutdown when static objects are
// destroyed at exit.
Renderer g_renderer;

// Takes the pointer by reference and nulls the caller's field, so calling it again on the same
// field does nothing.
template <typename T>
void SafeRelease(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

}  // namespace

Renderer& GetRenderer() { return g_renderer; }

Renderer::~Renderer() { Shutdown(); }

bool Renderer::Init(const DisplayMode& displayMode, SDL_Window* showWindow) {
  // Shutdown returns early when not initialised, so the resets below are needed in both cases
  // before the new setup starts.
  Shutdown();
  device = nullptr;
  resourceCache = nullptr;
  inScene = false;
  window = showWindow;

  // What stands for the Direct3D interface here: SDL's video subsystem and
  // a window to make the GL context on.
  if (!window || !(SDL_WasInit(SDL_INIT_VIDEO) & SDL_INIT_VIDEO)) {
    LogPrintf("ERR: Can't initialize Direct3D9\n");
    return false;
  }
  // Set before CreateDevice, so a later Shutdown also releases the cache and tables when device
  // creation failed and `device` is null.
  initialised = true;
  CreateDevice(displayMode);
  // The first SetRenderTarget sets the viewport to the target's size, which differs from this zero
  // size, so the device viewport is set then.
  viewportCache.x = viewportCache.y = viewportCache.width = viewportCache.height = 0;
  CreateDeviceResources();
  // `resourceCache` is still null while CreateDeviceResources runs above, so its
  // RestoreDeviceObjects step is skipped on this path.
  resourceCache = new ResourceCache();
  SetResourceCache(resourceCache);
  BuildConstantTable();
  LoadBuiltinResources();
  // kNoTarget matches no id, so the first SetRenderTarget, usually kBackBuffer from BeginFrame, is
  // never skipped.
  currentTarget = kNoTarget;
  return true;
}

void Renderer::CreateDevice(const DisplayMode& displayMode) {
  mode = displayMode;
  desktopMode = DesktopMode{};
  SDL_DisplayMode desktop;
  // Reads display 0; when the query fails, the size and refresh rate stay 0 from the reset above.
  if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
    desktopMode.width = desktop.w;
    desktopMode.height = desktop.h;
    desktopMode.refreshRate = desktop.refresh_rate;
  }
  // The back buffer is A8R8G8B8 in both modes here: the GL default
  // framebuffer is only the presentation surface.
  desktopMode.format = D3DFMT_A8R8G8B8;

  HRESULT error = D3D_OK;
  std::string detail;
  // A non-positive size, e.g. 0x480, skips Create and logs D3DERR_INVALIDCALL's name with `device`
  // left null.
  if (mode.width > 0 && mode.height > 0)
    device = gfx::Device::Create(window, uint32_t(mode.width), uint32_t(mode.height), &error,
                                 &detail);
  else
    error = D3DERR_INVALIDCALL;
  if (!device) {
    LogPrintf("Error al llamar al CreateDevice con los parametros especificados\nDXErrorStr  = %s\n",
              gfx::ErrorName(error));
    return;
  }
  // Full screen waits for the vertical blank; windowed keeps the default
  // interval, which is also the vertical blank.
  SDL_GL_SetSwapInterval(1);
}

void Renderer::CreateDeviceResources() {
  // Every step below needs the device, so nothing is made without one.
  if (!device) return;
  HRESULT hr = device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
  // Each failure is only logged and setup continues, so later steps run even when an earlier
  // surface is missing.
  if (FAILED(hr))
    LogPrintf("Error: No se puede obtener la Surface de color del BackBuffer\nDXErrorStr  = %s\n",
              gfx::ErrorName(hr));
  hr = device->GetDepthStencilSurface(&backBufferDepth);
  if (FAILED(hr))
    LogPrintf("Error: No se puede obtener DepthStencilSurface del BackBuffer\nDXErrorStr  = %s\n",
              gfx::ErrorName(hr));
  // One kTargetDepthSize-square D24S8 surface is shared by every render texture; SetRenderTarget
  // binds it for any texture target.
  hr = device->CreateDepthStencilSurface(kTargetDepthSize, kTargetDepthSize, D3DFMT_D24S8,
                                         D3DMULTISAMPLE_NONE, 0, 1, &targetDepthSurface);
  if (FAILED(hr))
    LogPrintf(
        "Error: No se puede crear la DepthStencilSurface para los RenderTarget\nDXErrorStr  = %s\n",
        gfx::ErrorName(hr));

  CreateGeometryBuffers();

  // The states set between BeginStateBlock and EndStateBlock are recorded into
  // `defaultStateBlock`, which RestoreDefaultStates applies later.
  hr = device->BeginStateBlock();
  if (SUCCEEDED(hr)) {
    device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_CLIPPING, 1);
    device->SetRenderState(D3DRS_ZENABLE, 1);
    device->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    device->SetRenderState(D3DRS_FOGENABLE, 0);
    device->SetRenderState(D3DRS_POINTSPRITEENABLE, 0);
    device->SetRenderState(D3DRS_POINTSCALEENABLE, 0);
    // Samplers 0–3 filter linearly and wrap, and stage s reads texture coordinate set s.
    for (uint32_t s = 0; s < 4; ++s) {
      device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
      device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
      device->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
      device->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    }
    for (uint32_t s = 0; s < 4; ++s) device->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, s);
    // Stage 0 passes the texture's colour and alpha through unchanged; disabling stage 1 ends the
    // stage chain there.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    hr = device->EndStateBlock(&defaultStateBlock);
  }
  // `hr` holds either the BeginStateBlock failure or the EndStateBlock result.
  if (FAILED(hr)) LogPrintf("ERR: Can't record the default states (%s)\n", gfx::ErrorName(hr));

  device->SetRenderState(D3DRS_CLIPPING, 1);
  if (resourceCache) resourceCache->RestoreDeviceObjects();
}

void Renderer::ReleaseDeviceResources() {
  // The cache's device objects and the surfaces go before the device, which Shutdown releases
  // last.
  if (resourceCache) resourceCache->ReleaseDeviceObjects();
  SafeRelease(defaultStateBlock);
  SafeRelease(backBuffer);
  SafeRelease(backBufferDepth);
  SafeRelease(targetDepthSurface);
  ReleaseGeometryBuffers();
}

void Renderer::Shutdown() {
  if (!initialised) return;
  ReleaseDeviceResources();
  FreeConstantTable();
  ReleaseBuiltinResources();
  // Clears the global cache only when it still points at this renderer's cache, so a cache
  // installed elsewhere stays set.
  if (GetResourceCache() == resourceCache) SetResourceCache(nullptr);
  delete resourceCache;
  resourceCache = nullptr;
  SafeRelease(device);
  inScene = false;
  currentTarget = kNoTarget;
  initialised = false;
}

void Renderer::SetViewport(int32_t x, int32_t y, int32_t width, int32_t height, float minZ,
                           float maxZ) {
  // Exact comparison, floats included. The cache is updated even without a device, so it records
  // the last viewport asked for.
  if (x == viewportCache.x && y == viewportCache.y && width == viewportCache.width &&
      height == viewportCache.height && minZ == viewportCache.minZ && maxZ == viewportCache.maxZ)
    return;
  viewportCache = ViewportCache{x, y, width, height, minZ, maxZ};
  if (!device) return;
  D3DVIEWPORT9 vp{uint32_t(x), uint32_t(y), uint32_t(width), uint32_t(height), minZ, maxZ};
  device->SetViewport(&vp);
}

void Renderer::SetRenderTarget(int32_t id) {
  if (id == currentTarget) return;
  Texture* target = nullptr;
  if (id != kBackBuffer) {
    target = resourceCache ? resourceCache->GetTexture(id) : nullptr;
    // A texture id needs a cached texture with a positive size; otherwise the target, scene and
    // viewport stay unchanged.
    if (!target || target->width <= 0 || target->height <= 0) {
      // No such texture: nothing to size the viewport by; stay where we are.
      LogPrintf("ERR: Can't set render target for texture %d\n", id);
      return;
    }
  }
  // An open scene is closed across the switch and reopened afterwards, so callers can switch
  // targets in mid-scene.
  bool wasInScene = inScene;
  if (wasInScene) EndScene();

  // For texture 5 sized 256x128, this binds `targetDepthSurface` and the texture's surface, sets
  // the viewport to 0,0,256,128 and INVSCREENW to 1/256.
  gfx::Surface* depth = target ? targetDepthSurface : backBufferDepth;
  gfx::Surface* colour = target ? target->surface : backBuffer;
  int32_t width = target ? target->width : mode.width;
  int32_t height = target ? target->height : mode.height;

  if (!device || !depth || FAILED(device->SetDepthStencilSurface(depth)))
    LogPrintf("ERR:: Can't set stencil target for texture %d\n", id);
  // Recorded even when a device call below fails, so another call with the same id returns early.
  currentTarget = id;
  if (!device || !colour || FAILED(device->SetRenderTarget(0, colour)))
    LogPrintf("ERR: Can't set render target for texture %d\n", id);
  SetViewport(0, 0, width, height, 0.0f, 1.0f);
  // A zero size gives 0 rather than dividing by zero.
  SetConstantValue(SC_INVSCREENW, width > 0 ? 1.0f / float(width) : 0.0f);
  SetConstantValue(SC_INVSCREENH, height > 0 ? 1.0f / float(height) : 0.0f);
  if (wasInScene) BeginScene();
}

void Renderer::Clear(bool clearColour, bool clearDepth, D3DCOLOR colour, float depth) {
  if (!device) return;
  uint32_t flags = (clearColour ? D3DCLEAR_TARGET : 0) | (clearDepth ? D3DCLEAR_ZBUFFER : 0);
  // With neither flag asked for, no device call is made.
  if (!flags) return;
  // The viewport always covers the current target (SetRenderTarget sets
  // it), so this clears the whole target.
  device->Clear(0, nullptr, flags, colour, depth, 0);
}

void Renderer::BeginFrame() {
  // Rewinds first so this frame's locks start at the start of each buffer, then selects the back
  // buffer.
  RewindGeometryBuffers();
  SetRenderTarget(kBackBuffer);
}

void Renderer::BeginScene() {
  if (device) device->BeginScene();
  // Set even without a device, so SetRenderTarget still pairs EndScene with BeginScene.
  inScene = true;
}

void Renderer::EndScene() {
  if (device) device->EndScene();
  inScene = false;
}

void Renderer::Present() {
  if (device) device->Present(nullptr, nullptr, nullptr, nullptr);
}

void Renderer::RestoreDefaultStates() {
  // Null when the recording in CreateDeviceResources failed; then nothing is restored.
  if (defaultStateBlock) defaultStateBlock->Apply();
}

void Renderer::SetFiltering(int32_t stage, bool linear) {
  if (!device || stage < 0) return;
  // Magnification and minification always get the same filter.
  uint32_t filter = linear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
  device->SetSamplerState(uint32_t(stage), D3DSAMP_MAGFILTER, filter);
  device->SetSamplerState(uint32_t(stage), D3DSAMP_MINFILTER, filter);
}

void Renderer::DisableStage(int32_t stage) {
  if (!device || stage < 0) return;
  device->SetTextureStageState(uint32_t(stage), D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  device->SetTextureStageState(uint32_t(stage), D3DTSS_COLOROP, D3DTOP_DISABLE);
  // Turning off both ops and unbinding the texture ends the stage chain at this stage.
  device->SetTexture(uint32_t(stage), nullptr);
}

bool Renderer::ReadBackBuffer(std::vector<uint32_t>* argb, int32_t* width, int32_t* height) const {
  // `width` and `height` are optional and are written only after the pixels have been read.
  if (!backBuffer || !argb) return false;
  if (!backBuffer->ReadPixels(argb)) return false;
  if (width) *width = int32_t(backBuffer->Width());
  if (height) *height = int32_t(backBuffer->Height());
  return true;
}
