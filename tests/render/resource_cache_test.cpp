/*
 * Tests the render fixture's resource cache. They cover how texture, shader and material ids are
 * handed out, and show that released texture and material ids are not given out again. They also
 * cover how file textures and render textures are created, locked, bound, released and rebuilt
 * after device objects are dropped, and how loads leave the working directory as they found it.
 * CacheTest adds a scratch directory and a PNG writer to RenderTest, whose cache() and dev() every
 * test drives. The texture tests expect the built-ins at ids 0 to 7 and the next new texture at 8,
 * so each test needs a fresh cache from the fixture.
 */
#include <unistd.h>

#include <filesystem>

#include "platform/files.h"
#include "render/builtin_resources.h"
#include "render_fixture.h"

namespace {

class CacheTest : public RenderTest {
 protected:
  // A w x h PNG with a known top-left pixel, written in a scratch directory.
  std::string WriteImage(const std::string& name, int w, int h) {
    // The size is multiplied in size_t rather than int, and every pixel takes the fill value
    // before the first one is set apart from it.
    std::vector<uint32_t> p(size_t(w) * h, 0xFF204060u);
    p[0] = 0xFFFF0000u;
    std::string path = dir_.file(name);
    // A failed save marks the test failed, but the path is still returned, so the caller's own
    // checks still run.
    EXPECT_TRUE(SavePng(path, p, w, h));
    return path;
  }
  TempDir dir_;
};

// Built-in slots map one to one onto ids 0 to 7, each an A8R8G8B8 render target in the default
// pool with a surface. Slot 8 and shader slot 0 have no built-in, so the first texture of any
// other kind takes 8 and the next takes 9.
TEST_F(CacheTest, BuiltinTexturesTakeIdsZeroToSevenThenEight) {
  const int sizes[8][2] = {{1024, 1024}, {320, 240}, {128, 128}, {128, 128},
                           {256, 256},   {128, 128}, {128, 128}, {320, 240}};
  for (int slot = 0; slot < 8; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(BuiltinTextureId(slot), slot);
    Texture* t = cache()->GetTexture(slot);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, sizes[slot][0]);
    EXPECT_EQ(t->height, sizes[slot][1]);
    EXPECT_EQ(t->format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(t->usage, D3DUSAGE_RENDERTARGET);
    EXPECT_EQ(t->pool, D3DPOOL_DEFAULT);
    EXPECT_NE(t->surface, nullptr);
  }
  EXPECT_EQ(BuiltinTextureId(8), -1);
  EXPECT_EQ(BuiltinShaderId(0), -1);
  EXPECT_EQ(cache()->LoadTexture(WriteImage("a.png", 4, 4).c_str(), 0), 8);
  EXPECT_EQ(cache()->CreateRenderTexture(16, 16, D3DFMT_A8R8G8B8, false, true, false, 0), 9);
}

TEST_F(CacheTest, FileTexturesKeepTheirImageSizeAndEveryLoadIsANewObject) {
  std::string path = WriteImage("pic.png", 300, 200);
  // The first load after the built-ins takes 8 and keeps user flags 5; the second load of the same
  // path takes 9 with flags 0.
  int a = cache()->LoadTexture(path.c_str(), 5);
  int b = cache()->LoadTexture(path.c_str(), 0);
  ASSERT_EQ(a, 8);
  ASSERT_EQ(b, 9);
  Texture* ta = cache()->GetTexture(a);
  Texture* tb = cache()->GetTexture(b);
  ASSERT_NE(ta, tb);
  EXPECT_EQ(ta->width, 300);
  EXPECT_EQ(ta->height, 200);
  EXPECT_EQ(ta->userFlags, 5);
  EXPECT_EQ(ta->fileName, path);
  // File textures carry no surface, unlike the built-in render targets.
  EXPECT_EQ(ta->surface, nullptr);
  EXPECT_EQ(ta->refCount, 1);
  EXPECT_TRUE(ta->valid);
  // Two objects and ids, one device texture: the unchanged file is shared.
  EXPECT_EQ(ta->texture, tb->texture);
}

TEST_F(CacheTest, BadFilesGiveMinusOneAndTakeNoId) {
  LogCapture log;
  EXPECT_EQ(cache()->LoadTexture(dir_.file("missing.png").c_str(), 0), -1);
  // The log line carries the full path exactly as given, followed by a newline.
  EXPECT_NE(log.Text().find("ERR: Can't open file " + dir_.file("missing.png") + "\n"),
            std::string::npos);
  std::string junk = dir_.Write("junk.png", "\x89PNG\r\n\x1a\n this is not an image");
  EXPECT_EQ(cache()->LoadTexture(junk.c_str(), 0), -1);
  EXPECT_EQ(cache()->LoadTexture(dir_.Write("empty.png", "").c_str(), 0), -1);
  EXPECT_EQ(cache()->LoadTexture(nullptr, 0), -1);
  // None of the four failures (missing, junk, empty, null path) advanced nextTextureId, so the
  // first good load still gets 8.
  EXPECT_EQ(cache()->nextTextureId, 8);
  EXPECT_EQ(cache()->LoadTexture(WriteImage("ok.png", 2, 2).c_str(), 0), 8);
}

TEST_F(CacheTest, ReleaseIsByReferenceAndIdsAreNeverReused) {
  ASSERT_NE(cache()->GetTexture(3), nullptr);
  // One release removes built-in 3. Releasing it again, or releasing ids -1 and 999 that were
  // never given, changes nothing, so 7 of the 8 built-ins remain.
  cache()->ReleaseTexture(3);
  EXPECT_EQ(cache()->GetTexture(3), nullptr);
  cache()->ReleaseTexture(3);  // nothing left to release
  cache()->ReleaseTexture(-1);
  cache()->ReleaseTexture(999);
  EXPECT_NE(cache()->GetTexture(2), nullptr);
  EXPECT_NE(cache()->GetTexture(4), nullptr);
  EXPECT_EQ(cache()->textures.size(), 7u);
  // The freed id 3 is not handed out again; the new render texture takes 8, the next unused id.
  EXPECT_EQ(cache()->CreateRenderTexture(8, 8, D3DFMT_A8R8G8B8, false, true, false, 0), 8);
  // Insertion order is kept.
  std::vector<int> ids;
  // Ids are read in container order: 3 is gone and 8 is appended at the end.
  for (auto& t : cache()->textures) ids.push_back(t->id);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 4, 5, 6, 7, 8}));
  EXPECT_EQ(cache()->GetTexture(-1), nullptr);
}

