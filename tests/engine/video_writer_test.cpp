// Offline render output: video files with the music muxed in, frame
// patterns and PNG frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <stb/stb_image.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "engine/log_capture.h"
#include "media/video_writer.h"
#include "player/music_decoder.h"
#include "support/temp_dir.h"

namespace {

// Top half red, bottom half blue, a green bar moving right one step a frame.
std::vector<uint8_t> TestFrame(int w, int h, int index, int pitch) {
  // Rows are pitch bytes long with B, G, R, A per pixel and the padding left 0; the bar starts at
  // (index*2) % w and is 8 wide, so index 3 at width 20 covers x 6 to 13.
  std::vector<uint8_t> px(static_cast<size_t>(pitch) * h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = px.data() + static_cast<size_t>(y) * pitch + 4 * x;
      bool bar = x >= (index * 2) % w && x < (index * 2) % w + 8;
      p[0] = y < h / 2 ? 0 : 230;       // B
      p[1] = bar ? 200 : 0;             // G
      p[2] = y < h / 2 ? 230 : 0;       // R
      p[3] = 0;                         // alpha is ignored
    }
  }
  return px;
}

// A stereo signal that is different at every instant (so alignment shows).
std::vector<float> Music(double seconds) {
  // Interleaved stereo at 44100 Hz; the left channel rises from 200 Hz at 300 Hz a second and the
  // right from 300 Hz at 900 Hz a second, so no stretch of either repeats.
  int frames = static_cast<int>(44100 * seconds);
  std::vector<float> s(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    double t = i / 44100.0;
    double f = 200 + 300 * t;  // a slow upward sweep
    s[2 * i] = static_cast<float>(0.4 * std::sin(2 * M_PI * (200 * t + 150 * t * t)));
    s[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 1.5 * f * t));
  }
  return s;
}

// Filled by ProbeFile; ok is set only when the file opened and held a video stream.
struct Probe {
  bool ok = false;
  int videoPackets = 0;
  AVRational frameRate{0, 1};
  int width = 0, height = 0;
  std::string videoCodec, audioCodec;
  std::vector<uint8_t> firstFrame;  // BGRA, decoded
};

Probe ProbeFile(const std::string& path) {
  Probe p;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return p;
  avformat_find_stream_info(fmt, nullptr);
  int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  int a = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (v < 0) {
    avformat_close_input(&fmt);
    return p;
  }
  AVStream* vs = fmt->streams[v];
  // Prefers the average frame rate and falls back to the real base rate when its numerator is 0.
  p.frameRate = vs->avg_frame_rate.num ? vs->avg_frame_rate : vs->r_frame_rate;
  p.width = vs->codecpar->width;
  p.height = vs->codecpar->height;
  p.videoCodec = avcodec_get_name(vs->codecpar->codec_id);
  if (a >= 0) p.audioCodec = avcodec_get_name(fmt->streams[a]->codecpar->codec_id);

  const AVCodec* dec = avcodec_find_decoder(vs->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(dec);
  avcodec_parameters_to_context(ctx, vs->codecpar);
  avcodec_open2(ctx, dec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Converts only the first frame the decoder returns into tightly packed BGRA with point
  // sampling; once that is filled, later calls return at once.
  auto grab = [&] {
    while (p.firstFrame.empty() && avcodec_receive_frame(ctx, frame) == 0) {
      p.firstFrame.resize(static_cast<size_t>(frame->width) * frame->height * 4);
      SwsContext* sws = sws_getContext(frame->width, frame->height,
                                       static_cast<AVPixelFormat>(frame->format), frame->width,
                                       frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr,
                                       nullptr);
      uint8_t* dst[1] = {p.firstFrame.data()};
      int stride[1] = {frame->width * 4};
      sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
      sws_freeContext(sws);
    }
  };
  // Counts every packet of the video stream; each test frame is expected to give one.
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == v) {
      ++p.videoPackets;
      avcodec_send_packet(ctx, pkt);
      grab();
    }
    av_packet_unref(pkt);
  }
  // The null packet flushes the decoder, so a frame it still holds can become the first frame.
  avcodec_send_packet(ctx, nullptr);
  grab();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  p.ok = true;
  return p;
}

