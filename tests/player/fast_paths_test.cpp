// The renderer's fast paths (deferred and fused draws, lazy clears, depth
// work kept pending, BGRA storage) must not change one byte of a picture:
// the same show rendered with them on and off (TARN_OPTIMISE=0) gives the
// same frames.
#include <gtest/gtest.h>
#include <sys/wait.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "player/script_text.h"
#include "support/temp_dir.h"

namespace {

int Run(const std::string& cmd, std::string* output) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
  const int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Renders `showDir` into `out`/NNNN.png with the fast paths on or off and
// returns the frames' bytes.
std::vector<std::string> Render(const std::string& showDir, const std::filesystem::path& out,
                                bool fast, const std::string& options) {
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  std::string log;
  const std::string cmd = std::string("SDL_AUDIODRIVER=dummy TARN_OPTIMISE=") + (fast ? "1" : "0") +
                          " '" + TARN_BINARY_DIR + "/tarn-player' --seed 11 " + options +
                          " --render '" + (out / "%04d.png").string() + "' '" + showDir + "'";
  EXPECT_EQ(Run(cmd, &log), 0) << log;
  std::vector<std::string> frames;
  for (int i = 0;; ++i) {
    char name[16];
    snprintf(name, sizeof name, "%04d.png", i);
    if (!std::filesystem::exists(out / name)) break;
    frames.push_back(ReadFileBytes((out / name).string()));
  }
  return frames;
}

void ExpectSameFrames(const std::string& showDir, const std::string& options) {
  TempDir out;
  const std::vector<std::string> slow = Render(showDir, out.path() / "off", false, options);
  const std::vector<std::string> fast = Render(showDir, out.path() / "on", true, options);
  ASSERT_FALSE(slow.empty());
  ASSERT_EQ(fast.size(), slow.size());
  int differing = 0;
  for (size_t i = 0; i < slow.size(); ++i)
    if (fast[i] != slow[i] && differing++ < 5) ADD_FAILURE() << "frame " << i << " differs";
  EXPECT_EQ(differing, 0);
}

// A picture with an alpha gradient so that every blend mode shows.
void WriteImage(const std::string& path, int seed) {
  const int w = 640, h = 480;
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * (seed + 1) + y);
      p[1] = uint8_t(y * 3 + seed * 29);
      p[2] = uint8_t((x ^ y) + seed * 53);
      p[3] = uint8_t(x / 3 + y / 5 + seed * 17);
    }
  stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4);
}

TEST(FastPaths, DemoShowFramesAreIdentical) {
  ExpectSameFrames(std::string(TARN_SOURCE_DIR) + "/examples/demo", "--fps 1 --duration 60");
}

// Ten layers of still and moving pictures and a colour, every blend mode,
// intensities, cross-fades and filter fades, the last layer included; from
// 1 s a pixel shader filters layer 0, so the layers above it are composited
// over content drawn in GL rather than over a cleared frame.
TEST(FastPaths, TenLayersWithEveryBlendModeAreIdentical) {
  TempDir show;
  std::filesystem::create_directories(show.path() / "effects");
  std::filesystem::create_directories(show.path() / "filters");
  show.Write("filters/sway.fx",
             "float Time : TIME;\n"
             "float Alpha : ALPHA;\n"
             "sampler2D Source : register(s0) = sampler_state { MinFilter = Linear; MagFilter = Linear; };\n"
             "float4 Sway(float2 uv : TEXCOORD0) : COLOR {\n"
             "  float4 c = tex2D(Source, uv + float2(sin(uv.y * 9.0 + Time) * 0.02, 0.0));\n"
             "  return float4(c.rgb, c.a * Alpha);\n"
             "}\n"
             "technique T { pass P0 { PixelShader = compile ps_2_0 Sway(); ZEnable = false; CullMode = None; } }\n");
  show.Write("filters/sway.xml",
             "<filter filterclass=\"FilterShader\"><name>Sway</name><shader>sway.fx</shader></filter>");
  for (int i = 0; i < 9; ++i) {
    const std::string png = "img" + std::to_string(i) + ".png";
    WriteImage(show.file("effects/" + png), i);
    show.Write("effects/fx" + std::to_string(i) + ".xml",
               "<layer><effect fxclass=\"FXImage\"><fxfile>" + png + "</fxfile></effect></layer>");
  }
  show.Write("effects/colour.xml", "<layer><effect fxclass=\"FXColor\"/></layer>");
  std::string script;
  for (int i = 0; i < 9; ++i) script += "0 LoadEffect \"fx" + std::to_string(i) + ".xml\"\n";
  script += "0 LoadEffect \"colour.xml\"\n";  // id 9
  for (int i = 0; i < 10; ++i) {
    script += "0 SetLayer " + std::to_string(i) + " " + std::to_string(i) + "\n";
    script += "0 EffectBlend " + std::to_string(i) + " " + std::to_string(i % 9) + "\n";
    script += "0 FilterIntensity " + std::to_string(i) + " " + (i % 2 ? "0.5" : "0.8") + "\n";
  }
  script += "0 EffectParam 9 -1 0 0 float:0.25\n";
  script += "0.5 SetLayer 4 0\n";    // cross-fade on layer 4
  script += "0.75 FadeOutLayer 2\n";
  script += "1 EffectBlend 0 9\n";   // mode 9 keeps the previous draw's blending
  script += "1 SetFilter 0 \"sway.xml\"\n";
  script += "1.25 EffectParam 9 -1 0 1 float:0.75\n";
  script += "1.5 SetLayer 2 2\n";
  script += "2 Wave 0 0 0 0 0 0\n";
  std::vector<uint8_t> bytes;
  std::vector<ScriptTextError> errors;
  ASSERT_TRUE(CompileScriptText(script, bytes, errors)) << FormatScriptErrors("script", errors);
  show.Write("script.bin", std::string(bytes.begin(), bytes.end()));
  show.Write("demo.xml", "<vjplayer><script>script.bin</script></vjplayer>");
  ExpectSameFrames(show.path().string(), "--fps 8");
}

}  // namespace