TEST_F(CacheTest, BindTextureRules) {
  gfx::Texture* bound = nullptr;
  // Asks the device which texture sits in stage 2. It first releases the reference the previous
  // query handed out, so repeated queries don't pile up references.
  auto stage2 = [&] {
    if (bound) bound->Release();
    bound = nullptr;
    dev()->GetTexture(2, &bound);
    return bound;
  };
  cache()->BindTexture(4, 2);
  EXPECT_EQ(stage2(), cache()->GetTexture(4)->texture);
  cache()->BindTexture(12345, 2);  // unknown id: nothing
  EXPECT_EQ(stage2(), cache()->GetTexture(4)->texture);
  // Id -1 empties the stage instead of being ignored like an unknown id.
  cache()->BindTexture(-1, 2);
  EXPECT_EQ(stage2(), nullptr);

  // A texture without device texture leaves the stage as it was.
  cache()->BindTexture(5, 2);
  gfx::Texture* five = cache()->GetTexture(5)->texture;
  // Texture 6 loses only its own device objects; binding it then leaves texture 5 in the stage.
  cache()->GetTexture(6)->ReleaseDeviceObjects();
  cache()->BindTexture(6, 2);
  EXPECT_EQ(stage2(), five);
  // After a full release of device objects too.
  cache()->ReleaseDeviceObjects();
  cache()->BindTexture(7, 2);
  EXPECT_EQ(stage2(), five);
  // Gives back the reference the last query took.
  if (bound) bound->Release();
  // Restoring rebuilds both the device texture and the surface of built-in 7.
  cache()->RestoreDeviceObjects();
  EXPECT_NE(cache()->GetTexture(7)->texture, nullptr);
  EXPECT_NE(cache()->GetTexture(7)->surface, nullptr);
}

