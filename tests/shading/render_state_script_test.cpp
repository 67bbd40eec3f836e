/*
 * Checks the XML render-state script reader. It covers the keyword functions that turn a script
 * word into a Direct3D 9 value, the parse of a shader element into an ordered StateList of render,
 * sampler and texture-stage records, and the reading of script files that name shaders to compile.
 * Keyword functions fall back to a fixed value for words they do not know, so a misspelt word
 * still yields a state. ParseXml builds a new RenderStateScript for each call and returns only its
 * states, so tests compare whole lists, order included.
 */
#include "shading/render_state_script.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>

#include "platform/files.h"
#include "render/gfx/d3d9types.h"

using namespace shading;

namespace {

struct Row { const char* text; uint32_t expected; };

// f is any keyword function taking a C string; what labels the table in failure messages.
void CheckTable(uint32_t (*f)(const char*), std::initializer_list<Row> rows, const char* what) {
  for (const Row& r : rows) EXPECT_EQ(f(r.text), r.expected) << what << " '" << r.text << "'";
}

TEST(ScriptKeywords, RenderStateTables) {
  // Matching ignores case. Any word other than FALSE or USEW, the empty string included, gives
  // D3DZB_TRUE.
  CheckTable(ScriptZEnable, {{"FALSE", D3DZB_FALSE}, {"false", D3DZB_FALSE}, {"USEW", D3DZB_USEW},
                             {"TRUE", D3DZB_TRUE}, {"yes", D3DZB_TRUE}, {"", D3DZB_TRUE}}, "ZENABLE");
  // An unknown word gives 8, the same as ALWAYS.
  CheckTable(ScriptCompare, {{"NEVER", 1}, {"LESS", 2}, {"EQUAL", 3}, {"lessequal", 4},
                             {"GREATER", 5}, {"NOTEQUAL", 6}, {"GREATEREQUAL", 7},
                             {"ALWAYS", 8}, {"sometimes", 8}}, "ZFUNC");
  CheckTable(ScriptFillMode, {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}, {"dots", 3}}, "FILLMODE");
  // An unknown word gives 1, the same as NONE.
  CheckTable(ScriptCullMode, {{"CCW", 3}, {"cw", 2}, {"NONE", 1}, {"both", 1}}, "CULLMODE");
  CheckTable(ScriptShadeMode, {{"FLAT", 1}, {"GOURAUD", 2}, {"PHONG", 2}}, "SHADEMODE");
  // Only TRUE, in any case, gives 1; "1" and "yes" give 0, although ZENABLE accepts "yes".
  CheckTable(ScriptBool, {{"TRUE", 1}, {"true", 1}, {"1", 0}, {"yes", 0}, {"FALSE", 0}}, "bool");
  // An unknown word gives 2, the same as ONE.
  CheckTable(ScriptBlend,
             {{"ZERO", 1}, {"ONE", 2}, {"SRCCOLOR", 3}, {"INVSRCCOLOR", 4}, {"SRCALPHA", 5},
              {"INVSRCALPHA", 6}, {"DESTALPHA", 7}, {"INVDESTALPHA", 8}, {"DESTCOLOR", 9},
              {"INVDESTCOLOR", 10}, {"SRCALPHASAT", 11}, {"BOTHSRCALPHA", 12},
              {"BOTHINVSRCALPHA", 13}, {"BLENDFACTOR", 14}, {"INVBLENDFACTOR", 15},
              {"whatever", 2}}, "SRCBLEND");
  CheckTable(ScriptBlendOp, {{"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5},
                             {"ADD", 1}, {"mix", 1}}, "BLENDOP");
  // Reads hex digits after an optional 0x or 0X prefix and stops at the first other character:
  // "12zz" gives 0x12, "zz" gives 0.
  CheckTable(ScriptHex, {{"FFFFFFFF", 0xFFFFFFFFu}, {"0x80FF0000", 0x80FF0000u}, {"12zz", 0x12u},
                         {"zz", 0u}, {"0X1a", 0x1Au}}, "hex");
  // Stops at the first non-digit, so "7.9" gives 7 and "x" gives 0.
  CheckTable(ScriptInteger, {{"128", 128u}, {"x", 0u}, {"7.9", 7u}}, "integer");
  float f;
  for (const char* t : {"2,5", "2.5"}) {
    // ScriptDecimal returns the bit pattern of a float, not the number itself, and accepts a comma
    // or a point as the decimal mark; memcpy turns the bits back into a float.
    uint32_t bits = ScriptDecimal(t);
    memcpy(&f, &bits, 4);
    EXPECT_FLOAT_EQ(f, 2.5f) << t;
  }
}

TEST(ScriptKeywords, StageTables) {
  // An unknown word gives 2, the same as LINEAR.
  CheckTable(ScriptFilter, {{"NONE", 0}, {"POINT", 1}, {"ANISOTROPIC", 3}, {"LINEAR", 2},
                            {"GAUSSIANQUAD", 2}}, "filter");
  // An unknown word gives 1, the same as WRAP.
  CheckTable(ScriptAddress, {{"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}, {"MIRRORONCE", 5},
                             {"WRAP", 1}, {"repeat", 1}}, "address");
  CheckTable(ScriptTextureOp,
             {{"DISABLE", 1}, {"SELECTARG1", 2}, {"SELECTARG2", 3}, {"MODULATE", 4},
              {"MODULATE2X", 5}, {"MODULATE4X", 6}, {"ADD", 7}, {"ADDSIGNED", 8},
              {"ADDSIGNED2X", 9}, {"SUBTRACT", 10}, {"ADDSMOOTH", 11}, {"BLENDDIFFUSEALPHA", 12},
              {"BLENDTEXTUREALPHA", 13}, {"BLENDFACTORALPHA", 14}, {"BLENDTEXTUREALPHAPM", 15},
              {"BLENDCURRENTALPHA", 16}, {"PREMODULATE", 17}, {"MODULATEALPHA_ADDCOLOR", 18},
              {"MODULATECOLOR_ADDALPHA", 19}, {"MODULATEINVALPHA_ADDCOLOR", 20},
              {"MODULATEINVCOLOR_ADDALPHA", 21}, {"BUMPENVMAP", 22}, {"BUMPENVMAPLUMINANCE", 23},
              {"DOTPRODUCT3", 24}, {"MULTIPLYADD", 25}, {"LERP", 26}, {"modulate", 4},
              {"blend", 2}}, "op");
  CheckTable(ScriptTextureArg,
             {{"DIFFUSE", 0}, {"CURRENT", 1}, {"TEXTURE", 2}, {"TFACTOR", 3}, {"SPECULAR", 4},
              {"TEMP", 5}, {"CONSTANT", 6}, {"SELECTMASK", 15}, {"texture", 2},
              {"ITEXTURE", 18}, {"ATFACTOR", 35}, {"itexture", 0}, {"ICURRENT", 17},
              {"IBOGUS", 16}, {"bogus", 0}}, "arg");
}

// Returns only the states. A document with no shader root records a test failure and returns an
// empty list.
StateList ParseXml(const char* xml) {
  TiXmlDocument doc;
  doc.Parse(xml);
  RenderStateScript s;
  const TiXmlElement* e = doc.FirstChildElement("shader");
  EXPECT_NE(e, nullptr);
  if (e) ParseScriptElement(e, &s);
  return s.states;
}

// Even an empty shader records nine defaults in a fixed order: render states first, then the stage
// 0 sampler and texture-stage records.
TEST(ScriptParse, EmptyShaderRecordsOnlyDefaults) {
  StateList expected = {
      RenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu), RenderState(D3DRS_BLENDFACTOR, 0xFFFFFFFFu),
      RenderState(D3DRS_FILLMODE, D3DFILL_SOLID), RenderState(D3DRS_CULLMODE, D3DCULL_NONE),
      RenderState(D3DRS_ALPHAREF, 0),
      SamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR),
      SamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR),
      StageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1),
      StageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE)};
  EXPECT_EQ(ParseXml("<shader/>"), expected);
  // An element with no text counts as absent.
  EXPECT_EQ(ParseXml("<shader><ZENABLE/><SRCBLEND></SRCBLEND></shader>"), expected);
}

