// Effect files through glslang and SPIRV-Cross: the shaders of the first
// technique's passes are compiled as the shader loader compiles them (the
// disk cache off). Slow per input, so inputs are kept small.
#include <string>

#include "fuzz_support.h"
#include "shading/effect_file.h"
#include "shading/hlsl_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::QuietLog();
  if (size > 16384) return 0;
  shading::HlslCompiler::SetCacheEnabled(false);
  std::string text(reinterpret_cast<const char*>(data), size);
  shading::EffectSource fx;
  std::string error;
  if (!shading::ParseEffect(text, &fx, &error) || fx.techniques.empty()) return 0;
  int compiled = 0;
  for (const shading::EffectPass& pass : fx.techniques[0].passes) {
    for (const shading::ShaderBinding* b : {&pass.vertexShader, &pass.pixelShader}) {
      if (!b->present || b->isNull || compiled++ >= 4) continue;
      std::string hlsl, entry;
      if (!shading::ShaderSourceFor(fx, *b, &hlsl, &entry, &error)) continue;
      shading::HlslCompiler::Compile(hlsl, entry, b->profile, "fuzz.fx");
    }
  }
  return 0;
}
