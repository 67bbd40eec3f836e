// Soak: renders a long show offline and samples the process every minute of
// show time, run by hand:
//   build/bench/bench_soak [MINUTES=60] [FPS=10] [SHOW_DIR=examples/demo]
//
// The show is the demo's effects and filters plus one definition for every
// effect class the factory knows that no demo effect uses (classes added
// later join without an edit here). A generated script loads them all, puts
// one on a layer every three seconds (cross-fading the one before), fades
// layers out, swaps filters, sends the effects' and filters' commands and
// feeds the wave values, for MINUTES minutes.
//
// Each minute prints the resident memory, the device's live objects (GL
// textures, buffers, shaders, ...), open file descriptors and threads, and
// the mean of the resident memory read six times in that minute. The verdict
// compares the last minutes with minute 10 (the show has then loaded and
// shown everything): the minute's mean memory within 5 %, no growth in
// objects, descriptors or threads.
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "engine/clock.h"
#include "framework/effect_factory.h"
#include "platform/display.h"
#include "platform/log.h"
#include "platform/window.h"
#include "platform/xml.h"
#include "player/player.h"
#include "player/script_text.h"
#include "render/builtin_resources.h"
#include "render/gfx/device.h"
#include "render/renderer.h"

namespace fs = std::filesystem;

