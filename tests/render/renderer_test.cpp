/*
 * Tests the renderer's lifecycle and state handling on the headless fixture. It covers Init and
 * Shutdown, including a failed device and a second Init; render target selection and its effect on
 * the scene, viewport and screen constants; the viewport cache; the default state block; filtering
 * and stage disabling; and back buffer read-back. The lifecycle tests drive GetRenderer directly,
 * without the fixture, and leave the shared renderer shut down or uninitialised before the next
 * fixture's SetUp initialises it again.
 */
#include <cmath>

#include "render/builtin_resources.h"
#include "render/constant_table.h"
#include "render_fixture.h"

namespace {

TEST(RendererLifecycle, ShutdownBeforeInitOrTwiceDoesNothing) {
  // A renderer that was never initialised takes Shutdown twice and stays uninitialised.
  Renderer local;
  local.Shutdown();
  local.Shutdown();
  EXPECT_FALSE(local.initialised);

  ASSERT_NE(TestWindow(), nullptr);
  Renderer& r = GetRenderer();
  // Init builds the resource cache and the constant table along with the device. Shutdown clears
  // all three, and a second Shutdown changes nothing.
  ASSERT_TRUE(r.Init(DisplayMode{}, TestWindow()));
  EXPECT_NE(GetResourceCache(), nullptr);
  EXPECT_TRUE(ConstantTableBuilt());
  r.Shutdown();
  EXPECT_FALSE(r.initialised);
  EXPECT_EQ(r.device, nullptr);
  EXPECT_EQ(GetResourceCache(), nullptr);
  EXPECT_FALSE(ConstantTableBuilt());
  r.Shutdown();
  EXPECT_FALSE(r.initialised);
}

TEST(RendererLifecycle, InitWithoutWindowFailsWithTheMessage) {
  LogCapture log;
  Renderer& r = GetRenderer();
  // A null window makes Init fail before any cache exists, and it logs the message checked below.
  EXPECT_FALSE(r.Init(DisplayMode{}, nullptr));
  EXPECT_FALSE(r.initialised);
  EXPECT_EQ(GetResourceCache(), nullptr);
  EXPECT_NE(log.Text().find("ERR: Can't initialize Direct3D9"), std::string::npos);
}

TEST(RendererLifecycle, FailedDeviceCreationIsReportedAndTheRendererGoesOnWithout) {
  LogCapture log;
  Renderer& r = GetRenderer();
  DisplayMode bad;
  bad.width = 0;
  // A width of 0 makes device creation fail, yet Init still returns true with a null device and
  // logs the device error.
  ASSERT_TRUE(r.Init(bad, TestWindow()));
  EXPECT_EQ(r.device, nullptr);
  EXPECT_NE(log.Text().find("Error al llamar al CreateDevice con los parametros "
                            "especificados\nDXErrorStr  = D3DERR_INVALIDCALL"),
            std::string::npos)
      << log.Text();
  // Every operation is safe without a device; no texture could be made.
  r.BeginFrame();
  r.Clear(true, true, 0, 1.0f);
  r.BeginScene();
  r.SetRenderTarget(0);
  EXPECT_EQ(r.LockVertices(VF_SCREEN, 4), nullptr);
  DrawViewportQuad(r, false);
  r.EndScene();
  r.Present();
  r.RestoreDefaultStates();
  // Without a device no built-in texture exists, so BuiltinTextureId(0) is -1 and a new render
  // texture is refused with -1.
  EXPECT_EQ(BuiltinTextureId(0), -1);
  EXPECT_EQ(GetResourceCache()->CreateRenderTexture(64, 64, D3DFMT_A8R8G8B8, false, true, false, 0),
            -1);
  r.Shutdown();
}

class RendererTest : public RenderTest {};

TEST_F(RendererTest, FirstTargetAlwaysTakesEffectAndRepeatingItChangesNothing) {
  // kNoTarget before the first frame means no target has been applied yet. BeginFrame's switch to
  // the back buffer, -1, therefore takes effect and sets the 640-wide viewport.
  EXPECT_EQ(r().currentTarget, kNoTarget);
  r().BeginFrame();
  EXPECT_EQ(r().currentTarget, -1);
  EXPECT_EQ(r().viewportCache.width, 640);

  // A second SetRenderTarget(-1) returns at once: the viewport someone set
  // stays, and the open scene is not touched.
  r().SetViewport(10, 20, 30, 40, 0.0f, 1.0f);
  r().BeginScene();
  r().SetRenderTarget(-1);
  EXPECT_EQ(r().viewportCache.x, 10);
  EXPECT_EQ(r().viewportCache.height, 40);
  D3DVIEWPORT9 vp{};
  dev()->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 30u);
  EXPECT_TRUE(r().inScene);
  EXPECT_TRUE(dev()->InScene());
  r().EndScene();
}

