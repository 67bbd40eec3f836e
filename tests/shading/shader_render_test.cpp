// Shaders loaded through the resource cache and drawn on the headless
// device: the effect-file corpus renders the expected pixels, parameters
// take the constant table's values at Begin, render-state scripts, the
// built-in effect files and the load failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/headless_renderer.h"
#include "engine/log_capture.h"
#include "render/builtin_resources.h"
#include "render/constant_table.h"
#include "render/geometry.h"
#include "render/gfx/device.h"
#include "render/resource_cache.h"
#include "shading/hlsl_compiler.h"
#include "support/temp_dir.h"

using shading::HlslCompiler;

namespace {

// Corpus paths are absolute under TARN_SOURCE_DIR, so Load finds these files from any current
// directory; LoadIn instead changes into kData and passes a bare file name.
const std::string kData = std::string(TARN_SOURCE_DIR) + "/tests/shading/data/";

// Channel values from 0 to 255, with alpha left out, as Near compares them.
struct Rgb {
  int r, g, b;
};
// Splits 0xAARRGGBB into red, green and blue and drops alpha; for example 0xFFC86432 gives (200,
// 100, 50).
Rgb Channels(uint32_t argb) {
  return {int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF)};
}
::testing::AssertionResult Near(uint32_t got, Rgb want, int tolerance = 3) {
  // Each channel must fall within the tolerance on its own; with the default 3, a read-back of
  // (57, 153, 205) passes against (55, 155, 205).
  Rgb g = Channels(got);
  if (std::abs(g.r - want.r) <= tolerance && std::abs(g.g - want.g) <= tolerance &&
      std::abs(g.b - want.b) <= tolerance)
    return ::testing::AssertionSuccess();
  // The message prints both triples, so with SCOPED_TRACE or a streamed file name a failure shows
  // which case drifted and by how much.
  return ::testing::AssertionFailure() << "got (" << g.r << ", " << g.g << ", " << g.b
                                       << "), want (" << want.r << ", " << want.g << ", "
                                       << want.b << ")";
}

// Gives each test the headless renderer and its own temporary directory; shader and texture ids
// recorded through Load and MakeTexture are released in TearDown.
class ShaderRender : public ::testing::Test {
 protected:
  void SetUp() override {
    r_ = HeadlessRenderer();
    // GTEST_SKIP here skips the test body but TearDown still runs, which is why TearDown checks r_
    // for null.
    if (!r_) GTEST_SKIP() << "no GL context on the offscreen video driver";
    // Compiled shader output goes to this fixture's temporary directory rather than to a location
    // shared between runs.
    HlslCompiler::SetCacheDirectory(tmp_.file("cache"));
    // The table must exist before any test writes into it with SetConstantValue, SetConstant or
    // SetFloats.
    BuildConstantTable();
    // -1 is the target that BeginFrame selects again and that ReadBackBuffer reads in EndFrame.
    r_->SetRenderTarget(-1);
  }
  void TearDown() override {
    if (!r_) return;
    // Only ids recorded in shaders_ and textures_ are released; a texture made straight through
    // the cache must be pushed onto textures_ by hand, as the built-in test does with its render
    // target.
    for (int id : shaders_) cache()->ReleaseShader(id);
    for (int id : textures_) cache()->ReleaseTexture(id);
  }
  ResourceCache* cache() { return GetResourceCache(); }

