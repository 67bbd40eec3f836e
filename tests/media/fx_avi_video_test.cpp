// FXAviVideo: loading, the looped part, decoding once per video frame, the
// tint parameters, backwards play, Reset, full-colour clips with alpha and
// HAP through compressed textures and through the decoder.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "effect_classes/fx_avi_video.h"
#include "engine/headless_renderer.h"
#include "engine/log_capture.h"
#include "framework/effect_factory.h"
#include "media/clips.h"
#include "render/gfx/device.h"
#include "render/resource_cache.h"

namespace {

// Wraps `body` in an FXAviVideo definition. A failed Load gives nullptr, and Activate runs only
// when a resource cache exists.
std::unique_ptr<FXAviVideo> LoadVideo(const std::string& body) {
  TiXmlDocument doc;
  const std::string xml = "<effect fxclass=\"FXAviVideo\">" + body + "</effect>";
  doc.Parse(xml.c_str());
  auto fx = std::make_unique<FXAviVideo>();
  if (!fx->Load(doc.FirstChildElement("effect"))) return nullptr;
  if (GetResourceCache()) fx->Activate();  // a render texture, time 0
  return fx;
}

// `bits` goes into the definition's bits element: 16 unless a test asks for 32.
std::unique_ptr<FXAviVideo> LoadClip(const std::string& path, int bits = 16) {
  return LoadVideo("<fxfile>" + path + "</fxfile><bits>" + std::to_string(bits) + "</bits>");
}

// The effect's render texture after one Render, 0xAARRGGBB, top row first.
std::vector<uint32_t> Drawn(FXAviVideo& fx, Renderer& r) {
  fx.Render(r);
  r.SetRenderTarget(-1);
  std::vector<uint32_t> px;
  Texture* t = GetResourceCache()->GetTexture(fx.output.textureId);
  if (t && t->surface) t->surface->ReadPixels(&px);
  return px;
}

// On 0xAARRGGBB pixels, shift 16 picks red, 8 green, 0 blue and 24 alpha.
int Channel(uint32_t p, int shift) { return int((p >> shift) & 0xFF); }

}  // namespace

TEST(VideoEffectLoad, FailuresAndTheFactory) {
  {
    LogCapture log;
    // An empty body has no fxfile element, so Load fails with that error.
    EXPECT_EQ(LoadVideo(""), nullptr);
    EXPECT_TRUE(log.Contains("ERR: FXFile not specified for an FXAviVideo instance\n"));
  }
  {
    LogCapture log;
    EXPECT_EQ(LoadClip("/nonexistent/clip.avi"), nullptr);
    // A file that cannot be opened logs two lines, in this order.
    EXPECT_TRUE(log.Contains("ERR: AVIStreamOpenFromFile failed for /nonexistent/clip.avi\n"
                             "ERR: Can't initialize AVI file /nonexistent/clip.avi\n"))
        << log.Text();
  }
  EXPECT_NE(dynamic_cast<FXAviVideo*>(CreateEffect("fxavivideo").get()), nullptr);
}

TEST(VideoEffect, StartAndEndLoopTheSecondHalf) {
  REQUIRE_RENDERER(renderer);
  // 10 seconds at 10 frames per second.
  const std::string clip = clips::Numbered("ten.avi", "-c:v mjpeg -q:v 5", 100, 10);
  auto fx = LoadClip(clip);
  ASSERT_NE(fx, nullptr);
  EXPECT_FLOAT_EQ(fx->duration, 10.0f);
  const float start = 0.5f, end = 1.0f;
  // Parameters 4 and 5 set start and end as fractions of the clip. Here that is frames 50 to 99, a
  // loop of 5 s.
  fx->SetParam(-1, 0, 4, &start);
  fx->SetParam(-1, 0, 5, &end);
  // Worked examples: 2.55 s is 25.5 frames into the loop, so frame 75; 5.0 s wraps to 50; 12.31 s
  // is 2.31 s into the third pass, so 50 + 23 = 73.
  struct { float time; int frame; } cases[] = {
      {0.0f, 50}, {2.55f, 75}, {4.95f, 99}, {5.0f, 50}, {7.5f, 75}, {12.31f, 73},
  };
  for (auto c : cases) {
    fx->time = c.time;
    fx->Render(*renderer);
    EXPECT_EQ(fx->currentFrame, c.frame) << c.time;
    // The decoded frame must match the shown one at every time.
    EXPECT_EQ(fx->decodedFrame, c.frame) << c.time;
  }
}

