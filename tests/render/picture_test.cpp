// Pictures: every format the player loads, decoded by FFmpeg (stb_image for
// HDR alone); declared sizes checked before decoding; the texture memory
// cap; one device texture for a picture loaded many times.
#include <sys/time.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "render/gfx/image_decode.h"
#include "render_fixture.h"

namespace fs = std::filesystem;

namespace {

std::string Seed(const std::string& name) {
  return ReadFileBytes(std::string(TARN_SOURCE_DIR) + "/fuzz/corpus/image_decode/" + name);
}

bool Decode(const std::string& bytes, std::vector<uint8_t>* rgba, uint32_t* w, uint32_t* h,
            std::string* error, gfx::ImageLimits limits = {}) {
  return gfx::DecodeImage(bytes.data(), bytes.size(), limits, rgba, w, h, error);
}

// A PNG that declares w x h and holds almost nothing.
std::string PngHeader(uint32_t w, uint32_t h) {
  std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) s += char((v >> shift) & 0xFF);
  s += std::string("\x08\x06\0\0\0", 5);
  s += std::string(4, '\0');  // CRC (not checked before the size)
  return s;
}

TEST(Pictures, EveryFormatDecodesToTheSamePicture) {
  // The same 8 x 6 test pattern (ffmpeg's testsrc2) in every lossless
  // format: all decode to the PNG's pixels; the JPEGs come close.
  std::vector<uint8_t> reference;
  uint32_t w = 0, h = 0;
  std::string error;
  ASSERT_TRUE(Decode(Seed("rgb.png"), &reference, &w, &h, &error)) << error;
  ASSERT_EQ(w, 8u);
  ASSERT_EQ(h, 6u);
  struct Case {
    const char* file;
    int tolerance;
  } cases[] = {{"rgba.png", 0}, {"rgb.bmp", 0}, {"rgba.bmp", 0}, {"rgb.tga", 0},
               {"rle.tga", 0},  {"pic.ppm", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(Decode(Seed(c.file), &rgba, &w, &h, &error)) << error;
    ASSERT_EQ(w, 8u);
    ASSERT_EQ(h, 6u);
    ASSERT_EQ(rgba.size(), reference.size());
    for (size_t i = 0; i < rgba.size(); ++i)
      ASSERT_NEAR(rgba[i], reference[i], c.tolerance) << "byte " << i;
  }
  // The JPEGs (small and lossy): the picture's mean colour.
  auto mean = [](const std::vector<uint8_t>& p, int channel) {
    double sum = 0;
    for (size_t i = size_t(channel); i < p.size(); i += 4) sum += p[i];
    return sum / double(p.size() / 4);
  };
  for (const char* file : {"yuv444.jpg", "yuv420.jpg"}) {
    SCOPED_TRACE(file);
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(Decode(Seed(file), &rgba, &w, &h, &error)) << error;
    ASSERT_EQ(rgba.size(), reference.size());
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(mean(rgba, c), mean(reference, c), 12.0) << c;
  }
  // Grey, palette and 16-bit pictures: 8 x 6, opaque.
  for (const char* file : {"pic.pgm", "pic.gif", "pal.png", "gray16.png"}) {
    SCOPED_TRACE(file);
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(Decode(Seed(file), &rgba, &w, &h, &error)) << error;
    EXPECT_EQ(w * h, 48u);
    for (size_t i = 3; i < rgba.size(); i += 4) ASSERT_EQ(rgba[i], 255);
  }
  // PSD: 2 x 2, channel planes R (0 1 2 3), G (4..7), B (8..11).
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(Decode(Seed("pic.psd"), &rgba, &w, &h, &error)) << error;
  ASSERT_EQ(w * h, 4u);
  EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 8),
            (std::vector<uint8_t>{0, 4, 8, 255, 1, 5, 9, 255}));
  // HDR: RGBE (128, 64, 32, 129) is (1, 0.5, 0.25), made 8-bit with gamma
  // 1/2.2 as before: 255, 186, 136.
  ASSERT_TRUE(Decode(Seed("pic.hdr"), &rgba, &w, &h, &error)) << error;
  ASSERT_EQ(w * h, 4u);
  EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 4),
            (std::vector<uint8_t>{255, 186, 136, 255}));
}

