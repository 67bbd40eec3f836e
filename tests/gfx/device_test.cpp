// Device basics: clears, orientation, texel exactness, targets, copies,
// formats, state blocks and the program cache.
#include "gfx_fixture.h"

using namespace gfxtest;

TEST_F(GfxTest, ClearFillsViewportOnlyAndErrorNamesAreSymbolic) {
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0);
  EXPECT_EQ(Pixel(0, 0), 0xFF102030u);
  EXPECT_EQ(Pixel(639, 479), 0xFF102030u);
  D3DVIEWPORT9 vp{10, 20, 100, 50, 0, 1};
  dev->SetViewport(&vp);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
  EXPECT_EQ(Pixel(10, 20), 0xFFFF0000u);
  EXPECT_EQ(Pixel(109, 69), 0xFFFF0000u);
  EXPECT_EQ(Pixel(9, 20), 0xFF102030u);
  EXPECT_EQ(Pixel(110, 69), 0xFF102030u);
  EXPECT_EQ(Pixel(10, 70), 0xFF102030u);
  EXPECT_STREQ(gfx::ErrorName(D3DERR_INVALIDCALL), "D3DERR_INVALIDCALL");
  EXPECT_STREQ(gfx::ErrorName(gfx::GFX_GL_ERROR(0x0502)), "GL_INVALID_OPERATION");
  EXPECT_STREQ(gfx::ErrorName(gfx::GFX_EGL_ERROR(0x3003)), "EGL_BAD_ALLOC");
}

