/*
 * Plays a video clip as a layer. Load reads `fxfile` and `bits`, opens an AviReader, allows
 * block-compressed textures only when the process-wide policy and the device's DXT1 and DXT5
 * support agree, and creates a texture of the reader's size. Render maps the effect time into the
 * loop window set by Start and End (fractions of the duration), decodes only when the frame index
 * changes, and draws with the tint.
 */
#include "effect_classes/fx_avi_video.h"

#include <tinyxml.h>

#include <atomic>
#include <cmath>

#include "framework/render_access.h"
#include "media/video_draw.h"
#include "platform/log.h"
#include "platform/xml.h"

namespace {
// Row indices match the cases of SetParam and GetParam.
const ParamDesc* VideoParamTable() {
  static const ParamDesc table[] = {
      MakeParam(CHECK_BOX, 0, "Clear", true),
      MakeParam(SLIDER, 1, "Red", true),
      MakeParam(SLIDER, 2, "Green", true),
      MakeParam(SLIDER, 3, "Blue", true),
      MakeParam(SLIDER, 4, "Start", false),
      MakeParam(SLIDER, 5, "End", false),
      ParamEnd(),
  };
  return table;
}

// The colour value GetParam hands out; shared by every video effect and
// overwritten by the next request.
float g_colourValue = 0.0f;

// The process-wide policy, read by each Load. Being atomic, it can be stored and read from
// different threads.
std::atomic<int> g_compressed{FXAviVideo::kCompressedWhenSupported};

// Byte shift of a tint channel: 1 red, 2 green, 3 blue.
int ChannelShift(int param) { return param == 1 ? 16 : param == 2 ? 8 : 0; }

// The low byte of trunc(f x 255); values no integer holds give 0.
uint8_t ChannelByte(float f) {
  // Out-of-range bytes wrap: 1.2 gives trunc 306, low byte 50; -0.1 gives -25, low byte 231.
  const float scaled = std::trunc(f * 255.0f);
  // NaN and values past the int32 range return 0 before the cast, which could not represent them.
  if (!(std::fabs(scaled) < 2147483648.0f)) return 0;
  return static_cast<uint8_t>(static_cast<int32_t>(scaled) & 0xFF);
}
}  // namespace

// Only videos loaded after this call see the new policy.
void FXAviVideo::SetCompressedTextures(CompressedTextures policy) { g_compressed = policy; }

FXAviVideo::~FXAviVideo() { FXAviVideo::Unload(); }

bool FXAviVideo::Load(const TiXmlElement* element) {
  LoadCommon(element);
  currentFrame = 0;
  decodedFrame = -1;
  uploads = 0;
  const char* path = XmlText(element, "fxfile", nullptr);
  bits = XmlInt(element, "bits", 16);
  // For example, bits 24 logs a warning and plays as 16.
  if (bits != 16 && bits != 32) {
    LogPrintf("WAR: FXAviVideo bits %d is not 16 or 32; using 16\n", bits);
    bits = 16;
  }
  ResourceCache* cache = Resources();
  if (!path) {
    LogPrintf("ERR: FXFile not specified for an FXAviVideo instance\n");
    loaded = false;
  } else {
    reader_ = std::make_unique<AviReader>();
    const Renderer& r = ProcessRenderer();
    // Compressed textures require a device that supports both formats; without a device the frames
    // stay uncompressed.
    reader_->SetCompressedTextures(g_compressed != kCompressedNever && r.device &&
                                   r.device->SupportsTextureFormat(D3DFMT_DXT1) &&
                                   r.device->SupportsTextureFormat(D3DFMT_DXT5));
    if (!reader_->Open(path, bits)) {
      LogPrintf("ERR: Can't initialize AVI file %s\n", path);
      loaded = false;
    } else {
      videoWidth = reader_->width;
      videoHeight = reader_->height;
      // The texture takes the reader's texture size, which Render treats as possibly larger than
      // videoWidth and videoHeight. Without a cache the id is -1, and the load fails.
      videoTexture = cache ? cache->CreateRenderTexture(reader_->TextureWidth(),
                                                        reader_->TextureHeight(),
                                                        reader_->TextureFormat(), false, false,
                                                        false, 0)
                           : -1;
      if (videoTexture < 0) {
        LogPrintf("ERR: Can't initialize source texture for AVI file %s\n", path);
        loaded = false;
      }
    }
  }
  // Every failure path ends here with no reader, no texture and no queued commands.
  if (!loaded) {
    reader_.reset();
    videoTexture = -1;
    ClearCommands();
    return false;
  }
  // By default the loop spans the whole clip and the tint is opaque white, so the frame is
  // unchanged.
  duration = reader_->Duration();
  timeMin = 0.0f;
  timeMax = 1.0f;
  tint = 0xFFFFFFFFu;
  Reset();
  return true;
}