TEST(Pictures, DeclaredSizeIsCheckedBeforeDecoding) {
  std::vector<uint8_t> rgba;
  uint32_t w = 0, h = 0;
  std::string error;
  // 16000 x 16000 declared: refused from the header alone.
  EXPECT_FALSE(Decode(PngHeader(16000, 16000), &rgba, &w, &h, &error));
  EXPECT_EQ(error, "PNG picture of 16000x16000 is over the limit of 8192 pixels a side");
  gfx::ImageLimits small;
  small.maxSide = 4096;
  EXPECT_FALSE(Decode(PngHeader(5000, 8), &rgba, &w, &h, &error, small));
  EXPECT_EQ(error, "PNG picture of 5000x8 is over the limit of 4096 pixels a side");
  small.maxPixels = 40;
  EXPECT_FALSE(Decode(Seed("rgb.png"), &rgba, &w, &h, &error, small));
  EXPECT_EQ(error, "PNG picture of 8x6 is over the limit of 40 pixels");
  // Radiance: a header line that starts with a zero byte ends the header for
  // stb_image, so the size is the "-Y 2 +X 4510" after it (a fuzzed file got
  // 4510 pixels past a 4096 limit while the scan read a later size line).
  const std::string hdr("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\0\0\0\n-Y 2 +X 4510\n\n-Y 1 +X 1\n",
                        62);
  EXPECT_FALSE(Decode(hdr, &rgba, &w, &h, &error, small));
  EXPECT_EQ(error, "HDR picture of 4510x2 is over the limit of 4096 pixels a side");
  EXPECT_TRUE(rgba.empty());
  // Damaged files fail with the decoder's reason, never decode past their
  // bytes: the JPEG whose Huffman tables read out of bounds in stb_image.
  const std::string reproducer =
      ReadFileBytes(std::string(TARN_SOURCE_DIR) + "/tests/render/data/huffman-overrun.jpg");
  ASSERT_FALSE(reproducer.empty());
  Decode(reproducer, &rgba, &w, &h, &error);
  for (const std::string& bad : {std::string("not a picture"), Seed("rgb.png").substr(0, 40),
                                 std::string("BM"), std::string("\xff\xd8\xff", 3)}) {
    EXPECT_FALSE(Decode(bad, &rgba, &w, &h, &error));
    EXPECT_TRUE(rgba.empty());
  }
}

class PictureCache : public RenderTest {
 protected:
  void TearDown() override {
    gfx::SetTextureMemoryCap(saved_);
    RenderTest::TearDown();
  }
  std::string WritePicture(const std::string& name, int w, int h, uint32_t argb) {
    std::vector<uint32_t> p(size_t(w) * h, argb);
    std::string path = dir_.file(name);
    EXPECT_TRUE(SavePng(path, p, w, h));
    return path;
  }
  TempDir dir_;
  uint64_t saved_ = gfx::TextureMemoryCap();
};

TEST_F(PictureCache, TextureMemoryCapRefusesPicturesPastIt) {
  const std::string path = WritePicture("big.png", 512, 512, 0xFF336699u);
  // Room for the built-in targets and about two 512 x 512 pictures (1.3 MiB
  // each with their mip chains).
  gfx::SetTextureMemoryCap(dev()->TextureMemoryInUse() + (3u << 20));
  LogCapture log;
  std::vector<int> ids;
  for (int i = 0; i < 3; ++i) {
    // A new file each time: the same one would be shared, costing nothing.
    std::string copy = dir_.file("copy" + std::to_string(i) + ".png");
    fs::copy_file(path, copy);
    ids.push_back(cache()->LoadTexture(copy.c_str(), 0));
  }
  EXPECT_GE(ids[0], 0);
  EXPECT_GE(ids[1], 0);
  EXPECT_EQ(ids[2], -1);
  EXPECT_NE(log.Text().find("ERR: gfx: can't decode image: PNG picture of 512x512 is over the "
                            "limit of "),
            std::string::npos)
      << log.Text();
  // Render targets count too.
  EXPECT_EQ(cache()->CreateRenderTexture(1024, 1024, D3DFMT_A8R8G8B8, false, true, false, 0), -1);
  EXPECT_NE(log.Text().find("texture memory cap are in use"), std::string::npos) << log.Text();
  // Released memory can be used again.
  cache()->ReleaseTexture(ids[0]);
  EXPECT_GE(cache()->LoadTexture(dir_.file("copy2.png").c_str(), 0), 0);
}

