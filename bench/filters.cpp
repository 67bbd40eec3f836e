// Cost of compositing one 640 x 480 layer through each filter class (and each
// glow and blur type) on the headless device, against a plain FilterBasic
// composite measured in the same run. Cases are measured in interleaved
// rounds; each figure is the median over the rounds, and the ratio is taken
// per round against that round's FilterBasic time. Also counts the C++ heap
// allocations per steady frame (operator new, this program's and the
// libraries').
//
//   bench_filters [frames per case per round] [rounds]
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "filter_classes/filter_blur.h"
#include "filter_classes/filter_dist.h"
#include "filter_classes/filter_glow.h"
#include "filter_classes/filter_heat.h"
#include "filter_classes/filter_pixelate.h"
#include "filter_classes/filter_rgb.h"
#include "filter_classes/filter_scanner.h"
#include "platform/log.h"
#include "platform/window.h"
#include "render/builtin_resources.h"
#include "render/renderer.h"
#include "render/resource_cache.h"

namespace {
// Compares the frame time of compositing one 640x480 test texture through each configured filter
// against FilterBasic, and counts allocations by replacing global operator new. main fills the
// source texture and makes one Case per filter with Make. It warms every case once, then measures
// all cases in list order in each round. FilterBasic comes first, so the other ratios divide by
// that round's time. The printed time and ratio are medians over the rounds.
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// Counts each call before allocating. A zero-byte request becomes one byte so malloc returns a
// distinct pointer, and failure throws bad_alloc. The default array new forwards here, so arrays
// are counted too, and the atomic keeps the count right if other threads allocate.
void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Frees with std::free to match the malloc above; the sized form is replaced as well, so both
// delete forms go to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One filter under test: ms and ratio gain one entry per round, while allocationsPerFrame holds
// the latest round's figure.
struct Case {
  std::string name;
  std::unique_ptr<FilterBasic> filter;
  std::vector<double> ms, ratio;
  double allocationsPerFrame = 0;
};

// Loads the filter with no XML element, then sets parameters by index, floats first and then ints.
// Each value is passed by the address of a loop copy, with ints as int32_t.
template <class T>
std::unique_ptr<FilterBasic> Make(std::initializer_list<std::pair<int, float>> floats = {},
                                  std::initializer_list<std::pair<int, int32_t>> ints = {}) {
  auto f = std::make_unique<T>();
  f->Load(nullptr);
  for (auto [i, v] : floats) f->SetParam(i, &v);
  for (auto [i, v] : ints) f->SetParam(i, &v);
  return f;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count returns the upper
// middle, e.g. 4 values give index 2; an empty vector gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Both counts are at least 1, so the per-frame division and the rounds loop always have work.
  const int frames = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
  LogOpen(LOG_DEBUG, nullptr);
  SetHeadless(true);
  SetBuiltinResourceFallback(TARN_RESOURCE_DIR);
  if (!InitVideo() || !CreateAppWindow(-1, -1, 640, 480, false, true)) {
    fprintf(stderr, "bench_filters: no headless window\n");
    return 1;
  }
  DisplayMode mode;
  Renderer& r = GetRenderer();
  if (!r.Init(mode, appWindow.window) || !r.device) {
    fprintf(stderr, "bench_filters: no device\n");
    return 1;
  }
  r.SetViewport(0, 0, 640, 480, 0.0f, 1.0f);
  ResourceCache* cache = GetResourceCache();
  EffectOutput source;
  source.textureId = cache->CreateRenderTexture(640, 480, D3DFMT_A8R8G8B8, false, true, false, 0);
  Texture* tex = cache->GetTexture(source.textureId);
  TextureLock lock;
  // Fills each row through the lock's pitch rather than 640 * 4, since rows may be padded; the
  // pixels are opaque ARGB gradients. If the lock fails, the texture stays unfilled and the run
  // goes on.
  if (tex && tex->Lock(nullptr, &lock)) {
    for (int y = 0; y < 480; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lock.bits) + size_t(y) * lock.pitch);
      for (int x = 0; x < 640; ++x)
        row[x] = 0xFF000000u | uint32_t(x * 3 & 0xFF) << 16 | uint32_t(y * 5 & 0xFF) << 8 | uint32_t((x ^ y) & 0xFF);
    }
    tex->Unlock();
  }

  std::vector<Case> cases;
  auto add = [&cases](const char* name, std::unique_ptr<FilterBasic> f) {
    cases.push_back(Case{name, std::move(f), {}, {}});
  };
  add("FilterBasic", Make<FilterBasic>());
  add("FilterGlow 0 MipMap", Make<FilterGlow>({}, {{0, 0}}));
  add("FilterGlow 1 Pixel (PS2.0)", Make<FilterGlow>({}, {{0, 1}}));
  add("FilterGlow 2 Psycho (PS2.0)", Make<FilterGlow>({}, {{0, 2}}));
  add("FilterBlur 0 Radial (12 copies)", Make<FilterBlur>({}, {{0, 0}}));
  add("FilterBlur 1 Box", Make<FilterBlur>({}, {{0, 1}}));
  add("FilterBlur 2 BoxPS", Make<FilterBlur>({}, {{0, 2}}));
  add("FilterBlur 3 Horz", Make<FilterBlur>({}, {{0, 3}}));
  add("FilterBlur 4 Vert", Make<FilterBlur>({}, {{0, 4}}));
  add("FilterPixelate", Make<FilterPixelate>());
  add("FilterScanner", Make<FilterScanner>());
  add("FilterRGB", Make<FilterRGB>({{0, 0.5f}, {2, 0.1f}}));
  add("FilterHeat", Make<FilterHeat>());
  add("FilterDist 0 Crystal", Make<FilterDist>({{2, 1.0f}, {3, 0.3f}, {4, 0.4f}, {5, 0.5f}, {6, 0.6f}}));

  // Returns ms per frame for one filter. The glFinish before the clock keeps earlier work out, and
  // the one inside the loop makes each frame's GPU work count before the next starts.
  auto measure = [&](FilterBasic& filter) {
    glFinish();
    const double start = Seconds();
    for (int i = 0; i < frames; ++i) {
      r.BeginFrame();
      r.Clear(true, false, 0, 1.0f);
      r.BeginScene();
      filter.Update(1.0f / 60.0f);
      filter.Render(r, source, 1.0f);
      r.SetRenderTarget(-1);
      r.EndScene();
      glFinish();  // the work is done when the frame is, as before a present
    }
    return (Seconds() - start) * 1000.0 / frames;
  };
  for (Case& c : cases) measure(*c.filter);  // warm-up: programs compiled, buffers sized
  for (int round = 0; round < rounds; ++round) {
    double basic = 0;
    for (Case& c : cases) {
      const uint64_t before = g_allocations.load();
      const double ms = measure(*c.filter);
      // Allocations over the timed frames of this round, e.g. 60 over 30 frames gives 2.0.
      c.allocationsPerFrame = double(g_allocations.load() - before) / frames;
      // cases[0] is FilterBasic, so basic is set before any other case divides by it, and its own
      // ratio is 1.
      if (&c == &cases[0]) basic = ms;
      c.ms.push_back(ms);
      c.ratio.push_back(ms / basic);
    }
  }
  printf("one 640 x 480 layer per frame, %d frames x %d rounds, median\n", frames, rounds);
  printf("%-32s %10s %14s %12s\n", "filter", "ms/frame", "x FilterBasic", "allocs/frame");
  for (const Case& c : cases)
    printf("%-32s %10.3f %14.2f %12.1f\n", c.name.c_str(), Median(c.ms), Median(c.ratio),
           c.allocationsPerFrame);
  // Filters are destroyed before the source texture is released and the renderer is shut down.
  cases.clear();
  cache->ReleaseTexture(source.textureId);
  r.Shutdown();
  return 0;
}
