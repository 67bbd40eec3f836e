// Draws a scene of 100 objects (100 000 textured triangles) lit by 4 point
// lights into a 640 x 480 layer through FX3DScene, and the same triangles
// with the same lighting through a plain-GL program in the same run:
//   - FX3DScene as it plays, keeping each face group's vertices between
//     frames while nothing about them changes;
//   - FX3DScene gathering every face group into the dynamic buffer each
//     frame (what it does for morphing objects);
//   - the plain-GL bound with its vertices in a static buffer, uploaded once
//     (the like-for-like peer of the first);
//   - the plain-GL bound streaming the vertices every frame.
// The phases run in turn, round after round, and each round's ratios are
// taken within it. Also the time from load to the end of the first frame,
// and the programs compiled after it (a steady frame compiles none).
//
//   SDL_VIDEODRIVER=offscreen bench_scene_render [frames [rounds]]
//       [--only scene|gathered|static|streamed]
#include <SDL.h>
#include <epoxy/gl.h>
#include <tinyxml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "effect_classes/fx_3dscene.h"
#include "platform/window.h"
#include "render/gfx/device.h"
#include "render/renderer.h"
#include "render/resource_cache.h"
#include "scene/format/scene_file.h"

using namespace scene;

namespace {

// Size of the layer in pixels, used for both the FX3DScene viewport and the plain-GL colour
// target, depth buffer and read-back.
constexpr int kW = 640, kH = 480;

// Seconds on the steady clock as a double; only differences between two calls are used, so the
// epoch does not matter.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Builds the scene in memory with one key at time 0 for every track. There are 100 objects, each a
// 21 x 26 vertex grid (546 vertices) split into 20 x 25 cells of two triangles. That gives 1000
// triangles per object and 100 000 in all.
SceneFile MakeScene() {
  SceneFile s;
  s.endFrame = 60;
  s.framesPerSecond = 30;
  s.materials = {"white.png"};
  // Grid cells per object: (20+1)*(25+1) = 546 vertices, which fits the uint16_t vertex count and
  // indices.
  const int gx = 20, gy = 25;
  for (int i = 0; i < 100; ++i) {
    SceneObjectRecord o;
    o.name = "obj" + std::to_string(i);
    o.vertexCount = uint16_t((gx + 1) * (gy + 1));
    o.frameTimes = {0};
    // Vertices step 0.4 in x and 0.32 in y, so each object spans 8 x 8 units. z ripples within
    // plus or minus 0.5, so the surface is not a flat plane.
    for (int y = 0; y <= gy; ++y)
      for (int x = 0; x <= gx; ++x)
        o.frameVertices.push_back({float(x) * 0.4f, float(y) * 0.32f, 0.5f * std::sin(0.7f * float(x + y))});
    for (int y = 0; y < gy; ++y)
      for (int x = 0; x < gx; ++x) {
        // Corners of one cell: a is its first corner, b the next in x, c the next in y, d the
        // diagonal. For x=0, y=0 that is a=0, b=1, c=21, d=22. The largest index, d of the last
        // cell, is 24*21+19+22 = 545, the last vertex.
        const uint16_t a = uint16_t(y * (gx + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + gx + 1),
                       d = uint16_t(c + 1);
        // Counter-clockwise as the camera sees them: the file's winding.
        o.faces.push_back({a, d, c, 0});
        o.faces.push_back({a, b, d, 0});
        // One texture coordinate per corner of the cell's two faces (six), all set to the cell's
        // corner. The material is a white texture, so they do not change the colour.
        for (int k = 0; k < 6; ++k) o.texCoords.push_back({float(x) / gx, float(y) / gy});
      }
    // Objects sit on a 10 x 10 grid with 8.5 spacing from -42: i=0 is at (-42,-42), i=99 at
    // (34.5,34.5). Each object is 8 wide, which leaves 0.5 between neighbours.
    o.position.Add(0, {float(i % 10) * 8.5f - 42.0f, float(i / 10) * 8.5f - 42.0f, 0.0f});
    o.rotation.Add(0, {0, 0, 0, 1});
    o.scale.Add(0, {1, 1, 1});
    s.objects.push_back(std::move(o));
  }
  SceneCameraRecord cam;
  // The camera is 110 units back on -z, looking at the origin, on the same side as the lights.
  cam.eye.Add(0, {0, 0, -110});
  cam.target.Add(0, {0, 0, 0});
  cam.fov.Add(0, 0.8f);
  s.cameras.push_back(std::move(cam));
  // One light over each corner of the object grid, 30 units toward the camera.
  const glm::vec3 lightAt[4] = {{-40, -40, -30}, {40, -40, -30}, {-40, 40, -30}, {40, 40, -30}};
  for (const glm::vec3& p : lightAt) {
    SceneLightRecord l;
    l.red = 0.6f;
    l.green = 0.5f;
    l.blue = 0.4f;
    // Range 90 is used by the plain-GL shader as a hard cutoff. The light at (-40,-40,-30) is
    // about sqrt(82.5²+82.5²+30²) ≈ 120 from the far corner near (42.5,42.5,0), so that corner
    // gets nothing from it.
    l.range = 90;
    l.position.Add(0, p);
    s.lights.push_back(std::move(l));
  }
  return s;
}

// Creates and compiles one shader stage from a single source string and returns its handle for
// Init to attach.
GLuint Compile(GLenum type, const char* src) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  return s;
}

// 32 bytes per vertex: position at offset 0, normal at 12, uv at 24, matching the attribute
// pointers in Init.
struct PlainVertex {
  float x, y, z, nx, ny, nz, u, v;
};

// The same triangles, transforms and lighting in plain GL, in a GL context of
// its own so that neither side sees the other's state:
//   - static: the vertices in a static buffer, uploaded once;
//   - streamed: the vertices uploaded every frame (orphan, then copy).
class PlainGl {
 public:
  // Builds everything in a new context and restores the caller's context (back_) before returning.
  // It reads the scene's lights, vertex normals and view-projection as they stand, so main calls
  // it after the first FX3DScene frame. It reads lights 0..3, so the scene needs at least four.
  bool Init(SDL_Window* window, const Scene3D& scene) {
    scene_ = &scene;
    back_ = SDL_GL_GetCurrentContext();
    context_ = SDL_GL_CreateContext(window);
    if (!context_ || SDL_GL_MakeCurrent(window, context_) != 0) return false;
    window_ = window;
    // Lights per vertex with no falloff inside the range and none beyond it. The last line maps
    // clip z from 0..w to -w..w, the depth range GL expects.
    const char* vs = R"(#version 330 core
layout(location=0) in vec3 p; layout(location=1) in vec3 n; layout(location=2) in vec2 uv;
uniform mat4 world; uniform mat4 viewProj;
uniform vec4 lightPos[4]; uniform vec4 lightCol[4];
out vec4 col; out vec2 tc;
void main() {
  vec4 wp = world * vec4(p, 1.0);
  vec3 N = mat3(world) * n;
  vec3 c = vec3(0.0);
  for (int i = 0; i < 4; ++i) {
    vec3 L = lightPos[i].xyz - wp.xyz; float d = length(L);
    float att = d > lightPos[i].w ? 0.0 : 1.0;
    c += lightCol[i].rgb * max(dot(N, L / d), 0.0) * att;
  }
  col = clamp(vec4(c, 1.0), 0.0, 1.0); tc = uv;
  vec4 clip = viewProj * wp; clip.z = clip.z * 2.0 - clip.w; gl_Position = clip;
})";
    const char* fs = R"(#version 330 core
in vec4 col; in vec2 tc; uniform sampler2D t; out vec4 o;
void main() { o = texture(t, tc) * col; })";
    prog_ = glCreateProgram();
    glAttachShader(prog_, Compile(GL_VERTEX_SHADER, vs));
    glAttachShader(prog_, Compile(GL_FRAGMENT_SHADER, fs));
    glLinkProgram(prog_);