TEST_F(PictureCache, APictureLoadedTwiceHoldsOneTexture) {
  const std::string path = WritePicture("same.png", 64, 32, 0xFF102030u);
  const uint64_t before = dev()->TextureMemoryInUse();
  int a = cache()->LoadTexture(path.c_str(), 1);
  const uint64_t one = dev()->TextureMemoryInUse() - before;
  int b = cache()->LoadTexture(path.c_str(), 2);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);  // ids stay per load, as do flags
  EXPECT_EQ(cache()->GetTexture(b)->userFlags, 2);
  EXPECT_EQ(cache()->GetTexture(a)->texture, cache()->GetTexture(b)->texture);
  EXPECT_EQ(dev()->TextureMemoryInUse() - before, one);
  EXPECT_EQ(TexturePixels(a), TexturePixels(b));
  // Releasing one leaves the other whole.
  cache()->ReleaseTexture(a);
  EXPECT_EQ(TexturePixels(b), std::vector<uint32_t>(64 * 32, 0xFF102030u));
  // A file written since is loaded anew.
  WritePicture("same.png", 64, 32, 0xFF405060u);
  struct timeval later[2] = {{time(nullptr) + 10, 0}, {time(nullptr) + 10, 0}};
  utimes(path.c_str(), later);
  int c = cache()->LoadTexture(path.c_str(), 0);
  ASSERT_GE(c, 0);
  EXPECT_NE(cache()->GetTexture(c)->texture, cache()->GetTexture(b)->texture);
  EXPECT_EQ(TexturePixels(c), std::vector<uint32_t>(64 * 32, 0xFF405060u));
}

TEST_F(PictureCache, EffectTexturesShareThePicturesOfTheCache) {
  // An effect's "SasResourceAddress" picture is one more load of that
  // picture: the same device texture as the show's other loads of it,
  // counted once against the cap, and given back with the last effect.
  const std::string png = WritePicture("noise.png", 64, 32, 0xFF204060u);
  const std::string fx = dir_.file("noise.fx");
  std::ofstream(fx) << "texture Noise < string SasResourceAddress = \"" << png << "\"; >;\n"
                    << "sampler2D NoiseS = sampler_state { Texture = <Noise>; };\n"
                    << "float4 Main(float2 uv : TEXCOORD0) : COLOR { return tex2D(NoiseS, uv); }\n"
                    << "technique T { pass P { PixelShader = compile ps_2_0 Main(); } }\n";
  const uint64_t before = dev()->TextureMemoryInUse();
  const int picture = cache()->LoadTexture(png.c_str(), 0);
  ASSERT_GE(picture, 0);
  const uint64_t one = dev()->TextureMemoryInUse() - before;
  std::vector<int> shaders;
  for (int i = 0; i < 3; ++i) {
    shaders.push_back(cache()->LoadShader(fx.c_str()));
    ASSERT_GE(shaders.back(), 0);
  }
  EXPECT_EQ(dev()->TextureMemoryInUse() - before, one);
  cache()->ReleaseTexture(picture);
  EXPECT_EQ(dev()->TextureMemoryInUse() - before, one);  // the effects still hold it
  for (int id : shaders) cache()->ReleaseShader(id);
  EXPECT_EQ(dev()->TextureMemoryInUse(), before);
}

}  // namespace
