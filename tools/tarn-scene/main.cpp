// tarn-scene: makes scene files from what modelling tools export, and shows
// what a scene file holds.
//
//   tarn-scene convert MODEL -o OUT.scn [--fps N]
//   tarn-scene info FILE.scn
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/log.h"
#include "scene/format/scene_file.h"
#include "scene/import/model_import.h"
#include "scene/scene_math.h"

namespace fs = std::filesystem;
using namespace scene;

namespace {

// Converts an exported model into a scene file, or reads a scene file and prints a summary of it.
// main routes log output to standard error first, so that messages from the import and read calls
// appear without the log's banner. Convert creates the output directory, imports the model into a
// SceneFile with materials written beside the output, serialises it and writes the bytes. Info
// parses a file and prints its timing, materials, per-object geometry and key ranges, cameras and
// lights, using Range and V for the text. It also prints a bounding box of every object's frame-0
// vertices, placed by each object's first keys.
void QuietLog() {
  // The log's banner goes nowhere; its messages go to standard error.
  static FILE* null = std::fopen("/dev/null", "w");
  if (null) LogSetDebugStream(null);
  LogOpen(LOG_DEBUG, nullptr);
  LogSetDebugStream(stderr);
}

template <class T>
std::string Range(const KeyTrack<T>& t) {
  if (t.times.empty()) return "0 keys";
  // Times are not assumed to be sorted; e.g. times {10, 0, 5} print as "3 keys (frames 0..10)".
  const auto [lo, hi] = std::minmax_element(t.times.begin(), t.times.end());
  return std::to_string(t.size()) + (t.size() == 1 ? " key" : " keys") + " (frames " +
         std::to_string(*lo) + ".." + std::to_string(*hi) + ")";
}

std::string V(const glm::vec3& v) {
  char b[96];
  std::snprintf(b, sizeof b, "(%g, %g, %g)", double(v.x), double(v.y), double(v.z));
  return b;
}

int Info(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path.c_str(), &bytes)) return 1;
  SceneFile s;
  if (!ReadSceneFile(bytes.data(), bytes.size(), path.c_str(), &s)) return 1;
  std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
  // The duration is the frame span divided by the rate; e.g. 0..90 at 30 per second gives 3.000 s.
  std::printf("frames %g .. %g at %g per second (%.3f s)\n", double(s.startFrame),
              double(s.endFrame), double(s.framesPerSecond),
              double((s.endFrame - s.startFrame) / s.framesPerSecond));
  std::printf("materials %zu:", s.materials.size());
  for (const std::string& m : s.materials) std::printf(" %s", m.c_str());
  std::printf("\n");
  size_t faces = 0;
  // lo and hi are meaningless until any is set; the first vertex seen replaces both.
  glm::vec3 lo(0.0f), hi(0.0f);
  bool any = false;
  std::printf("objects %zu:\n", s.objects.size());
  for (const SceneObjectRecord& o : s.objects) {
    faces += o.faces.size();
    std::printf("  %-15s faces %zu, vertices %u, texture coordinates %zu, morph frames %zu\n",
                o.name.c_str(), o.faces.size(), unsigned(o.vertexCount), o.texCoords.size(),
                o.frameTimes.size());
    std::printf("  %-15s position %s, rotation %s, scale %s\n", "", Range(o.position).c_str(),
                Range(o.rotation).c_str(), Range(o.scale).c_str());
    // Bounds of frame 0 placed by the first keys.
    const Vec3 t = o.position.size() ? o.position.values[0] : Vec3(0.0f);
    const Quat r = o.rotation.size() ? o.rotation.values[0] : Quat(0, 0, 0, 1);
    const Vec3 sc = o.scale.size() ? o.scale.values[0] : Vec3(1.0f);
    // Multiplied in the order scale, rotation, translation.
    const Matrix world = Mul(Mul(Scaling(sc), RotationQuaternion(r)), Translation(t));
    // Bounded by both vertexCount and the array size, so a short vertex array is never overrun.
    for (size_t v = 0; v < o.vertexCount && v < o.frameVertices.size(); ++v) {
      const Vec3 p = TransformPoint(o.frameVertices[v], world);
      lo = any ? glm::min(lo, p) : p;
      hi = any ? glm::max(hi, p) : p;
      any = true;
    }
  }
  std::printf("cameras %zu:\n", s.cameras.size());
  for (size_t i = 0; i < s.cameras.size(); ++i) {
    const SceneCameraRecord& c = s.cameras[i];
    std::printf("  %-3zu eye %s, target %s, fov %s", i + 1, Range(c.eye).c_str(),
                Range(c.target).c_str(), Range(c.fov).c_str());
    // The first field-of-view key is printed in radians.
    if (c.fov.size()) std::printf(" first %.4f rad", double(c.fov.values[0]));
    std::printf("\n");
  }
  std::printf("lights %zu:\n", s.lights.size());
  for (size_t i = 0; i < s.lights.size(); ++i) {
    const SceneLightRecord& l = s.lights[i];
    std::printf("  %-3zu colour (%g, %g, %g), range %g, position %s\n", i + 1, double(l.red),
                double(l.green), double(l.blue), double(l.range),
                l.position.size() ? V(l.position.values[0]).c_str() : "none");
  }
  std::printf("triangles %zu\n", faces);
  if (any) std::printf("bounding box %s .. %s\n", V(lo).c_str(), V(hi).c_str());
  else std::printf("bounding box: no vertices\n");
  return 0;
}

