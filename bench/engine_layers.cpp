// Renders a 10-layer image show headless and compares its frame rate with a
// plain-GL bound doing the same number of full-screen passes in the same run:
// per frame, ten textured quads into ten 640x480 render textures and ten
// blended full-screen quads onto the back buffer. The bound is measured twice:
// colour only, and with the depth work the image draws are asked for by the
// device's default states (the shared 1024x1024 depth-stencil surface
// attached, cleared with each target, depth test and writes on while the
// image is drawn), which the engine cannot skip without changing what later
// draws into a target would see.
//
//   bench_engine_layers [frames]
#include <SDL.h>
#include <epoxy/gl.h>
#include <sys/resource.h>
#include <tinyxml.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "effect_classes/fx_image.h"
#include "engine/engine.h"
#include "platform/window.h"
#include "render/renderer.h"

namespace {
// Times the engine drawing kLayers image layers at 640x480 against PlainGlBound, which issues the
// same number of passes in raw GL on the same context. main writes one generated PNG per layer and
// loads each as an image effect on its own layer. It steps the engine under a 60 fps virtual
// clock, then calls PlainGlBound twice, once without depth and once with it. It prints frame
// rates, CPU per frame and their ratios. Every timing runs its warm-up frames first and brackets
// the timed loop with glFinish, so queued GPU work is counted in the loop it belongs to.
constexpr int kW = 640, kH = 480, kLayers = 10;

// Process CPU time in seconds, user plus system, from getrusage; the microsecond fields are summed
// before scaling, e.g. user 1 s 400000 us and system 0 s 200000 us give 1.6 s.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}
// Result of one PlainGlBound run: fps is timed frames over wall seconds, and cpuMs is process CPU
// over the same loop divided by the frame count.
struct Bound {
  double fps = 0;
  double cpuMs = 0;  // CPU time per frame, all of the GL driver's threads included
};

// Monotonic wall-clock seconds; only differences are used, so the steady clock's epoch does not
// matter.
double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Writes a kW x kH RGBA PNG whose channels are gradients offset by the seed, so each layer's image
// differs; the uint8_t casts wrap, e.g. x = 300 with seed 2 gives red (300 + 50) mod 256 = 94.
// Alpha is 255 and the row stride given to stb is kW * 4 = 2560 bytes.
void WriteImage(const std::string& path, int seed) {
  std::vector<uint8_t> px(kW * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &px[(y * kW + x) * 4];
      p[0] = static_cast<uint8_t>(x + seed * 25);
      p[1] = static_cast<uint8_t>(y + seed * 40);
      p[2] = static_cast<uint8_t>((x ^ y) + seed);
      p[3] = 255;
    }
  stbi_write_png(path.c_str(), kW, kH, 4, px.data(), kW * 4);
}

GLuint Compile(GLenum type, const char* src) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  return s;
}

