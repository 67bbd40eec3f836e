/*
 * Loads a shader file into a Shader, either as a render-state script or as an effect file.
 * LoadShaderFile tries the XML script first and falls back to the effect loader. The effect loader
 * parses the effect, compiles and creates the shaders of technique 0, converts each pass's states,
 * and binds parameters to engine constants or textures. The result is an EffectProgram, which the
 * caller drives through Begin, then BeginPass for each pass, then End. Begin copies the engine
 * constants into parameter values, writes them into each shader's register array and captures the
 * states the technique will change. End puts those states back.
 */
#include "shading/shader_loader.h"

#include <epoxy/gl.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include "platform/files.h"
#include "platform/log.h"
#include "render/constant_table.h"
#include "render/gfx/device.h"
#include "render/renderer.h"
#include "render/resource_cache.h"
#include "shading/effect_file.h"
#include "shading/render_state_script.h"

namespace shading {
namespace {

// Callers treat a null device as having no device: shaders are then compiled but never created.
gfx::Device* CurrentDevice() { return GetRenderer().device; }
// Declared ahead because EffectProgram binds cube maps before the definition further down.
void BindCube(int stage, uint32_t name);

// The pointer is cleared after Release, so a second call on the same pointer does nothing.
template <typename T>
void SafeRelease(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Effect sources, pictures and cube maps: regular files of a bounded size.
bool ReadFile(const char* path, std::string* out, int64_t limit = kMaxTextFileBytes,
              const char* what = "effect file") {
  return ReadShowFile(path, out, limit, what) == ReadResult::Ok;
}

// An exact, case-sensitive match. A semantic not in this list returns false, and DeviceShaderDesc
// then drops that variable.
bool UsageOf(const std::string& semantic, D3DDECLUSAGE* usage) {
  static const struct { const char* name; D3DDECLUSAGE usage; } kUsages[] = {
      {"POSITION", D3DDECLUSAGE_POSITION},   {"POSITIONT", D3DDECLUSAGE_POSITIONT},
      {"NORMAL", D3DDECLUSAGE_NORMAL},       {"COLOR", D3DDECLUSAGE_COLOR},
      {"TEXCOORD", D3DDECLUSAGE_TEXCOORD},   {"TANGENT", D3DDECLUSAGE_TANGENT},
      {"BINORMAL", D3DDECLUSAGE_BINORMAL},   {"PSIZE", D3DDECLUSAGE_PSIZE},
      {"FOG", D3DDECLUSAGE_FOG},             {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT},
      {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES}, {"DEPTH", D3DDECLUSAGE_DEPTH},
  };
  for (const auto& u : kUsages)
    if (semantic == u.name) {
      *usage = u.usage;
      return true;
    }
  return false;
}

// Writes one state to the device (or to the state block being recorded).
void SetState(gfx::Device* device, const StateRecord& s) {
  // The stage field is used only by sampler and texture-stage records, never by render states.
  switch (s.kind) {
    case StateRecord::Render:
      device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s.state), s.value);
      break;
    case StateRecord::Sampler:
      device->SetSamplerState(uint32_t(s.stage), static_cast<D3DSAMPLERSTATETYPE>(s.state), s.value);
      break;
    case StateRecord::TextureStage:
      device->SetTextureStageState(uint32_t(s.stage), static_cast<D3DTEXTURESTAGESTATETYPE>(s.state),
                                   s.value);
      break;
  }
}

// Creates the device object of a compiled shader and points its samplers at
// their stages. Null (with the device's own message logged) on failure.
gfx::ShaderBase* CreateDeviceShader(gfx::Device* device, const CompiledShader& compiled,
                                    const std::string& debugName) {
  if (!device) return nullptr;
  gfx::ShaderDesc desc = DeviceShaderDesc(compiled, debugName);
  gfx::ShaderBase* shader = nullptr;
  if (compiled.stage == ShaderStage::Vertex) {
    gfx::VertexShader* vs = nullptr;
    if (FAILED(device->CreateVertexShader(desc, &vs))) return nullptr;
    shader = vs;
  } else {
    gfx::PixelShader* ps = nullptr;
    if (FAILED(device->CreatePixelShader(desc, &ps))) return nullptr;
    shader = ps;
  }
  // The samplers are pointed at their stages after creation, by the names the compiler reported.
  for (const ShaderSampler& s : compiled.samplers)
    shader->SetSampler(s.name.c_str(), uint32_t(s.stage));
  return shader;
}

// ---------------------------------------------------------------- effects

// One compiled shader of a pass with its copy of the register array.
struct StageProgram {
  CompiledShader compiled;
  gfx::ShaderBase* shader = nullptr;
  std::string globals;
  std::vector<float> registers;
  std::vector<int> uniformParam;  // per uniform: index of the effect parameter, -1 = none
};

struct PassProgram {
  // A pass that assigns NULL to a shader still sets the flag but keeps its stage index at -1, so
  // BeginPass unbinds that shader.
  bool setsVertexShader = false, setsPixelShader = false;
  int vertexStage = -1, pixelStage = -1;  // index into EffectProgram::stages_, -1 = none
  bool hasVertexFunction = false;
  StateList states;
  std::vector<std::pair<int, int>> textures;  // (stage, parameter index)
};

class EffectProgram : public ShaderProgram {
 public:
  // Cube maps are deleted only while a device exists. Cache ids are released only if the cache
  // they came from is still the current one; otherwise they are left alone.
  ~EffectProgram() override {
    for (StageProgram& s : stages_) SafeRelease(s.shader);
    for (gfx::Texture*& t : textures_) SafeRelease(t);
    // The pictures' references in the cache they were loaded through, while
    // that cache is still the running one.
    if (ResourceCache* cache = GetResourceCache(); cache && cache == textureCache_)
      for (int32_t id : textureIds_) cache->ReleaseTexture(id);
    for (uint32_t& c : cubes_)
      if (c && CurrentDevice()) glDeleteTextures(1, &c);
    SafeRelease(saveBlock_);
  }

