// The built-in render textures (scratch targets of the built-in passes) and
// effect files, made at renderer start-up and released at shutdown.
#pragma once
#include <cstdint>

constexpr int kBuiltinTextureSlots = 9;  // slot 8 is always -1
constexpr int kBuiltinShaderSlots = 6;

// The effect files are read from "resources" in the current directory (the
// show's own copy wins); a show without one uses `directory`, the player's
// installed set. Empty (the default) means no fall-back.
void SetBuiltinResourceFallback(const char* directory);
void LoadBuiltinResources();
void ReleaseBuiltinResources();
// Id stored in a slot; -1 for an empty slot or a slot number out of range.
int32_t BuiltinTextureId(int slot);
int32_t BuiltinShaderId(int slot);
