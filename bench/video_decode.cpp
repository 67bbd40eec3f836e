// Video clips through FXAviVideo on the headless device, with clips made by
// the ffmpeg tool at start-up:
//  1. decode plus upload per frame and frames per second for a 640x480 MJPEG
//     AVI, a 1920x1080 H.264 MP4 and a 1920x1080 HAP clip, next to the cost
//     of the upload alone (the same frames replayed from the reader's cache)
//     and the 33.3 ms a 30 fps show allows;
//  2. backward play of the H.264 clip against forward play;
//  3. how many 640x480 HAP clips play at once at 30 fps against how many
//     H.264 clips (the readers' caches are held to 16 frames, so that the
//     clips decode all the time as long clips would).
//
//   bench_video_decode [seconds-per-clip]
#include <epoxy/gl.h>
#include <tinyxml.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "effect_classes/fx_avi_video.h"
#include "platform/window.h"
#include "render/gfx/device.h"
#include "render/renderer.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Make(const std::string& dir, const std::string& name, const std::string& size,
                 double seconds, const std::string& codec) {
  const std::string path = dir + "/" + name;
  if (std::filesystem::exists(path)) return path;
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
                          size + ":rate=30:duration=" + std::to_string(seconds) + " " + codec +
                          " " + path;
  if (std::system(cmd.c_str()) != 0) {
    fprintf(stderr, "could not make %s\n", path.c_str());
    exit(1);
  }
  return path;
}

std::unique_ptr<FXAviVideo> Load(const std::string& path) {
  TiXmlDocument doc;
  const std::string xml = "<effect fxclass=\"FXAviVideo\"><fxfile>" + path + "</fxfile></effect>";
  doc.Parse(xml.c_str());
  auto fx = std::make_unique<FXAviVideo>();
  if (!fx->Load(doc.FirstChildElement("effect"))) {
    fprintf(stderr, "could not load %s\n", path.c_str());
    exit(1);
  }
  fx->Activate();
  return fx;
}

// Seconds per frame rendering the clip's frames first..last (step +1 or -1),
// glFinish'ed so that the upload is counted.
double PlayFrames(FXAviVideo& fx, Renderer& r, int first, int last) {
  const int step = first <= last ? 1 : -1;
  const float speed = float(step);
  fx.SetProperty(3, &speed);
  const double t0 = Now();
  int n = 0;
  for (int f = first; f != last + step; f += step, ++n) {
    fx.time = (f + 0.5f) / 30.0f;
    fx.Render(r);
  }
  r.SetRenderTarget(-1);
  r.Present();
  glFinish();
  return (Now() - t0) / n;
}

// Whether `count` clips keep 30 fps over `frames` frames of show time.
bool KeepsUp(const std::string& clip, int count, Renderer& r, int frames) {
  std::vector<std::unique_ptr<FXAviVideo>> fx;
  for (int i = 0; i < count; ++i) {
    fx.push_back(Load(clip));
    fx.back()->time = float(i % 30) / 30.0f;  // not all on the same frame
  }
  for (auto& f : fx) f->Render(r);
  const double t0 = Now();
  for (int i = 0; i < frames; ++i) {
    for (auto& f : fx) {
      f->Update(1.0f / 30.0f);
      f->Render(r);
    }
    r.SetRenderTarget(-1);
    r.Present();
    glFinish();
  }
  const double perFrame = (Now() - t0) / frames;
  printf("    %3d clips: %6.2f ms per show frame (%5.1f fps)\n", count, perFrame * 1e3,
         1.0 / perFrame);
  return perFrame <= 1.0 / 30.0;
}

// Where one clip's show frame goes on the main thread: the draw alone (the
// same frame again) against upload and draw (a new frame each time, already
// decoded by the worker).
void Costs(const char* what, const std::string& clip, Renderer& r) {
  auto fx = Load(clip);
  PlayFrames(*fx, r, 0, 29);                       // decode into the cache
  const double both = PlayFrames(*fx, r, 0, 29);  // upload + draw
  const double t0 = Now();
  for (int i = 0; i < 30; ++i) fx->Render(r);     // the same frame: draw alone
  r.SetRenderTarget(-1);
  r.Present();
  glFinish();
  const double draw = (Now() - t0) / 30;
  printf("   %-6s texture format %#x: upload + draw %6.2f ms, draw alone %6.2f ms\n", what,
         unsigned(fx->reader()->TextureFormat()), both * 1e3, draw * 1e3);
}

