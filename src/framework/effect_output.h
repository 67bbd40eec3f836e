// The record describing an effect's render texture: which texture, its
// format and size, how the filter blends it and which part of it is shown.
// The engine hands it to the instance's filter as the composite source.
#pragma once
#include <cstdint>

struct EffectOutput {
  int32_t textureId = -1;  // ResourceCache id; -1 = none yet
  int32_t format = 21;     // D3DFMT_A8R8G8B8
  int32_t blendMode = 0;   // see FilterBasic::ApplyBlendStates
  bool renderTarget = true;
  bool resizable = true;
  int32_t width = 640;
  int32_t height = 480;
  float texCorner0[2] = {0.0f, 1.0f};  // (u, v) at the bottom-left of the screen quad
  float texCorner1[2] = {1.0f, 0.0f};  // (u, v) at the top-right
};
