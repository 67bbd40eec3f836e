// AviReader: the millisecond mapping of times to frames, opening failures,
// every kind of clip showing its own frames, frames in any order without
// decoding a group of pictures per frame, and damaged clips.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "engine/headless_renderer.h"
#include "engine/log_capture.h"
#include "media/avi_reader.h"
#include "media/clips.h"
#include "media/ffmpeg_util.h"
#include "render/gfx/device.h"
#include "render/resource_cache.h"

namespace {

// A texture for the reader's frames; -1 without a renderer.
int32_t FrameTexture(const AviReader& r) {
  ResourceCache* cache = GetResourceCache();
  return cache ? cache->CreateRenderTexture(r.TextureWidth(), r.TextureHeight(), r.TextureFormat(),
                                            false, false, false, 0)
               : -1;
}

// Decodes `frame` and reads its number back from the texture.
int DecodedNumber(AviReader& r, int32_t textureId, int32_t frame) {
  Texture* t = GetResourceCache()->GetTexture(textureId);
  if (!r.DecodeFrame(frame, t)) return -1;
  TextureLock lock;
  if (!t->Lock(nullptr, &lock)) return -2;
  const int bpp = r.TextureFormat() == D3DFMT_A8R8G8B8 ? 4 : 2;
  const int n = clips::NumberOfFrame(static_cast<const uint8_t*>(lock.bits), lock.pitch, bpp, true);
  t->Unlock();
  return n;
}

std::vector<uint8_t> TextureBytes(int32_t textureId) {
  Texture* t = GetResourceCache()->GetTexture(textureId);
  TextureLock lock;
  if (!t || !t->Lock(nullptr, &lock)) return {};
  const uint8_t* p = static_cast<const uint8_t*>(lock.bits);
  std::vector<uint8_t> bytes(p, p + size_t(lock.pitch) * lock.height);
  t->Unlock();
  return bytes;
}

}  // namespace