TEST(ScriptParse, RecordedValuesAndOrder) {
  // The expected order is not the order of the XML. ZENABLE comes first even though SRCBLEND is
  // written first, and ALPHAREF 128 takes the place of the default 0 rather than adding a record.
  // The lower-case zenable element is not matched, so ZENABLE stays TRUE.
  StateList s = ParseXml(
      "<shader><SRCBLEND>ONE</SRCBLEND><DESTBLEND>BLENDFACTOR</DESTBLEND>"
      "<ZENABLE>yes</ZENABLE><POINTSIZE>2,5</POINTSIZE><ALPHAREF>128</ALPHAREF>"
      "<zenable>FALSE</zenable></shader>");
  float f = 2.5f;
  uint32_t bits;
  // POINTSIZE is stored as the bit pattern of 2.5f, read from "2,5".
  memcpy(&bits, &f, 4);
  StateList expected = {
      RenderState(D3DRS_ZENABLE, D3DZB_TRUE),  // element names are case-sensitive
      RenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu), RenderState(D3DRS_BLENDFACTOR, 0xFFFFFFFFu),
      RenderState(D3DRS_FILLMODE, D3DFILL_SOLID), RenderState(D3DRS_CULLMODE, D3DCULL_NONE),
      RenderState(D3DRS_ALPHAREF, 128), RenderState(D3DRS_SRCBLEND, D3DBLEND_ONE),
      RenderState(D3DRS_DESTBLEND, D3DBLEND_BLENDFACTOR), RenderState(D3DRS_POINTSIZE, bits),
      SamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR),
      SamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR),
      StageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1),
      StageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE)};
  EXPECT_EQ(s, expected);
}

