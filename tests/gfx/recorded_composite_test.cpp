// Full-target texture draws are recorded and drawn later, several targets at
// a time, and a copy of a texture may be read in place of the copy. Each case
// below writes, reads or releases a texture while something recorded still
// depends on it; the back buffer must come out byte for byte as it does with
// every draw done at once.
#include <functional>
#include <string>

#include <epoxy/gl.h>

#include "gfx_fixture.h"

namespace gfxtest {
namespace {

// TearDown switches both global fast-path settings back on, so later tests do not inherit a
// setting left by a case.
class RecordedComposite : public GfxTest {
 protected:
  // The surfaces go before GfxTest::TearDown releases the textures they belong to.
  void TearDown() override {
    for (gfx::Surface* s : surfaces) s->Release();
    surfaces.clear();
    gfx::SetFastPaths(true);
    gfx::SetTargetReadsInFusedPass(true);
    GfxTest::TearDown();
  }

  // The size matches the back buffer, so FullQuad maps it texel for texel. The texture is tracked
  // in textures for release.
  gfx::Texture* Target() {
    gfx::Texture* t = nullptr;
    EXPECT_EQ(dev->CreateTexture(640, 480, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                 D3DPOOL_DEFAULT, &t), D3D_OK);
    textures.push_back(t);
    return t;
  }
  gfx::Surface* Level0(gfx::Texture* t) {
    gfx::Surface* s = nullptr;
    EXPECT_EQ(t->GetSurfaceLevel(0, &s), D3D_OK);
    surfaces.push_back(s);
    return s;
  }
  // Each channel varies with x, y and seed in its own way, so alpha covers many values and every
  // seed gives a different picture. Seed 1 at (0, 0) gives alpha 41, red 0, green 29 and blue 53.
  gfx::Texture* Picture(int seed) {
    return MakeTexture(640, 480, [seed](int x, int y) {
      return uint32_t((x / 3 + y / 5 + seed * 41) & 0xFF) << 24 |
             uint32_t((x * (seed + 1) + y) & 0xFF) << 16 | uint32_t((y * 3 + seed * 29) & 0xFF) << 8 |
             uint32_t(((x ^ y) + seed * 53) & 0xFF);
    });
  }
  // Null selects the back buffer. Depth testing is turned off for every selected target.
  void Select(gfx::Texture* t) {
    dev->SetRenderTarget(0, t ? Level0(t) : back);
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  }
  // The whole target covered texel for texel by `t`: a copy (blend off) or
  // a blend at `alpha` of the given mode (0: normal, 1: additive).
  void Draw(gfx::Texture* t, int blend = -1, uint8_t alpha = 0x80) {
    // Colour is always the texture's colour. Alpha is the texture's alone for a copy, or times
    // alpha/255 through TFACTOR for a blend. Mode 0 blends SRCALPHA with INVSRCALPHA; mode 1 uses
    // SRCALPHA with ONE.
    dev->SetTexture(0, t);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, uint32_t(alpha) << 24 | 0xFFFFFF);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, blend < 0 ? D3DTOP_SELECTARG1 : D3DTOP_MODULATE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, blend >= 0);
    dev->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, blend == 1 ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA);
    FullQuad();
  }
  // The whole target covered by `t` modulated by white: the same picture as
  // a copy, but drawn as an ordinary draw, so the target holds GL content.
  void DrawInGl(gfx::Texture* t) {
    // Modulating by the white diffuse leaves the texture's colour and alpha unchanged.
    dev->SetTexture(0, t);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    FullQuad();
  }
  // Writes every seventh texel of each row, which is enough to change the picture.
  void Overwrite(gfx::Texture* t, uint32_t argb) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; x += 7)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = argb;
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
  }
  // The frame is a flat, row-major vector indexed y * 640 + x, as the failure messages decode it.
  std::vector<uint32_t> Frame() {
    std::vector<uint32_t> px;
    EXPECT_TRUE(back->ReadPixels(&px));
    return px;
  }

  std::vector<gfx::Surface*> surfaces;
};