  // Must run before BeginPass, because it fills the registers the passes' shaders read. Capturing
  // last records the device states as they were before any pass changed them. The return value is
  // the number of passes.
  int Begin() override {
    // Constants reach the parameters here, as SetValue would copy them: a
    // parameter larger than its constant runs on into the following ones,
    // never past the table's end.
    for (size_t i = 0; i < bindings_.size(); ++i) {
      int index = bindings_[i].constantIndex;
      const ConstantEntry* row = ConstantRow(index);
      const float* src = ConstantValues(index);
      if (index < 0 || !row || !src) continue;
      std::vector<float>& v = values_[i];
      // The copy is cut off at the end of the constant table. With a table of 100 floats and
      // firstFloat 96, a 16-float parameter receives 4 floats and keeps its other 12 values.
      size_t avail = size_t(std::max(0, kConstantFloats - row->firstFloat));
      size_t n = std::min(v.size(), avail);
      std::copy(src, src + n, v.begin());
    }
    for (StageProgram& s : stages_) {
      // A stage without a device shader, or whose program has no globals array, has nothing to
      // upload.
      if (!s.shader || s.globals.empty()) continue;
      for (size_t u = 0; u < s.compiled.uniforms.size(); ++u) {
        int p = s.uniformParam[u];
        if (p < 0) continue;
        // Each uniform takes its slice of the parameter's values into the register array. The
        // whole array is then uploaded in one call.
        HlslCompiler::ScatterValue(s.compiled.uniforms[u], values_[p].data(),
                                   int(values_[p].size()), s.registers.data(),
                                   int(s.registers.size()));
      }
      s.shader->SetUniform(s.globals.c_str(), s.registers.data(), uint32_t(s.registers.size()));
    }
    if (saveBlock_) saveBlock_->Capture();
    return int(passes_.size());
  }

