// Scene drawing and FX3DScene on the headless device, with scenes the tests
// write: projection of a known cube, point-light and fog colours against the
// Direct3D 9 formulas, draw order, image, two-texture and shader materials,
// the motion-blur fade, camera commands and parameter events.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <stb/stb_image_write.h>

#include <cmath>
#include <memory>

#include "effect_classes/fx_3dscene.h"
#include "engine/headless_renderer.h"
#include "engine/log_capture.h"
#include "framework/effect_factory.h"
#include "render/constant_table.h"
#include "render/gfx/device.h"
#include "render/resource_cache.h"
#include "scene/scene_material.h"
#include "scene_fixtures.h"
#include "support/temp_dir.h"

using namespace scene;

namespace {

// A w x h PNG, pixel (x, y) coloured by f(x, y) as 0xAARRGGBB.
template <class F>
void WritePng(const std::string& path, int w, int h, F f) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = f(x, y);
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(c >> 16);
      p[1] = uint8_t(c >> 8);
      p[2] = uint8_t(c);
      p[3] = uint8_t(c >> 24);
    }
  stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4);
}
void SolidPng(const std::string& path, uint32_t argb) {
  WritePng(path, 4, 4, [argb](int, int) { return argb; });
}

int R(uint32_t c) { return int((c >> 16) & 0xFF); }
int G(uint32_t c) { return int((c >> 8) & 0xFF); }
int B(uint32_t c) { return int(c & 0xFF); }

// A quad facing -z (towards a camera on the -z side), centred at (cx, cy, z),
// half-size h, textured 0..1 left to right and top to bottom.
SceneObjectRecord Quad(const char* name, float cx, float cy, float z, float h, uint16_t material = 0) {
  SceneObjectRecord o = QuadObject(name, h, true, material);
  o.position = {};
  o.position.Add(0, {cx, cy, z});
  return o;
}

// A cube of edge 2 * h centred at the origin: six quads, each wound so that
// the loader's reversal makes it face outward.
SceneObjectRecord Cube(float h) {
  SceneObjectRecord o;
  o.name = "cube";
  o.frameTimes = {0};
  const glm::vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const glm::vec3& n : normals) {
    const glm::vec3 u = std::fabs(n.x) > 0 ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
    const glm::vec3 v = glm::cross(n, u);
    glm::vec3 c[4] = {h * (n - u - v), h * (n + u - v), h * (n + u + v), h * (n - u + v)};
    if (glm::dot(glm::cross(c[1] - c[0], c[2] - c[0]), n) > 0) std::swap(c[1], c[3]);
    const uint16_t b = o.vertexCount;
    for (const glm::vec3& p : c) o.frameVertices.push_back(p);
    o.vertexCount = uint16_t(b + 4);
    o.faces.push_back({b, uint16_t(b + 1), uint16_t(b + 2), 0});
    o.faces.push_back({b, uint16_t(b + 2), uint16_t(b + 3), 0});
    for (int k = 0; k < 6; ++k) o.texCoords.push_back({0.5f, 0.5f});
  }
  o.position.Add(0, {0, 0, 0});
  o.rotation.Add(0, {0, 0, 0, 1});
  o.scale.Add(0, {1, 1, 1});
  return o;
}

class SceneDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    renderer = HeadlessRenderer();
    if (!renderer) GTEST_SKIP() << "no GL context on the offscreen video driver";
    in = std::make_unique<InDir>(dir.path());
    SolidPng(dir.file("white.png"), 0xFFFFFFFF);
    for (int k = SC_WAVE; k <= SC_WAVEFREQ5; ++k) SetConstantValue(k, 0.0f);
  }
  void TearDown() override {
    fx.reset();
    in.reset();
  }

  // Writes the scene as t.scn and loads an FX3DScene on it.
  FX3DScene* Load(const SceneFile& s) {
    const std::vector<uint8_t> bytes = Serialise(s);
    EXPECT_FALSE(bytes.empty());
    dir.Write("t.scn", std::string(bytes.begin(), bytes.end()));
    TiXmlDocument doc;
    doc.Parse("<effect fxclass=\"FX3DScene\"><fxfile>t.scn</fxfile></effect>");
    fx = std::make_unique<FX3DScene>();
    if (!fx->Load(doc.FirstChildElement("effect"))) return nullptr;
    fx->Activate();
    return fx.get();
  }
  std::vector<uint32_t> Draw() {
    fx->Render(*renderer);
    renderer->SetRenderTarget(-1);
    std::vector<uint32_t> px;
    Texture* t = GetResourceCache()->GetTexture(fx->output.textureId);
    if (t && t->surface) t->surface->ReadPixels(&px);
    return px;
  }
  static uint32_t At(const std::vector<uint32_t>& px, int x, int y) {
    return px.empty() ? 0 : px[size_t(y) * 640 + size_t(x)];
  }

  Renderer* renderer = nullptr;
  TempDir dir;
  std::unique_ptr<InDir> in;
  std::unique_ptr<FX3DScene> fx;
  LogCapture log;
};

