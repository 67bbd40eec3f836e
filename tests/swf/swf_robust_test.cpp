// Broken and hostile movies give warnings or a refused load, never a crash
// or a read past the data (these tests are meant to run under
// AddressSanitizer too); and movies made by the ffmpeg tool's SWF muxer.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "swf/swf_test_util.h"

namespace {

// A movie using most tag kinds, for cutting and corrupting.
Bytes Everything(char kind = 'F') {
  ShapeBuilder s(3);
  int f = s.Linear(Mat::Scale(0.1, 0.1), {{0, 0xFFFF0000}, {255, 0xFF0000FF}});
  int b = s.BitmapFill(5, Mat::Scale(20, 20), 0x40);
  int l = s.Line(40, 0xFF000000);
  s.Rect(0, 0, 2000, 2000, f, l);
  s.Rect(2000, 0, 4000, 2000, b);
  std::vector<uint32_t> px(16, 0xFF00FF00);
  GlyphDef g{'A', ShapeBuilder(1), 600};
  g.shape.Move(0, -1024, 0, 1);
  g.shape.LineTo(512, -1024);
  g.shape.LineTo(512, 0);
  g.shape.LineTo(0, -1024);
  EditOpts e;
  e.text = "hi";
  std::vector<Bytes> inner = {Place2(1, 1, Mat()), ShowFrame(), Remove2(1), ShowFrame()};
  Mat none;
  PlaceOpts morph;
  morph.id = 9;
  morph.matrix = &none;
  morph.ratio = 20000;
  return Stage({Lossless(5, 4, 4, px, true), s.Tag(1, 0, 4000, 0, 2000),
                Font2(7, "F", {g}), Text(8, 0, 2000, 0, 2000, {{7, 0xFF000000, 0, 1000, 400, {{0, 600}}}}, true),
                EditText(10, 0, 2000, 0, 400, e), Sprite(11, 2, inner),
                MorphRects(9, 1, 0, 0, 100, 100, 0xFFFF0000, 200, 0, 400, 100, 0xFF0000FF),
                Place2(1, 1, Mat()), Place2(2, 8, Mat()), Place2(3, 10, Mat()), Place2(4, 11, Mat()),
                Place(5, morph), Label("a"), DoAction(act::GotoLabel("a") + act::Play()), ShowFrame()},
               10, kind);
}

void Exercise(const Bytes& data, std::vector<std::string>* warnings = nullptr) {
  swf::Player p;
  p.SetWarningSink([&](const std::string& w) {
    if (warnings) warnings->push_back(w);
  });
  if (!p.LoadMemory(reinterpret_cast<const uint8_t*>(data.data()), data.size())) return;
  std::vector<uint32_t> px(64 * 48);
  p.Paint(px.data(), 64, 48, 64 * 4, true);
  p.Step();
  p.Step();
  p.Paint(px.data(), 64, 48, 64 * 4, false);
}

TEST(SwfRobust, EveryTruncationOfAMovieLoadsOrFailsCleanly) {
  const Bytes whole = Everything();
  {
    std::vector<std::string> w;
    Exercise(whole, &w);
    EXPECT_TRUE(w.empty()) << w.front();
  }
  for (size_t n = 0; n < whole.size(); ++n) {
    // Cut without fixing the declared length, and with it fixed (so the cut
    // falls inside a tag, not past the file's end).
    Bytes cut = whole.substr(0, n);
    Exercise(cut);
    if (n >= 8) {
      uint32_t len = static_cast<uint32_t>(n);
      for (int i = 0; i < 4; ++i) cut[4 + i] = static_cast<char>(len >> (8 * i));
      Exercise(cut);
    }
  }
  // Compressed forms cut short say so and keep what they have.
  for (char kind : {'C', 'Z'}) {
    const Bytes packed = Everything(kind);
    std::vector<std::string> w;
    Exercise(packed.substr(0, packed.size() * 2 / 3), &w);
    EXPECT_FALSE(w.empty()) << kind;
    for (size_t n = 0; n < packed.size(); n += 7) Exercise(packed.substr(0, n));
  }
}

TEST(SwfRobust, FlippedBytesNeverCrash) {
  const Bytes whole = Everything();
  uint32_t seed = 12345;
  for (int round = 0; round < 300; ++round) {
    Bytes m = whole;
    for (int k = 0; k < 1 + round % 4; ++k) {
      seed = seed * 1103515245u + 12345u;
      size_t at = 8 + (seed >> 8) % (m.size() - 8);
      seed = seed * 1103515245u + 12345u;
      m[at] = static_cast<char>(seed >> 16);
    }
    Exercise(m);
  }
}

TEST(SwfRobust, CountsPastTheEndAreRefusedTagByTag) {
  // A shape whose fill count promises 200 styles in a few bytes, then a
  // good square: the bad tag is skipped with one warning.
  BitWriter bad;
  bad.u16(1);
  WriteRect(bad, 0, 100, 0, 100);
  bad.u8(200);
  bad.u8(0);
  // A font with 60000 glyphs and no offsets.
  BitWriter font;
  font.u16(2);
  font.u8(0x80);
  font.u8(0);
  font.u8(1);
  font.u8('x');
  font.u16(60000);
  // Text records whose glyph count runs past the tag.
  BitWriter text;
  text.u16(3);
  WriteRect(text, 0, 100, 0, 100);
  WriteMatrix(text, Mat());
  text.u8(8);
  text.u8(8);
  text.u8(0x89);
  text.u16(2);
  text.u16(200);
  text.u8(250);
  // A lossless bitmap of 60000 x 60000 pixels.
  BitWriter huge;
  huge.u16(4);
  huge.u8(5);
  huge.u16(60000);
  huge.u16(60000);
  huge.raw(std::string(16, '\0'));
  // One of 4096 x 4096, within the size limit, whose 16 bytes of data
  // cannot inflate to its 64 MiB of pixels.
  BitWriter big;
  big.u16(5);
  big.u8(5);
  big.u16(4096);
  big.u16(4096);
  big.raw(std::string(16, '\0'));
  std::vector<std::string> w;
  Played p(Stage({Tag(32, bad.bytes()), Tag(48, font.bytes()), Tag(11, text.bytes()),
                  Tag(20, huge.bytes()), Tag(20, big.bytes()), RectShape(6, 0, 0, 10, 10, 0xFF00FF00), Place2(1, 6, Mat()),
                  Place2(2, 1, Mat()), ShowFrame()}));
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.Warned("broken tag 32")) << p.AllWarnings();
  EXPECT_TRUE(p.Warned("broken tag 48")) << p.AllWarnings();
  EXPECT_TRUE(p.Warned("broken tag 11")) << p.AllWarnings();
  EXPECT_TRUE(p.Warned("too large")) << p.AllWarnings();
  EXPECT_TRUE(p.Warned("lossless data ends early")) << p.AllWarnings();
  EXPECT_TRUE(p.Warned("never defined")) << p.AllWarnings();
  EXPECT_EQ(At(p.Paint(), 320, 5, 5), 0xFF00FF00u) << "the good square still draws";
}

