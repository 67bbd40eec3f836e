/*
 * Post-processing passes that rework a render texture in place: radial blur, expanding blur,
 * bright glow, shader glow, separable and one-way blurs, downscale and triangle glow. Each pass
 * takes its scratch textures and built-in shaders from the resource cache by slot, draws the
 * source into a scratch texture with fixed-function stage setups or shader passes, and then blends
 * the scratch result back over the source. Each pass returns without drawing when the device or
 * one of its textures is missing, and DownscalePass then returns -1. The only state shared between
 * calls is the per-slot flag that limits the missing-shader warning to one line, which
 * ResetMissingEffectWarnings clears.
 */
#include "shading/passes.h"

#include <algorithm>
#include <cmath>

#include "platform/log.h"
#include "render/builtin_resources.h"
#include "render/geometry.h"
#include "render/gfx/device.h"
#include "render/renderer.h"
#include "render/resource_cache.h"

namespace {

// Built-in texture slots and their users.
constexpr int kScratchBig = 0;      // 1024 x 1024: radial blur copy, downscale target
constexpr int kScratchBright = 1;   // 320 x 240: bright glow
constexpr int kScratchGlowA = 2;    // 128 x 128: shader glow step 1, triangle glow
constexpr int kScratchGlowB = 3;    // 128 x 128: shader glow step 2
constexpr int kScratchBlurA = 5;    // 128 x 128: blur step 1
constexpr int kScratchBlurB = 6;    // 128 x 128: separable blur step 2
constexpr int kScratchExpand = 7;   // 320 x 240: copy for the expanding blur

// Built-in shader slots.
constexpr int kShaderBlurXGlow = 0;
constexpr int kShaderBlurX = 1;
constexpr int kShaderBlurY = 2;
// Indexed by built-in shader slot; used only to name the file in BuiltinShader's warning.
const char* const kShaderFiles[kBuiltinShaderSlots] = {
    "blurxglow.fx", "blurx.fx", "blury.fx", "boxblur.fx", "heat1.fx", "heat2.fx"};

// One flag per shader slot, so a missing shader is reported once until ResetMissingEffectWarnings
// clears the flags.
bool g_reported[kBuiltinShaderSlots] = {};

// Null when there is no resource cache or the id is negative; otherwise whatever the cache returns
// for the id.
Texture* CacheTexture(int32_t id) {
  ResourceCache* cache = GetResourceCache();
  return cache && id >= 0 ? cache->GetTexture(id) : nullptr;
}

// Does nothing when there is no resource cache.
void Bind(int32_t id, int stage) {
  if (ResourceCache* cache = GetResourceCache()) cache->BindTexture(id, stage);
}

// The loaded built-in shader of a slot, or null after one "WAR: " line.
Shader* BuiltinShader(int slot) {
  ResourceCache* cache = GetResourceCache();
  Shader* s = cache ? cache->GetShader(BuiltinShaderId(slot)) : nullptr;
  // A shader that is present but not valid counts as missing, so callers skip their pass.
  if (s && s->valid) return s;
  if (!g_reported[slot]) {
    g_reported[slot] = true;
    LogPrintf("WAR: Built-in effect file %s not loaded, the passes using it are skipped\n",
              kShaderFiles[slot]);
  }
  return nullptr;
}

// Point-filtered rectangle copy between the level-0 surfaces of two render
// textures (null rectangles = whole surfaces), with the scene closed around
// it as the device wants; a scene open at the call is open again afterwards.
bool Copy(Renderer& r, Texture* src, const RECT* srcRect, Texture* dst, const RECT* dstRect) {
  // Fails before touching the scene state, so a false return from here leaves an open scene open.
  if (!r.device || !src || !dst || !src->surface || !dst->surface) return false;
  const bool wasInScene = r.inScene;
  if (wasInScene) r.EndScene();
  const HRESULT hr = r.device->StretchRect(src->surface, srcRect, dst->surface, dstRect,
                                           D3DTEXF_POINT);
  if (wasInScene) r.BeginScene();
  return SUCCEEDED(hr);
}

// Enables alpha blending with ADD, so the result is src x srcFactor + dst x dstFactor.
void Blend(gfx::Device& d, D3DBLEND src, D3DBLEND dst) {
  d.SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  d.SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
  d.SetRenderState(D3DRS_SRCBLEND, src);
  d.SetRenderState(D3DRS_DESTBLEND, dst);
}

void NoCullNoDepth(gfx::Device& d) {
  d.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d.SetRenderState(D3DRS_ZENABLE, 0);
}

// The weight goes into the alpha byte and the colour keeps its RGB; weight 0.5 with colour
// 0x6E6E6E gives 127 << 24 | 0x6E6E6E = 0x7F6E6E6E.
uint32_t FactorWithAlpha(float weight, uint32_t colour = 0x00FFFFFFu) {
  return (WeightByte(weight) << 24) | (colour & 0x00FFFFFFu);
}

// Blend back: the scratch texture over the source at weight `weight`, with
// stage 0 alpha = factor (or factor x texture), additive or normal blend.
void BlendBack(Renderer& r, int32_t targetId, int32_t scratchId, uint32_t weightByte,
               bool alphaTimesTexture, bool additive) {
  // Dereferences the device without checking, so callers must have checked r.device first.
  gfx::Device& d = *r.device;
  r.SetRenderTarget(targetId);
  r.RestoreDefaultStates();
  Bind(scratchId, 0);
  NoCullNoDepth(d);
  d.SetRenderState(D3DRS_TEXTUREFACTOR, (weightByte << 24) | 0x00FFFFFFu);
  if (alphaTimesTexture) {
    d.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    d.SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TEXTURE);
  } else {
    d.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  }
  // Additive adds the scratch texture scaled by alpha onto the target; otherwise the target moves
  // toward the scratch texture by alpha.
  Blend(d, D3DBLEND_SRCALPHA, additive ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA);
  DrawViewportQuad(r, false);
}

