// The states video frames are drawn with (clips and live capture): default
// states, then no lighting and no depth, the texture on stage 0 modulated by
// the texture factor, linear filtering, fixed function, and alpha blending.
#pragma once
#include <cstdint>

class Renderer;

// textureAlpha: alpha = texture alpha x factor alpha; otherwise the factor's
// alpha alone (opaque frames).
void ApplyVideoStates(Renderer& renderer, uint32_t tint, bool textureAlpha);
