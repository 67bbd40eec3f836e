// FilterShader on the headless device: variables written into their shader
// constants, the parameter table, extra textures on stages 1 to 3, one quad
// per pass, and the failures that leave the show running.
#include <gtest/gtest.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/headless_renderer.h"
#include "engine/log_capture.h"
#include "filter_classes/filter_shader.h"
#include "framework/filter_factory.h"
#include "render/constant_table.h"
#include "render/gfx/device.h"
#include "render/resource_cache.h"
#include "shading/hlsl_compiler.h"
#include "support/temp_dir.h"

namespace {

// Expected colour, each channel 0–255.
struct Rgb {
  int r, g, b;
};
::testing::AssertionResult Near(uint32_t got, Rgb want, int tolerance = 3) {
  // Reads red, green and blue from bits 16, 8 and 0 of an ARGB pixel. Alpha is ignored.
  Rgb g{int((got >> 16) & 0xFF), int((got >> 8) & 0xFF), int(got & 0xFF)};
  // Each channel may be off by tolerance to allow for rounding of shader outputs. For example 0.25
  // × 255 = 63.75 is expected as 64.
  if (std::abs(g.r - want.r) <= tolerance && std::abs(g.g - want.g) <= tolerance &&
      std::abs(g.b - want.b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << g.r << ", " << g.g << ", " << g.b
                                       << "), want (" << want.r << ", " << want.g << ", "
                                       << want.b << ")";
}

// A 4 x 4 PNG of one colour (stored uncompressed).
std::string SolidPng(uint8_t r, uint8_t g, uint8_t b);

class FilterShaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests are skipped, not failed, where no headless renderer can be made.
    renderer_ = HeadlessRenderer();
    if (!renderer_) GTEST_SKIP() << "no GL context on the offscreen video driver";
    // Compiled shaders are cached inside the test's own temporary directory.
    shading::HlslCompiler::SetCacheDirectory(dir_.file("cache"));
    BuildConstantTable();
    // The working directory is saved and then switched to the temp dir, so file names in the XML
    // resolve there. TearDown switches back.
    ASSERT_TRUE(getcwd(home_, sizeof home_));
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    // 640 × 480 render texture used as the filter's input through output_.
    source_ = GetResourceCache()->CreateRenderTexture(640, 480, D3DFMT_A8R8G8B8, false, true,
                                                      false, 0);
    output_.textureId = source_;
    // BuildConstantTable zeroed INVSCREENW/H; the renderer writes them when it
    // selects a target, so select the back buffer afresh whatever an earlier
    // test left selected.
    renderer_->SetRenderTarget(source_);
    renderer_->SetRenderTarget(-1);
  }
  void TearDown() override {
    // A skipped SetUp acquired nothing, so there is nothing to release.
    if (!renderer_) return;
    // Destroys the filter before its source texture is released and before the working directory
    // is restored.
    filter_.reset();
    GetResourceCache()->ReleaseTexture(source_);
    EXPECT_EQ(chdir(home_), 0);
  }
  // Loads a `filter` element written as XML text (files named in it are
  // relative to the test's directory).
  FilterShader* LoadDefinition(const std::string& xml) {
    // Returns null when the text has no filter element or Load rejects it. The rejected object
    // stays in filter_ until the next load or TearDown.
    TiXmlDocument doc;
    doc.Parse(xml.c_str());
    filter_ = std::make_unique<FilterShader>();
    if (!doc.FirstChildElement("filter") || !filter_->Load(doc.FirstChildElement("filter")))
      return nullptr;
    return filter_.get();
  }
  uint32_t RenderCentre(D3DCOLOR clear = 0xFF000000) {
    // Each call clears the back buffer to clear (opaque black by default), draws the filter over
    // source_ and samples the centre pixel (320, 240).
    renderer_->SetRenderTarget(-1);
    renderer_->Clear(true, true, clear, 1.0f);
    renderer_->BeginScene();
    filter_->Render(*renderer_, output_, 1.0f);
    renderer_->EndScene();
    return BackBufferPixel(*renderer_, 320, 240);
  }

  Renderer* renderer_ = nullptr;
  TempDir dir_;
  // getcwd fails on a path longer than this buffer, which fails the SetUp assertion.
  char home_[4096] = "";
  int source_ = -1;
  EffectOutput output_;
  std::unique_ptr<FilterShader> filter_;
};

// Pixel shader showing VAR1, VAR2 and VAR3 as red, green and blue.
const char* kShowVars =
    "float a : VAR1; float b : VAR2; float c : VAR3;\n"
    "float4 P(float2 uv : TEXCOORD0) : COLOR { return float4(a, b, c, 1); }\n"
    "technique T { pass { PixelShader = compile ps_2_0 P(); } }\n";

TEST_F(FilterShaderTest, VariablesReachTheirConstantsBeforeEveryDraw) {
  dir_.Write("vars.fx", kShowVars);
  FilterShader* f = LoadDefinition(
      "<filter filterclass=\"FilterShader\"><name>Vars</name><shader>vars.fx</shader>"
      "<var varclass=\"SLIDER\"><name>Amount</name><register>VAR3</register><value>0.25</value></var>"
      "<var varclass=\"combo_box\"><name>Mode</name><register>VAR1</register><value>2</value>"
      "<option>a</option><option>b</option><option></option></var>"
      "<var varclass=\"EDIT_BOX\"><name>Text</name><register>VAR2</register></var>"
      "<var varclass=\"CHECK_BOX\"><name>On</name><register>VAR2</register><value>1</value></var>"
      "<var varclass=\"SLIDER\"><name>Width</name><register>INVSCREENW</register><value>0.75</value></var>"
      "</filter>");
  ASSERT_NE(f, nullptr);
  // Five var elements give five entries. INVSCREENW counts like the others.
  EXPECT_EQ(f->varCount, 5);
  const ParamDesc* t = f->GetParamTable();
  EXPECT_EQ(t[0].kind, SLIDER);
  EXPECT_EQ(t[1].kind, COMBO_BOX);
  EXPECT_EQ(t[1].optionCount, 3);
  // An empty option element is kept as an empty string rather than dropped.
  EXPECT_STREQ(t[1].options[2], "");
  EXPECT_EQ(t[2].index, 2);  // the EDIT_BOX takes its position
  EXPECT_EQ(t[3].kind, CHECK_BOX);
  EXPECT_EQ(t[3].index, 3);
  // Entry 4 is the INVSCREENW slider, so the end marker follows at 5.
  EXPECT_EQ(t[5].kind, PARAM_END);

  // COMBO_BOX 2 is written as 2.0 (saturates red), VAR2 from the check box,
  // SLIDER 0.25 on VAR3.
  EXPECT_TRUE(Near(RenderCentre(), {255, 255, 64}));
  // VAR1 holds the combo box's index as a float, and VAR3 holds the first slider's value.
  float v = 0;
  GetConstant(SC_VAR1, &v);
  EXPECT_FLOAT_EQ(v, 2.0f);
  GetConstant(SC_VAR1 + 2, &v);
  EXPECT_FLOAT_EQ(v, 0.25f);
  // INVSCREENW keeps the renderer's own value.
  GetConstant(SC_INVSCREENW, &v);
  // The slider's 0.75 does not stick. The renderer's 1/640 for the 640-wide back buffer is what
  // the shader sees.
  EXPECT_FLOAT_EQ(v, 1.0f / 640.0f);

  // Values stay until SetParam changes them, every frame.
  SetConstantValue(SC_VAR1 + 2, 0.9f);
  // Blue is still 64: the filter writes VAR3 = 0.25 again before the draw, overriding the 0.9 set
  // by hand.
  EXPECT_TRUE(Near(RenderCentre(), {255, 255, 64}));
  float half = 0.5f;
  f->SetParam(0, &half);
  int32_t zero = 0;
  f->SetParam(1, &zero);
  uint8_t off[4] = {0, 0, 0, 0};
  f->SetParam(3, off);
  // Slider 0.5 gives blue 128, combo index 0 gives red 0, and the unchecked box gives green 0.
  EXPECT_TRUE(Near(RenderCentre(), {0, 0, 128}));
  // A checked box reads as 1.0, not as the bits of a float.
  uint8_t on[4] = {1, 0, 0, 0};
  f->SetParam(3, on);
  float got;
  // The check box is stored as a float in four bytes. Setting it from the byte 1 must yield 1.0.
  std::memcpy(&got, f->GetParam(3), 4);
  EXPECT_FLOAT_EQ(got, 1.0f);
  // Outside the table: ignored.
  f->SetParam(-1, &half);
  f->SetParam(5, &half);
  f->SetParam(1000, &half);
  EXPECT_EQ(f->GetParam(5), nullptr);
  EXPECT_EQ(f->GetParam(-1), nullptr);
  const char* text = "text";
  f->SetParam(2, &text);
  // Green is 255 again from the box checked above, so the edit box's text, sharing VAR2, does not
  // override it. Blue is still 0.5.
  EXPECT_TRUE(Near(RenderCentre(), {0, 255, 128}));
}

TEST_F(FilterShaderTest, NoVariablesGiveOnlyTheEndMarker) {
  dir_.Write("vars.fx", kShowVars);
  FilterShader* f = LoadDefinition("<filter><shader>vars.fx</shader></filter>");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->varCount, 0);
  EXPECT_EQ(f->GetParamTable()[0].kind, PARAM_END);
  // No var writes VAR1, so a value set by hand survives to the draw and shows as red 128.
  SetConstantValue(SC_VAR1, 0.5f);
  // Red 128 comes from the 0.5 set by hand on VAR1.
  EXPECT_TRUE(Near(RenderCentre(), {128, 0, 0}));
}