// The viewport quad with texture set 0 shifted by (+du, +dv) and set 1 by
// (-du, -dv), drawn in 0x80FFFFFF: averages two opposite copies.
void OffsetPairQuad(Renderer& r, float dx, float dy) {
  const ViewportCache& vp = r.viewportCache;
  // An empty viewport draws nothing.
  if (vp.width <= 0 || vp.height <= 0) return;
  auto* v = static_cast<ScreenVertex*>(r.LockVertices(VF_SCREEN, 4));
  if (!v) return;
  // The pixel shift in texture units; dx 4 on a 320 pixel wide viewport gives du 0.0125.
  const float du = dx / float(vp.width), dv = dy / float(vp.height);
  // The half-pixel shift lines up pixel centres with texel centres under Direct3D 9's
  // rasterisation rules.
  const float x0 = float(vp.x) - 0.5f, y0 = float(vp.y) - 0.5f;
  const float xs[4] = {x0, x0 + float(vp.width), x0 + float(vp.width), x0};
  const float ys[4] = {y0, y0, y0 + float(vp.height), y0 + float(vp.height)};
  const float us[4] = {0.0f, 1.0f, 1.0f, 0.0f};
  const float vs[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  for (int i = 0; i < 4; ++i) {
    v[i].x = xs[i];
    v[i].y = ys[i];
    v[i].z = 0.0f;
    v[i].rhw = 1.0f;
    // Diffuse alpha 0x80 is the mixing weight that stage 1 of ExpandingBlurPass uses to average
    // the two texture sets.
    v[i].colour = 0x80FFFFFFu;
    v[i].tex0[0] = us[i] + du;
    v[i].tex0[1] = vs[i] + dv;
    v[i].tex0[2] = 0.0f;
    v[i].tex1[0] = us[i] - du;
    v[i].tex1[1] = vs[i] - dv;
    v[i].tex1[2] = 0.0f;
  }
  r.UnlockVertices(VF_SCREEN);
  r.DrawVertices(VF_SCREEN, D3DPT_TRIANGLEFAN, 2);
}

}  // namespace

