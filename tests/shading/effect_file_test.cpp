/*
 * Checks the effect parser in shading. ParseEffect splits .fx text into parameters, samplers,
 * techniques and passes, and also keeps the HLSL text with the effect syntax blanked out.
 * ShaderSourceFor builds the source and entry point for one shader binding of a pass, and
 * HlslCompiler::Compile compiles it. ConvertStates maps state assignments to device state values.
 * The parameterised suites run every file in tests/shading/data and in resources with the compile
 * cache turned off.
 */
#include "shading/effect_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "render/gfx/d3d9types.h"

using namespace shading;

namespace {

std::string DataPath(const std::string& name) {
  // TARN_SOURCE_DIR names the source tree that the test data lives in.
  return std::string(TARN_SOURCE_DIR) + "/tests/shading/data/" + name;
}

// A file that cannot be read gives an empty string, which the corpus test rejects.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class EffectCorpus : public ::testing::TestWithParam<const char*> {
 protected:
  // The cache is turned off so that every Compile call really compiles, and it is turned back on
  // afterwards for other tests.
  void SetUp() override { HlslCompiler::SetCacheEnabled(false); }
  void TearDown() override { HlslCompiler::SetCacheEnabled(true); }
};

// Every technique of every corpus file parses, and every shader of every
// pass compiles through glslang and SPIRV-Cross.
TEST_P(EffectCorpus, ParsesAndCompilesEveryPass) {
  std::string text = ReadFile(DataPath(GetParam()));
  ASSERT_FALSE(text.empty());
  EffectSource fx;
  std::string error;
  ASSERT_TRUE(ParseEffect(text, &fx, &error)) << error;
  ASSERT_FALSE(fx.techniques.empty());
  // Blanking keeps line numbers, so compiler messages point at the file.
  EXPECT_EQ(std::count(fx.hlsl.begin(), fx.hlsl.end(), '\n'),
            std::count(text.begin(), text.end(), '\n'));
  EXPECT_EQ(fx.hlsl.find("compile "), std::string::npos);
  EXPECT_EQ(fx.hlsl.find("sampler_state"), std::string::npos);
  for (const auto& tech : fx.techniques) {
    ASSERT_FALSE(tech.passes.empty());
    for (const auto& pass : tech.passes) {
      for (const ShaderBinding* b : {&pass.vertexShader, &pass.pixelShader}) {
        // Shaders that are absent or set to NULL have nothing to compile.
        if (!b->present || b->isNull) continue;
        std::string hlsl, entry;
        ASSERT_TRUE(ShaderSourceFor(fx, *b, &hlsl, &entry, &error)) << error;
        CompileResult r = HlslCompiler::Compile(hlsl, entry, b->profile, GetParam());
        EXPECT_TRUE(r.ok) << GetParam() << " " << b->function << ": "
                          << (r.errors.empty() ? "" : r.errors[0]);
      }
      StateList states;
      std::vector<std::string> warnings;
      // Pass states are converted at stage 0.
      ConvertStates(pass.states, 0, &states, &warnings);
      // gtest evaluates the message only when the expectation fails, so warnings[0] is read only
      // when there is at least one warning.
      EXPECT_TRUE(warnings.empty()) << GetParam() << ": " << warnings[0];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, EffectCorpus,
                         ::testing::Values("pp_invert.fx", "wave_tint.fx", "transform.fx",
                                           "two_pass_blur.fx", "spill.fx", "cube_env.fx",
                                           "states_only.fx", "two_techniques.fx", "annotated.fx",
                                           "vs_only.fx", "matrix_check.fx"));

TEST(EffectFile, ParametersSemanticsAnnotationsAndInitialValues) {
  EffectSource fx;
  std::string error;
  ASSERT_TRUE(ParseEffect(ReadFile(DataPath("annotated.fx")), &fx, &error)) << error;
  const EffectParameter* b = fx.FindParameter("Brightness");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->initialValue.size(), 1u);
  EXPECT_FLOAT_EQ(b->initialValue[0], 0.25f);
  ASSERT_NE(b->FindAnnotation("uimin"), nullptr);
  // The lookup found "uimin" under the name UIMin, so annotation names are matched without regard
  // to case.
  EXPECT_EQ(b->FindAnnotation("UIMin")->value, "-1.0");
  EXPECT_EQ(b->FindAnnotation("UIWidget")->value, "slider");
  const EffectParameter* s = fx.FindParameter("Script");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->semantic, "STANDARDSGLOBAL");
  const EffectParameter* sepia = fx.FindParameter("Sepia");
  ASSERT_NE(sepia, nullptr);
  EXPECT_EQ(sepia->arraySize, 2);
  // Sepia has two elements and eight floats, which is four floats per element.
  EXPECT_EQ(sepia->FloatCount(), 8);
  EXPECT_EQ(sepia->initialValue.size(), 8u);
  const EffectParameter* notes = fx.FindParameter("Notes");
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->cls, EffectParameter::String);
  ASSERT_EQ(fx.techniques.size(), 1u);
  EXPECT_EQ(fx.techniques[0].annotations[0].value, "Pass=p0;");
  EXPECT_EQ(fx.techniques[0].passes[0].annotations[0].name, "Script");
}