SceneFile OneMaterial(const char* material = "white.png") {
  SceneFile s;
  s.endFrame = 30;
  s.framesPerSecond = 30;
  s.materials = {material};
  return s;
}

}  // namespace

TEST_F(SceneDrawing, UnitCubeLandsWhereTheProjectionPutsIt) {
  SceneFile s = OneMaterial();
  s.objects.push_back(Cube(0.5f));
  s.cameras.push_back(StillCamera({0, 0, -5}, {0, 0, 0}, 0.785398f));
  ASSERT_TRUE(Load(s));
  const std::vector<uint32_t> px = Draw();
  ASSERT_EQ(px.size(), 640u * 480u);
  int x0 = 640, x1 = -1, y0 = 480, y1 = -1;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if (R(At(px, x, y)) > 128) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  // The front face (z = -0.5, 4.5 from the eye): h = cot(22.5 deg) =
  // 2.414214, w = h / (4/3) = 1.810660; x = +-0.5 w / 4.5 = +-0.201184,
  // y = +-0.5 h / 4.5 = +-0.268246; pixels (ndc + 1) / 2 x 640 and
  // (1 - ndc) / 2 x 480: corners at x 255.62 and 384.38, y 175.62 and
  // 304.38. Pixels whose centres lie inside: 256..384 and 176..304.
  EXPECT_NEAR(x0, 255.62, 1.0);
  EXPECT_NEAR(x1, 384.38, 1.0);
  EXPECT_NEAR(y0, 175.62, 1.0);
  EXPECT_NEAR(y1, 304.38, 1.0);
  EXPECT_EQ(At(px, 320, 240), 0xFFFFFFFFu);  // no light: the white texture as it is
  EXPECT_EQ(At(px, 10, 10), 0x00000000u);    // the background: transparent black
}

TEST_F(SceneDrawing, PointLightColourAndRange) {
  struct Case { float range; float intensity; } cases[] = {{100, -1}, {2, -1}, {100, 0.1f}};
  for (const Case& c : cases) {
    SceneFile s = OneMaterial();
    s.objects.push_back(Quad("q", 0, 0, 0, 1));
    s.cameras.push_back(StillCamera({0, 0, -10}, {0, 0, 0}, 0.785398f));
    SceneLightRecord l;
    l.red = 0.8f;
    l.green = 0.4f;
    l.blue = 0.2f;
    l.range = c.range;
    l.position.Add(0, {0, 0, -3});
    s.lights.push_back(l);
    ASSERT_TRUE(Load(s));
    float k = 1.0f;
    if (c.intensity >= 0) {
      fx->SetParam(1, 0, 0, &c.intensity);
      k = c.intensity * 5.0f;
    }
    const uint32_t centre = At(Draw(), 320, 240);
    // Every corner is sqrt(1 + 1 + 9) from the light: N.L = 3 / sqrt(11),
    // att = 1 / (1 + 0 d + 0 d^2) = 1 inside the range, 0 beyond it.
    const float nl = 3.0f / std::sqrt(11.0f);
    const float lit = c.range > std::sqrt(11.0f) ? nl * k : 0.0f;
    SCOPED_TRACE(c.range);
    EXPECT_NEAR(R(centre), std::min(1.0f, 0.8f * lit) * 255, 2.0);
    EXPECT_NEAR(G(centre), std::min(1.0f, 0.4f * lit) * 255, 2.0);
    EXPECT_NEAR(B(centre), std::min(1.0f, 0.2f * lit) * 255, 2.0);
  }
}