TEST_F(FilterShaderTest, ExtraTexturesGoToStagesInDocumentOrder) {
  dir_.Write("stages.fx",
             "sampler2D s1 : register(s1); sampler2D s2 : register(s2); sampler2D s3 : register(s3);\n"
             "float4 P(float2 uv : TEXCOORD0) : COLOR\n"
             "{ return float4(tex2D(s1, uv).r, tex2D(s2, uv).g, tex2D(s3, uv).b, 1); }\n"
             "technique T { pass { PixelShader = compile ps_2_0 P(); } }\n");
  dir_.Write("red.png", SolidPng(255, 0, 0));
  dir_.Write("green.png", SolidPng(0, 255, 0));
  dir_.Write("blue.png", SolidPng(0, 0, 255));
  dir_.Write("white.png", SolidPng(255, 255, 255));
  {
    LogCapture log;
    FilterShader* f = LoadDefinition(
        "<filter><name>Four</name><shader>stages.fx</shader>"
        "<texture file=\"red.png\"/><texture file=\"green.png\"/><texture file=\"blue.png\"/>"
        "<texture file=\"white.png\"/></filter>");
    ASSERT_NE(f, nullptr);
    std::string text = log.Text();
    // Must appear exactly once, as the next checks verify, however many textures are beyond the
    // third.
    const std::string warning = "WAR: FilterShader Four specified more than 3 textures, discarding rest\n";
    size_t first = text.find(warning);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(warning, first + 1), std::string::npos);
    // Red, green and blue all received valid ids, for stages 1 to 3.
    for (int id : f->textureIds) EXPECT_GE(id, 0);
    int next = GetResourceCache()->nextTextureId;
    // The blue texture is the last one created, so the fourth file never got an id.
    EXPECT_EQ(f->textureIds[2], next - 1);  // white.png never loaded
    // Stage 1 supplies red, stage 2 green and stage 3 blue, so the three solid textures make
    // white.
    EXPECT_TRUE(Near(RenderCentre(), {255, 255, 255}));
  }
  {
    LogCapture log;
    FilterShader* f = LoadDefinition(
        "<filter><name>Gap</name><shader>stages.fx</shader>"
        "<texture file=\"missing.png\"/><texture/><texture file=\"blue.png\"/></filter>");
    ASSERT_NE(f, nullptr);
    // Both the missing file and the texture element without a file attribute are logged, and each
    // leaves its slot at -1.
    EXPECT_TRUE(log.Contains("ERR: Can't load texture missing.png from FilterShader Gap\n"));
    EXPECT_TRUE(log.Contains("ERR: Texture file not specified from FilterShader Gap\n"));
    EXPECT_EQ(f->textureIds[0], -1);
    EXPECT_EQ(f->textureIds[1], -1);
    EXPECT_GE(f->textureIds[2], 0);
    // Stages 1 and 2 are cleared (an empty stage reads black); blue keeps stage 3.
    EXPECT_TRUE(Near(RenderCentre(), {0, 0, 255}));
  }
}