// Normalized correlation over the first frames stereo pairs, cut at the shorter vector: 1 means
// the same waveform up to scale, and silence on either side gives 0.
double Correlation(const std::vector<float>& a, const std::vector<float>& b, size_t frames) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < frames * 2 && i < a.size() && i < b.size(); ++i) {
    ab += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

bool WriteVideo(VideoWriter& w, int width, int height, int frames) {
  // At 64 px this is 272 bytes a row, so a writer that assumed 256 would skew the image.
  const int pitch = width * 4 + 16;  // rows padded, as locked surfaces may be
  for (int i = 0; i < frames; ++i) {
    std::vector<uint8_t> px = TestFrame(width, height, i, pitch);
    if (!w.WriteFrame(px.data(), pitch)) return false;
  }
  return w.Close();
}

// 30 frames at 30 per second make 1 s, so the sound must be the first second of the 3 s music; the
// expected video codec depends on whether libx264 is present.
TEST(VideoWriter, Mp4HasEveryFrameTheRateAndTheMusicFromItsStart) {
  TempDir dir;
  std::vector<float> music = Music(3.0);
  std::string musicPath = dir.file("music.flac");
  ASSERT_TRUE(EncodeAudioFile(musicPath, music.data(), 3 * 44100, 44100, 2));
  std::string out = dir.file("show.mp4");

  VideoWriter w;
  ASSERT_TRUE(w.Open(out, 64, 48, 30, musicPath, 0.0)) << w.Error();
  EXPECT_TRUE(w.HasAudio());
  EXPECT_EQ(w.AudioCodecName(), "aac");
  ASSERT_TRUE(WriteVideo(w, 64, 48, 30));

  Probe p = ProbeFile(out);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.videoPackets, 30);
  EXPECT_EQ(p.frameRate.num, 30 * p.frameRate.den);
  EXPECT_EQ(p.videoCodec, avcodec_find_encoder_by_name("libx264") ? "h264" : "mpeg4");
  EXPECT_EQ(p.width, 64);
  EXPECT_EQ(p.height, 48);
  EXPECT_EQ(p.audioCodec, "aac");

  // Top row first: red above, blue below.
  ASSERT_EQ(p.firstFrame.size(), 64u * 48 * 4);
  // Rows 4 and 44 at column 40, well inside each half of the 48 rows.
  const uint8_t* top = &p.firstFrame[(4 * 64 + 40) * 4];
  const uint8_t* bottom = &p.firstFrame[(44 * 64 + 40) * 4];
  EXPECT_GT(top[2], 180);
  EXPECT_LT(top[0], 60);
  EXPECT_GT(bottom[0], 180);
  EXPECT_LT(bottom[2], 60);

  // The sound is the music from its beginning, one second of it.
  std::vector<float> heard, expected;
  ASSERT_TRUE(DecodeAudioFile(out, 44100, 2, &heard));
  // Heard length in stereo frames, within 1024 of one second.
  EXPECT_NEAR(static_cast<double>(heard.size() / 2), 44100.0, 1024.0);
  ASSERT_TRUE(DecodeAudioFile(musicPath, 44100, 2, &expected, 0.0, 1.0));
  EXPECT_GT(Correlation(heard, expected, 40000), 0.95);
}

