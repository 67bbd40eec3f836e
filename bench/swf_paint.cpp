// Time to paint one frame of a vector movie (200 shapes, two of them with
// gradients) at 320 x 240 and 640 x 480, against a plain cairo program that
// draws the same paths with the same fills in the same run. The ratio is
// plain cairo time / player time: 1 means no overhead; the target is 0.8.
//
//   build/bench/bench_swf_paint [frames]
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/swf_writer.h"
#include "swf/player.h"

using namespace swfw;

namespace {

// Builds 200 pseudo-random closed shapes once and paints the same geometry two ways: encoded by
// MakeMovie into a one-frame SWF that swf::Player paints, and drawn straight from the BenchShape
// data by PlainCairo. Both paths read the one shapes vector, so they draw identical paths and
// fills. main times them in alternating rounds at each size with MsPerFrame, then compares the
// last output buffers pixel by pixel. T is 20 twips per pixel, so Rand(280) * T puts a shape
// origin anywhere up to 5580 twips across.
constexpr int kShapes = 200;
constexpr int T = 20;

struct Seg {
  bool curve;
  int cx, cy, x, y;  // twips, in the shape's own space
};
// The path starts at (x0, y0), and the last entry of segs is always a line back to that point.
struct BenchShape {
  int x0, y0;
  std::vector<Seg> segs;
  int fill;  // 0 solid, 1 linear, 2 radial
  uint32_t argb;
  int ox, oy;  // placement, twips
};

uint32_t g_seed = 7;
// A linear congruential generator with fixed seed 7, so every run builds the same shapes; n must
// be above zero.
int Rand(int n) {
  g_seed = g_seed * 1103515245u + 12345u;
  return static_cast<int>((g_seed >> 8) % static_cast<uint32_t>(n));
}

std::vector<BenchShape> MakeShapes() {
  std::vector<BenchShape> shapes;
  for (int i = 0; i < kShapes; ++i) {
    BenchShape s;
    // Shape 50 gets the linear gradient and shape 150 the radial one, giving the two gradient
    // shapes.
    s.fill = i == 50 ? 1 : i == 150 ? 2 : 0;
    // Alpha is 128..255, so every solid fill is at least half opaque.
    s.argb = (static_cast<uint32_t>(128 + Rand(128)) << 24) | (Rand(256) << 16) | (Rand(256) << 8) | Rand(256);
    s.ox = Rand(280) * T;
    s.oy = Rand(200) * T;
    // Radius is 10..49 pixels, and each shape has 5..10 vertices.
    const int r = (10 + Rand(40)) * T;
    const int n = 5 + Rand(6);
    for (int k = 0; k < n; ++k) {
      // a2 - M_PI / n equals a, so each control point lies on its vertex's own ray at 1.3 r.
      double a = 2 * M_PI * k / n, a2 = 2 * M_PI * (k + 0.5) / n;
      int x = static_cast<int>(r * std::cos(a)), y = static_cast<int>(r * std::sin(a));
      // Vertex 0 is only the start point, not a segment.
      if (k == 0) {
        s.x0 = x;
        s.y0 = y;
        continue;
      }
      // Even vertices are reached by curves and odd ones by lines.
      bool curve = k % 2 == 0;
      int cx = static_cast<int>(r * 1.3 * std::cos(a2 - M_PI / n)), cy = static_cast<int>(r * 1.3 * std::sin(a2 - M_PI / n));
      s.segs.push_back({curve, cx, cy, x, y});
    }
    s.segs.push_back({false, 0, 0, s.x0, s.y0});
    shapes.push_back(s);
  }
  return shapes;
}

const std::vector<GradStop> kLinear = {{0, 0xFFFF0000}, {255, 0xFF0000FF}};
const std::vector<GradStop> kRadial = {{0, 0xFFFFFFFF}, {128, 0xFF00FF00}, {255, 0x00000000}};
// Maps the gradient square of -16384..16384 to 2400 twips (120 pixels) across.
Mat GradientMatrix() { return Mat::Scale(60.0 * T / 16384, 60.0 * T / 16384); }

Bytes MakeMovie(const std::vector<BenchShape>& shapes) {
  std::vector<Bytes> tags = {Background(0x000000)};
  for (int i = 0; i < kShapes; ++i) {
    const BenchShape& b = shapes[i];
    ShapeBuilder s(3);
    int f = b.fill == 0   ? s.Solid(b.argb)
            : b.fill == 1 ? s.Linear(GradientMatrix(), kLinear)
                          : s.Radial(GradientMatrix(), kRadial);
    s.Move(b.x0, b.y0, 0, f);
    for (const Seg& g : b.segs) {
      if (g.curve) s.CurveTo(g.cx, g.cy, g.x, g.y);
      else s.LineTo(g.x, g.y);
    }
    // The ±2000 twip bounds contain the farthest control point, 1.3 × 49 × 20 = 1274.
    tags.push_back(s.Tag(static_cast<uint16_t>(i + 1), -2000, 2000, -2000, 2000));
  }
  for (int i = 0; i < kShapes; ++i)
    tags.push_back(Place2(static_cast<uint16_t>(i + 1), static_cast<uint16_t>(i + 1),
                          Mat::Translate(shapes[i].ox, shapes[i].oy)));
  tags.push_back(ShowFrame());
  tags.push_back(End());
  return Movie(tags, 320, 240, 25, 1);
}

void SourceFor(cairo_t* cr, const BenchShape& b) {
  if (b.fill == 0) {
    cairo_set_source_rgba(cr, ((b.argb >> 16) & 255) / 255.0, ((b.argb >> 8) & 255) / 255.0,
                          (b.argb & 255) / 255.0, (b.argb >> 24) / 255.0);
    return;
  }
  // The cairo gradient uses the same -16384..16384 space as the SWF gradient: along x for linear,
  // radius 16384 for radial.
  const auto& stops = b.fill == 1 ? kLinear : kRadial;
  cairo_pattern_t* p = b.fill == 1 ? cairo_pattern_create_linear(-16384, 0, 16384, 0)
                                   : cairo_pattern_create_radial(0, 0, 0, 0, 0, 16384);
  for (const GradStop& s : stops)
    cairo_pattern_add_color_stop_rgba(p, s.ratio / 255.0, ((s.argb >> 16) & 255) / 255.0,
                                      ((s.argb >> 8) & 255) / 255.0, (s.argb & 255) / 255.0,
                                      (s.argb >> 24) / 255.0);
  Mat g = GradientMatrix();
  cairo_matrix_t m = {g.a, g.b, g.c, g.d, static_cast<double>(g.tx), static_cast<double>(g.ty)};
  // A cairo pattern matrix maps user space to pattern space, so the gradient-to-shape matrix is
  // inverted.
  cairo_matrix_invert(&m);
  cairo_pattern_set_matrix(p, &m);
  cairo_set_source(cr, p);
  // cr keeps its own reference to the pattern, so only ours is dropped here.
  cairo_pattern_destroy(p);
}

// The same picture drawn straight with cairo.
void PlainCairo(const std::vector<BenchShape>& shapes, uint32_t* px, int w, int h) {
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(px), CAIRO_FORMAT_ARGB32, w, h, w * 4);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  // Fits the 6400 x 4800 twip stage into w x h: 1/20 at 320 x 240 and 1/10 at 640 x 480.
  const double scale = std::min(w / (320.0 * T), h / (240.0 * T));
  for (const BenchShape& b : shapes) {
    cairo_matrix_t m = {scale, 0, 0, scale, b.ox * scale, b.oy * scale};
    cairo_set_matrix(cr, &m);
    SourceFor(cr, b);
    cairo_new_path(cr);
    cairo_move_to(cr, b.x0, b.y0);
    double x = b.x0, y = b.y0;
    for (const Seg& g : b.segs) {
      if (g.curve) {
        // SWF curves are quadratic; each becomes a cubic whose control points lie 2/3 of the way
        // from each end toward the quadratic control.
        cairo_curve_to(cr, x + 2.0 / 3 * (g.cx - x), y + 2.0 / 3 * (g.cy - y), g.x + 2.0 / 3 * (g.cx - g.x),
                       g.y + 2.0 / 3 * (g.cy - g.y), g.x, g.y);
      } else {
        cairo_line_to(cr, g.x, g.y);
      }
      // Tracks the current point, which the next curve's conversion needs.
      x = g.x;
      y = g.y;
    }
    cairo_close_path(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

template <class F>
double MsPerFrame(int frames, F draw) {
  // This untimed first call keeps one-off setup out of the average.
  draw();  // warm caches
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) draw();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
         frames;
}

}  // namespace

int main(int argc, char** argv) {
  // Clamped to 1 so that MsPerFrame never divides by zero.
  const int frames = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
  const std::vector<BenchShape> shapes = MakeShapes();
  const Bytes movie = MakeMovie(shapes);
  swf::Player player;
  if (!player.LoadMemory(reinterpret_cast<const uint8_t*>(movie.data()), movie.size())) {
    fprintf(stderr, "bench_swf_paint: the movie did not load\n");
    return 1;
  }
  printf("SWF paint: %d shapes (2 with gradients), %d frames per figure\n", kShapes, frames);
  for (auto size : {std::pair{320, 240}, std::pair{640, 480}}) {
    const int w = size.first, h = size.second;
    // a holds the player's output and b the plain cairo output; both keep the last frame painted
    // for the comparison.
    std::vector<uint32_t> a(static_cast<size_t>(w) * h), b(a.size());
    // Interleaved rounds so that both see the same machine load.
    double playerMs = 0, cairoMs = 0;
    for (int round = 0; round < 3; ++round) {
      // With 200 frames each round runs 67 frames, and the three per-round means are averaged.
      playerMs += MsPerFrame(frames / 3 + 1, [&] { player.Paint(a.data(), w, h, w * 4, true); });
      cairoMs += MsPerFrame(frames / 3 + 1, [&] { PlainCairo(shapes, b.data(), w, h); });
    }
    playerMs /= 3;
    cairoMs /= 3;
    size_t differing = 0;
    // Compares whole ARGB words, so any channel difference counts.
    for (size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
    // A ratio above 1 means the player paints faster than plain cairo.
    printf("  %dx%d: player %.3f ms/frame, plain cairo %.3f ms/frame, ratio %.2f (target >= 0.8); "
           "%zu of %zu pixels differ\n",
           w, h, playerMs, cairoMs, cairoMs / playerMs, differing, a.size());
  }
  return 0;
}