TEST(SwfRobust, NotSwfHugeDeclarationsAndZipBombs) {
  struct Case {
    const char* what;
    Bytes data;
    const char* warning;
  } cases[] = {
      {"empty", "", "not an SWF"},
      {"text", "hello, this is not a movie", "not an SWF"},
      {"header only", Bytes("FWS\x0a\x08\0\0\0", 8), "header is truncated"},
      {"over 256 MiB declared", Bytes("CWS\x0a\x00\x00\x00\x20", 8) + "xxxx", "MiB"},
      {"bad zlib", Bytes("CWS\x0a\x40\0\0\0", 8) + "garbage!", "decompress"},
  };
  for (const Case& c : cases) {
    Played p(c.data);
    EXPECT_FALSE(p.ok) << c.what;
    EXPECT_TRUE(p.Warned(c.warning)) << c.what << ": " << p.AllWarnings();
    EXPECT_EQ(p.player.frameCount(), 0);
    p.Paint();  // an empty player paints its background and nothing else
  }
  // A bomb: 16 MiB of zeros that claim to be a 100-byte movie. Only the
  // declared size is inflated.
  Bytes zeros(16u << 20, '\0');
  uLongf size = compressBound(zeros.size());
  Bytes packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(zeros.data()), zeros.size(), 9);
  packed.resize(size);
  Bytes bomb = Bytes("CWS\x0a\x64\0\0\0", 8) + packed;
  Played p(bomb);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.player.frameCount(), 1);
}