// Truncates: 0.5 gives 127 and 0.999 gives 254; zero, negative and NaN weights give 0, and weights
// of 1 or more give 255.
uint32_t WeightByte(float weight) {
  const float scaled = weight * 255.0f;
  if (!(scaled > 0.0f)) return 0;  // also NaN
  if (scaled >= 255.0f) return 255;
  return static_cast<uint32_t>(scaled);
}

void ResetMissingEffectWarnings() {
  for (bool& b : g_reported) b = false;
}

void RadialBlurPass(Renderer& r, int32_t textureId, float amount, float alpha, int32_t steps,
                    float centreU, float centreV) {
  Texture* tex = CacheTexture(textureId);
  const int32_t copyId = BuiltinTextureId(kScratchBig);
  Texture* copy = CacheTexture(copyId);
  if (!r.device || !tex || !copy || tex->width <= 0 || tex->height <= 0) return;
  // Amount 1 draws every step at the picture's own size.
  if (!(amount >= 1.0f)) amount = 1.0f;  // also NaN
  const float W = float(tex->width), H = float(tex->height);
  // The part of the larger copy texture that the picture fills; a 320 x 240 picture in 1024 x 1024
  // gives 0.3125 and 0.234375.
  const float uMax = W / float(copy->width), vMax = H / float(copy->height);
  const float offX = (amount / W) * (0.5f - centreU) * 2.0f;
  const float offY = (amount / H) * (0.5f - centreV) * 2.0f;

  gfx::Device& d = *r.device;
  // These states and the copy binding are set even when steps is zero or less and nothing is
  // drawn.
  r.SetRenderTarget(textureId);
  r.RestoreDefaultStates();
  d.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  d.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  Blend(d, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
  r.SetFiltering(0, true);
  Bind(copyId, 0);
  if (steps <= 0) return;

  // s runs 1, 1 + step, ..., up to amount - step; amount 5 with 4 steps draws at s = 1, 2, 3 and
  // 4.
  const float step = (amount - 1.0f) / float(steps);
  const uint32_t factor = WeightByte(alpha) << 24;
  const RECT area{0, 0, tex->width, tex->height};
  float s = 1.0f;
  for (int32_t i = 0; i < steps; ++i) {
    // The picture as it is now, blended over itself a little larger.
    if (!Copy(r, tex, &area, copy, &area)) return;
    d.SetRenderState(D3DRS_TEXTUREFACTOR, factor);
    // cx works out to W/2 + s(1 - 2 centreU), so the picture point at (centreU, centreV) stays in
    // place while the rest grows outward; centreU 0 keeps the left edge at x 0.
    const float k = s / amount;
    const float cx = (k * offX + 0.5f) * W, cy = (k * offY + 0.5f) * H;
    DrawQuadUV(r, {cx - W / 2 - s, cy - H / 2 - s}, {cx + W / 2 + s, cy + H / 2 + s}, {0.0f, 0.0f},
               {uMax, vMax});
    s += step;
  }
}

void ExpandingBlurPass(Renderer& r, int32_t textureId, float radius) {
  Texture* tex = CacheTexture(textureId);
  const int32_t copyId = BuiltinTextureId(kScratchExpand);
  Texture* copy = CacheTexture(copyId);
  if (!r.device || !tex || !copy) return;

  gfx::Device& d = *r.device;
  r.SetRenderTarget(textureId);
  r.RestoreDefaultStates();
  NoCullNoDepth(d);
  Blend(d, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
  d.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  d.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  d.SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  // Stage 1 mixes stage 0's sample (set 0) and its own (set 1) by diffuse alpha, and takes its
  // alpha from the texture factor, which is the weight blended over the target.
  d.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDDIFFUSEALPHA);
  d.SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
  d.SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
  d.SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  d.SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  d.SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
  // The shifted copies stop at the picture's edges instead of wrapping the
  // opposite edge into view.
  for (uint32_t stage = 0; stage < 2; ++stage) {
    d.SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d.SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  }
  Bind(copyId, 0);
  Bind(copyId, 1);
  // Half weight for every round but the last.
  d.SetRenderState(D3DRS_TEXTUREFACTOR, 0x80FFFFFFu);

  // Offsets past a few thousand pixels move everything off any texture.
  if (!(radius >= 0.0f)) radius = 0.0f;
  // The radius is truncated, so radii below 2 draw nothing.
  const int32_t n = static_cast<int32_t>(std::min(radius, 8192.0f));
  if (n <= 1) return;
  // Offsets double each round (1, 2, 4, ...), and each round copies the current picture once and
  // draws a horizontal and a vertical pair from that same copy.
  int32_t v = 1, previous = 1;
  do {
    // Only the last round reaches v >= n, because the loop then stops. Its weight falls with the
    // overshoot; radius 24 gives rounds 1 to 32, and round 32 weighs 128 - 8 x 128 / 16 = 64.
    // Since n > previous and v = 2 previous, the weight stays between 1 and 128.
    if (v >= n) {
      const int32_t weight = 0x80 - (v - n) * 128 / previous;
      d.SetRenderState(D3DRS_TEXTUREFACTOR, (uint32_t(weight) << 24) | 0x00FFFFFFu);
    }
    if (!Copy(r, tex, nullptr, copy, nullptr)) return;
    OffsetPairQuad(r, float(v), 0.0f);
    OffsetPairQuad(r, 0.0f, float(v));
    previous = v;
    v *= 2;
  } while (previous < n);
}

void BrightGlowPass(Renderer& r, int32_t textureId, float intensity) {
  const int32_t brightId = BuiltinTextureId(kScratchBright);
  if (!r.device || !CacheTexture(textureId) || !CacheTexture(brightId)) return;
  gfx::Device& d = *r.device;
  r.SetRenderTarget(brightId);
  r.RestoreDefaultStates();
  d.SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  NoCullNoDepth(d);
  // RGB 0x80 is what stage 0 subtracts, and alpha 0xFF makes stages 0 to 2 fully opaque.
  d.SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF808080u);
  // Every stage samples the source at the quad's coordinates: colour =
  // saturate(16 t saturate(t - 128/255)), the bright parts.
  static const uint32_t kColourOp[4] = {D3DTOP_SUBTRACT, D3DTOP_MODULATE, D3DTOP_MODULATE4X,
                                        D3DTOP_MODULATE4X};
  static const uint32_t kColourArg1[4] = {D3DTA_TEXTURE, D3DTA_CURRENT, D3DTA_CURRENT,
                                          D3DTA_CURRENT};
  static const uint32_t kColourArg2[4] = {D3DTA_TFACTOR, D3DTA_TEXTURE, D3DTA_DIFFUSE,
                                          D3DTA_DIFFUSE};
  for (uint32_t stage = 0; stage < 4; ++stage) {
    Bind(textureId, int(stage));
    d.SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, 0);
    d.SetTextureStageState(stage, D3DTSS_COLOROP, kColourOp[stage]);
    d.SetTextureStageState(stage, D3DTSS_COLORARG1, kColourArg1[stage]);
    d.SetTextureStageState(stage, D3DTSS_COLORARG2, kColourArg2[stage]);
    if (stage < 3) {
      d.SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
      d.SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    } else {
      d.SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
      d.SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
      d.SetTextureStageState(stage, D3DTSS_ALPHAARG2, D3DTA_TEXTURE);
    }
  }
  DrawViewportQuad(r, false);
  // Stages 1 to 3 still hold the source texture and its operations, so they are switched off
  // before the blur and the blend back.
  for (int stage = 1; stage < 4; ++stage) r.DisableStage(stage);

  // Blurs the bright parts in place within their scratch texture, then adds them to the source at
  // the given intensity.
  ExpandingBlurPass(r, brightId, 24.0f);
  BlendBack(r, textureId, brightId, WeightByte(intensity), false, true);
}