TEST(AviReaderTiming, MillisecondMappingAt25FramesPerSecond) {
  const std::string clip = clips::Numbered("timing.avi", "-c:v mjpeg -q:v 3", 25);
  ASSERT_FALSE(clip.empty());
  AviReader r;
  ASSERT_TRUE(r.Open(clip.c_str(), 16));
  EXPECT_EQ(r.frameCount, 25);
  EXPECT_EQ(r.width, clips::kW);
  EXPECT_EQ(r.height, clips::kH);
  EXPECT_FLOAT_EQ(r.Duration(), 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct { float seconds; int frame; } cases[] = {
      {0.0415f, 1}, {0.0f, 0}, {0.039f, 0}, {0.04f, 1}, {0.999f, 24}, {1.0f, 24},
      {500.0f, 24}, {-3.0f, 0}, {nan, 0}, {std::numeric_limits<float>::infinity(), 24},
  };
  for (auto c : cases) EXPECT_EQ(r.FrameAtTime(c.seconds), c.frame) << c.seconds;
}

TEST(AviReaderTiming, VariableFrameRateMapsByPresentationTime) {
  // Frames 0-4 every 40 ms, then a 440 ms gap: frame 5 starts at 600 ms.
  const std::string clip = clips::Numbered(
      "vfr.mkv", "-fps_mode passthrough -c:v libx264 -preset ultrafast -bf 2 -g 4", 10, 25, 255,
      "-vf setpts='(N+gte(N\\,5)*10)/(25*TB)'");
  ASSERT_FALSE(clip.empty());
  AviReader r;
  ASSERT_TRUE(r.Open(clip.c_str(), 16));
  EXPECT_EQ(r.FrameAtTime(0.5f), 4);
  EXPECT_EQ(r.FrameAtTime(0.6f), 5);
  EXPECT_EQ(r.FrameAtTime(0.64f), 6);
  REQUIRE_RENDERER(renderer);
  const int32_t tex = FrameTexture(r);
  EXPECT_EQ(DecodedNumber(r, tex, 5), 5);
  EXPECT_EQ(DecodedNumber(r, tex, 4), 4);
  GetResourceCache()->ReleaseTexture(tex);
}

TEST(AviReaderOpen, FailuresSayWhy) {
  TempDir dir;
  dir.Write("notes.avi", "this is not a video at all\n");
  const std::string sound = dir.file("tone.wav");
  ASSERT_TRUE(clips::Ffmpeg("-f lavfi -i sine=frequency=440:duration=0.2 " + sound));
  const std::string clip = clips::Numbered("timing.avi", "-c:v mjpeg -q:v 3", 25);
  struct {
    std::string path;
    int bits;
    std::string message;
  } cases[] = {
      {dir.file("missing.avi"), 16, "ERR: AVIStreamOpenFromFile failed for "},
      {dir.file("notes.avi"), 16, "ERR: AVIStreamOpenFromFile failed for "},
      {sound, 16, "ERR: AVIStreamOpenFromFile failed for "},
      {clip, 0, "ERR: AVIStreamLength failed for "},
      {clip, 24, "ERR: ICDecompressOpen failed to load in 24bpp for "},
  };
  for (const auto& c : cases) {
    LogCapture log;
    AviReader r;
    EXPECT_FALSE(r.Open(c.path.c_str(), c.bits)) << c.path;
    EXPECT_TRUE(log.Contains(c.message + c.path + "\n")) << log.Text();
    EXPECT_EQ(r.frameCount, 0);
    EXPECT_FALSE(r.DecodeFrame(0, nullptr));
  }
}

// Every container and codec shows its own frames, in order and out of it.
TEST(AviReaderCodecs, EachClipShowsItsFrames) {
  REQUIRE_RENDERER(renderer);
  struct {
    const char* name;
    const char* codec;
    int bits;
  } cases[] = {
      {"mjpeg.avi", "-c:v mjpeg -q:v 3", 16},
      {"cinepak.avi", "-c:v cinepak", 16},
      {"msvideo1.avi", "-c:v msvideo1", 16},
      {"raw.avi", "-c:v rawvideo -pix_fmt bgr24", 32},
      {"h264.mp4", "-c:v libx264 -preset ultrafast -bf 3 -g 8 -pix_fmt yuv420p", 16},
      {"h264.mkv", "-c:v libx264 -preset ultrafast -bf 2 -g 6 -pix_fmt yuv420p", 32},
      {"vp8.webm", "-c:v libvpx -b:v 1M -g 5 -pix_fmt yuv420p", 16},
      {"vp9.webm", "-c:v libvpx-vp9 -b:v 1M -g 5 -deadline realtime -cpu-used 8 -pix_fmt yuv420p", 16},
      {"prores.mov", "-c:v prores_ks -profile:v 0", 16},
      {"png.mov", "-c:v png", 32},
      {"qtrle.mov", "-c:v qtrle", 16},
      {"hap.mov", "-c:v hap", 16},
  };
  const int kFrames = 12;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clip = clips::Numbered(c.name, c.codec, kFrames);
    ASSERT_FALSE(clip.empty());
    LogCapture log;
    AviReader r;
    ASSERT_TRUE(r.Open(clip.c_str(), c.bits)) << log.Text();
    ASSERT_EQ(r.frameCount, kFrames);
    const int32_t tex = FrameTexture(r);
    ASSERT_GE(tex, 0);
    for (int f = 0; f < kFrames; ++f) EXPECT_EQ(DecodedNumber(r, tex, f), f);
    for (int f : {9, 3, 11, 0, 7, 6, 5}) EXPECT_EQ(DecodedNumber(r, tex, f), f);
    GetResourceCache()->ReleaseTexture(tex);
    EXPECT_EQ(log.Text().find("ERR:"), std::string::npos) << log.Text();
  }
}

