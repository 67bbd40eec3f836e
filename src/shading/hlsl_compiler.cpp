/*
 * Turns Direct3D 9 HLSL into GLSL 330 in two steps: glslang produces SPIR-V, then SPIRV-Cross
 * emits GLSL, and between them Reflect records the uniforms, samplers and stage variables and
 * renames them. HlslCompiler::Compile first checks the profile and looks for a cache record keyed
 * by a hash of the source and compiler versions. It then runs a series of pre-checks on glslang's
 * preprocessed text: NUL bytes, macro expansion, nesting depth, brackets, unnamed parameters and
 * redeclared globals. The compile itself runs either in a forked compiler process
 * (CompilerProcess) or in the calling process, and a successful result is written back to the
 * cache. Settings and statistics live in file-level globals that the static HlslCompiler methods
 * read and write, and ScatterValue later places parameter values into the flattened globals array
 * using the reflected offsets.
 */
#include "shading/hlsl_compiler.h"

#ifndef ENABLE_HLSL
#define ENABLE_HLSL 1  // exposes setEnvTargetHlslFunctionality1 in ShaderLang.h
#endif
#include "platform/numbers.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <glslang/build_info.h>
#include <spirv_cross/spirv_cross_c.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace shading {
namespace {

// Bump when the layout of cached records or the generated GLSL changes.
constexpr int kCacheFormat = 1;

// Set by SetCacheDirectory; until g_cacheDirSet is true, CacheDirectory falls back to
// XDG_CACHE_HOME, then HOME.
std::string g_cacheDir;
bool g_cacheDirSet = false;
// When false, Compile neither reads nor writes cache records.
bool g_cacheEnabled = true;
// Chooses CompileInChild (true) over CompileUncached running in the calling process.
bool g_isolated = true;
// Counters kept by Compile: cacheHits for each record read back, compiles for each attempt that
// gets past all the pre-checks, whether or not it then succeeds.
HlslCompiler::Stats g_stats;

// What the device expects of a vertex program: Direct3D clip space (z from
// 0 to w, +y up on a target whose row 0 is the top row) mapped to GL's.
const char* kVertexEpilogue =
    "    gl_Position = vec4(%s.x, -%s.y, %s.z * 2.0 - %s.w, %s.w);\n";

// glslang::InitializeProcess runs once per process, on whichever thread gets here first; Start
// also calls this before fork, so the compiler process inherits the initialized state.
void EnsureGlslang() {
  static std::once_flag once;
  std::call_once(once, [] { glslang::InitializeProcess(); });
}

// FNV-1a over the bytes, with 1099511628211 as the 64-bit FNV prime; HashKey runs it twice with
// different bases to get a 128-bit key.
uint64_t Fnv1a(const std::string& s, uint64_t basis) {
  uint64_t h = basis;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Folded into every cache key, so records made by another glslang, SPIRV-Cross or record format
// never match and are simply compiled again.
std::string CompilerVersion() {
  char buf[128];
  snprintf(buf, sizeof buf, "glslang %d.%d.%d spvc %d.%d.%d fmt %d", GLSLANG_VERSION_MAJOR,
           GLSLANG_VERSION_MINOR, GLSLANG_VERSION_PATCH, SPVC_C_API_VERSION_MAJOR,
           SPVC_C_API_VERSION_MINOR, SPVC_C_API_VERSION_PATCH, kCacheFormat);
  return buf;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// "TEXCOORD3" -> ("TEXCOORD", 3); "COLOR" -> ("COLOR", 0).
void SplitSemantic(const std::string& text, std::string* name, int* index) {
  // Upper-casing first makes "texcoord3" and "TEXCOORD3" the same name; the trailing digits are
  // then split off as the index.
  std::string s = Upper(text);
  size_t end = s.size();
  while (end > 0 && isdigit(static_cast<unsigned char>(s[end - 1]))) end--;
  *name = s.substr(0, end);
  *index = end < s.size() ? atoi(s.c_str() + end) : 0;
  // Trace for "SV_Target1": upper-cased it is "SV_TARGET1", digits stop at offset 9, so the name
  // "SV_TARGET" becomes "COLOR" with index 1, and it links like COLOR1.
  if (*name == "SV_TARGET") *name = "COLOR";
  if (*name == "SV_POSITION") *name = "POSITION";
}

// glslang: "ERROR: 0:12: 'foo' : no matching overloaded function found".
std::vector<std::string> ParseLog(const std::string& log) {
  // Each log line is reduced to "line N: reason" where a line number can be read, so glslang
  // errors look like the effect parser's errors.
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t nl = log.find('\n', pos);
    std::string line = log.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? log.size() : nl + 1;
    // Only lines starting with "ERROR: " are kept; warnings and other notes are dropped.
    if (line.rfind("ERROR: ", 0) != 0) continue;
    std::string rest = line.substr(7);
    // "<source>:<line>: reason", where the source is a number or a name.
    size_t colon = rest.find(':');
    int ln = 0, used = 0;
    if (colon != std::string::npos &&
        sscanf(rest.c_str() + colon + 1, "%d:%n", &ln, &used) == 1 && used > 0) {
      used += static_cast<int>(colon) + 1;
      std::string reason = rest.substr(used);
      while (!reason.empty() && reason[0] == ' ') reason.erase(0, 1);
      out.push_back("line " + std::to_string(ln) + ": " + reason);
    } else if (rest.find("compilation errors") == std::string::npos) {
      out.push_back(rest);
    }
  }
  // When nothing was recognized the whole log becomes the single error, so a failure with a
  // non-empty log never returns an empty list.
  if (out.empty() && !log.empty()) out.push_back(log);
  return out;
}

// --- cache records -------------------------------------------------------

void PutU32(std::string& o, uint32_t v) { o.append(reinterpret_cast<const char*>(&v), 4); }
// Length-prefixed: a 32-bit count in the host's byte order, then the bytes, which Reader::Str
// reads back.
void PutStr(std::string& o, const std::string& s) {
  PutU32(o, static_cast<uint32_t>(s.size()));
  o += s;
}
// A bounds-checked cursor over a record. A read past the end clears ok and returns 0 or an empty
// string, and ok is never set back to true, so callers test it once after a run of reads.
struct Reader {
  const std::string& d;
  size_t p = 0;
  bool ok = true;
  uint32_t U32() {
    if (p + 4 > d.size()) { ok = false; return 0; }
    uint32_t v;
    memcpy(&v, d.data() + p, 4);
    p += 4;
    return v;
  }
  std::string Str() {
    uint32_t n = U32();
    // n is compared with the bytes left instead of computing p + n, so a huge length cannot wrap
    // around; p never passes d.size().
    if (!ok || n > d.size() - p) { ok = false; return {}; }
    std::string s = d.substr(p, n);
    p += n;
    return s;
  }
};

// The field order here must match Deserialize exactly. The key is stored inside the record so that
// a hash collision or a renamed file is caught on reading; the compiler process writes its replies
// with an empty key.
std::string Serialize(const CompiledShader& s, const std::string& key) {
  std::string o = "TARNSHC" + std::to_string(kCacheFormat);
  PutStr(o, key);
  PutU32(o, s.stage == ShaderStage::Vertex ? 0 : 1);
  PutStr(o, s.entry);
  PutStr(o, s.profile);
  PutStr(o, s.glsl);
  PutStr(o, s.globalsName);
  PutU32(o, static_cast<uint32_t>(s.globalsVec4Count));
  PutU32(o, static_cast<uint32_t>(s.uniforms.size()));
  for (const auto& u : s.uniforms) {
    PutStr(o, u.name);
    PutU32(o, u.type);
    PutU32(o, u.rows);
    PutU32(o, u.columns);
    PutU32(o, u.arraySize);
    PutU32(o, u.offset);
    PutU32(o, u.arrayStride);
    PutU32(o, u.matrixStride);
    PutU32(o, u.columnMajor);
  }
  PutU32(o, static_cast<uint32_t>(s.samplers.size()));
  for (const auto& x : s.samplers) {
    PutStr(o, x.name);
    PutU32(o, x.stage);
    PutU32(o, x.kind);
  }
  // Inputs first, then outputs, each as a count followed by its variables.
  for (const auto* list : {&s.inputs, &s.outputs}) {
    PutU32(o, static_cast<uint32_t>(list->size()));
    for (const auto& v : *list) {
      PutStr(o, v.semantic);
      PutU32(o, v.index);
      PutU32(o, static_cast<uint32_t>(v.location));
      PutU32(o, v.components);
      PutStr(o, v.name);
    }
  }
  return o;
}

bool Deserialize(const std::string& d, const std::string& key, CompiledShader* s) {
  std::string magic = "TARNSHC" + std::to_string(kCacheFormat);
  // A file shorter than the prefix simply fails this comparison.
  if (d.compare(0, magic.size(), magic) != 0) return false;
  Reader r{d, magic.size()};
  if (r.Str() != key) return false;
  // Any stored value other than 0 is read as a pixel shader.
  s->stage = r.U32() == 0 ? ShaderStage::Vertex : ShaderStage::Pixel;
  s->entry = r.Str();
  s->profile = r.Str();
  s->glsl = r.Str();
  s->globalsName = r.Str();
  s->globalsVec4Count = static_cast<int>(r.U32());
  uint32_t n = r.U32();
  // The r.ok test stops a damaged count of billions from looping on once the data has run out.
  for (uint32_t i = 0; r.ok && i < n; i++) {
    ShaderUniform u;
    u.name = r.Str();
    // "% 3" keeps a damaged value within the three enumerators.
    u.type = static_cast<ShaderUniform::Type>(r.U32() % 3);
    u.rows = static_cast<int>(r.U32());
    u.columns = static_cast<int>(r.U32());
    u.arraySize = static_cast<int>(r.U32());
    u.offset = r.U32();
    u.arrayStride = r.U32();
    u.matrixStride = r.U32();
    u.columnMajor = r.U32() != 0;
    s->uniforms.push_back(u);
  }
  n = r.U32();
  for (uint32_t i = 0; r.ok && i < n; i++) {
    ShaderSampler x;
    x.name = r.Str();
    x.stage = static_cast<int>(r.U32());
    x.kind = static_cast<ShaderSampler::Kind>(r.U32() % 3);
    s->samplers.push_back(x);
  }
  for (auto* list : {&s->inputs, &s->outputs}) {
    n = r.U32();
    for (uint32_t i = 0; r.ok && i < n; i++) {
      StageVariable v;
      v.semantic = r.Str();
      v.index = static_cast<int>(r.U32());
      v.location = static_cast<int>(r.U32());
      v.components = static_cast<int>(r.U32());
      v.name = r.Str();
      list->push_back(v);
    }
  }
  // Trailing bytes also reject the record, so only an exact round trip of Serialize is accepted.
  return r.ok && r.p == d.size();
}

// Calls mkdir on each prefix that ends before a '/' and on the whole path, ignoring failures, so
// that only the final stat decides. Trace for "/a/b": the empty prefix is skipped, then mkdir runs
// on "/a" and then on "/a/b".
bool MakeDirs(const std::string& path) {
  std::string cur;
  for (size_t i = 0; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/') {
      if (!cur.empty()) mkdir(cur.c_str(), 0755);
    }
    if (i < path.size()) cur += path[i];
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads in 64 KiB chunks; a read error mid-file ends the loop like the end of the file, and
// Deserialize then rejects the short record.
bool ReadWhole(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  out->clear();
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  fclose(f);
  return true;
}

// Written to a temporary name and renamed, so a crash or a second player
// never leaves a half record under the real name.
void WriteAtomically(const std::string& path, const std::string& data) {
  // The process id in the temporary name keeps two processes that write the same key apart.
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return;
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = fclose(f) == 0 && ok;
  // On any failure the temporary file is removed and nothing is reported; a later Compile just
  // compiles again.
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}

// --- compilation ---------------------------------------------------------

ShaderUniform::Type BaseTypeOf(spvc_basetype t, bool* supported) {
  *supported = true;
  // Both INT32 and UINT32 map to Int; any other base type, such as a structure, is reported as
  // unsupported.
  switch (t) {
    case SPVC_BASETYPE_FP32: return ShaderUniform::Float;
    case SPVC_BASETYPE_INT32:
    case SPVC_BASETYPE_UINT32: return ShaderUniform::Int;
    case SPVC_BASETYPE_BOOLEAN: return ShaderUniform::Bool;
    default: *supported = false; return ShaderUniform::Float;
  }
}

// Reads the resources out of the SPIR-V and also edits the compiler before it emits GLSL: it
// flattens each uniform block into tarn_Globals, renames stage variables to names built from their
// semantics, and moves pixel colour outputs to their index. It must therefore run after the
// options are installed and before spvc_compiler_compile; positionName receives the vertex
// POSITION0 output's name, if there is one.
bool Reflect(spvc_context ctx, spvc_compiler c, ShaderStage stage, CompiledShader* out,
             std::vector<std::string>* errors, std::string* positionName) {
  spvc_resources res;
  if (spvc_compiler_create_shader_resources(c, &res) != SPVC_SUCCESS) {
    errors->push_back(spvc_context_get_last_error_string(ctx));
    return false;
  }
  const spvc_reflected_resource* list;
  size_t count;

  // Each member of a uniform block becomes a ShaderUniform whose offset and strides are in bytes
  // inside that block.
  spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &list, &count);
  for (size_t i = 0; i < count; i++) {
    spvc_type block = spvc_compiler_get_type_handle(c, list[i].base_type_id);
    unsigned members = spvc_type_get_num_member_types(block);
    size_t blockSize = 0;
    spvc_compiler_get_declared_struct_size(c, block, &blockSize);
    for (unsigned k = 0; k < members; k++) {
      ShaderUniform u;
      u.name = spvc_compiler_get_member_name(c, list[i].base_type_id, k);
      spvc_type mt = spvc_compiler_get_type_handle(c, spvc_type_get_member_type(block, k));
      bool supported;
      u.type = BaseTypeOf(spvc_type_get_basetype(mt), &supported);
      if (!supported) {
        errors->push_back("uniform " + u.name + ": structures are not supported");
        return false;
      }
      // SPIR-V columns of an HLSL matrix are its rows.
      u.rows = static_cast<int>(spvc_type_get_columns(mt));
      u.columns = static_cast<int>(spvc_type_get_vector_size(mt));
      unsigned off = 0;
      spvc_compiler_type_struct_member_offset(c, block, k, &off);
      u.offset = off;
      if (spvc_type_get_num_array_dimensions(mt) > 0) {
        u.arraySize = static_cast<int>(spvc_type_get_array_dimension(mt, 0));
        unsigned stride = 0;
        spvc_compiler_type_struct_member_array_stride(c, block, k, &stride);
        u.arrayStride = stride;
      }
      // Only matrices get a matrix stride. A single scalar or vector gets 16, one register, while
      // a vector in an array keeps 0 and is placed through arrayStride.
      if (u.rows > 1) {
        unsigned stride = 0;
        spvc_compiler_type_struct_member_matrix_stride(c, block, k, &stride);
        u.matrixStride = stride;
        // Because rows and columns are swapped between HLSL and SPIR-V, a SPIR-V RowMajor member
        // is column-major in HLSL terms, and ScatterValue addresses it that way.
        u.columnMajor = spvc_compiler_has_member_decoration(c, list[i].base_type_id, k,
                                                            SpvDecorationRowMajor);
      } else if (u.rows == 1 && u.arraySize == 0) {
        u.matrixStride = 16;
      }
      out->uniforms.push_back(u);
    }
    // One float array of vec4 registers, as Direct3D 9 constant registers.
    if (spvc_compiler_flatten_buffer_block(c, list[i].id) != SPVC_SUCCESS) {
      errors->push_back(spvc_context_get_last_error_string(ctx));
      return false;
    }
    // A fixed name, so the device finds the array whatever the HLSL called its globals.
    spvc_compiler_set_name(c, list[i].id, "tarn_Globals");
    out->globalsName = "tarn_Globals";
    // Rounded up to whole registers: a 52-byte block gives (52 + 15) / 16 = 4 vec4s.
    out->globalsVec4Count = static_cast<int>((blockSize + 15) / 16);
  }

  spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, &list, &count);
  for (size_t i = 0; i < count; i++) {
    ShaderSampler s;
    s.name = list[i].name;
    // The binding number is the sampler stage; CompileUncached moves the uniform block to binding
    // 32, out of that range.
    s.stage = static_cast<int>(spvc_compiler_get_decoration(c, list[i].id, SpvDecorationBinding));
    spvc_type t = spvc_compiler_get_type_handle(c, list[i].type_id);
    SpvDim dim = spvc_type_get_image_dimension(t);
    // Any dimension other than cube or 3D, 1D included, is treated as 2D.
    s.kind = dim == SpvDimCube ? ShaderSampler::TexCube
             : dim == SpvDim3D ? ShaderSampler::Tex3D
                               : ShaderSampler::Tex2D;
    out->samplers.push_back(s);
  }

  // dir 0 reads the stage inputs, dir 1 the stage outputs.
  for (int dir = 0; dir < 2; dir++) {
    spvc_resources_get_resource_list_for_type(
        res, dir == 0 ? SPVC_RESOURCE_TYPE_STAGE_INPUT : SPVC_RESOURCE_TYPE_STAGE_OUTPUT, &list,
        &count);
    for (size_t i = 0; i < count; i++) {
      StageVariable v;
      const char* sem = spvc_compiler_get_decoration_string(c, list[i].id,
                                                            SpvDecorationHlslSemanticGOOGLE);
      // A variable without an HLSL semantic decoration gets an empty name and index 0.
      SplitSemantic(sem ? sem : "", &v.semantic, &v.index);
      v.location = static_cast<int>(spvc_compiler_get_decoration(c, list[i].id,
                                                                 SpvDecorationLocation));
      spvc_type t = spvc_compiler_get_type_handle(c, list[i].type_id);
      v.components = static_cast<int>(spvc_type_get_vector_size(t));
      bool vertexInput = dir == 0 && stage == ShaderStage::Vertex;
      bool pixelOutput = dir == 1 && stage == ShaderStage::Pixel;
      // Vertex inputs and pixel outputs face the device and keep locations; everything between the
      // stages is a varying named by its semantic, so a vertex output TEXCOORD1 and a pixel input
      // TEXCOORD1 both become v_TEXCOORD1.
      if (vertexInput) {
        v.name = VertexInputName(v.semantic, v.index);
      } else if (pixelOutput) {
        v.name = "out_" + v.semantic + std::to_string(v.index);
        if (v.semantic == "COLOR") {
          // COLORn gets location n so that it writes draw buffer n; other pixel outputs keep the
          // location glslang assigned.
          spvc_compiler_set_decoration(c, list[i].id, SpvDecorationLocation,
                                       static_cast<unsigned>(v.index));
          v.location = v.index;
        }
      } else {
        v.name = VaryingName(v.semantic, v.index);
        // Varyings link by name in GLSL 330; locations are not allowed there.
        spvc_compiler_unset_decoration(c, list[i].id, SpvDecorationLocation);
        v.location = -1;
        // Only vertex outputs reach this branch with dir 1, so this is the clip-space position
        // that CompileUncached converts at the end of main.
        if (dir == 1 && v.semantic == "POSITION" && v.index == 0) *positionName = v.name;
      }
      // The renaming must happen before spvc_compiler_compile, or the emitted GLSL keeps glslang's
      // names.
      spvc_compiler_set_name(c, list[i].id, v.name.c_str());
      (dir == 0 ? out->inputs : out->outputs).push_back(v);
    }
  }
  return true;
}

// HLSL to SPIR-V with glslang, then SPIR-V to GLSL 330 with SPIRV-Cross, with Reflect in between.
// It fills out and returns true, or fills errors and returns false; it runs either in the compiler
// process or in the caller.
bool CompileUncached(const std::string& source, const std::string& entry, ShaderStage stage,
                     const std::string& sourceName, CompiledShader* out,
                     std::vector<std::string>* errors) {
  EnsureGlslang();
  EShLanguage lang = stage == ShaderStage::Vertex ? EShLangVertex : EShLangFragment;
  glslang::TShader shader(lang);
  const char* text = source.c_str();
  const char* name = sourceName.c_str();
  int length = static_cast<int>(source.size());
  shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
  shader.setEntryPoint(entry.c_str());
  shader.setEnvInput(glslang::EShSourceHlsl, lang, glslang::EShClientOpenGL, 100);
  shader.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
  shader.setEnvTargetHlslFunctionality1();
  // These flags let glslang assign bindings and locations to resources the HLSL leaves unnumbered,
  // and Reflect then reads those numbers.
  shader.setHlslIoMapping(true);
  shader.setAutoMapBindings(true);
  // Keep the implicit uniform block out of the sampler numbers, which are
  // the sampler stages (s0, s1, ...).
  shader.setShiftBinding(glslang::EResUbo, 32);
  shader.setGlobalUniformBinding(32);
  shader.setAutoMapLocations(true);
  EShMessages msgs = static_cast<EShMessages>(EShMsgReadHlsl | EShMsgHlslDX9Compatible |
                                              EShMsgSpvRules | EShMsgHlslLegalization);
  // On failure the error list is replaced, not appended to.
  if (!shader.parse(GetDefaultResources(), 100, false, msgs)) {
    *errors = ParseLog(shader.getInfoLog());
    return false;
  }
  glslang::TProgram program;
  program.addShader(&shader);
  // mapIO, after link, is what applies the automatic bindings and locations requested above.
  if (!program.link(msgs) || !program.mapIO()) {
    *errors = ParseLog(program.getInfoLog());
    return false;
  }
  std::vector<unsigned> spirv;
  glslang::SpvOptions options;
  glslang::GlslangToSpv(*program.getIntermediate(lang), spirv, &options);

  spvc_context ctx = nullptr;
  if (spvc_context_create(&ctx) != SPVC_SUCCESS) {
    errors->push_back("SPIRV-Cross context could not be created");
    return false;
  }
  bool ok = false;
  // The do/while(false) lets each failure break to the single spvc_context_destroy below, which
  // also releases the parsed IR and compiler that the context owns.
  do {
    spvc_parsed_ir ir;
    spvc_compiler c;
    if (spvc_context_parse_spirv(ctx, spirv.data(), spirv.size(), &ir) != SPVC_SUCCESS ||
        spvc_context_create_compiler(ctx, SPVC_BACKEND_GLSL, ir,
                                     SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &c) != SPVC_SUCCESS) {
      errors->push_back(spvc_context_get_last_error_string(ctx));
      break;
    }
    spvc_compiler_options opts;
    spvc_compiler_create_compiler_options(c, &opts);
    // GLSL 330 core, not ES, and without the 420pack extension.
    spvc_compiler_options_set_uint(opts, SPVC_COMPILER_OPTION_GLSL_VERSION, 330);
    spvc_compiler_options_set_bool(opts, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
    spvc_compiler_options_set_bool(opts, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION,
                                   SPVC_FALSE);
    spvc_compiler_install_compiler_options(c, opts);
    std::string positionName;
    if (!Reflect(ctx, c, stage, out, errors, &positionName)) break;
    const char* glsl = nullptr;
    if (spvc_compiler_compile(c, &glsl) != SPVC_SUCCESS) {
      errors->push_back(spvc_context_get_last_error_string(ctx));
      break;
    }
    out->glsl = glsl;
    if (!positionName.empty()) {
      // The epilogue goes before the last '}' of the text, taken to be the end of main. Each %s
      // receives the position name; z * 2 - w maps Direct3D's z = 0 to -w and z = w to w, and y is
      // negated.
      size_t close = out->glsl.rfind('}');
      if (close != std::string::npos) {
        char line[512];
        const char* p = positionName.c_str();
        snprintf(line, sizeof line, kVertexEpilogue, p, p, p, p, p);
        out->glsl.insert(close, line);
      }
    }
    ok = true;
  } while (false);
  spvc_context_destroy(ctx);
  return ok;
}

// Sanitizer runtimes, when linked in: a crash in the compiler process must
// not run this process's death callbacks (a fuzzer would record the input).
extern "C" void __sanitizer_set_death_callback(void (*)(void)) __attribute__((weak));

// How long one compile may take before the compiler process is given up.
constexpr int kCompileSeconds = 60;

// A stream socket may accept only part of the data, so the loop runs until all of it is sent;
// EINTR is retried, and any other failure or a zero-byte send returns false.
bool WriteAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL: a peer that is gone is an error here, not a SIGPIPE.
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

// Reads exactly `size` bytes; false at the end of the stream, on an error or
// when `deadline` passes (-1: no deadline).
bool ReadAll(int fd, size_t size, std::string* out,
             std::chrono::steady_clock::time_point* deadline) {
  // All waits share one deadline, so the whole message gets kCompileSeconds rather than each read
  // getting that long. With a null deadline, reads block until data arrives or the stream ends.
  out->clear();
  char buf[65536];
  while (out->size() < size) {
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      // The poll timeout is the milliseconds left; a result of 0 means the deadline passed with
      // nothing to read.
      const int r = poll(&p, 1, int(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
    }
    // Never reads past size, so bytes of a following message stay in the socket.
    const ssize_t n = read(fd, buf, std::min(sizeof buf, size - out->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out->append(buf, size_t(n));
  }
  return true;
}

// A framed message: its length, then the bytes.
bool SendMessage(int fd, const std::string& body) {
  // Uses PutStr's framing: a 4-byte host-order length and then the body, which ReceiveMessage
  // reads back.
  std::string framed;
  PutStr(framed, body);
  return WriteAll(fd, framed);
}
// The 4-byte length and the body are read under the same deadline.
bool ReceiveMessage(int fd, std::string* body, std::chrono::steady_clock::time_point* deadline) {
  std::string head;
  if (!ReadAll(fd, 4, &head, deadline)) return false;
  uint32_t size;
  memcpy(&size, head.data(), 4);
  return ReadAll(fd, size, body, deadline);
}

// The compiler process's loop: a request is the stage, the entry point, the
// source's name and the source; the reply "1" and the compiled record (as
// the disk cache stores it) or "0" and the error lines. It ends when this
// process closes the request pipe (or ends).
[[noreturn]] void ServeCompiles(int in, int out) {
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(nullptr);
  // Default actions for the crash signals, so a fault ends this process at once and the parent's
  // waitpid sees WIFSIGNALED, instead of running handlers inherited through fork.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &plain, nullptr);
  std::string request;
  while (ReceiveMessage(in, &request, nullptr)) {
    Reader r{request, 0};
    const ShaderStage stage = r.U32() == 0 ? ShaderStage::Vertex : ShaderStage::Pixel;
    const std::string entry = r.Str(), name = r.Str(), source = r.Str();
    // A malformed request ends the loop and the process; the parent then finds the socket closed.
    if (!r.ok) break;
    CompiledShader shader;
    std::vector<std::string> errs;
    std::string reply;
    if (CompileUncached(source, entry, stage, name, &shader, &errs)) {
      // An empty key, matching the empty key CompilerProcess::Compile passes to Deserialize.
      reply = "1" + Serialize(shader, "");
    } else {
      reply = "0";
      // Failure reply: "0", a count, then each error line in PutStr framing.
      PutU32(reply, static_cast<uint32_t>(errs.size()));
      for (const auto& e : errs) PutStr(reply, e);
    }
    if (!SendMessage(out, reply)) break;
  }
  // _exit skips the atexit handlers and static destructors inherited from the parent.
  _exit(0);
}

// glslang and SPIRV-Cross have crashed on hostile shader text in ways no
// check before them can foresee (a postfix ++ on a value that is not a
// variable, for one). Compiles run in a separate compiler process, forked
// from this one at the first compile and kept for the next ones (glslang's
// tables of built-in functions stay built there): whatever happens in it
// costs one shader, not the show. A compiler process that crashed or hung
// is replaced at the next compile.
class CompilerProcess {
 public:
  // Closes the socket and waits without a kill: a healthy compiler process sees the end of the
  // stream in ServeCompiles and exits by itself.
  ~CompilerProcess() { Stop(false); }

  bool Compile(const std::string& source, const std::string& entry, ShaderStage stage,
               const std::string& sourceName, CompiledShader* out,
               std::vector<std::string>* errors) {
    // One compile at a time: requests and replies share a single socket, so concurrent callers
    // would interleave their messages.
    std::lock_guard<std::mutex> hold(mutex_);
    // A process is started lazily on the first compile, and again after Stop has cleared pid_
    // following a crash or a timeout.
    if (pid_ <= 0 && !Start(errors)) return false;
    std::string request;
    PutU32(request, stage == ShaderStage::Vertex ? 0 : 1);
    PutStr(request, entry);
    PutStr(request, sourceName);
    PutStr(request, source);
    // The deadline is passed only to ReceiveMessage; SendMessage is given none.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kCompileSeconds);
    std::string reply;
    const bool sent = SendMessage(fd_, request);
    // After a failed send, a failed receive or an empty reply, the process can no longer be kept
    // in step with requests, so it is killed and reaped and the next Compile starts a new one.
    if (!sent || !ReceiveMessage(fd_, &reply, &deadline) || reply.empty()) {
      // Only a request that was sent and then waited until the deadline counts as too slow.
      const bool late = sent && std::chrono::steady_clock::now() >= deadline;
      // Stop(true) sends SIGKILL, so a hung process also shows as signalled; testing late first
      // keeps a timeout from being reported as signal 9.
      const int status = Stop(true);
      if (late) {
        errors->push_back("the shader compiler took more than " +
                          std::to_string(kCompileSeconds) + " seconds and was stopped");
      } else if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        errors->push_back("the shader compiler crashed on this shader (signal " +
                          std::to_string(sig) + ", " + strsignal(sig) + ")");
      } else {
        errors->push_back("the shader compiler failed on this shader (exit status " +
                          std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
      }
      return false;
    }
    if (reply[0] == '1') {
      CompiledShader shader;
      if (!Deserialize(reply.substr(1), "", &shader)) {
        errors->push_back("the shader compiler sent back a damaged result");
        return false;
      }
      // The compiler process's CompileUncached never sets stage, entry or profile, so they are
      // taken from out, which HlslCompiler::Compile filled before the call.
      shader.stage = out->stage;
      shader.entry = out->entry;
      shader.profile = out->profile;
      *out = std::move(shader);
      return true;
    }
    const std::string body = reply.substr(1);
    Reader r{body, 0};
    const uint32_t n = r.U32();
    // A truncated error list still yields the entries read so far.
    for (uint32_t i = 0; r.ok && i < n; ++i) {
      std::string e = r.Str();
      if (r.ok) errors->push_back(std::move(e));
    }
    // Guarantees at least one message for a failure reply that carried none.
    if (errors->empty()) errors->push_back("the shader compiler failed on this shader");
    return false;
  }

 private:
  bool Start(std::vector<std::string>* errors) {
    // Initialized before fork, so the child inherits glslang's ready state instead of building it
    // again.
    EnsureGlslang();
    int fds[2];
    // One bidirectional socket carries both requests and replies; SOCK_CLOEXEC keeps it out of any
    // program this process later execs.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      errors->push_back(std::string("the shader compiler could not start: ") + strerror(errno));
      return false;
    }
    // Flushing stdio before fork keeps buffered output from being written twice, once by each
    // process.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
      errors->push_back(std::string("the shader compiler could not start: ") + strerror(errno));
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    if (pid == 0) {
      // Only its own end of the socket stays open: the player's devices
      // (sound, cameras, the display) must not stay busy in this process.
      if (dup2(fds[1], 3) < 0) _exit(4);
      close_range(4, ~0u, 0);
      // ServeCompiles never returns, so the child never reaches the parent's code below.
      ServeCompiles(3, 3);
    }
    // Without this close, the parent's own copy would keep the child's end open, and a dead
    // compiler process would never show as the end of the stream.
    close(fds[1]);
    pid_ = pid;
    fd_ = fds[0];
    return true;
  }

  // Ends the compiler process (killing it first when `kill` is set) and
  // returns its wait status.
  int Stop(bool killIt) {
    // Returns 0 when no process is running. Closing first lets a healthy child see the end of the
    // stream and exit; waitpid then reaps it, retrying on EINTR.
    if (pid_ <= 0) return 0;
    close(fd_);
    if (killIt) kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Reset so that Compile's pid_ <= 0 test starts a new process next time.
    pid_ = -1;
    fd_ = -1;
    return status;
  }

  std::mutex mutex_;
  pid_t pid_ = -1;
  int fd_ = -1;  // the socket to the compiler process
};

bool CompileInChild(const std::string& source, const std::string& entry, ShaderStage stage,
                    const std::string& sourceName, CompiledShader* out,
                    std::vector<std::string>* errors) {
  // Never deleted, so ~CompilerProcess does not run at exit; the compiler process then ends when
  // the exit of this process closes its socket.
  static CompilerProcess* compiler = new CompilerProcess();  // lives as long as the process
  return compiler->Compile(source, entry, stage, sourceName, out, errors);
}

// glslang's preprocessor alone: the text the parser will see, macros
// expanded, so that nesting hidden in macros is measured too.
bool Preprocess(const std::string& source, ShaderStage stage, const std::string& sourceName,
                std::string* out, std::vector<std::string>* errors) {
  EnsureGlslang();
  EShLanguage lang = stage == ShaderStage::Vertex ? EShLangVertex : EShLangFragment;
  glslang::TShader shader(lang);
  const char* text = source.c_str();
  const char* name = sourceName.c_str();
  int length = static_cast<int>(source.size());
  shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
  shader.setEnvInput(glslang::EShSourceHlsl, lang, glslang::EShClientOpenGL, 100);
  shader.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
  // Without the SPIR-V and legalization flags, since only preprocessing runs here.
  EShMessages msgs = static_cast<EShMessages>(EShMsgReadHlsl | EShMsgHlslDX9Compatible);
  // ForbidIncluder refuses every #include, so preprocessing for these checks never opens a file.
  glslang::TShader::ForbidIncluder includer;
  // Preprocessing errors replace errors and stop Compile before the other checks run.
  if (!shader.preprocess(GetDefaultResources(), 100, ENoProfile, false, false, msgs, out,
                         includer)) {
    *errors = ParseLog(shader.getInfoLog());
    return false;
  }
  return true;
}

bool IsIdentChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The pre-checks below read the expanded text token by token. This steps
// over what is not code at s[i]: blanks (counting lines), "//" and "/* */"
// comments, and preprocessor lines ("#line", "#pragma": a '#' with only
// blanks or comments before it on its line). True when it stepped over
// something; lineStart says whether the line has had code yet.
bool SkipNonCode(const std::string& s, size_t& i, int& line, bool& lineStart) {
  const size_t n = s.size();
  // Requires i < s.size(); every caller loops on that condition.
  const char c = s[i];
  if (c == '\n') {
    ++line;
    ++i;
    lineStart = true;
    return true;
  }
  if (isspace(static_cast<unsigned char>(c))) {
    ++i;
    return true;
  }
  // The newline is left in place, so the next call counts the line and sets lineStart.
  if (c == '/' && i + 1 < n && s[i + 1] == '/') {
    while (i < n && s[i] != '\n') ++i;
    return true;
  }
  if (c == '/' && i + 1 < n && s[i + 1] == '*') {
    i += 2;
    while (i + 1 < n && !(s[i] == '*' && s[i + 1] == '/')) {
      if (s[i] == '\n') ++line;
      ++i;
    }
    // An unterminated comment runs to the end of the text: i is clamped to n.
    i = std::min(n, i + 2);
    return true;
  }
  // A '#' after code on the same line is not a directive and falls through as an ordinary
  // character.
  if (c == '#' && lineStart) {
    while (i < n && s[i] != '\n') ++i;
    return true;
  }
  lineStart = false;
  return false;
}

}  // namespace

// Returns the largest value of base plus the top frame's cost reached anywhere in the text, and
// sets deepestLine to the line where that value was first reached.
int HlslNestingDepth(const std::string& s, int* deepestLine) {
  // One frame per open bracket. A frame's cost is 1, plus the operators of
  // the expression being read in it (reset where a flat list goes on: ';'
  // in any frame, ',' in a call's arguments or an initializer list), plus
  // the control statements of a block (if/else/for/while/do/switch nest the
  // statement after them without braces).
  enum Kind { Top, Block, Init, Call, Group, Index };
  struct Frame {
    Kind kind;
    int ops;
    int controls;
  };
  // Invariant: only the top frame changes while it is on top, so base always equals the sum of the
  // costs of the frames below it, as they were when each was covered.
  std::vector<Frame> frames{{Top, 0, 0}};
  int base = 0;  // sum of the costs of the frames below the top one
  int deepest = 0, line = 1;
  if (deepestLine) *deepestLine = s.empty() ? 0 : 1;
  auto cost = [](const Frame& f) { return 1 + f.ops + f.controls; };
  auto note = [&] {
    // Trace for "a = (b + c);": '=' makes Top cost 2, '(' pushes a Group on base 2 for depth 3,
    // '+' raises it to 4, ')' pops back with Top at cost 3, and ';' resets it; the result is 4.
    int d = base + cost(frames.back());
    if (d > deepest) {
      deepest = d;
      if (deepestLine) *deepestLine = line;
    }
  };
  std::string prev;  // previous token: identifier text, or the punctuator
  bool prevIdent = false;
  size_t i = 0, n = s.size();
  bool lineStart = true;
  while (i < n) {
    if (SkipNonCode(s, i, line, lineStart)) continue;
    const char c = s[i];
    Frame& top = frames.back();
    if (IsIdentChar(c)) {
      size_t b = i;
      // "1.5e-3" stays a single operand, because a '+' or '-' right after 'e' or 'E' is taken into
      // the number.
      if (isdigit(static_cast<unsigned char>(c))) {
        // A number, with its fraction and exponent.
        while (i < n && (IsIdentChar(s[i]) || s[i] == '.' ||
                         ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E'))))
          ++i;
        prev = "0";
        prevIdent = true;
        continue;
      }
      while (i < n && IsIdentChar(s[i])) ++i;
      prev.assign(s, b, i - b);
      prevIdent = true;
      // controls is never reset inside a frame, so every control keyword in a block adds 1 until
      // that block closes, whether the statements are nested or not.
      if (prev == "if" || prev == "else" || prev == "for" || prev == "while" || prev == "do" ||
          prev == "switch") {
        if (top.kind == Block || top.kind == Top) {
          top.controls++;
          note();
        }
      }
      continue;
    }
    // A string or character literal counts as one operand; a backslash skips the character after
    // it.
    if (c == '"' || c == '\'') {
      ++i;
      while (i < n && s[i] != c && s[i] != '\n') i += s[i] == '\\' ? 2 : 1;
      ++i;
      prev = "0";
      prevIdent = true;
      continue;
    }
    // A number that starts with its point, such as ".5".
    if (c == '.' && i + 1 < n && isdigit(static_cast<unsigned char>(s[i + 1]))) {
      while (i < n && (IsIdentChar(s[i]) || s[i] == '.')) ++i;
      prev = "0";
      prevIdent = true;
      continue;
    }
    ++i;
    bool wasIdent = prevIdent;
    std::string before = prev;
    prev.assign(1, c);
    prevIdent = false;
    if (c == '(' || c == '[' || c == '{') {
      Kind k;
      if (c == '[') {
        k = Index;
      } else if (c == '(') {
        // After these keywords the parenthesis is a Group, in which ',' does not reset the
        // operator count.
        bool keyword = before == "return" || before == "if" || before == "while" ||
                       before == "for" || before == "switch";
        k = wasIdent && !keyword ? Call : Group;
      } else {
        // A '{' after '=' starts an initializer list, and a '{' inside one after ',' or '{' stays
        // Init, as in "{{1,2},{3,4}}"; any other '{' opens a block.
        k = (before == "=" || (top.kind == Init && (before == "," || before == "{"))) ? Init
                                                                                     : Block;
      }
      base += cost(top);
      frames.push_back({k, 0, 0});
      note();
      continue;
    }
    if (c == ')' || c == ']' || c == '}') {
      if (frames.size() == 1) continue;  // unbalanced: glslang reports it
      Kind closed = frames.back().kind;
      frames.pop_back();
      // Removes the parent's cost, unchanged since the child was pushed, which restores base to
      // the sum below the parent.
      base -= cost(frames.back());
      Frame& parent = frames.back();
      if (closed == Block) {
        parent.ops = 0;  // a block ends a statement
      } else {
        parent.ops++;  // a closed group is one more operand of the expression
        note();
      }
      // After ')', a following '(' opens a Group; after ']' or '}', it opens a Call, just as it
      // does after a name.
      prev = c == ')' ? ")" : "0";
      prevIdent = c != ')';
      continue;
    }
    if (c == ';') {
      top.ops = 0;
      continue;
    }
    if (c == ',' && (top.kind == Call || top.kind == Init)) {
      top.ops = 0;
      continue;
    }
    // A member access '.' counts as well, so "a.b.c" adds 2 to the frame.
    if (strchr("+-*/%=<>!~&|^?:,.", c)) {
      // Every operator character counts: "a----b" nests as deeply as
      // "a - - - - b" does.
      top.ops++;
      note();
    }
  }
  return deepest;
}

// Returns the line of the first closing bracket that does not match the innermost open one,
// otherwise the line of the innermost bracket still open at the end, or 0 when all balance. Trace:
// "f(a]" fails at ']', because the top of the stack is '('.
int FindMismatchedBracket(const std::string& s) {
  std::vector<std::pair<char, int>> open;
  int line = 1;
  bool lineStart = true;
  size_t i = 0, n = s.size();
  while (i < n) {
    if (SkipNonCode(s, i, line, lineStart)) continue;
    const char c = s[i];
    if (c == '"') {
      ++i;
      while (i < n && s[i] != '"' && s[i] != '\n') ++i;
      ++i;
      continue;
    }
    ++i;
    if (c == '(' || c == '[' || c == '{') open.push_back({c, line});
    if (c == ')' || c == ']' || c == '}') {
      char want = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (open.empty() || open.back().first != want) return line;
      open.pop_back();
    }
  }
  return open.empty() ? 0 : open.back().second;
}

// Finds a parameter given a type and a semantic but no name, such as "(float4 : POSITION)", and
// returns its line, or 0 when there is none.
int FindUnnamedParameter(const std::string& s) {
  // Identifiers and single punctuation characters, with their lines;
  // comments, preprocessor lines and strings left out.
  struct Tok {
    std::string text;
    bool ident;
    int line;
  };
  std::vector<Tok> toks;
  int line = 1;
  bool lineStart = true;
  size_t i = 0, n = s.size();
  while (i < n) {
    if (SkipNonCode(s, i, line, lineStart)) continue;
    const char c = s[i];
    if (c == '"') {
      ++i;
      while (i < n && s[i] != '"' && s[i] != '\n') ++i;
      ++i;
      continue;
    }
    // A digit becomes a one-character punctuation token here, which can never be taken for a type
    // name.
    if (isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t b = i;
      while (i < n && (isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
      toks.push_back({s.substr(b, i - b), true, line});
      continue;
    }
    toks.push_back({std::string(1, c), false, line});
    ++i;
  }
  // Leading qualifiers are stepped over, so "(in float4 : COLOR)" is found too.
  static const char* const kQualifiers[] = {"in", "out", "inout", "uniform", "const",
                                            "linear", "centroid", "nointerpolation",
                                            "noperspective", "sample", "precise"};
  auto qualifier = [](const std::string& t) {
    for (const char* q : kQualifiers)
      if (t == q) return true;
    return false;
  };
  for (size_t k = 0; k < toks.size(); ++k) {
    if (toks[k].ident || (toks[k].text != "(" && toks[k].text != ",")) continue;
    size_t j = k + 1;
    while (j < toks.size() && toks[j].ident && qualifier(toks[j].text)) ++j;
    // The type must be followed directly by ':' and not by "::", so a scoped name such as "(A::b)"
    // is not reported. "(in float4 p : POSITION)" passes, because "p" follows the type.
    if (j + 1 < toks.size() && toks[j].ident && toks[j + 1].text == ":" &&
        !(j + 2 < toks.size() && toks[j + 2].text == ":"))
      return toks[j + 1].line;
  }
  return 0;
}

// Reports the first top-level name declared a second time, with the line of its second
// declaration. Trace: "float a; float a;" records a at the first ';' and returns a at the second.
bool FindRedeclaredGlobal(const std::string& s, std::string* name, int* lineOut) {
  struct Tok {
    std::string text;
    bool ident;
    int line;
  };
  // Top-level statements, one at a time: variables end at ';', functions
  // and struct/cbuffer bodies are stepped over.
  std::vector<std::pair<std::string, int>> seen;
  std::vector<Tok> stmt;
  int depth = 0, line = 1;
  bool lineStart = true;
  auto finish = [&](bool body) -> bool {
    // A declaration: its names are the identifiers before ':', '=', '[',
    // ',' or ';' at depth 0, after the type. A '(' first makes it a function.
    bool skip = body || stmt.empty();
    if (!skip && stmt[0].ident &&
        (stmt[0].text == "struct" || stmt[0].text == "typedef" || stmt[0].text == "cbuffer" ||
         stmt[0].text == "tbuffer" || stmt[0].text == "technique" || stmt[0].text == "namespace"))
      skip = true;
    int d = 0;
    bool inInit = false;
    for (size_t i = 0; !skip && i < stmt.size(); ++i) {
      const std::string& t = stmt[i].text;
      // '<' counts as a bracket so that annotations such as "<string UIName = "x";>" stay inside
      // their declaration.
      if (t == "(" || t == "[" || t == "{" || t == "<") ++d;
      if (t == ")" || t == "]" || t == "}" || t == ">") --d;
      // Only tokens at depth 0, plus the opening bracket itself at depth 1, are examined.
      if (d != 0 && !(d == 1 && (t == "(" || t == "[" || t == "{" || t == "<"))) continue;
      // A '(' before any '=', ':' or '[' marks a prototype, as in "float4 f(float a);", while
      // "float a = f(1);" is still examined.
      if (t == "(" && !inInit) skip = true;  // a function prototype
      const bool wasInit = inInit;  // past the name: a semantic, size or value
      if (t == "=" || t == ":" || t == "[") inInit = true;
      if (t == ",") inInit = false;
      bool ends = t == ":" || t == "=" || t == "[" || t == "," || t == ";" || t == "<";
      // i > 1 requires a type token before the name, so "x = 1;" records nothing, whereas "float
      // x, y = 1, z[2];" records x, y and z.
      if (ends && !wasInit && i > 1 && stmt[i - 1].ident &&
          d == (t == "[" || t == "<" ? 1 : 0)) {
        for (const auto& [n, l] : seen)
          if (n == stmt[i - 1].text) {
            *name = n;
            *lineOut = stmt[i - 1].line;
            return true;
          }
        seen.push_back({stmt[i - 1].text, stmt[i - 1].line});
      }
    }
    stmt.clear();
    return false;
  };
  size_t i = 0, n = s.size();
  while (i < n) {
    if (SkipNonCode(s, i, line, lineStart)) continue;
    const char c = s[i];
    Tok t{"", false, line};
    // A '.' joins an identifier or number into one token, so "1.5" is a single token and not an
    // identifier.
    if (IsIdentChar(c) || c == '.') {
      size_t b = i;
      while (i < n && (IsIdentChar(s[i]) || s[i] == '.')) ++i;
      t.text.assign(s, b, i - b);
      t.ident = !isdigit(static_cast<unsigned char>(c)) && c != '.';
    } else if (c == '"') {
      size_t b = i++;
      while (i < n && s[i] != '"' && s[i] != '\n') ++i;
      t.text.assign(s, b, std::min(n, i + 1) - b);
      ++i;
    } else {
      t.text.assign(1, c);
      ++i;
    }
    if (depth == 0 && t.text == "{") {
      // A body at the top: a function (after ')') or a struct/cbuffer.
      bool function = !stmt.empty() && (stmt.back().text == ")" || stmt.back().ident);
      if (function) {
        int d = 1;
        while (i < n && d > 0) {
          if (s[i] == '{') ++d;
          else if (s[i] == '}') --d;
          else if (s[i] == '\n') ++line;
          ++i;
        }
        // "struct S { ... } s;" goes on to its declarators; a function ends.
        if (stmt[0].ident && (stmt[0].text == "struct" || stmt[0].text == "cbuffer")) {
          stmt.clear();
          stmt.push_back({"struct", true, line});
          continue;
        }
        // For a function body, finish(true) only clears the statement.
        finish(true);
        continue;
      }
    }
    if (t.text == "(" || t.text == "[" || t.text == "{") ++depth;
    if ((t.text == ")" || t.text == "]" || t.text == "}") && depth > 0) --depth;
    stmt.push_back(t);
    // finish returns true only when it found a repeated name.
    if (depth == 0 && t.text == ";" && finish(false)) return true;
  }
  return false;
}

// Linear search; the first uniform with the exact name wins.
const ShaderUniform* CompiledShader::FindUniform(const std::string& name) const {
  for (const auto& u : uniforms)
    if (u.name == name) return &u;
  return nullptr;
}

// Both stages use the same builder, so a vertex output and a pixel input with the same semantic
// get the same GLSL name: ("TEXCOORD", 1) gives "v_TEXCOORD1".
std::string VaryingName(const std::string& semantic, int index) {
  return "v_" + semantic + std::to_string(index);
}
std::string VertexInputName(const std::string& semantic, int index) {
  return "in_" + semantic + std::to_string(index);
}

// Two 64-bit FNV-1a hashes with different bases, the second also mixed with the length, printed as
// 32 hex digits; the cache file name is this plus ".bin".
std::string HashKey(const std::string& text) {
  char buf[40];
  snprintf(buf, sizeof buf, "%016llx%016llx",
           static_cast<unsigned long long>(Fnv1a(text, 14695981039346656037ull)),
           static_cast<unsigned long long>(Fnv1a(text, 0x84222325cbf29ce4ull ^ text.size())));
  return buf;
}

// Case-insensitive: "VS_3_0" is accepted. Any profile not listed, such as a later shader model,
// fails, and Compile reports it as unknown.
bool ParseProfile(const std::string& profile, ShaderStage* stage) {
  static const char* kVertex[] = {"vs_1_1", "vs_2_0", "vs_2_a", "vs_2_sw", "vs_3_0"};
  static const char* kPixel[] = {"ps_1_1", "ps_1_2", "ps_1_3", "ps_1_4", "ps_2_0",
                                 "ps_2_a", "ps_2_b", "ps_2_sw", "ps_3_0"};
  std::string p = profile;
  for (char& ch : p) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  for (const char* v : kVertex)
    if (p == v) { *stage = ShaderStage::Vertex; return true; }
  for (const char* v : kPixel)
    if (p == v) { *stage = ShaderStage::Pixel; return true; }
  return false;
}

// An empty directory turns the cache off, because Compile only reads and writes records when the
// path is not empty.
void HlslCompiler::SetCacheDirectory(const std::string& dir) {
  g_cacheDir = dir;
  g_cacheDirSet = true;
}

// Returns "" when neither variable is set, which also turns the cache off.
std::string HlslCompiler::CacheDirectory() {
  if (g_cacheDirSet) return g_cacheDir;
  const char* xdg = getenv("XDG_CACHE_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/tarn/shaders";
  const char* home = getenv("HOME");
  if (home && *home) return std::string(home) + "/.cache/tarn/shaders";
  return "";
}

void HlslCompiler::SetCacheEnabled(bool enabled) { g_cacheEnabled = enabled; }
void HlslCompiler::SetIsolated(bool isolated) { g_isolated = isolated; }
HlslCompiler::Stats HlslCompiler::GetStats() { return g_stats; }
void HlslCompiler::ResetStats() { g_stats = Stats(); }

// The steps run in a fixed order: profile, entry point, cache lookup, pre-checks, compile, cache
// write. Each check returns on its first finding, so a failed result carries a single pre-check
// error.
CompileResult HlslCompiler::Compile(const std::string& source, const std::string& entry,
                                    const std::string& profile, const std::string& sourceName) {
  CompileResult result;
  ShaderStage stage;
  if (!ParseProfile(profile, &stage)) {
    result.errors.push_back("unknown shader profile '" + profile + "'");
    return result;
  }
  if (entry.empty()) {
    result.errors.push_back("no entry point given");
    return result;
  }
  // The key covers the compiler versions, the epilogue text, the entry point, the stage and the
  // source, but not the profile or sourceName, so vs_2_0 and vs_3_0 builds of one text share a
  // record.
  std::string key = HashKey(CompilerVersion() + '\0' + kVertexEpilogue + '\0' + entry + '\0' +
                            (stage == ShaderStage::Vertex ? "vs" : "ps") + '\0' + source);
  std::string dir = g_cacheEnabled ? CacheDirectory() : std::string();
  std::string path = dir.empty() ? std::string() : dir + "/" + key + ".bin";
  if (!path.empty()) {
    std::string data;
    CompiledShader cached;
    // An unreadable or mismatched record is ignored; the shader is compiled again and the record
    // rewritten.
    if (ReadWhole(path, &data) && Deserialize(data, key, &cached)) {
      // The profile is not part of the key, so it is set from the caller's request.
      cached.profile = profile;
      result.ok = true;
      result.fromCache = true;
      result.shader = std::move(cached);
      g_stats.cacheHits++;
      return result;
    }
  }
  int line = 0;
  // glslang's scanner takes a NUL byte for the end of the text and then
  // trips over its own half-built declarations (a null node in an
  // initializer list). No shader source holds one.
  if (size_t nul = source.find('\0'); nul != std::string::npos) {
    line = 1 + int(std::count(source.begin(), source.begin() + std::ptrdiff_t(nul), '\n'));
    result.errors.push_back("line " + std::to_string(line) + ": a NUL byte in the shader source");
    return result;
  }
  // Macros that expand without end would stall glslang's preprocessor.
  const size_t limit = HlslExpansionLimit(source.size());
  // This runs before Preprocess, which would otherwise perform the expansion itself.
  if (HlslExpandedSize(source, limit, &line) > limit) {
    result.errors.push_back("line " + std::to_string(line) + ": macros expand to more than " +
                            std::to_string(limit) + " bytes, over the limit");
    return result;
  }
  // The nesting glslang would recurse through, measured before it parses.
  std::string expanded;
  // Preprocessing errors go straight into result.errors.
  if (!Preprocess(source, stage, sourceName, &expanded, &result.errors)) return result;
  int depth = HlslNestingDepth(expanded, &line);
  if (depth > kMaxHlslNesting) {
    result.errors.push_back("line " + std::to_string(line) + ": code nested " +
                            std::to_string(depth) + " levels deep, over the limit of " +
                            std::to_string(kMaxHlslNesting));
    return result;
  }
  if (int bad = FindMismatchedBracket(expanded)) {
    result.errors.push_back("line " + std::to_string(bad) + ": brackets do not match");
    return result;
  }
  if (int bad = FindUnnamedParameter(expanded)) {
    result.errors.push_back("line " + std::to_string(bad) + ": a parameter without a name");
    return result;
  }
  std::string twice;
  if (FindRedeclaredGlobal(expanded, &twice, &line)) {
    result.errors.push_back("line " + std::to_string(line) + ": " + twice + " is declared twice");
    return result;
  }
  // Counts each attempt that reaches the compiler, whether or not it succeeds.
  g_stats.compiles++;
  // Filled in before compiling because CompilerProcess::Compile copies these three fields onto the
  // record it gets back from the compiler process.
  result.shader.stage = stage;
  result.shader.entry = entry;
  result.shader.profile = profile;
  const bool compiled =
      g_isolated
          ? CompileInChild(source, entry, stage, sourceName, &result.shader, &result.errors)
          : CompileUncached(source, entry, stage, sourceName, &result.shader, &result.errors);
  if (!compiled) {
    // Cleared so that a failed result carries no half-filled reflection.
    result.shader = CompiledShader();
    return result;
  }
  result.ok = true;
  // Written only after success; MakeDirs creates any missing directories first.
  if (!path.empty() && MakeDirs(dir)) WriteAtomically(path, Serialize(result.shader, key));
  return result;
}

// Walks the elements, then the rows, then the columns, taking src values in that order and
// stopping after count of them. Trace for a float4x4 at offset 64 with matrixStride 16, not
// column-major: row 1, column 2 lands at byte 64 + 16 + 8 = 88, which is float index 22. Writes at
// or past dstFloats are dropped.
void HlslCompiler::ScatterValue(const ShaderUniform& u, const float* src, int count, float* dst,
                                int dstFloats) {
  int elements = u.arraySize > 0 ? u.arraySize : 1;
  int n = 0;
  for (int e = 0; e < elements; e++) {
    uint32_t base = u.offset + static_cast<uint32_t>(e) * u.arrayStride;
    for (int r = 0; r < u.rows; r++) {
      for (int col = 0; col < u.columns; col++, n++) {
        if (n >= count) return;
        uint32_t byte;
        if (u.rows == 1)
          byte = base + static_cast<uint32_t>(col) * 4;
        else if (u.columnMajor)
          byte = base + static_cast<uint32_t>(col) * u.matrixStride + static_cast<uint32_t>(r) * 4;
        else
          byte = base + static_cast<uint32_t>(r) * u.matrixStride + static_cast<uint32_t>(col) * 4;
        uint32_t idx = byte / 4;
        if (idx < static_cast<uint32_t>(dstFloats)) {
          float v = src[n];
          // Integer and boolean registers hold their value's bits in GLSL.
          if (u.type == ShaderUniform::Int || u.type == ShaderUniform::Bool) {
            // memcpy stores the int32's bits in the float slot: true stores the bit pattern of the
            // integer 1, not 1.0f.
            int32_t iv = u.type == ShaderUniform::Bool ? (v != 0.0f) : SaturateToInt32(v);
            memcpy(&dst[idx], &iv, 4);
          } else {
            dst[idx] = v;
          }
        }
      }
    }
  }
}

}  // namespace shading