TEST_F(CacheTest, EmptyTexturesFollowTheUsageAndPoolRulesAndStartTransparent) {
  // Each case pairs the dynamic and render-target flags with the expected usage and pool and the
  // format's bytes per pixel. Either flag puts the texture in the default pool; neither gives
  // usage 0 in the managed pool.
  struct Case { int format; bool dyn, rt, ds; int usage; int pool; int bytes; };
  const Case cases[] = {
      {D3DFMT_A8R8G8B8, false, false, false, 0, D3DPOOL_MANAGED, 4},
      {D3DFMT_A1R5G5B5, true, false, false, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, 2},
      {D3DFMT_R5G6B5, false, true, false, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, 2},
      {D3DFMT_A4R4G4B4, false, false, false, 0, D3DPOOL_MANAGED, 2},
      {D3DFMT_A8R8G8B8, true, true, false, D3DUSAGE_DYNAMIC | D3DUSAGE_RENDERTARGET,
       D3DPOOL_DEFAULT, 4},
  };
  for (const Case& c : cases) {
    // The trace label joins format and usage into one number so a failure shows which case it came
    // from.
    SCOPED_TRACE(c.format * 100 + c.usage);
    int id = cache()->CreateRenderTexture(40, 30, c.format, c.dyn, c.rt, c.ds, 0);
    ASSERT_GE(id, 8);
    Texture* t = cache()->GetTexture(id);
    EXPECT_EQ(t->usage, c.usage);
    EXPECT_EQ(t->pool, c.pool);
    EXPECT_EQ(t->width, 40);
    EXPECT_EQ(t->height, 30);
    EXPECT_TRUE(t->fileName.empty());
    TextureLock lock;
    ASSERT_TRUE(t->Lock(nullptr, &lock));
    EXPECT_EQ(lock.width, 40);
    EXPECT_EQ(lock.height, 30);
    // Rows may be padded, so the pitch is only bounded below: 40 pixels of 4 bytes need at least
    // 160.
    EXPECT_GE(lock.pitch, 40 * c.bytes);
    bool zero = true;
    // Only the first 40 * bytes of each row are checked, not any padding; a new texture starts
    // with each of those bytes zero.
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40 * c.bytes; ++x)
        zero = zero && static_cast<uint8_t*>(lock.bits)[size_t(y) * lock.pitch + x] == 0;
    EXPECT_TRUE(zero);
    EXPECT_TRUE(t->Unlock());
  }
  LogCapture log;
  // X8R8G8B8 is refused as a render target and a zero width is refused; both return -1 and log an
  // error.
  EXPECT_EQ(cache()->CreateRenderTexture(40, 30, D3DFMT_X8R8G8B8, false, true, false, 0), -1);
  EXPECT_EQ(cache()->CreateRenderTexture(0, 30, D3DFMT_A8R8G8B8, false, true, false, 0), -1);
  EXPECT_NE(log.Text().find("ERR: "), std::string::npos);
}