TEST(AviReaderPlayback, BackwardPlayAndRepeatsReuseDecodedFrames) {
  REQUIRE_RENDERER(renderer);
  const int kFrames = 48;
  const std::string clip = clips::Numbered(
      "gop.mp4", "-c:v libx264 -preset ultrafast -bf 3 -g 24 -pix_fmt yuv420p", kFrames);
  ASSERT_FALSE(clip.empty());
  AviReader r;
  ASSERT_TRUE(r.Open(clip.c_str(), 16));
  const int32_t tex = FrameTexture(r);
  r.SetPlayback(-1, 0, kFrames - 1);
  for (int f = kFrames - 1; f >= 0; --f) ASSERT_EQ(DecodedNumber(r, tex, f), f);
  const AviReaderStats s = r.Stats();
  // Two groups of 24: each is decoded about once, not once per frame.
  EXPECT_LE(s.framesDecoded, 2 * kFrames) << "runs " << s.runs;
  EXPECT_LE(s.runs, 6);
  // The same frame twice: the same texture, and no decoding the second time.
  ASSERT_EQ(DecodedNumber(r, tex, 30), 30);
  const std::vector<uint8_t> first = TextureBytes(tex);
  const int decodes = r.DecodeCount(30);
  ASSERT_EQ(DecodedNumber(r, tex, 31), 31);
  ASSERT_EQ(DecodedNumber(r, tex, 30), 30);
  EXPECT_EQ(TextureBytes(tex), first);
  EXPECT_EQ(r.DecodeCount(30), decodes);
  GetResourceCache()->ReleaseTexture(tex);
}

TEST(AviReaderPlayback, ASmallCacheStillShowsTheRightFrames) {
  REQUIRE_RENDERER(renderer);
  // Room for 4 frames against groups of 16: backward play decodes parts of
  // a group again, but every frame is still the right one.
  AviReader::SetCacheBudget(4 * clips::kW * clips::kH * 2);
  const std::string clip = clips::Numbered(
      "gop16.mp4", "-c:v libx264 -preset ultrafast -bf 2 -g 16 -pix_fmt yuv420p", 32);
  AviReader r;
  const bool opened = r.Open(clip.c_str(), 16);
  AviReader::SetCacheBudget(96u << 20);
  ASSERT_TRUE(opened);
  const int32_t tex = FrameTexture(r);
  r.SetPlayback(-1, 0, 31);
  for (int f = 31; f >= 0; --f) ASSERT_EQ(DecodedNumber(r, tex, f), f);
  for (int f : {20, 2, 29, 15, 16}) ASSERT_EQ(DecodedNumber(r, tex, f), f);
  GetResourceCache()->ReleaseTexture(tex);
}

TEST(AviReaderDamage, TruncatedClipPlaysItsGoodFramesAndLogsTheRest) {
  REQUIRE_RENDERER(renderer);
  const std::string whole = clips::Numbered("whole.avi", "-c:v mjpeg -q:v 3", 20);
  ASSERT_FALSE(whole.empty());
  TempDir dir;
  const std::string cut = dir.file("cut.avi");
  {
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cut inside the frames, without the index at the end.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 6 / 10);
  }
  LogCapture log;
  AviReader r;
  ASSERT_TRUE(r.Open(cut.c_str(), 16)) << log.Text();
  ASSERT_GT(r.frameCount, 5);
  ASSERT_LT(r.frameCount, 20);
  const int32_t tex = FrameTexture(r);
  int good = 0, failed = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (int f = 0; f < r.frameCount; ++f) {
      const int n = DecodedNumber(r, tex, f);
      if (n == f) {
        ++good;
      } else {
        EXPECT_EQ(n, -1) << "a damaged frame is refused, not shown wrong";
        ++failed;
      }
    }
  EXPECT_GE(good, 2 * (r.frameCount - 1));
  // Each damaged frame is logged once, however often it is asked for.
  const std::string text = log.Text();
  size_t lines = 0;
  for (size_t at = text.find("ERR: AVIStreamRead failed"); at != std::string::npos;
       at = text.find("ERR: AVIStreamRead failed", at + 1))
    ++lines;
  EXPECT_EQ(lines * 2, size_t(failed)) << text;
  GetResourceCache()->ReleaseTexture(tex);
}