  int Load(const std::string& path) {
    int id = cache()->LoadShader(path.c_str());
    // Negative ids from failed loads are never recorded, so TearDown never passes them to
    // ReleaseShader.
    if (id >= 0) shaders_.push_back(id);
    return id;
  }
  // Loads `file` the way shows do: named relative to the current directory,
  // which is `dir` during the load (files the shader names are found there).
  int LoadIn(const std::string& dir, const std::string& file) {
    char home[4096];
    // Returns -2 so a directory failure stays distinct from the -1 of a failed load; when getcwd
    // fails, the directory is never changed.
    if (!getcwd(home, sizeof home) || chdir(dir.c_str()) != 0) return -2;
    int id = Load(file);
    // The old directory comes back even when the load failed, so later relative paths and later
    // tests see the directory they started in.
    EXPECT_EQ(chdir(home), 0);
    return id;
  }
  // A w x h texture filled by `colour(x, y)` (0xAARRGGBB).
  int MakeTexture(int w, int h, const std::function<uint32_t(int, int)>& colour) {
    int id = cache()->CreateRenderTexture(w, h, D3DFMT_A8R8G8B8, false, false, false, 0);
    // The id is recorded before the lock, so it is released even when locking fails and the
    // texture is returned unfilled.
    textures_.push_back(id);
    Texture* t = cache()->GetTexture(id);
    TextureLock lk;
    if (!t || !t->Lock(nullptr, &lk)) return id;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t c = colour(x, y);
        // Each pixel is copied as a native uint32 at y * pitch + x * 4; rows are stepped by the
        // lock's pitch, which can be wider than w * 4.
        std::memcpy(static_cast<uint8_t*>(lk.bits) + y * lk.pitch + x * 4, &c, 4);
      }
    t->Unlock();
    return id;
  }
  int SolidTexture(uint32_t argb) {
    // Every texel has the same colour, so the pixel does not depend on the texture coordinates the
    // quad or the shader uses.
    return MakeTexture(8, 8, [argb](int, int) { return argb; });
  }
  void BeginFrame(D3DCOLOR clear) {
    r_->SetRenderTarget(-1);
    // Clears colour and depth; the clear colour shows wherever the quad does not cover, or under
    // any blend that keeps the destination.
    r_->Clear(true, true, clear, 1.0f);
    r_->BeginScene();
    // Each frame starts from default states, so whatever an earlier draw or shader left behind
    // cannot change the pixels.
    r_->RestoreDefaultStates();
  }
  std::vector<uint32_t> EndFrame() {
    r_->EndScene();
    std::vector<uint32_t> px;
    int32_t w = 0, h = 0;
    // The pixels come back row-major as 0xAARRGGBB; At indexes them with a fixed width of 640.
    r_->ReadBackBuffer(&px, &w, &h);
    return px;
  }
  // The shader loop of every user: Begin, a viewport quad per pass, End.
  int RunPasses(int shaderId, const std::function<void()>& draw) {
    Shader* s = cache()->GetShader(shaderId);
    if (!s) return -1;
    // Begin returns the number of passes, and each pass gets its own draw, so a two-pass effect
    // calls draw twice.
    int n = s->Begin();
    for (int i = 0; i < n; ++i) {
      s->BeginPass(i);
      draw();
      s->EndPass();
    }
    // End comes after the last pass; the states test reads the device after this point to see what
    // End restored.
    s->End();
    return n;
  }
  std::vector<uint32_t> DrawQuadWith(int shaderId, int textureId, D3DCOLOR clear = 0xFF000000) {
    BeginFrame(clear);
    // Stage 0 holds the source texture before Begin; an effect whose sampler names its own texture
    // replaces it, as the multi-pass test shows.
    cache()->BindTexture(textureId, 0);
    // The pass count is kept in passes_ so tests can check it after drawing.
    passes_ = RunPasses(shaderId, [this] { DrawViewportQuad(*r_, false); });
    return EndFrame();
  }
  static uint32_t At(const std::vector<uint32_t>& px, int x, int y) {
    // An empty read-back gives 0, which fails any non-black expectation instead of indexing past
    // the vector; (320, 240) is the centre of the 640-wide buffer.
    return px.empty() ? 0 : px[size_t(y) * 640 + size_t(x)];
  }

  Renderer* r_ = nullptr;
  TempDir tmp_;
  std::vector<int> shaders_, textures_;
  int passes_ = 0;
};

// Writes floats from the first float of `constant` on, across the following
// constants (the table is one array of 120 floats).
void SetFloats(int constant, const std::vector<float>& v) {
  float* dst = ConstantValues(constant);
  const ConstantEntry* row = ConstantRow(constant);
  // Writing stops at the end of v or at float kConstantFloats, whichever comes first; with a first
  // float of 116, sixteen values write only four. A null pointer or row writes nothing.
  for (size_t i = 0; dst && row && i < v.size() && row->firstFloat + int(i) < kConstantFloats; ++i)
    dst[i] = v[i];
}

// ---------------------------------------------------------------- corpus

