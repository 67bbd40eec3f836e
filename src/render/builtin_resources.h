// The built-in render textures (scratch targets of the built-in passes) and
// effect files, made at renderer start-up and released at shutdown.
#pragma once
#include <cstdint>

constexpr int kBuiltinTextureSlots = 9;  // slot 8 is always -1
constexpr int kBuiltinShaderSlots = 6;

void LoadBuiltinResources();
void ReleaseBuiltinResources();
// Id stored in a slot; -1 for an empty slot or a slot number out of range.
int32_t BuiltinTextureId(int slot);
int32_t BuiltinShaderId(int slot);
