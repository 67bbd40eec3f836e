// Fixed-function vertex processing: fog, lights, point sprites and point
// scale, against the Direct3D 9 formulas.
#include "gfx_fixture.h"

using namespace gfxtest;

namespace {
D3DMATRIX Diag(float x, float y, float z) {
  D3DMATRIX m{};
  m._11 = x;
  m._22 = y;
  m._33 = z;
  m._44 = 1;
  return m;
}
struct PosColour {
  float x, y, z;
  D3DCOLOR c;
};
}  // namespace

class FixedFunctionTest : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    if (HasFatalFailure()) return;
    const D3DVERTEXELEMENT9 pc[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                    {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                    D3DDECL_END()};
    ASSERT_EQ(dev->CreateVertexDeclaration(pc, &pcDecl), D3D_OK);
    // x, y scaled by 1/25 to clip space, z by 1/100: view depth d lands at d/100.
    D3DMATRIX proj = Diag(1 / 25.0f, 1 / 25.0f, 1 / 100.0f);
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  }
  void TearDown() override {
    if (pcDecl) pcDecl->Release();
    GfxTest::TearDown();
  }
  // Quad at view depth z with corners (+-h, +-h).
  void DepthQuad(float h, float z, D3DCOLOR c) {
    PosColour v[4] = {{-h, h, z, c}, {h, h, z, c}, {h, -h, z, c}, {-h, -h, z, c}};
    dev->SetVertexDeclaration(pcDecl);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(PosColour)), D3D_OK);
  }
  gfx::VertexDeclaration* pcDecl = nullptr;
};

// Linear vertex fog with view depth and with range (distance to the eye).
TEST_F(FixedFunctionTest, LinearVertexFogAndRangeFog) {
  dev->SetRenderState(D3DRS_LIGHTING, 0);
  dev->SetRenderState(D3DRS_FOGENABLE, 1);
  dev->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
  dev->SetRenderState(D3DRS_FOGSTART, F2U(10.0f));
  dev->SetRenderState(D3DRS_FOGEND, F2U(50.0f));
  struct Case {
    bool range;
    double f;
  } cases[] = {{false, (50 - 30) / 40.0}, {true, (50 - std::sqrt(20 * 20 * 2 + 30 * 30.0)) / 40.0}};
  for (const auto& c : cases) {
    dev->SetRenderState(D3DRS_RANGEFOGENABLE, c.range);
    DepthQuad(20, 30, 0xFFFFFFFF);
    uint32_t want = Argb(1, c.f, c.f, 1);  // f x white + (1 - f) x blue
    EXPECT_TRUE(Near(Pixel(320, 240), want)) << "range " << c.range << std::hex << " got "
                                             << Pixel(320, 240) << " want " << want;
  }
  // Beyond FOGEND: all fog colour; fog off: untouched.
  dev->SetRenderState(D3DRS_RANGEFOGENABLE, 0);
  DepthQuad(20, 60, 0xFFFFFFFF);
  EXPECT_TRUE(Near(Pixel(320, 240), 0xFF0000FF));
  dev->SetRenderState(D3DRS_FOGENABLE, 0);
  DepthQuad(20, 40, 0xFFFFFFFF);
  EXPECT_EQ(Pixel(320, 240), 0xFFFFFFFFu);
}