// Every seed of the fuzzing corpus, among them inputs that once broke a
// decoder, loads and plays without fault.
TEST(SwfRobust, FuzzCorpusPlays) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(TARN_SOURCE_DIR) / "fuzz" / "corpus" / "swf_parse";
  if (!fs::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    Exercise(ReadFileBytes(entry.path().string()));
    ++files;
  }
  EXPECT_GT(files, 5);
}

TEST(SwfRobust, SpriteBombsAndEndlessJumpsAreCut) {
  // Sprite n places two copies of sprite n - 1: 2^24 leaves unchecked.
  std::vector<Bytes> tags = {RectShape(1, 0, 0, 2, 2, 0xFF000000)};
  for (int n = 2; n <= 25; ++n)
    tags.push_back(Sprite(static_cast<uint16_t>(n), 1,
                          {Place2(1, static_cast<uint16_t>(n - 1), Mat()),
                           Place2(2, static_cast<uint16_t>(n - 1), Mat::Translate(20, 0)), ShowFrame()}));
  tags.push_back(Place2(1, 25, Mat()));
  tags.push_back(ShowFrame());
  Played p(Stage(tags));
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.Warned("too many sprites") || p.Warned("nested too deep")) << p.AllWarnings();
  p.Paint(64, 48);
  p.player.Step();

  // 60000 frames, the last jumping back to the first and the first to the
  // last, on every step.
  std::vector<Bytes> frames = {DoAction(act::GotoFrame(59999) + act::Play()), ShowFrame()};
  for (int i = 1; i < 59999; ++i) frames.push_back(ShowFrame());
  frames.push_back(DoAction(act::GotoFrame(0) + act::Play()));
  frames.push_back(ShowFrame());
  Played q(Stage(frames, 10, 'F', 60000));
  ASSERT_TRUE(q.ok);
  q.player.Step();
  EXPECT_TRUE(q.Warned("too long") || q.Warned("keep jumping")) << q.AllWarnings();
}

// ---------------------------------------------------------------------------
// Movies from the ffmpeg tool: bitmap frames (MJPEG) and Sorenson video.

bool MakeWithFfmpeg(const std::string& codec, const std::string& out) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) return false;
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i color=c=0xFF0000:s=64x48:r=5:d=0.6 "
      "-f lavfi -i color=c=0x0000FF:s=64x48:r=5:d=0.6 -filter_complex concat=n=2:v=1 -c:v " +
      codec + " -q:v 2 -f swf " + out + " 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST(SwfFromFfmpeg, BitmapFramesAndVideoFramesPlay) {
  TempDir dir;
  for (const char* codec : {"mjpeg", "flv1"}) {
    const std::string path = dir.file(std::string(codec) + ".swf");
    if (!MakeWithFfmpeg(codec, path)) GTEST_SKIP() << "ffmpeg cannot write " << codec << " SWF";
    swf::Player p;
    std::vector<std::string> warnings;
    p.SetWarningSink([&](const std::string& w) { warnings.push_back(w); });
    ASSERT_TRUE(p.LoadFile(path)) << codec;
    EXPECT_GE(p.frameCount(), 5) << codec;
    EXPECT_EQ(p.stageWidth(), 64) << codec;
    EXPECT_FLOAT_EQ(p.frameRate(), 5.0f) << codec;
    std::vector<uint32_t> px(64 * 48);
    p.Paint(px.data(), 64, 48, 256, true);
    EXPECT_TRUE(Near(px[24 * 64 + 32], 0xFFFF0000, 40)) << codec << " first second is red";
    p.AdvanceTo(0.9);  // frame 4: blue
    p.Paint(px.data(), 64, 48, 256, true);
    EXPECT_TRUE(Near(px[24 * 64 + 32], 0xFF0000FF, 40)) << codec << " then blue";
    p.Restart();
    p.Paint(px.data(), 64, 48, 256, true);
    EXPECT_TRUE(Near(px[24 * 64 + 32], 0xFFFF0000, 40)) << codec << " red again after Restart";
    std::string all;
    for (auto& w : warnings) all += w + "\n";
    EXPECT_TRUE(warnings.empty()) << codec << ": " << all;
  }
}