TEST_F(SceneDrawing, LinearRangeFogAtNearMiddleAndFar) {
  for (float distance : {500.0f, 750.0f, 1000.0f, 300.0f}) {
    const float h = 20.0f;
    const float z = std::sqrt(distance * distance - 2 * h * h);  // corners at `distance`
    SceneFile s = OneMaterial();
    s.objects.push_back(Quad("q", 0, 0, z, h));
    s.cameras.push_back(StillCamera({0, 0, 0}, {0, 0, 1}, 0.785398f));
    ASSERT_TRUE(Load(s));
    uint8_t on = 1;
    const float red = 1.0f, green = 0.5f, blue = 0.0f;
    fx->SetParam(3, 0, 0, &on);
    fx->SetParam(3, 0, 1, &red);
    fx->SetParam(3, 0, 2, &green);
    fx->SetParam(3, 0, 3, &blue);  // near 0.25 and far 0.5 by default: 500..1000
    const uint32_t c = At(Draw(), 320, 240);
    const float f = std::clamp((1000.0f - distance) / 500.0f, 0.0f, 1.0f);
    SCOPED_TRACE(distance);
    EXPECT_NEAR(R(c), 255, 2.0);
    EXPECT_NEAR(G(c), f * 255 + (1 - f) * 127, 2.0);  // fog green byte 7F
    EXPECT_NEAR(B(c), f * 255, 2.0);
  }
}

TEST_F(SceneDrawing, TransparentObjectsDrawBackToFront) {
  SolidPng(dir.file("red.png"), 0x80FF0000);
  SolidPng(dir.file("blue.png"), 0xFF0000FF);
  dir.Write("blend.xml",
            "<shader><ALPHABLENDENABLE>TRUE</ALPHABLENDENABLE><SRCBLEND>SRCALPHA</SRCBLEND>"
            "<DESTBLEND>INVSRCALPHA</DESTBLEND></shader>");
  dir.Write("glass.xml", "<material><texture file=\"red.png\"/><shader file=\"blend.xml\"/></material>");
  dir.Write("back.xml", "<material><texture file=\"blue.png\"/><shader file=\"blend.xml\"/></material>");
  SceneFile s = OneMaterial();
  s.materials = {"glass.xml", "back.xml"};
  s.objects.push_back(Quad("near", 0, 0, 0, 1, 0));  // listed first, drawn last
  s.objects.push_back(Quad("far", 0, 0, 5, 2, 1));
  s.cameras.push_back(StillCamera({0, 0, -10}, {0, 0, 0}, 0.785398f));
  ASSERT_TRUE(Load(s));
  const uint32_t c = At(Draw(), 320, 240);
  // Blue first, then red at alpha 128/255 over it.
  EXPECT_NEAR(R(c), 255 * 128 / 255.0, 2.0);
  EXPECT_NEAR(B(c), 255 * 127 / 255.0, 2.0);
  EXPECT_LT(fx->scene->drawList[0]->depthKey, 100.0f);
  EXPECT_EQ(fx->scene->drawList[0]->name, "far");
}

TEST_F(SceneDrawing, ImageMaterialAndTwoTextureMaterial) {
  // Image material: left half red, right half green.
  WritePng(dir.file("halves.png"), 64, 64, [](int x, int) { return x < 32 ? 0xFFFF0000u : 0xFF00FF00u; });
  SceneFile s = OneMaterial("halves.png");
  s.objects.push_back(Quad("q", 0, 0, 0, 2));
  s.cameras.push_back(StillCamera({0, 0, -5}, {0, 0, 0}, 0.785398f));
  ASSERT_TRUE(Load(s));
  std::vector<uint32_t> px = Draw();
  EXPECT_EQ(At(px, 250, 240), 0xFFFF0000u);
  EXPECT_EQ(At(px, 390, 240), 0xFF00FF00u);

  // Two textures, the second an environment map added by the material's
  // script on stage 1: set 1 takes the environment coordinates, uniform
  // over a flat quad facing the camera ((0.5, 0.5): the gradient's middle),
  // while set 0 runs across the quad.
  WritePng(dir.file("grad.png"), 64, 64, [](int x, int) { return 0xFF000000u | uint32_t(x * 4) << 16; });
  SolidPng(dir.file("navy.png"), 0xFF000080);
  dir.Write("add.xml", "<shader><STAGE1><COLOROP>ADD</COLOROP><COLORARG1>TEXTURE</COLORARG1>"
                       "<COLORARG2>CURRENT</COLORARG2><TEXCOORDINDEX>1</TEXCOORDINDEX></STAGE1></shader>");
  dir.Write("two.xml", "<material><texture file=\"navy.png\"/><texture file=\"grad.png\" envmap=\"1\"/>"
                       "<shader file=\"add.xml\"/></material>");
  s.materials = {"two.xml"};
  ASSERT_TRUE(Load(s));
  EXPECT_TRUE(fx->scene->objects[0]->usesEnvMap);
  px = Draw();
  for (int x : {250, 320, 390}) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(R(At(px, x, 240)), 128, 6);
    EXPECT_NEAR(B(At(px, x, 240)), 128, 2);
  }
}