void ShaderGlowPass(Renderer& r, int32_t textureId, float intensity) {
  const int32_t firstId = BuiltinTextureId(kScratchGlowA), secondId = BuiltinTextureId(kScratchGlowB);
  if (!r.device || !CacheTexture(textureId) || !CacheTexture(firstId) || !CacheTexture(secondId))
    return;
  Shader* glowX = BuiltinShader(kShaderBlurXGlow);
  Shader* blurY = BuiltinShader(kShaderBlurY);
  if (!glowX || !blurY) return;
  // The 128 x 128 quad covers each of the two 128 x 128 scratch textures.
  auto quad = [&r] { DrawQuad(r, {0.0f, 0.0f}, {128.0f, 128.0f}); };
  r.RestoreDefaultStates();
  r.SetRenderTarget(firstId);
  Bind(textureId, 0);
  // Horizontal glow into the first texture, then a vertical blur of it into the second, which is
  // added back with alpha = factor x texture alpha.
  RunShaderPasses(*glowX, quad);
  r.SetRenderTarget(secondId);
  Bind(firstId, 0);
  RunShaderPasses(*blurY, quad);
  BlendBack(r, textureId, secondId, WeightByte(intensity), true, true);
}

void SeparableBlurPass(Renderer& r, int32_t textureId, float amount) {
  const int32_t firstId = BuiltinTextureId(kScratchBlurA), secondId = BuiltinTextureId(kScratchBlurB);
  if (!r.device || !CacheTexture(textureId) || !CacheTexture(firstId) || !CacheTexture(secondId))
    return;
  Shader* blurX = BuiltinShader(kShaderBlurX);
  Shader* blurY = BuiltinShader(kShaderBlurY);
  if (!blurX || !blurY) return;
  auto quad = [&r] { DrawViewportQuad(r, false); };
  r.RestoreDefaultStates();
  r.SetRenderTarget(firstId);
  Bind(textureId, 0);
  RunShaderPasses(*blurX, quad);
  r.SetRenderTarget(secondId);
  r.RestoreDefaultStates();
  Bind(firstId, 0);
  RunShaderPasses(*blurY, quad);
  // Weight trunc(amount x 306), held to 255: full from about 0.83 on.
  const float scaled = amount * 306.0f;
  const uint32_t weight = !(scaled > 0.0f) ? 0u : scaled >= 255.0f ? 255u : uint32_t(scaled);
  // A normal blend, so the source moves toward its blurred version instead of brightening.
  BlendBack(r, textureId, secondId, weight, false, false);
}