    // Flattens each object's indexed faces into a plain triangle list and records each object's
    // first vertex and count. 1000 faces give 3000 vertices per object, 300 000 in all.
    for (const auto& o : scene.objects) {
      first_.push_back(GLint(verts_.size()));
      for (const SceneFace& f : o->faces)
        for (uint16_t i : {f.index0, f.index1, f.index2}) {
          const Vec3& p = o->vertices[i];
          const Vec3& n = o->vertexNormals[i];
          // Constant uv; with the white texture every sample is white.
          verts_.push_back({p.x, p.y, p.z, n.x, n.y, n.z, 0.5f, 0.5f});
        }
      count_.push_back(GLint(verts_.size()) - first_.back());
    }
    // Pair 0 is the static buffer and pair 1 the streamed one, so Run and Frame index them with
    // the bool stream. Both are filled with the vertices here.
    glGenVertexArrays(2, vao_);
    glGenBuffers(2, vbo_);
    for (int k = 0; k < 2; ++k) {
      glBindVertexArray(vao_[k]);
      glBindBuffer(GL_ARRAY_BUFFER, vbo_[k]);
      glBufferData(GL_ARRAY_BUFFER, Bytes(), verts_.data(), k ? GL_STREAM_DRAW : GL_STATIC_DRAW);
      // Attribute layout is recorded in each VAO while its own buffer is bound.
      for (int a = 0; a < 3; ++a) glEnableVertexAttribArray(GLuint(a));
      glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(PlainVertex), nullptr);
      glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(PlainVertex), reinterpret_cast<void*>(12));
      glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(PlainVertex), reinterpret_cast<void*>(24));
    }
    // A 4 x 4 white texture with no mipmaps. GL's default minifying filter uses mipmaps and would
    // leave it incomplete, so the filter is set to LINEAR.
    std::vector<uint32_t> white(16, 0xFFFFFFFFu);
    glGenTextures(1, &tex_);
    glBindTexture(GL_TEXTURE_2D, tex_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // Offscreen colour target and depth-stencil buffer. fbo_ stays bound in this context, so Frame
    // draws into it and Dump reads from it.
    glGenTextures(1, &target_);
    glBindTexture(GL_TEXTURE_2D, target_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenRenderbuffers(1, &depth_);
    glBindRenderbuffer(GL_RENDERBUFFER, depth_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kW, kH);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_);
    glViewport(0, 0, kW, kH);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW);  // Direct3D's front faces, as the scene's faces are wound
    glUseProgram(prog_);
    // target_ was the last texture bound, so tex_ is bound again on unit 0 for the sampler "t".
    glBindTexture(GL_TEXTURE_2D, tex_);
    glUniform1i(glGetUniformLocation(prog_, "t"), 0);
    // Packs each light's position with its range in w, and its diffuse colour, into four vec4
    // uniforms each.
    float lp[16], lc[16];
    for (int i = 0; i < 4; ++i) {
      const D3DLIGHT9& l = scene.lights[size_t(i)]->light;
      lp[4 * i] = l.Position.x, lp[4 * i + 1] = l.Position.y, lp[4 * i + 2] = l.Position.z;
      lp[4 * i + 3] = l.Range;
      lc[4 * i] = l.Diffuse.r, lc[4 * i + 1] = l.Diffuse.g, lc[4 * i + 2] = l.Diffuse.b, lc[4 * i + 3] = 0;
    }
    glUniform4fv(glGetUniformLocation(prog_, "lightPos"), 4, lp);
    glUniform4fv(glGetUniformLocation(prog_, "lightCol"), 4, lc);
    // Row-vector matrices read as column-major are the column-vector ones.
    glUniformMatrix4fv(glGetUniformLocation(prog_, "viewProj"), 1, GL_FALSE, &scene.viewProjection[0][0]);
    // Cached because Frame sets it once per object, 100 times a frame.
    world_ = glGetUniformLocation(prog_, "world");
    // Lets the setup and upload work finish before the thread goes back to the renderer's context.
    glFinish();
    // Every public method follows this pattern: make context_ current, work, then restore back_
    // for the renderer.
    SDL_GL_MakeCurrent(window_, back_);
    return true;
  }

  // Frames per second over `frames` frames, after two unmeasured ones.
  double Run(bool stream, int frames) {
    // The VAO selects the buffer for drawing. GL_ARRAY_BUFFER is bound as well because Frame's
    // streaming calls go through that binding, which the VAO does not record.
    SDL_GL_MakeCurrent(window_, context_);
    glBindVertexArray(vao_[stream]);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_[stream]);
    for (int i = 0; i < 2; ++i) Frame(stream);
    // Finish before t0 so the warm-up frames are not counted. The finish after the loop makes the
    // queued GPU work count.
    glFinish();
    const double t0 = Now();
    for (int i = 0; i < frames; ++i) Frame(stream);
    glFinish();
    // For example, 30 frames in 0.25 s give 120 frames a second.
    const double fps = frames / (Now() - t0);
    SDL_GL_MakeCurrent(window_, back_);
    return fps;
  }

  // Reads fbo_'s colour target. Alpha is forced opaque because the background is cleared to alpha
  // 0.
  void Dump(const char* path) {
    SDL_GL_MakeCurrent(window_, context_);
    std::vector<uint8_t> rgba(size_t(kW) * kH * 4);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i + 3] = 255;
    stbi_write_png(path, kW, kH, 4, rgba.data(), kW * 4);
    SDL_GL_MakeCurrent(window_, back_);
  }

  // Objects belong to context_, so it is made current to delete them before switching back and
  // deleting the context.
  ~PlainGl() {
    if (!context_) return;
    SDL_GL_MakeCurrent(window_, context_);
    glDeleteFramebuffers(1, &fbo_);
    glDeleteRenderbuffers(1, &depth_);
    glDeleteTextures(1, &target_);
    glDeleteTextures(1, &tex_);
    glDeleteBuffers(2, vbo_);
    glDeleteVertexArrays(2, vao_);
    glDeleteProgram(prog_);
    SDL_GL_MakeCurrent(window_, back_);
    SDL_GL_DeleteContext(context_);
  }

 private:
  // 300 000 vertices x 32 bytes = 9.6 MB for this scene.
  GLsizeiptr Bytes() const { return GLsizeiptr(verts_.size() * sizeof(PlainVertex)); }
  // In the streamed case the buffer is orphaned with a null store and the whole 9.6 MB is copied
  // each frame. Each object is then drawn with its own world matrix taken from the scene at that
  // moment, so 100 draws per frame.
  void Frame(bool stream) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (stream) {
      glBufferData(GL_ARRAY_BUFFER, Bytes(), nullptr, GL_STREAM_DRAW);
      glBufferSubData(GL_ARRAY_BUFFER, 0, Bytes(), verts_.data());
    }
    for (size_t i = 0; i < scene_->objects.size(); ++i) {
      glUniformMatrix4fv(world_, 1, GL_FALSE, &scene_->objects[i]->worldMatrix[0][0]);
      glDrawArrays(GL_TRIANGLES, first_[i], count_[i]);
    }
  }

  // Not owned; the scene must outlive the object.
  const Scene3D* scene_ = nullptr;
  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr, back_ = nullptr;
  GLuint prog_ = 0, vao_[2] = {}, vbo_[2] = {}, tex_ = 0, target_ = 0, depth_ = 0, fbo_ = 0;
  GLint world_ = -1;
  std::vector<PlainVertex> verts_;
  std::vector<GLint> first_, count_;
};

