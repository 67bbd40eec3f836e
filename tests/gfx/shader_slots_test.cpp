// Programmable slots: GLSL 330 vertex and pixel shaders matched to each other
// and to the fixed-function stages by Direct3D semantic.
#include "gfx_fixture.h"

using namespace gfxtest;

namespace {

// Written the way SPIRV-Cross emits HLSL entry points.
const char* kVS = R"(#version 330
uniform vec4 scale;
layout(location = 0) in vec4 in_var_POSITION;
layout(location = 1) in vec2 in_var_TEXCOORD0;
out vec2 out_var_TEXCOORD0;
out vec4 out_var_COLOR0;
void main() {
  gl_Position = in_var_POSITION * scale;
  out_var_TEXCOORD0 = in_var_TEXCOORD0;
  out_var_COLOR0 = vec4(0.0, 1.0, 0.0, 1.0);
}
)";
const char* kPS = R"(#version 330
uniform vec4 tint;
uniform sampler2D tex;
in vec2 in_var_TEXCOORD0;
layout(location = 0) out vec4 out_var_SV_Target;
void main() { out_var_SV_Target = texture(tex, in_var_TEXCOORD0) * tint; }
)";

gfx::ShaderDesc VSDesc() {
  return {kVS,
          {{D3DDECLUSAGE_POSITION, 0, "in_var_POSITION"}, {D3DDECLUSAGE_TEXCOORD, 0, "in_var_TEXCOORD0"}},
          {{D3DDECLUSAGE_TEXCOORD, 0, "out_var_TEXCOORD0"}, {D3DDECLUSAGE_COLOR, 0, "out_var_COLOR0"}},
          "test.vs"};
}
gfx::ShaderDesc PSDesc() {
  return {kPS, {{D3DDECLUSAGE_TEXCOORD, 0, "in_var_TEXCOORD0"}},
          {{D3DDECLUSAGE_COLOR, 0, "out_var_SV_Target"}}, "test.ps"};
}

struct ClipVertex {
  float x, y, z, w;
  float u, v;
};

}  // namespace

TEST_F(GfxTest, PixelShaderFedByFixedFunctionVertexStage) {
  gfx::PixelShader* ps = nullptr;
  ASSERT_EQ(dev->CreatePixelShader(PSDesc(), &ps), D3D_OK);
  EXPECT_GE(ps->GetUniformIndex("tint"), 0);
  EXPECT_EQ(ps->GetUniformIndex("missing"), -1);
  gfx::Texture* t = SolidTexture(0xFFFF8040);
  dev->SetTexture(1, t);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetPixelShader(ps);
  const float tint[4] = {0.5f, 1, 1, 1};
  EXPECT_EQ(dev->SetPixelShaderUniform("tint", tint, 4), D3D_OK);
  EXPECT_EQ(dev->SetPixelShaderSampler("tex", 1), D3D_OK);
  ASSERT_EQ(Quad(-0.5f, -0.5f, 7.5f, 7.5f), D3D_OK);
  EXPECT_TRUE(Near(Pixel(3, 3), 0xFF808040)) << std::hex << Pixel(3, 3);
  // Alpha test applies to the shader's output.
  const float clear[4] = {1, 1, 1, 0};
  ps->SetUniform("tint", clear, 4);
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
  dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  Quad(-0.5f, -0.5f, 7.5f, 7.5f);
  EXPECT_TRUE(Near(Pixel(3, 3), 0xFF808040));
  dev->SetPixelShader(nullptr);
  ps->Release();
}

TEST_F(GfxTest, VertexShaderWithPixelShaderAndWithFixedFunction) {
  gfx::VertexShader* vs = nullptr;
  gfx::PixelShader* ps = nullptr;
  ASSERT_EQ(dev->CreateVertexShader(VSDesc(), &vs), D3D_OK);
  ASSERT_EQ(dev->CreatePixelShader(PSDesc(), &ps), D3D_OK);
  const D3DVERTEXELEMENT9 el[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                  {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                  D3DDECL_END()};
  gfx::VertexDeclaration* decl = nullptr;
  ASSERT_EQ(dev->CreateVertexDeclaration(el, &decl), D3D_OK);
  // Texture: top half red, bottom half blue.
  gfx::Texture* t = MakeTexture(4, 4, [](int, int y) { return y < 2 ? 0xFFFF0000u : 0xFF0000FFu; });
  dev->SetTexture(0, t);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetVertexDeclaration(decl);
  dev->SetVertexShader(vs);
  dev->SetPixelShader(ps);
  const float one[4] = {1, 1, 1, 1};
  vs->SetUniform("scale", one, 4);
  ps->SetUniform("tint", one, 4);
  // Clip y = +1 is the top of the target; v = 0 the top of the texture.
  ClipVertex q[4] = {{-1, 1, 0.5f, 1, 0, 0}, {1, 1, 0.5f, 1, 1, 0}, {1, -1, 0.5f, 1, 1, 1},
                     {-1, -1, 0.5f, 1, 0, 1}};
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(ClipVertex)), D3D_OK);
  EXPECT_EQ(Pixel(320, 10), 0xFFFF0000u);
  EXPECT_EQ(Pixel(320, 470), 0xFF0000FFu);
  // Uniforms belong to the shader: scale 0.5 shrinks the quad.
  const float half[4] = {0.5f, 0.5f, 1, 1};
  vs->SetUniform("scale", half, 4);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(ClipVertex));
  EXPECT_EQ(Pixel(320, 10), 0xFF000000u);
  EXPECT_EQ(Pixel(320, 200), 0xFFFF0000u);
  // Vertex shader with the fixed-function pixel stage: COLOR0 is the diffuse.
  dev->SetPixelShader(nullptr);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(ClipVertex));
  EXPECT_EQ(Pixel(320, 240), 0xFF00FF00u);
  // ... and TEXCOORD0 feeds stage 0.
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(ClipVertex));
  EXPECT_EQ(Pixel(320, 200), 0xFFFF0000u);
  EXPECT_EQ(Pixel(320, 300), 0xFF0000FFu);
  dev->SetVertexShader(nullptr);
  vs->Release();
  ps->Release();
  decl->Release();
  // A shader that does not compile is refused with a message.
  gfx::PixelShader* bad = nullptr;
  gfx::ShaderDesc broken = PSDesc();
  broken.glsl = "#version 330\nvoid main() { nonsense; }\n";
  broken.inputs.clear();
  EXPECT_EQ(dev->CreatePixelShader(broken, &bad), gfx::GFXERR_SHADER);
  EXPECT_EQ(bad, nullptr);
}

// A filter loaded and replaced again and again creates and releases its
// shaders each time: the programs linked for them go with them, or a long
// show grows by the driver's compiled code on every load.
TEST_F(GfxTest, ReleasedShadersTakeTheirLinkedProgramsWithThem) {
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  size_t kept = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    gfx::PixelShader* ps = nullptr;
    ASSERT_EQ(dev->CreatePixelShader(PSDesc(), &ps), D3D_OK);
    dev->SetPixelShader(ps);
    ASSERT_EQ(Quad(-0.5f, -0.5f, 7.5f, 7.5f), D3D_OK);
    dev->SetPixelShader(nullptr);
    ps->Release();
    ASSERT_EQ(Quad(-0.5f, -0.5f, 7.5f, 7.5f), D3D_OK);  // fixed function again
    if (round == 0) kept = dev->ProgramsKept();
    EXPECT_EQ(dev->ProgramsKept(), kept);
  }
}
