// CPU per frame of a 640x480 capture at 30 fps: the capture thread (reading,
// decoding, converting to BGRA; the lavfi test source that stands in for the
// camera is generated on the same thread and counted too) and the main
// thread's upload and draw, against the same test source read alone in the
// same run and against the 33.3 ms a frame lasts.
//
//   bench_video_capture [seconds]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
}

#include "media/capture_graph.h"
#include "platform/window.h"
#include "render/renderer.h"
#include "render/resource_cache.h"

namespace {

const char* kSource = "testsrc2=size=640x480:rate=30";

double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// CPU per frame of reading the test source alone (no decode, no conversion).
double SourceAlone(int frames) {
  avdevice_register_all();
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, kSource, av_find_input_format("lavfi"), nullptr) < 0) return 0;
  AVPacket* p = av_packet_alloc();
  const double c0 = ThreadCpu();
  int n = 0;
  while (n < frames && av_read_frame(ctx, p) >= 0) {
    av_packet_unref(p);
    ++n;
  }
  const double per = (ThreadCpu() - c0) / std::max(n, 1);
  av_packet_free(&p);
  avformat_close_input(&ctx);
  return per;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 4.0;
  SetHeadless(true);
  if (!InitVideo() || !CreateAppWindow(-1, -1, 640, 480, false, true)) return 1;
  Renderer& r = GetRenderer();
  DisplayMode mode;
  if (!r.Init(mode, appWindow.window) || !r.device) return 1;
  const int32_t target =
      GetResourceCache()->CreateRenderTexture(640, 480, D3DFMT_A8R8G8B8, false, true, false, 0);

  CaptureGraph graph(std::string("lavfi:") + kSource);
  graph.Start();
  double mainCpu = 0;
  int draws = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const int64_t before = graph.FramesShown();
    const double c0 = ThreadCpu();
    r.SetRenderTarget(target);
    graph.DrawFrame(r);
    r.SetRenderTarget(-1);
    r.Present();
    if (graph.FramesShown() > before) {
      mainCpu += ThreadCpu() - c0;
      ++draws;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  const int64_t frames = graph.FramesCaptured();
  const double threadPer = graph.CaptureCpuSeconds() / std::max<int64_t>(frames, 1);
  const double mainPer = mainCpu / std::max(draws, 1);
  const double alone = SourceAlone(int(frames));
  printf("640x480 capture at 30 fps over %.1f s: %lld frames captured, %d uploaded\n", seconds,
         (long long)frames, draws);
  printf("  capture thread %.2f ms CPU/frame (test source alone %.2f ms, so %.2f ms ours)\n",
         threadPer * 1e3, alone * 1e3, (threadPer - alone) * 1e3);
  printf("  main thread upload + draw %.2f ms CPU/frame\n", mainPer * 1e3);
  printf("  ours together %.2f ms of the 33.3 ms a frame lasts (%.1f%% of one core)\n",
         (threadPer - alone + mainPer) * 1e3, (threadPer - alone + mainPer) / (1.0 / 30) * 100);
  GetResourceCache()->ReleaseTexture(target);
  r.Shutdown();
  return 0;
}