// Takes a copy so sorting leaves the caller's order alone. Empty gives 0, and an even count
// averages the middle two: {1,2,3,4} gives 2.5.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// One figure per round. Print shows nothing when a phase was left out with --only.
struct Figures {
  std::vector<double> v;
  void Add(double x) { v.push_back(x); }
  void Print(const char* what) const {
    if (v.empty()) return;
    printf("  %-34s median %7.3f  range %7.3f .. %7.3f\n", what, Median(v), *std::min_element(v.begin(), v.end()),
           *std::max_element(v.begin(), v.end()));
  }
};

}  // namespace

int main(int argc, char** argv) {
  int frames = 30, rounds = 5;
  const char* only = nullptr;  // one phase alone, for profiling
  int positional = 0;
  // --only takes the next argument. The first other argument is frames, and any later one sets
  // rounds, so "60 3 9" gives 60 frames and 9 rounds. A non-number reads as 0 and is raised to 1.
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--only") && i + 1 < argc) {
      only = argv[++i];
    } else if (positional == 0) {
      frames = std::max(1, atoi(argv[i])), ++positional;
    } else {
      rounds = std::max(1, atoi(argv[i])), ++positional;
    }
  }
  // With no --only every phase runs; an unknown name runs none.
  const auto runs = [only](const char* phase) { return !only || !strcmp(only, phase); };
  SetHeadless(true);
  if (!InitVideo() || !CreateAppWindow(-1, -1, kW, kH, false, true)) {
    fprintf(stderr, "bench: no offscreen video\n");
    return 1;
  }
  Renderer& r = GetRenderer();
  DisplayMode mode;
  if (!r.Init(mode, appWindow.window) || !r.device) {
    fprintf(stderr, "bench: no GL device\n");
    return 1;
  }
  r.SetViewport(0, 0, kW, kH, 0.0f, 1.0f);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tarn-bench-scene-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<uint32_t> white(16, 0xFFFFFFFFu);
  // The material that MakeScene names, 4 x 4 pixels with a 16-byte row stride.
  stbi_write_png((dir / "white.png").c_str(), 4, 4, 4, white.data(), 16);
  std::vector<uint8_t> bytes;
  std::string error;
  WriteSceneFile(MakeScene(), &bytes, &error);
  {
    FILE* f = fopen((dir / "bench.scn").c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  // The effect XML and the scene name their files by relative paths, so those paths are resolved
  // in dir.
  std::filesystem::current_path(dir);

  // Load to the end of the first frame.
  glFinish();
  // Programs compiled during load and the first frame are the difference from here to after the
  // glFinish.
  const uint64_t programsBefore = r.device->ProgramsCompiled();
  const double l0 = Now();
  TiXmlDocument doc;
  doc.Parse("<effect fxclass=\"FX3DScene\"><fxfile>bench.scn</fxfile></effect>");
  FX3DScene fx;
  if (!fx.Load(doc.FirstChildElement("effect"))) {
    fprintf(stderr, "bench: scene did not load\n");
    return 1;
  }
  fx.Activate();
  fx.Update(1.0f / 60.0f);
  fx.Render(r);
  glFinish();
  const double firstFrame = Now() - l0;
  const uint64_t programsFirst = r.device->ProgramsCompiled() - programsBefore;

  // Init reads the scene state left by the first frame.
  PlainGl plain;
  if (!plain.Init(appWindow.window, *fx.scene)) {
    fprintf(stderr, "bench: no second GL context for the plain-GL program\n");
    return 1;
  }
  // FX3DScene with its face groups kept between frames, or gathered anew
  // each frame (the first time: the cache is filled at the first frame).
  const uint64_t programsSteadyBefore = r.device->ProgramsCompiled();
  // Two unmeasured frames after setting the flag; the first gathered frame fills or drops the
  // group cache. Each frame begins, advances the scene by 1/60 s and renders.
  auto sceneRun = [&](bool keep) {
    fx.scene->keepGroupVertices = keep;
    for (int i = 0; i < 2; ++i) {
      r.BeginFrame();
      fx.Update(1.0f / 60.0f);
      fx.Render(r);
    }
    glFinish();
    const double t0 = Now();
    for (int i = 0; i < frames; ++i) {
      r.BeginFrame();
      fx.Update(1.0f / 60.0f);
      fx.Render(r);
    }
    glFinish();
    return frames / (Now() - t0);
  };

  // Rounds of every phase in turn, so that the machine's load falls on all
  // of them alike; the ratios are taken within each round.
  printf("scene_render: 100 objects, 100000 triangles, 4 point lights, 640x480 layer, %d rounds of %d frames\n",
         rounds, frames);
  printf("  round  FX3DScene  (gathered)  GL static  GL streamed   ratio/static  ratio/streamed  gathered/static\n");
  Figures kept, gathered, stat, streamed, rStatic, rStream, rGathered;
  for (int round = 0; round < rounds; ++round) {
    // Skipped phases give 0, and the ratios print 0 rather than dividing by it.
    const double k = runs("scene") ? sceneRun(true) : 0.0;
    const double g = runs("gathered") ? sceneRun(false) : 0.0;
    const double s = runs("static") ? plain.Run(false, frames) : 0.0;
    const double st = runs("streamed") ? plain.Run(true, frames) : 0.0;
    printf("  %5d  %9.2f  %10.2f  %9.2f  %11.2f   %12.3f  %14.3f  %15.3f\n", round + 1, k, g, s, st,
           s > 0 ? k / s : 0.0, st > 0 ? k / st : 0.0, s > 0 ? g / s : 0.0);
    // Only measured phases feed the figures, so medians are not pulled down by zeros.
    if (k > 0) kept.Add(k);
    if (g > 0) gathered.Add(g);
    if (s > 0) stat.Add(s);
    if (st > 0) streamed.Add(st);
    if (k > 0 && s > 0) rStatic.Add(k / s);
    if (k > 0 && st > 0) rStream.Add(k / st);
    if (g > 0 && s > 0) rGathered.Add(g / s);
  }
  // The gathered phase leaves the flag false; setting it back makes the dump below draw the way
  // the scene plays.
  fx.scene->keepGroupVertices = true;
  // Counts programs compiled across every round, after the first frame.
  const uint64_t programsSteady = r.device->ProgramsCompiled() - programsSteadyBefore;
  kept.Print("FX3DScene frames/s");
  gathered.Print("FX3DScene, gathered, frames/s");
  stat.Print("plain GL, static buffer, frames/s");
  streamed.Print("plain GL, streamed, frames/s");
  rStatic.Print("ratio to plain GL, static");
  rStream.Print("ratio to plain GL, streamed");
  rGathered.Print("gathered: ratio to static");
  printf("  target: ratio >= 0.8 (to plain GL with its vertices in a static buffer, as the scene keeps its)\n");
  printf("  load to end of first frame       %7.1f ms (%llu programs compiled for it)\n", firstFrame * 1e3,
         (unsigned long long)programsFirst);
  printf("  programs compiled after the first frame: %llu\n", (unsigned long long)programsSteady);

  if (const char* dump = getenv("TARN_BENCH_DUMP")) {
    // The layer as drawn, to look at (ARGB to RGBA).
    r.BeginFrame();
    fx.Render(r);
    std::vector<uint32_t> px;
    // Each pixel is read as one 32-bit value with red in bits 16-23, green in 8-15 and blue in
    // 0-7. For example, 0x00102030 becomes bytes 0x10, 0x20, 0x30, 255.
    Texture* t = r.resourceCache->GetTexture(fx.output.textureId);
    if (t && t->surface && t->surface->ReadPixels(&px)) {
      std::vector<uint8_t> rgba(px.size() * 4);
      for (size_t i = 0; i < px.size(); ++i) {
        rgba[4 * i] = uint8_t(px[i] >> 16), rgba[4 * i + 1] = uint8_t(px[i] >> 8);
        rgba[4 * i + 2] = uint8_t(px[i]), rgba[4 * i + 3] = 255;
      }
      stbi_write_png(dump, kW, kH, 4, rgba.data(), kW * 4);
    }
  }
  // Writes the plain-GL program's last frame, for comparison with the layer.
  if (const char* dump = getenv("TARN_BENCH_DUMP_GL")) plain.Dump(dump);
  // The effect is unloaded while the renderer is still up, then the renderer shuts down and the
  // scratch files are removed.
  fx.Unload();
  r.Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
