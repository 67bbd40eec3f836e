/*
 * Turns a render-state script's `shader` element into a flat list of render, sampler and
 * texture-stage states, using the keyword converters defined here, and collects the attributes of
 * its optional vertex and pixel shader elements. ParseScriptFile loads the XML and hands the
 * top-level element to ParseScriptElement, which appends states in a fixed order that becomes the
 * recording order. CompileScriptShader is separate: it is called later with one collected shader
 * element and reads and compiles that element's HLSL file. Each converter maps a missing or
 * unknown keyword to its own fallback value, so parsing never fails on a bad value.
 */
#include "shading/render_state_script.h"

#include <strings.h>
#include <tinyxml.h>

#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/xml.h"
#include "render/gfx/d3d9types.h"
#include "shading/d3d_names.h"

namespace shading {
namespace {

using Named = shading::NamedValue;

// Linear, case-insensitive search of a keyword table. Both null text and a word not in the table
// give `fallback`, so the duplicate check of a keyword that equals the fallback is not needed.
template <size_t N>
uint32_t Match(const char* text, const Named (&table)[N], uint32_t fallback) {
  if (!text) return fallback;
  for (const Named& n : table)
    if (strcasecmp(text, n.name) == 0) return n.value;
  return fallback;
}

// None of these tables lists its own fallback (ALWAYS, ONE, ADD, LINEAR, WRAP): such a word is not
// found and still yields the same value through the fallback.
const Named kCompare[] = {{"NEVER", D3DCMP_NEVER}, {"LESS", D3DCMP_LESS}, {"EQUAL", D3DCMP_EQUAL},
                          {"LESSEQUAL", D3DCMP_LESSEQUAL}, {"GREATER", D3DCMP_GREATER},
                          {"NOTEQUAL", D3DCMP_NOTEQUAL}, {"GREATEREQUAL", D3DCMP_GREATEREQUAL}};
const Named kBlend[] = {{"ZERO", D3DBLEND_ZERO}, {"SRCCOLOR", D3DBLEND_SRCCOLOR},
                        {"INVSRCCOLOR", D3DBLEND_INVSRCCOLOR}, {"SRCALPHA", D3DBLEND_SRCALPHA},
                        {"INVSRCALPHA", D3DBLEND_INVSRCALPHA}, {"DESTALPHA", D3DBLEND_DESTALPHA},
                        {"INVDESTALPHA", D3DBLEND_INVDESTALPHA}, {"DESTCOLOR", D3DBLEND_DESTCOLOR},
                        {"INVDESTCOLOR", D3DBLEND_INVDESTCOLOR}, {"SRCALPHASAT", D3DBLEND_SRCALPHASAT},
                        {"BOTHSRCALPHA", D3DBLEND_BOTHSRCALPHA},
                        {"BOTHINVSRCALPHA", D3DBLEND_BOTHINVSRCALPHA},
                        {"BLENDFACTOR", D3DBLEND_BLENDFACTOR},
                        {"INVBLENDFACTOR", D3DBLEND_INVBLENDFACTOR}};
const Named kBlendOp[] = {{"SUBTRACT", D3DBLENDOP_SUBTRACT}, {"REVSUBTRACT", D3DBLENDOP_REVSUBTRACT},
                          {"MIN", D3DBLENDOP_MIN}, {"MAX", D3DBLENDOP_MAX}};
const Named kFilter[] = {{"NONE", D3DTEXF_NONE}, {"POINT", D3DTEXF_POINT},
                         {"ANISOTROPIC", D3DTEXF_ANISOTROPIC}};
const Named kAddress[] = {{"MIRROR", D3DTADDRESS_MIRROR}, {"CLAMP", D3DTADDRESS_CLAMP},
                          {"BORDER", D3DTADDRESS_BORDER}, {"MIRRORONCE", D3DTADDRESS_MIRRORONCE}};
const Named kTextureArg[] = {{"DIFFUSE", 0}, {"CURRENT", 1}, {"TEXTURE", 2}, {"TFACTOR", 3},
                             {"SPECULAR", 4}, {"TEMP", 5}, {"CONSTANT", 6}, {"SELECTMASK", 15}};

// Reads a child element's text; absent when the element or its text is missing.
const char* Text(const TiXmlNode* node, const char* name) { return XmlText(node, name, nullptr); }

}  // namespace

// Only FALSE and USEW are recognised. Anything else, including a null text, enables the depth
// buffer.
uint32_t ScriptZEnable(const char* t) {
  if (t && strcasecmp(t, "FALSE") == 0) return D3DZB_FALSE;
  if (t && strcasecmp(t, "USEW") == 0) return D3DZB_USEW;
  return D3DZB_TRUE;
}
uint32_t ScriptCompare(const char* t) { return Match(t, kCompare, D3DCMP_ALWAYS); }
uint32_t ScriptFillMode(const char* t) {
  if (t && strcasecmp(t, "POINT") == 0) return D3DFILL_POINT;
  if (t && strcasecmp(t, "WIREFRAME") == 0) return D3DFILL_WIREFRAME;
  return D3DFILL_SOLID;
}
uint32_t ScriptCullMode(const char* t) {
  if (t && strcasecmp(t, "CCW") == 0) return D3DCULL_CCW;
  if (t && strcasecmp(t, "CW") == 0) return D3DCULL_CW;
  return D3DCULL_NONE;
}
uint32_t ScriptShadeMode(const char* t) {
  return t && strcasecmp(t, "FLAT") == 0 ? D3DSHADE_FLAT : D3DSHADE_GOURAUD;
}
// Only a case-insensitive TRUE gives 1. Any other word, such as YES or 1, gives 0.
uint32_t ScriptBool(const char* t) { return t && strcasecmp(t, "TRUE") == 0 ? 1 : 0; }
uint32_t ScriptBlend(const char* t) { return Match(t, kBlend, D3DBLEND_ONE); }
uint32_t ScriptBlendOp(const char* t) { return Match(t, kBlendOp, D3DBLENDOP_ADD); }
uint32_t ScriptFilter(const char* t) { return Match(t, kFilter, D3DTEXF_LINEAR); }
uint32_t ScriptAddress(const char* t) { return Match(t, kAddress, D3DTADDRESS_WRAP); }
uint32_t ScriptTextureOp(const char* t) {
  return Match(t, shading::kTextureOpNames, D3DTOP_SELECTARG1);
}
uint32_t ScriptTextureArg(const char* t) {
  if (!t) return 0;
  uint32_t modifier = 0;
  // One upper-case modifier letter may lead: I (complement), A (alpha replicate).
  if (t[0] == 'I' || t[0] == 'A') {
    uint32_t m = t[0] == 'I' ? D3DTA_COMPLEMENT : D3DTA_ALPHAREPLICATE;
    for (const Named& n : kTextureArg)
      if (strcasecmp(t + 1, n.name) == 0) return n.value | m;
    modifier = m;
    return modifier;  // an unknown word after the letter: DIFFUSE plus the modifier
  }
  return Match(t, kTextureArg, 0u);
}
// Reads hex digits after an optional 0x prefix and stops at the first other character, so "FF80zz"
// gives 0xFF80. With more than eight digits the left shift drops the leading ones, which keeps
// only the last eight.
uint32_t ScriptHex(const char* t) {
  if (!t) return 0;
  if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t += 2;
  uint32_t v = 0;
  for (; *t; t++) {
    int d;
    if (*t >= '0' && *t <= '9') d = *t - '0';
    else if (*t >= 'a' && *t <= 'f') d = *t - 'a' + 10;
    else if (*t >= 'A' && *t <= 'F') d = *t - 'A' + 10;
    else break;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  return v;
}
// Goes through atoi, so "-1" becomes 0xFFFFFFFF and text with no leading number gives 0.
uint32_t ScriptInteger(const char* t) { return t ? static_cast<uint32_t>(atoi(t)) : 0; }
// Stores the parsed float's bit pattern in the 32-bit state value, so a parsed 1.0 is stored as
// 0x3F800000. A null text is parsed as "0".
uint32_t ScriptDecimal(const char* t) {
  float f = ParseFloat(t ? t : "0");
  uint32_t v;
  memcpy(&v, &f, 4);
  return v;
}

// When an element is missing, `absent` stands in for its text. A null `absent` means the state is
// not recorded at all, so the device keeps whatever value it had. The order of the calls below is
// the order the states are recorded.
void ParseScriptElement(const TiXmlElement* shader, RenderStateScript* out) {
  StateList& s = out->states;
  auto rs = [&](const char* name, uint32_t state, uint32_t (*conv)(const char*),
                const char* absent) {
    const char* t = Text(shader, name);
    if (!t) t = absent;
    if (t) s.push_back(RenderState(state, conv(t)));
  };
  rs("ZENABLE", D3DRS_ZENABLE, ScriptZEnable, nullptr);
  rs("ZFUNC", D3DRS_ZFUNC, ScriptCompare, nullptr);
  rs("TEXTUREFACTOR", D3DRS_TEXTUREFACTOR, ScriptHex, "FFFFFFFF");
  rs("BLENDFACTOR", D3DRS_BLENDFACTOR, ScriptHex, "FFFFFFFF");
  rs("FILLMODE", D3DRS_FILLMODE, ScriptFillMode, "SOLID");
  rs("CULLMODE", D3DRS_CULLMODE, ScriptCullMode, "NONE");
  rs("SHADEMODE", D3DRS_SHADEMODE, ScriptShadeMode, nullptr);
  rs("ALPHABLENDENABLE", D3DRS_ALPHABLENDENABLE, ScriptBool, nullptr);
  rs("ALPHATESTENABLE", D3DRS_ALPHATESTENABLE, ScriptBool, nullptr);
  rs("ALPHAREF", D3DRS_ALPHAREF, ScriptInteger, "0");
  rs("ALPHAFUNC", D3DRS_ALPHAFUNC, ScriptCompare, nullptr);
  rs("SRCBLEND", D3DRS_SRCBLEND, ScriptBlend, nullptr);
  rs("DESTBLEND", D3DRS_DESTBLEND, ScriptBlend, nullptr);
  rs("BLENDOP", D3DRS_BLENDOP, ScriptBlendOp, nullptr);
  rs("POINTSPRITEENABLE", D3DRS_POINTSPRITEENABLE, ScriptBool, nullptr);
  rs("POINTSCALEENABLE", D3DRS_POINTSCALEENABLE, ScriptBool, nullptr);
  rs("POINTSIZE", D3DRS_POINTSIZE, ScriptDecimal, nullptr);
  rs("POINTSIZE_MIN", D3DRS_POINTSIZE_MIN, ScriptDecimal, nullptr);
  rs("POINTSCALE_A", D3DRS_POINTSCALE_A, ScriptDecimal, nullptr);
  rs("POINTSCALE_B", D3DRS_POINTSCALE_B, ScriptDecimal, nullptr);
  rs("POINTSCALE_C", D3DRS_POINTSCALE_C, ScriptDecimal, nullptr);

  // STAGE0 to STAGE3 are looked up by name, and a missing stage is skipped without ending the
  // loop. A stage that is present records all its defaulted states, even for elements it leaves
  // out.
  bool anyStage = false;
  for (int n = 0; n < 4; n++) {
    char name[16];
    snprintf(name, sizeof name, "STAGE%d", n);
    const TiXmlElement* st = shader->FirstChildElement(name);
    if (!st) continue;
    anyStage = true;
    auto samp = [&](const char* el, uint32_t state, uint32_t (*conv)(const char*), const char* absent) {
      const char* t = Text(st, el);
      if (!t) t = absent;
      if (t) s.push_back(SamplerState(n, state, conv(t)));
    };
    auto tss = [&](const char* el, uint32_t state, uint32_t (*conv)(const char*), const char* absent) {
      const char* t = Text(st, el);
      if (!t) t = absent;
      if (t) s.push_back(StageState(n, state, conv(t)));
    };
    samp("MINFILTER", D3DSAMP_MINFILTER, ScriptFilter, "LINEAR");
    samp("MAGFILTER", D3DSAMP_MAGFILTER, ScriptFilter, "LINEAR");
    samp("ADDRESSU", D3DSAMP_ADDRESSU, ScriptAddress, "WRAP");
    samp("ADDRESSV", D3DSAMP_ADDRESSV, ScriptAddress, "WRAP");
    samp("ADDRESSW", D3DSAMP_ADDRESSW, ScriptAddress, "WRAP");
    samp("BORDERCOLOR", D3DSAMP_BORDERCOLOR, ScriptHex, nullptr);
    tss("COLOROP", D3DTSS_COLOROP, ScriptTextureOp, "SELECTARG1");
    tss("COLORARG1", D3DTSS_COLORARG1, ScriptTextureArg, "TEXTURE");
    tss("COLORARG2", D3DTSS_COLORARG2, ScriptTextureArg, "TEXTURE");
    tss("COLORARG0", D3DTSS_COLORARG0, ScriptTextureArg, "TEXTURE");
    tss("ALPHAOP", D3DTSS_ALPHAOP, ScriptTextureOp, "SELECTARG1");
    tss("ALPHAARG1", D3DTSS_ALPHAARG1, ScriptTextureArg, "TEXTURE");
    tss("ALPHAARG2", D3DTSS_ALPHAARG2, ScriptTextureArg, "TEXTURE");
    tss("ALPHAARG0", D3DTSS_ALPHAARG0, ScriptTextureArg, "TEXTURE");
    tss("BUMPENVMAT00", D3DTSS_BUMPENVMAT00, ScriptDecimal, nullptr);
    tss("BUMPENVMAT01", D3DTSS_BUMPENVMAT01, ScriptDecimal, nullptr);
    tss("BUMPENVMAT10", D3DTSS_BUMPENVMAT10, ScriptDecimal, nullptr);
    tss("BUMPENVMAT11", D3DTSS_BUMPENVMAT11, ScriptDecimal, nullptr);
    tss("BUMPENVLSCALE", D3DTSS_BUMPENVLSCALE, ScriptDecimal, nullptr);
    tss("BUMPENVLOFFSET", D3DTSS_BUMPENVLOFFSET, ScriptDecimal, nullptr);
    tss("TEXCOORDINDEX", D3DTSS_TEXCOORDINDEX, ScriptInteger, "0");
  }
  // A script with no STAGEn element at all still gets linear filtering on stage 0 and a colour
  // operation that passes the stage-0 texture through.
  if (!anyStage) {
    s.push_back(SamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR));
    s.push_back(SamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR));
    s.push_back(StageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1));
    s.push_back(StageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE));
  }
  // Only the attributes that are present are copied. A missing attribute leaves an empty string,
  // and an element without a `file` attribute is still marked present.
  for (int k = 0; k < 2; k++) {
    const TiXmlElement* e = shader->FirstChildElement(k == 0 ? "vertexshader" : "pixelshader");
    ScriptShaderElement& dst = k == 0 ? out->vertexShader : out->pixelShader;
    if (!e) continue;
    dst.present = true;
    const char* a;
    if ((a = e->Attribute("file"))) dst.file = a;
    if ((a = e->Attribute("version"))) dst.version = a;
    if ((a = e->Attribute("function"))) dst.function = a;
  }
}