TEST_F(FilterShaderTest, EveryPassDrawsTheQuadWithTheFiltersBlendStates) {
  dir_.Write("two.fx",
             "float4 A(float2 uv : TEXCOORD0) : COLOR { return float4(0.25, 0, 0, 1); }\n"
             "float4 B(float2 uv : TEXCOORD0) : COLOR { return float4(0, 0.5, 0, 1); }\n"
             "technique T { pass a { PixelShader = compile ps_2_0 A(); }\n"
             "              pass b { PixelShader = compile ps_2_0 B(); AlphaBlendEnable = false; } }\n");
  FilterShader* f = LoadDefinition("<filter><shader>two.fx</shader></filter>");
  ASSERT_NE(f, nullptr);
  // Additive output: the clear adds blue 64, pass a adds red 0.25 (64) and pass b adds green 0.5
  // (128).
  output_.blendMode = 1;  // additive: both passes add up over the clear colour
  uint64_t before = renderer_->device->Stats().draws;
  // Green and red both survive, so pass b blends additively despite its own AlphaBlendEnable =
  // false.
  EXPECT_TRUE(Near(RenderCentre(0xFF000040), {64, 128, 64}));
  // One quad per pass gives two draws.
  EXPECT_EQ(renderer_->device->Stats().draws - before, 2u);
}