namespace {

struct Sample {
  int minute;
  double rssMiB;
  size_t objects;
  int fds;
  int threads;
  double wallSeconds;
  double heapInUseMiB, heapFreeMiB;  // malloc's bytes handed out, and held but free
  double meanRssMiB;                  // over six readings, one every 10 s of the minute
};

double ResidentMiB() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Effect definitions of the show, with the class each one names.
struct Definition {
  std::string file;
  std::string className;
};

std::vector<Definition> DemoDefinitions(const fs::path& effects) {
  std::vector<Definition> out;
  for (const auto& e : fs::directory_iterator(effects)) {
    if (e.path().extension() != ".xml") continue;
    TiXmlDocument doc;
    if (!LoadXmlFile(doc, e.path().c_str())) continue;
    const TiXmlNode* layer = doc.FirstChild("layer");
    const TiXmlNode* node = layer ? layer->FirstChild("effect") : nullptr;
    const TiXmlElement* effect = node ? node->ToElement() : nullptr;
    const char* cls = effect ? effect->Attribute("fxclass") : nullptr;
    if (cls) out.push_back({e.path().filename().string(), cls});
  }
  std::sort(out.begin(), out.end(), [](const Definition& a, const Definition& b) { return a.file < b.file; });
  return out;
}

// The script: every definition loaded, then a layer change every 3 s.
std::string SoakScript(const std::vector<Definition>& defs, const std::vector<std::string>& filters,
                       int minutes) {
  std::ostringstream s;
  for (const Definition& d : defs) s << "0 LoadEffect \"" << d.file << "\"\n";
  const int n = int(defs.size());
  const double end = minutes * 60.0;
  int step = 0;
  for (double t = 0.1; t < end; t += 3.0, ++step) {
    int id = step % n;
    int layer = step % 9;
    s << t << " SetLayer " << layer << " " << id << "\n";
    s << t << " EffectCommand " << id << " \"SetNextImage\"\n";
    s << t + 0.5 << " FilterIntensity " << id << " " << (0.5 + 0.5 * ((step / 3) % 2)) << "\n";
    if (!filters.empty() && step % 4 == 0 && !getenv("TARN_SOAK_NO_SETFILTER"))
      s << t + 1.0 << " SetFilter " << id << " \"" << filters[size_t(step / 4) % filters.size()]
        << "\"\n";
    if (step % 4 == 2 && !getenv("TARN_SOAK_NO_SETFILTER"))
      s << t + 1.0 << " SetFilter " << id << " \"none\"\n";
    s << t + 1.5 << " FilterCommand " << id << " \"FadeIn\"\n";
    s << t + 2.0 << " EffectBlend " << id << " " << step % 3 << "\n";
    if (step % 5 == 4) s << t + 2.5 << " FadeOutLayer " << (step + 4) % 9 << "\n";
    for (int k = 0; k < 6; ++k) {
      double w = t + k * 0.5;
      s << w << " Wave " << (37 * step + 11 * k) % 256 << " " << (53 * k) % 256 << " "
        << (step * 7) % 256 << " " << (k * 40) % 256 << " " << (step * 13 + k) % 256 << " 128\n";
    }
  }
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::max(2, atoi(argv[1])) : 60;
  const double fps = argc > 2 ? std::max(1.0, atof(argv[2])) : 10.0;
  const fs::path demo = fs::absolute(argc > 3 ? argv[3] : TARN_DEMO_DIR);
  SetBuiltinResourceFallback(TARN_RESOURCE_DIR);

  // The show, laid out in a scratch directory.
  const fs::path show = fs::temp_directory_path() / ("tarn-soak-" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove_all(show, ec);
  fs::copy(demo, show, fs::copy_options::recursive, ec);
  if (ec) {
    fprintf(stderr, "cannot copy %s: %s\n", demo.c_str(), ec.message().c_str());
    return 1;
  }
  std::vector<Definition> defs = DemoDefinitions(show / "effects");
  std::set<std::string> covered;
  for (const Definition& d : defs) covered.insert(d.className);
  for (const EffectClassEntry* e = EffectClassTable(); e->name; ++e) {
    if (covered.count(e->name)) continue;
    std::string file = std::string("soak-") + e->name + ".xml";
    std::ofstream(show / "effects" / file) << "<layer><effect fxclass=\"" << e->name
                                           << "\"><name>soak " << e->name
                                           << "</name></effect></layer>\n";
    defs.push_back({file, e->name});
  }
  std::vector<std::string> filters;
  for (const auto& e : fs::directory_iterator(show / "filters"))
    if (e.path().extension() == ".xml") filters.push_back(e.path().filename().string());
  std::sort(filters.begin(), filters.end());

  std::vector<uint8_t> bytes;
  std::vector<ScriptTextError> errors;
  if (!CompileScriptText(SoakScript(defs, filters, minutes), bytes, errors)) {
    fprintf(stderr, "%s", FormatScriptErrors("soak script", errors).c_str());
    return 1;
  }
  SaveFileBytes((show / "soak.bin").string(), bytes);
  if (chdir(show.c_str()) != 0) return 1;

  DisplayOptions options;
  options.headless = true;
  options.seed = 1;
  options.sound = false;
  options.logFile = (show / "soak.log").string();
  SetDisplayOptions(options);
  Player player;
  if (!player.Open("soak.bin", "music.ogg", 0.0f, false, false, false, LOG_FILE)) {
    fprintf(stderr, "cannot open the show: %s\n", player.Error().c_str());
    return 1;
  }
  Engine& engine = *player.engine();
  engine.SetClock(std::make_unique<VirtualClock>(fps));
  player.Start();
  printf("soak: %d minutes at %.0f frames a second, %zu effect definitions; classes:", minutes,
         fps, defs.size());
  for (const EffectClassEntry* e = EffectClassTable(); e->name; ++e) printf(" %s", e->name);
  printf("\nsoak: %zu of %zu effects loaded (the others are in %s)\n", engine.instanceCount(),
         defs.size(), options.logFile.c_str());
  printf("%6s %10s %9s %5s %8s %10s %10s %10s %10s\n", "minute", "rss MiB", "objects", "fds",
         "threads", "frames/s", "heap used", "heap free", "rss mean");

  std::vector<Sample> samples;
  const auto start = std::chrono::steady_clock::now();
  double lastWall = 0.0;
  int nextMinute = 1;
  const int64_t framesPerMinute = int64_t(fps * 60.0);
  const int64_t framesPerReading = std::max<int64_t>(1, framesPerMinute / 6);
  int64_t frame = 0;
  double rssSum = 0.0;
  int readings = 0;
  while (nextMinute <= minutes) {
    // SDL turns SIGINT and SIGTERM into a quit request: stop on it.
    if (player.Step() && quitRequested) break;
    ++frame;
    if (frame % framesPerReading == 0 || frame % framesPerMinute == 0) {
      rssSum += ResidentMiB();
      ++readings;
    }
    if (frame % framesPerMinute != 0) continue;
    Renderer& r = GetRenderer();
    const struct mallinfo2 heap = mallinfo2();
    Sample s{nextMinute++, ResidentMiB(), r.device ? r.device->LiveObjectCount() : 0,
             CountEntries("/proc/self/fd"), CountEntries("/proc/self/task"),
             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
             double(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0),
             double(heap.fordblks) / (1024.0 * 1024.0), rssSum / std::max(1, readings)};
    rssSum = 0.0;
    readings = 0;
    printf("%6d %10.1f %9zu %5d %8d %10.1f %10.1f %10.1f %10.1f\n", s.minute, s.rssMiB, s.objects,
           s.fds, s.threads, double(framesPerMinute) / std::max(1e-9, s.wallSeconds - lastWall),
           s.heapInUseMiB, s.heapFreeMiB, s.meanRssMiB);
    fflush(stdout);
    lastWall = s.wallSeconds;
    samples.push_back(s);
  }
  player.Stop();
  fs::remove_all(show, ec);
  if (samples.empty()) return 1;

  // Against the sample at minute 10 (or the first, for a shorter run).
  const Sample& base = samples[std::min<size_t>(9, samples.size() - 1)];
  // What is resident at one instant depends on what the show has on its
  // layers then (heap in use moves by 15 MiB with it): the verdict takes
  // each minute's mean, and the single readings' spread is printed beside.
  double worst = 0.0, worstSingle = 0.0;
  for (size_t i = size_t(base.minute); i < samples.size(); ++i) {
    worst = std::max(worst, std::abs(samples[i].meanRssMiB - base.meanRssMiB) / base.meanRssMiB);
    worstSingle = std::max(worstSingle, std::abs(samples[i].rssMiB - base.rssMiB) / base.rssMiB);
  }
  // Objects, descriptors and threads go up and down with what is on the
  // layers at the sample: growth is the last ten minutes' highest above the
  // highest of the ten minutes from the base on.
  auto highest = [&](size_t from, size_t to, auto field) {
    decltype(field(samples[0])) most = 0;
    for (size_t i = from; i < std::min(to, samples.size()); ++i) most = std::max(most, field(samples[i]));
    return most;
  };
  const size_t b = size_t(base.minute) - 1, tail = samples.size() >= 10 ? samples.size() - 10 : 0;
  auto grewIn = [&](auto field) {
    return highest(std::max(tail, b), samples.size(), field) > highest(b, b + 10, field);
  };
  const bool grew = grewIn([](const Sample& s) { return s.objects; }) ||
                    grewIn([](const Sample& s) { return s.fds; }) ||
                    grewIn([](const Sample& s) { return s.threads; });
  const Sample& last = samples.back();
  printf("soak: rss (mean of the minute) %.1f MiB at minute %d, %.1f MiB at minute %d: largest "
         "change %.2f %% (bound 5 %%); single readings at the minute: %.2f %%\n",
         base.meanRssMiB, base.minute, last.meanRssMiB, last.minute, worst * 100.0,
         worstSingle * 100.0);
  printf("soak: objects %zu -> %zu, fds %d -> %d, threads %d -> %d\n", base.objects, last.objects,
         base.fds, last.fds, base.threads, last.threads);
  const bool flat = worst <= 0.05 && !grew;
  printf("soak: %s\n", flat ? "flat" : "NOT FLAT");
  return flat ? 0 : 1;
}