namespace {
// One blur shader into the 128 x 128 blur scratch texture, then a normal blend back at
// WeightByte(amount).
void OneWayBlurPass(Renderer& r, int32_t textureId, float amount, int shaderSlot) {
  const int32_t scratchId = BuiltinTextureId(kScratchBlurA);
  if (!r.device || !CacheTexture(textureId) || !CacheTexture(scratchId)) return;
  Shader* blur = BuiltinShader(shaderSlot);
  if (!blur) return;
  r.SetRenderTarget(scratchId);
  r.RestoreDefaultStates();
  Bind(textureId, 0);
  RunShaderPasses(*blur, [&r] { DrawQuad(r, {0.0f, 0.0f}, {128.0f, 128.0f}); });
  BlendBack(r, textureId, scratchId, WeightByte(amount), false, false);
}
}  // namespace

void HorizontalBlurPass(Renderer& r, int32_t textureId, float amount) {
  OneWayBlurPass(r, textureId, amount, kShaderBlurX);
}

void VerticalBlurPass(Renderer& r, int32_t textureId, float amount) {
  OneWayBlurPass(r, textureId, amount, kShaderBlurY);
}

int32_t DownscalePass(Renderer& r, int32_t textureId, float scale, float* uOut, float* vOut) {
  // The outputs are zeroed first, so they read 0 whenever -1 is returned.
  if (uOut) *uOut = 0.0f;
  if (vOut) *vOut = 0.0f;
  Texture* tex = CacheTexture(textureId);
  const int32_t scratchId = BuiltinTextureId(kScratchBig);
  Texture* scratch = CacheTexture(scratchId);
  if (!r.device || !tex || !scratch) return -1;
  // At least one pixel and no more than the scratch texture holds.
  auto size = [](float full, float scale, float limit) {
    const float s = full * scale;
    return s >= 1.0f ? std::min(s, limit) : 1.0f;  // NaN gives 1
  };
  // A 640 x 480 source at scale 0.5 into a 1024 x 1024 scratch gives w 320 and h 240, and the
  // outputs 0.3125 and 0.234375.
  const float w = size(float(tex->width), scale, float(scratch->width));
  const float h = size(float(tex->height), scale, float(scratch->height));

  gfx::Device& d = *r.device;
  r.RestoreDefaultStates();
  r.SetRenderTarget(scratchId);
  r.SetFiltering(0, false);
  Bind(textureId, 0);
  d.SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
  d.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  d.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  DrawQuad(r, {0.0f, 0.0f}, {w, h});
  if (uOut) *uOut = w / float(scratch->width);
  if (vOut) *vOut = h / float(scratch->height);
  return scratchId;
}