TEST(EffectFile, TexturesSamplersAndPasses) {
  EffectSource fx;
  std::string error;
  ASSERT_TRUE(ParseEffect(ReadFile(DataPath("two_pass_blur.fx")), &fx, &error)) << error;
  const EffectParameter* tex = fx.FindParameter("SceneTex");
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->cls, EffectParameter::TextureAny);
  EXPECT_EQ(tex->FindAnnotation("SasResourceAddress")->value, "pattern.png");
  const EffectSampler* smp = fx.FindSampler("SceneSampler");
  ASSERT_NE(smp, nullptr);
  EXPECT_EQ(smp->texture, "SceneTex");
  StateList states;
  // Converting at stage 2 gives every resulting SamplerState stage 2.
  ConvertStates(smp->states, 2, &states, nullptr);
  StateList expected = {SamplerState(2, D3DSAMP_MINFILTER, D3DTEXF_LINEAR),
                        SamplerState(2, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR),
                        SamplerState(2, D3DSAMP_MIPFILTER, D3DTEXF_NONE),
                        SamplerState(2, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP),
                        SamplerState(2, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP)};
  EXPECT_EQ(states, expected);
  ASSERT_EQ(fx.techniques[0].passes.size(), 2u);
  const EffectPass& v = fx.techniques[0].passes[1];
  EXPECT_EQ(v.name, "Vertical");
  EXPECT_EQ(v.pixelShader.function, "Blur");
  ASSERT_EQ(v.pixelShader.args.size(), 1u);
  // Arguments to the compiled function are kept as text.
  EXPECT_EQ(v.pixelShader.args[0], "float2(0,1)");
  EXPECT_FALSE(v.vertexShader.present);
}

TEST(EffectFile, PassStatesConvertToDeviceValues) {
  EffectSource fx;
  std::string error;
  ASSERT_TRUE(ParseEffect(ReadFile(DataPath("states_only.fx")), &fx, &error)) << error;
  const EffectPass& p = fx.techniques[0].passes[0];
  EXPECT_TRUE(p.vertexShader.isNull);
  EXPECT_TRUE(p.pixelShader.isNull);
  StateList s;
  std::vector<std::string> warnings;
  ConvertStates(p.states, 0, &s, &warnings);
  EXPECT_TRUE(warnings.empty());
  StateList expected = {
      StageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE),
      StageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE),
      StageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE),
      StageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1),
      StageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR),
      SamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT),
      SamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR),
      RenderState(D3DRS_ALPHABLENDENABLE, 1),
      RenderState(D3DRS_SRCBLEND, D3DBLEND_ONE),
      RenderState(D3DRS_DESTBLEND, D3DBLEND_ONE),
      RenderState(D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT),
      RenderState(D3DRS_TEXTUREFACTOR, 0x80FFFFFFu),
      RenderState(D3DRS_CULLMODE, D3DCULL_NONE),
      RenderState(D3DRS_ZENABLE, D3DZB_FALSE),
      RenderState(D3DRS_COLORWRITEENABLE, 7),
  };
  EXPECT_EQ(s, expected);
  // Unknown states and values are reported, not guessed.
  std::vector<StateAssignment> odd = {{"Frobnicate", -1, "1", 4}, {"CullMode", -1, "Sideways", 5}};
  s.clear();
  warnings.clear();
  ConvertStates(odd, 0, &s, &warnings);
  EXPECT_TRUE(s.empty());
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].rfind("line 4:", 0), 0u);
}