TEST(VideoEffect, EachFrameIsDecodedOnceUnderA60HzClock) {
  REQUIRE_RENDERER(renderer);
  // Fifty frames at 25 a second, with B-frames and a 12-frame group, so the frames are not stored
  // in display order.
  const std::string clip = clips::Numbered("fifty.mp4",
      "-c:v libx264 -preset ultrafast -bf 3 -g 12 -pix_fmt yuv420p", 50);
  auto fx = LoadClip(clip);
  ASSERT_NE(fx, nullptr);
  std::set<int> shown;
  for (int i = 0; i < 100; ++i) {  // 1.67 s: frames 0 to 41
    fx->Render(*renderer);
    shown.insert(fx->currentFrame);
    fx->Update(1.0f / 60.0f);
  }
  // Uploads equal the number of distinct frames shown, so rendering an unchanged frame again
  // uploads nothing.
  EXPECT_EQ(fx->uploads, int64_t(shown.size()));
  EXPECT_GE(shown.size(), 40u);
  // Each shown frame is decoded exactly once despite the reordering.
  for (int f : shown) EXPECT_EQ(fx->reader()->DecodeCount(f), 1) << f;
  EXPECT_LE(fx->reader()->Stats().runs, 1);
}

TEST(VideoEffect, TintParametersAndPicture) {
  REQUIRE_RENDERER(renderer);
  const std::string clip = clips::Numbered("white.avi", "-c:v mjpeg -q:v 2", 2, 25, 255,
                                           "-vf negate");  // frame 0 all white
  auto fx = LoadClip(clip);
  ASSERT_NE(fx, nullptr);
  std::vector<uint32_t> px = Drawn(*fx, *renderer);
  ASSERT_EQ(px.size(), 640u * 480u);
  EXPECT_GE(Channel(px[240 * 640 + 320], 16), 247);
  const float zero = 0.0f, half = 0.5f;
  // Parameter 1 goes to 0 and parameter 3 to 0.5. Read back, 0.5 becomes 127/255, so the value is
  // kept as an 8-bit channel: 0.5 x 255 = 127.5, cut to 127.
  fx->SetParam(-1, 0, 1, &zero);
  fx->SetParam(-1, 0, 3, &half);
  EXPECT_EQ(*static_cast<const float*>(fx->GetParam(-1, 0, 1)), 0.0f);
  EXPECT_FLOAT_EQ(*static_cast<const float*>(fx->GetParam(-1, 0, 3)), 127.0f / 255.0f);
  // The tint then holds red 0x00, green 0xFF and blue 0x7F, so parameter 1 drives red and
  // parameter 3 drives blue.
  EXPECT_EQ(fx->tint, 0xFF00FF7Fu);
  px = Drawn(*fx, *renderer);
  const uint32_t p = px[240 * 640 + 320];
  // The white frame times the tint gives no red, full green and blue near 127.
  EXPECT_EQ(Channel(p, 16), 0) << std::hex << p;
  EXPECT_GE(Channel(p, 8), 247);
  EXPECT_NEAR(Channel(p, 0), 127, 5);
  // Indexes run from 0 to 5; 6 is past the table.
  EXPECT_EQ(fx->GetParam(-1, 0, 6), nullptr);
  EXPECT_EQ(ParamCount(fx->GetParamTable(-1)), 6);
}

TEST(VideoEffect, BackwardsPlayWrapsAndResetForcesADecode) {
  REQUIRE_RENDERER(renderer);
  const std::string clip = clips::Numbered("back.mp4",
      "-c:v libx264 -preset ultrafast -bf 2 -g 10 -pix_fmt yuv420p", 20);
  auto fx = LoadClip(clip);
  ASSERT_NE(fx, nullptr);
  const float backwards = -1.0f;
  // Property 3 set to -1 plays the clip backwards.
  fx->SetProperty(3, &backwards);
  fx->time = 0.02f;  // mid-frame, away from the frame boundaries
  std::vector<int> frames;
  for (int i = 0; i < 30; ++i) {
    fx->Update(0.04f);
    std::vector<uint32_t> px = Drawn(*fx, *renderer);
    // The number drawn in the picture must match currentFrame at every step.
    ASSERT_EQ(clips::NumberOfPixels(px, 640, 480), fx->currentFrame);
    frames.push_back(fx->currentFrame);
  }
  // From 0 the clock wraps to the end of the clip and runs down.
  EXPECT_EQ(frames[0], 19);
  EXPECT_EQ(frames[1], 18);
  EXPECT_EQ(frames[19], 0);
  EXPECT_EQ(frames[20], 19);
  const int64_t before = fx->uploads;
  fx->ExecuteCommand(MakeCommand("r", "SetTime", nullptr, 0));  // no argument: nothing
  fx->Render(*renderer);
  // SetTime without an argument changes nothing, so the next render uploads nothing.
  EXPECT_EQ(fx->uploads, before);
  // After 30 steps the clock sits at 0.42 s, frame 10. Each Reset forces frame 0 to be decoded.
  // The second Reset comes while frame 0 is already shown and still uploads, while the render
  // between the two uploads nothing, hence two uploads.
  fx->Reset();
  fx->Render(*renderer);
  EXPECT_EQ(fx->currentFrame, 0);
  fx->Render(*renderer);
  fx->Reset();
  fx->Render(*renderer);
  EXPECT_EQ(fx->uploads, before + 2) << "Reset decodes frame 0 again";
}

