/*
 * Tests the renderer's dynamic geometry and quad helpers on the headless fixture. Vertex and index
 * locks are checked for where each lock starts, which lock flag it gets, when it wraps and when a
 * vertex buffer grows. Drawn quads are checked pixel by pixel by reading back the frame or a
 * render texture. Each vertex format and the index buffer keep their own position, and BeginFrame
 * rewinds all of them, so every geometry test calls BeginFrame before its first lock.
 */
#include <cstring>

#include "render/builtin_resources.h"
#include "render_fixture.h"

namespace {

class GeometryTest : public RenderTest {};

TEST_F(GeometryTest, LocksAppendAfterBeginFrameAndWrapAtTheEnd) {
  // The first vertex lock after BeginFrame starts at 0 with D3DLOCK_DISCARD. The next one appends
  // at the old position, here 4, with D3DLOCK_NOOVERWRITE, so the vertices already written stay
  // valid.
  r().BeginFrame();
  ASSERT_NE(r().LockVertices(VF_SCREEN, 4), nullptr);
  r().UnlockVertices(VF_SCREEN);
  EXPECT_EQ(r().vertexBuffer(VF_SCREEN).lastStart, 0);
  EXPECT_EQ(r().vertexBuffer(VF_SCREEN).lastLockFlags, uint32_t(D3DLOCK_DISCARD));
  ASSERT_NE(r().LockVertices(VF_SCREEN, 4), nullptr);
  r().UnlockVertices(VF_SCREEN);
  EXPECT_EQ(r().vertexBuffer(VF_SCREEN).lastStart, 4);
  EXPECT_EQ(r().vertexBuffer(VF_SCREEN).lastLockFlags, uint32_t(D3DLOCK_NOOVERWRITE));

  // Up to 4998, then 2 more do not fit (4998 + 2 is not below 5000).
  ASSERT_NE(r().LockVertices(VF_SCREEN, 4990), nullptr);
  r().UnlockVertices(VF_SCREEN);
  EXPECT_EQ(r().vertexBuffer(VF_SCREEN).position, 4998);
  ASSERT_NE(r().LockVertices(VF_SCREEN, 2), nullptr);
  r().UnlockVertices(VF_SCREEN);
  // The lock that no longer fits starts again at 0 with D3DLOCK_DISCARD and leaves the position at
  // its own count, 2. Wrapping keeps the capacity at 5000.
  EXPECT_EQ(r().vertexBuffer(VF_SCREEN).lastStart, 0);
  EXPECT_EQ(r().vertexBuffer(VF_SCREEN).position, 2);
  EXPECT_EQ(r().vertexBuffer(VF_SCREEN).lastLockFlags, uint32_t(D3DLOCK_DISCARD));
  EXPECT_EQ(r().vertexBuffer(VF_SCREEN).capacity, 5000);

  // Each format keeps its own position; BeginFrame rewinds them all.
  ASSERT_NE(r().LockVertices(VF_MESH, 10), nullptr);
  r().UnlockVertices(VF_MESH);
  EXPECT_EQ(r().vertexBuffer(VF_MESH).position, 10);
  EXPECT_EQ(r().vertexBuffer(VF_TANGENT).position, 0);
  r().BeginFrame();
  for (int f = 0; f < VF_COUNT; ++f) {
    EXPECT_EQ(r().vertexBuffer(f).position, 0);
    EXPECT_EQ(r().vertexBuffer(f).lastStart, 0);
  }
  EXPECT_EQ(r().indexBuffer().position, 0);
}

TEST_F(GeometryTest, ARequestBeyondCapacityGrowsTheBufferInsideTheScene) {
  LogCapture log;
  r().BeginFrame();
  r().BeginScene();
  ASSERT_NE(r().LockVertices(VF_SCREEN, 10), nullptr);
  r().UnlockVertices(VF_SCREEN);
  // 6000 is past the 5000-vertex capacity, so the buffer is rebuilt at the request plus 100 (6000
  // gives 6100 here, 6100 gives 6200 below). The lock starts at 0 with D3DLOCK_DISCARD even though
  // 10 vertices were locked before it.
  void* mem = r().LockVertices(VF_SCREEN, 6000);
  ASSERT_NE(mem, nullptr);
  std::memset(mem, 0, 6000 * sizeof(ScreenVertex));  // all of it is writable
  r().UnlockVertices(VF_SCREEN);
  EXPECT_EQ(r().vertexBuffer(VF_SCREEN).capacity, 6100);
  EXPECT_EQ(r().vertexBuffer(VF_SCREEN).lastStart, 0);
  EXPECT_EQ(r().vertexBuffer(VF_SCREEN).lastLockFlags, uint32_t(D3DLOCK_DISCARD));
  // Growing the buffer does not end the open scene: both the renderer's flag and the device still
  // report it open.
  EXPECT_TRUE(r().inScene);
  EXPECT_TRUE(dev()->InScene());
  r().EndScene();
  EXPECT_NE(log.Text().find("INF: uNumVertex(6000) > LockVertexBuffer(5000), growing buffer\n"),
            std::string::npos)
      << log.Text();

  // Exactly the capacity also grows (count >= capacity); outside a scene no
  // scene is opened by it.
  ASSERT_NE(r().LockVertices(VF_SCREEN, 6100), nullptr);
  r().UnlockVertices(VF_SCREEN);
  EXPECT_EQ(r().vertexBuffer(VF_SCREEN).capacity, 6200);
  EXPECT_FALSE(dev()->InScene());
  EXPECT_FALSE(r().inScene);

  // A count of zero or below, and the format index 3, are refused with a null pointer.
  EXPECT_EQ(r().LockVertices(VF_SCREEN, 0), nullptr);
  EXPECT_EQ(r().LockVertices(VF_SCREEN, -5), nullptr);
  EXPECT_EQ(r().LockVertices(3, 4), nullptr);
}

TEST_F(GeometryTest, IndexLocksWrapAndRefuseMoreThanTheBufferHolds) {
  LogCapture log;
  r().BeginFrame();
  // Unlike the vertex locks, the first index lock of the frame gets D3DLOCK_NOOVERWRITE, not
  // D3DLOCK_DISCARD.
  ASSERT_NE(r().LockIndices(6), nullptr);
  r().UnlockIndices();
  EXPECT_EQ(r().indexBuffer().lastStart, 0);
  EXPECT_EQ(r().indexBuffer().lastLockFlags, uint32_t(D3DLOCK_NOOVERWRITE));
  ASSERT_NE(r().LockIndices(4994), nullptr);  // 6 + 4994 reaches 5000: wraps
  r().UnlockIndices();
  EXPECT_EQ(r().indexBuffer().lastStart, 0);
  EXPECT_EQ(r().indexBuffer().lastLockFlags, uint32_t(D3DLOCK_DISCARD));
  // A lock of exactly the 5000 indices the buffer holds is granted, wrapping after the 4994 before
  // it. One index more is refused and logged instead of growing the buffer as a vertex lock would.
  ASSERT_NE(r().LockIndices(5000), nullptr);
  r().UnlockIndices();

  EXPECT_EQ(r().LockIndices(5001), nullptr);
  EXPECT_EQ(r().LockIndices(0), nullptr);
  EXPECT_NE(log.Text().find("ERR: Can't lock 5001 indices, the index buffer holds 5000\n"),
            std::string::npos);
}

TEST_F(GeometryTest, DrawIndexedUsesTheLastLockedRanges) {
  r().BeginFrame();
  r().Clear(true, true, 0xFF000000u, 1.0f);
  PlainStates(true);
  // Earlier locks in the frame move both start positions away from 0.
  ASSERT_NE(r().LockVertices(VF_SCREEN, 7), nullptr);
  r().UnlockVertices(VF_SCREEN);
  ASSERT_NE(r().LockIndices(9), nullptr);
  r().UnlockIndices();

  auto* v = static_cast<ScreenVertex*>(r().LockVertices(VF_SCREEN, 4));
  ASSERT_NE(v, nullptr);
  ScreenVertex six[6];
  FillQuadTriangles(six, Point2{100, 50}, Point2{200, 150}, 0xFF00FF00u);
  // The quad's four corners come from the six triangle vertices: top-left, top-right, bottom-right
  // and, from the sixth, bottom-left. Indices 0 1 2 and 0 2 3 then cover it.
  v[0] = six[0]; v[1] = six[1]; v[2] = six[2]; v[3] = six[5];
  r().UnlockVertices(VF_SCREEN);
  uint16_t* idx = r().LockIndices(6);
  ASSERT_NE(idx, nullptr);
  const uint16_t list[6] = {0, 1, 2, 0, 2, 3};
  std::memcpy(idx, list, sizeof list);
  r().UnlockIndices();
  r().BeginScene();
  // The indices count from the last locked vertex range, which starts at 7, and are read from the
  // last locked index range, which starts at 9. The earlier locks make a draw from position 0 miss
  // the quad.
  r().DrawIndexed(VF_SCREEN, D3DPT_TRIANGLELIST, 2);
  r().EndScene();

  std::vector<uint32_t> f = Frame();
  // Corners (100,50) and (200,150) light pixels x 100..199 and y 50..149. Row 49, row 150 and
  // column 200 keep the cleared black.
  EXPECT_EQ(f[100 * 640 + 150], 0xFF00FF00u);
  EXPECT_EQ(f[50 * 640 + 100], 0xFF00FF00u);   // top-left pixel of the quad
  EXPECT_EQ(f[149 * 640 + 199], 0xFF00FF00u);  // bottom-right pixel
  EXPECT_EQ(f[49 * 640 + 100], 0xFF000000u);
  EXPECT_EQ(f[150 * 640 + 199], 0xFF000000u);
  EXPECT_EQ(f[100 * 640 + 200], 0xFF000000u);
}

TEST(QuadVertices, FillQuadTrianglesWritesTwoShiftedTriangles) {
  ScreenVertex v[6];
  FillQuadTriangles(v, Point2{10, 20}, Point2{30, 40}, 0x80FF0000u);
  // Each corner is moved up and left by 0.5, so (10,20) becomes (9.5,19.5), and texture
  // coordinates run from 0 to 1 across the quad. The two triangles are top-left, top-right,
  // bottom-right, then top-left, bottom-right, bottom-left.
  const float expected[6][4] = {{9.5f, 19.5f, 0, 0}, {29.5f, 19.5f, 1, 0}, {29.5f, 39.5f, 1, 1},
                                {9.5f, 19.5f, 0, 0}, {29.5f, 39.5f, 1, 1}, {9.5f, 39.5f, 0, 1}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(v[i].x, expected[i][0]);
    EXPECT_EQ(v[i].y, expected[i][1]);
    EXPECT_EQ(v[i].tex0[0], expected[i][2]);
    EXPECT_EQ(v[i].tex0[1], expected[i][3]);
    EXPECT_EQ(v[i].z, 0.0f);
    EXPECT_EQ(v[i].rhw, 1.0f);
    EXPECT_EQ(v[i].colour, 0x80FF0000u);
  }
}

// A 640 x 480 picture with a different value in every texel.
std::vector<uint32_t> Pattern(int w, int h) {
  // Red is x mod 256 and green is y mod 256; blue tells the 256-texel blocks apart as (x>>8 |
  // (y>>8)<<2) * 40 + 7. So (300, 10) gives 1*40+7 = 47, and (639, 479) gives 6*40+7 = 247.
  std::vector<uint32_t> p(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p[size_t(y) * w + x] = 0xFF000000u | uint32_t((x & 0xFF) << 16) | uint32_t((y & 0xFF) << 8) |
                             uint32_t(((x >> 8) | ((y >> 8) << 2)) * 40 + 7);
  return p;
}

TEST_F(GeometryTest, ViewportQuadsMapTexelsToPixelsExactly) {
  int id = cache()->CreateRenderTexture(640, 480, D3DFMT_A8R8G8B8, false, false, false, 0);
  // In a fresh fixture the first texture the test creates gets id 8.
  ASSERT_EQ(id, 8);
  const std::vector<uint32_t> pattern = Pattern(640, 480);
  FillTexture(id, pattern);

  struct Case { const char* name; int mode; };
  const Case cases[] = {{"plain", 0}, {"flip", 1}, {"uv bottom-left (0,1)", 2}, {"uv mirrored", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r().BeginFrame();
    r().Clear(true, true, 0, 1.0f);
    PlainStates(false);
    // Point filtering makes each pixel take exactly one texel, so the comparison below can demand
    // equal values.
    r().SetFiltering(0, false);
    cache()->BindTexture(id, 0);
    r().BeginScene();
    switch (c.mode) {
      case 0: DrawViewportQuad(r(), false); break;
      case 1: DrawViewportQuad(r(), true); break;
      case 2: DrawViewportQuadUV(r(), Point2{0, 1}, Point2{1, 0}); break;
      case 3: DrawViewportQuadUV(r(), Point2{1, 1}, Point2{0, 0}); break;
    }
    r().EndScene();
    std::vector<uint32_t> f = Frame();
    ASSERT_EQ(f.size(), pattern.size());
    int wrong = 0, firstWrong = -1;
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        // The expected texel for each mode: plain and uv (0,1)-(1,0) read the same texel, flip
        // reads row 479 - y, and uv (1,1)-(0,0) reads column 639 - x.
        int tx = c.mode == 3 ? 639 - x : x;
        int ty = c.mode == 1 ? 479 - y : y;
        if (f[size_t(y) * 640 + x] != pattern[size_t(ty) * 640 + tx]) {
          if (firstWrong < 0) firstWrong = y * 640 + x;
          ++wrong;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "first wrong pixel (" << firstWrong % 640 << ", " << firstWrong / 640
                        << ")";
  }
}

TEST_F(GeometryTest, QuadsFollowTheViewportOfARenderTexture) {
  // Built-in slot 2 is 128 x 128: DrawQuad corners and DrawViewportQuad
  // both work in that target's pixels.
  r().BeginFrame();
  r().SetRenderTarget(BuiltinTextureId(2));
  r().Clear(true, true, 0xFF000000u, 1.0f);
  PlainStates(true);
  auto* v = static_cast<ScreenVertex*>(r().LockVertices(VF_SCREEN, 6));
  ASSERT_NE(v, nullptr);
  // On the 128 x 128 target, corners (32,32) and (64,48) light texels x 32..63 and y 32..47, which
  // is 32 * 16 = 512 red texels. Every other texel keeps the cleared black.
  FillQuadTriangles(v, Point2{32, 32}, Point2{64, 48}, 0xFFFF0000u);
  r().UnlockVertices(VF_SCREEN);
  r().BeginScene();
  r().DrawVertices(VF_SCREEN, D3DPT_TRIANGLELIST, 2);
  r().EndScene();
  r().SetRenderTarget(-1);
  std::vector<uint32_t> t = TexturePixels(BuiltinTextureId(2));
  ASSERT_EQ(t.size(), 128u * 128u);
  int lit = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      bool inside = x >= 32 && x < 64 && y >= 32 && y < 48;
      EXPECT_EQ(t[size_t(y) * 128 + x], inside ? 0xFFFF0000u : 0xFF000000u) << x << "," << y;
      lit += inside;
      // Stops at the first failing texel rather than reporting up to 16384 of them.
      if (HasFailure()) return;
    }
  EXPECT_EQ(lit, 32 * 16);
}

TEST_F(GeometryTest, ColouredQuadBlendsAndSetsItsStates) {
  r().BeginFrame();
  r().Clear(true, true, 0xFF0000FFu, 1.0f);
  // Whatever states were set before, the quad draws with its own.
  dev()->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
  dev()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  r().BeginScene();
  DrawColouredQuad(r(), Point2{0, 0}, Point2{320, 240}, 0x80FF0000u, 0.5f);
  r().EndScene();
  std::vector<uint32_t> f = Frame();
  uint32_t p = f[100 * 640 + 100];
  // 0x80 / 255 of red over blue.
  EXPECT_NEAR(int((p >> 16) & 0xFF), 128, 1);
  EXPECT_EQ(int((p >> 8) & 0xFF), 0);
  // Blue keeps 255 - 128 = 127 of the cleared background.
  EXPECT_NEAR(int(p & 0xFF), 127, 1);
  EXPECT_EQ(f[300 * 640 + 400], 0xFF0000FFu);
  // (319, 239) is the last pixel inside the 320 x 240 quad, and (320, 240) is the first outside
  // it.
  EXPECT_EQ(f[239 * 640 + 319] & 0x00FF0000u, p & 0x00FF0000u);
  EXPECT_EQ(f[240 * 640 + 320], 0xFF0000FFu);
  uint32_t v = 0;
  // The quad leaves its own states behind: source-alpha blending in place of the D3DBLEND_ONE set
  // before it, and the diffuse colour as stage 0's first colour argument.
  dev()->GetRenderState(D3DRS_SRCBLEND, &v);
  EXPECT_EQ(v, uint32_t(D3DBLEND_SRCALPHA));
  dev()->GetRenderState(D3DRS_DESTBLEND, &v);
  EXPECT_EQ(v, uint32_t(D3DBLEND_INVSRCALPHA));
  dev()->GetTextureStageState(0, D3DTSS_COLORARG1, &v);
  EXPECT_EQ(v, uint32_t(D3DTA_DIFFUSE));
}

}  // namespace
