/*
 * Load needs an fxfile path and a player that passes CheckPlayer. It loads the movie and creates a
 * host bitmap and a render texture of matching size and depth. Reset records the show time and
 * starts play. Each Render clears to the movie's background colour with alphaBg as alpha, advances
 * the movie to the elapsed show time, copies the bitmap into the texture row by row and draws it
 * over the viewport. The draw is blended in 32-bit mode and opaque in 16-bit mode. Parameters 0 to
 * 2 set alphaBg, timeMin and timeMax.
 */
#include "effect_classes/fx_flash.h"

#include <tinyxml.h>

#include <cstring>

#include "framework/render_access.h"
#include "framework/show_clock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/xml.h"

namespace {
const ParamDesc* FlashParamTable() {
  static const ParamDesc table[] = {
      MakeParam(SLIDER, 0, "Alpha Bg", false),
      MakeParam(SLIDER, 1, "Start", false),
      MakeParam(SLIDER, 2, "End", false),
      ParamEnd(),
  };
  return table;
}

// Largest movie texture side a definition may ask for.
constexpr int32_t kMaxMovieSide = 4096;

// Reads an integer element and falls back with a warning for anything outside 1 to 4096; for
// example, a width of 5000 becomes 320.
int32_t SizeSetting(const TiXmlElement* element, const char* name, int32_t fallback) {
  const int32_t v = XmlInt(element, name, fallback);
  if (v < 1 || v > kMaxMovieSide) {
    LogPrintf("WAR: FXFlash %s %d outside 1 to %d; %d used\n", name, v, kMaxMovieSide, fallback);
    return fallback;
  }
  return v;
}
}  // namespace

FXFlash::~FXFlash() { FXFlash::Unload(); }

bool FXFlash::Load(const TiXmlElement* element) {
  LoadCommon(element);
  const char* path = XmlText(element, "fxfile", nullptr);
  if (!path) {
    LogPrintf("ERR: FXFile not specified for an FXFlash instance\n");
    Unload();
    return false;
  }
  host = std::make_unique<FlashHost>();
  // The host is dropped before Unload runs, so a failed check keeps no player.
  if (!host->CheckPlayer(0x70000)) {
    host.reset();
    LogPrintf("ERR: Can't initialize SWF player\n");
    Unload();
    return false;
  }
  host->LoadMovie(path);
  movieWidth = SizeSetting(element, "width", 320);
  movieHeight = SizeSetting(element, "height", 240);
  const int32_t bits = XmlInt(element, "bits", 16);
  // Any other depth, for example 24, is warned about and treated as 16.
  if (bits != 16 && bits != 32) LogPrintf("WAR: FXFlash bits %d is neither 16 nor 32; 16 used\n", bits);
  movieBitsPerPixel = bits == 32 ? 32 : 16;
  // The bitmap's depth also picks the texture format (A8R8G8B8 for 32 bits, A1R5G5B5 for 16), so
  // each row copies byte for byte in Render.
  movieBits = host->CreateBitmap(movieWidth, movieHeight, movieBitsPerPixel);
  ResourceCache* cache = Resources();
  // Without a resource cache the texture id stays -1, and Render stops after advancing the movie.
  movieTexture = cache ? cache->CreateRenderTexture(movieWidth, movieHeight,
                                                    movieBitsPerPixel == 32 ? D3DFMT_A8R8G8B8
                                                                            : D3DFMT_A1R5G5B5,
                                                    false, false, false, 0)
                       : -1;
  // The effect clock's range is reset to the full 0 to 1 span; the movie itself runs on show time.
  duration = 0.0f;
  timeMin = 0.0f;
  timeMax = 1.0f;
  backgroundColour = host->GetBackgroundColor();
  Reset();
  return true;
}

void FXFlash::Unload() {
  if (!loaded) return;
  if (movieTexture >= 0) {
    if (ResourceCache* cache = Resources()) cache->ReleaseTexture(movieTexture);
    movieTexture = -1;
  }
  host.reset();
  movieBits = nullptr;
  FXBase::Unload();
}

void FXFlash::Reset() {
  FXBase::Reset();
  // Elapsed movie time is measured from here, so Reset restarts the movie's timeline.
  startTime_ = ShowClockNow();
  if (host) host->Play();
}