// A 640 x 480 texture drawn by a full-viewport quad shifted by -0.5 with point
// sampling lands texel for texel; v = 0 is the top row.
TEST_F(GfxTest, TexelToPixelExactAndTopRowFirst) {
  auto pattern = [](int x, int y) {
    return 0xFF000000u | (uint32_t(x * 7 + y) & 0xFF) << 16 | (uint32_t(y * 3 + x / 3) & 0xFF) << 8 |
           (uint32_t(x ^ y) & 0xFF);
  };
  gfx::Texture* t = MakeTexture(640, 480, pattern);
  dev->SetTexture(0, t);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  ASSERT_EQ(FullQuad(), D3D_OK);
  std::vector<uint32_t> px;
  ASSERT_TRUE(back->ReadPixels(&px));
  int bad = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if (px[y * 640 + x] != pattern(x, y) && bad++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << px[y * 640 + x]
                      << " expected " << pattern(x, y);
  EXPECT_EQ(bad, 0);

  // The flipped quad (top edge at the bottom of the viewport) shows the
  // texture upside down.
  Quad(-0.5f, 479.5f, 639.5f, -0.5f);
  ASSERT_TRUE(back->ReadPixels(&px));
  EXPECT_EQ(px[0], pattern(0, 479));
  EXPECT_EQ(px[479 * 640 + 5], pattern(5, 0));
  EXPECT_EQ(px[100 * 640 + 300], pattern(300, 379));
}

// Render targets: first content is transparent black, rows run top-down like
// textures, the shared 1024 x 1024 depth surface works with them, and
// StretchRect copies from a target and from the back buffer.
TEST_F(GfxTest, RenderTargetsAndStretchRect) {
  gfx::Texture* rt = nullptr;
  ASSERT_EQ(dev->CreateTexture(320, 240, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                               D3DPOOL_DEFAULT, &rt), D3D_OK);
  textures.push_back(rt);
  gfx::Surface* rts = nullptr;
  ASSERT_EQ(rt->GetSurfaceLevel(0, &rts), D3D_OK);
  EXPECT_EQ(rts->ReadPixel(5, 5), 0x00000000u);
  gfx::Surface* shared = nullptr;
  ASSERT_EQ(dev->CreateDepthStencilSurface(1024, 1024, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, 1,
                                           &shared), D3D_OK);
  ASSERT_EQ(dev->SetRenderTarget(0, rts), D3D_OK);
  ASSERT_EQ(dev->SetDepthStencilSurface(shared), D3D_OK);
  D3DVIEWPORT9 vp;
  dev->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 320u);
  EXPECT_EQ(vp.Height, 240u);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  // Top half red at depth 0.2; a green full quad at 0.6 is hidden there.
  Quad(-0.5f, -0.5f, 319.5f, 119.5f, 0xFFFF0000, 0, 0, 0, 1, 1, 0.2f);
  Quad(-0.5f, -0.5f, 319.5f, 239.5f, 0xFF00FF00, 0, 0, 0, 1, 1, 0.6f);
  EXPECT_EQ(rts->ReadPixel(10, 10), 0xFFFF0000u);
  EXPECT_EQ(rts->ReadPixel(10, 200), 0xFF00FF00u);

  // Texture of the target: v = 0 samples its top (red).
  dev->SetRenderTarget(0, back);
  dev->SetDepthStencilSurface(nullptr);
  dev->SetTexture(0, rt);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  Quad(-0.5f, -0.5f, 9.5f, 9.5f, 0xFFFFFFFF, 0, 0.0f, 0.0f, 0.01f, 0.01f);
  EXPECT_EQ(Pixel(5, 5), 0xFFFF0000u);

  // StretchRect: target to back buffer, scaled 2x with point filtering.
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  ASSERT_EQ(dev->StretchRect(rts, nullptr, back, nullptr, D3DTEXF_POINT), D3D_OK);
  EXPECT_EQ(Pixel(20, 20), 0xFFFF0000u);
  EXPECT_EQ(Pixel(20, 400), 0xFF00FF00u);
  // From the back buffer into a rectangle of the target.
  dev->ColorFill(back, nullptr, 0xFF123456);
  RECT src{0, 0, 64, 64}, dst{100, 100, 164, 164};
  ASSERT_EQ(dev->StretchRect(back, &src, rts, &dst, D3DTEXF_LINEAR), D3D_OK);
  EXPECT_EQ(rts->ReadPixel(130, 130), 0xFF123456u);
  EXPECT_EQ(rts->ReadPixel(99, 130), 0xFF00FF00u);  // bottom half stays green
  EXPECT_EQ(dev->StretchRect(rts, nullptr, rts, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL);
  RECT outside{0, 0, 700, 10};
  EXPECT_EQ(dev->StretchRect(back, &outside, rts, nullptr, D3DTEXF_POINT), D3DERR_INVALIDCALL);
  // ColorFill of a rectangle.
  RECT fill{0, 0, 2, 2};
  dev->ColorFill(rts, &fill, 0x80FFFFFF);
  EXPECT_EQ(rts->ReadPixel(1, 1), 0x80FFFFFFu);
  EXPECT_EQ(rts->ReadPixel(2, 2), 0xFFFF0000u);
  rts->Release();
  shared->Release();
}

// A depth clear through a 640 x 480 target touches only that part of a shared
// 1024 x 1024 depth-stencil surface and never its stencil, whether the
// stencil plane holds one value (whole-surface stencil clear) or several
// (written by a draw). A new surface starts at depth 1, stencil 0.
TEST_F(GfxTest, DepthClearKeepsStencilAndTheRestOfALargerSurface) {
  gfx::Texture *big = nullptr, *small = nullptr;
  ASSERT_EQ(dev->CreateTexture(1024, 1024, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                               D3DPOOL_DEFAULT, &big), D3D_OK);
  textures.push_back(big);
  ASSERT_EQ(dev->CreateTexture(640, 480, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                               D3DPOOL_DEFAULT, &small), D3D_OK);
  textures.push_back(small);
  gfx::Surface *bigS = nullptr, *smallS = nullptr, *zs = nullptr;
  ASSERT_EQ(big->GetSurfaceLevel(0, &bigS), D3D_OK);
  ASSERT_EQ(small->GetSurfaceLevel(0, &smallS), D3D_OK);
  ASSERT_EQ(dev->CreateDepthStencilSurface(1024, 1024, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, 1,
                                           &zs), D3D_OK);
  dev->SetDepthStencilSurface(zs);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  auto bigQuad = [&](float x0, float x1, D3DCOLOR c) {
    return Quad(x0 - 0.5f, -0.5f, x1 - 0.5f, 1023.5f, c, 0, 0, 0, 1, 1, 0.5f);
  };
  // White where depth 0.5 passes LESSEQUAL and the stencil equals ref.
  auto probe = [&](uint32_t ref) {
    dev->SetRenderTarget(0, bigS);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    dev->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    dev->SetRenderState(D3DRS_STENCILENABLE, 1);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    dev->SetRenderState(D3DRS_STENCILREF, ref);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    EXPECT_EQ(bigQuad(0, 1024, 0xFFFFFFFF), D3D_OK);
    dev->SetRenderState(D3DRS_STENCILENABLE, 0);
  };
  struct Spot {
    int x, y;
    uint32_t want;
  };
  auto check = [&](const char* what, std::initializer_list<Spot> spots) {
    for (const Spot& s : spots)
      EXPECT_EQ(bigS->ReadPixel(s.x, s.y), s.want) << what << " at " << s.x << "," << s.y;
  };

  probe(0);
  check("new surface", {{0, 0, 0xFFFFFFFF}, {1000, 1000, 0xFFFFFFFF}});

  // Stencil 3 and depth 0 everywhere, then depth 1 through the small target.
  dev->SetRenderTarget(0, bigS);
  dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 0.0f, 3);
  dev->SetRenderTarget(0, smallS);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  probe(3);
  check("uniform stencil", {{0, 0, 0xFFFFFFFF}, {639, 479, 0xFFFFFFFF}, {640, 100, 0xFF000000},
                            {100, 480, 0xFF000000}, {1000, 1000, 0xFF000000}});

  // Stencil 7 drawn on the left half (x < 512), then the same depth clear.
  dev->SetRenderTarget(0, bigS);
  dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.0f, 0);
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  dev->SetRenderState(D3DRS_STENCILENABLE, 1);
  dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  dev->SetRenderState(D3DRS_STENCILREF, 7);
  dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
  ASSERT_EQ(bigQuad(0, 512, 0xFF0000FF), D3D_OK);
  dev->SetRenderState(D3DRS_STENCILENABLE, 0);
  dev->SetRenderTarget(0, smallS);
  dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  probe(7);
  check("drawn stencil", {{0, 0, 0xFFFFFFFF}, {511, 479, 0xFFFFFFFF}, {512, 0, 0xFF000000},
                          {100, 480, 0xFF000000}, {639, 479, 0xFF000000}});
  probe(3);
  check("drawn stencil, other half", {{0, 0, 0xFF000000}, {512, 0, 0xFFFFFFFF},
                                      {639, 479, 0xFFFFFFFF}, {700, 0, 0xFF000000}});
  bigS->Release();
  smallS->Release();
  zs->Release();
}

