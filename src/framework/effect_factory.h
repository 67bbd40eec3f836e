// The effect factory (class name -> new effect) and the definition-file loader.
#pragma once
#include <memory>

#include "framework/fx_base.h"

using EffectMaker = FXBase* (*)();
struct EffectClassEntry {
  const char* name;  // compared without regard to case
  EffectMaker make;
};

// The registered classes, ending with {nullptr, nullptr}.
const EffectClassEntry* EffectClassTable();

// A new, unloaded effect of that class, or null for an unknown name.
std::unique_ptr<FXBase> CreateEffect(const char* className);

// Reads an effect definition (root `layer`, element `effect` with `fxclass`)
// relative to the current directory, entering `fxdir` while the class loads.
// Null when it cannot be used (reasons logged). The current directory is the
// same afterwards on every path.
std::unique_ptr<FXBase> LoadEffectFile(const char* fileName);