int MostClips(const std::string& clip, Renderer& r) {
  int good = 0;
  for (int n = 1; n <= 256; n *= 2) {
    if (!KeepsUp(clip, n, r, 60)) break;
    good = n;
  }
  // Between good and 2 x good, in steps of a quarter of good.
  for (int n = good + std::max(1, good / 4); good > 0 && n < 2 * good; n += std::max(1, good / 4)) {
    if (!KeepsUp(clip, n, r, 60)) break;
    good = n;
  }
  return good;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? atof(argv[1]) : 3.0;
  SetHeadless(true);
  if (!InitVideo() || !CreateAppWindow(-1, -1, 640, 480, false, true)) return 1;
  Renderer& r = GetRenderer();
  DisplayMode mode;
  if (!r.Init(mode, appWindow.window) || !r.device) return 1;
  r.SetViewport(0, 0, 640, 480, 0.0f, 1.0f);
  const std::string dir = "/tmp/tarn-bench-video";
  std::filesystem::create_directories(dir);

  struct Clip {
    const char* what;
    std::string path;
    FXAviVideo::CompressedTextures hap = FXAviVideo::kCompressedWhenSupported;
  } clips[] = {
      {"640x480 MJPEG AVI", Make(dir, "mjpeg.avi", "640x480", seconds, "-c:v mjpeg -q:v 4")},
      {"1920x1080 H.264 MP4", Make(dir, "h264.mp4", "1920x1080", seconds,
                                   "-c:v libx264 -preset veryfast -g 30 -bf 2 -pix_fmt yuv420p")},
      {"1920x1080 HAP MOV", Make(dir, "hap.mov", "1920x1080", seconds, "-c:v hap"),
       FXAviVideo::kCompressedWhenSupported},
      {"1920x1080 HAP MOV", Make(dir, "hap.mov", "1920x1080", seconds, "-c:v hap"),
       FXAviVideo::kCompressedNever},
  };
  printf("1. decode + upload per frame (first pass) against upload alone (second pass,\n"
         "   frames from the reader's cache); a 30 fps show allows 33.3 ms\n");
  for (const Clip& c : clips) {
    FXAviVideo::SetCompressedTextures(c.hap);
    auto fx = Load(c.path);
    FXAviVideo::SetCompressedTextures(FXAviVideo::kCompressedWhenSupported);
    const int n = fx->reader()->frameCount;
    const int shown = std::min(n, 60);  // within the cache, so the second pass decodes nothing
    const double decode = PlayFrames(*fx, r, 0, shown - 1);
    const double upload = PlayFrames(*fx, r, 0, shown - 1);
    printf("   %-20s %-18s %7.2f ms/frame = %6.1f fps   upload alone %6.2f ms (x%.1f)\n", c.what,
           fx->reader()->CodecName().c_str(), decode * 1e3, 1.0 / decode, upload * 1e3,
           decode / upload);
  }

  printf("   (HAP twice: as DXT1 blocks straight from the file, and decoded by FFmpeg)\n");
  printf("2. 1920x1080 H.264 (groups of 30 frames): backward against forward play\n");
  {
    AviReader::SetCacheBudget(size_t(40) * 1920 * 1080 * 2);  // 40 frames, more than a group
    auto fwd = Load(clips[1].path);
    auto back = Load(clips[1].path);
    const int n = fwd->reader()->frameCount;
    const double f = PlayFrames(*fwd, r, 0, n - 1);
    const double b = PlayFrames(*back, r, n - 1, 0);
    printf("   forward %7.2f ms/frame, backward %7.2f ms/frame: backward/forward = %.2f\n",
           f * 1e3, b * 1e3, b / f);
    printf("   decoded frames: forward %lld, backward %lld of %d; decoder restarts %lld / %lld\n",
           (long long)fwd->reader()->Stats().framesDecoded,
           (long long)back->reader()->Stats().framesDecoded, n,
           (long long)fwd->reader()->Stats().runs, (long long)back->reader()->Stats().runs);
  }

  printf("3. 640x480 clips playing at once at 30 fps (caches of 16 frames)\n");
  AviReader::SetCacheBudget(size_t(16) * 640 * 480 * 2);
  const std::string h264 = Make(dir, "h264_640.mp4", "640x480", 8.0,
                                "-c:v libx264 -preset veryfast -g 30 -bf 2 -pix_fmt yuv420p");
  const std::string hap = Make(dir, "hap_640.mov", "640x480", 8.0, "-c:v hap");
  Costs("H.264", h264, r);
  Costs("HAP", hap, r);
  printf("   H.264:\n");
  const int h264Count = MostClips(h264, r);
  printf("   HAP, DXT1 textures%s:\n",
         r.device->SupportsTextureFormat(D3DFMT_DXT1) ? "" : " (no S3TC here: decoded)");
  FXAviVideo::SetCompressedTextures(FXAviVideo::kCompressedWhenSupported);
  const int hapBlocks = MostClips(hap, r);
  printf("   HAP, decoded on the worker threads:\n");
  FXAviVideo::SetCompressedTextures(FXAviVideo::kCompressedNever);
  const int hapPixels = MostClips(hap, r);
  FXAviVideo::SetCompressedTextures(FXAviVideo::kCompressedWhenSupported);
  printf("   H.264 %d clips; HAP %d clips as DXT1 textures (x%.1f), %d decoded (x%.1f)\n",
         h264Count, hapBlocks, h264Count > 0 ? double(hapBlocks) / h264Count : 0.0, hapPixels,
         h264Count > 0 ? double(hapPixels) / h264Count : 0.0);
  printf("   (GL renderer: %s)\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  r.Shutdown();
  return 0;
}