// The same passes in plain GL: frames per second.
Bound PlainGlBound(int frames, GLuint sourceTexture, bool withDepth) {
  // PlainGlBound builds its own program, quad, ten layer targets and back target, runs ten untimed
  // frames, then times `frames` frames and deletes its textures, framebuffers, buffers and
  // program. This vertex shader maps the strip corners (-1..1) to clip space and to uv 0..1, so
  // each draw covers the 640x480 target one texel per pixel.
  const char* vs =
      "#version 330 core\nlayout(location=0) in vec2 p;out vec2 uv;"
      "void main(){uv=p*0.5+0.5;gl_Position=vec4(p,0,1);}";
  // Output alpha is the texel's alpha times uniform a: 1 for the layer passes, 0.5 for the blended
  // composite.
  const char* fs =
      "#version 330 core\nin vec2 uv;uniform sampler2D t;uniform float a;out vec4 c;"
      "void main(){vec4 s=texture(t,uv);c=vec4(s.rgb,s.a*a);}";
  GLuint prog = glCreateProgram();
  glAttachShader(prog, Compile(GL_VERTEX_SHADER, vs));
  glAttachShader(prog, Compile(GL_FRAGMENT_SHADER, fs));
  glLinkProgram(prog);
  // Corner order for GL_TRIANGLE_STRIP: two triangles covering all of clip space.
  const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  GLuint vao, vbo;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  GLuint tex[kLayers], fbo[kLayers], back, backTex;
  glGenTextures(kLayers, tex);
  glGenFramebuffers(kLayers, fbo);
  for (int i = 0; i < kLayers; ++i) {
    glBindTexture(GL_TEXTURE_2D, tex[i]);
    // Storage only; the layer passes fill each texture every frame. Setting MIN_FILTER to
    // GL_LINEAR makes the single-level texture complete without mipmaps.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo[i]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex[i], 0);
  }
  GLuint depth = 0;
  if (withDepth) {
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    // One 1024x1024 depth-stencil renderbuffer is shared by all ten layer framebuffers; with a
    // 640x480 colour attachment, the area drawn is the intersection, 640x480.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024, 1024);
    for (int i = 0; i < kLayers; ++i) {
      glBindFramebuffer(GL_FRAMEBUFFER, fbo[i]);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    }
  }
  // Off-screen 640x480 colour target that the composite pass blends into and that is later blitted
  // to the window.
  glGenTextures(1, &backTex);
  glBindTexture(GL_TEXTURE_2D, backTex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &back);
  glBindFramebuffer(GL_FRAMEBUFFER, back);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, backTex, 0);
  // The image the passes sample, as big as the engine's layer images.
  GLuint own = 0;
  // With no texture passed in, a mid-grey image is made (0x80 in every byte, so alpha is about one
  // half) and deleted at the end; main always passes 0.
  if (!sourceTexture) {
    std::vector<uint8_t> px(kW * kH * 4, 0x80);
    glGenTextures(1, &own);
    glBindTexture(GL_TEXTURE_2D, own);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    sourceTexture = own;
  }
  glUseProgram(prog);
  // Sampler t reads unit 0. glUniform calls affect the program just made current, which is why
  // glUseProgram comes first.
  glUniform1i(glGetUniformLocation(prog, "t"), 0);
  const GLint alpha = glGetUniformLocation(prog, "a");
  glViewport(0, 0, kW, kH);
  // Colour-only baseline state; in the withDepth run each frame turns the depth test on for the
  // layer passes and off again before compositing.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glActiveTexture(GL_TEXTURE0);
  // One frame: ten copies of the source into the layer targets with blending off, then ten blends
  // of those targets onto back at a = 0.5, then a blit and a swap.
  auto frame = [&]() {
    glDisable(GL_BLEND);
    glUniform1f(alpha, 1.0f);
    glBindTexture(GL_TEXTURE_2D, sourceTexture);
    if (withDepth) {
      // Test on, LEQUAL, writes on: quads at z 0 map to depth 0.5 against a depth cleared to the
      // default 1.0, so every fragment passes but the depth work is still done.
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_LEQUAL);
      glDepthMask(GL_TRUE);
    }
    for (int i = 0; i < kLayers; ++i) {
      glBindFramebuffer(GL_FRAMEBUFFER, fbo[i]);
      // Depth and stencil are cleared only in the withDepth run, each time a layer target is
      // bound.
      glClear(GL_COLOR_BUFFER_BIT | (withDepth ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : 0));
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    // back has no depth attachment, so the composite runs with the test off.
    glDisable(GL_DEPTH_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, back);
    glClear(GL_COLOR_BUFFER_BIT);
    // Over-blend: each pass's weight is the layer texel's alpha times 0.5, and each pass scales
    // what is already under it by one minus that.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUniform1f(alpha, 0.5f);
    for (int i = 0; i < kLayers; ++i) {
      glBindTexture(GL_TEXTURE_2D, tex[i]);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    // Present's share: the back buffer goes to the window.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, back);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Destination rows run from kH down to 0, so the copy to the default framebuffer is flipped
    // vertically; NEAREST is enough because the sizes match.
    glBlitFramebuffer(0, 0, kW, kH, 0, kH, kW, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // appWindow.window is the window main created; the swap puts the present cost into the bound's
    // frame time.
    SDL_GL_SwapWindow(appWindow.window);
  };
  // Ten untimed frames take the driver's first-use work; glFinish drains them before the clocks
  // start.
  for (int i = 0; i < 10; ++i) frame();
  glFinish();
  const double t0 = Seconds(), c0 = CpuSeconds();
  for (int i = 0; i < frames; ++i) frame();
  glFinish();
  Bound result;
  // E.g. 300 frames in 1.5 s gives 200 fps, and 0.9 s of CPU over them gives 3 ms per frame.
  result.fps = frames / (Seconds() - t0);
  result.cpuMs = (CpuSeconds() - c0) * 1000.0 / frames;
  if (depth) glDeleteRenderbuffers(1, &depth);
  glDeleteFramebuffers(kLayers, fbo);
  glDeleteFramebuffers(1, &back);
  glDeleteTextures(kLayers, tex);
  glDeleteTextures(1, &backTex);
  if (own) glDeleteTextures(1, &own);
  glDeleteBuffers(1, &vbo);
  glDeleteVertexArrays(1, &vao);
  glDeleteProgram(prog);
  return result;
}
}  // namespace

