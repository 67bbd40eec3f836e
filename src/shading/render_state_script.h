// Render-state scripts: an XML file whose `shader` element lists render
// states, per-stage sampler and texture-stage states (STAGE0 .. STAGE3) and
// optional vertex and pixel shaders compiled from HLSL. Parsing yields the
// states in the order they are recorded into the device state block.
#pragma once
#include <string>

#include "shading/hlsl_compiler.h"
#include "shading/state_record.h"

class TiXmlElement;

namespace shading {

struct ScriptShaderElement {
  bool present = false;
  std::string file;      // "file" attribute
  std::string version;   // "version" attribute: the compile profile
  std::string function;  // "function" attribute: the entry point
};

struct RenderStateScript {
  StateList states;  // in recording order
  ScriptShaderElement vertexShader, pixelShader;
};

// The keyword tables: text (compared without regard to case, modifier
// letters of arguments excepted) to the Direct3D value, with the fallback
// each row defines.
uint32_t ScriptZEnable(const char* text);
uint32_t ScriptCompare(const char* text);
uint32_t ScriptFillMode(const char* text);
uint32_t ScriptCullMode(const char* text);
uint32_t ScriptShadeMode(const char* text);
uint32_t ScriptBool(const char* text);
uint32_t ScriptBlend(const char* text);
uint32_t ScriptBlendOp(const char* text);
uint32_t ScriptFilter(const char* text);
uint32_t ScriptAddress(const char* text);
uint32_t ScriptTextureOp(const char* text);
uint32_t ScriptTextureArg(const char* text);
uint32_t ScriptHex(const char* text);
uint32_t ScriptInteger(const char* text);
uint32_t ScriptDecimal(const char* text);  // the float's bits

// Reads the states of a `shader` element.
void ParseScriptElement(const TiXmlElement* shader, RenderStateScript* out);
// Loads `fileName` as XML; false (silently) when it is not XML or has no
// top-level `shader` element.
bool ParseScriptFile(const char* fileName, RenderStateScript* out);

// Compiles a script's shader element from its file. On failure logs
// "ERR: Can't load VertexShader from %s\n" (or PixelShader) and then the
// compiler's own messages, and returns false.
bool CompileScriptShader(const ScriptShaderElement& element, bool vertex, CompiledShader* out);

}  // namespace shading