TEST_F(ShaderRender, PostEffectsOfTheCorpusDrawTheirPixels) {
  // One effect file, the colour of its solid source texture, a lambda that sets constants before
  // drawing, and the colour expected across the quad.
  struct Case {
    const char* file;
    uint32_t source;
    std::function<void()> constants;
    Rgb want;
  };
  // Inverting (200, 100, 50) with alpha 1 gives 255 minus each channel, (55, 155, 205); with alpha
  // 0 the source is left as it was.
  const Case cases[] = {
      // Lower-case `alpha` binds to ALPHA by name.
      {"pp_invert.fx", 0xFFC86432, [] { SetConstantValue(SC_ALPHA, 1.0f); }, {55, 155, 205}},
      {"pp_invert.fx", 0xFFC86432, [] { SetConstantValue(SC_ALPHA, 0.0f); }, {200, 100, 50}},
      // Semantic WAVE on a float4 named Colour: WAVE, WAVEFREQ1..3.
      {"wave_tint.fx", 0xFFFFFFFF,
       [] { SetFloats(SC_WAVE, {1.0f, 0.5f, 0.25f, 0.75f}); }, {255, 128, 64}},
      // float4 on VAR1 spills over VAR2..VAR4.
      {"spill.fx", 0xFF000000, [] { SetFloats(SC_VAR1, {0.2f, 0.4f, 0.6f, 1.0f}); },
       {51, 102, 153}},
      // float4x4 on VAR1 takes VAR1..VAR16; mul(row vector, M) is M's first row.
      {"matrix_check.fx", 0xFF000000,
       [] {
         // The first row 0.1, 0.2, 0.3 times 255 gives 25.5, 51 and 76.5, expected as (26, 51, 77)
         // within the tolerance of 3.
         SetFloats(SC_VAR1, {0.1f, 0.2f, 0.3f, 1.0f, 0.9f, 0.9f, 0.9f, 1.0f, 0.7f, 0.7f, 0.7f,
                             1.0f, 0.5f, 0.5f, 0.5f, 1.0f});
       },
       {26, 51, 77}},
      // Only the first technique runs.
      {"two_techniques.fx", 0xFF000000, [] {}, {255, 0, 0}},
      // Initial values of parameters without constants (Brightness, Sepia).
      {"annotated.fx", 0xFF666666, [] {}, {202, 186, 166}},
  };
  // Every case loads its own shader and texture; TearDown releases all of them together.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    int id = Load(kData + c.file);
    ASSERT_GE(id, 0);
    int tex = SolidTexture(c.source);
    // Constants are set after loading but before DrawQuadWith, because parameters take the table's
    // values at Begin.
    c.constants();
    std::vector<uint32_t> px = DrawQuadWith(id, tex);
    EXPECT_EQ(passes_, 1);
    // The centre and a point near the lower-left corner together show that the quad covered the
    // viewport, not just its middle.
    EXPECT_TRUE(Near(At(px, 320, 240), c.want));
    EXPECT_TRUE(Near(At(px, 5, 470), c.want));
  }
}

TEST_F(ShaderRender, ParametersBindBySemanticOrNameIgnoringCase) {
  int wave = Load(kData + "wave_tint.fx");
  int invert = Load(kData + "pp_invert.fx");
  int blur = Load(kData + "two_pass_blur.fx");
  ASSERT_GE(wave, 0);
  ASSERT_GE(invert, 0);
  ASSERT_GE(blur, 0);
  // Returns -99 for a parameter index past the bindings, keeping it apart from -1, which means the
  // parameter is bound to no constant.
  auto bound = [this](int id, size_t param) {
    const Shader* s = cache()->GetShader(id);
    return param < s->bindings.size() ? s->bindings[param].constantIndex : -99;
  };
  EXPECT_EQ(cache()->GetShader(wave)->kind, SHADER_EFFECT);
  EXPECT_EQ(bound(wave, 0), SC_WAVE);    // Colour : WAVE
  EXPECT_EQ(bound(wave, 1), SC_TIME);    // Time : TIME
  EXPECT_EQ(bound(wave, 2), -1);         // the sampler
  EXPECT_EQ(bound(invert, 0), SC_ALPHA); // alpha
  EXPECT_EQ(bound(blur, 0), SC_INVSCREENW);
  EXPECT_EQ(bound(blur, 1), SC_INVSCREENH);
  EXPECT_EQ(bound(blur, 2), -1);         // texture parameter
}

