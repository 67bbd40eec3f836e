// GLSL generation for the fixed-function pipeline, and the rewriting that lets
// user shaders meet it (or each other) by Direct3D semantic.
#include <cstdio>
#include <regex>
#include <sstream>

#include "render/gfx/device_impl.h"

namespace gfx {

namespace {

// Maps a declaration usage to the upper-case word that SemanticName puts into varying names. Every
// unlisted usage maps to "UNKNOWN", so two such usages with the same index would get the same
// name.
const char* UsageName(uint32_t usage) {
  switch (usage) {
    case D3DDECLUSAGE_POSITION: return "POSITION";
    case D3DDECLUSAGE_BLENDWEIGHT: return "BLENDWEIGHT";
    case D3DDECLUSAGE_BLENDINDICES: return "BLENDINDICES";
    case D3DDECLUSAGE_NORMAL: return "NORMAL";
    case D3DDECLUSAGE_PSIZE: return "PSIZE";
    case D3DDECLUSAGE_TEXCOORD: return "TEXCOORD";
    case D3DDECLUSAGE_TANGENT: return "TANGENT";
    case D3DDECLUSAGE_BINORMAL: return "BINORMAL";
    case D3DDECLUSAGE_TESSFACTOR: return "TESSFACTOR";
    case D3DDECLUSAGE_POSITIONT: return "POSITIONT";
    case D3DDECLUSAGE_COLOR: return "COLOR";
    case D3DDECLUSAGE_FOG: return "FOG";
    case D3DDECLUSAGE_DEPTH: return "DEPTH";
    case D3DDECLUSAGE_SAMPLE: return "SAMPLE";
  }
  return "UNKNOWN";
}

// ASCII letters, digits and underscore only; ReplaceIdent uses this to decide where an identifier
// starts and ends.
bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Replaces every whole-identifier occurrence of `from` by `to`.
std::string ReplaceIdent(const std::string& src, const std::string& from, const std::string& to) {
  // An empty `from` must be refused: find would match it at `i` every time, and `i` would never
  // advance.
  if (from.empty() || from == to) return src;
  std::string out;
  out.reserve(src.size() + 64);
  size_t i = 0;
  while (i < src.size()) {
    // A match inside a longer identifier is copied through unchanged. For example, replacing "pos"
    // in "pos + mypos" gives "X + mypos".
    size_t p = src.find(from, i);
    if (p == std::string::npos) {
      out.append(src, i, std::string::npos);
      break;
    }
    bool startOk = p == 0 || !IsIdentChar(src[p - 1]);
    // The end of the source counts as a boundary, so a match at the very end can still be
    // replaced.
    bool endOk = p + from.size() >= src.size() || !IsIdentChar(src[p + from.size()]);
    out.append(src, i, p - i);
    out += (startOk && endOk) ? to : from;
    // Scanning resumes after the matched text, so the inserted replacement is never searched
    // again, even when `to` contains `from`.
    i = p + from.size();
  }
  return out;
}

// GLSL type of a declared stage variable, "" when not found.
std::string FindType(const std::string& src, const std::string& name, bool output) {
  // For name "uv" and output false, this matches "in smooth vec2 uv;" and captures "vec2". The
  // name goes into the pattern as it stands, and it must come right before a semicolon, so a
  // declaration such as "in vec2 uv, st;" is not found for either name. The first match wins.
  std::regex re(std::string("\\b") + (output ? "out" : "in") +
                "\\s+(?:(?:highp|mediump|lowp|flat|smooth|noperspective|centroid)\\s+)*(\\w+)\\s+" +
                name + "\\s*;");
  std::smatch m;
  if (std::regex_search(src, m, re)) return m[1];
  return "";
}

// Widens a value to vec4, filling with zeros and w = 1. For example, a float x becomes vec4(x, 0,
// 0, 1). vec4 and unknown types go straight into the vec4 constructor.
std::string Expand(const std::string& type, const std::string& e) {
  if (type == "float") return "vec4(" + e + ", 0.0, 0.0, 1.0)";
  if (type == "vec2") return "vec4(" + e + ", 0.0, 1.0)";
  if (type == "vec3") return "vec4(" + e + ", 1.0)";
  return "vec4(" + e + ")";
}

// Inverse of Expand: keeps the leading components that the declared type holds, and returns vec4
// or unknown types unchanged.
std::string Shrink(const std::string& type, const std::string& e) {
  if (type == "float") return "(" + e + ").x";
  if (type == "vec2") return "(" + e + ").xy";
  if (type == "vec3") return "(" + e + ").xyz";
  return e;
}

// Linear search that returns the first type whose name matches. Callers treat the empty result as
// "not declared".
std::string TypeOf(const std::vector<std::pair<std::string, std::string>>& list,
                   const std::string& n) {
  for (auto& p : list)
    if (p.first == n) return p.second;
  return "";
}

// Indexed by the D3DCMP value: NEVER (1) gives "false" through to ALWAYS (8) gives "true". Index 0
// is unused.
const char* kCmp[] = {"", "false", "<", "==", "<=", ">", "!=", ">=", "true"};

// Passes the same integer six times, so every %d in the format, up to six of them, gets that
// value. Output longer than 255 characters is cut short.
std::string Fmt(const char* f, int a) {
  char b[256];
  snprintf(b, sizeof b, f, a, a, a, a, a, a);
  return b;
}

// Counts stages from 0 up to the first stage whose colorOp is 0 or DISABLE; later stages are
// ignored. For example, ops {MODULATE, DISABLE, ADD} give 1.
int ActiveStages(const ProgramKey& k) {
  int n = 0;
  while (n < kMaxStages && k.stage[n].colorOp && k.stage[n].colorOp != D3DTOP_DISABLE) ++n;
  return n;
}

// Which varyings the fixed-function pixel stage reads, so the vertex stage
// makes no more than that.
bool NeedsSpecular(const ProgramKey& k) {
  // With specularAdd, specular is added after all stages, so the COLOR1 varying is needed even if
  // no argument selects it.
  if (k.specularAdd) return true;
  for (int i = 0; i < ActiveStages(k); ++i) {
    const auto& s = k.stage[i];
    // All six arguments are checked, even those the stage's operation never reads. The mask strips
    // the modifier bits before the compare.
    for (int a : {s.colorArg0, s.colorArg1, s.colorArg2, s.alphaArg0, s.alphaArg1, s.alphaArg2})
      if ((a & D3DTA_SELECTMASK) == D3DTA_SPECULAR) return true;
  }
  return false;
}
// When fog is on, exactly one of these holds: vertex fog sends a finished factor, and table fog
// sends depth so the pixel stage can compute the factor.
bool NeedsFogFactor(const ProgramKey& k) { return k.fogOn && k.fogTable == D3DFOG_NONE; }
bool NeedsFogDepth(const ProgramKey& k) { return k.fogOn && k.fogTable != D3DFOG_NONE; }

}  // namespace

// For example, TEXCOORD with index 2 gives "tarn_TEXCOORD2". Both stages build names this way,
// which is what lets a vertex output and a pixel input link by semantic.
std::string SemanticName(D3DDECLUSAGE usage, uint32_t index) {
  return std::string("tarn_") + UsageName(usage) + std::to_string(index);
}

// For a vertex shader, input entries are stored as "semantic|original", as RewriteUserShader
// writes them.
std::string DeclaredType(const ShaderBase& s, const std::string& n, bool output) {
  return TypeOf(output ? s.outTypes_ : s.inTypes_, n);
}

// Fixed attribute slots: position 0, normal 1, colours 2–3, texcoords 4–11, tangent 12, binormal
// 13, psize 14, blendweight 15. POSITIONT shares slot 0. Any other usage, or an index out of
// range, gives -1.
int AttribLocation(uint32_t usage, uint32_t index) {
  switch (usage) {
    case D3DDECLUSAGE_POSITION:
    case D3DDECLUSAGE_POSITIONT: return index == 0 ? 0 : -1;
    case D3DDECLUSAGE_NORMAL: return index == 0 ? 1 : -1;
    case D3DDECLUSAGE_COLOR: return index < 2 ? 2 + int(index) : -1;
    case D3DDECLUSAGE_TEXCOORD: return index < 8 ? 4 + int(index) : -1;
    case D3DDECLUSAGE_TANGENT: return index == 0 ? 12 : -1;
    case D3DDECLUSAGE_BINORMAL: return index == 0 ? 13 : -1;
    case D3DDECLUSAGE_PSIZE: return index == 0 ? 14 : -1;
    case D3DDECLUSAGE_BLENDWEIGHT: return index == 0 ? 15 : -1;
  }
  return -1;
}

// Inverse of AttribLocation. These names match the `in` declarations that GenerateVertexShader
// emits.
const char* FFAttribName(int loc) {
  static const char* names[16] = {"a_pos",  "a_normal", "a_color0", "a_color1",
                                  "a_tex0", "a_tex1",   "a_tex2",   "a_tex3",
                                  "a_tex4", "a_tex5",   "a_tex6",   "a_tex7",
                                  "a_tangent", "a_binormal", "a_psize", "a_blendweight"};
  return loc >= 0 && loc < 16 ? names[loc] : nullptr;
}

bool RewriteUserShader(ShaderBase* s, std::string* error) {
  // Works on a copy, so source_ changes only on success. inTypes_ and outTypes_, however, are
  // already cleared and partly filled when an error returns.
  std::string src = s->desc_.glsl;
  // A plain substring test: any occurrence of "main", including one inside a longer word, passes.
  if (src.find("main") == std::string::npos) {
    *error = "no main()";
    return false;
  }
  // Explicit locations on stage inputs/outputs would override the layer's
  // binding by semantic.
  src = std::regex_replace(
      src, std::regex("layout\\s*\\(\\s*location\\s*=\\s*\\d+\\s*\\)\\s*(in|out)\\b"), "$1");
  s->inTypes_.clear();
  s->outTypes_.clear();
  // Each declared input must exist in the source. Its type is recorded so the other stage can
  // declare a matching varying.
  for (const auto& v : s->desc_.inputs) {
    std::string type = FindType(src, v.name, false);
    if (type.empty()) {
      *error = "input " + v.name + " is not declared";
      return false;
    }
    std::string n = SemanticName(v.usage, v.usageIndex);
    // Pixel inputs are renamed to their semantic so they line up with vertex outputs. Vertex
    // attributes keep their names because they are bound by location instead.
    if (!s->vertex_) src = ReplaceIdent(src, v.name, n);  // attributes keep their names
    s->inTypes_.push_back({s->vertex_ ? v.name : n, type});
    // For vertex shaders the entry becomes, for example, "tarn_TEXCOORD0|uv", which keeps both the
    // semantic and the name in the source.
    if (s->vertex_) s->inTypes_.back().first = n + "|" + v.name;
  }
  for (const auto& v : s->desc_.outputs) {
    // gl_Position is built in and has no declaration for FindType to find.
    if (v.name == "gl_Position") continue;
    std::string type = FindType(src, v.name, true);
    if (type.empty()) {
      *error = "output " + v.name + " is not declared";
      return false;
    }
    if (s->vertex_) {
      // The position output keeps its name. WrapUserVertexShader later copies it into gl_Position.
      if (v.usage == D3DDECLUSAGE_POSITION || v.usage == D3DDECLUSAGE_POSITIONT) {
        s->positionOut_ = v.name;
        continue;
      }
      std::string n = SemanticName(v.usage, v.usageIndex);
      src = ReplaceIdent(src, v.name, n);
      s->outTypes_.push_back({n, type});
    } else if (v.usage == D3DDECLUSAGE_COLOR && v.usageIndex == 0) {
      s->colorOut_ = v.name;
    }
  }
  if (!s->vertex_ && s->colorOut_.empty()) {
    // A single vec4 output is the colour.
    std::smatch m;
    // Fallback when no output has COLOR0: the first "out vec4 name;" found in the source.
    if (std::regex_search(src, m, std::regex("\\bout\\s+vec4\\s+(\\w+)\\s*;"))) s->colorOut_ = m[1];
  }
  // Renaming main lets the wrappers define their own main, which calls the user code first and
  // then adds the layer's work.
  src = ReplaceIdent(src, "main", "tarn_user_main");
  s->source_ = src;
  return true;
}

// ---------------------------------------------------------------------------
// Vertex stage

std::string GenerateVertexShader(const ProgramKey& k, const ShaderBase* ps) {
  // Builds fixed-function vertex GLSL from the key. A null `ps` means the fixed-function pixel
  // stage reads the outputs.
  std::ostringstream o;
  o << "#version 330\n";
  // a_pos is always declared. Other attributes are declared only when the key says the vertex data
  // has them.
  o << "in vec4 a_pos;\n";
  if (k.hasNormal) o << "in vec3 a_normal;\n";
  if (k.hasColor0) o << "in vec4 a_color0;\n";
  if (k.hasColor1) o << "in vec4 a_color1;\n";
  if (k.hasPsize) o << "in float a_psize;\n";
  // A nonzero texSize[i] means coordinate set i is present in the vertex data.
  for (int i = 0; i < 8; ++i)
    if (k.texSize[i]) o << "in vec4 a_tex" << i << ";\n";
  o << "uniform mat4 tarn_wv, tarn_wvp, tarn_normalMat;\n"
       "uniform vec4 tarn_vp;\n"
       "uniform vec2 tarn_posFix;\n"
       "uniform vec4 tarn_lightPos[8], tarn_lightDir[8], tarn_lightDiffuse[8], "
       "tarn_lightSpecular[8], tarn_lightAmbient[8], tarn_lightAtt[8], tarn_lightSpot[8];\n"
       "uniform vec4 tarn_matDiffuse, tarn_matAmbient, tarn_matSpecular, tarn_matEmissive, "
       "tarn_globalAmbient;\n"
       "uniform float tarn_matPower;\n"
       "uniform vec4 tarn_fog;\n"
       "uniform vec4 tarn_point;\n"
       "uniform vec4 tarn_pointScale;\n"
       "uniform mat4 tarn_texMat[8];\n";

  // Outputs: what the pixel stage reads.
  const char* flat = k.flat ? "flat " : "";
  struct Out { std::string name, type; };
  std::vector<Out> outs;
  // With a pixel shader, its inputs (already semantic names) become exactly the outputs written
  // here.
  if (ps) {
    for (auto& p : ps->inTypes_) outs.push_back({p.first, p.second});
  } else {
    outs.push_back({"tarn_COLOR0", "vec4"});
    if (NeedsSpecular(k)) outs.push_back({"tarn_COLOR1", "vec4"});
    for (int i = 0; i < ActiveStages(k); ++i) {
      // A stage gets TEXCOORD<stage> only if it samples a texture or point sprites are on,
      // matching what GeneratePixelShader declares on the fixed-function path.
      if (!k.stage[i].hasTexture && !k.pointSprite) continue;
      outs.push_back({"tarn_TEXCOORD" + std::to_string(i), "vec4"});
    }
  }
  for (auto& v : outs) {
    // The flat qualifier applies only to the two colour varyings, so flat shading leaves texture
    // coordinates interpolated.
    bool colour = v.name == "tarn_COLOR0" || v.name == "tarn_COLOR1";
    o << (colour ? flat : "") << "out " << v.type << " " << v.name << ";\n";
  }
  bool fogF = NeedsFogFactor(k), fogD = NeedsFogDepth(k);
  if (fogF) o << "out float tarn_FOGF;\n";
  if (fogD) o << "out float tarn_FOGDEPTH;\n";

  o << "void main() {\n";
  // When vertex colours are absent, diffuse defaults to white and specular to zero.
  o << "  vec4 oD0 = " << (k.hasColor0 ? "a_color0" : "vec4(1.0)") << ";\n";
  o << "  vec4 oD1 = " << (k.hasColor1 ? "a_color1" : "vec4(0.0)") << ";\n";
  o << "  vec3 P = vec3(0.0);\n  vec3 N = vec3(0.0, 0.0, 0.0);\n";
  o << "  float oFog = 1.0;\n";
  // Example: with tarn_vp = (0, 0, 640, 480) and x = 319.5, ndc.x = (320)·(2/640) − 1 = 0.
  // Multiplying by w undoes the later divide, so the NDC values stay as computed while
  // interpolation stays perspective-correct. z goes from 0..1 to -1..1.
  if (k.pretransformed) {
    // Pixels of the target, centres on integers; w = 1 / rhw.
    o << "  float w = a_pos.w != 0.0 ? 1.0 / a_pos.w : 1.0;\n"
         "  vec2 ndc = (a_pos.xy + 0.5 - tarn_vp.xy) * (2.0 / tarn_vp.zw) - 1.0;\n"
         "  gl_Position = vec4(ndc * w, (a_pos.z * 2.0 - 1.0) * w, w);\n";
    if (fogD) o << "  tarn_FOGDEPTH = a_pos.z;\n";
    // With vertex fog on pretransformed data, the factor comes from specular alpha when it is
    // present.
    if (k.fogOn && k.fogTable == D3DFOG_NONE) o << "  oFog = " << (k.hasColor1 ? "oD1.a" : "1.0") << ";\n";
  } else {
    // The y flip, the posFix shift scaled by w (a fixed NDC offset after the divide) and the z
    // remap from 0..w to -w..w are repeated in WrapUserVertexShader. Both paths must stay in step.
    o << "  vec4 pos = vec4(a_pos.xyz, 1.0);\n"
         "  P = (tarn_wv * pos).xyz;\n"
         "  vec4 clip = tarn_wvp * pos;\n"
         "  clip.y = -clip.y;\n"
         "  clip.xy += tarn_posFix * clip.w;\n"
         "  clip.z = clip.z * 2.0 - clip.w;\n"
         "  gl_Position = clip;\n";
    if (k.hasNormal) {
      o << "  N = mat3(tarn_normalMat) * a_normal;\n";
      // The zero guard keeps normalize from getting a zero vector.
      if (k.normalize) o << "  N = N == vec3(0.0) ? N : normalize(N);\n";
    }
    if (k.lighting) {
      // Chooses a vertex colour as a material source only when vertex colouring is on and that
      // colour exists; otherwise it uses the material uniform.
      auto src = [&](int sel, const char* mat) -> std::string {
        if (k.colorVertex && sel == D3DMCS_COLOR1 && k.hasColor0) return "a_color0";
        if (k.colorVertex && sel == D3DMCS_COLOR2 && k.hasColor1) return "a_color1";
        return mat;
      };
      o << "  vec4 mD = " << src(k.diffSrc, "tarn_matDiffuse") << ";\n";
      o << "  vec4 mA = " << src(k.ambSrc, "tarn_matAmbient") << ";\n";
      o << "  vec4 mS = " << src(k.specSrc, "tarn_matSpecular") << ";\n";
      o << "  vec4 mE = " << src(k.emisSrc, "tarn_matEmissive") << ";\n";
      o << "  vec3 lA = vec3(0.0), lD = vec3(0.0), lS = vec3(0.0);\n";
      // The eye sits at the view-space origin, so a local viewer uses the direction from P to the
      // eye; otherwise V is a constant axis.
      o << "  vec3 V = " << (k.localViewer ? "-normalize(P)" : "vec3(0.0, 0.0, -1.0)") << ";\n";
      for (int i = 0; i < kMaxLights; ++i) {
        int t = k.lightType[i];
        // Type 0 marks an unused light slot. Each used slot is emitted as its own block, so the
        // GLSL contains no loop.
        if (!t) continue;
        o << "  {\n    vec3 L; float att = 1.0; float spot = 1.0;\n";
        if (t == D3DLIGHT_DIRECTIONAL) {
          o << Fmt("    L = -tarn_lightDir[%d].xyz;\n", i);
        } else {
          // Attenuation is 1/(A.x + A.y·d + A.z·d²), or 0 past the range in A.w, or 1 when the
          // denominator is not positive. For example, A = (1, 0.5, 0, 100) and d = 2 give 0.5.
          o << Fmt("    vec3 Lv = tarn_lightPos[%d].xyz - P;\n", i)
            << "    float d = length(Lv);\n    L = d > 0.0 ? Lv / d : vec3(0.0, 0.0, 1.0);\n"
            << Fmt("    vec4 A = tarn_lightAtt[%d];\n", i)
            << "    float den = A.x + A.y * d + A.z * d * d;\n"
               "    att = d > A.w ? 0.0 : (den > 0.0 ? 1.0 / den : 1.0);\n";
          if (t == D3DLIGHT_SPOT) {
            // Full strength above S.x, zero at or below S.y, and a power curve between them. For
            // example, rho = 0.9 and S = (0.95, 0.8, 1) give 0.1/0.15 ≈ 0.67.
            o << Fmt("    vec4 S = tarn_lightSpot[%d];\n", i)
              << Fmt("    float rho = dot(-L, tarn_lightDir[%d].xyz);\n", i)
              << "    spot = rho > S.x ? 1.0 : (rho <= S.y ? 0.0 :\n"
                 "           pow(max((rho - S.y) / max(S.x - S.y, 1e-6), 0.0), S.z));\n";
          }
        }
        // Ambient is scaled by attenuation and spot but not by NdotL; diffuse is scaled by all
        // three.
        o << "    float NdotL = max(dot(N, L), 0.0);\n"
          << "    float f = att * spot;\n"
          << Fmt("    lA += tarn_lightAmbient[%d].rgb * f;\n", i)
          << Fmt("    lD += tarn_lightDiffuse[%d].rgb * NdotL * f;\n", i);
        // Blinn half-vector. It is added only on the lit side, so back faces get no highlight.
        if (k.specular)
          o << "    if (NdotL > 0.0) {\n      vec3 H = normalize(L + V);\n"
            << Fmt("      lS += tarn_lightSpecular[%d].rgb * pow(max(dot(N, H), 0.0), tarn_matPower) * f;\n", i)
            << "    }\n";
        o << "  }\n";
      }
      // Lit colour takes its alpha from the diffuse source, and both results are clamped to 0..1.
      o << "  vec3 c = mE.rgb + mA.rgb * (tarn_globalAmbient.rgb + lA) + mD.rgb * lD;\n"
           "  oD0 = clamp(vec4(c, mD.a), 0.0, 1.0);\n";
      // With specular off, the rgb is zeroed but the vertex specular alpha stays, since fog can
      // read it.
      if (k.specular) o << "  oD1 = clamp(vec4(mS.rgb * lS, mS.a), 0.0, 1.0);\n";
      else o << "  oD1 = vec4(0.0, 0.0, 0.0, oD1.a);\n";
    }
    // Fog depth: view-space z, or the distance to the eye with range fog.
    o << "  float fd = " << (k.rangeFog ? "length(P)" : "P.z") << ";\n";
    if (fogD) o << "  tarn_FOGDEPTH = fd;\n";
    // tarn_fog holds start (x), end (y) and density (z). Linear example: start 10, end 50, fd 30
    // gives 0.5.
    if (k.fogOn && k.fogTable == D3DFOG_NONE) {
      switch (k.fogVertex) {
        case D3DFOG_LINEAR:
          o << "  oFog = clamp((tarn_fog.y - fd) / (tarn_fog.y - tarn_fog.x), 0.0, 1.0);\n";
          break;
        case D3DFOG_EXP: o << "  oFog = clamp(exp(-tarn_fog.z * fd), 0.0, 1.0);\n"; break;
        case D3DFOG_EXP2:
          o << "  oFog = clamp(exp(-(tarn_fog.z * fd) * (tarn_fog.z * fd)), 0.0, 1.0);\n";
          break;
        // Other vertex fog modes read the factor from specular alpha, as in the pretransformed
        // path.
        default: o << "  oFog = " << (k.hasColor1 ? "oD1.a" : "1.0") << ";\n"; break;
      }
    }
  }
  if (fogF) o << "  tarn_FOGF = oFog;\n";
  // Point size.
  o << "  float psz = " << (k.hasPsize ? "a_psize" : "tarn_point.x") << ";\n";
  // Example: scale constants (1, 0, 0) give psz·tarn_point.w at any distance. The max keeps the
  // division away from zero.
  if (k.pointScale && !k.pretransformed)
    o << "  float De = length(P);\n"
         "  psz = tarn_point.w * psz * sqrt(1.0 / max(tarn_pointScale.x + tarn_pointScale.y * De + "
         "tarn_pointScale.z * De * De, 1e-20));\n";
  // Whatever the source, the size is clamped to the range held in tarn_point.y..z.
  o << "  gl_PointSize = clamp(psz, tarn_point.y, tarn_point.z);\n";

  // Texture coordinates: for FF pixel stage n, the set chosen by stage n; for
  // a pixel shader, TEXCOORDn from the set chosen by stage n as well.
  for (auto& v : outs) {
    if (v.name == "tarn_COLOR0") { o << "  tarn_COLOR0 = " << Shrink(v.type, "oD0") << ";\n"; continue; }
    if (v.name == "tarn_COLOR1") { o << "  tarn_COLOR1 = " << Shrink(v.type, "oD1") << ";\n"; continue; }
    if (v.name.rfind("tarn_TEXCOORD", 0) == 0) {
      // Skips the 13-character "tarn_TEXCOORD" prefix. An index out of range falls back to stage
      // 0.
      int n = atoi(v.name.c_str() + 13);
      if (n < 0 || n >= kMaxStages) n = 0;
      // The low three bits of texIndex choose the coordinate set. texGen values 1–3 replace it
      // with the normal, the view position or a reflection vector.
      int set = k.texIndex[n] & 7;
      int gen = k.texGen[n];
      std::string tc;
      if (gen == 1) tc = "vec4(N, 1.0)";
      else if (gen == 2) tc = "vec4(P, 1.0)";
      else if (gen == 3) tc = "vec4(reflect(P == vec3(0.0) ? vec3(0.0, 0.0, 1.0) : normalize(P), N), 1.0)";
      else {
        // The set's size decides how the attribute is padded to vec4; a set that is absent gives
        // (0, 0, 0, 1).
        int sz = k.texSize[set];
        std::string a = "a_tex" + std::to_string(set);
        if (sz == 0) tc = "vec4(0.0, 0.0, 0.0, 1.0)";
        else if (sz == 1) tc = "vec4(" + a + ".x, 1.0, 0.0, 0.0)";
        else if (sz == 2) tc = "vec4(" + a + ".xy, 1.0, 0.0)";
        else if (sz == 3) tc = "vec4(" + a + ".xyz, 1.0)";
        else tc = a;
      }
      // The matrix is indexed by stage, not by coordinate set.
      if (k.texTransform[n] & 7) tc = "(tarn_texMat[" + std::to_string(n) + "] * " + tc + ")";
      o << "  " << v.name << " = " << Shrink(v.type, tc) << ";\n";
      continue;
    }
    // Anything else a pixel shader reads that this stage does not make.
    o << "  " << v.name << " = " << v.type << "(0.0);\n";
  }
  o << "}\n";
  return o.str();
}

// ---------------------------------------------------------------------------
// Pixel stage

namespace {

// Emits per-stage combiner expressions. `n` picks the stage's texture variable and its tarn_const
// entry.
struct PSGen {
  const ProgramKey& k;
  int n = 0;  // stage

