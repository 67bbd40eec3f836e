// The shader loader of the resource cache: a shader file is read first as a
// render-state script and, when it is not one, as a Direct3D 9 effect file.
// Scripts become a device state block plus optional vertex and pixel
// shaders; effect files become an EffectProgram whose parameters are bound
// to the shader constant table.
#pragma once
#include <string>

#include "shading/hlsl_compiler.h"

class Shader;
namespace gfx {
struct ShaderDesc;
}

namespace shading {

// Installs LoadShaderFile as the resource cache's loader. Idempotent.
void InstallShaderLoader();

// Script first, then effect file; the current directory is the shader's.
bool LoadShaderFile(Shader& shader, const char* fileName);
// False, silently, when the file is not XML with a top-level `shader`
// element; the script otherwise always loads (failed shaders are logged and
// left out).
bool LoadScriptShader(Shader& shader, const char* fileName);
// Logs "ERR: Can't load D3D Effect file %s\n" (and the compiler's or the
// parser's own line and reason) when the file is missing or does not compile.
bool LoadEffectShader(Shader& shader, const char* fileName);

// The device's description of a compiled shader: GLSL and its inputs and
// outputs by Direct3D semantic.
gfx::ShaderDesc DeviceShaderDesc(const CompiledShader& compiled, const std::string& debugName);
// Name of the flattened vec4 register array in the GLSL ("" when none).
std::string GlobalsArrayName(const CompiledShader& compiled);

}  // namespace shading