TEST_F(RecordedComposite, WritesReadsAndReleasesInAnyOrderKeepThePicture) {
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"picture changed after a composite that reads its copy",
       [&] {
         gfx::Texture* a = Picture(1);
         gfx::Texture* t = Target();
         // The comma operator runs the calls left to right: select, clear, draw.
         Select(t), dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), Draw(a);
         Select(nullptr), dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF203040, 1, 0), Draw(t, 0);
         // a changes only after t was drawn from it and the back buffer composited t.
         Overwrite(a, 0xFFFF0000);
         Draw(t, 1, 0x40);  // the copy still holds the picture as it was
       }},
      {"target cleared and drawn again while a composite reads it",
       [&] {
         gfx::Texture* a = Picture(2);
         gfx::Texture* b = Picture(3);
         gfx::Texture* t = Target();
         Select(t), dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80102030, 1, 0), Draw(a, 0);
         Select(nullptr), dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), Draw(t, 0, 0xC0);
         // t is cleared and drawn again after the back buffer has read it at 0xC0. That earlier
         // composite must still show t's first contents.
         Select(t), dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), Draw(b, 1);
         Select(nullptr), Draw(t, 1, 0x60);
       }},
      {"layer recorded on a target that a composite reads",
       [&] {
         gfx::Texture* a = Picture(4);
         gfx::Texture* b = Picture(5);
         gfx::Texture* t = Target();
         Select(t), dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0), Draw(a, 0);
         Select(nullptr), dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), Draw(t, 0);
         Select(t), Draw(b, 1);  // appended to what t has recorded
         Select(nullptr), Draw(t, 0, 0x30);
       }},
      {"texture released while a composite reads it",
       [&] {
         gfx::Texture* a = Picture(6);
         gfx::Texture* t = nullptr;
         // The texture is made directly instead of through Target, so textures does not track it
         // and the case can release it itself.
         ASSERT_EQ(dev->CreateTexture(640, 480, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                      D3DPOOL_DEFAULT, &t), D3D_OK);
         gfx::Surface* s = nullptr;
         ASSERT_EQ(t->GetSurfaceLevel(0, &s), D3D_OK);
         dev->SetRenderTarget(0, s);
         dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
         dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x40FFFFFF, 1, 0);
         Draw(a, 0);
         Select(nullptr), dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0), Draw(t, 1);
         // The texture is unbound before the releases below, so no device binding still names t.
         dev->SetTexture(0, nullptr);
         s->Release();
         t->Release();  // the last reference: the composite is drawn first
         Draw(a, 0, 0x20);
       }},
      {"more targets recorded at once than are kept",
       [&] {
         gfx::Texture* a = Picture(7);
         std::vector<gfx::Texture*> ts;
         // Each of the 20 targets is a blended copy of the one before it, over a clear whose blue
         // rises by 12 per target.
         for (int i = 0; i < 20; ++i) {
           ts.push_back(Target());
           Select(ts.back());
           dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u | uint32_t(i * 12), 1, 0);
           Draw(i ? ts[i - 1] : a, 0, uint8_t(0x20 + i * 9));
         }
         Select(nullptr), dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0);
         // Every third target is composited, in normal or additive mode by the parity of i.
         for (int i = 0; i < 20; i += 3) Draw(ts[i], i % 2, 0x50);
       }},
      {"layers over drawn content read, appended to and read again",
       [&] {
         gfx::Texture* a = Picture(9);
         gfx::Texture* b = Picture(10);
         gfx::Texture* c = Picture(15);
         gfx::Texture* t = Target();
         // t first holds GL content from DrawInGl, then a recorded copy of b over it.
         Select(t), DrawInGl(a), Draw(b, 0);
         Select(nullptr), dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1, 0), Draw(t, 0);
         // Layers are appended to t after the back buffer has read it once. Then t is read again
         // at 0x90.
         Select(t), Draw(c, 1, 0x70), Draw(a, 0, 0x28);
         Select(nullptr), Draw(t, 1, 0x90);
       }},
      {"layer over drawn content, then part of the target cleared and drawn",
       [&] {
         gfx::Texture* a = Picture(16);
         gfx::Texture* b = Picture(17);
         gfx::Texture* t = Target();
         Select(t), DrawInGl(a), Draw(b, 0, 0xA0);
         // The D3DRECT runs x 100..300 and y 50..200 and overlaps the layer recorded on t.
         D3DRECT r{100, 50, 300, 200};
         dev->Clear(1, &r, D3DCLEAR_TARGET, 0x80FF8000, 1, 0);
         dev->SetTexture(0, b);
         // The .5 edges cover pixels 201..500 and 101..400 whole. The texture coordinates cover
         // only part of b, so texels do not map one to one.
         Quad(200.5f, 100.5f, 500.5f, 400.5f, 0xFFFFFFFF, 0, 0.1f, 0.2f, 0.7f, 0.9f);
         Select(nullptr), dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), Draw(t);
       }},
      {"more layers over drawn content than one pass has texture units",
       [&] {
         gfx::Texture* a = Picture(19);
         gfx::Texture* b = Picture(20);
         gfx::Texture* t = Target();
         Select(t), DrawInGl(a);
         // 40 layers use a two times in three and b otherwise, alternating normal and additive,
         // with alpha rising by 5 from 0x18.
         for (int i = 0; i < 40; ++i) Draw(i % 3 ? a : b, i % 2, uint8_t(0x18 + i * 5));
         Select(nullptr), DrawInGl(t);
       }},
      {"layer over drawn content reading a recorded copy of the target",
       [&] {
         gfx::Texture* a = Picture(18);
         gfx::Texture* t = Target();
         gfx::Texture* copy = Target();
         Select(t), DrawInGl(a);
         // copy is t drawn as a copy, and it is then blended back into t twice.
         Select(copy), dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), Draw(t);
         Select(t), Draw(copy, 1, 0x60), Draw(copy, 0, 0x50);
         Select(nullptr), DrawInGl(t);
       }},
      {"a target read by a stage outside the fused path",
       [&] {
         gfx::Texture* a = Picture(8);
         gfx::Texture* t = Target();
         Select(t), dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), Draw(a);
         Select(nullptr), dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080, 1, 0);
         dev->SetTexture(0, t);
         // Only part of the target is covered, with scaled texture coordinates, so this draw does
         // not cover the target texel for texel.
         Quad(10.5f, 20.5f, 300.5f, 200.5f, 0xFFFFFFFF, 0, 0.1f, 0.2f, 0.7f, 0.9f);
       }},
  };
  // Fast paths off, on without and on with the fused pass reading targets.
  for (const auto& [name, run] : cases) {
    // frames[0], with fast paths off, is the reference for the other two.
    std::vector<uint32_t> frames[3];
    for (int way = 0; way < 3; ++way) {
      // way 0 turns fast paths off, way 1 turns them on without target reads in the fused pass,
      // and way 2 turns both on.
      gfx::SetFastPaths(way != 0);
      gfx::SetTargetReadsInFusedPass(way == 2);
      // Every case clears or fully covers the back buffer, so the previous run does not show
      // through.
      run();
      frames[way] = Frame();
    }
    for (int way = 1; way < 3; ++way) {
      SCOPED_TRACE(name + (way == 1 ? " (pass reads no target)" : ""));
      ASSERT_EQ(frames[0].size(), frames[way].size());
      size_t differing = 0, first = 0;
      for (size_t i = 0; i < frames[0].size(); ++i)
        if (frames[0][i] != frames[way][i] && !differing++) first = i;
      EXPECT_EQ(differing, 0u) << "first at x " << first % 640 << " y " << first / 640 << ": "
                               << std::hex << frames[way][first] << " instead of "
                               << frames[0][first];
    }
  }
}

