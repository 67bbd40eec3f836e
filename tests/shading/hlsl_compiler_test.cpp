/*
 * Checks the HLSL-to-GLSL compiler through its static interface. It covers profile parsing,
 * reflection of uniforms, inputs, outputs and samplers, error reporting, the on-disk compile
 * cache, and copying Direct3D-layout values into the packed register array. Each test gets a fresh
 * temporary directory from the fixture, and its cache subdirectory becomes the compiler's cache
 * location with caching on and statistics reset, so compile and hit counts start at zero. kPair
 * holds one vertex and one pixel entry point whose outputs and inputs share semantics, so both
 * stages can be checked against the same names.
 */
#include "shading/hlsl_compiler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

using namespace shading;

namespace {

class HlslCompilerTest : public ::testing::Test {
 protected:
  // Cache directory, cache flag and statistics are process-wide settings on HlslCompiler, so they
  // are set here before any Compile in the test body; a new directory per test means no test can
  // hit records left by another.
  void SetUp() override {
    // mkdtemp replaces the trailing six X characters in place, so the template must be a writable
    // array rather than a pointer to a literal.
    char tmpl[] = "/tmp/tarn-shc-XXXXXX";
    dir_ = mkdtemp(tmpl);
    HlslCompiler::SetCacheDirectory(dir_ + "/cache");
    HlslCompiler::SetCacheEnabled(true);
    HlslCompiler::ResetStats();
  }
  // Removes the whole tree, including every cache record the test wrote.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// The globals cover each reflection case tested below: a matrix with default packing, a row_major
// matrix, a float2 array, scalars with semantics and one sampler; vs_main writes TEXCOORD0 and
// COLOR0, which ps_main reads.
const char* kPair = R"(
float4x4 WorldViewProj : WORLDVIEWPROJECTION;
float Time : TIME;
float4 Colour : WAVE;
row_major float4x4 Rows;
float2 Offsets[3];
sampler2D Tex;
struct VSOUT { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 col : COLOR0; };
VSOUT vs_main(float4 p : POSITION, float2 uv : TEXCOORD0) {
  VSOUT o; o.pos = mul(mul(p, WorldViewProj), Rows); o.uv = uv + Offsets[1]; o.col = Colour; return o;
}
float4 ps_main(float2 uv : TEXCOORD0, float4 c : COLOR0) : COLOR { return tex2D(Tex, uv) * c + Time; }
)";

// Upper-case names such as VS_3_0 are accepted; shader model 4 and 5, and the empty string, return
// false. For rows whose ok is false the stage column is never read.
TEST_F(HlslCompilerTest, ProfilesSelectTheStage) {
  struct Case { const char* profile; bool ok; ShaderStage stage; };
  const Case cases[] = {
      {"vs_1_1", true, ShaderStage::Vertex}, {"vs_2_0", true, ShaderStage::Vertex},
      {"VS_3_0", true, ShaderStage::Vertex}, {"ps_1_1", true, ShaderStage::Pixel},
      {"ps_1_4", true, ShaderStage::Pixel},  {"ps_2_0", true, ShaderStage::Pixel},
      {"ps_3_0", true, ShaderStage::Pixel},  {"ps_4_0", false, ShaderStage::Pixel},
      {"vs_5_0", false, ShaderStage::Pixel}, {"", false, ShaderStage::Pixel},
  };
  for (const Case& c : cases) {
    // Preset so the comparison never reads an unset value if ParseProfile leaves it alone.
    ShaderStage s = ShaderStage::Pixel;
    EXPECT_EQ(ParseProfile(c.profile, &s), c.ok) << c.profile;
    if (c.ok) {
      EXPECT_EQ(s, c.stage) << c.profile;
    }
  }
}

TEST_F(HlslCompilerTest, VertexShaderReflectsUniformsAndSemantics) {
  CompileResult r = HlslCompiler::Compile(kPair, "vs_main", "vs_1_1", "pair.hlsl");
  ASSERT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0]);
  const CompiledShader& s = r.shader;
  EXPECT_EQ(s.stage, ShaderStage::Vertex);
  EXPECT_NE(s.glsl.find("#version 330"), std::string::npos);
  EXPECT_NE(s.glsl.find("gl_Position"), std::string::npos);
  const ShaderUniform* wvp = s.FindUniform("WorldViewProj");
  ASSERT_NE(wvp, nullptr);
  EXPECT_EQ(wvp->rows, 4);
  EXPECT_EQ(wvp->columns, 4);
  // A matrix without row_major is reported column-major, the HLSL default.
  EXPECT_TRUE(wvp->columnMajor);
  const ShaderUniform* rows = s.FindUniform("Rows");
  ASSERT_NE(rows, nullptr);
  EXPECT_FALSE(rows->columnMajor);
  const ShaderUniform* offs = s.FindUniform("Offsets");
  ASSERT_NE(offs, nullptr);
  EXPECT_EQ(offs->arraySize, 3);
  EXPECT_EQ(offs->arrayStride, 16u);  // one register per element, as Direct3D 9 packs
  ASSERT_EQ(s.inputs.size(), 2u);
  EXPECT_EQ(s.inputs[0].semantic, "POSITION");
  // The index digit is split off: TEXCOORD0 is reported as semantic "TEXCOORD", with the index
  // kept in its own field.
  EXPECT_EQ(s.inputs[1].semantic, "TEXCOORD");
  EXPECT_NE(s.glsl.find(VertexInputName("TEXCOORD", 0)), std::string::npos);
  bool sawVarying = false;
  for (const auto& o : s.outputs)
    if (o.semantic == "COLOR" && o.index == 0) sawVarying = o.name == VaryingName("COLOR", 0);
  EXPECT_TRUE(sawVarying);
}