// 16-bit formats written through LockRect keep Direct3D's bit layout.
TEST_F(GfxTest, SixteenBitFormatsThroughLock) {
  struct Case {
    D3DFORMAT format;
    uint16_t word;
    uint32_t expect;
  } cases[] = {
      {D3DFMT_R5G6B5, 0xF800, 0xFFFF0000},    // red in the top 5 bits
      {D3DFMT_R5G6B5, 0x07E0, 0xFF00FF00},
      {D3DFMT_R5G6B5, 0x001F, 0xFF0000FF},
      {D3DFMT_A1R5G5B5, 0x7C00, 0x00FF0000},  // alpha bit clear
      {D3DFMT_A1R5G5B5, 0x83E0, 0xFF00FF00},
      {D3DFMT_X1R5G5B5, 0x001F, 0xFF0000FF},  // X: alpha reads as 1
      {D3DFMT_A4R4G4B4, 0xF0F0, 0xFF00FF00},
      {D3DFMT_A4R4G4B4, 0x8F00, 0x88FF0000},
  };
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  for (const auto& c : cases) {
    gfx::Texture* t = nullptr;
    ASSERT_EQ(dev->CreateTexture(8, 4, 1, 0, c.format, D3DPOOL_MANAGED, &t), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(lr.Pitch, 16);
    for (int y = 0; y < 4; ++y) {
      auto* row = reinterpret_cast<uint8_t*>(lr.pBits) + y * lr.Pitch;
      for (int x = 0; x < 8; ++x) {
        row[x * 2] = uint8_t(c.word & 0xFF);  // little-endian words
        row[x * 2 + 1] = uint8_t(c.word >> 8);
      }
    }
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    dev->SetTexture(0, t);
    Quad(-0.5f, -0.5f, 7.5f, 3.5f);
    EXPECT_EQ(Pixel(3, 2), c.expect) << "format " << c.format << " word " << std::hex << c.word;
    // The locked memory round-trips.
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<uint8_t*>(lr.pBits)[0], uint8_t(c.word & 0xFF));
    EXPECT_EQ(static_cast<uint8_t*>(lr.pBits)[1], uint8_t(c.word >> 8));
    t->UnlockRect(0);
    dev->SetTexture(0, nullptr);
    t->Release();
  }
  // A8R8G8B8 is B, G, R, A in memory.
  gfx::Texture* t = MakeTexture(2, 2, [](int, int) { return 0x80402010u; });
  D3DLOCKED_RECT lr;
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  const uint8_t* b = static_cast<uint8_t*>(lr.pBits);
  EXPECT_EQ(b[0], 0x10);
  EXPECT_EQ(b[1], 0x20);
  EXPECT_EQ(b[2], 0x40);
  EXPECT_EQ(b[3], 0x80);
  t->UnlockRect(0);
  // Locking twice, unlocking unlocked, rectangles outside: refused.
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
  t->UnlockRect(0);
  EXPECT_EQ(t->UnlockRect(0), D3DERR_INVALIDCALL);
  RECT bad{0, 0, 3, 1};
  EXPECT_EQ(t->LockRect(0, &lr, &bad, 0), D3DERR_INVALIDCALL);
  gfx::Texture* none = nullptr;
  EXPECT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_D24S8, D3DPOOL_MANAGED, &none), D3DERR_INVALIDCALL);
}