// A clip (found by fuzzing) whose MP4 edit list marks packets as discarded and
// whose stream holds more packets than the index: every frame is either shown
// or refused at once, never waited for until the decoding time runs out (the
// worker used to restart its run from the keyframe without end).
TEST(AviReaderDamage, DiscardedPacketsAndExtraPacketsDoNotStallTheWorker) {
  REQUIRE_RENDERER(renderer);
  const std::string clip = std::string(TARN_SOURCE_DIR) + "/fuzz/corpus/media_probe/discarded_packets.mp4";
  LogCapture log;
  AviReader r;
  ASSERT_TRUE(r.Open(clip.c_str(), 16)) << log.Text();
  const int32_t tex = FrameTexture(r);
  Texture* t = GetResourceCache()->GetTexture(tex);
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t f : {0, r.frameCount - 1, r.frameCount / 2, 1})
      if (f >= 0 && f < r.frameCount) r.DecodeFrame(f, t);
  EXPECT_EQ(log.Text().find("decoding takes too long"), std::string::npos) << log.Text();
  GetResourceCache()->ReleaseTexture(tex);
}

// A clip whose header declares a picture of 12288 x 12289 pixels (a fuzzed
// 1 KB HAP movie) is refused at once: each frame the decoder tried cost
// 600 MB of zeroed memory.
TEST(AviReaderDamage, AClipLargerThan8KIsRefusedAtOpen) {
  const std::string clip = std::string(TARN_SOURCE_DIR) + "/fuzz/corpus/media_probe/hap-12288x12289.mov";
  LogCapture log;
  AviReader r;
  for (int bits : {16, 32}) {
    EXPECT_FALSE(r.Open(clip.c_str(), bits));
    EXPECT_NE(log.Text().find("a video of 12288 x 12289 pixels is larger than the player takes"),
              std::string::npos)
        << log.Text();
  }
}

// The frames of a clip are scaled by swscale into tightly packed pictures,
// and swscale writes whole blocks of pixels past the last one (a fuzzed MJPEG
// AVI 1 pixel wide corrupted the heap that way). The reader leaves
// kScaleSlack spare bytes after each picture: that must cover what swscale
// writes, for the decoders' pixel formats, odd sizes and scaled sizes, with
// the bottom-up row order the reader uses.
TEST(AviReaderDamage, SwscaleStaysWithinTheSpareBytesAfterAPicture) {
  const AVPixelFormat sources[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ422P,
                                   AV_PIX_FMT_YUV444P,  AV_PIX_FMT_YUVA420P, AV_PIX_FMT_GRAY8,
                                   AV_PIX_FMT_RGB24,    AV_PIX_FMT_BGR0,    AV_PIX_FMT_PAL8};
  size_t farthest = 0;
  for (AVPixelFormat src : sources) {
    for (AVPixelFormat dst : {AV_PIX_FMT_RGB555LE, AV_PIX_FMT_BGRA}) {
      for (int srcWidth : {1, 7, 33, 64}) {
        for (int width = 1; width <= 72; ++width) {
          const int height = 5;
          AVFrame* f = av_frame_alloc();
          f->width = srcWidth;
          f->height = 7;
          f->format = src;
          ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
          for (AVBufferRef* b : f->buf)
            if (b) memset(b->data, 0x80, b->size);
          const size_t pitch = size_t(width) * (dst == AV_PIX_FMT_BGRA ? 4 : 2);
          std::vector<uint8_t> out(pitch * height + kScaleSlack, 0xAB);
          SwsContext* sws = sws_getContext(srcWidth, 7, src, width, height, dst, SWS_BILINEAR,
                                           nullptr, nullptr, nullptr);
          ASSERT_NE(sws, nullptr);
          uint8_t* planes[4] = {out.data() + pitch * (height - 1), nullptr, nullptr, nullptr};
          int strides[4] = {-int(pitch), 0, 0, 0};
          sws_scale(sws, f->data, f->linesize, 0, 7, planes, strides);
          for (size_t i = pitch * height; i < out.size(); ++i)
            if (out[i] != 0xAB) farthest = std::max(farthest, i - pitch * height + 1);
          sws_freeContext(sws);
          av_frame_free(&f);
        }
      }
    }
  }
  EXPECT_LT(farthest, kScaleSlack);
}