TEST_F(ShaderRender, AParameterNeverReadsPastTheTable) {
  // A float4x4 on VAR16 would run 12 floats past the 120: those stay 0.
  TempDir dir;
  std::string path = dir.Write("late.fx",
                               "float4x4 M : VAR16;\n"
                               "float4 Row(float2 uv : TEXCOORD0) : COLOR { return float4(M[0][0], M[1][0], M[0][1], 1); }\n"
                               "technique T { pass { PixelShader = compile ps_2_0 Row(); } }\n");
  int id = Load(path);
  ASSERT_GE(id, 0);
  // Only VAR16's first float is set to 0.5, and 0.5 times 255 is 127.5, hence the red of 128.
  SetFloats(SC_VAR16, {0.5f});
  // A nonzero value just before VAR16; the expected pixel has green and blue 0, so this value must
  // not show up in M.
  SetFloats(SC_VAR1 + 14, {0.25f});
  std::vector<uint32_t> px = DrawQuadWith(id, SolidTexture(0xFF000000));
  EXPECT_TRUE(Near(At(px, 320, 240), {128, 0, 0}));
}

TEST_F(ShaderRender, SamplerTextureFromSasResourceAddressAndMultiPass) {
  // Both passes sample pattern.png (40, 160, 220) through SceneSampler,
  // whatever stage 0 held; the second pass blends with the texture's alpha.
  int id = LoadIn(kData, "two_pass_blur.fx");
  ASSERT_GE(id, 0);
  int red = SolidTexture(0xFFFF0000);
  BeginFrame(0xFF000000);
  // Red sits on stage 0, yet the expected pattern colour shows that the sampler's own texture
  // replaced it.
  cache()->BindTexture(red, 0);
  int draws = 0;
  // draws counts the callbacks, which must equal the two passes that Begin reported.
  int passes = RunPasses(id, [&] {
    ++draws;
    DrawViewportQuad(*r_, false);
  });
  std::vector<uint32_t> px = EndFrame();
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(draws, 2);
  // The second pass blends the same pattern colour over the first, so the result stays at (40,
  // 160, 220).
  EXPECT_TRUE(Near(At(px, 320, 240), {40, 160, 220}));
}

TEST_F(ShaderRender, FixedFunctionPassStatesApplyAndEndRestoresThem) {
  // states_only.fx: Texture[0] = pattern.png modulated by the white diffuse,
  // reverse-subtract blending One/One, red/green/blue writes only.
  int id = LoadIn(kData, "states_only.fx");
  ASSERT_GE(id, 0);
  // The device is queried after DrawQuadWith has called End, to see the states End restored.
  gfx::Device* dev = r_->device;
  std::vector<uint32_t> px = DrawQuadWith(id, SolidTexture(0xFF000000), 0xFFFFFFFF);
  // Reverse subtract takes the pattern from the white clear: (255 - 40, 255 - 160, 255 - 220) =
  // (215, 95, 35).
  EXPECT_TRUE(Near(At(px, 320, 240), {255 - 40, 255 - 160, 255 - 220}));
  uint32_t v = 0;
  dev->GetRenderState(D3DRS_BLENDOP, &v);
  EXPECT_EQ(v, uint32_t(D3DBLENDOP_ADD));
  dev->GetRenderState(D3DRS_COLORWRITEENABLE, &v);
  // 0xF: all four channels are writable again, although the pass had allowed only red, green and
  // blue.
  EXPECT_EQ(v, 0xFu);
  dev->GetSamplerState(0, D3DSAMP_ADDRESSU, &v);
  // Whatever addressing the pass set, stage 0 U addressing is no longer mirror after End.
  EXPECT_NE(v, uint32_t(D3DTADDRESS_MIRROR));
  gfx::Texture* bound = nullptr;
  dev->GetTexture(0, &bound);
  EXPECT_NE(bound, nullptr);  // the quad's texture, back on stage 0
  if (bound) {
    // The restored texture must be the solid texture DrawQuadWith bound, which is the last one
    // pushed onto textures_.
    EXPECT_EQ(bound, cache()->GetTexture(textures_.back())->texture);
    bound->Release();
  }
}