TEST_F(SceneDrawing, ShaderMaterialFromAnEffectFile) {
  dir.Write("lit.fx", R"(float4x4 WorldViewProjection : WORLDVIEWPROJECTION;
float4x4 World : WORLD;
float3 LightDir : DIRECTION;
struct VS_OUT { float4 Pos : POSITION; float3 Normal : TEXCOORD0; };
VS_OUT VS(float4 Pos : POSITION, float3 Normal : NORMAL)
{
    VS_OUT o;
    o.Pos = mul(Pos, WorldViewProjection);
    o.Normal = normalize(mul(Normal, (float3x3)World));
    return o;
}
float4 PS(VS_OUT i) : COLOR { return float4(0.2, 0.6, 0.4, 1) * saturate(dot(i.Normal, -LightDir)); }
technique T { pass P0 { VertexShader = compile vs_1_1 VS(); PixelShader = compile ps_2_0 PS(); } }
)");
  dir.Write("fxmat.xml", "<material><shader file=\"lit.fx\"/></material>");
  SceneFile s = OneMaterial("fxmat.xml");
  s.objects.push_back(Cube(0.5f));
  s.cameras.push_back(StillCamera({0, 0, -5}, {0, 0, 0}, 0.785398f));
  ASSERT_TRUE(Load(s));
  ASSERT_FALSE(FindSceneMaterial(fx->scene->materialIds[0])->UsesMeshVertex());
  const std::vector<uint32_t> px = Draw();
  // DIRECTION is the normalised negated eye, (0, 0, 1): the front face's
  // normal (0, 0, -1) gives full intensity.
  const uint32_t c = At(px, 320, 240);
  EXPECT_NEAR(R(c), 51, 2);
  EXPECT_NEAR(G(c), 153, 2);
  EXPECT_NEAR(B(c), 102, 2);
  // Placed by the constants as the fixed-function path places it.
  EXPECT_EQ(At(px, 258, 178), c);
  EXPECT_EQ(At(px, 382, 302), c);
  EXPECT_EQ(At(px, 252, 240) & 0xFFFFFF, 0u);
}

TEST_F(SceneDrawing, MotionBlurLaysTheFadingPreviousFrameOver) {
  SceneFile s = OneMaterial();
  SceneObjectRecord q = Quad("q", 0, 0, 0, 1);
  q.position = {};
  q.position.Add(0, {-2, 0, 0});
  q.position.Add(30, {2, 0, 0});
  s.objects.push_back(q);
  s.cameras.push_back(StillCamera({0, 0, -10}, {0, 0, 0}, 0.785398f));
  for (float intensity : {0.5f, 1.0f}) {
    ASSERT_TRUE(Load(s));
    const uint8_t on = 1;
    fx->SetParam(-1, 0, 6, &on);
    fx->SetParam(-1, 0, 7, &intensity);
    // First frame: cleared, the quad on the left, nothing laid over it.
    const std::vector<uint32_t> first = Draw();
    const int left = 320 - 97, right = 320 + 97;  // x = -+2 at depth 10
    EXPECT_EQ(R(At(first, left, 240)), 255);
    EXPECT_EQ(R(At(first, right, 240)), 0);
    fx->Update(1.0f - 1.0f / 30.0f);  // frame 29 of 30: nearly at the right
    const std::vector<uint32_t> second = Draw();
    // Where the quad now is: black from the last frame laid over the white
    // at a = 0.5 x 0.6 + 0.2 = 0.5 (alpha byte 127) or 0.8 (204).
    const int alpha = int((intensity * 0.6f + 0.2f) * 255.0f);
    SCOPED_TRACE(intensity);
    EXPECT_NEAR(R(At(second, right, 240)), 255 * (255 - alpha) / 255.0, 2.0);
    // Where it was: nothing cleared it; darkened by 2/255 at that opacity.
    EXPECT_NEAR(R(At(second, left, 240)), 255 - 2 * alpha / 255.0, 1.0);
  }
}