  // Argument as a vec4 expression with modifiers applied.
  std::string Arg(int sel) const {
    std::string v;
    // Selectors not listed here read diffuse.
    switch (sel & D3DTA_SELECTMASK) {
      case D3DTA_DIFFUSE: v = "diffuse"; break;
      case D3DTA_CURRENT: v = "cur"; break;
      case D3DTA_TEXTURE: v = "tex" + std::to_string(n); break;
      case D3DTA_TFACTOR: v = "tarn_tfactor"; break;
      case D3DTA_SPECULAR: v = "specular"; break;
      case D3DTA_TEMP: v = "temp"; break;
      case D3DTA_CONSTANT: v = "tarn_const[" + std::to_string(n) + "]"; break;
      default: v = "diffuse"; break;
    }
    // Replication is applied before complement, so both together give 1 − alpha on every channel.
    if (sel & D3DTA_ALPHAREPLICATE) v = "(" + v + ").aaaa";
    if (sel & D3DTA_COMPLEMENT) v = "(1.0 - " + v + ")";
    return v;
  }

  // Operation on swizzle `sw` (".rgb" or ".a").
  std::string Op(int op, int a0, int a1, int a2, const std::string& sw, bool alpha) const {
    // A1a is always the alpha of arg1; the MODULATE*_ADD* colour forms need it whatever the
    // swizzle is.
    std::string A0 = "(" + Arg(a0) + ")" + sw, A1 = "(" + Arg(a1) + ")" + sw,
                A2 = "(" + Arg(a2) + ")" + sw;
    std::string A1a = "(" + Arg(a1) + ").a";
    std::string t = "tex" + std::to_string(n);
    switch (op) {
      case D3DTOP_SELECTARG1: return A1;
      case D3DTOP_SELECTARG2: return A2;
      case D3DTOP_MODULATE: return A1 + " * " + A2;
      case D3DTOP_MODULATE2X: return A1 + " * " + A2 + " * 2.0";
      case D3DTOP_MODULATE4X: return A1 + " * " + A2 + " * 4.0";
      case D3DTOP_ADD: return A1 + " + " + A2;
      case D3DTOP_ADDSIGNED: return A1 + " + " + A2 + " - 0.5";
      case D3DTOP_ADDSIGNED2X: return "(" + A1 + " + " + A2 + " - 0.5) * 2.0";
      case D3DTOP_SUBTRACT: return A1 + " - " + A2;
      case D3DTOP_ADDSMOOTH: return A1 + " + " + A2 + " - " + A1 + " * " + A2;
      // mix(A2, A1, x) is A1·x + A2·(1 − x), so arg1 gets the weight.
      case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + A2 + ", " + A1 + ", diffuse.a)";
      case D3DTOP_BLENDTEXTUREALPHA: return "mix(" + A2 + ", " + A1 + ", " + t + ".a)";
      case D3DTOP_BLENDFACTORALPHA: return "mix(" + A2 + ", " + A1 + ", tarn_tfactor.a)";
      case D3DTOP_BLENDCURRENTALPHA: return "mix(" + A2 + ", " + A1 + ", cur.a)";
      case D3DTOP_BLENDTEXTUREALPHAPM: return A1 + " + " + A2 + " * (1.0 - " + t + ".a)";
      case D3DTOP_PREMODULATE:
        // Reads the next stage's texture; the last stage reads its own. GeneratePixelShader
        // samples one extra stage for this.
        return A1 + " * (tex" + std::to_string(n + 1 < kMaxStages ? n + 1 : n) + ")" + sw;
      case D3DTOP_MODULATEALPHA_ADDCOLOR:
        // For the four MODULATE*_ADD* operations, the alpha part just passes arg1 through.
        return alpha ? A1 : A1 + " + " + A1a + " * " + A2;
      case D3DTOP_MODULATECOLOR_ADDALPHA:
        return alpha ? A1 : A1 + " * " + A2 + " + " + A1a;
      case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
        return alpha ? A1 : "(1.0 - " + A1a + ") * " + A2 + " + " + A1;
      case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
        return alpha ? A1 : "(1.0 - " + A1 + ") * " + A2 + " + " + A1a;
      case D3DTOP_BUMPENVMAP:
      // Bump stages pass current through unchanged; their effect is the offset they put on the
      // next stage's coordinates.
      case D3DTOP_BUMPENVMAPLUMINANCE: return "cur" + sw;
      case D3DTOP_DOTPRODUCT3: {
        std::string d = "4.0 * dot((" + Arg(a1) + ").rgb - 0.5, (" + Arg(a2) + ").rgb - 0.5)";
        return alpha ? d : "vec3(" + d + ")";
      }
      case D3DTOP_MULTIPLYADD: return A0 + " + " + A1 + " * " + A2;
      case D3DTOP_LERP: return "mix(" + A2 + ", " + A1 + ", " + A0 + ")";
    }
    // Unknown operations select arg1.
    return A1;
  }
};

}  // namespace

std::string GeneratePixelShader(const ProgramKey& k, const ShaderBase* vs) {
  std::ostringstream o;
  o << "#version 330\n";
  const char* flat = k.flat ? "flat " : "";
  // Inputs. From the fixed-function vertex stage everything is a vec4; from a
  // vertex shader, what it declares.
  auto input = [&](const std::string& name, const char* dflt) -> std::string {
    if (!vs) {
      bool colour = name == "tarn_COLOR0" || name == "tarn_COLOR1";
      o << (colour ? flat : "") << "in vec4 " << name << ";\n";
      return name;
    }
    std::string type = TypeOf(vs->outTypes_, name);
    if (type.empty()) return dflt;
    o << "in " << type << " " << name << ";\n";
    return Expand(type, name);
  };
  std::string d0 = input("tarn_COLOR0", "vec4(1.0)");
  // Declared under the same condition GenerateVertexShader uses to write it, so the declarations
  // link.
  std::string d1 = (vs || NeedsSpecular(k)) ? input("tarn_COLOR1", "vec4(0.0)") : "vec4(0.0)";
  int active = ActiveStages(k);
  std::vector<std::string> tc(kMaxStages, "vec4(0.0, 0.0, 0.0, 1.0)");
  for (int i = 0; i < active; ++i) {
    if (!k.stage[i].hasTexture && !vs) continue;
    // A user vertex shader writes raw sets, so the stage's set is chosen here. The fixed-function
    // stage has already applied it and writes TEXCOORD<stage>.
    int set = vs ? (k.texIndex[i] & 7) : i;
    tc[i] = input("tarn_TEXCOORD" + std::to_string(set), "vec4(0.0, 0.0, 0.0, 1.0)");
  }
  std::string fogIn = "1.0";
  if (!vs) {
    if (NeedsFogFactor(k)) o << "in float tarn_FOGF;\n";
    if (NeedsFogDepth(k)) o << "in float tarn_FOGDEPTH;\n";
    // Used only for vertex fog, where the fixed-function stage always writes tarn_FOGF.
    fogIn = "tarn_FOGF";
  } else if (!TypeOf(vs->outTypes_, "tarn_FOG0").empty()) {
    o << "in " << TypeOf(vs->outTypes_, "tarn_FOG0") << " tarn_FOG0;\n";
    fogIn = "clamp(" + Expand(TypeOf(vs->outTypes_, "tarn_FOG0"), "tarn_FOG0") + ".x, 0.0, 1.0)";
  }
  o << "uniform sampler2D tarn_s0, tarn_s1, tarn_s2, tarn_s3, tarn_s4, tarn_s5, tarn_s6, tarn_s7;\n"
       "uniform vec4 tarn_tfactor;\nuniform vec4 tarn_const[8];\nuniform vec4 tarn_bump[8];\n"
       "uniform vec4 tarn_bumpL[8];\nuniform float tarn_alphaRef;\nuniform vec4 tarn_fog;\n"
       "uniform vec4 tarn_fogColor;\n"
       "out vec4 tarn_fragColor;\n";
  o << "void main() {\n";
  o << "  vec4 diffuse = " << d0 << ";\n  vec4 specular = " << d1 << ";\n";
  o << "  vec4 cur = diffuse;\n  vec4 temp = vec4(0.0);\n";
  // Samples, in stage order: a bump stage offsets the next one's coordinates.
  int sampled = active < kMaxStages ? active + 1 : active;  // PREMODULATE reads the next stage
  for (int i = 0; i < sampled; ++i) {
    const auto& s = k.stage[i];
    o << "  vec4 tex" << i << " = vec4(0.0, 0.0, 0.0, 1.0);\n";
    // The extra stage is sampled only after a PREMODULATE stage; otherwise it keeps (0, 0, 0, 1).
    if (i >= active && !(i > 0 && k.stage[i - 1].colorOp == D3DTOP_PREMODULATE)) continue;
    if (!s.hasTexture) continue;
    std::string c;
    if (k.pointSprite) c = "gl_PointCoord";
    else {
      c = "(" + tc[i] + ")";
      int tt = k.texTransform[i];
      // Bit 8 means a projected lookup: xy is divided by the component chosen by the count. Count
      // 2 uses y, count 3 uses z, anything else uses w.
      if (tt & 8) {
        int cnt = tt & 7;
        const char* comp = cnt == 2 ? "y" : cnt == 3 ? "z" : "w";
        c = "(" + c + ".xy / " + c + "." + comp + ")";
      } else {
        c += ".xy";
      }
    }
    if (i > 0 && (k.stage[i - 1].colorOp == D3DTOP_BUMPENVMAP ||
                  k.stage[i - 1].colorOp == D3DTOP_BUMPENVMAPLUMINANCE)) {
      // tarn_bump[i-1] acts as a 2×2 matrix: du = r·x + g·z and dv = r·y + g·w, both from the
      // previous stage's sample.
      o << Fmt("  vec4 bm%d = tarn_bump[%d];\n", i - 1)
        << "  vec2 duv" << i << " = vec2(tex" << i - 1 << ".r * bm" << i - 1 << ".x + tex" << i - 1
        << ".g * bm" << i - 1 << ".z, tex" << i - 1 << ".r * bm" << i - 1 << ".y + tex" << i - 1
        << ".g * bm" << i - 1 << ".w);\n";
      c = "(" + c + " + duv" + std::to_string(i) + ")";
    }
    o << "  tex" << i << " = texture(tarn_s" << i << ", " << c << ");\n";
    // The luminance variant also scales the colour by the previous sample's blue, times bumpL.x
    // plus bumpL.y, clamped.
    if (i > 0 && k.stage[i - 1].colorOp == D3DTOP_BUMPENVMAPLUMINANCE)
      o << "  tex" << i << ".rgb *= clamp(tex" << i - 1 << ".b * tarn_bumpL[" << i - 1
        << "].x + tarn_bumpL[" << i - 1 << "].y, 0.0, 1.0);\n";
  }
  for (int i = 0; i < active; ++i) {
    const auto& s = k.stage[i];
    PSGen g{k, i};
    o << "  {\n";
    o << "    vec3 rc = " << g.Op(s.colorOp, s.colorArg0, s.colorArg1, s.colorArg2, ".rgb", false)
      << ";\n";
    // DOTPRODUCT3 puts its result into alpha as well. A disabled alpha op keeps the current alpha.
    if (s.colorOp == D3DTOP_DOTPRODUCT3)
      o << "    float ra = rc.r;\n";
    else if (s.alphaOp == D3DTOP_DISABLE || s.alphaOp == 0)
      o << "    float ra = cur.a;\n";
    else
      o << "    float ra = " << g.Op(s.alphaOp, s.alphaArg0, s.alphaArg1, s.alphaArg2, ".a", true)
        << ";\n";
    // A stage whose result goes to TEMP leaves cur unchanged for the next stage.
    o << "    " << ((s.resultArg & D3DTA_SELECTMASK) == D3DTA_TEMP ? "temp" : "cur")
      << " = clamp(vec4(rc, ra), 0.0, 1.0);\n  }\n";
  }
  o << "  vec4 c = cur;\n";
  // Specular is added after all stages and before fog.
  if (k.specularAdd) o << "  c.rgb = clamp(c.rgb + specular.rgb, 0.0, 1.0);\n";
  if (k.fogOn) {
    if (!vs && k.fogTable != D3DFOG_NONE) {
      o << "  float fd = tarn_FOGDEPTH;\n  float f = 1.0;\n";
      if (k.fogTable == D3DFOG_LINEAR)
        o << "  f = clamp((tarn_fog.y - fd) / (tarn_fog.y - tarn_fog.x), 0.0, 1.0);\n";
      else if (k.fogTable == D3DFOG_EXP)
        o << "  f = clamp(exp(-tarn_fog.z * fd), 0.0, 1.0);\n";
      else
        o << "  f = clamp(exp(-(tarn_fog.z * fd) * (tarn_fog.z * fd)), 0.0, 1.0);\n";
      // f = 1 keeps the colour and f = 0 gives the full fog colour.
      o << "  c.rgb = mix(tarn_fogColor.rgb, c.rgb, f);\n";
    } else {
      o << "  c.rgb = mix(tarn_fogColor.rgb, c.rgb, " << fogIn << ");\n";
    }
  }
  if (k.alphaFunc && k.alphaFunc != D3DCMP_ALWAYS) {
    // Alpha is put in 0..255 to compare with the reference. For example, 0.5 gives floor(128.0) =
    // 128.
    o << "  float ab = floor(clamp(c.a, 0.0, 1.0) * 255.0 + 0.5);\n";
    // NEVER discards every fragment. A value of 0 or ALWAYS emits no test.
    if (k.alphaFunc == D3DCMP_NEVER) o << "  discard;\n";
    else o << "  if (!(ab " << kCmp[k.alphaFunc] << " tarn_alphaRef)) discard;\n";
  }
  o << "  tarn_fragColor = c;\n}\n";
  return o.str();
}

// Appends a main after the rewritten source. It calls the user code, writes defaults for varyings
// the pixel shader reads but this shader lacks, then converts gl_Position to GL clip space.
// RewriteUserShader must have run first.
std::string WrapUserVertexShader(const ShaderBase& vs, const ProgramKey& k, const ShaderBase* ps) {
  std::ostringstream o;
  o << vs.source_ << "\nuniform vec2 tarn_posFix;\n";
  std::vector<std::pair<std::string, std::string>> missing;
  if (ps) {
    // Pixel inputs are compared with vertex outputs by semantic name, since both were renamed to
    // it.
    for (auto& in : ps->inTypes_)
      if (TypeOf(vs.outTypes_, in.first).empty()) missing.push_back(in);
  }
  for (auto& m : missing) o << "out " << m.second << " " << m.first << ";\n";
  o << "void main() {\n  tarn_user_main();\n";
  if (!vs.positionOut_.empty()) o << "  gl_Position = vec4(" << vs.positionOut_ << ");\n";
  for (auto& m : missing)
    o << "  " << m.first << " = " << m.second << (m.first == "tarn_COLOR0" ? "(1.0)" : "(0.0)")
      << ";\n";
  // These steps run after the user code, so they act on whatever position it produced.
  o << "  gl_Position.y = -gl_Position.y;\n"
       "  gl_Position.xy += tarn_posFix * gl_Position.w;\n"
       "  gl_Position.z = gl_Position.z * 2.0 - gl_Position.w;\n}\n";
  return o.str();
}

// Appends a main that runs the user code and then applies fog and the alpha test to the recorded
// colour output. With no colour output, it does neither.
std::string WrapUserPixelShader(const ShaderBase& ps, const ProgramKey& k, const ShaderBase* vs) {
  std::ostringstream o;
  o << ps.source_ << "\n";
  std::string fog;
  if (k.fogOn && !ps.colorOut_.empty()) {
    // With the fixed-function vertex stage and vertex fog, the factor comes from its tarn_FOGF
    // varying.
    if (!vs && NeedsFogFactor(k)) {
      o << "in float tarn_FOGF;\n";
      fog = "tarn_FOGF";
    } else if (!TypeOf(vs->outTypes_, "tarn_FOG0").empty() && TypeOf(ps.inTypes_, "tarn_FOG0").empty()) {
      std::string t = TypeOf(vs->outTypes_, "tarn_FOG0");
      o << "in " << t << " tarn_FOG0;\n";
      fog = "clamp(" + Expand(t, "tarn_FOG0") + ".x, 0.0, 1.0)";
    } else if (!TypeOf(ps.inTypes_, "tarn_FOG0").empty()) {
      fog = "clamp(" + Expand(TypeOf(ps.inTypes_, "tarn_FOG0"), "tarn_FOG0") + ".x, 0.0, 1.0)";
    }
    o << "uniform vec4 tarn_fogColor;\n";
  }
  bool test = k.alphaFunc && k.alphaFunc != D3DCMP_ALWAYS && !ps.colorOut_.empty();
  if (test) o << "uniform float tarn_alphaRef;\n";
  // Adding a uniform zero changes no value but keeps the program off
  // llvmpipe's linear fast path, which on this Mesa swaps red and blue for
  // shaders that treat the colour channels differently.
  if (!ps.colorOut_.empty()) o << "uniform float tarn_zero;\n";
  o << "void main() {\n  tarn_user_main();\n";
  if (!ps.colorOut_.empty()) o << "  " << ps.colorOut_ << " = " << ps.colorOut_ << " + tarn_zero;\n";
  if (!fog.empty())
    o << "  " << ps.colorOut_ << ".rgb = mix(tarn_fogColor.rgb, " << ps.colorOut_ << ".rgb, "
      << fog << ");\n";
  if (test) {
    // Same 0..255 quantised test as in GeneratePixelShader, applied to the user's colour output.
    o << "  float ab = floor(clamp(" << ps.colorOut_ << ".a, 0.0, 1.0) * 255.0 + 0.5);\n";
    if (k.alphaFunc == D3DCMP_NEVER) o << "  discard;\n";
    else o << "  if (!(ab " << kCmp[k.alphaFunc] << " tarn_alphaRef)) discard;\n";
  }
  o << "}\n";
  return o.str();
}

}  // namespace gfx