TEST_F(ShaderRender, VertexAndPixelShadersKeepDirect3DMatrices) {
  // transform.fx: o.Pos = mul(Pos, WorldViewProjection). A translation in
  // the fourth row moves the quad right (row vectors, p' = p x M).
  int id = Load(kData + "transform.fx");
  ASSERT_GE(id, 0);
  EXPECT_FALSE(cache()->GetShader(id)->HasNoVertexShader());
  // Row-major with the translation in the fourth row: x' = 0.25x + 0.5 maps the quad's -1..1 to
  // 0.25..0.75, which is pixels 400 to 560 of 640.
  float wvp[16] = {0.25f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1};
  float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  SetConstant(SC_WORLDVIEWPROJECTION, wvp);
  SetConstant(SC_WORLD, world);
  float dir[3] = {0, 0, -1};
  SetConstant(SC_DIRECTION, dir);
  BeginFrame(0xFF000000);
  RunPasses(id, [this] {
    MeshVertex* v = static_cast<MeshVertex*>(r_->LockVertices(VF_MESH, 12));
    if (!v) return;
    const float corner[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    // Each winding covers the same quad, so one of the two triangle pairs survives whichever face
    // culling removes.
    const int order[12] = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};  // both windings
    for (int i = 0; i < 12; ++i) {
      MeshVertex& m = v[i];
      std::memset(&m, 0, sizeof m);
      m.x = corner[order[i]][0];
      m.y = corner[order[i]][1];
      m.z = 0.5f;
      m.nz = 1.0f;
      m.colour = 0xFFFF0000;
    }
    r_->UnlockVertices(VF_MESH);
    // Four triangles from the twelve vertices written above.
    r_->DrawVertices(VF_MESH, D3DPT_TRIANGLELIST, 4);
  });
  std::vector<uint32_t> px = EndFrame();
  // Pixel 480 is clip x 0.5, inside 0.25..0.75; pixels 320 and 160 are clip x 0 and -0.5, outside
  // it, so they keep the black clear.
  EXPECT_TRUE(Near(At(px, 480, 240), {255, 0, 0}));  // x' = 0.25 x + 0.5
  EXPECT_TRUE(Near(At(px, 320, 240), {0, 0, 0}));
  EXPECT_TRUE(Near(At(px, 160, 240), {0, 0, 0}));
}

TEST_F(ShaderRender, HasNoVertexShaderFollowsPassZero) {
  struct Case { const char* file; bool none; };
  const Case cases[] = {{"pp_invert.fx", true}, {"wave_tint.fx", true},  // NULL shader
                        {"vs_only.fx", false}, {"transform.fx", false}};
  for (const Case& c : cases) {
    int id = Load(kData + c.file);
    ASSERT_GE(id, 0) << c.file;
    EXPECT_EQ(cache()->GetShader(id)->HasNoVertexShader(), c.none) << c.file;
  }
}

TEST_F(ShaderRender, TexturesThatCannotLoadAreReportedAndLoadingGoesOn) {
  TempDir dir;
  std::string path = dir.Write(
      "tex.fx",
      "texture2D NoAddress;\n"
      "texture2D Missing < string SasResourceAddress = \"nothere.png\"; >;\n"
      "sampler2D S = sampler_state { Texture = <Missing>; };\n"
      "float4 P(float2 uv : TEXCOORD0) : COLOR { return tex2D(S, uv); }\n"
      "technique T { pass { PixelShader = compile ps_2_0 P(); } }\n");
  // The capture collects messages from here on, so only this load's errors are checked.
  LogCapture log;
  int id = Load(path);
  // EXPECT_GE rather than ASSERT: the load must still succeed after both texture errors.
  EXPECT_GE(id, 0);
  // NoAddress has no SasResourceAddress annotation; Missing has one, but the file it names does
  // not exist.
  EXPECT_TRUE(log.Contains("ERR: Can't find SasResourceAddress on FX " + path));
  EXPECT_TRUE(log.Contains("ERR: Can't load texture nothere.png from FX " + path));
  // The cube map of cube_env.fx is missing as well: still an effect.
  EXPECT_GE(Load(kData + "cube_env.fx"), 0);
}

// A DDS cube map of 4 x 4 A8R8G8B8 faces, one colour per face (+X, -X, +Y,
// -Y, +Z, -Z).
std::string CubeDds(const uint32_t (&faces)[6]) {
  // A zeroed 128-byte header, then 6 faces of 16 pixels of 4 bytes each, which is 384 bytes and
  // 512 bytes in all.
  std::string d(128, '\0');
  // Stores a native uint32 at a byte offset of the header.
  auto put = [&d](size_t at, uint32_t v) { std::memcpy(&d[at], &v, 4); };
  d.replace(0, 4, "DDS ");
  put(4, 124);
  put(8, 0x1 | 0x2 | 0x4 | 0x1000);
  put(12, 4);
  put(16, 4);
  put(20, 16);
  put(28, 1);
  put(76, 32);
  put(80, 0x40 | 0x1);
  put(88, 32);
  put(92, 0x00FF0000);
  put(96, 0x0000FF00);
  put(100, 0x000000FF);
  put(104, 0xFF000000);
  put(108, 0x1000 | 0x8);
  put(112, 0x200 | 0xFC00);
  // The faces are appended in the order given, each pixel as a native uint32.
  for (uint32_t c : faces)
    for (int i = 0; i < 16; ++i) d.append(reinterpret_cast<const char*>(&c), 4);
  return d;
}