// Screen Video has no SWF muxer in ffmpeg: its packets come out of an FLV
// file and go into DefineVideoStream / VideoFrame tags of our own.
TEST(SwfFromFfmpeg, ScreenVideoFramesFromAnFlvFile) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  TempDir dir;
  const std::string flv = dir.file("screen.flv");
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i color=c=0x00FF00:s=64x48:r=5:d=0.4 "
      "-f lavfi -i color=c=0xFF00FF:s=64x48:r=5:d=0.4 -filter_complex concat=n=2:v=1 "
      "-c:v flashsv -f flv " + flv + " 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ffmpeg cannot write Screen Video";
  const std::string data = ReadFileBytes(flv);
  ASSERT_GT(data.size(), 13u);
  std::vector<Bytes> packets;
  size_t at = 9 + 4;  // header, first previous-tag size
  while (at + 11 <= data.size()) {
    const uint8_t* t = reinterpret_cast<const uint8_t*>(data.data()) + at;
    size_t size = (t[1] << 16) | (t[2] << 8) | t[3];
    if (at + 11 + size > data.size()) break;
    if (t[0] == 9 && size > 1) packets.push_back(data.substr(at + 11 + 1, size - 1));  // after the codec byte
    at += 11 + size + 4;
  }
  ASSERT_GE(packets.size(), 4u);
  BitWriter stream;
  stream.u16(1);
  stream.u16(static_cast<uint32_t>(packets.size()));
  stream.u16(64);
  stream.u16(48);
  stream.u8(0);
  stream.u8(3);  // Screen Video
  std::vector<Bytes> tags = {Tag(60, stream.bytes())};
  for (size_t i = 0; i < packets.size(); ++i) {
    Mat none;
    PlaceOpts o;
    o.id = i == 0 ? 1 : -1;
    o.move = i > 0;
    o.matrix = i == 0 ? &none : nullptr;
    o.ratio = static_cast<int>(i);
    tags.push_back(Place(1, o));
    BitWriter frame;
    frame.u16(1);
    frame.u16(static_cast<uint32_t>(i));
    frame.raw(packets[i]);
    tags.push_back(Tag(61, frame.bytes()));
    tags.push_back(ShowFrame());
  }
  tags.push_back(End());
  swf::Player p;
  std::vector<std::string> warnings;
  p.SetWarningSink([&](const std::string& w) { warnings.push_back(w); });
  const Bytes movie = Movie(tags, 64, 48, 5, static_cast<int>(packets.size()));
  ASSERT_TRUE(p.LoadMemory(reinterpret_cast<const uint8_t*>(movie.data()), movie.size()));
  std::vector<uint32_t> px(64 * 48);
  p.Paint(px.data(), 64, 48, 256, false);
  EXPECT_TRUE(Near(px[24 * 64 + 32], 0xFF00FF00, 8));
  p.AdvanceTo(0.6);
  p.Paint(px.data(), 64, 48, 256, false);
  EXPECT_TRUE(Near(px[24 * 64 + 32], 0xFFFF00FF, 8));
  EXPECT_TRUE(warnings.empty()) << warnings.front();
}

}  // namespace