// The fused pass computes each layer's stage result and blend itself; every
// stage operation, blend factor and blend operation it takes must give the
// bytes the blender gives, over pictures that hold every byte value at many
// alphas. Three layers a case, each with its own texture factor, over a
// cleared target and over a picture drawn in GL (which the pass reads back
// where the GL lets a fragment program read the pixel it writes).
TEST_F(RecordedComposite, EveryStageOperationAndBlendGiveTheBlendersBytes) {
  gfx::Texture* pictures[3] = {Picture(11), Picture(12), Picture(13)};
  gfx::Texture* under = Picture(14);
  // Without framebuffer fetch, a layer over GL-drawn content cannot be read inside the pass, so
  // the one-draw check is skipped for drawnUnder.
  const bool readsTarget = epoxy_has_gl_extension("GL_EXT_shader_framebuffer_fetch");
  struct Stage {
    uint32_t op, arg1, arg2;
  };
  // The two SUBTRACT entries swap their arguments, so both signs of the difference occur and the
  // clamp at 0 is reached.
  const Stage stages[] = {{D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_TFACTOR},
                          {D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_TFACTOR},
                          {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_TFACTOR},
                          {D3DTOP_ADD, D3DTA_TFACTOR, D3DTA_TEXTURE},
                          {D3DTOP_SUBTRACT, D3DTA_TFACTOR, D3DTA_TEXTURE},
                          {D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_TFACTOR}};
  const uint32_t factors[] = {D3DBLEND_ZERO,        D3DBLEND_ONE,      D3DBLEND_SRCCOLOR,
                              D3DBLEND_INVSRCCOLOR, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA};
  const uint32_t ops[] = {D3DBLENDOP_ADD, D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT};
  // Each pair of factors once, the operations taking turns.
  int n = 0;
  for (int drawnUnder = 0; drawnUnder < 2; ++drawnUnder)
  for (uint32_t src : factors)
    for (uint32_t dst : factors) {
        // The op and the alpha stage shift by n / 6 as well as n, so they do not repeat in step
        // with the colour stage. For n = 7 the op is (1 + 7) % 3 = 2, REVSUBTRACT, the colour
        // stage is 1 and the alpha stage is 2.
        const uint32_t op = ops[(n / 6 + n) % 3];
        const Stage& colour = stages[n % 6];
        const Stage& alpha = stages[(n / 6 + n) % 6];
        ++n;
        std::vector<uint32_t> frames[2];
        uint64_t glDraws = 0;
        for (int fast = 0; fast < 2; ++fast) {
          gfx::SetFastPaths(fast != 0);
          Select(nullptr);
          // The clear colour changes with n, so each case starts from different bytes.
          dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80406090u + uint32_t(n) * 0x01030507u, 1, 0);
          if (drawnUnder) DrawInGl(under);
          for (int k = 0; k < 3; ++k) {
            dev->SetTexture(0, pictures[k]);
            dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            // The texture factor changes for each layer and each case. The arithmetic is unsigned,
            // so an overflow wraps.
            dev->SetRenderState(D3DRS_TEXTUREFACTOR,
                                0x3F7FBF1Fu + uint32_t(k * 0x41291733u + n * 0x0B0D1113u));
            dev->SetTextureStageState(0, D3DTSS_COLOROP, colour.op);
            dev->SetTextureStageState(0, D3DTSS_COLORARG1, colour.arg1);
            dev->SetTextureStageState(0, D3DTSS_COLORARG2, colour.arg2);
            dev->SetTextureStageState(0, D3DTSS_ALPHAOP, alpha.op);
            dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, alpha.arg1);
            dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, alpha.arg2);
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
            dev->SetRenderState(D3DRS_BLENDOP, op);
            dev->SetRenderState(D3DRS_SRCBLEND, src);
            dev->SetRenderState(D3DRS_DESTBLEND, dst);
            FullQuad();
          }
          // GL draws are counted across the readback alone, where the test expects the recorded
          // layers to be drawn.
          const uint64_t before = dev->Stats().glDraws;
          frames[fast] = Frame();
          glDraws = dev->Stats().glDraws - before;
        }
        SCOPED_TRACE(std::string(drawnUnder ? "over a drawn picture" : "over a clear") + ": src " +
                     std::to_string(src) + " dst " + std::to_string(dst) + " op " +
                     std::to_string(op) + " colour op " + std::to_string(colour.op) +
                     " alpha op " + std::to_string(alpha.op));
        // glDraws keeps the count from the last pass, which has fast paths on.
        if (!drawnUnder || readsTarget)
          EXPECT_EQ(glDraws, 1u) << "the three layers were not drawn in one fused pass";
        size_t differing = 0, first = 0;
        for (size_t i = 0; i < frames[0].size(); ++i)
          if (frames[0][i] != frames[1][i] && !differing++) first = i;
        ASSERT_EQ(differing, 0u) << "first at x " << first % 640 << " y " << first / 640 << ": "
                                 << std::hex << frames[1][first] << " instead of "
                                 << frames[0][first];
      }
}