TEST_F(RendererTest, TargetSwitchKeepsTheSceneStateItFound) {
  r().BeginFrame();
  r().BeginScene();
  // Switching targets inside a scene leaves the scene open in both the renderer and the device.
  // Switching outside a scene does not open one.
  r().SetRenderTarget(BuiltinTextureId(1));
  EXPECT_TRUE(r().inScene);
  EXPECT_TRUE(dev()->InScene());
  r().SetRenderTarget(-1);
  EXPECT_TRUE(dev()->InScene());
  r().EndScene();

  r().SetRenderTarget(BuiltinTextureId(2));
  EXPECT_FALSE(r().inScene);
  EXPECT_FALSE(dev()->InScene());
}

TEST_F(RendererTest, TargetSizeSetsViewportAndScreenConstants) {
  struct Case { int id; int w, h; };
  // Built-in ids 1, 2 and 0 are 320 x 240, 128 x 128 and 1024 x 1024, and -1 is the 640 x 480 back
  // buffer. Each switch resets the viewport to the full target and sets the inverse-size
  // constants.
  const Case cases[] = {{1, 320, 240}, {-1, 640, 480}, {2, 128, 128}, {0, 1024, 1024}, {-1, 640, 480}};
  r().BeginFrame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    r().SetRenderTarget(c.id);
    EXPECT_EQ(r().currentTarget, c.id);
    EXPECT_EQ(r().viewportCache.x, 0);
    EXPECT_EQ(r().viewportCache.y, 0);
    EXPECT_EQ(r().viewportCache.width, c.w);
    EXPECT_EQ(r().viewportCache.height, c.h);
    D3DVIEWPORT9 vp{};
    dev()->GetViewport(&vp);
    EXPECT_EQ(vp.Width, uint32_t(c.w));
    EXPECT_EQ(vp.Height, uint32_t(c.h));
    float w = 0, h = 0;
    GetConstant(SC_INVSCREENW, &w);
    GetConstant(SC_INVSCREENH, &h);
    EXPECT_EQ(w, 1.0f / c.w);
    EXPECT_EQ(h, 1.0f / c.h);
  }
  // Constant 0 reads back 0.0078125, which is 1/128, after the 128-wide target 2 is selected.
  r().SetRenderTarget(2);
  float w = 0;
  GetConstant(0, &w);
  EXPECT_EQ(w, 0.0078125f);
}

TEST_F(RendererTest, DrawingGoesToTheSelectedTexture) {
  r().BeginFrame();
  r().Clear(true, true, 0xFF000000u, 1.0f);
  // Clearing only colour while texture 1 is the target fills all 320 x 240 texels green and leaves
  // the back buffer's black untouched.
  r().SetRenderTarget(1);
  r().Clear(true, false, 0xFF00FF00u, 1.0f);
  r().SetRenderTarget(-1);
  std::vector<uint32_t> target = TexturePixels(1);
  ASSERT_EQ(target.size(), 320u * 240u);
  EXPECT_EQ(target[0], 0xFF00FF00u);
  EXPECT_EQ(target[320 * 240 - 1], 0xFF00FF00u);
  EXPECT_EQ(Frame()[0], 0xFF000000u);
}

TEST_F(RendererTest, UnknownTargetIsReportedAndChangesNothing) {
  LogCapture log;
  r().BeginFrame();
  r().BeginScene();
  // An id the cache does not know is logged and ignored: the target stays -1, the viewport stays
  // 640 wide and the scene stays open.
  r().SetRenderTarget(4711);
  EXPECT_EQ(r().currentTarget, -1);
  EXPECT_EQ(r().viewportCache.width, 640);
  EXPECT_TRUE(dev()->InScene());
  r().EndScene();
  EXPECT_NE(log.Text().find("ERR: Can't set render target for texture 4711\n"), std::string::npos);
}

