// An offline render to a video file: the container holds the right number
// of frames at the right rate, and the show's music as an audio stream.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "player/script_text.h"
#include "support/temp_dir.h"

namespace {

// What ProbeFile reads back from one container; every field keeps its zero or false value when the
// file cannot be opened, so a missing or unreadable output fails each expectation instead of
// crashing the test.
struct Probe {
  int videoPackets = 0;
  double frameRate = 0;
  bool audio = false;
  double audioSeconds = 0;
};

// Opens the file with libavformat, picks the best video and audio streams, then reads every
// packet: video packets are counted, and the audio end is the largest pts plus duration, turned
// into seconds through the audio stream's time base.
Probe ProbeFile(const std::string& path) {
  Probe p;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return p;
  // Probing the streams fills in avg_frame_rate for containers whose headers do not carry it.
  avformat_find_stream_info(fmt, nullptr);
  int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  int audio = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  // avg_frame_rate is a rational, so av_q2d turns 12/1 into 12.0.
  if (video >= 0) p.frameRate = av_q2d(fmt->streams[video]->avg_frame_rate);
  p.audio = audio >= 0;
  AVPacket* pkt = av_packet_alloc();
  int64_t audioEnd = 0;
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == video) p.videoPackets++;
    // The maximum is kept because packets arrive in file order, not time order; when there is no
    // audio stream, audio is negative and no stream_index matches it.
    if (pkt->stream_index == audio) audioEnd = std::max<int64_t>(audioEnd, pkt->pts + pkt->duration);
    av_packet_unref(pkt);
  }
  // For example, an end of 96000 in a 1/48000 time base gives 2.0 s.
  if (audio >= 0) p.audioSeconds = audioEnd * av_q2d(fmt->streams[audio]->time_base);
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return p;
}

// The script's last event is at 10 s, past --duration 2, so the duration alone sets the length of
// each render.
TEST(RenderVideo, FramesRateAndMusicInTheContainer) {
  TempDir show;
  std::filesystem::copy_file(std::string(TARN_SOURCE_DIR) + "/examples/demo/music.ogg", show.file("music.ogg"));
  show.Write("demo.xml", "<vjplayer><script>s.bin</script><music>music.ogg</music></vjplayer>");
  show.Write("effects/c.xml", "<layer><effect fxclass=\"FXColor\"/></layer>");
  std::vector<uint8_t> bytes;
  std::vector<ScriptTextError> errors;
  ASSERT_TRUE(CompileScriptText("0 LoadEffect \"c.xml\"\n0 SetLayer 0 0\n10 Wave 0 0 0 0 0 0\n", bytes, errors));
  show.Write("s.bin", std::string(bytes.begin(), bytes.end()));

  // The three outputs differ only in their file extension, and each must meet the same four
  // expectations.
  for (const char* name : {"out.mp4", "out.mkv", "out.avi"}) {
    std::string out = show.file(name);
    std::string cmd = std::string("SDL_AUDIODRIVER=dummy '") + TARN_BINARY_DIR + "/tarn-player' --render '" + out +
                      "' --fps 12 --duration 2 '" + show.path().string() + "' >/dev/null 2>&1";
    // system returns a wait status, so the exit code is checked through WIFEXITED and WEXITSTATUS.
    int st = system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << name;
    Probe p = ProbeFile(out);
    // 12 fps for 2 s gives 24 video packets.
    EXPECT_EQ(p.videoPackets, 24) << name;
    EXPECT_NEAR(p.frameRate, 12.0, 0.01) << name;
    EXPECT_TRUE(p.audio) << name;
    // The music is longer than the render, so the audio must stop at about 2 s, within a tenth of
    // a second.
    EXPECT_NEAR(p.audioSeconds, 2.0, 0.1) << name;
  }
}

TEST(RenderVideo, MusicThatIsNoFileLeavesTheVideoSilent) {
  // A FIFO named as the music would block FFmpeg's reader for ever: the
  // render goes on without sound and says why.
  TempDir show;
  // The named pipe has no writer, so opening it for reading would block.
  ASSERT_EQ(mkfifo(show.file("music.ogg").c_str(), 0600), 0);
  show.Write("demo.xml", "<vjplayer><script>s.bin</script><music>music.ogg</music></vjplayer>");
  show.Write("effects/c.xml", "<layer><effect fxclass=\"FXColor\"/></layer>");
  std::vector<uint8_t> bytes;
  std::vector<ScriptTextError> errors;
  ASSERT_TRUE(CompileScriptText("0 LoadEffect \"c.xml\"\n0 SetLayer 0 0\n", bytes, errors));
  show.Write("s.bin", std::string(bytes.begin(), bytes.end()));
  const std::string out = show.file("out.mp4");
  // timeout -s KILL 120 bounds a hang: if the player blocked on the FIFO, it is killed, and the
  // exit check fails instead of the test waiting for ever.
  const std::string cmd = std::string("SDL_AUDIODRIVER=dummy timeout -s KILL 120 '") + TARN_BINARY_DIR +
                          "/tarn-player' --render '" + out + "' --fps 12 --duration 1 '" +
                          show.path().string() + "' 2>&1";
  std::string output;
  // Output is read to end of file before pclose, which returns the shell's wait status.
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  const int st = pclose(p);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << output;
  EXPECT_NE(output.find("Can't read music file music.ogg (not a regular file)"), std::string::npos)
      << output;
  const Probe probe = ProbeFile(out);
  // 12 fps for the 1 s duration gives 12 packets, with no audio stream at all.
  EXPECT_EQ(probe.videoPackets, 12);
  EXPECT_FALSE(probe.audio);
}

}  // namespace