TEST_F(FilterShaderTest, ShaderFailuresLeaveThePlainFilterAndTheShowGoesOn) {
  dir_.Write("broken.fx",
             "float4 P(float2 uv : TEXCOORD0) : COLOR\n"
             "{\n"
             "    return missingValue;\n"
             "}\n"
             "technique T { pass { PixelShader = compile ps_2_0 P(); } }\n");
  dir_.Write("broken.xml",
             "<filter filterclass=\"FilterShader\"><name>Broken</name><shader>broken.fx</shader></filter>");
  dir_.Write("noshader.xml", "<filter filterclass=\"FilterShader\"><name>None</name></filter>");
  LogCapture log;
  std::unique_ptr<FilterBasic> broken = LoadFilterFile("broken.xml");
  ASSERT_NE(broken, nullptr);
  // The compile error yields a loaded filter that is not a FilterShader, rather than a failed
  // load.
  EXPECT_EQ(dynamic_cast<FilterShader*>(broken.get()), nullptr);
  EXPECT_TRUE(broken->loaded);
  std::string text = log.Text();
  EXPECT_NE(text.find("ERR: Can't load D3D Effect file broken.fx\n"), std::string::npos) << text;
  // The compiler's message, with the faulting line and identifier, is passed through to the log.
  EXPECT_NE(text.find("line 3:"), std::string::npos) << text;
  EXPECT_NE(text.find("missingValue"), std::string::npos) << text;
  EXPECT_NE(text.find("ERR: Can't load Shader broken.fx from Filter Broken\n"), std::string::npos);

  std::unique_ptr<FilterBasic> none = LoadFilterFile("noshader.xml");
  EXPECT_EQ(dynamic_cast<FilterShader*>(none.get()), nullptr);
  // A filter with no shader element is not a FilterShader, and it logs no shader-load error.
  EXPECT_EQ(log.Text().find("from Filter None"), std::string::npos);

  // The factory knows the class.
  std::unique_ptr<FilterBasic> made = CreateFilter("filtershader");
  EXPECT_NE(dynamic_cast<FilterShader*>(made.get()), nullptr);
}

// ------------------------------------------------------------------ PNG

uint32_t Crc(const std::string& data) {
  // Bitwise CRC-32, as PNG chunks require: reflected polynomial 0xEDB88320, start and final XOR
  // all ones.
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char ch : data) {
    c ^= ch;
    // 0u − (c & 1) is all ones when the low bit is set and 0 otherwise, which picks the polynomial
    // without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}
uint32_t Adler(const std::string& data) {
  // Adler-32 checksum for the zlib trailer. Both sums are kept modulo 65521.
  uint32_t a = 1, b = 0;
  for (unsigned char ch : data) {
    a = (a + ch) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}
std::string Be32(uint32_t v) {
  // Big-endian: the most significant byte comes first.
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string Chunk(const std::string& type, const std::string& data) {
  // The length field counts only the data, while the CRC covers the type and the data.
  return Be32(uint32_t(data.size())) + type + data + Be32(Crc(type + data));
}

std::string SolidPng(uint8_t r, uint8_t g, uint8_t b) {
  std::string raw;
  for (int y = 0; y < 4; ++y) {
    // Each of the 4 rows starts with filter byte 0, followed by 4 RGBA pixels: 4 × 17 = 68 bytes.
    raw += '\0';
    for (int x = 0; x < 4; ++x) raw += std::string{char(r), char(g), char(b), char(255)};
  }
  // zlib stream with one stored block.
  std::string z = "\x78\x01";
  // Header byte of a final stored (uncompressed) block.
  z += '\x01';
  // LEN 68 follows, little-endian, then NLEN, its ones' complement.
  uint16_t len = uint16_t(raw.size());
  z += char(len & 0xFF);
  z += char(len >> 8);
  z += char(~len & 0xFF);
  z += char((~len >> 8) & 0xFF);
  z += raw;
  // The zlib trailer is the Adler-32 of the uncompressed bytes, big-endian.
  z += Be32(Adler(raw));
  // 4 × 4 pixels, bit depth 8, colour type 6 (RGBA), with compression, filter and interlace
  // methods all 0.
  std::string ihdr = Be32(4) + Be32(4) + std::string{8, 6, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", z) +
         Chunk("IEND", "");
}

}  // namespace