TEST_F(RendererTest, TextureWithoutSurfaceCannotBeATarget) {
  // A texture whose device objects are gone: the depth surface is set, the
  // colour target fails with its message, viewport and constants follow it.
  LogCapture log;
  int id = cache()->CreateRenderTexture(64, 32, D3DFMT_A8R8G8B8, false, true, false, 0);
  ASSERT_GE(id, 0);
  cache()->GetTexture(id)->ReleaseDeviceObjects();
  r().BeginFrame();
  r().SetRenderTarget(id);
  // Unlike the unknown id above, this id becomes the current target even though setting the colour
  // target failed.
  EXPECT_EQ(r().currentTarget, id);
  EXPECT_EQ(r().viewportCache.width, 64);
  EXPECT_NE(log.Text().find("ERR: Can't set render target for texture " + std::to_string(id)),
            std::string::npos);
}

TEST_F(RendererTest, SetViewportSkipsUnchangedValues) {
  r().SetViewport(0, 0, 320, 200, 0.0f, 1.0f);
  // Change the device behind the cache's back: an equal request is skipped.
  D3DVIEWPORT9 other{0, 0, 100, 100, 0.0f, 1.0f};
  dev()->SetViewport(&other);
  // Only a request equal to the cached values is skipped, so the device keeps its 100-wide
  // viewport. Changing MaxZ alone is enough to send all the values again.
  r().SetViewport(0, 0, 320, 200, 0.0f, 1.0f);
  D3DVIEWPORT9 vp{};
  dev()->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 100u);
  r().SetViewport(0, 0, 320, 200, 0.0f, 0.5f);
  dev()->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 320u);
  EXPECT_EQ(vp.MaxZ, 0.5f);
}