TEST_F(HlslCompilerTest, PixelShaderInputsLinkBySemanticName) {
  // Called without a file name, so that argument has a default.
  CompileResult r = HlslCompiler::Compile(kPair, "ps_main", "ps_2_0");
  ASSERT_TRUE(r.ok);
  // The pixel stage declares its inputs under the same VaryingName names the vertex stage writes,
  // so the two stages link by name and need no location table.
  EXPECT_NE(r.shader.glsl.find("in vec2 " + VaryingName("TEXCOORD", 0)), std::string::npos)
      << r.shader.glsl;
  EXPECT_NE(r.shader.glsl.find("in vec4 " + VaryingName("COLOR", 0)), std::string::npos);
  ASSERT_EQ(r.shader.samplers.size(), 1u);
  EXPECT_EQ(r.shader.samplers[0].name, "Tex");
  // Tex has no register annotation, yet it is placed on stage 0.
  EXPECT_EQ(r.shader.samplers[0].stage, 0);
  ASSERT_EQ(r.shader.outputs.size(), 1u);
  EXPECT_EQ(r.shader.outputs[0].semantic, "COLOR");
  EXPECT_EQ(r.shader.outputs[0].location, 0);
}

TEST_F(HlslCompilerTest, Dx9SamplerFormsCompile) {
  const char* src = R"(
sampler s0 : register(s1);
samplerCUBE env;
uniform half4 tint;
static const float k = 0.5;
float4 ps(in float2 t : TEXCOORD0, float3 n : TEXCOORD1) : COLOR0 {
  half4 c = tex2D(s0, t) * k + texCUBE(env, n) + tex2Dlod(s0, float4(t, 0, 0)) + tex2Dproj(s0, float4(t, 0, 1));
  return lerp(c, tint, saturate(dot(c.rgb, float3(0.3, 0.59, 0.11))));
})";
  // Samplers declared with an explicit register, samplerCUBE, half types and tex2Dlod or tex2Dproj
  // must all be accepted by ps_3_0.
  CompileResult r = HlslCompiler::Compile(src, "ps", "ps_3_0");
  ASSERT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0]);
  ASSERT_EQ(r.shader.samplers.size(), 2u);
  for (const auto& smp : r.shader.samplers) {
    if (smp.name == "s0") {
      // register(s1) sets the stage; the stage of env is not checked.
      EXPECT_EQ(smp.stage, 1);
      EXPECT_EQ(smp.kind, ShaderSampler::Tex2D);
    } else {
      EXPECT_EQ(smp.name, "env");
      EXPECT_EQ(smp.kind, ShaderSampler::TexCube);
    }
  }
}

TEST_F(HlslCompilerTest, ErrorsCarryTheCompilersLineAndReason) {
  const char* src = "float4 ps(float2 t : TEXCOORD0) : COLOR\n{\n  return undefinedThing(t);\n}\n";
  CompileResult r = HlslCompiler::Compile(src, "ps", "ps_2_0", "bad.fx");
  EXPECT_FALSE(r.ok);
  ASSERT_FALSE(r.errors.empty());
  EXPECT_EQ(r.errors[0].rfind("line 3: ", 0), 0u) << r.errors[0];
  EXPECT_NE(r.errors[0].find("undefinedThing"), std::string::npos) << r.errors[0];

  CompileResult noEntry = HlslCompiler::Compile(kPair, "missing_main", "ps_2_0");
  EXPECT_FALSE(noEntry.ok);
  EXPECT_FALSE(noEntry.errors.empty());
  CompileResult badProfile = HlslCompiler::Compile(kPair, "ps_main", "fx_2_0");
  EXPECT_FALSE(badProfile.ok);
}