  void BeginPass(int pass) override {
    gfx::Device* device = CurrentDevice();
    // An out-of-range pass index, or no device, leaves every state unchanged.
    if (!device || pass < 0 || pass >= int(passes_.size())) return;
    const PassProgram& p = passes_[size_t(pass)];
    // The texture-coordinate block goes first, so the pass's own states can override it.
    if (texCoordBlock_) texCoordBlock_->Apply();
    for (const StateRecord& s : p.states) SetState(device, s);
    // Cube maps bound by the previous pass are unbound here, since EndPass does nothing.
    for (int stage : cubeStages_) BindCube(stage, 0);
    cubeStages_.clear();
    for (const auto& [stage, param] : p.textures) {
      // A parameter that holds a cube map is bound on the GL cube target. Otherwise its 2D
      // texture, which may be null, goes through the device.
      if (cubes_[size_t(param)]) {
        BindCube(stage, cubes_[size_t(param)]);
        cubeStages_.push_back(stage);
      } else {
        device->SetTexture(uint32_t(stage), textures_[size_t(param)]);
      }
    }
    // A pass that does not assign a shader leaves the current one bound.
    if (p.setsVertexShader)
      device->SetVertexShader(
          p.vertexStage >= 0 ? static_cast<gfx::VertexShader*>(stages_[size_t(p.vertexStage)].shader)
                             : nullptr);
    if (p.setsPixelShader)
      device->SetPixelShader(
          p.pixelStage >= 0 ? static_cast<gfx::PixelShader*>(stages_[size_t(p.pixelStage)].shader)
                            : nullptr);
  }

  void EndPass() override {}

  // Unbinds the last pass's cube maps before applying the save block, which restores every state
  // the technique changed.
  void End() override {
    for (int stage : cubeStages_) BindCube(stage, 0);
    cubeStages_.clear();
    if (saveBlock_) saveBlock_->Apply();
  }

  // Looks at the first pass only. An effect with no passes counts as having no vertex shader.
  bool HasNoVertexShader() const override {
    return passes_.empty() || !passes_[0].hasVertexFunction;
  }