TEST_F(ShaderRender, CubeTexturesLoadFromDdsCubeMaps) {
  TempDir dir;
  const uint32_t faces[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                             0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
  dir.Write("cube.dds", CubeDds(faces));
  std::string full = CubeDds(faces);
  // short.dds is the whole file less its last 10 bytes, cutting into the last face.
  dir.Write("short.dds", full.substr(0, full.size() - 10));
  const char* kEffect =
      "float4 Dir : VAR1;\n"
      "textureCUBE Env < string SasResourceAddress = \"%s\"; >;\n"
      "samplerCUBE S = sampler_state { Texture = <Env>; };\n"
      "float4 P(float2 uv : TEXCOORD0) : COLOR { return texCUBE(S, Dir.xyz); }\n"
      "technique T { pass { PixelShader = compile ps_2_0 P(); } }\n";
  char text[1024];
  // Both effects use the same text and differ only in the file their texture names.
  snprintf(text, sizeof text, kEffect, "cube.dds");
  dir.Write("cube.fx", text);
  snprintf(text, sizeof text, kEffect, "short.dds");
  dir.Write("short.fx", text);
  // Loaded from dir, so the relative name cube.dds resolves next to cube.fx.
  int id = LoadIn(dir.path().string(), "cube.fx");
  ASSERT_GE(id, 0);
  struct Case { std::vector<float> dir; Rgb want; };
  const Case cases[] = {{{1, 0, 0}, {255, 0, 0}},   {{-1, 0, 0}, {0, 255, 0}},
                        {{0, 1, 0}, {0, 0, 255}},   {{0, -1, 0}, {255, 255, 0}},
                        {{0, 0, 1}, {0, 255, 255}}, {{0, 0, -1}, {255, 0, 255}}};
  int tex = SolidTexture(0xFF000000);
  for (const Case& c : cases) {
    // Dir.xyz picks the face: (1, 0, 0) samples +X, whose colour is red.
    SetFloats(SC_VAR1, c.dir);
    std::vector<uint32_t> px = DrawQuadWith(id, tex);
    EXPECT_TRUE(Near(At(px, 320, 240), c.want)) << c.dir[0] << " " << c.dir[1] << " " << c.dir[2];
  }
  LogCapture log;
  // The truncated cube map still leaves a loaded shader (id 0 or more), and the log gives the
  // reason.
  EXPECT_GE(LoadIn(dir.path().string(), "short.fx"), 0);
  EXPECT_TRUE(log.Contains("ERR: Can't load texture short.dds from FX short.fx (the file is truncated)"))
      << log.Text();
}

// --------------------------------------------------- failures and scripts

TEST_F(ShaderRender, CompileErrorGivesTheMessageAndTheCompilersLine) {
  TempDir dir;
  std::string path = dir.Write("broken.fx",
                               "sampler2D S;\n"
                               "float4 P(float2 uv : TEXCOORD0) : COLOR\n"
                               "{\n"
                               "    return tex2D(S, uv) * undefinedThing;\n"
                               "}\n"
                               "technique T { pass { PixelShader = compile ps_2_0 P(); } }\n");
  LogCapture log;
  // A compile failure returns -1 with no shader recorded.
  EXPECT_EQ(Load(path), -1);
  std::string text = log.Text();
  EXPECT_NE(text.find("ERR: Can't load D3D Effect file " + path + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("line 4:"), std::string::npos) << text;
  EXPECT_NE(text.find("undefinedThing"), std::string::npos) << text;
  // A missing file gives the same message.
  EXPECT_EQ(Load(dir.file("absent.fx")), -1);
  EXPECT_TRUE(log.Contains("ERR: Can't load D3D Effect file " + dir.file("absent.fx") + "\n"));
}

TEST_F(ShaderRender, XmlShaderFileIsNeverCompiledAsAnEffect) {
  TempDir dir;
  std::string path = dir.Write("looks_like_effect.fx",
                               "<shader><ALPHABLENDENABLE>TRUE</ALPHABLENDENABLE>"
                               "<TEXTUREFACTOR>80FF0000</TEXTUREFACTOR>"
                               "<STAGE0><COLOROP>SELECTARG1</COLOROP><COLORARG1>TFACTOR</COLORARG1>"
                               "<ALPHAOP>SELECTARG1</ALPHAOP><ALPHAARG1>TFACTOR</ALPHAARG1>"
                               "</STAGE0>"
                               "<SRCBLEND>SRCALPHA</SRCBLEND><DESTBLEND>INVSRCALPHA</DESTBLEND>"
                               "</shader>");
  LogCapture log;
  int id = Load(path);
  ASSERT_GE(id, 0);
  // The XML content decides the kind, not the .fx extension.
  EXPECT_EQ(cache()->GetShader(id)->kind, SHADER_SCRIPT);
  // No message mentions Effect, so the file was never handed to the effect compiler.
  EXPECT_EQ(log.Text().find("Effect"), std::string::npos);
  // Half-transparent red over blue.
  std::vector<uint32_t> px = DrawQuadWith(id, SolidTexture(0xFF00FF00), 0xFF0000FF);
  EXPECT_EQ(passes_, 1);
  // The texture factor's alpha 0x80 is 128/255: red is 255 * 128/255 = 128 and blue is 255 * (1 -
  // 128/255) = 127; the green texture is ignored because COLORARG1 is TFACTOR.
  EXPECT_TRUE(Near(At(px, 320, 240), {128, 0, 127}));
}

TEST_F(ShaderRender, ScriptWithHlslShadersDrawsThroughThem) {
  int id = LoadIn(kData, "script_with_shaders.xml");
  ASSERT_GE(id, 0);
  Shader* s = cache()->GetShader(id);
  EXPECT_NE(s->vertexShader, nullptr);
  EXPECT_NE(s->pixelShader, nullptr);
  EXPECT_FALSE(s->HasNoVertexShader());
  // Pixel shader alone (fixed-function vertices): the texture shows.
  TempDir dir;
  dir.Write("ps.hlsl",
            "sampler2D Tex : register(s0);\n"
            "float4 ps_main(float2 uv : TEXCOORD0) : COLOR { return tex2D(Tex, uv).bgra; }\n");
  std::string path = dir.Write(
      "ps_only.xml", "<shader><pixelshader file=\"ps.hlsl\" version=\"ps_2_0\" function=\"ps_main\"/></shader>");
  int ps = LoadIn(dir.path().string(), "ps_only.xml");
  ASSERT_GE(ps, 0);
  EXPECT_TRUE(cache()->GetShader(ps)->HasNoVertexShader());
  // The .bgra swizzle swaps red and blue: texel (0x10, 0x20, 0x30) is drawn as (0x30, 0x20, 0x10).
  std::vector<uint32_t> px = DrawQuadWith(ps, SolidTexture(0xFF102030));
  EXPECT_TRUE(Near(At(px, 320, 240), {0x30, 0x20, 0x10}));
}

TEST_F(ShaderRender, ScriptShaderCompileErrorIsLoggedAndTheScriptStillLoads) {
  TempDir dir;
  dir.Write("bad.hlsl", "float4 ps_main(float2 uv : TEXCOORD0) : COLOR { return nope; }\n");
  std::string path = dir.Write(
      "bad.xml", "<shader><pixelshader file=\"bad.hlsl\" version=\"ps_2_0\" function=\"ps_main\"/></shader>");
  LogCapture log;
  int id = LoadIn(dir.path().string(), "bad.xml");
  ASSERT_GE(id, 0);
  // A failed compile leaves pixelShader null while the script itself still has a valid id.
  EXPECT_EQ(cache()->GetShader(id)->pixelShader, nullptr);
  EXPECT_TRUE(log.Contains("ERR: Can't load PixelShader from bad.hlsl\n"));
  // The compiler's line number refers to bad.hlsl, which has a single line.
  EXPECT_TRUE(log.Contains("line 1:"));
}

// ------------------------------------------------------ built-in resources

TEST_F(ShaderRender, BuiltinResourcesLoadFromTheResourcesDirectory) {
  char before[4096], after[4096];
  ASSERT_TRUE(getcwd(before, sizeof before));
  // The built-ins are released first so LoadBuiltinResources loads them afresh.
  ReleaseBuiltinResources();
  ASSERT_EQ(chdir(TARN_SOURCE_DIR), 0);
  LogCapture log;
  LoadBuiltinResources();
  ASSERT_TRUE(getcwd(after, sizeof after));
  // Loading must leave the current directory where it was.
  EXPECT_STREQ(after, TARN_SOURCE_DIR);
  for (int slot = 0; slot < kBuiltinShaderSlots; ++slot) {
    EXPECT_GE(BuiltinShaderId(slot), 0) << slot;
    const Shader* s = cache()->GetShader(BuiltinShaderId(slot));
    if (s) {
      EXPECT_EQ(s->kind, SHADER_EFFECT);
    }
  }
  // No ERR line at all for the whole set of built-ins.
  EXPECT_EQ(log.Text().find("ERR:"), std::string::npos) << log.Text();

  // blurx.fx spreads a single bright column sideways only.
  int column = MakeTexture(64, 64, [](int x, int) { return x == 32 ? 0xFFFFFFFFu : 0xFF000000u; });
  // Made as a render target and pushed onto textures_ by hand, so TearDown still releases it.
  int target = cache()->CreateRenderTexture(64, 64, D3DFMT_A8R8G8B8, false, true, false, 0);
  textures_.push_back(target);
  r_->SetRenderTarget(target);
  r_->BeginScene();
  r_->RestoreDefaultStates();
  cache()->BindTexture(column, 0);
  // Slot 1 is blurx.fx, second in the file list of the next test.
  RunPasses(BuiltinShaderId(1), [this] { DrawViewportQuad(*r_, false); });
  r_->EndScene();
  std::vector<uint32_t> px;
  // The off-screen target is read through its surface; its rows are 64 pixels wide, which is how
  // red indexes them.
  gfx::Surface* surface = cache()->GetTexture(target)->surface;
  ASSERT_TRUE(surface && surface->ReadPixels(&px));
  auto red = [&](int x, int y) { return int((px[size_t(y) * 64 + x] >> 16) & 0xFF); };
  // 58 / 255 is about 0.227 of the white column.
  EXPECT_NEAR(red(32, 10), 58, 4);  // 0.227 of the column stays
  EXPECT_NEAR(red(33, 10), 50, 4);
  EXPECT_NEAR(red(35, 50), 14, 4);
  // Eight columns away is beyond the blur's reach, so exactly 0.
  EXPECT_EQ(red(40, 10), 0);
  r_->SetRenderTarget(-1);
  // The target and the directory are restored so later tests start from the state they expect.
  ASSERT_EQ(chdir(before), 0);
}

TEST_F(ShaderRender, NoResourcesDirectoryGivesSixMessagesAndKeepsTheDirectory) {
  char before[4096], inside[4096];
  ASSERT_TRUE(getcwd(before, sizeof before));
  TempDir empty;
  // None of the effect files exist in an empty directory, so every effect load fails.
  ASSERT_EQ(chdir(empty.path().c_str()), 0);
  ASSERT_TRUE(getcwd(inside, sizeof inside));
  ReleaseBuiltinResources();
  LogCapture log;
  LoadBuiltinResources();
  char after[4096];
  ASSERT_TRUE(getcwd(after, sizeof after));
  // Even after six failures the directory must be the one it started in.
  EXPECT_STREQ(after, inside);
  std::string text = log.Text();
  int messages = 0;
  // The search restarts one past each match, so every occurrence of the message is counted.
  for (size_t p = text.find("ERR: Can't load D3D Effect file"); p != std::string::npos;
       p = text.find("ERR: Can't load D3D Effect file", p + 1))
    ++messages;
  EXPECT_EQ(messages, 6) << text;
  for (const char* f : {"blurxglow.fx", "blurx.fx", "blury.fx", "boxblur.fx", "heat1.fx", "heat2.fx"})
    EXPECT_NE(text.find(std::string("ERR: Can't load D3D Effect file ") + f + "\n"), std::string::npos);
  for (int slot = 0; slot < kBuiltinShaderSlots; ++slot) EXPECT_EQ(BuiltinShaderId(slot), -1);
  // All eight texture slots still get ids even though no effect loaded.
  for (int slot = 0; slot < 8; ++slot) EXPECT_GE(BuiltinTextureId(slot), 0);
  ASSERT_EQ(chdir(before), 0);
}

}  // namespace
