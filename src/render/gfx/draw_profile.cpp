// Time per kind of draw, for finding where a show's frame time goes on a
// software rasteriser. TARN_DRAW_PROFILE=1 turns it on: every GL draw and
// clear is bracketed by glFinish, its wall time added to a row keyed by what
// decides its cost (program, target size, textures and their filters), and
// the rows are logged, largest first, when the device goes away. The
// glFinish calls make the run slower than a real one; compare rows, not
// totals.
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/log.h"
#include "render/gfx/device_impl.h"

namespace gfx {

struct DrawProfiler {
  struct Row {
    double seconds = 0;
    uint64_t count = 0;
    uint64_t pixels = 0;
  };
  std::map<std::string, Row> rows;
  std::chrono::steady_clock::time_point start;
  double outside = 0;  // between bracketed calls: CPU work, uploads, reads
  std::chrono::steady_clock::time_point lastEnd;
  bool running = false;
};

namespace {

const char* FilterName(GLint f) {
  switch (f) {
    case GL_NEAREST: return "N";
    case GL_LINEAR: return "L";
    case GL_NEAREST_MIPMAP_NEAREST: return "NmN";
    case GL_LINEAR_MIPMAP_NEAREST: return "LmN";
    case GL_NEAREST_MIPMAP_LINEAR: return "NmL";
    case GL_LINEAR_MIPMAP_LINEAR: return "LmL";
  }
  return "?";
}

}  // namespace

void DeviceImpl::ProfileBegin() {
  if (!profiler) {
    static const bool wanted = [] {
      const char* e = getenv("TARN_DRAW_PROFILE");
      return e && e[0] == '1';
    }();
    if (!wanted) return;
    profiler = new DrawProfiler;
  }
  glFinish();
  auto now = std::chrono::steady_clock::now();
  if (profiler->running)
    profiler->outside += std::chrono::duration<double>(now - profiler->lastEnd).count();
  profiler->start = now;
}

void DeviceImpl::ProfileEnd(const char* kind, bool useState, uint64_t pixels) {
  if (!profiler) return;
  glFinish();
  auto now = std::chrono::steady_clock::now();
  std::string row = kind;
  if (useState) {
    char b[160];
    GLint prog = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
    snprintf(b, sizeof b, " prog %d %s%s", prog,
             cur.vs || cur.ps ? "shader" : key.pretransformed ? "ff-xyzrhw" : "ff",
             cur.rs[D3DRS_ALPHABLENDENABLE] ? " blend" : "");
    row += b;
    if (cur.ps) row += std::string(" ") + cur.ps->DebugName();
    for (int i = 0; i < kMaxStages && !cur.ps && key.stage[i].colorOp &&
                    key.stage[i].colorOp != D3DTOP_DISABLE; ++i) {
      const auto& st = key.stage[i];
      snprintf(b, sizeof b, " s%d(%d:%d,%d/%d:%d,%d)", i, st.colorOp, st.colorArg1, st.colorArg2,
               st.alphaOp, st.alphaArg1, st.alphaArg2);
      row += b;
    }
    for (int i = 0; i < kMaxStages; ++i) {
      Texture* t = cur.tex[i];
      if (!t) continue;
      if (!key.vsId && !key.psId && !key.stage[i].hasTexture) continue;
      snprintf(b, sizeof b, " t%d:%ux%u/fmt%d/%s/%s", i, t->width_, t->height_, int(t->format_),
               FilterName(samplers[i].minFilter), FilterName(samplers[i].magFilter));
      row += b;
    }
    if (depthAttached) row += " depth";
  }
  if (target) {
    char b[64];
    snprintf(b, sizeof b, " -> %ux%u", target->width_, target->height_);
    row += b;
  }
  DrawProfiler::Row& r = profiler->rows[row];
  r.seconds += std::chrono::duration<double>(now - profiler->start).count();
  ++r.count;
  r.pixels += pixels;
  profiler->lastEnd = now;
  profiler->running = true;
}

void DeviceImpl::ProfileReport() {
  if (!profiler) return;
  std::vector<std::pair<std::string, DrawProfiler::Row>> rows(profiler->rows.begin(),
                                                              profiler->rows.end());
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.second.seconds > b.second.seconds; });
  double total = 0;
  for (auto& r : rows) total += r.second.seconds;
  LogPrintf("INF: gfx: draw profile: %.3f s in GL draws and clears, %.3f s between them, "
            "%llu programs linked\n",
            total, profiler->outside, static_cast<unsigned long long>(stats.programsCompiled));
  for (auto& r : rows)
    LogPrintf("INF: gfx:   %8.3f s %5.1f%% %7llu x %8.3f ms  %s\n", r.second.seconds,
              total > 0 ? 100.0 * r.second.seconds / total : 0.0,
              static_cast<unsigned long long>(r.second.count),
              1000.0 * r.second.seconds / double(r.second.count), r.first.c_str());
  delete profiler;
  profiler = nullptr;
}

}  // namespace gfx