void TriangleGlowPass(Renderer& r, int32_t textureId, float intensity) {
  Texture* tex = CacheTexture(textureId);
  const int32_t smallId = BuiltinTextureId(kScratchGlowA);
  Texture* small = CacheTexture(smallId);
  if (!r.device || !tex || !small) return;
  gfx::Device& d = *r.device;
  // Copy is called with no scene open, so it does not reopen one; a scene is opened again below,
  // whether or not one was open at the call.
  if (r.inScene) r.EndScene();
  // A point-filtered copy of the whole source shrunk into the 128 x 128 scratch texture.
  if (!Copy(r, tex, nullptr, small, nullptr)) {
    r.BeginScene();
    return;
  }
  r.RestoreDefaultStates();
  Blend(d, D3DBLEND_SRCALPHA, D3DBLEND_ONE);
  NoCullNoDepth(d);
  d.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  d.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  d.SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  d.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SUBTRACT);
  d.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d.SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  // Every channel loses 0x6E / 255 before it is added.
  d.SetRenderState(D3DRS_TEXTUREFACTOR, FactorWithAlpha(intensity, 0x6E6E6Eu));
  Bind(smallId, 0);

  const float W = float(tex->width), H = float(tex->height);
  // 54 vertices: three rounds of three quads of six vertices each.
  auto* v = static_cast<ScreenVertex*>(r.LockVertices(VF_SCREEN, 54));
  if (v) {
    for (int iteration = 0; iteration < 3; ++iteration, v += 18) {
      // Each round adds three shifted copies, one 16 pixels up and two 8 pixels down and to either
      // side; the rounds after the first move the upper copy 8 pixels right.
      const float firstX = iteration == 0 ? 0.0f : 8.0f;
      FillQuadTriangles(v, {firstX, -16.0f}, {W + firstX, H - 16.0f}, 0xFFFFFFFFu);
      FillQuadTriangles(v + 6, {-8.0f, 8.0f}, {W - 8.0f, H + 8.0f}, 0xFFFFFFFFu);
      FillQuadTriangles(v + 12, {8.0f, 8.0f}, {W + 8.0f, H + 8.0f}, 0xFFFFFFFFu);
    }
    r.UnlockVertices(VF_SCREEN);
  }
  // The target is set and the scene opened only after the vertices are filled, and the scene is
  // opened even when locking failed and nothing is drawn.
  r.SetRenderTarget(textureId);
  r.BeginScene();
  // 18 triangles, three for each group of nine vertices... that is, 54 vertices / 3.
  if (v) r.DrawVertices(VF_SCREEN, D3DPT_TRIANGLELIST, 18);
}