  EffectSource fx_;
  std::vector<ParamBinding> bindings_;      // one per parameter
  std::vector<std::vector<float>> values_;  // one per parameter
  std::vector<gfx::Texture*> textures_;     // one per parameter, null = none
  std::vector<int32_t> textureIds_;         // the pictures' ids in textureCache_
  ResourceCache* textureCache_ = nullptr;
  std::vector<uint32_t> cubes_;             // one per parameter, GL cube texture, 0 = none
  std::vector<int> cubeStages_;             // units holding a cube map during a pass
  std::vector<StageProgram> stages_;
  std::vector<PassProgram> passes_;
  gfx::StateBlock* saveBlock_ = nullptr;     // every state the technique changes
  gfx::StateBlock* texCoordBlock_ = nullptr; // owned by the Shader
};

std::string Upper(std::string s) {
  for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
  return s;
}

// 2D texture from an image file relative to the effect's directory. With a
// resource cache running, the picture is loaded through it like every other
// picture of the show: shared by path with the other loads of the same file,
// and counted against the texture memory cap once. *cacheId receives the
// cache's id (released by the caller), -1 when the cache was not used.
gfx::Texture* LoadImageTexture(gfx::Device* device, const std::string& path, int32_t* cacheId) {
  *cacheId = -1;
  if (!device) return nullptr;
  if (ResourceCache* cache = GetResourceCache()) {
    const int32_t id = cache->LoadTexture(path.c_str(), 0);
    Texture* loaded = cache->GetTexture(id);
    if (!loaded || !loaded->texture) {
      cache->ReleaseTexture(id);
      return nullptr;
    }
    *cacheId = id;
    loaded->texture->AddRef();
    return loaded->texture;
  }
  std::string data;
  // With no cache, the file is read whole and the device decodes it from memory. An empty file
  // gives null.
  if (!device || !ReadFile(path.c_str(), &data, kMaxPictureFileBytes, "picture") || data.empty())
    return nullptr;
  gfx::Texture* texture = nullptr;
  if (FAILED(device->CreateTextureFromFileInMemory(data.data(), data.size(), &texture)))
    return nullptr;
  return texture;
}

// Which kind of texture a generic `texture` parameter is: the samplers that
// name it decide (sampler2D / samplerCUBE), as does a Texture[n] state of a
// fixed-function pass (2D).
EffectParameter::Class InferTextureClass(const EffectSource& fx, const EffectParameter& p) {
  for (const EffectSampler& s : fx.samplers) {
    if (s.texture != p.name) continue;
    const EffectParameter* sp = fx.FindParameter(s.name);
    std::string t = sp ? Upper(sp->type) : "";
    if (t == "SAMPLERCUBE") return EffectParameter::TextureCube;
    if (t == "SAMPLER3D") return EffectParameter::Texture3D;
    return EffectParameter::Texture2D;
  }
  if (!fx.techniques.empty())
    for (const EffectPass& pass : fx.techniques[0].passes)
      for (const StateAssignment& a : pass.states)
        if (strcasecmp(a.name.c_str(), "Texture") == 0 && a.value == p.name)
          return EffectParameter::Texture2D;
  return EffectParameter::TextureAny;
}

// A cube map from a DDS file: six faces of uncompressed 24- or 32-bit
// pixels (any channel masks); the first level of each face is used. The
// device has 2D textures only, so the map is a GL cube texture of our own,
// bound on the cube target of the sampler's unit for the pass.
uint32_t LoadDdsCube(const std::string& path, std::string* why) {
  std::string d;
  if (!ReadFile(path.c_str(), &d, kMaxPictureFileBytes, "cube map")) {
    *why = "file not found";
    return 0;
  }
  auto u32 = [&d](size_t at) {
    uint32_t v = 0;
    if (at + 4 <= d.size()) std::memcpy(&v, d.data() + at, 4);
    return v;
  };
  if (d.size() < 128 || d.compare(0, 4, "DDS ") != 0 || u32(4) != 124) {
    *why = "not a DDS file";
    return 0;
  }
  // The mip count is read only to find where each face ends, so at least 1 is used.
  uint32_t height = u32(12), width = u32(16), mips = std::max<uint32_t>(1, u32(28));
  uint32_t pfFlags = u32(80), bits = u32(88);
  uint32_t masks[4] = {u32(92), u32(96), u32(100), u32(104)};
  uint32_t caps2 = u32(112);
  if ((caps2 & 0x200) == 0 || (caps2 & 0xFC00) != 0xFC00) {
    *why = "not a cube map with six faces";
    return 0;
  }
  if ((pfFlags & 0x4) != 0 || (pfFlags & 0x40) == 0 || (bits != 24 && bits != 32)) {
    *why = "only uncompressed 24- and 32-bit cube maps are read";
    return 0;
  }
  // Faces must be square, at most 4096 pixels wide, with at most 13 levels. This keeps the size
  // computed below bounded.
  if (width == 0 || width != height || width > 4096 || mips > 13) {
    *why = "unsupported face size";
    return 0;
  }
  if ((pfFlags & 0x1) == 0) masks[3] = 0;  // no alpha channel
  uint32_t bpp = bits / 8;
  // Bytes of one face with its mip chain.
  size_t faceBytes = 0;
  // Example: width 4, three levels, 4 bytes per pixel gives 64 + 16 + 4 = 84 bytes per face. The
  // faces follow one another after the 128-byte header.
  for (uint32_t level = 0, s = width; level < mips; ++level, s = std::max<uint32_t>(1, s / 2))
    faceBytes += size_t(s) * s * bpp;
  if (d.size() < 128 + 6 * faceBytes) {
    *why = "the file is truncated";
    return 0;
  }
  // Scales a masked field to 0..255. A 5-bit mask 0x1F maps 31 to 255 and 16 to 131. A zero mask
  // gives 255, so a map without alpha is opaque.
  auto channel = [](uint32_t pixel, uint32_t mask) -> uint8_t {
    if (!mask) return 255;
    int shift = __builtin_ctz(mask);
    uint32_t max = mask >> shift;
    return uint8_t(((pixel & mask) >> shift) * 255u / max);
  };
  // The active unit and cube binding are saved and restored, so the creation leaves the GL state
  // the device expects.
  GLint previousUnit = 0, previousCube = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &previousUnit);
  glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &previousCube);
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_CUBE_MAP, name);
  // One RGBA buffer the size of a face is reused for all six faces.
  std::vector<uint8_t> rgba(size_t(width) * width * 4);
  for (int face = 0; face < 6; ++face) {
    const uint8_t* src = reinterpret_cast<const uint8_t*>(d.data()) + 128 + face * faceBytes;
    for (size_t i = 0; i < size_t(width) * width; ++i) {
      uint32_t pixel = 0;
      std::memcpy(&pixel, src + i * bpp, bpp);
      for (int c = 0; c < 4; ++c) rgba[i * 4 + size_t(c)] = channel(pixel, masks[c]);
    }
    // Faces are uploaded in file order onto the six consecutive cube targets, starting at positive
    // X.
    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + GLenum(face), 0, GL_RGBA8, GLsizei(width),
                 GLsizei(width), 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  }
  // Only level 0 is uploaded, so the maximum level is 0 and the texture is complete without a mip
  // chain.
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(previousCube));
  glActiveTexture(GLenum(previousUnit));
  return name;
}