TEST(EffectFile, CompileErrorsPointAtTheEffectLine) {
  const char* text =
      "float4 Bad(float2 uv : TEXCOORD0) : COLOR\n"
      "{\n"
      "    return missingFunction(uv);\n"
      "}\n"
      "technique T { pass { PixelShader = compile ps_2_0 Bad(); } }\n";
  EffectSource fx;
  std::string error;
  ASSERT_TRUE(ParseEffect(text, &fx, &error));
  std::string hlsl, entry;
  ASSERT_TRUE(ShaderSourceFor(fx, fx.techniques[0].passes[0].pixelShader, &hlsl, &entry, &error));
  CompileResult r = HlslCompiler::Compile(hlsl, entry, "ps_2_0", "bad.fx");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.errors[0].rfind("line 3: ", 0), 0u) << r.errors[0];
}

TEST(EffectFile, StructuralErrorsAreReportedWithTheirLine) {
  struct Case { const char* text; const char* where; };
  const Case cases[] = {
      {"technique T {\n pass { PixelShader = compile ps_2_0 ; }\n}\n", "line 2:"},
      {"technique T {\n pass P {\n  ZEnable = true\n }\n}\n", "line 4:"},
      {"float4 x\n", "line 1:"},
      {"technique T { notapass { } }", "line 1:"},
  };
  for (const Case& c : cases) {
    EffectSource fx;
    std::string error;
    EXPECT_FALSE(ParseEffect(c.text, &fx, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.where, 0), 0u) << c.text << " -> " << error;
  }
}

TEST(EffectFile, CompileArgumentCountIsChecked) {
  EffectSource fx;
  std::string error;
  // F has one uniform parameter, but the compile statement passes two arguments, so
  // ShaderSourceFor rejects the binding.
  ASSERT_TRUE(ParseEffect(
      "float4 F(float2 t : TEXCOORD0, uniform float k) : COLOR { return k; }\n"
      "technique T { pass { PixelShader = compile ps_2_0 F(1, 2); } }\n",
      &fx, &error));
  std::string hlsl, entry;
  EXPECT_FALSE(ShaderSourceFor(fx, fx.techniques[0].passes[0].pixelShader, &hlsl, &entry, &error));
  EXPECT_NE(error.find("uniform parameters"), std::string::npos) << error;
}

}  // namespace

namespace {

// Inherits the cache switching done by EffectCorpus.
class BuiltinEffect : public EffectCorpus {};

// The six effect files shipped in resources/ parse, compile and read their
// texel size from INVSCREENW / INVSCREENH where they sample neighbours.
TEST_P(BuiltinEffect, CompilesWithItsConstants) {
  std::string path = std::string(TARN_SOURCE_DIR) + "/resources/" + GetParam();
  EffectSource fx;
  std::string error;
  ASSERT_TRUE(ParseEffect(ReadFile(path), &fx, &error)) << error;
  ASSERT_EQ(fx.techniques.size(), 1u);
  for (const auto& pass : fx.techniques[0].passes) {
    std::string hlsl, entry;
    ASSERT_TRUE(ShaderSourceFor(fx, pass.pixelShader, &hlsl, &entry, &error)) << error;
    CompileResult r = HlslCompiler::Compile(hlsl, entry, pass.pixelShader.profile, GetParam());
    ASSERT_TRUE(r.ok) << GetParam() << ": " << (r.errors.empty() ? "" : r.errors[0]);
    // The first sampler must be bound at stage 0.
    ASSERT_FALSE(r.shader.samplers.empty());
    EXPECT_EQ(r.shader.samplers[0].stage, 0);
    std::string name = GetParam();
    // heat2.fx is the only file exempt from the texel-size check.
    if (name != "heat2.fx") {
      bool texel = r.shader.FindUniform("INVSCREENW") || r.shader.FindUniform("INVSCREENH");
      EXPECT_TRUE(texel) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Resources, BuiltinEffect,
                         ::testing::Values("blurxglow.fx", "blurx.fx", "blury.fx", "boxblur.fx",
                                           "heat1.fx", "heat2.fx"));

}  // namespace