TEST_F(SceneDrawing, CameraSwitchByCommandAndCameraParameter) {
  SolidPng(dir.file("green.png"), 0xFF00FF00);
  SceneFile s = OneMaterial();
  s.materials = {"white.png", "green.png"};
  s.objects.push_back(Quad("white", -50, 0, 0, 2, 0));
  s.objects.push_back(Quad("green", 50, 0, 0, 2, 1));
  s.cameras.push_back(StillCamera({-50, 0, -10}, {-50, 0, 0}, 0.785398f));
  s.cameras.push_back(StillCamera({50, 0, -10}, {50, 0, 0}, 0.785398f));
  ASSERT_TRUE(Load(s));
  EXPECT_EQ(At(Draw(), 320, 240), 0xFFFFFFFFu);
  fx->ExecuteCommand(MakeCommand("next", "setnextcamera", nullptr, 0));
  fx->Update(0.0f);  // the change takes effect at the camera's next update
  EXPECT_EQ(At(Draw(), 320, 240), 0xFF00FF00u);
  fx->ExecuteCommand(MakeCommand("prev", "SetPrevCamera", nullptr, 0));
  fx->Update(0.0f);
  EXPECT_EQ(At(Draw(), 320, 240), 0xFFFFFFFFu);

  // The "Camera" parameter: stored when it names a camera, refused otherwise.
  const int32_t one = 1, five = 5, minus = -1;
  fx->SetParam(-1, 0, 0, &one);
  EXPECT_EQ(*static_cast<const int32_t*>(fx->GetParam(-1, 0, 0)), 1);
  fx->SetParam(-1, 0, 0, &five);
  fx->SetParam(-1, 0, 0, &minus);
  EXPECT_EQ(*static_cast<const int32_t*>(fx->GetParam(-1, 0, 0)), 1);
  fx->Update(0.0f);
  EXPECT_EQ(At(Draw(), 320, 240), 0xFF00FF00u);
}

TEST_F(SceneDrawing, ParameterEventMovesAnObject) {
  SceneFile s = OneMaterial();
  SceneObjectRecord q = Quad("q", 0, 0, 0, 1);
  q.position = {};
  q.position.Add(0, {-2, 0, 0});
  q.position.Add(30, {2, 0, 0});
  s.objects.push_back(q);
  s.cameras.push_back(StillCamera({0, 0, -10}, {0, 0, 0}, 0.785398f));
  ASSERT_TRUE(Load(s));
  EXPECT_EQ(R(At(Draw(), 320 - 97, 240)), 255);
  // The script's EffectParam: objects group, item 0, WaveXform on (one
  // value byte); the wave at 1 then drives the object to the end of its path.
  const uint8_t bytes[4] = {1, 0, 0, 0};
  fx->SetParam(0, 0, 1, bytes);
  fx->SetParam(0, 5, 1, bytes);  // no object 5: ignored
  SetConstantValue(SC_WAVE, 1.0f);
  fx->Update(0.0f);
  const std::vector<uint32_t> px = Draw();
  EXPECT_EQ(R(At(px, 320 - 97, 240)), 0);
  EXPECT_EQ(R(At(px, 320 + 97, 240)), 255);
}

TEST_F(SceneDrawing, BackgroundClearAndClearOff) {
  SceneFile s = OneMaterial();
  s.objects.push_back(Quad("q", 0, 0, 0, 1));
  s.cameras.push_back(StillCamera({0, 0, -10}, {0, 0, 0}, 0.785398f));
  ASSERT_TRUE(Load(s));
  const float a = 1, r = 1, g = 0, b = 0.5f;
  fx->SetParam(-1, 0, 2, &a);
  fx->SetParam(-1, 0, 3, &r);
  fx->SetParam(-1, 0, 4, &g);
  fx->SetParam(-1, 0, 5, &b);
  EXPECT_EQ(At(Draw(), 5, 5), 0xFFFF007Fu);
  // Clear off: the next frame keeps what was drawn; only the depth is cleared.
  const uint8_t off = 0;
  fx->SetParam(-1, 0, 1, &off);
  const float g2 = 1;
  fx->SetParam(-1, 0, 4, &g2);
  EXPECT_EQ(At(Draw(), 5, 5), 0xFFFF007Fu);
}

TEST_F(SceneDrawing, MaterialsBesideTheSceneFileAreFound) {
  // As tarn-scene writes them: the scene and its materials in one folder,
  // named from the directory above it.
  std::filesystem::create_directories(dir.path() / "models");
  SolidPng(dir.file("models/green.png"), 0xFF00FF00);
  SceneFile s = OneMaterial("green.png");
  s.objects.push_back(Quad("q", 0, 0, 0, 1));
  s.cameras.push_back(StillCamera({0, 0, -10}, {0, 0, 0}, 0.785398f));
  const std::vector<uint8_t> bytes = Serialise(s);
  dir.Write("models/m.scn", std::string(bytes.begin(), bytes.end()));
  TiXmlDocument doc;
  doc.Parse("<effect fxclass=\"FX3DScene\"><fxfile>models/m.scn</fxfile></effect>");
  fx = std::make_unique<FX3DScene>();
  ASSERT_TRUE(fx->Load(doc.FirstChildElement("effect")));
  fx->Activate();
  EXPECT_EQ(At(Draw(), 320, 240), 0xFF00FF00u);
  EXPECT_EQ(std::filesystem::current_path(), dir.path());
}