// Binds (or, with 0, unbinds) a cube texture on a unit, leaving the active
// unit as the device set it.
void BindCube(int stage, uint32_t name) {
  GLint previousUnit = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &previousUnit);
  glActiveTexture(GL_TEXTURE0 + GLenum(stage));
  glBindTexture(GL_TEXTURE_CUBE_MAP, name);
  glActiveTexture(GLenum(previousUnit));
}

// On a compile failure, *errors is replaced by the compiler's own messages.
bool CompilePassShader(const EffectSource& fx, const ShaderBinding& b, const char* fileName,
                       CompiledShader* out, std::vector<std::string>* errors) {
  std::string hlsl, entry, error;
  if (!ShaderSourceFor(fx, b, &hlsl, &entry, &error)) {
    errors->push_back(error);
    return false;
  }
  CompileResult r = HlslCompiler::Compile(hlsl, entry, b.profile, fileName);
  if (!r.ok) {
    *errors = r.errors;
    return false;
  }
  *out = std::move(r.shader);
  return true;
}

void LogEffectFailure(const char* fileName, const std::vector<std::string>& reasons) {
  LogPrintf("ERR: Can't load D3D Effect file %s\n", fileName);
  for (const std::string& m : reasons) LogPrintf("ERR: %s: %s\n", fileName, m.c_str());
}

}  // namespace

// Finds the vec4 array uniform that holds the globals in the generated GLSL. It prefers the name
// the compiler reported and otherwise takes the first vec4 array. An empty result makes Begin skip
// the upload for that stage.
std::string GlobalsArrayName(const CompiledShader& compiled) {
  if (compiled.globalsVec4Count <= 0) return "";
  if (!compiled.globalsName.empty() &&
      std::regex_search(compiled.glsl,
                        std::regex("uniform\\s+vec4\\s+" + compiled.globalsName + "\\s*\\[")))
    return compiled.globalsName;
  std::smatch m;
  if (std::regex_search(compiled.glsl, m, std::regex("uniform\\s+vec4\\s+(\\w+)\\s*\\[")))
    return m[1];
  return "";
}