int Convert(const std::string& in, const std::string& out, float fps) {
  ImportOptions options;
  options.framesPerSecond = fps;
  // An output path with no directory part uses the current directory.
  fs::path dir = fs::path(out).parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  // Errors are kept in ec and not checked here; an unusable directory surfaces as a failed write
  // below.
  fs::create_directories(dir, ec);
  options.materialDir = dir.string();
  SceneFile s;
  ImportReport report;
  if (!ImportModel(in.c_str(), options, &s, &report)) return 1;
  std::vector<uint8_t> bytes;
  std::string error;
  if (!WriteSceneFile(s, &bytes, &error)) {
    std::fprintf(stderr, "tarn-scene: can't write %s: %s\n", out.c_str(), error.c_str());
    return 1;
  }
  FILE* f = std::fopen(out.c_str(), "wb");
  // fclose is checked as well, since buffered bytes can fail to reach the file only when it is
  // closed.
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "tarn-scene: can't write %s\n", out.c_str());
    return 1;
  }
  size_t faces = 0;
  for (const SceneObjectRecord& o : s.objects) faces += o.faces.size();
  std::printf("%s: %zu objects (%zu triangles), %zu cameras, %zu lights, %zu materials, "
              "frames 0..%g at %g per second\n",
              out.c_str(), s.objects.size(), faces, s.cameras.size(), s.lights.size(),
              s.materials.size(), double(s.endFrame), double(s.framesPerSecond));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QuietLog();
  CLI::App app{"Makes Tarn scene files from exported 3D models and shows what a scene file holds."};
  // Exactly one subcommand is required, so the end of main only has to choose between the two.
  app.require_subcommand(1);
  std::string in, out, file;
  float fps = 0.0f;
  CLI::App* convert = app.add_subcommand(
      "convert", "Convert a model (glTF, OBJ, FBX, Collada, 3DS, ...) to a scene file; materials "
                 "and textures are written beside it");
  convert->add_option("model", in, "model file")->required();
  convert->add_option("-o,--output", out, "scene file to write")->required();
  // The default of 0 leaves the rate to the model, or 30, as the help text says; values outside
  // 0..1000 are rejected.
  convert->add_option("--fps", fps, "key rate in frames per second (default: the model's, or 30)")
      ->check(CLI::Range(0.0f, 1000.0f));
  CLI::App* info = app.add_subcommand("info", "Print what a scene file holds");
  info->add_option("scene", file, "scene file")->required();
  CLI11_PARSE(app, argc, argv);
  if (*convert) return Convert(in, out, fps);
  return Info(file);
}
