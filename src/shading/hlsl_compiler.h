// Direct3D 9 style HLSL to GLSL 330: glslang (HLSL front end, DX9
// compatible mode) to SPIR-V, SPIRV-Cross back to GLSL with reflection.
// Results are kept in a disk cache keyed by a hash of everything that
// influences the output, so a second start compiles nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace shading {

enum class ShaderStage { Vertex, Pixel };

// A global uniform of the shader, laid out inside the flattened uniform
// array `globalsName` (vec4 registers). Sizes are in HLSL terms: a float4x4
// has rows 4, columns 4; a float2 has rows 1, columns 2.
struct ShaderUniform {
  std::string name;
  enum Type { Float, Int, Bool } type = Float;
  int rows = 1;
  int columns = 1;
  int arraySize = 0;        // 0: not an array
  uint32_t offset = 0;      // bytes from the start of the uniform array
  uint32_t arrayStride = 0; // bytes between array elements
  uint32_t matrixStride = 0;
  // True when HLSL row r, column c lies at offset + c*matrixStride + r*4
  // (HLSL's default column_major packing); false for row_major matrices.
  bool columnMajor = false;
  // Floats of the value as Direct3D sets it (tightly packed, row by row).
  int FloatCount() const { return rows * columns * (arraySize > 0 ? arraySize : 1); }
};

// A texture sampler: GLSL uniform name, sampler register (stage) and kind.
struct ShaderSampler {
  std::string name;
  int stage = 0;
  enum Kind { Tex2D, TexCube, Tex3D } kind = Tex2D;
};

// A stage input or output with its Direct3D semantic ("TEXCOORD", index 0).
// Vertex inputs carry `location`; varyings between stages are named
// VaryingName(semantic, index) so that they link by semantic.
struct StageVariable {
  std::string semantic;  // upper case, without the index
  int index = 0;
  int location = -1;
  int components = 4;
  std::string name;      // GLSL name
};

struct CompiledShader {
  ShaderStage stage = ShaderStage::Pixel;
  std::string entry;
  std::string profile;
  std::string glsl;                     // "#version 330" source
  std::string globalsName;              // "" when there are no uniforms
  int globalsVec4Count = 0;
  std::vector<ShaderUniform> uniforms;
  std::vector<ShaderSampler> samplers;
  std::vector<StageVariable> inputs;
  std::vector<StageVariable> outputs;

  const ShaderUniform* FindUniform(const std::string& name) const;
};

// GLSL names shared with the fixed-function programs of the device.
std::string VaryingName(const std::string& semantic, int index);    // "v_TEXCOORD0"
std::string VertexInputName(const std::string& semantic, int index); // "in_POSITION0"

struct CompileResult {
  bool ok = false;
  bool fromCache = false;
  CompiledShader shader;
  // The compiler's own messages, one per line, as "line N: reason".
  std::vector<std::string> errors;
};

// Recognises vs_1_1 ... vs_3_0 and ps_1_1 ... ps_3_0 (also the 2_a/2_b and
// ps_1_4 variants); false for anything else.
bool ParseProfile(const std::string& profile, ShaderStage* stage);

class HlslCompiler {
 public:
  // `sourceName` only labels messages.
  static CompileResult Compile(const std::string& source, const std::string& entry,
                               const std::string& profile, const std::string& sourceName = "");

  // The disk cache: $XDG_CACHE_HOME/tarn/shaders (or ~/.cache/tarn/shaders).
  // An empty directory disables it.
  static void SetCacheDirectory(const std::string& dir);
  static std::string CacheDirectory();
  static void SetCacheEnabled(bool enabled);
  // glslang and SPIRV-Cross run in a compiler process of their own (the
  // default), forked at the first compile and kept, so that a
  // crash of theirs on a hostile shader fails that compile ("the shader
  // compiler crashed on this shader ...") instead of ending the show. Off:
  // in this process, for debugging the compiler itself.
  static void SetIsolated(bool isolated);

  // Counters since start, for tests and benchmarks.
  struct Stats { int compiles = 0; int cacheHits = 0; };
  static Stats GetStats();
  static void ResetStats();

  // Writes a value as Direct3D's SetValue would (floats tightly packed, row
  // by row, `count` of them) into the flattened uniform array `dst` (which
  // holds globalsVec4Count * 4 floats). Floats beyond the uniform's size are
  // ignored; missing ones leave the destination as it was.
  static void ScatterValue(const ShaderUniform& u, const float* src, int count, float* dst,
                           int dstFloats);
};

// glslang parses and walks HLSL recursively: brackets, operator chains and
// statements nested without braces each cost it stack, and a few thousand
// levels overflow it. HlslNestingDepth is an upper bound of that nesting
// (brackets + the operators of the expression being read + the control
// statements of the block), computed on preprocessed text; Compile refuses
// sources deeper than kMaxHlslNesting before glslang parses them.
constexpr int kMaxHlslNesting = 512;
// The deepest point and its line (1-based; 0 when the text is empty).
int HlslNestingDepth(const std::string& text, int* line = nullptr);

// glslang's preprocessor expands macros without bound: "#define B A A",
// "#define C B B", ... doubles the text at each line and stalls it. An upper
// bound of the size of `text` with its macros expanded (the bytes of its
// tokens, one separator each), measured by an expander of our own that
// stops past `limit` (the result is then limit + 1). *line receives the
// line being expanded when it stopped (the last line otherwise). Compile
// refuses sources over HlslExpansionLimit(source size) before glslang
// preprocesses them.
size_t HlslExpandedSize(const std::string& text, size_t limit, int* line = nullptr);
constexpr size_t kMinHlslExpansionBytes = size_t(256) << 10;
// At least kMinHlslExpansionBytes, and twice the source: big sources that
// expand little are not refused for their own size.
size_t HlslExpansionLimit(size_t sourceBytes);

// glslang crashes on a global variable declared twice ("float A; float4 A;"),
// which HLSL forbids anyway. The first global name declared again, with the
// line of the second declaration; false when there is none.
bool FindRedeclaredGlobal(const std::string& text, std::string* name, int* line);

// glslang also crashes on some brackets left open inside others
// ("f(float2 [ x)"). The line of the first bracket that closes the wrong
// kind, or that is never closed; 0 when they all match.
int FindMismatchedBracket(const std::string& text);

// glslang crashes on an entry point's parameter that has a type and a
// semantic but no name ("float : TEXCOORD0"). The line of the first
// parameter of that form, 0 when there is none.
int FindUnnamedParameter(const std::string& text);

// Content hash used by the cache (128 bits, hex).
std::string HashKey(const std::string& text);

}  // namespace shading