// A STAGE2 element yields its own full set of defaults, which the given values replace (ITEXTURE
// gives 18). No stage 0 sampler or texture-stage records appear, unlike with the empty shader.
TEST(ScriptParse, Stage2AloneRecordsStage2WithDefaults) {
  StateList s = ParseXml(
      "<shader><STAGE2><COLORARG1>ITEXTURE</COLORARG1><ADDRESSU>CLAMP</ADDRESSU>"
      "<BORDERCOLOR>FF00FF00</BORDERCOLOR></STAGE2></shader>");
  StateList stage;
  for (const auto& r : s)
    if (r.kind != StateRecord::Render) stage.push_back(r);
  StateList expected = {
      SamplerState(2, D3DSAMP_MINFILTER, D3DTEXF_LINEAR),
      SamplerState(2, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR),
      SamplerState(2, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP),
      SamplerState(2, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP),
      SamplerState(2, D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP),
      SamplerState(2, D3DSAMP_BORDERCOLOR, 0xFF00FF00u),
      StageState(2, D3DTSS_COLOROP, D3DTOP_SELECTARG1),
      StageState(2, D3DTSS_COLORARG1, 18),
      StageState(2, D3DTSS_COLORARG2, D3DTA_TEXTURE),
      StageState(2, D3DTSS_COLORARG0, D3DTA_TEXTURE),
      StageState(2, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1),
      StageState(2, D3DTSS_ALPHAARG1, D3DTA_TEXTURE),
      StageState(2, D3DTSS_ALPHAARG2, D3DTA_TEXTURE),
      StageState(2, D3DTSS_ALPHAARG0, D3DTA_TEXTURE),
      StageState(2, D3DTSS_TEXCOORDINDEX, 0)};
  EXPECT_EQ(stage, expected);
}

TEST(ScriptParse, TexCoordIndexDefaultsToZeroOnEveryStage) {
  // Each STAGEn element, even an empty one, records TEXCOORDINDEX, by default 0. Stages not named
  // in the XML get no record.
  StateList s = ParseXml("<shader><STAGE1/><STAGE3><TEXCOORDINDEX>2</TEXCOORDINDEX></STAGE3></shader>");
  std::vector<std::pair<int, uint32_t>> tci;
  for (const auto& r : s)
    if (r.kind == StateRecord::TextureStage && r.state == D3DTSS_TEXCOORDINDEX)
      tci.push_back({r.stage, r.value});
  EXPECT_EQ(tci, (std::vector<std::pair<int, uint32_t>>{{1, 0}, {3, 2}}));
}

TEST(ScriptParse, FilesThatAreNotScriptsAreDeclinedAndShadersRead) {
  RenderStateScript s;
  // Both a missing file and a file that is not XML make ParseScriptFile return false.
  EXPECT_FALSE(ParseScriptFile("/nonexistent/x.xml", &s));
  std::string dir = std::string(TARN_SOURCE_DIR) + "/tests/shading/data/";
  EXPECT_FALSE(ParseScriptFile((dir + "pp_invert.fx").c_str(), &s));  // HLSL is not XML
  ASSERT_TRUE(ParseScriptFile((dir + "script_with_shaders.xml").c_str(), &s));
  EXPECT_TRUE(s.vertexShader.present);
  EXPECT_EQ(s.vertexShader.function, "vs_main");
  EXPECT_EQ(s.vertexShader.version, "vs_1_1");
  EXPECT_EQ(s.pixelShader.file, "script_shaders.hlsl");
  // The shader file is named relative to the data directory, so that directory is pushed before
  // compiling and popped afterwards.
  PushDirectory(dir.c_str());
  CompiledShader vs, ps, bad;
  // The bool argument is true for the vertex shader and false for the pixel shader.
  EXPECT_TRUE(CompileScriptShader(s.vertexShader, true, &vs));
  EXPECT_TRUE(CompileScriptShader(s.pixelShader, false, &ps));
  // A copy that differs only in naming an absent entry function must fail to compile.
  ScriptShaderElement broken = s.pixelShader;
  broken.function = "does_not_exist";
  EXPECT_FALSE(CompileScriptShader(broken, false, &bad));
  PopDirectory();
}

}  // namespace