void FXAviVideo::Unload() {
  if (!loaded) return;
  if (ResourceCache* cache = Resources()) cache->ReleaseTexture(videoTexture);
  videoTexture = -1;
  if (reader_) reader_->Close();
  reader_.reset();
  FXBase::Unload();
}

void FXAviVideo::Reset() {
  FXBase::Reset();
  // A decodedFrame of -1 makes the next Render decode even if the frame index did not change.
  decodedFrame = -1;
  currentFrame = 0;
}

void FXAviVideo::Update(float dt) {
  FXBase::Update(dt);
  // Backwards play wraps below 0 to the end of the clip (one step, however
  // far below 0 the clock went).
  if (time < 0.0f && duration > 0.0f) {
    // For example, duration 10 and time -23: fmod gives -3, and adding the duration gives 7. The
    // last check catches a tiny negative remainder that rounds up to the duration when added.
    time = std::fmod(time, duration);
    if (time < 0.0f) time += duration;
    if (time >= duration) time = 0.0f;
  }
}

void FXAviVideo::Render(Renderer& renderer) {
  renderer.SetRenderTarget(output.textureId);
  if (!reader_) return;
  // Start 0.25, End 0.75 and duration 8 give a loop of 4 s starting at 2 s, so time 5 maps to
  // fmod(5,4) + 2 = 3.
  const float loop = (timeMax - timeMin) * duration;
  const float start = timeMin * duration;
  // A loop of no length holds its first frame.
  float t = start;
  if (loop != 0.0f && std::isfinite(loop)) t = std::fmod(time, loop) + start;
  currentFrame = reader_->FrameAtTime(t);
  // The playback range is set only for positive loops, and its end lies 1 ms inside the window so
  // the last frame belongs to the loop. The sign of speed sets the direction.
  if (loop > 0.0f)
    reader_->SetPlayback(speed < 0.0f ? -1 : 1, reader_->FrameAtTime(start),
                         reader_->FrameAtTime(start + loop - 0.001f));
  ResourceCache* cache = Resources();
  if (currentFrame != decodedFrame) {
    // After a failed decode nothing is drawn and decodedFrame is unchanged, so the next Render
    // tries again.
    if (!reader_->DecodeFrame(currentFrame, cache ? cache->GetTexture(videoTexture) : nullptr))
      return;
    decodedFrame = currentFrame;
    uploads++;
  }
  if (!cache || !renderer.device) return;
  cache->BindTexture(videoTexture, 0);
  // 16-bit frames are opaque; 32-bit ones bring the clip's own alpha.
  ApplyVideoStates(renderer, tint, bits == 32);
  if (reader_->FramesTopDown()) {
    // Block-compressed frames: top row first, in a texture rounded up to
    // whole blocks.
    const float u = float(videoWidth) / float(reader_->TextureWidth());
    // For example, a clip 100 wide in a texture 104 wide gives u of about 0.96, cutting off the
    // padding columns.
    const float v = float(videoHeight) / float(reader_->TextureHeight());
    DrawViewportQuadUV(renderer, {0.0f, v}, {u, 0.0f});
  } else {
    // Bottom-up frames: the flip shows them upright.
    DrawViewportQuad(renderer, true);
  }
}

void FXAviVideo::SetParam(int, int, int param, const void* value) {
  ScriptParam v;
  if (!DecodeScriptParam(VideoParamTable(), param, value, &v)) return;
  switch (param) {
    case 0: clearEachFrame = v.checked; break;
    case 1:
    case 2:
    case 3: {
      const int shift = ChannelShift(param);
      // Replaces one byte of the tint: 0xFFFFFFFF with Green 0.5 gives shift 8 and byte 127, so
      // the tint becomes 0xFFFF7FFF.
      tint = (tint & ~(0xFFu << shift)) | (uint32_t(ChannelByte(v.number)) << shift);
      break;
    }
    case 4: timeMin = v.number; break;
    case 5: timeMax = v.number; break;
    default: break;
  }
}

const void* FXAviVideo::GetParam(int, int, int param) {
  switch (param) {
    case 0: return &clearEachFrame;
    case 1:
    case 2:
    case 3:
      // The value read back is byte / 255, so 0.5 comes back as 127/255, about 0.498. It is
      // written to the shared float that the next call overwrites.
      g_colourValue = float((tint >> ChannelShift(param)) & 0xFFu) * (1.0f / 255.0f);
      return &g_colourValue;
    case 4: return &timeMin;
    case 5: return &timeMax;
    default: return nullptr;
  }
}

const ParamDesc* FXAviVideo::GetParamTable(int) { return VideoParamTable(); }