// Inputs with an unknown semantic are dropped. Pixel-shader outputs keep only COLOR semantics.
gfx::ShaderDesc DeviceShaderDesc(const CompiledShader& compiled, const std::string& debugName) {
  gfx::ShaderDesc desc;
  desc.glsl = compiled.glsl;
  desc.debugName = debugName;
  bool vertex = compiled.stage == ShaderStage::Vertex;
  for (const StageVariable& v : compiled.inputs) {
    D3DDECLUSAGE usage;
    if (UsageOf(v.semantic, &usage)) desc.inputs.push_back({usage, uint32_t(v.index), v.name});
  }
  for (const StageVariable& v : compiled.outputs) {
    D3DDECLUSAGE usage;
    if (!UsageOf(v.semantic, &usage)) continue;
    if (!vertex && usage != D3DDECLUSAGE_COLOR) continue;  // depth output: not supported
    desc.outputs.push_back({usage, uint32_t(v.index), v.name});
  }
  return desc;
}

void InstallShaderLoader() { SetShaderLoader(&LoadShaderFile); }

// A file that is not XML, or has no top-level `shader` element, fails the script parse silently
// and is then tried as an effect file.
bool LoadShaderFile(Shader& shader, const char* fileName) {
  if (!fileName) return false;
  if (LoadScriptShader(shader, fileName)) return true;
  return LoadEffectShader(shader, fileName);
}

// Returns true once the XML has parsed, even when the state block or either shader fails. Those
// failures are only logged.
bool LoadScriptShader(Shader& shader, const char* fileName) {
  RenderStateScript script;
  if (!ParseScriptFile(fileName, &script)) return false;
  shader.kind = SHADER_SCRIPT;
  gfx::Device* device = CurrentDevice();
  // The states are recorded into a block rather than kept in the script, and the block is stored
  // in the Shader only when recording succeeds.
  if (device && SUCCEEDED(device->BeginStateBlock())) {
    for (const StateRecord& s : script.states) SetState(device, s);
    gfx::StateBlock* block = nullptr;
    if (SUCCEEDED(device->EndStateBlock(&block))) shader.stateBlock = block;
  }
  // Compiled after the block is closed: shaders are selected by BeginPass.
  for (int k = 0; k < 2; ++k) {
    const ScriptShaderElement& e = k == 0 ? script.vertexShader : script.pixelShader;
    if (!e.present) continue;
    CompiledShader compiled;
    // CompileScriptShader has already logged the failure, so the shader slot just stays empty.
    if (!CompileScriptShader(e, k == 0, &compiled)) continue;
    if (!device) continue;
    gfx::ShaderBase* created = CreateDeviceShader(device, compiled, e.file);
    if (!created) {
      LogPrintf("ERR: Can't load %s from %s\n", k == 0 ? "VertexShader" : "PixelShader",
                e.file.c_str());
      continue;
    }
    if (k == 0)
      shader.vertexShader = static_cast<gfx::VertexShader*>(created);
    else
      shader.pixelShader = static_cast<gfx::PixelShader*>(created);
  }
  return true;
}