TEST_F(CacheTest, LockTwiceFailsAndUnlockedUnlockFails) {
  int id = cache()->CreateRenderTexture(4, 2, D3DFMT_A8R8G8B8, false, false, false, 0);
  Texture* t = cache()->GetTexture(id);
  TextureLock lock;
  // Unlock before any Lock fails, and a second Lock while locked fails too, leaving the second
  // lock's bits null.
  EXPECT_FALSE(t->Unlock());
  ASSERT_TRUE(t->Lock(nullptr, &lock));
  TextureLock again;
  EXPECT_FALSE(t->Lock(nullptr, &again));
  EXPECT_EQ(again.bits, nullptr);
  // B, G, R, A bytes in memory.
  auto* row = static_cast<uint8_t*>(lock.bits);
  // Bytes 11, 22, 33, 44 in B, G, R, A order read back as the one 32-bit pixel 0x44332211, with
  // alpha in the top byte.
  row[0] = 0x11; row[1] = 0x22; row[2] = 0x33; row[3] = 0x44;
  EXPECT_TRUE(t->Unlock());
  // A second Unlock in a row fails just as the one before locking did.
  EXPECT_FALSE(t->Unlock());
  EXPECT_EQ(TexturePixels(id)[0], 0x44332211u);
  // A region covering the whole 4 x 2 texture locks again once the earlier lock is released.
  RECT region{0, 0, 4, 2};
  EXPECT_TRUE(t->Lock(&region, &lock));
  EXPECT_TRUE(t->Unlock());
}

TEST_F(CacheTest, FileTexturesReloadFromTheDirectoryTheyCameFrom) {
  WriteImage("here.png", 8, 6);
  char start[4096];
  ASSERT_TRUE(CurrentDirectory(start, sizeof start));
  // The load uses a relative name inside dir_, and the working directory is put back right after,
  // so the texture has to remember where its file was.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  int id = cache()->LoadTexture("here.png", 0);
  ASSERT_EQ(chdir(start), 0);
  ASSERT_EQ(id, 8);
  Texture* t = cache()->GetTexture(id);
  EXPECT_EQ(std::filesystem::path(t->directory), dir_.path());

  // Dropping device objects clears the file texture and the built-in surfaces alike.
  cache()->ReleaseDeviceObjects();
  EXPECT_EQ(t->texture, nullptr);
  EXPECT_EQ(cache()->GetTexture(0)->surface, nullptr);
  // Restoring reloads the file from its remembered directory although the working directory is
  // elsewhere. It keeps the 8-pixel width and leaves the working directory as it found it.
  cache()->RestoreDeviceObjects();
  EXPECT_NE(t->texture, nullptr);
  EXPECT_EQ(t->width, 8);
  EXPECT_NE(cache()->GetTexture(0)->surface, nullptr);
  char now[4096];
  ASSERT_TRUE(CurrentDirectory(now, sizeof now));
  EXPECT_STREQ(now, start);
}

TEST_F(CacheTest, LoadingInsideAPushedDirectoryKeepsTheCallersWayBack) {
  // The built-in loader and effect loaders load from inside PushDirectory;
  // their PopDirectory must still return where they started.
  WriteImage("inner.png", 2, 2);
  char start[4096];
  ASSERT_TRUE(CurrentDirectory(start, sizeof start));
  // The successful load and the failing one both run while the pushed directory is current;
  // PopDirectory must then land back in start.
  PushDirectory(dir_.path().c_str());
  EXPECT_EQ(cache()->LoadTexture("inner.png", 0), 8);
  EXPECT_EQ(cache()->LoadTexture("missing.png", 0), -1);
  PopDirectory();
  char now[4096];
  ASSERT_TRUE(CurrentDirectory(now, sizeof now));
  EXPECT_STREQ(now, start);
}

// A loader standing in for the shading module.
bool g_sawDirectory = false;
std::string g_expectedDirectory;
// Records whether the working directory at the call matches g_expectedDirectory, marks the shader
// a script, and succeeds only for names containing "good". g_sawDirectory holds only the latest
// call's result.
bool FakeShaderLoader(Shader& shader, const char* fileName) {
  char cwd[4096];
  CurrentDirectory(cwd, sizeof cwd);
  g_sawDirectory = g_expectedDirectory == cwd;
  shader.kind = SHADER_SCRIPT;
  return std::string(fileName).find("good") != std::string::npos;
}

