// Loading and animating a large scene: 100 objects of 1 000 textured
// triangles each (100 000 in all, half of them with two morph frames), 60
// position, rotation and scale keys per object, 8 cameras on 60-key splines
// and 8 point lights. Run by hand:
//   bench_scene_load [frames]
// Prints, each next to a bound measured in the same run:
//   - load time against reading the file and parsing its records alone;
//   - per-frame Advance of all nodes against copying every vertex once (the
//     least a frame that moves every vertex can cost), plain and with MorphA
//     on every object;
//   - the memory the loaded scene holds against the file's size.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/command.h"
#include "render/constant_table.h"
#include "scene/format/scene_file.h"
#include "scene/scene3d.h"

using namespace scene;

namespace {

double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

size_t HeapBytes() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

SceneFile MakeScene() {
  SceneFile s;
  s.endFrame = 59;
  s.framesPerSecond = 30;
  s.materials = {"m.png"};
  const int gx = 20, gy = 25;  // 500 quads, 1 000 triangles
  for (int i = 0; i < 100; ++i) {
    SceneObjectRecord o;
    o.name = "obj" + std::to_string(i);
    o.vertexCount = uint16_t((gx + 1) * (gy + 1));
    const int frames = i % 2 ? 2 : 1;
    for (int f = 0; f < frames; ++f) {
      o.frameTimes.push_back(uint32_t(f * 59));
      for (int y = 0; y <= gy; ++y)
        for (int x = 0; x <= gx; ++x)
          o.frameVertices.push_back({float(x), float(y), std::sin(float(x + y + f))});
    }
    for (int y = 0; y < gy; ++y)
      for (int x = 0; x < gx; ++x) {
        const uint16_t a = uint16_t(y * (gx + 1) + x), b = uint16_t(a + 1),
                       c = uint16_t(a + gx + 1), d = uint16_t(c + 1);
        o.faces.push_back({a, b, d, 0});
        o.faces.push_back({a, d, c, 0});
        for (auto [u, v] : {std::pair{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y}, {x + 1, y + 1}, {x, y + 1}})
          o.texCoords.push_back({float(u) / gx, float(v) / gy});
      }
    for (uint32_t k = 0; k < 60; ++k) {
      const float t = float(k) / 60.0f * 6.2831853f;
      o.position.Add(k, {float(i % 10) * 30 + std::sin(t), float(i / 10) * 30, 100});
      o.rotation.Add(k, {0, std::sin(t / 2), 0, std::cos(t / 2)});
      o.scale.Add(k, {1 + 0.1f * std::sin(t), 1, 1});
    }
    s.objects.push_back(std::move(o));
  }
  for (int c = 0; c < 8; ++c) {
    SceneCameraRecord cam;
    for (uint32_t k = 0; k < 60; ++k) {
      const float t = float(k) / 60.0f * 6.2831853f + float(c);
      cam.eye.Add(k, {150 + 200 * std::sin(t), 150, 100 - 200 * std::cos(t)});
      cam.target.Add(k, {150, 150, 100});
    }
    cam.fov.Add(0, 0.8f);
    s.cameras.push_back(std::move(cam));
  }
  for (int l = 0; l < 8; ++l) {
    SceneLightRecord light;
    light.range = 500;
    light.position.Add(0, {float(l) * 40, 200, 0});
    s.lights.push_back(std::move(light));
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
  BuildConstantTable();
  std::vector<uint8_t> bytes;
  std::string error;
  if (!WriteSceneFile(MakeScene(), &bytes, &error)) {
    std::fprintf(stderr, "can't build the scene: %s\n", error.c_str());
    return 1;
  }
  const std::string path = "/tmp/bench_scene_" + std::to_string(getpid()) + ".scn";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 1;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);

  // Load: best of five, against reading and parsing alone.
  double load = 1e9, parse = 1e9, read = 1e9;
  size_t held = 0;
  for (int r = 0; r < 5; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> file;
    ReadWholeFile(path.c_str(), &file);
    read = std::min(read, Seconds(t0));
    t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> again;
    ReadWholeFile(path.c_str(), &again);
    SceneFile records;
    ReadSceneFile(again.data(), again.size(), path.c_str(), &records);
    parse = std::min(parse, Seconds(t0));
    const size_t before = HeapBytes();
    auto scene = std::make_unique<Scene3D>();
    t0 = std::chrono::steady_clock::now();
    if (!scene->Load(path.c_str())) {
      std::fprintf(stderr, "load failed\n");
      return 1;
    }
    load = std::min(load, Seconds(t0));
    held = HeapBytes() - before;
  }
  std::printf("scene: 100 objects, 100000 triangles, 8 cameras, 8 lights; file %.2f MB\n",
              double(bytes.size()) / 1e6);
  std::printf("load            %8.2f ms   (read file %.2f ms, read + parse records %.2f ms; load / parse %.2f)\n",
              load * 1e3, read * 1e3, parse * 1e3, load / parse);
  std::printf("memory held     %8.2f MB   (file %.2f MB; ratio %.2f)\n", double(held) / 1e6,
              double(bytes.size()) / 1e6, double(held) / double(bytes.size()));

  Scene3D scene;
  scene.Load(path.c_str());
  size_t vertexTotal = 0;
  for (auto& o : scene.objects) vertexTotal += o->vertices.size();
  std::vector<Vec3> src(vertexTotal, Vec3(1.0f)), dst(vertexTotal);
  auto runAdvance = [&](const char* label) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) scene.Advance(1.0f / 60.0f);
    const double advance = Seconds(t0) / frames;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
      src[size_t(i) % vertexTotal].x += 1.0f;  // keep the copy from being hoisted
      std::memcpy(dst.data(), src.data(), vertexTotal * sizeof(Vec3));
    }
    const double copy = Seconds(t0) / frames;
    std::printf("Advance %-8s %8.3f ms/frame (copy of all %zu vertices %.3f ms; ratio %.1f)\n", label,
                advance * 1e3, vertexTotal, copy * 1e3, advance / copy);
  };
  runAdvance("plain");
  ScriptParam morph;
  morph.kind = COMBO_BOX;
  morph.option = MORPH_A;
  for (auto& o : scene.objects) o->SetParam(3, morph);
  runAdvance("MorphA");
  std::remove(path.c_str());
  return dst[0].x > 0 ? 0 : 1;
}
