// Time to load the demo show's shaders (the six built-in effect files and the
// show's own filter shaders) through the resource cache on the headless
// device: once cold, with an empty disk cache, then warm, with the compiled
// programs read back from the disk cache.
//
//   bench_shader_load [warm-runs]     (run from the repository root)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/window.h"
#include "render/renderer.h"
#include "render/resource_cache.h"
#include "shading/hlsl_compiler.h"

namespace {

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Set {
  std::string directory;
  std::vector<std::string> files;
};

// Loads every shader of the show, each from its own directory; returns the
// seconds taken and releases them again.
double LoadAll(const std::vector<Set>& sets, int* loaded) {
  ResourceCache* cache = GetResourceCache();
  std::vector<int> ids;
  char home[4096];
  if (!getcwd(home, sizeof home)) return -1;
  double t0 = Seconds();
  for (const Set& s : sets) {
    if (chdir(s.directory.c_str()) != 0) continue;
    for (const std::string& f : s.files) ids.push_back(cache->LoadShader(f.c_str()));
    if (chdir(home) != 0) return -1;
  }
  double t = Seconds() - t0;
  *loaded = 0;
  for (int id : ids) {
    if (id >= 0) ++*loaded;
    cache->ReleaseShader(id);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int warmRuns = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return 1;
  std::string root = cwd;
  std::vector<Set> sets = {
      {root + "/resources",
       {"blurxglow.fx", "blurx.fx", "blury.fx", "boxblur.fx", "heat1.fx", "heat2.fx"}},
      {root + "/examples/demo/filters", {"wavewarp.fx", "kaleido.fx"}},
  };
  int total = 0;
  for (const Set& s : sets) total += int(s.files.size());

  // The renderer starts in an empty directory, so it loads no built-in files
  // of its own before the timing.
  std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                  ("tarn-bench-shaders-" + std::to_string(getpid()));
  std::filesystem::create_directories(scratch / "cache");
  if (chdir(scratch.c_str()) != 0) return 1;
  shading::HlslCompiler::SetCacheDirectory((scratch / "cache").string());
  SetHeadless(true);
  if (!InitVideo() || !CreateAppWindow(-1, -1, 640, 480, false, true)) {
    fprintf(stderr, "no window on the offscreen video driver\n");
    return 1;
  }
  Renderer& r = GetRenderer();
  if (!r.Init(DisplayMode(), appWindow.window) || !r.device) {
    fprintf(stderr, "no device\n");
    return 1;
  }

  int loaded = 0;
  shading::HlslCompiler::ResetStats();
  double cold = LoadAll(sets, &loaded);
  auto coldStats = shading::HlslCompiler::GetStats();
  printf("shaders: %d files (%d loaded)\n", total, loaded);
  printf("cold (empty disk cache): %.1f ms, %d HLSL compiles, %d cache hits\n", cold * 1e3,
         coldStats.compiles, coldStats.cacheHits);

  std::vector<double> warm;
  shading::HlslCompiler::ResetStats();
  for (int i = 0; i < warmRuns; ++i) warm.push_back(LoadAll(sets, &loaded));
  auto warmStats = shading::HlslCompiler::GetStats();
  std::sort(warm.begin(), warm.end());
  printf("warm (disk cache), %d runs: median %.1f ms, best %.1f ms, worst %.1f ms; "
         "%d HLSL compiles, %d cache hits\n",
         warmRuns, warm[warm.size() / 2] * 1e3, warm.front() * 1e3, warm.back() * 1e3,
         warmStats.compiles, warmStats.cacheHits);

  // The peer of the cold load: the same compiles in this process instead of
  // the compiler process (the cost of keeping compiler crashes out of the show).
  std::filesystem::create_directories(scratch / "cache-in-process");
  shading::HlslCompiler::SetCacheDirectory((scratch / "cache-in-process").string());
  shading::HlslCompiler::SetIsolated(false);
  shading::HlslCompiler::ResetStats();
  double inProcess = LoadAll(sets, &loaded);
  const int inProcessCompiles = shading::HlslCompiler::GetStats().compiles;
  shading::HlslCompiler::SetIsolated(true);
  std::filesystem::create_directories(scratch / "cache-again");
  shading::HlslCompiler::SetCacheDirectory((scratch / "cache-again").string());
  double again = LoadAll(sets, &loaded);
  printf("cold again, compiles in this process: %.1f ms (%d compiles); "
         "in the compiler process: %.1f ms; ratio %.2f\n",
         inProcess * 1e3, inProcessCompiles, again * 1e3, again / inProcess);

  r.Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return 0;
}