// Any failure returns false and logs the reasons. The EffectProgram being built is then destroyed,
// which releases what it had created so far.
bool LoadEffectShader(Shader& shader, const char* fileName) {
  std::string text;
  ReadResult read = ReadShowFile(fileName, &text, kMaxTextFileBytes, "effect file");
  if (read != ReadResult::Ok) {
    LogEffectFailure(fileName, {read == ReadResult::Missing ? "file not found" : "file refused"});
    return false;
  }
  auto program = std::make_unique<EffectProgram>();
  EffectSource& fx = program->fx_;
  std::string error;
  if (!ParseEffect(text, &fx, &error)) {
    LogEffectFailure(fileName, {error});
    return false;
  }
  if (fx.techniques.empty() || fx.techniques[0].passes.empty()) {
    LogEffectFailure(fileName, {"the effect has no technique with a pass"});
    return false;
  }
  gfx::Device* device = CurrentDevice();

  // Technique 0 is the one that runs: its shaders are compiled and created.
  const EffectTechnique& tech = fx.techniques[0];
  for (const EffectPass& pass : tech.passes) {
    PassProgram pp;
    pp.setsVertexShader = pass.vertexShader.present;
    pp.setsPixelShader = pass.pixelShader.present;
    pp.hasVertexFunction = pass.vertexShader.present && !pass.vertexShader.isNull;
    for (int k = 0; k < 2; ++k) {
      const ShaderBinding& b = k == 0 ? pass.vertexShader : pass.pixelShader;
      if (!b.present || b.isNull) continue;
      StageProgram sp;
      std::vector<std::string> errors;
      ShaderStage stage;
      // A profile that names the other stage is rejected before compiling. An unrecognised profile
      // is left for the compiler to report.
      if (ParseProfile(b.profile, &stage) && (stage == ShaderStage::Vertex) != (k == 0)) {
        errors.push_back("line " + std::to_string(b.line) + ": profile " + b.profile +
                         " does not make a " + (k == 0 ? "vertex" : "pixel") + " shader");
        LogEffectFailure(fileName, errors);
        return false;
      }
      if (!CompilePassShader(fx, b, fileName, &sp.compiled, &errors)) {
        LogEffectFailure(fileName, errors);
        return false;
      }
      // Without a device, the shader is compiled but never created, and Begin then skips that
      // stage.
      if (device) {
        sp.shader = CreateDeviceShader(device, sp.compiled,
                                       std::string(fileName) + ":" + b.function);
        if (!sp.shader) {
          LogEffectFailure(fileName, {"line " + std::to_string(b.line) + ": the device refused " +
                                      b.function});
          // Only the shaders of earlier stages are released here. The current `sp` has no device
          // shader.
          for (StageProgram& s : program->stages_) SafeRelease(s.shader);
          return false;
        }
      }
      sp.globals = GlobalsArrayName(sp.compiled);
      sp.registers.assign(size_t(std::max(0, sp.compiled.globalsVec4Count)) * 4, 0.0f);
      for (const ShaderUniform& u : sp.compiled.uniforms) {
        int index = -1;
        // The loop does not break, so a duplicated parameter name binds to the last parameter with
        // that name.
        for (size_t i = 0; i < fx.parameters.size(); ++i)
          if (fx.parameters[i].name == u.name) index = int(i);
        sp.uniformParam.push_back(index);
      }
      (k == 0 ? pp.vertexStage : pp.pixelStage) = int(program->stages_.size());
      program->stages_.push_back(std::move(sp));
    }
    std::vector<std::string> warnings;
    // The pass's own states go to stage 0, and their conversion warnings are logged here.
    ConvertStates(pass.states, 0, &pp.states, &warnings);
    for (const std::string& w : warnings) LogPrintf("WAR: %s: %s\n", fileName, w.c_str());
    // Texture[n] = <param> of a fixed-function pass.
    for (const StateAssignment& a : pass.states) {
      if (strcasecmp(a.name.c_str(), "Texture") != 0) continue;
      for (size_t i = 0; i < fx.parameters.size(); ++i)
        if (fx.parameters[i].name == a.value)
          pp.textures.push_back({a.index >= 0 ? a.index : 0, int(i)});
    }
    // Samplers the pass's shaders use: their texture and states go to the
    // sampler's stage.
    for (int stageIndex : {pp.vertexStage, pp.pixelStage}) {
      if (stageIndex < 0) continue;
      for (const ShaderSampler& s : program->stages_[size_t(stageIndex)].compiled.samplers) {
        const EffectSampler* es = fx.FindSampler(s.name);
        if (!es) continue;
        ConvertStates(es->states, s.stage, &pp.states, &warnings);
        if (es->texture.empty()) continue;
        for (size_t i = 0; i < fx.parameters.size(); ++i)
          if (fx.parameters[i].name == es->texture) pp.textures.push_back({s.stage, int(i)});
      }
    }
    program->passes_.push_back(std::move(pp));
  }

  // Parameters: numeric ones bind to a constant by semantic, else by name;
  // texture parameters load their "SasResourceAddress".
  size_t n = fx.parameters.size();
  program->bindings_.resize(n);
  program->values_.resize(n);
  program->textures_.assign(n, nullptr);
  program->cubes_.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const EffectParameter& p = fx.parameters[i];
    ParamBinding& b = program->bindings_[i];
    // The handle is the parameter's index. Begin and BeginPass use that same index into bindings_,
    // values_, textures_ and cubes_.
    b.handle = intptr_t(i);
    b.constantIndex = -1;
    std::vector<float>& v = program->values_[i];
    // The values are sized from FloatCount, with a negative count giving none. The initial value
    // is copied only as far as both lengths reach, and the rest stays zero.
    v.assign(size_t(std::max(0, p.FloatCount())), 0.0f);
    std::copy_n(p.initialValue.begin(), std::min(v.size(), p.initialValue.size()), v.begin());
    EffectParameter::Class cls = p.cls;
    if (cls == EffectParameter::TextureAny) cls = InferTextureClass(fx, p);
    if (cls == EffectParameter::Numeric) {
      // A numeric parameter binds through its semantic when it has one, otherwise through its
      // name. With no match, constantIndex stays -1.
      b.constantIndex = FindConstant(p.semantic.empty() ? p.name.c_str() : p.semantic.c_str());
    } else if (cls == EffectParameter::Texture2D || cls == EffectParameter::TextureCube) {
      const Annotation* a = p.FindAnnotation("SasResourceAddress");
      if (!a || a->value.empty()) {
        LogPrintf("ERR: Can't find SasResourceAddress on FX %s\n", fileName);
        // The parameter stays in the tables with no texture, so its stage gets a null texture.
        continue;
      }
      gfx::Texture* t = nullptr;
      if (cls == EffectParameter::TextureCube) {
        std::string why = "no device";
        // With no device, the logged reason is "no device".
        uint32_t cube = device ? LoadDdsCube(a->value, &why) : 0;
        if (!cube)
          LogPrintf("ERR: Can't load texture %s from FX %s (%s)\n", a->value.c_str(), fileName,
                    why.c_str());
        program->cubes_[i] = cube;
        continue;
      }
      int32_t cacheId = -1;
      t = LoadImageTexture(device, a->value, &cacheId);
      // The cache id is kept only when the cache path succeeded, so the destructor releases
      // exactly the ids it holds.
      if (cacheId >= 0) {
        program->textureIds_.push_back(cacheId);
        program->textureCache_ = GetResourceCache();
      }
      if (!t) {
        LogPrintf("ERR: Can't load texture %s from FX %s\n", a->value.c_str(), fileName);
        continue;
      }
      program->textures_[i] = t;
    }
  }

  // The values written while recording only choose which states the block holds. Begin's Capture
  // replaces them with the current values, and End restores those.
  if (device) {
    // Every state the technique changes, captured at Begin and put back at
    // End.
    if (SUCCEEDED(device->BeginStateBlock())) {
      for (const PassProgram& pp : program->passes_) {
        for (const StateRecord& s : pp.states) SetState(device, s);
        for (const auto& t : pp.textures) device->SetTexture(uint32_t(t.first), nullptr);
        if (pp.setsVertexShader) device->SetVertexShader(nullptr);
        if (pp.setsPixelShader) device->SetPixelShader(nullptr);
      }
      // Texture-coordinate indices 0 to 3, one per stage, are recorded only for an effect with at
      // least one parameter.
      if (n > 0)
        for (uint32_t stage = 0; stage < 4; ++stage)
          device->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
      device->EndStateBlock(&program->saveBlock_);
    }
    if (n > 0 && SUCCEEDED(device->BeginStateBlock())) {
      for (uint32_t stage = 0; stage < 4; ++stage)
        device->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
      // This block becomes the Shader's state block, and BeginPass applies it before each pass's
      // states.
      device->EndStateBlock(&shader.stateBlock);
    }
  }
  // Stays null when there is no device or no parameters, and BeginPass then skips it.
  program->texCoordBlock_ = shader.stateBlock;

  shader.kind = SHADER_EFFECT;
  shader.paramCount = int32_t(n);
  // The bindings are copied into the Shader before the program is moved into it.
  shader.bindings = program->bindings_;
  shader.program = std::move(program);
  return true;
}

}  // namespace shading
