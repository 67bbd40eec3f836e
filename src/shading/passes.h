// Built-in post-processing passes: blurs, glows and a downscale that work on a
// render texture of the resource cache in place (DownscalePass writes the
// 1024 x 1024 scratch texture instead). They use the built-in scratch
// textures and effect files (builtin_resources.h): the texture slots and
// shader slots named below are those of BuiltinTextureId / BuiltinShaderId.
//
// Conventions:
//  - "Blend back" means: target = the source texture, default states, the
//    scratch texture on stage 0, the pass's blend states, one viewport quad.
//  - A weight or intensity becomes the alpha byte of D3DRS_TEXTUREFACTOR as
//    the integer part of value x 255, held to 0..255.
//  - On return the current target is the pass's texture (the scratch
//    texture for DownscalePass), a scene is open when one was open at the
//    call (TriangleGlowPass always leaves one open) and the device states
//    are whatever the pass set last: callers restore what they need.
//  - A pass that needs a built-in effect file that did not load does
//    nothing and logs one "WAR: " line per file, the first time.
//  - No pass allocates: geometry goes through the renderer's dynamic
//    buffers, copies are device rectangle copies with point filtering.
#pragma once
#include <cstdint>

#include "render/resource_cache.h"

class Renderer;

// The loop of an effect step: n = Begin(); for every pass BeginPass(i),
// draw(), EndPass(); then End().
template <class Draw>
void RunShaderPasses(Shader& shader, Draw draw) {
  const int passes = shader.Begin();
  for (int i = 0; i < passes; ++i) {
    shader.BeginPass(i);
    draw();
    shader.EndPass();
  }
  shader.End();
}

// Zoom blur around (centreU, centreV) (texture units): `steps` copies of the
// picture, each enlarged by a growing number of pixels up to `amount` on
// every side, laid over it at weight `alpha`. Scratch texture 0.
void RadialBlurPass(Renderer& r, int32_t textureId, float amount, float alpha, int32_t steps,
                    float centreU, float centreV);
// Blur by doubling offsets 1, 2, 4, ... up to the first power of two not
// below int(radius); nothing for radius < 2. Scratch texture 7.
void ExpandingBlurPass(Renderer& r, int32_t textureId, float radius);
// The bright parts (channels above one half) blurred at radius 24 in the
// 320 x 240 scratch texture 1 and added at weight `intensity`.
void BrightGlowPass(Renderer& r, int32_t textureId, float intensity);
// blurxglow.fx then blury.fx into the 128 x 128 scratch textures 2 and 3,
// added at weight `intensity`.
void ShaderGlowPass(Renderer& r, int32_t textureId, float intensity);
// blurx.fx then blury.fx into the 128 x 128 scratch textures 5 and 6,
// blended over at weight amount x 1.2.
void SeparableBlurPass(Renderer& r, int32_t textureId, float amount);
// blurx.fx (blury.fx) into scratch texture 5, blended over at weight `amount`.
void HorizontalBlurPass(Renderer& r, int32_t textureId, float amount);
void VerticalBlurPass(Renderer& r, int32_t textureId, float amount);
// Point-sampled copy of the texture at `scale` times its size into the
// top-left of scratch texture 0. *uOut and *vOut receive the filled part of
// the scratch texture in its texture coordinates. Returns the scratch
// texture's id (-1 when there is nothing to copy).
int32_t DownscalePass(Renderer& r, int32_t textureId, float scale, float* uOut, float* vOut);
// A darkened small copy (scratch texture 2) added nine times with offsets of
// 8 and 16 pixels at weight `intensity`.
void TriangleGlowPass(Renderer& r, int32_t textureId, float intensity);

// The texture-factor alpha byte of a weight: trunc(weight x 255) held to
// 0..255 (NaN gives 0).
uint32_t WeightByte(float weight);

// Forgets which missing built-in effect files were reported, so that the
// next pass that needs one reports it again (after the built-in resources
// were reloaded).
void ResetMissingEffectWarnings();