// A long show meets ever new sequences of layer shapes: the programs kept
// for them stay bounded, and a sequence whose program was dropped is drawn
// right by a new one.
TEST_F(RecordedComposite, ManyLayerSequencesKeepABoundedSetOfPrograms) {
  gfx::Texture* pictures[2] = {Picture(21), Picture(22)};
  const uint32_t factors[] = {D3DBLEND_ZERO,        D3DBLEND_ONE,      D3DBLEND_SRCCOLOR,
                              D3DBLEND_INVSRCCOLOR, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA};
  const uint32_t ops[] = {D3DBLENDOP_ADD, D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT};
  // For n below 108, the op follows n / 36, the source factor n and the destination n / 6. So each
  // n gives its own sequence of layer shapes.
  auto frame = [&](int n) {
    Select(nullptr);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80406090u, 1, 0);
    for (int k = 0; k < 2; ++k) {
      dev->SetTexture(0, pictures[k]);
      dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      dev->SetRenderState(D3DRS_TEXTUREFACTOR, uint32_t(0x40 + 0x30 * k) << 24 | 0xFFFFFF);
      dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
      dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
      dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
      dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
      dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
      dev->SetRenderState(D3DRS_BLENDOP, ops[(n / 36 + k) % 3]);
      dev->SetRenderState(D3DRS_SRCBLEND, factors[(n + k) % 6]);
      dev->SetRenderState(D3DRS_DESTBLEND, factors[(n / 6) % 6]);
      FullQuad();
    }
    return Frame();
  };
  gfx::SetFastPaths(false);
  const std::vector<uint32_t> expected = frame(0);
  gfx::SetFastPaths(true);
  // 108 distinct sequences are more than the 64 programs the check below allows.
  for (int n = 0; n < 108; ++n) {
    const std::vector<uint32_t> f = frame(n);
    if (n == 0) {
      // Only frame 0 is compared here; the other frames drive the making of new programs.
      EXPECT_EQ(f, expected);
    }
  }
  EXPECT_GT(dev->Stats().fusedProgramsHeld, 0u);
  EXPECT_LE(dev->Stats().fusedProgramsHeld, 64u);
  // Sequence 0 is drawn again after 107 others and must still match the frame drawn with fast
  // paths off.
  EXPECT_EQ(frame(0), expected) << "a sequence drawn again after its program was dropped";
}

