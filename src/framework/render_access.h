// What effects, filters and the engine use of the renderer, in one place.
#pragma once
#include "framework/command.h"
#include "render/constant_table.h"
#include "render/geometry.h"
#include "render/gfx/device.h"
#include "render/renderer.h"
#include "render/resource_cache.h"

using Device = gfx::Device;

// The running resource cache, or null when no renderer is up (effects then
// hold no textures and draw nothing).
inline ResourceCache* Resources() { return GetResourceCache(); }

inline Renderer& ProcessRenderer() { return GetRenderer(); }

// Size of the renderer's current viewport (the selected target's size).
inline void ViewportSize(const Renderer& r, float* w, float* h) {
  *w = static_cast<float>(r.viewportCache.width);
  *h = static_cast<float>(r.viewportCache.height);
}