TEST_F(CacheTest, ShadersNeedTheShadingModuleLoader) {
  // The loader is process-wide, so the previous one is kept and put back at the end.
  ShaderLoadFunction previous = GetShaderLoader();
  SetShaderLoader(nullptr);
  {
    LogCapture log;
    // With no loader installed, LoadShader returns -1 and logs the file name with the reason.
    EXPECT_EQ(cache()->LoadShader("blur.fx"), -1);
    EXPECT_NE(log.Text().find("ERR: Can't load shader blur.fx: shader files are not supported yet\n"),
              std::string::npos);
  }
  SetShaderLoader(FakeShaderLoader);
  char start[4096];
  ASSERT_TRUE(CurrentDirectory(start, sizeof start));
  g_expectedDirectory = start;
  EXPECT_EQ(cache()->LoadShader("bad.txt"), -1);
  int first = cache()->LoadShader("good.xml");
  // Two loads of the same name give two ids one apart; shaders are not shared by name.
  int second = cache()->LoadShader("good.xml");
  // The latest call, for the second "good.xml", ran in the directory the test started in.
  EXPECT_TRUE(g_sawDirectory);
  EXPECT_EQ(second, first + 1);
  Shader* s = cache()->GetShader(first);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Begin(), 1);  // a script has one pass
  s->BeginPass(0);
  s->EndPass();
  s->End();
  EXPECT_TRUE(s->HasNoVertexShader());
  // Releasing the first load leaves the second load of the same file in place.
  cache()->ReleaseShader(first);
  EXPECT_EQ(cache()->GetShader(first), nullptr);
  EXPECT_NE(cache()->GetShader(second), nullptr);
  SetShaderLoader(previous);
}

struct FakeMaterial : MaterialBase {
  std::string file;
};
std::unique_ptr<MaterialBase> LoadFakeMaterial(const char* path) {
  // Fails on a null path or a path containing "bad"; otherwise returns a FakeMaterial holding its
  // path.
  if (!path || std::string(path).find("bad") != std::string::npos) return nullptr;
  auto m = std::make_unique<FakeMaterial>();
  m->file = path;
  return m;
}

TEST_F(CacheTest, MaterialsGetIdsThroughTheirLoader) {
  {
    LogCapture log;
    // With no loader passed and none installed, AddMaterial returns -1 and logs an error.
    EXPECT_EQ(cache()->AddMaterial("wood.xml"), -1);
    EXPECT_NE(log.Text().find("ERR: "), std::string::npos);
  }
  EXPECT_EQ(cache()->AddMaterial("a.xml", LoadFakeMaterial), 0);
  // The failed load takes no id, so the installed loader's next success gets 1.
  EXPECT_EQ(cache()->AddMaterial("bad.xml", LoadFakeMaterial), -1);
  SetMaterialLoader(LoadFakeMaterial);
  EXPECT_EQ(cache()->AddMaterial("b.xml"), 1);
  SetMaterialLoader(nullptr);
  // Material 1 came from LoadFakeMaterial, which is what lets the cast reach its file field.
  auto* m = static_cast<FakeMaterial*>(cache()->GetMaterial(1));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->file, "b.xml");
  EXPECT_EQ(m->refCount, 1);
  // After two releases of id 0 the material is gone; a negative id also gives null.
  cache()->ReleaseMaterial(0);
  cache()->ReleaseMaterial(0);
  EXPECT_EQ(cache()->GetMaterial(0), nullptr);
  EXPECT_EQ(cache()->GetMaterial(-3), nullptr);
  // Released id 0 is not reused; the next material takes 2.
  EXPECT_EQ(cache()->AddMaterial("c.xml", LoadFakeMaterial), 2);
}

}  // namespace