// The output is reset first, so a false return leaves an empty script. A null file name fails
// before any load is tried.
bool ParseScriptFile(const char* fileName, RenderStateScript* out) {
  *out = RenderStateScript();
  TiXmlDocument doc;
  if (!fileName || !LoadXmlFile(doc, fileName)) return false;
  const TiXmlNode* node = doc.FirstChild("shader");
  // The first child named `shader` must also be an element. A non-element node of that name counts
  // as absent.
  if (!node || !node->ToElement()) return false;
  ParseScriptElement(node->ToElement(), out);
  return true;
}

// The profile is checked against the requested stage only when ParseProfile recognises it. An
// unrecognised profile goes on to the compiler, which reports it among its own messages.
bool CompileScriptShader(const ScriptShaderElement& e, bool vertex, CompiledShader* out) {
  const char* kind = vertex ? "VertexShader" : "PixelShader";
  std::string source;
  CompileResult r;
  ReadResult read = ReadShowFile(e.file.c_str(), &source, kMaxTextFileBytes, "shader source");
  if (read == ReadResult::Ok) {
    ShaderStage stage;
    if (ParseProfile(e.version, &stage) && (stage == ShaderStage::Vertex) != vertex) {
      r.errors.push_back("profile " + e.version + " does not make a " + kind);
    } else {
      r = HlslCompiler::Compile(source, e.function, e.version, e.file);
    }
  } else {
    // A read failure is reported through the same error list, so it is logged with the same
    // two-line format as a compile failure.
    r.errors.push_back(read == ReadResult::Missing ? "file not found" : "not read");
  }
  if (r.ok) {
    *out = std::move(r.shader);
    return true;
  }
  LogPrintf("ERR: Can't load %s from %s\n", kind, e.file.c_str());
  for (const std::string& m : r.errors) LogPrintf("ERR: %s: %s\n", e.file.c_str(), m.c_str());
  return false;
}

}  // namespace shading