TEST(VideoEffect, FullColourKeepsTheClipsAlpha) {
  REQUIRE_RENDERER(renderer);
  struct { const char* name; const char* codec; } cases[] = {
      {"alpha.webm", "-c:v libvpx-vp9 -pix_fmt yuva420p -b:v 2M -deadline realtime -cpu-used 8"},
      {"alpha.mov", "-c:v png -pix_fmt rgba"},
      {"alpha_rle.mov", "-c:v qtrle -pix_fmt argb"},
      {"alpha_prores.mov", "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    // Six frames with alpha 128 in every pixel, loaded at 32 bits.
    const std::string clip = clips::Numbered(c.name, c.codec, 6, 25, 128);
    ASSERT_FALSE(clip.empty());
    auto fx = LoadClip(clip, 32);
    ASSERT_NE(fx, nullptr);
    fx->time = 0.2f;  // frame 5: blocks 0 and 2 white
    Drawn(*fx, *renderer);
    Texture* t = GetResourceCache()->GetTexture(fx->videoTexture);
    // Full-colour loading keeps four 8-bit channels.
    ASSERT_EQ(t->format, D3DFMT_A8R8G8B8);
    TextureLock lock;
    ASSERT_TRUE(t->Lock(nullptr, &lock));
    const uint8_t* bits = static_cast<const uint8_t*>(lock.bits);
    // The frame is read bottom-up at 4 bytes a pixel. Byte 3 of the pixel at row 10, column 10
    // must stay within 4 of the clip's 128.
    EXPECT_EQ(clips::NumberOfFrame(bits, lock.pitch, 4, true), 5);
    EXPECT_NEAR(bits[size_t(10) * lock.pitch + 10 * 4 + 3], 128, 4);
    t->Unlock();
  }
}

TEST(VideoEffect, HapThroughCompressedTexturesAndThroughTheDecoder) {
  REQUIRE_RENDERER(renderer);
  // Without S3TC support in the device, the HAP comparison cannot run, so the test is skipped.
  if (!renderer->device->SupportsTextureFormat(D3DFMT_DXT5))
    GTEST_SKIP() << "no S3TC in this GL context";
  struct { const char* name; const char* codec; int format; } cases[] = {
      {"hap1.mov", "-c:v hap -format hap", D3DFMT_DXT1},
      {"hap5.mov", "-c:v hap -format hap_alpha -chunks 4", D3DFMT_DXT5},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clip = clips::Numbered(c.name, c.codec, 8, 25, 200);
    ASSERT_FALSE(clip.empty());
    for (int bits : {16, 32}) {
      // Each effect keeps the compressed-texture setting in force when it was loaded. So `blocks`
      // keeps DXT blocks while `pixels` decodes to plain pixels, and the setting is put back for
      // later tests.
      FXAviVideo::SetCompressedTextures(FXAviVideo::kCompressedWhenSupported);
      auto blocks = LoadClip(clip, bits);
      FXAviVideo::SetCompressedTextures(FXAviVideo::kCompressedNever);
      auto pixels = LoadClip(clip, bits);
      FXAviVideo::SetCompressedTextures(FXAviVideo::kCompressedWhenSupported);
      ASSERT_NE(blocks, nullptr);
      ASSERT_NE(pixels, nullptr);
      EXPECT_EQ(blocks->reader()->TextureFormat(), c.format);
      EXPECT_NE(pixels->reader()->TextureFormat(), c.format);
      // At 25 frames a second these times show frames 0, 3 and 7.
      for (float time : {0.0f, 0.12f, 0.28f}) {
        blocks->time = pixels->time = time;
        const std::vector<uint32_t> a = Drawn(*blocks, *renderer);
        const std::vector<uint32_t> b = Drawn(*pixels, *renderer);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(clips::NumberOfPixels(a, 640, 480), blocks->currentFrame);
        int worst = 0;
        // Takes the largest difference over every channel of every pixel between the two ways of
        // decoding.
        for (size_t i = 0; i < a.size(); ++i)
          for (int shift : {0, 8, 16, 24})
            worst = std::max(worst, std::abs(Channel(a[i], shift) - Channel(b[i], shift)));
        // DXT decoded by GL and by FFmpeg; 16-bit frames lose 3 bits.
        EXPECT_LE(worst, bits == 16 ? 9 : 3) << "bits " << bits << " time " << time;
      }
    }
  }
}
