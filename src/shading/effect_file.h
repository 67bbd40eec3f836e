// Front end for Direct3D 9 effect source (.fx): parameters with semantics,
// annotations and initial values, texture declarations, samplers with
// sampler_state blocks, techniques and passes with their compile
// statements and state assignments. What remains after the effect-only
// constructs are blanked out (line numbers kept) is plain HLSL, compiled
// per pass through HlslCompiler.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shading/hlsl_compiler.h"
#include "shading/state_record.h"

namespace shading {

struct Annotation {
  std::string type;   // "string", "float", ...
  std::string name;
  std::string value;  // strings without their quotes; other values as written
};

// The largest parameter an effect file may declare, in floats: Direct3D 9
// has at most 256 four-float constant registers, so this leaves room for any
// table a shader really uses while refusing declarations of gigabytes.
constexpr int kMaxParameterFloats = 65536;

struct EffectParameter {
  std::string type;       // "float4", "float4x4", "texture", "sampler2D", "string", ...
  std::string name;
  std::string semantic;   // "" when none
  int arraySize = 0;
  int rows = 1, columns = 1;  // of one element; 0 x 0 for objects
  std::vector<Annotation> annotations;
  std::vector<float> initialValue;  // numbers of the initializer, in order
  enum Class { Numeric, Texture2D, TextureCube, Texture3D, TextureAny, Sampler, String } cls =
      Numeric;

  // At most kMaxParameterFloats: the parser refuses larger parameters.
  int FloatCount() const {
    int64_t n = int64_t(rows) * columns * (arraySize > 0 ? arraySize : 1);
    return n < 0 ? 0 : n > kMaxParameterFloats ? kMaxParameterFloats : int(n);
  }
  const Annotation* FindAnnotation(const std::string& name) const;  // case-insensitive
};

// A state assignment as written: `AddressU[1] = Clamp;` gives name AddressU,
// index 1, value "Clamp".
struct StateAssignment {
  std::string name;
  int index = -1;
  std::string value;
  int line = 0;
};

struct EffectSampler {
  std::string name;
  std::string texture;  // parameter named by `Texture = <name>`, "" when none
  std::vector<StateAssignment> states;
};

struct ShaderBinding {
  bool present = false;   // the pass assigns this shader
  bool isNull = false;    // `= NULL`
  std::string profile;
  std::string function;
  std::vector<std::string> args;  // literal uniform arguments of the compile call
  int line = 0;
};

struct EffectPass {
  std::string name;
  std::vector<Annotation> annotations;
  ShaderBinding vertexShader, pixelShader;
  std::vector<StateAssignment> states;
};

struct EffectTechnique {
  std::string name;
  std::vector<Annotation> annotations;
  std::vector<EffectPass> passes;
};

struct EffectSource {
  std::string hlsl;  // the source with effect-only constructs blanked out
  std::vector<EffectParameter> parameters;
  std::vector<EffectSampler> samplers;
  std::vector<EffectTechnique> techniques;

  const EffectParameter* FindParameter(const std::string& name) const;
  const EffectSampler* FindSampler(const std::string& name) const;
};

// Parses the effect structure. On failure returns false with "line N: reason".
bool ParseEffect(const std::string& text, EffectSource* out, std::string* error);

// The HLSL of one shader of a pass: the blanked source plus, when the
// compile call passes uniform arguments, a wrapper entry point that supplies
// them. `entry` receives the entry point to compile.
bool ShaderSourceFor(const EffectSource& fx, const ShaderBinding& b, std::string* hlsl,
                     std::string* entry, std::string* error);

// Converts a pass's or a sampler's assignments into device states. Unknown
// states or values are reported in `warnings` ("line N: ...") and skipped.
// Sampler assignments use `samplerStage` when they carry no index.
void ConvertStates(const std::vector<StateAssignment>& in, int samplerStage, StateList* out,
                   std::vector<std::string>* warnings);

}  // namespace shading