// State blocks record exactly what was set while recording, do not change the
// device while recording, and apply exactly those states.
TEST_F(GfxTest, StateBlocksRecordAndApplyExactly) {
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  ASSERT_EQ(dev->BeginStateBlock(), D3D_OK);
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  dev->SetSamplerState(2, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  gfx::StateBlock* sb = nullptr;
  ASSERT_EQ(dev->EndStateBlock(&sb), D3D_OK);
  uint32_t v = 0;
  dev->GetRenderState(D3DRS_ZFUNC, &v);
  EXPECT_EQ(v, uint32_t(D3DCMP_GREATER));  // recording left the device alone
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
  ASSERT_EQ(sb->Apply(), D3D_OK);
  dev->GetRenderState(D3DRS_ZFUNC, &v);
  EXPECT_EQ(v, uint32_t(D3DCMP_LESS));
  dev->GetSamplerState(2, D3DSAMP_ADDRESSU, &v);
  EXPECT_EQ(v, uint32_t(D3DTADDRESS_CLAMP));
  dev->GetTextureStageState(1, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, uint32_t(D3DTOP_ADD));
  dev->GetRenderState(D3DRS_SRCBLEND, &v);
  EXPECT_EQ(v, uint32_t(D3DBLEND_DESTCOLOR));  // not recorded: untouched
  dev->GetSamplerState(2, D3DSAMP_ADDRESSV, &v);
  EXPECT_EQ(v, uint32_t(D3DTADDRESS_WRAP));
  // Capture refreshes the recorded states only.
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL);
  sb->Capture();
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_NEVER);
  sb->Apply();
  dev->GetRenderState(D3DRS_ZFUNC, &v);
  EXPECT_EQ(v, uint32_t(D3DCMP_EQUAL));
  sb->Release();
  EXPECT_EQ(dev->EndStateBlock(&sb), D3DERR_INVALIDCALL);
}

// A second identical frame compiles no program, and a frame switching
// between two state sets compiles none after the first.
TEST_F(GfxTest, SteadyFrameCompilesNoProgram) {
  gfx::Texture* t = SolidTexture(0xFF808080);
  auto frame = [&] {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    dev->SetTexture(0, t);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    FullQuad(0x80FFFFFF);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    dev->SetRenderState(D3DRS_FOGENABLE, 1);
    FullQuad(0x80FF0000);
    dev->SetRenderState(D3DRS_FOGENABLE, 0);
    dev->EndScene();
    dev->Present();
    dev->BeginScene();
  };
  frame();
  uint64_t after = dev->ProgramsCompiled();
  EXPECT_GT(after, 0u);
  frame();
  frame();
  EXPECT_EQ(dev->ProgramsCompiled(), after);
}

TEST_F(GfxTest, TextureFromFileInMemoryKeepsImageSizeAndRows) {
  // A 3 x 2 24-bit BMP: bottom-up rows, BGR.
  const uint8_t bmp[] = {
      'B', 'M', 0x4E, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0,  // file header
      0x28, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 0x18, 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // bottom row: blue, blue, blue (+3 pad)
      0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 0, 0,
      // top row: red, green, white
      0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0};
  gfx::Texture* t = nullptr;
  uint32_t w = 0, h = 0;
  ASSERT_EQ(dev->CreateTextureFromFileInMemory(bmp, sizeof bmp, &t, &w, &h), D3D_OK);
  textures.push_back(t);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(t->GetLevelCount(), 2u);  // 3x2, 1x1
  dev->SetTexture(0, t);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  Quad(-0.5f, -0.5f, 2.5f, 1.5f);
  EXPECT_EQ(Pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(Pixel(1, 0), 0xFF00FF00u);
  EXPECT_EQ(Pixel(2, 1), 0xFF0000FFu);
  // Garbage and truncated files fail cleanly.
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  gfx::Texture* bad = nullptr;
  EXPECT_EQ(dev->CreateTextureFromFileInMemory(junk, sizeof junk, &bad), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->CreateTextureFromFileInMemory(bmp, 40, &bad), D3DERR_INVALIDCALL);
  EXPECT_EQ(bad, nullptr);
}

// A state the layer does not carry out logs one "WAR: " line, once; states
// set to the value the layer honours anyway stay silent.
TEST_F(GfxTest, UnsupportedStateWarnsOnce) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  LogSetDebugStream(f);
  dev->SetRenderState(D3DRS_WRAP0, 0);
  dev->SetRenderState(D3DRS_WRAP0, 1);
  dev->SetRenderState(D3DRS_WRAP0, 3);
  dev->SetRenderState(D3DRS_CLIPPING, 0);
  LogSetDebugStream(nullptr);
  rewind(f);
  std::string text;
  char buf[256];
  while (fgets(buf, sizeof buf, f)) text += buf;
  fclose(f);
  EXPECT_EQ(text, "WAR: gfx: render state WRAP0 is not supported, setting ignored\n");
}