void FXFlash::Render(Renderer& renderer) {
  renderer.SetRenderTarget(output.textureId);
  // Clamped like the colour bytes: NaN and negative values give 0, 1 and above give 255, and 0.5
  // gives 127.
  uint32_t a = static_cast<uint32_t>(alphaBg * 255.0f);
  if (!(alphaBg > 0.0f)) a = 0;
  if (alphaBg >= 1.0f) a = 255;
  // Only the low 24 bits of the host's background colour are kept; alphaBg supplies the alpha
  // byte.
  renderer.Clear(true, false, (a << 24) | (static_cast<uint32_t>(backgroundColour) & 0xFFFFFFu), 1.0f);
  firstFrame = false;
  if (!host) return;
  // The movie keeps its own frame rate on the show's clock.
  const double now = ShowClockNow();
  if (now < startTime_) startTime_ = now;  // the show's clock was restarted
  host->AdvanceTo(now - startTime_);
  host->RenderFrame();

  ResourceCache* cache = Resources();
  Texture* tex = cache ? cache->GetTexture(movieTexture) : nullptr;
  // Without a texture or bitmap the movie still advances, but only the cleared background shows.
  if (!tex || !movieBits) return;
  TextureLock lock;
  if (tex->Lock(nullptr, &lock)) {
    // Row by row: the texture's pitch need not be the bitmap's.
    const int32_t rowBytes = movieWidth * (movieBitsPerPixel / 8);
    const uint8_t* src = static_cast<const uint8_t*>(movieBits);
    uint8_t* dst = static_cast<uint8_t*>(lock.bits);
    // If the locked pitch is narrower than a row, nothing is copied and the texture keeps its
    // previous picture. Otherwise the row count is the smaller of the bitmap's and the lock's
    // heights.
    if (rowBytes <= lock.pitch)
      for (int32_t y = 0; y < movieHeight && y < lock.height; ++y)
        memcpy(dst + static_cast<size_t>(y) * lock.pitch,
               src + static_cast<size_t>(y) * host->pitch(), static_cast<size_t>(rowBytes));
    tex->Unlock();
  }

  // From here the texture is drawn as a plain textured quad: no lighting, depth or shaders, with
  // linear filtering and only stage 0 active.
  cache->BindTexture(movieTexture, 0);
  renderer.RestoreDefaultStates();
  if (renderer.device) {
    Device& dev = *renderer.device;
    dev.SetRenderState(D3DRS_LIGHTING, 0);
    dev.SetRenderState(D3DRS_ZWRITEENABLE, 0);
    dev.SetRenderState(D3DRS_ZENABLE, 0);
    dev.SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    dev.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    dev.SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    dev.SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev.SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev.SetVertexShader(nullptr);
    dev.SetPixelShader(nullptr);
    // Source-alpha blend factors are set in both modes but take effect only where blending is
    // enabled below.
    dev.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    if (movieBitsPerPixel == 32) {
      // The movie's own transparency over the cleared background.
      dev.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
      dev.SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
      dev.SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, 1);
      // With separate alpha blending, the target keeps coverage rather than the colour blend's
      // alpha; for example, source alpha 0.5 over destination alpha 0.5 gives 0.5 + 0.5 × 0.5 =
      // 0.75.
      dev.SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ONE);
      dev.SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_INVSRCALPHA);
    } else {
      // Opaque: the picture covers the whole render texture.
      dev.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
      dev.SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    }
  }
  DrawViewportQuad(renderer, true);  // the bitmap is bottom-up
  // Separate alpha blending is turned back off so later draws on the device do not inherit it.
  if (renderer.device && movieBitsPerPixel == 32)
    renderer.device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, 0);
}

void FXFlash::SetParam(int, int, int param, const void* value) {
  ScriptParam v;
  // A value the decoder rejects leaves every parameter unchanged.
  if (!DecodeScriptParam(FlashParamTable(), param, value, &v)) return;
  switch (param) {
    case 0: alphaBg = v.number; break;
    // Start and End are stored in the effect clock's range; the movie's own timing in this file
    // reads neither.
    case 1: timeMin = v.number; break;
    case 2: timeMax = v.number; break;
    default: break;
  }
}

const void* FXFlash::GetParam(int, int, int param) {
  switch (param) {
    case 0: return &alphaBg;
    case 1: return &timeMin;
    case 2: return &timeMax;
    default: return nullptr;
  }
}

const ParamDesc* FXFlash::GetParamTable(int) { return FlashParamTable(); }