// The first argument sets the frame count, 300 by default; the engine and both bounds time the
// same number of frames.
int main(int argc, char** argv) {
  const int frames = argc > 1 ? atoi(argv[1]) : 300;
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
  // Viewport matches the 640x480 layer size, with depth range 0..1.
  r.SetViewport(0, 0, kW, kH, 0.0f, 1.0f);

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tarn-bench-layers";
  std::filesystem::create_directories(dir);
  Engine engine;
  engine.Start(&r, kLayers, false);
  // Raw pointer kept before ownership moves to the engine, used only to print the clock's rate at
  // the end.
  auto clock = std::make_unique<VirtualClock>(60.0);
  VirtualClock* vclock = clock.get();
  engine.SetClock(std::move(clock));
  for (int i = 0; i < kLayers; ++i) {
    const std::string png = (dir / ("layer" + std::to_string(i) + ".png")).string();
    WriteImage(png, i);
    TiXmlDocument doc;
    // Each effect is a minimal XML element naming the FXImage class and its PNG; a failed Load
    // ends the run with status 1.
    doc.Parse(("<effect fxclass=\"FXImage\"><fxfile>" + png + "</fxfile></effect>").c_str());
    auto fx = std::make_unique<FXImage>();
    if (!fx->Load(doc.FirstChildElement("effect"))) return 1;
    const int id = engine.AddInstance(std::move(fx), nullptr);
    engine.SetLayer(i, id);
    engine.SetFilterIntensity(id, i == 0 ? 1.0f : 0.5f);
  }
  // One engine frame: update to the engine's current time, then render every layer.
  auto step = [&]() {
    engine.Update(engine.GetTime());
    engine.Render();
  };
  // Thirty untimed steps, then glFinish, keep loading and first-draw work out of the timing.
  for (int i = 0; i < 30; ++i) step();
  glFinish();
  const double t0 = Seconds(), c0 = CpuSeconds();
  for (int i = 0; i < frames; ++i) step();
  glFinish();
  const double engineFps = frames / (Seconds() - t0);
  const double engineCpu = (CpuSeconds() - c0) * 1000.0 / frames;

  // Both bounds run after the engine, on the same context and with the same frame count, each
  // sampling PlainGlBound's own grey source.
  const Bound colourOnly = PlainGlBound(frames, 0, false);
  const Bound withDepth = PlainGlBound(frames, 0, true);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  printf("engine_layers: %d layers, %d frames, 640x480, virtual clock at %.0f fps\n", kLayers,
         frames, vclock->fps());
  printf("  engine                   %8.1f frames/s, %6.2f ms CPU per frame\n", engineFps, engineCpu);
  // The frame-rate ratio is engine over bound, so 0.9 means the engine reaches 90% of the bound.
  // The CPU ratio is bound over engine, so a value below 1 means the engine spends more CPU per
  // frame.
  printf("  plain-GL bound, colour   %8.1f frames/s, %6.2f ms CPU  -> ratio %.3f (CPU %.3f)\n",
         colourOnly.fps, colourOnly.cpuMs, engineFps / colourOnly.fps, colourOnly.cpuMs / engineCpu);
  printf("  plain-GL bound, + depth  %8.1f frames/s, %6.2f ms CPU  -> ratio %.3f (CPU %.3f)\n",
         withDepth.fps, withDepth.cpuMs, engineFps / withDepth.fps, withDepth.cpuMs / engineCpu);
  printf("  target: ratio >= 0.85\n");
  // ru_maxrss is in kibibytes on Linux, so dividing by 1024 gives MiB.
  printf("  peak memory (RSS) %8.1f MiB\n", usage.ru_maxrss / 1024.0);
  // The engine shuts down before the renderer it was started with.
  engine.Shutdown();
  r.Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