// A point light with range and attenuation on a lit quad facing it.
TEST_F(FixedFunctionTest, PointLightRangeAndAttenuation) {
  dev->SetVertexDeclaration(litDecl);
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_POINT;
  l.Diffuse = {1.0f, 0.5f, 0.25f, 1};
  l.Ambient = {0.1f, 0.1f, 0.1f, 1};
  l.Position = {0, 0, 0};
  l.Range = 100;
  l.Attenuation1 = 0.1f;
  dev->SetLight(0, &l);
  dev->LightEnable(0, 1);
  D3DMATERIAL9 m{};
  m.Ambient = {1, 0, 0, 1};
  dev->SetMaterial(&m);
  dev->SetRenderState(D3DRS_AMBIENT, 0xFF000020);  // global ambient blue 32/255
  // Corners (+-5, +-5, 10) with normals towards the light: all at the same
  // distance, so the colour is the same everywhere.
  LitVertex v[4] = {{-5, 5, 10, 0, 0, -1, 0xFFFFFFFF}, {5, 5, 10, 0, 0, -1, 0xFFFFFFFF},
                    {5, -5, 10, 0, 0, -1, 0xFFFFFFFF}, {-5, -5, 10, 0, 0, -1, 0xFFFFFFFF}};
  double d = std::sqrt(5 * 5 * 2 + 10 * 10.0), ndotl = 10 / d, att = 1 / (0.1 * d);
  // emissive 0 + ambient(mat) x (global + light ambient x att) + diffuse(vertex) x Ld x N.L x att
  double r = 1 * (0 + 0.1 * att) + 1.0 * ndotl * att, g = 0.5 * ndotl * att,
         b = 0 + 0.25 * ndotl * att;
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(LitVertex)), D3D_OK);
  uint32_t want = Argb(1, r, g, b);
  EXPECT_TRUE(Near(Pixel(320, 240), want)) << std::hex << Pixel(320, 240) << " want " << want;
  EXPECT_TRUE(Near(Pixel(270, 280), want)) << std::hex << Pixel(270, 280);
  // Out of range: only the material's ambient x global ambient remains.
  l.Range = 12;
  dev->SetLight(0, &l);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(LitVertex));
  EXPECT_TRUE(Near(Pixel(320, 240), 0xFF000000)) << std::hex << Pixel(320, 240);
  // Material ambient blue picks up the global ambient.
  m.Ambient = {0, 0, 1, 1};
  dev->SetMaterial(&m);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(LitVertex));
  EXPECT_TRUE(Near(Pixel(320, 240), 0xFF000020)) << std::hex << Pixel(320, 240);
  // A disabled light contributes nothing; lighting off shows the vertex colour.
  dev->LightEnable(0, 0);
  dev->SetRenderState(D3DRS_LIGHTING, 0);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(LitVertex));
  EXPECT_EQ(Pixel(320, 240), 0xFFFFFFFFu);
}

// Point sprites cover POINTSIZE pixels with coordinates (0,0) at the top-left;
// with point scale the size follows the eye distance and the clamps.
TEST_F(FixedFunctionTest, PointSpritesAndPointScale) {
  const uint32_t R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, W = 0xFFFFFFFF;
  gfx::Texture* t = MakeTexture(2, 2, [&](int x, int y) { return y == 0 ? (x == 0 ? R : G) : (x == 0 ? B : W); });
  dev->SetTexture(0, t);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev->SetRenderState(D3DRS_POINTSPRITEENABLE, 1);
  dev->SetRenderState(D3DRS_POINTSIZE, F2U(32.0f));
  TLVertex p = {100, 100, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0};
  dev->SetVertexDeclaration(tlDecl);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &p, sizeof p), D3D_OK);
  EXPECT_EQ(Pixel(90, 90), R);
  EXPECT_EQ(Pixel(110, 90), G);
  EXPECT_EQ(Pixel(90, 110), B);
  EXPECT_EQ(Pixel(110, 110), W);
  EXPECT_EQ(Pixel(120, 100), 0xFF000000u);

  // Scaled: 480 x 0.1 x sqrt(1 / De^2) with De = 2 gives 24 pixels.
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  dev->SetRenderState(D3DRS_POINTSPRITEENABLE, 0);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  dev->SetRenderState(D3DRS_LIGHTING, 0);
  dev->SetRenderState(D3DRS_POINTSCALEENABLE, 1);
  dev->SetRenderState(D3DRS_POINTSIZE, F2U(0.1f));
  dev->SetRenderState(D3DRS_POINTSCALE_A, F2U(0.0f));
  dev->SetRenderState(D3DRS_POINTSCALE_C, F2U(1.0f));
  PosColour q = {0, 0, 2, 0xFFFFFFFF};
  dev->SetVertexDeclaration(pcDecl);
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &q, sizeof q), D3D_OK);
  // Centre at pixel (320, 240) (clip 0 lands on a pixel centre); 24 wide.
  EXPECT_EQ(Pixel(320 - 11, 240), W);
  EXPECT_EQ(Pixel(320 + 11, 240), W);
  EXPECT_EQ(Pixel(320 - 13, 240), 0xFF000000u);
  EXPECT_EQ(Pixel(320 + 13, 240), 0xFF000000u);
  // POINTSIZE_MAX clamps to 16.
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  dev->SetRenderState(D3DRS_POINTSIZE_MAX, F2U(16.0f));
  dev->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &q, sizeof q);
  EXPECT_EQ(Pixel(320 + 7, 240), W);
  EXPECT_EQ(Pixel(320 + 9, 240), 0xFF000000u);
}