// Hits are keyed on at least source, entry and profile. compiles counts real compilations and
// cacheHits counts reuses; after two identical calls that gives 1 and 1.
TEST_F(HlslCompilerTest, SecondCompileIsACacheHitWithTheSameResult) {
  CompileResult first = HlslCompiler::Compile(kPair, "vs_main", "vs_2_0");
  ASSERT_TRUE(first.ok);
  EXPECT_FALSE(first.fromCache);
  CompileResult second = HlslCompiler::Compile(kPair, "vs_main", "vs_2_0");
  ASSERT_TRUE(second.ok);
  EXPECT_TRUE(second.fromCache);
  EXPECT_EQ(second.shader.glsl, first.shader.glsl);
  EXPECT_EQ(second.shader.uniforms.size(), first.shader.uniforms.size());
  EXPECT_EQ(second.shader.inputs.size(), first.shader.inputs.size());
  EXPECT_EQ(HlslCompiler::GetStats().compiles, 1);
  EXPECT_EQ(HlslCompiler::GetStats().cacheHits, 1);
  // Another entry point is another program.
  CompileResult ps = HlslCompiler::Compile(kPair, "ps_main", "ps_2_0");
  EXPECT_FALSE(ps.fromCache);
  // A changed source is recompiled; a damaged record is ignored, not trusted.
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "/cache")) {
    // Cutting every record to 20 bytes leaves files too short to hold a whole record. The next
    // compile must notice this, recompile rather than load, and still give identical GLSL.
    std::filesystem::resize_file(e.path(), 20);
  }
  CompileResult again = HlslCompiler::Compile(kPair, "vs_main", "vs_2_0");
  ASSERT_TRUE(again.ok);
  EXPECT_FALSE(again.fromCache);
  EXPECT_EQ(again.shader.glsl, first.shader.glsl);
}

// ScatterValue takes a value in Direct3D order (row r, column c at 4r + c) and writes it into a
// float array of globalsVec4Count registers. The uniform's offset is in bytes, so offset / 4 is
// its first float.
TEST_F(HlslCompilerTest, ScatterKeepsDirect3DMatrixMeaning) {
  CompileResult r = HlslCompiler::Compile(kPair, "vs_main", "vs_2_0");
  ASSERT_TRUE(r.ok);
  const ShaderUniform& m = *r.shader.FindUniform("WorldViewProj");
  float d3d[16];
  for (int i = 0; i < 16; i++) d3d[i] = static_cast<float>(i);  // row r, col c = 4r + c
  // Filled with -1 so any float not written can be told apart.
  std::vector<float> regs(r.shader.globalsVec4Count * 4, -1.0f);
  HlslCompiler::ScatterValue(m, d3d, 16, regs.data(), static_cast<int>(regs.size()));
  // Column-major packing: register c holds column c (HLSL's default).
  for (int row = 0; row < 4; row++)
    for (int col = 0; col < 4; col++)
      EXPECT_EQ(regs[m.offset / 4 + col * 4 + row], d3d[row * 4 + col]);
  const ShaderUniform& rows = *r.shader.FindUniform("Rows");
  HlslCompiler::ScatterValue(rows, d3d, 16, regs.data(), static_cast<int>(regs.size()));
  // A row_major matrix is copied in Direct3D order unchanged.
  for (int i = 0; i < 16; i++) EXPECT_EQ(regs[rows.offset / 4 + i], d3d[i]);
  // An array of float2 takes tightly packed floats, one element per register.
  const ShaderUniform& offs = *r.shader.FindUniform("Offsets");
  const float pairs[6] = {1, 2, 3, 4, 5, 6};
  HlslCompiler::ScatterValue(offs, pairs, 6, regs.data(), static_cast<int>(regs.size()));
  // The second element, 3 and 4, lands at floats 4 and 5 because each element starts on a new
  // 16-byte register.
  EXPECT_EQ(regs[offs.offset / 4 + 4], 3.0f);
  EXPECT_EQ(regs[offs.offset / 4 + 5], 4.0f);
  EXPECT_EQ(regs[offs.offset / 4 + 6], -1.0f);  // padding untouched
}

}  // namespace
