// The effect-file front end up to the point where glslang is called:
// parameters, annotations, samplers, techniques and passes, the HLSL of each
// pass's shaders, the conversion of state assignments, and the measures that
// guard glslang (macro expansion, nesting).
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "shading/effect_file.h"
#include "shading/hlsl_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::QuietLog();
  std::string text(reinterpret_cast<const char*>(data), size);
  const size_t limit = shading::HlslExpansionLimit(text.size());
  if (shading::HlslExpandedSize(text, limit) > limit + 1) __builtin_trap();
  shading::HlslNestingDepth(text);
  shading::EffectSource fx;
  std::string error;
  if (!shading::ParseEffect(text, &fx, &error)) return 0;
  for (const shading::EffectParameter& p : fx.parameters) {
    std::vector<float> values(size_t(std::max(0, p.FloatCount())));
    p.FindAnnotation("SasResourceAddress");
  }
  std::vector<std::string> warnings;
  shading::StateList states;
  for (const shading::EffectSampler& s : fx.samplers) shading::ConvertStates(s.states, 0, &states, &warnings);
  for (const shading::EffectTechnique& t : fx.techniques) {
    for (const shading::EffectPass& pass : t.passes) {
      shading::ConvertStates(pass.states, 0, &states, &warnings);
      for (const shading::ShaderBinding* b : {&pass.vertexShader, &pass.pixelShader}) {
        if (!b->present || b->isNull) continue;
        std::string hlsl, entry;
        if (shading::ShaderSourceFor(fx, *b, &hlsl, &entry, &error)) shading::HlslNestingDepth(hlsl);
      }
    }
  }
  return 0;
}