TEST_F(RendererTest, DefaultStateBlockHoldsTheTable) {
  // Disturb everything the block records, plus one state it does not.
  gfx::Device* d = dev();
  d->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  d->SetRenderState(D3DRS_ZENABLE, 0);
  d->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  d->SetRenderState(D3DRS_ZFUNC, D3DCMP_NEVER);
  d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_LESS);
  d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_MAX);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  d->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
  d->SetRenderState(D3DRS_FOGENABLE, 1);
  d->SetRenderState(D3DRS_POINTSPRITEENABLE, 1);
  d->SetRenderState(D3DRS_POINTSCALEENABLE, 1);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
  for (uint32_t s = 0; s < 4; ++s) {
    d->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    d->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    d->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
    d->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, 3 - s);
  }
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_ADD);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);

  // Every state disturbed above except D3DRS_SRCBLEND must come back to the table's value. The
  // vertex shader is checked as well.
  r().RestoreDefaultStates();

  struct RS { D3DRENDERSTATETYPE state; uint32_t value; };
  const RS renderStates[] = {
      {D3DRS_FILLMODE, D3DFILL_SOLID}, {D3DRS_CULLMODE, D3DCULL_NONE}, {D3DRS_CLIPPING, 1},
      {D3DRS_ZENABLE, 1}, {D3DRS_ZWRITEENABLE, 1}, {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
      {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS}, {D3DRS_BLENDOP, D3DBLENDOP_ADD},
      {D3DRS_ALPHABLENDENABLE, 0}, {D3DRS_ALPHATESTENABLE, 0}, {D3DRS_FOGENABLE, 0},
      {D3DRS_POINTSPRITEENABLE, 0}, {D3DRS_POINTSCALEENABLE, 0},
      {D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR},  // not in the block: left as it was
  };
  for (const RS& rs : renderStates) {
    // 0xDEAD is not among the expected values, so a GetRenderState that writes nothing fails the
    // check.
    uint32_t v = 0xDEAD;
    d->GetRenderState(rs.state, &v);
    EXPECT_EQ(v, rs.value) << "render state " << rs.state;
  }
  for (uint32_t s = 0; s < 4; ++s) {
    SCOPED_TRACE(s);
    uint32_t v = 0;
    d->GetSamplerState(s, D3DSAMP_MINFILTER, &v);
    EXPECT_EQ(v, uint32_t(D3DTEXF_LINEAR));
    d->GetSamplerState(s, D3DSAMP_MAGFILTER, &v);
    EXPECT_EQ(v, uint32_t(D3DTEXF_LINEAR));
    d->GetSamplerState(s, D3DSAMP_ADDRESSU, &v);
    EXPECT_EQ(v, uint32_t(D3DTADDRESS_WRAP));
    d->GetSamplerState(s, D3DSAMP_ADDRESSV, &v);
    EXPECT_EQ(v, uint32_t(D3DTADDRESS_WRAP));
    d->GetTextureStageState(s, D3DTSS_TEXCOORDINDEX, &v);
    // Each of stages 0 to 3 gets its own index back as D3DTSS_TEXCOORDINDEX, replacing the 3 - s
    // written above.
    EXPECT_EQ(v, s);
  }
  struct TS { uint32_t stage; D3DTEXTURESTAGESTATETYPE type; uint32_t value; };
  const TS stageStates[] = {
      {0, D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
      {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1}, {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE},
      {1, D3DTSS_COLOROP, D3DTOP_DISABLE},    {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
  };
  for (const TS& ts : stageStates) {
    uint32_t v = 0;
    d->GetTextureStageState(ts.stage, ts.type, &v);
    EXPECT_EQ(v, ts.value) << "stage " << ts.stage << " state " << ts.type;
  }
  // A non-null starting value shows that GetVertexShader really wrote the null it reports.
  gfx::VertexShader* vs = reinterpret_cast<gfx::VertexShader*>(1);
  d->GetVertexShader(&vs);
  EXPECT_EQ(vs, nullptr);
}

TEST_F(RendererTest, FilteringAndDisableStage) {
  // false sets both of the stage's filters to point sampling; true brings back linear.
  r().SetFiltering(2, false);
  uint32_t mag = 0, min = 0;
  dev()->GetSamplerState(2, D3DSAMP_MAGFILTER, &mag);
  dev()->GetSamplerState(2, D3DSAMP_MINFILTER, &min);
  EXPECT_EQ(mag, uint32_t(D3DTEXF_POINT));
  EXPECT_EQ(min, uint32_t(D3DTEXF_POINT));
  r().SetFiltering(2, true);
  dev()->GetSamplerState(2, D3DSAMP_MAGFILTER, &mag);
  EXPECT_EQ(mag, uint32_t(D3DTEXF_LINEAR));

  // DisableStage turns stage 1's colour and alpha ops off and also unbinds the texture that
  // BindTexture put there.
  cache()->BindTexture(3, 1);
  r().DisableStage(1);
  uint32_t colourOp = 0, alphaOp = 0;
  dev()->GetTextureStageState(1, D3DTSS_COLOROP, &colourOp);
  dev()->GetTextureStageState(1, D3DTSS_ALPHAOP, &alphaOp);
  EXPECT_EQ(colourOp, uint32_t(D3DTOP_DISABLE));
  EXPECT_EQ(alphaOp, uint32_t(D3DTOP_DISABLE));
  gfx::Texture* bound = nullptr;
  dev()->GetTexture(1, &bound);
  EXPECT_EQ(bound, nullptr);
}

TEST_F(RendererTest, ClearAndReadBack) {
  r().BeginFrame();
  r().Clear(true, true, 0xFF123456u, 1.0f);
  std::vector<uint32_t> pixels;
  int32_t w = 0, h = 0;
  // ReadBackBuffer reports the back buffer's 640 x 480 size and fills one value per pixel with the
  // cleared colour.
  ASSERT_TRUE(r().ReadBackBuffer(&pixels, &w, &h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  ASSERT_EQ(pixels.size(), 640u * 480u);
  EXPECT_EQ(pixels[0], 0xFF123456u);
  EXPECT_EQ(pixels[640 * 480 - 1], 0xFF123456u);
  r().Present();
}

TEST_F(RendererTest, SecondInitRebuildsEverything) {
  // The first id after the built-ins is 8. A second Init without Shutdown drops it, brings back
  // built-in 7 and resets the target to kNoTarget.
  int extra = cache()->CreateRenderTexture(32, 32, D3DFMT_A8R8G8B8, false, true, false, 0);
  EXPECT_EQ(extra, 8);
  ASSERT_TRUE(r().Init(DisplayMode{}, TestWindow()));
  ASSERT_NE(dev(), nullptr);
  EXPECT_EQ(cache()->GetTexture(8), nullptr);
  EXPECT_EQ(BuiltinTextureId(7), 7);
  EXPECT_EQ(r().currentTarget, kNoTarget);
}

}  // namespace
