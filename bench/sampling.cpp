// What a full-target textured quad costs on this GL by sampler state, in one
// run: a 640 x 480 A8R8G8B8-style texture drawn one texel per pixel, blended
// over a 640 x 480 target, with each filter and addressing mode, the modes
// interleaved round after round (the machine is shared: compare ratios).
// Run by hand:
//   SDL_VIDEODRIVER=offscreen bench_sampling [draws per round] [rounds]
#include <SDL.h>
#include <epoxy/gl.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Times a full-target blended textured quad under five sampler set-ups on a 3.3 core context,
// reporting CPU and wall time per draw. CpuSeconds reads process CPU time from
// CLOCK_PROCESS_CPUTIME_ID, and Stage compiles one shader stage. main builds two programs (with
// and without an output clamp), a source texture of varied content and a 640x480 render target. It
// loops the modes inside each round, so every mode's time is spread over the whole run. The
// printed columns are CPU ms per draw, wall ms per draw and CPU relative to the first mode.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

GLuint Stage(GLenum type, const char* src) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int draws = argc > 1 ? atoi(argv[1]) : 50;
  const int rounds = argc > 2 ? atoi(argv[2]) : 4;
  const int W = 640, H = 480;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return fprintf(stderr, "%s\n", SDL_GetError()), 1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_Window* win = SDL_CreateWindow("bench", 0, 0, W, H, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!win || !SDL_GL_CreateContext(win)) return fprintf(stderr, "%s\n", SDL_GetError()), 1;

  // The fixed-function program the device generates for a texture whose
  // alpha is scaled by the texture factor.
  const char* vs =
      "#version 330\nin vec4 a_pos;\nout vec2 uv;\n"
      "void main() { uv = a_pos.zw; gl_Position = vec4(a_pos.xy, 0.0, 1.0); }\n";
  const char* fs =
      "#version 330\nin vec2 uv;\nuniform sampler2D s;\nuniform vec4 tf;\nout vec4 o;\n"
      "void main() { vec4 t = texture(s, uv); o = clamp(vec4(t.rgb, t.a * tf.a), 0.0, 1.0); }\n";
  // The same without the clamp, which cannot change a result here.
  const char* fsBare =
      "#version 330\nin vec2 uv;\nuniform sampler2D s;\nuniform vec4 tf;\nout vec4 o;\n"
      "void main() { vec4 t = texture(s, uv); o = vec4(t.rgb, t.a * tf.a); }\n";
  GLuint progs[2];
  for (int i = 0; i < 2; ++i) {
    GLuint prog = progs[i] = glCreateProgram();
    glAttachShader(prog, Stage(GL_VERTEX_SHADER, vs));
    glAttachShader(prog, Stage(GL_FRAGMENT_SHADER, i ? fsBare : fs));
    glBindAttribLocation(prog, 0, "a_pos");
    glLinkProgram(prog);
    glUseProgram(prog);
    // A tf alpha of 0.5 halves each texel's alpha; glUniform applies to the current program, hence
    // the glUseProgram just before.
    glUniform4f(glGetUniformLocation(prog, "tf"), 1, 1, 1, 0.5f);
  }

  // Six vertices of (x, y, u, v): two triangles over clip space with uv 0..1, so at 640x480 each
  // pixel samples one texel.
  float quad[] = {-1, -1, 0, 0, 1, -1, 1, 0, 1, 1, 1, 1, -1, -1, 0, 0, 1, 1, 1, 1, -1, 1, 0, 1};
  GLuint vao, vbo;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);

  std::vector<uint32_t> pixels(size_t(W) * H);
  uint32_t x = 12345;
  // A linear congruential sequence from seed 12345 gives varied bytes in every channel, alpha
  // included, so the blend does real work and neighbouring texels differ.
  for (auto& p : pixels) p = x = x * 1664525u + 1013904223u;
  GLuint tex, target, fbo;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  // Max level 0 makes the single level complete whatever min filter is set.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  // On a little-endian machine, each uint32_t 0xAARRGGBB is stored as bytes B, G, R, A, which is
  // what GL_BGRA with GL_UNSIGNED_BYTE reads.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  glViewport(0, 0, W, H);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glBindTexture(GL_TEXTURE_2D, tex);

  struct Mode {
    const char* name;
    GLint filter, wrap;
    // prog indexes progs: 0 is the clamped shader, 1 the bare one.
    int prog;
  } modes[] = {{"LINEAR  REPEAT       ", GL_LINEAR, GL_REPEAT, 0},
               {"NEAREST REPEAT       ", GL_NEAREST, GL_REPEAT, 0},
               {"LINEAR  CLAMP        ", GL_LINEAR, GL_CLAMP_TO_EDGE, 0},
               {"NEAREST CLAMP        ", GL_NEAREST, GL_CLAMP_TO_EDGE, 0},
               {"NEAREST REPEAT, bare ", GL_NEAREST, GL_REPEAT, 1}};
  const int n = sizeof modes / sizeof modes[0];
  std::vector<double> cpu(n), wall(n);
  for (int r = 0; r < rounds + 1; ++r) {  // round 0 warms up (compiles every variant)
    for (int m = 0; m < n; ++m) {
      glUseProgram(progs[modes[m].prog]);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, modes[m].filter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, modes[m].filter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, modes[m].wrap);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, modes[m].wrap);
      // Queued work from the previous mode finishes before the CPU and wall clocks are read.
      glFinish();
      const double c0 = CpuSeconds();
      const Uint64 t0 = SDL_GetPerformanceCounter();
      for (int d = 0; d < draws; ++d) glDrawArrays(GL_TRIANGLES, 0, 6);
      glFinish();
      // Round 0 still draws and finishes, so each mode's first use happens before any timing.
      if (r == 0) continue;
      cpu[m] += CpuSeconds() - c0;
      wall[m] += double(SDL_GetPerformanceCounter() - t0) / double(SDL_GetPerformanceFrequency());
    }
  }
  // Draws per mode, e.g. 50 x 4 = 200; the last column divides by cpu[0], the LINEAR REPEAT mode.
  const double total = double(draws) * rounds;
  printf("%d x %d quad, %d draws x %d rounds (CPU ms per draw, wall ms per draw, CPU vs LINEAR REPEAT)\n",
         W, H, draws, rounds);
  for (int m = 0; m < n; ++m)
    printf("  %s  %6.3f  %6.3f  %.2f\n", modes[m].name, cpu[m] * 1000 / total,
           wall[m] * 1000 / total, cpu[m] / cpu[0]);
  return 0;
}
