// Cost of drawing through the gfx layer compared with the same draws in plain
// GL, in the same run: N textured, blended quads per frame, each written to a
// dynamic vertex buffer (no-overwrite lock) and drawn on its own, with the
// states a filter sets per quad. Run by hand:
//   SDL_VIDEODRIVER=offscreen bench_gfx_overhead [quads] [frames]
// Prints both timings, their ratio and the programs compiled in steady frames.
#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/gfx/device.h"

namespace {

// Times frames of many textured, blended quads drawn through the gfx device against the same
// frames in hand-written GL. Vertex is the pre-transformed layout both paths share, FillQuad
// writes one quad, and QuadRect places quad i deterministically, so both paths draw the same
// geometry. RunLayer re-sets every state per quad and cycles a 4096-vertex dynamic buffer with
// discard and no-overwrite locks; RunPlain orphans its buffer and uses glBufferSubData. main
// finishes all device runs before any plain run, since RunPlain changes GL state behind the
// device.
struct Vertex {
  float x, y, z, rhw;
  uint32_t colour;
  float u, v;
};

// Corners go clockwise from the top-left with uv 0..1 and rhw 1, in fan order for the two-triangle
// draws; 4 * 28 bytes are copied.
void FillQuad(Vertex* v, float x0, float y0, float x1, float y1, uint32_t c) {
  Vertex q[4] = {{x0, y0, 0, 1, c, 0, 0}, {x1, y0, 0, 1, c, 1, 0}, {x1, y1, 0, 1, c, 1, 1},
                 {x0, y1, 0, 1, c, 0, 1}};
  memcpy(v, q, sizeof q);
}

// Wall seconds elapsed since time point a.
double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// Quads of size w x h spread over the target.
void QuadRect(int i, float w, float h, float* x0, float* y0) {
  *x0 = float((i * 37) % int(641 - w)) - 0.5f;
  *y0 = float((i * 53) % int(481 - h)) - 0.5f;
}

// Runs frames + 1 frames through the device and returns the wall seconds of the last `frames`.
// *steadyPrograms receives how many programs the device compiled during those timed frames, so any
// compile after warm-up shows up.
double RunLayer(gfx::Device* dev, gfx::Texture* tex, gfx::VertexDeclaration* decl,
                gfx::VertexBuffer* vb, int quads, int frames, float w, float h,
                uint64_t* steadyPrograms) {
  uint64_t before = 0;
  auto start = std::chrono::steady_clock::now();
  for (int f = 0; f < frames + 1; ++f) {
    if (f == 1) {  // frame 0 warms up (compiles); time the rest
      glFinish();
      start = std::chrono::steady_clock::now();
      before = dev->ProgramsCompiled();
    }
    // Clears the current render target, the back buffer main set.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    dev->BeginScene();
    uint32_t pos = 0;
    for (int i = 0; i < quads; ++i) {
      // Every state is set again for every quad, as a filter does, so the device's handling of
      // repeated state calls is part of the timing.
      dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
      dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
      dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
      dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
      dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
      dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
      dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
      dev->SetTexture(0, tex);
      dev->SetVertexDeclaration(decl);
      // 4096 vertices hold 1024 quads; the quad that would pass the end restarts at 0, e.g. the
      // 1025th of 2000.
      if (pos + 4 > 4096) pos = 0;
      void* p = nullptr;
      // Offset and size are in bytes. A lock at 0 discards the old contents; later locks promise
      // not to touch vertices that earlier draws still read.
      vb->Lock(pos * sizeof(Vertex), 4 * sizeof(Vertex), &p,
               pos == 0 ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE);
      float x0, y0;
      // QuadRect puts quad i at ((37 i) mod (641 - w), (53 i) mod (481 - h)) minus half a pixel.
      // For full-screen quads both moduli are 1, so every quad lands at (-0.5, -0.5) and covers
      // the target; 16x16 quads spread over 625 x 465 positions.
      QuadRect(i, w, h, &x0, &y0);
      // White vertex colour with alpha 0x20 (32 of 255): MODULATE keeps the texel colour at about
      // 12.5% opacity.
      FillQuad(static_cast<Vertex*>(p), x0, y0, x0 + w, y0 + h, 0x20FFFFFF);
      vb->Unlock();
      dev->SetStreamSource(0, vb, 0, sizeof(Vertex));
      // Two fan triangles from the four vertices written at pos.
      dev->DrawPrimitive(D3DPT_TRIANGLEFAN, pos, 2);
      pos += 4;
    }
    dev->EndScene();
  }
  glFinish();
  *steadyPrograms = dev->ProgramsCompiled() - before;
  return Seconds(start);
}

// Attribute slots 0, 1 and 2 are bound before linking to match RunPlain's glVertexAttribPointer
// indices. The vertex shader undoes the half-pixel offset: x = -0.5 gives 0 * 2 / 640 - 1 = -1,
// and x = 639.5 gives 1. Shaders are deleted after attaching, and the program keeps them until it
// is deleted.
GLuint PlainProgram() {
  const char* vs =
      "#version 330\nin vec4 p; in vec4 c; in vec2 t; uniform vec4 vp;\n"
      "out vec4 vc; out vec2 vt;\n"
      "void main() { vec2 n = (p.xy + 0.5) * 2.0 / vp.zw - 1.0;\n"
      "  gl_Position = vec4(n, p.z * 2.0 - 1.0, 1.0); vc = c; vt = t; }\n";
  const char* fs =
      "#version 330\nin vec4 vc; in vec2 vt; uniform sampler2D s; out vec4 o;\n"
      "void main() { o = texture(s, vt) * vc; }\n";
  GLuint prog = glCreateProgram();
  for (int i = 0; i < 2; ++i) {
    GLuint sh = glCreateShader(i ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER);
    const char* src = i ? fs : vs;
    glShaderSource(sh, 1, &src, nullptr);
    glCompileShader(sh);
    glAttachShader(prog, sh);
    glDeleteShader(sh);
  }
  glBindAttribLocation(prog, 0, "p");
  glBindAttribLocation(prog, 1, "c");
  glBindAttribLocation(prog, 2, "t");
  glBindFragDataLocation(prog, 0, "o");
  glLinkProgram(prog);
  return prog;
}

// The same frame in plain GL, written the way a hand-made GL renderer would.
double RunPlain(GLuint tex, int quads, int frames, float w, float h) {
  // Builds its own VAO, stream buffer, 640x480 colour target and linear sampler and sets the blend
  // state once. It then times frames the same way RunLayer does and deletes what it made.
  GLuint prog = PlainProgram(), vao = 0, vbo = 0, fbo = 0, rt = 0, sampler = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, 4096 * sizeof(Vertex), nullptr, GL_STREAM_DRAW);
  // Offsets follow Vertex: position as 4 floats at 0, colour at 16, uv at 20, stride 28.
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
  // Size GL_BGRA reads the packed D3DCOLOR bytes in the order that gives red, green, blue and
  // alpha, normalised to 0..1.
  glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex),
                        reinterpret_cast<void*>(16));
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(20));
  for (int i = 0; i < 3; ++i) glEnableVertexAttribArray(i);
  glGenTextures(1, &rt);
  glBindTexture(GL_TEXTURE_2D, rt);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 640, 480, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, rt, 0);
  // A sampler object on unit 0 overrides the texture's own filter parameters, so this run does not
  // depend on what the device left set on the texture.
  glGenSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindSampler(0, sampler);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, tex);
  glUseProgram(prog);
  glUniform4f(glGetUniformLocation(prog, "vp"), 0, 0, 640, 480);
  glUniform1i(glGetUniformLocation(prog, "s"), 0);
  glViewport(0, 0, 640, 480);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(1, 1, 1, 1);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glBlendEquation(GL_FUNC_ADD);
  std::vector<Vertex> q(4);
  auto start = std::chrono::steady_clock::now();
  for (int f = 0; f < frames + 1; ++f) {
    if (f == 1) {
      glFinish();
      start = std::chrono::steady_clock::now();
    }
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    uint32_t pos = 0;
    for (int i = 0; i < quads; ++i) {
      // On wrap the store is re-specified with null data, so the driver can hand out fresh memory
      // instead of waiting for earlier draws; this matches the discard lock.
      if (pos + 4 > 4096) {
        pos = 0;
        glBufferData(GL_ARRAY_BUFFER, 4096 * sizeof(Vertex), nullptr, GL_STREAM_DRAW);
      }
      float x0, y0;
      QuadRect(i, w, h, &x0, &y0);
      FillQuad(q.data(), x0, y0, x0 + w, y0 + h, 0x20FFFFFF);
      glBufferSubData(GL_ARRAY_BUFFER, pos * sizeof(Vertex), 4 * sizeof(Vertex), q.data());
      glDrawArrays(GL_TRIANGLE_FAN, pos, 4);
      pos += 4;
    }
    // glFlush submits each frame without waiting, as a frame end would; the final glFinish waits
    // for all of it.
    glFlush();
  }
  glFinish();
  double t = Seconds(start);
  glDeleteProgram(prog);
  glDeleteBuffers(1, &vbo);
  glDeleteVertexArrays(1, &vao);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &rt);
  glDeleteSamplers(1, &sampler);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int quads = argc > 1 ? atoi(argv[1]) : 2000;
  int frames = argc > 2 ? atoi(argv[2]) : 20;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    fprintf(stderr, "bench_gfx_overhead: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* win = SDL_CreateWindow("gfx bench", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  HRESULT hr = D3D_OK;
  std::string detail;
  gfx::Device* dev = win ? gfx::Device::Create(win, 640, 480, &hr, &detail) : nullptr;
  if (!dev) {
    fprintf(stderr, "bench_gfx_overhead: no device: %s %s\n", gfx::ErrorName(hr), detail.c_str());
    return 1;
  }
  // Swap interval 0 turns vsync off.
  SDL_GL_SetSwapInterval(0);
  // Matches Vertex: pre-transformed FLOAT4 at 0, D3DCOLOR at 16, FLOAT2 uv at 20.
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                        {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                        {0, 20, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                        D3DDECL_END()};
  gfx::VertexDeclaration* decl = nullptr;
  dev->CreateVertexDeclaration(elements, &decl);
  gfx::VertexBuffer* vb = nullptr;
  // 4096 vertices, the wrap size both runs use; dynamic and write-only for the discard and
  // no-overwrite lock pattern.
  dev->CreateVertexBuffer(4096 * sizeof(Vertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                          D3DPOOL_DEFAULT, &vb);
  gfx::Texture* tex = nullptr;
  dev->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex);
  D3DLOCKED_RECT lr;
  tex->LockRect(0, &lr, nullptr, 0);
  // Opaque pattern indexed at 256 texels per row: red from x, green from y, blue from x ^ y.
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      static_cast<uint32_t*>(lr.pBits)[y * 256 + x] = 0xFF000000u | uint32_t(x << 16 | y << 8 | (x ^ y));
  tex->UnlockRect(0);
  gfx::Surface* bb = nullptr;
  dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  // Every layer run draws into the back buffer.
  dev->SetRenderTarget(0, bb);

  struct Size {
    const char* name;
    float w, h;
  } sizes[] = {{"full-screen 640x480", 640, 480}, {"small 16x16 (per-draw cost)", 16, 16}};
  printf("%d quads per frame, %d timed frames, textured and blended\n", quads, frames);
  // All layer runs first, then the plain GL runs: plain GL changes GL state
  // behind the layer's back. Best of 3 for each.
  double layer[2] = {1e9, 1e9}, plain[2] = {1e9, 1e9};
  uint64_t steady[2] = {0, 0};
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 2; ++i) {
      uint64_t n = 0;
      layer[i] = std::min(layer[i], RunLayer(dev, tex, decl, vb, quads, frames, sizes[i].w, sizes[i].h, &n));
      steady[i] += n;
    }
  // RunPlain samples the device's texture through its GL name, so both paths read the same texels.
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 2; ++i)
      plain[i] = std::min(plain[i], RunPlain(tex->GLName(), quads, frames, sizes[i].w, sizes[i].h));
  // ms per frame is seconds * 1000 / frames, e.g. 0.1 s over 20 frames gives 5 ms. A ratio above 1
  // means the layer is slower, and the program count sums all three runs.
  for (int i = 0; i < 2; ++i)
    printf("%-28s layer %8.3f ms/frame  plain GL %8.3f ms/frame  ratio %.3f  programs compiled in steady frames: %llu\n",
           sizes[i].name, layer[i] * 1000 / frames, plain[i] * 1000 / frames, layer[i] / plain[i],
           static_cast<unsigned long long>(steady[i]));
  bb->Release();
  tex->Release();
  vb->Release();
  decl->Release();
  dev->Release();
  SDL_DestroyWindow(win);
  SDL_Quit();
  return 0;
}