TEST(VideoWriter, ContainersAndCodecs) {
  TempDir dir;
  std::vector<float> music = Music(1.0);
  std::string musicPath = dir.file("m.ogg");
  ASSERT_TRUE(EncodeAudioFile(musicPath, music.data(), 44100, 44100, 2));
  const bool x264 = avcodec_find_encoder_by_name("libx264") != nullptr;
  struct Case {
    const char* file;
    std::string video;
    const char* audio;
  };
  // The container follows the extension in any letter case and decides the audio codec.
  const Case cases[] = {{"a.mkv", x264 ? "h264" : "mpeg4", "vorbis"},
                        {"b.avi", "mjpeg", "pcm_s16le"},
                        {"c.MP4", x264 ? "h264" : "mpeg4", "aac"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    VideoWriter w;
    // Odd size: the last column and row are dropped for 4:2:0.
    ASSERT_TRUE(w.Open(dir.file(c.file), 33, 25, 25, musicPath)) << w.Error();
    ASSERT_TRUE(WriteVideo(w, 33, 25, 10));
    Probe p = ProbeFile(dir.file(c.file));
    EXPECT_EQ(p.videoPackets, 10);
    EXPECT_EQ(p.videoCodec, c.video);
    EXPECT_EQ(p.width, 32);
    EXPECT_EQ(p.height, 24);
    EXPECT_EQ(p.frameRate.num, 25 * p.frameRate.den);
    EXPECT_EQ(p.audioCodec, c.audio);
    // The music (1 s) is cut to the video (0.4 s) and starts with it.
    std::vector<float> heard, expected;
    ASSERT_TRUE(DecodeAudioFile(dir.file(c.file), 44100, 2, &heard));
    // 10 frames at 25 per second are 0.4 s, or 17640 sample frames; the correlation uses 17000 of
    // them.
    EXPECT_NEAR(static_cast<double>(heard.size() / 2), 0.4 * 44100, 1024.0);
    ASSERT_TRUE(DecodeAudioFile(musicPath, 44100, 2, &expected, 0.0, 0.4));
    EXPECT_GT(Correlation(heard, expected, 17000), 0.9);
  }
}

// Sound at video time T is the music at T + offset.
TEST(VideoWriter, MusicOffsetShiftsTheSound) {
  // 30 frames at 20 per second make 1.5 s; with offset 0.5, video time 0 hears the music at 0.5,
  // and with -0.5 the music starts at video time 0.5.
  TempDir dir;
  std::vector<float> music = Music(3.0);
  std::string musicPath = dir.file("m.wav");
  ASSERT_TRUE(EncodeAudioFile(musicPath, music.data(), 3 * 44100, 44100, 2));
  struct Case {
    double offset;
    double musicAt;    // where the music is at video time `videoAt`
    double videoAt;
  };
  for (Case c : {Case{0.5, 0.5, 0.0}, Case{-0.5, 0.0, 0.5}}) {
    SCOPED_TRACE(c.offset);
    std::string out = dir.file("o.mkv");
    VideoWriter w;
    ASSERT_TRUE(w.Open(out, 32, 32, 20, musicPath, c.offset));
    ASSERT_TRUE(WriteVideo(w, 32, 32, 30));  // 1.5 s
    std::vector<float> heard, expected;
    ASSERT_TRUE(DecodeAudioFile(out, 44100, 2, &heard, c.videoAt, 0.5));
    ASSERT_TRUE(DecodeAudioFile(musicPath, 44100, 2, &expected, c.musicAt, 0.5));
    EXPECT_GT(Correlation(heard, expected, 20000), 0.9);
    // A negative offset must leave silence before the music: the mean energy of the first 0.45 s
    // stays below 1e-5.
    if (c.offset < 0) {
      std::vector<float> lead;
      ASSERT_TRUE(DecodeAudioFile(out, 44100, 2, &lead, 0.0, 0.45));
      double energy = 0;
      for (float s : lead) energy += s * s;
      // The max with 1 keeps the division defined if nothing decodes.
      EXPECT_LT(energy / std::max<size_t>(lead.size(), 1), 1e-5) << "silence before the music";
    }
  }
}

// Each refused Open leaves the writer closed: an unknown extension, a missing directory, zero
// width or a zero frame rate.
TEST(VideoWriter, FailuresAreReported) {
  TempDir dir;
  LogCapture log;
  VideoWriter w;
  EXPECT_FALSE(w.Open(dir.file("x.webm"), 64, 48, 30));
  EXPECT_TRUE(log.Contains("ERR: Video writer: unknown video file extension '.webm'"));
  EXPECT_FALSE(w.Open(dir.file("no/dir/x.mp4"), 64, 48, 30));
  EXPECT_FALSE(w.Open(dir.file("x.mp4"), 0, 48, 30));
  EXPECT_FALSE(w.Open(dir.file("x.mp4"), 64, 48, 0));
  EXPECT_FALSE(w.IsOpen());
  EXPECT_FALSE(w.WriteFrame(nullptr, 0));

  // Missing music: a warning, and the video is made without sound.
  ASSERT_TRUE(w.Open(dir.file("silent.mp4"), 64, 48, 30, dir.file("missing.ogg")));
  EXPECT_TRUE(log.Contains("WAR: Can't read music file"));
  EXPECT_FALSE(w.HasAudio());
  // Rows of 256 bytes, exactly 64 × 4.
  std::vector<uint8_t> px = TestFrame(64, 48, 0, 256);
  EXPECT_FALSE(w.WriteFrame(px.data(), 100)) << "pitch shorter than a row";
  ASSERT_TRUE(WriteVideo(w, 64, 48, 5));
  Probe p = ProbeFile(dir.file("silent.mp4"));
  // The refused frame was not written: five packets for five frames.
  EXPECT_EQ(p.videoPackets, 5);
  EXPECT_TRUE(p.audioCodec.empty());
}

// Only one integer conversion (d, i or u) with an optional zero flag and width is accepted; %%
// stays literal, and a refused pattern leaves the output untouched.
TEST(FramePattern, ExpandsOneIntegerConversionOnly) {
  struct Case {
    const char* pattern;
    int64_t index;
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {"frames/%05d.png", 42, "frames/00042.png"},
      {"f%d.png", 123456, "f123456.png"},
      {"100%%/%04i.png", 7, "100%/0007.png"},
      {"%u", 3, "3"},
      {"no-number.png", 1, nullptr},
      {"%05d-%05d.png", 1, nullptr},
      {"%s.png", 1, nullptr},
      {"%n", 1, nullptr},
      {"%.3d", 1, nullptr},
      {"%0123d", 1, nullptr},
      {"trailing%", 1, nullptr},
  };
  for (const Case& c : cases) {
    // Preset, so a refused pattern can be seen not to write.
    std::string out = "untouched";
    bool ok = FormatFramePath(c.pattern, c.index, &out);
    EXPECT_EQ(ok, c.expected != nullptr) << c.pattern;
    if (c.expected) EXPECT_EQ(out, c.expected) << c.pattern;
    else EXPECT_EQ(out, "untouched") << c.pattern;
  }
}

// Two writes of the same pixels must give identical files; stbi reports 3 channels, so no alpha is
// stored.
TEST(PngFrame, RoundTripsTheRgbAndIsDeterministic) {
  TempDir dir;
  const int w = 20, h = 10, pitch = 96;
  std::vector<uint8_t> px = TestFrame(w, h, 3, pitch);
  std::string a = dir.file("a.png"), b = dir.file("b.png");
  ASSERT_TRUE(WritePngFrame(a, px.data(), w, h, pitch));
  ASSERT_TRUE(WritePngFrame(b, px.data(), w, h, pitch));
  EXPECT_EQ(ReadFileBytes(a), ReadFileBytes(b));
  int iw = 0, ih = 0, comp = 0;
  unsigned char* img = stbi_load(a.c_str(), &iw, &ih, &comp, 3);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(iw, w);
  EXPECT_EQ(ih, h);
  EXPECT_EQ(comp, 3);
  // Byte 2 - c of each source pixel maps B, G, R to the file's R, G, B.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(img[(y * w + x) * 3 + c], px[y * pitch + x * 4 + 2 - c]) << x << "," << y;
  stbi_image_free(img);

  LogCapture log;
  EXPECT_FALSE(WritePngFrame(dir.file("no/dir/c.png"), px.data(), w, h, pitch));
  EXPECT_TRUE(log.Contains("ERR: Can't write frame"));
  // Pitch 10 is shorter than a row of 20 × 4 = 80 bytes.
  EXPECT_FALSE(WritePngFrame(dir.file("d.png"), px.data(), w, h, 10));
}

}  // namespace