// A frame of unchanged layers over an unchanged clear draws nothing; one
// changed layer draws the composite again.
TEST_F(RecordedComposite, UnchangedFrameDrawsNothing) {
  gfx::Texture* a = Picture(9);
  gfx::Texture* b = Picture(10);
  gfx::Texture* t = Target();
  // Each frame redraws t from a layer, composites t and a over a cleared back buffer, presents,
  // and returns the running GL draw count.
  auto frame = [&](gfx::Texture* layer) {
    Select(t), dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), Draw(layer);
    Select(nullptr), dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), Draw(t, 0), Draw(a, 1, 0x20);
    dev->Present(nullptr, nullptr, nullptr, nullptr);
    return dev->Stats().glDraws;
  };
  // The first frame warms up, and the second gives the baseline count.
  frame(a);
  const std::vector<uint32_t> first = Frame();
  const uint64_t before = frame(a);
  // A third, identical frame must add no GL draws and leave the same picture.
  EXPECT_EQ(frame(a), before) << "an unchanged frame drew";
  EXPECT_EQ(Frame(), first);
  // Switching t's layer to b must cause new draws and change the picture.
  EXPECT_GT(frame(b), before);
  EXPECT_NE(Frame(), first);
}

}  // namespace
}  // namespace gfxtest
