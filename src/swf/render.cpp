// Painting the display list with cairo: shapes with solid, gradient and
// bitmap fills and their lines, morphs at their ratio, static and edit
// texts, video, clip layers, colour transforms and blend modes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "swf/bitmap.h"
#include "swf/player_impl.h"

namespace swf {

namespace {

// Depth limit shared by DrawTimeline and AddClipPath: sprites nested more than 64 levels deep are
// neither drawn nor used as clip outlines, which bounds the recursion for sprites that contain
// themselves.
constexpr int kMaxDrawNesting = 64;

// Applies one channel of a colour transform to a 0–255 value, clamps it, then scales it to cairo's
// 0–1 range. For example, v=200 with mult 0.5 and add 30 gives 130, and 130/255 ≈ 0.51. An add
// that pushes the value past 255 saturates to 1.0.
double Channel(double v, const ColorTransform& cx, int i) {
  return std::clamp(v * cx.mult[i] + cx.add[i], 0.0, 255.0) / 255.0;
}

// Fills out[] in cairo's r, g, b, a order, each channel transformed and in 0–1. The colour stays
// straight rather than premultiplied, as cairo_set_source_rgba expects.
void Transformed(const RGBA& c, const ColorTransform& cx, double out[4]) {
  out[0] = Channel(c.r, cx, 0);
  out[1] = Channel(c.g, cx, 1);
  out[2] = Channel(c.b, cx, 2);
  out[3] = Channel(c.a, cx, 3);
}

// Appends one contour or line run to the current path as a new sub-path. Only the first edge's
// start point is used, so each later edge must start where the previous one ended. An empty list
// adds nothing, so no stray move_to is emitted.
void AddEdges(cairo_t* cr, const std::vector<Edge>& edges, bool close) {
  if (edges.empty()) return;
  cairo_move_to(cr, edges[0].x0, edges[0].y0);
  for (const Edge& e : edges) {
    if (e.curved) {
      // The quadratic curve as the cubic with the same shape.
      double c1x = e.x0 + 2.0 / 3.0 * (e.cx - e.x0), c1y = e.y0 + 2.0 / 3.0 * (e.cy - e.y0);
      // Each cubic control point lies two thirds of the way from an end point towards the
      // quadratic control point: with x0=0, cx=30 and x1=60, the controls fall at 20 and 40.
      double c2x = e.x1 + 2.0 / 3.0 * (e.cx - e.x1), c2y = e.y1 + 2.0 / 3.0 * (e.cy - e.y1);
      cairo_curve_to(cr, c1x, c1y, c2x, c2y, e.x1, e.y1);
    } else {
      cairo_line_to(cr, e.x1, e.y1);
    }
  }
  if (close) cairo_close_path(cr);
}

// Callers skip drawing when this fails, because cairo puts a context or pattern into an error
// state when given a matrix it cannot invert. A near-zero determinant also means the object
// collapses to nothing.
bool Invertible(const Matrix& m) {
  const double det = m.a * m.d - m.b * m.c;
  return std::isfinite(det) && std::fabs(det) > 1e-12;
}

// sRGB transfer functions on 0–1 values, used only for linear-light gradient stops; for example,
// sRGB 0.5 is about 0.214 in linear light.
double SrgbToLinear(double c) {
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double LinearToSrgb(double c) {
  return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// A run counts as closed only with at least two edges and an end point exactly equal to its start.
// A single edge is therefore never stroked back to where it began.
bool IsClosed(const std::vector<Edge>& run) {
  return run.size() > 1 && run.front().x0 == run.back().x1 && run.front().y0 == run.back().y1;
}

// Cap number 1 is butt and 2 is square; every other value, 0 included, is round.
cairo_line_cap_t Cap(int cap) {
  return cap == 1 ? CAIRO_LINE_CAP_BUTT : cap == 2 ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_ROUND;
}

}  // namespace

// A copy of a bitmap under a colour transform, kept by the player while the
// transform and the pixels do not change.

struct TintCache {
  // Entries match on the bitmap's address, its pixel generation and an exactly equal transform.
  // The surface belongs to the entry and is destroyed with it, when the last shared_ptr to the
  // entry goes.
  const Bitmap* bitmap = nullptr;
  uint64_t generation = 0;
  ColorTransform cx;
  cairo_surface_t* surface = nullptr;
  ~TintCache() {
    if (surface) cairo_surface_destroy(surface);
  }
};

namespace {
// The comparison is bytewise over the whole struct, so transforms that differ in any stored float
// count as different and get their own entry.
bool SameCx(const ColorTransform& a, const ColorTransform& b) {
  return memcmp(&a, &b, sizeof a) == 0;
}
}  // namespace

// The returned surface belongs to the cache, so callers must not destroy it. It stays valid only
// until a later Tinted call evicts its entry. A linear search is enough for at most 16 entries.
cairo_surface_t* Player::Impl::Tinted(Bitmap& b, const ColorTransform& cx) {
  auto& caches = tints;
  for (auto& c : caches)
    if (c->bitmap == &b && c->generation == b.generation && SameCx(c->cx, cx)) return c->surface;
  auto c = std::make_shared<TintCache>();
  c->bitmap = &b;
  c->generation = b.generation;
  c->cx = cx;
  c->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, b.width, b.height);
  // Direct writes into cairo's memory are bracketed by a flush before and mark_dirty after, as
  // cairo requires. Rows are addressed through cairo's stride, which may exceed width*4.
  cairo_surface_flush(c->surface);
  unsigned char* dst = cairo_image_surface_get_data(c->surface);
  const int stride = cairo_image_surface_get_stride(c->surface);
  for (int y = 0; y < b.height; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * stride);
    for (int x = 0; x < b.width; ++x) {
      uint32_t p = b.pixels[static_cast<size_t>(y) * b.width + x];
      double a = p >> 24;
      double ch[3] = {static_cast<double>((p >> 16) & 255), static_cast<double>((p >> 8) & 255),
                      static_cast<double>(p & 255)};
      double na = std::clamp(a * cx.mult[3] + cx.add[3], 0.0, 255.0);
      uint32_t out = static_cast<uint32_t>(na + 0.5) << 24;
      for (int i = 0; i < 3; ++i) {
        // Each pixel is un-premultiplied, transformed, then re-premultiplied by the new alpha.
        // Example: a=128 and red 64 give straight red 127.5; with the alpha halved to 64, red
        // becomes 127.5*64/255 ≈ 32. A fully transparent pixel has no colour to recover, so its
        // channels start from 0.
        double straight = a > 0 ? ch[i] * 255.0 / a : 0;
        double v = std::clamp(straight * cx.mult[i] + cx.add[i], 0.0, 255.0) * na / 255.0;
        // Rounds to nearest. Channel 0 (red) lands in bits 16–23, channel 1 in bits 8–15 and
        // channel 2 in bits 0–7, matching cairo's ARGB32 word.
        out |= static_cast<uint32_t>(v + 0.5) << (16 - 8 * i);
      }
      row[x] = out;
    }
  }
  cairo_surface_mark_dirty(c->surface);
  // A handful of tints at a time is what movies use; the oldest goes.
  if (caches.size() >= 16) caches.erase(caches.begin());
  caches.push_back(std::move(c));
  return caches.back()->surface;
}


// Sets cairo's source for one fill in shape space; the caller has already set the current matrix.
// Returns false when nothing should be drawn, and the caller then skips the path. Kinds other than
// solid and bitmap take the gradient path.
bool Player::Impl::SetFillSource(cairo_t* cr, const FillStyle& f, const ColorTransform& cx) {
  double c[4];
  if (f.kind == FillKind::Solid) {
    Transformed(f.color, cx, c);
    cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
    return true;
  }
  if (f.kind == FillKind::Bitmap) {
    // The bitmap is looked up as defined at the main timeline's current frame, or at frame 0
    // without a root. A missing id or a character of another kind draws nothing.
    const Character* ch = movie->FindAtFrame(f.bitmapId, root ? root->frame : 0);
    if (!ch || ch->kind != Character::BitmapKind || !ch->bitmap) return false;
    Bitmap& b = *ch->bitmap;
    MakeSurface(&b);
    if (!b.surface || !Invertible(f.matrix)) return false;
    // An identity transform uses the bitmap's own surface; any other transform uses a cached
    // tinted copy.
    cairo_surface_t* s = cx.identity() ? b.surface : Tinted(b, cx);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
    // The fill matrix maps bitmap pixels into shape space, while cairo pattern matrices map user
    // space to pattern space, hence the inverse.
    cairo_matrix_t m = f.matrix.cairo();
    cairo_matrix_invert(&m);
    cairo_pattern_set_matrix(p, &m);
    // Without repeat, PAD stretches the edge pixels outward instead of leaving transparency. The
    // smooth flag chooses GOOD or NEAREST filtering.
    cairo_pattern_set_extend(p, f.repeat ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(p, f.smooth ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    cairo_set_source(cr, p);
    // cairo_set_source holds its own reference, so the pattern can be released here.
    cairo_pattern_destroy(p);
    return true;
  }
  if (f.stops.empty()) return false;
  if (!Invertible(f.matrix)) {
    // A gradient squeezed to nothing shows its last colour.
    Transformed(f.stops.back().color, cx, c);
    cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
    return true;
  }
  // Gradients live in a square from -16384 to 16384, placed by the fill matrix. A linear gradient
  // runs left to right across it; a radial one runs from the centre out to radius 16384. A focal
  // gradient shifts its inner centre along x by focal*16384, so focal 0.5 puts it at 8192.
  cairo_pattern_t* p =
      f.kind == FillKind::Linear
          ? cairo_pattern_create_linear(-16384, 0, 16384, 0)
          : cairo_pattern_create_radial(f.kind == FillKind::Focal ? f.focal * 16384.0 : 0, 0, 0, 0,
                                        0, 16384);
  for (size_t i = 0; i < f.stops.size(); ++i) {
    Transformed(f.stops[i].color, cx, c);
    // With interpolation 1, seven extra stops are inserted at eighths of each gap, their colours
    // mixed in linear light and alpha mixed directly. For example, ratios 0 and 0.8 gain stops at
    // 0.1, 0.2 … 0.7.
    if (f.interpolation == 1 && i > 0) {
      // Linear-light interpolation, approximated by extra stops in between.
      double prev[4];
      Transformed(f.stops[i - 1].color, cx, prev);
      const double r0 = f.stops[i - 1].ratio, r1 = f.stops[i].ratio;
      for (int k = 1; k < 8; ++k) {
        double t = k / 8.0, mid[4];
        for (int j = 0; j < 3; ++j)
          mid[j] = LinearToSrgb(SrgbToLinear(prev[j]) + (SrgbToLinear(c[j]) - SrgbToLinear(prev[j])) * t);
        mid[3] = prev[3] + (c[3] - prev[3]) * t;
        cairo_pattern_add_color_stop_rgba(p, r0 + (r1 - r0) * t, mid[0], mid[1], mid[2], mid[3]);
      }
    }
    // The stop itself is added after its in-between stops, so offsets reach cairo in increasing
    // order.
    cairo_pattern_add_color_stop_rgba(p, f.stops[i].ratio, c[0], c[1], c[2], c[3]);
  }
  cairo_matrix_t m = f.matrix.cairo();
  cairo_matrix_invert(&m);
  cairo_pattern_set_matrix(p, &m);
  // Spread 1 reflects and 2 repeats; any other value pads with the end colours.
  cairo_pattern_set_extend(p, f.spread == 1   ? CAIRO_EXTEND_REFLECT
                              : f.spread == 2 ? CAIRO_EXTEND_REPEAT
                                              : CAIRO_EXTEND_PAD);
  cairo_set_source(cr, p);
  cairo_pattern_destroy(p);
  return true;
}

// Within each style group, all fills are drawn and then all lines, so lines cover fills and later
// groups cover earlier ones. Paths stay in twips, and the full matrix maps them to buffer pixels.
void Player::Impl::DrawShape(cairo_t* cr, const Shape& shape, const Matrix& m,
                             const ColorTransform& cx) {
  const Matrix full = stage * m;
  if (!Invertible(full)) return;
  const cairo_matrix_t cm = full.cairo();
  // The square root of the absolute determinant is the average linear scale: 2x by 0.5x gives 1. A
  // 20-twip line at a stage scale of 0.05 therefore strokes 1 pixel wide.
  const double scale = std::sqrt(std::fabs(full.a * full.d - full.b * full.c));
  for (const StyleGroup& g : shape.groups) {
    for (size_t f = 0; f < g.fills.size(); ++f) {
      if (g.fillPaths[f].empty()) continue;
      // The matrix is set again for each fill because the line pass below leaves it at identity.
      cairo_set_matrix(cr, &cm);
      if (!SetFillSource(cr, g.fills[f], cx)) continue;
      cairo_new_path(cr);
      for (const auto& contour : g.fillPaths[f]) AddEdges(cr, contour, true);
      cairo_set_fill_rule(cr, shape.nonZero ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
      cairo_fill(cr);
    }
    for (size_t l = 0; l < g.lines.size(); ++l) {
      if (g.linePaths[l].empty()) continue;
      const LineStyle& ls = g.lines[l];
      cairo_set_matrix(cr, &cm);
      if (ls.hasFill) {
        if (!SetFillSource(cr, ls.fill, cx)) continue;
      } else {
        double c[4];
        Transformed(ls.color, cx, c);
        cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
      }
      cairo_new_path(cr);
      for (const auto& run : g.linePaths[l]) AddEdges(cr, run, IsClosed(run) && !ls.noClose);
      // Widths scale with the object; a hairline stays one pixel wide.
      cairo_identity_matrix(cr);
      // The path was built under the shape's matrix. Switching to identity makes the width count
      // in buffer pixels, so a non-uniform scale does not stretch the pen.
      cairo_set_line_width(cr, std::max(1.0, ls.width * scale));
      // cairo has a single cap for both ends, so the start cap serves for both.
      cairo_set_line_cap(cr, Cap(ls.startCap));
      // Join 1 is bevel and 2 is miter; anything else is round. The miter limit is kept at 1 or
      // more.
      cairo_set_line_join(cr, ls.join == 1   ? CAIRO_LINE_JOIN_BEVEL
                              : ls.join == 2 ? CAIRO_LINE_JOIN_MITER
                                             : CAIRO_LINE_JOIN_ROUND);
      cairo_set_miter_limit(cr, std::max(1.0f, ls.miterLimit));
      cairo_stroke(cr);
    }
  }
  // The context is left at identity; the next caller sets its own matrix.
  cairo_identity_matrix(cr);
}

// Builds each record's glyph outlines into one path and fills it in the record's colour. With
// clipOnly, outlines from all records accumulate in the caller's path unfilled, for the caller to
// clip with. A glyph index beyond the font draws nothing but still advances x.
void Player::Impl::DrawText(cairo_t* cr, const Text& text, const Matrix& m,
                            const ColorTransform& cx, bool clipOnly) {
  const Matrix base = stage * m * text.matrix;
  for (const TextRecord& rec : text.records) {
    const Character* ch = movie->Find(rec.fontId);
    if (!ch || ch->kind != Character::FontKind) {
      WarnOnce("text in a font that is not defined");
      continue;
    }
    const Font& font = *ch->font;
    // Glyph outlines are in units of emSize per em. For example, emSize 1024 and height 240 twips
    // give a scale of 0.234375.
    const double scale = rec.height / font.emSize;
    if (!clipOnly) cairo_new_path(cr);
    double x = rec.x;
    for (const auto& [index, advance] : rec.glyphs) {
      if (index < font.glyphs.size()) {
        Matrix g;
        g.a = g.d = scale;
        g.tx = x;
        g.ty = rec.y;
        const Matrix full = base * g;
        if (Invertible(full)) {
          cairo_matrix_t cm = full.cairo();
          cairo_set_matrix(cr, &cm);
          for (const StyleGroup& sg : font.glyphs[index].shape.groups)
            for (const auto& paths : sg.fillPaths)
              for (const auto& contour : paths) AddEdges(cr, contour, true);
        }
      }
      x += advance;
    }
    cairo_identity_matrix(cr);
    if (clipOnly) continue;
    double c[4];
    Transformed(rec.color, cx, c);
    cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
    // Glyphs fill even-odd, so the counters of letters stay open.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr);
  }
}

namespace {

// The plain text of an HTML text field: tags dropped, line breaks for
// <br> and paragraph ends, the common entities decoded.
std::string StripHtml(const std::string& html) {
  std::string out;
  for (size_t i = 0; i < html.size(); ++i) {
    // A '<' with no closing '>' drops the unterminated tag and everything after it.
    if (html[i] == '<') {
      size_t end = html.find('>', i);
      if (end == std::string::npos) break;
      std::string tag = Lower(html.substr(i + 1, end - i - 1));
      // Tags are matched lower-cased: any tag beginning with "br", and "/p", become a newline; all
      // other tags vanish.
      if (tag.rfind("br", 0) == 0 || tag == "/p") out.push_back('\n');
      i = end;
    } else if (html[i] == '&') {
      // Only these six entities are decoded. Any other keeps its '&', and the rest passes through
      // as text, so "&copy;" stays as written.
      static const std::pair<const char*, char> entities[] = {
          {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&nbsp;", ' '}};
      bool done = false;
      for (auto& [name, c] : entities)
        if (html.compare(i, strlen(name), name) == 0) {
          out.push_back(c);
          // This skips to the entity's last character; the loop's ++i then steps past it.
          i += strlen(name) - 1;
          done = true;
          break;
        }
      if (!done) out.push_back('&');
    } else {
      out.push_back(html[i]);
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The three generic names and the empty name map to generic families; other names pass through.
// The result points into `name`, so it is valid only while that string lives.
const char* DeviceFontFamily(const std::string& name) {
  if (name == "_sans" || name.empty()) return "sans-serif";
  if (name == "_serif") return "serif";
  if (name == "_typewriter") return "monospace";
  return name.c_str();
}

// Splits on line ends and, with word wrap, at spaces before `width`.
template <class Measure>
std::vector<std::string> Lines(const std::string& text, bool multiline, bool wrap, double width,
                               Measure measure) {
  std::vector<std::string> lines;
  std::string line;
  std::vector<std::string> paragraphs;
  size_t start = 0;
  // Paragraphs split at "\r", "\n" or "\r\n", the last counted once. So "a\r\nb" gives "a" and
  // "b", "a\n\nb" gives "a", "" and "b", and a trailing line end adds an empty paragraph.
  while (true) {
    size_t end = text.find_first_of("\r\n", start);
    paragraphs.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  // A single-line field joins the paragraphs with nothing between them, so "a\nb" shows as "ab".
  if (!multiline) {
    std::string joined;
    for (auto& p : paragraphs) joined += p;
    paragraphs = {joined};
  }
  for (const std::string& p : paragraphs) {
    if (!wrap) {
      lines.push_back(p);
      continue;
    }
    std::string current;
    size_t i = 0;
    // Greedy wrapping: words are added while the measured line fits. A word wider than the line is
    // never split and gets a line of its own, since the first word of a line is always taken.
    while (i <= p.size()) {
      size_t space = p.find(' ', i);
      std::string word = p.substr(i, space == std::string::npos ? std::string::npos : space - i);
      std::string candidate = current.empty() ? word : current + " " + word;
      if (!current.empty() && measure(candidate) > width) {
        lines.push_back(current);
        current = word;
      } else {
        current = candidate;
      }
      if (space == std::string::npos) break;
      i = space + 1;
    }
    // The last line of each paragraph is pushed even when empty, so blank paragraphs keep their
    // height.
    lines.push_back(current);
  }
  return lines;
}

}  // namespace

void Player::Impl::DrawEditText(cairo_t* cr, const EditText& e, TimelineState& owner,
                                const Matrix& m, const ColorTransform& cx) {
  std::string text = e.text;
  if (!e.variable.empty()) {
    // A field bound to a variable shows the variable once it is set.
    std::string name = e.variable;
    // A colon divides a target path from the name, as in "/clip:count", with the path resolved
    // from the field's own timeline. If it resolves to nothing, the field's own text stays.
    TimelineState* t = &owner;
    size_t colon = name.rfind(':');
    if (colon != std::string::npos) {
      auto found = Resolve(Find(&owner), name.substr(0, colon));
      t = found.get();
      name = name.substr(colon + 1);
    }
    if (t) {
      // Variables are stored under lower-case names, and the value is converted using the movie's
      // version rules.
      auto it = t->variables.find(Lower(name));
      if (it != t->variables.end()) text = ToText(it->second, movie->version);
    }
  }
  // A field shows at most this much (a longer text would only cost time).
  if (text.size() > 65536) text.resize(65536);
  if (e.html) text = StripHtml(text);
  if (e.password) text.assign(text.size(), '*');
  const Matrix full = stage * m;
  if (!Invertible(full)) return;
  // save/restore keeps the clip, matrix and font set below from reaching later instances.
  cairo_save(cr);
  cairo_matrix_t cm = full.cairo();
  cairo_set_matrix(cr, &cm);
  const double x0 = e.bounds.xMin, y0 = e.bounds.yMin;
  const double w = static_cast<double>(e.bounds.xMax) - e.bounds.xMin;
  const double h = static_cast<double>(e.bounds.yMax) - e.bounds.yMin;
  // The border is a white fill with a black 20-twip outline, both under the colour transform.
  if (e.border) {
    cairo_rectangle(cr, x0, y0, w, h);
    double white[4], black[4];
    Transformed(RGBA{255, 255, 255, 255}, cx, white);
    Transformed(RGBA{0, 0, 0, 255}, cx, black);
    cairo_set_source_rgba(cr, white[0], white[1], white[2], white[3]);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, black[0], black[1], black[2], black[3]);
    cairo_set_line_width(cr, 20);
    cairo_stroke(cr);
  }
  // Auto-sized fields are not clipped to their bounds.
  if (!e.autoSize) {
    cairo_rectangle(cr, x0, y0, w, h);
    cairo_clip(cr);
  }
  double c[4];
  Transformed(e.color, cx, c);
  cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
  const double gutter = 40;  // two pixels, as the Flash Player leaves
  // Example: bounds 2000 twips wide from x 0, with no margins, give left 40, right 1960 and 1920
  // twips per line.
  const double left = x0 + gutter + e.leftMargin, right = x0 + w - gutter - e.rightMargin;
  const double lineWidth = right - left;

  const Character* fc = movie->Find(e.fontId);
  const Font* font = fc && fc->kind == Character::FontKind ? fc->font.get() : nullptr;
  // Embedded outlines need the font, the field's flag and at least one glyph; otherwise cairo's
  // toy text API draws the text with a system font.
  const bool outlines = font && e.useOutlines && !font->glyphs.empty();
  if (outlines) {
    const double scale = e.height / font->emSize;
    // Characters without a glyph advance nothing. A glyph without a positive advance takes half an
    // em, which is 120 twips for emSize 1024 at height 240.
    auto advance = [&](unsigned char ch) {
      int g = font->GlyphForCode(ch);
      if (g < 0) return 0.0;
      double a = font->glyphs[g].advance;
      return (a > 0 ? a : font->emSize * 0.5) * scale;
    };
    auto measure = [&](const std::string& s) {
      double sum = 0;
      for (unsigned char ch : s) sum += advance(ch);
      return sum;
    };
    // Without layout data, the ascent is 80% of the height and the descent 20%.
    const double ascent = font->hasLayout ? font->ascent * scale : e.height * 0.8;
    const double descent = font->hasLayout ? font->descent * scale : e.height * 0.2;
    const double lineHeight = ascent + descent + e.leading;
    double y = y0 + gutter + ascent;
    cairo_new_path(cr);
    for (const std::string& line : Lines(text, e.multiline, e.wordWrap, lineWidth, measure)) {
      double lw = measure(line);
      // Align 1 is right and 2 is centred; other values are left-aligned.
      double x = e.align == 1 ? right - lw : e.align == 2 ? left + (lineWidth - lw) / 2 : left;
      for (unsigned char ch : line) {
        int g = font->GlyphForCode(ch);
        if (g >= 0) {
          Matrix gm;
          gm.a = gm.d = scale;
          gm.tx = x;
          gm.ty = y;
          Matrix all = full * gm;
          if (Invertible(all)) {
            cairo_matrix_t am = all.cairo();
            cairo_set_matrix(cr, &am);
            for (const StyleGroup& sg : font->glyphs[g].shape.groups)
              for (const auto& paths : sg.fillPaths)
                for (const auto& contour : paths) AddEdges(cr, contour, true);
          }
        }
        x += advance(ch);
      }
      y += lineHeight;
    }
    // One even-odd fill paints every line at once, in the colour set above.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr);
  } else {
    // Device text through fontconfig.
    std::string family = font ? font->name : "_sans";
    // Bold and italic carry over from the font. The size is the height in twips, because the
    // current matrix maps twips to pixels.
    cairo_select_font_face(cr, DeviceFontFamily(family),
                           font && font->italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           font && font->bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, e.height);
    cairo_font_extents_t fe;
    // Extents are in user units (twips) under the current matrix, matching the bounds.
    cairo_font_extents(cr, &fe);
    auto measure = [&](const std::string& s) {
      cairo_text_extents_t te;
      cairo_text_extents(cr, s.c_str(), &te);
      return te.x_advance;
    };
    double y = y0 + gutter + fe.ascent;
    for (const std::string& line : Lines(text, e.multiline, e.wordWrap, lineWidth, measure)) {
      double lw = measure(line);
      double x = e.align == 1 ? right - lw : e.align == 2 ? left + (lineWidth - lw) / 2 : left;
      cairo_move_to(cr, x, y);
      cairo_show_text(cr, line.c_str());
      y += fe.ascent + fe.descent + e.leading;
    }
  }
  cairo_restore(cr);
}

// The decoder is made on first use and kept in the instance; it decodes the frame named by
// ratioRaw. Each distinct error message is reported once.
void Player::Impl::DrawVideo(cairo_t* cr, Instance& inst, const Matrix& m,
                             const ColorTransform& cx) {
  const VideoStream& v = *inst.character->video;
  if (!inst.video) inst.video = std::make_unique<VideoDecoder>();
  std::string error;
  Bitmap* picture = inst.video->Picture(v, inst.ratioRaw, &error);
  if (!error.empty()) WarnOnce("video: " + error);
  if (!picture || !picture->surface || v.width <= 0 || v.height <= 0) return;
  const Matrix full = stage * m;
  if (!Invertible(full)) return;
  cairo_save(cr);
  cairo_matrix_t cm = full.cairo();
  cairo_set_matrix(cr, &cm);
  // The stream's size in twips, whatever size the pictures decode at.
  cairo_scale(cr, 20.0 * v.width / picture->width, 20.0 * v.height / picture->height);
  cairo_surface_t* s = cx.identity() ? picture->surface : Tinted(*picture, cx);
  cairo_set_source_surface(cr, s, 0, 0);
  // Smoothing picks GOOD filtering; otherwise FAST.
  cairo_pattern_set_filter(cairo_get_source(cr),
                           v.smoothing ? CAIRO_FILTER_GOOD : CAIRO_FILTER_FAST);
  // The rectangle is in picture pixels. A 320x240 stream decoded at 160x120 gets 40 twips per
  // pixel, covering 6400 by 4800 twips.
  cairo_rectangle(cr, 0, 0, picture->width, picture->height);
  cairo_fill(cr);
  cairo_restore(cr);
}

// Adds a clip layer's outline to the current path without filling it. Shapes and morphs add their
// fill contours and texts their glyphs; sprites recurse into children that are not clip layers.
// Line styles are ignored, so strokes do not clip.
void Player::Impl::AddClipPath(cairo_t* cr, Instance& inst, const Matrix& m, int nesting) {
  if (!inst.character || nesting > kMaxDrawNesting) return;
  const Character& ch = *inst.character;
  const Shape* shape = nullptr;
  if (ch.kind == Character::ShapeKind) {
    shape = ch.shape.get();
  } else if (ch.kind == Character::MorphKind) {
    // morphRatio starts at -1, so the shape is built on first use and rebuilt only when the ratio
    // changes; DrawInstance shares this cache.
    if (!inst.morphShape || inst.morphRatio != inst.ratio) {
      inst.morphShape = std::make_unique<Shape>();
      MorphAt(*ch.morph, inst.ratio, inst.morphShape.get());
      inst.morphRatio = inst.ratio;
    }
    shape = inst.morphShape.get();
  } else if (ch.kind == Character::TextKind) {
    DrawText(cr, *ch.text, m, ColorTransform(), true);
    return;
  } else if (ch.kind == Character::SpriteKind && inst.sprite) {
    for (auto& [depth, child] : inst.sprite->displayList)
      if (child.clipDepth == 0) AddClipPath(cr, child, m * child.matrix, nesting + 1);
    return;
  }
  if (!shape) return;
  const Matrix full = stage * m;
  if (!Invertible(full)) return;
  cairo_matrix_t cm = full.cairo();
  cairo_set_matrix(cr, &cm);
  for (const StyleGroup& g : shape->groups)
    for (const auto& paths : g.fillPaths)
      for (const auto& contour : paths) AddEdges(cr, contour, true);
  cairo_identity_matrix(cr);
}

// The caller guarantees inst.character is set. Sprites recurse one nesting level deeper, and edit
// texts get the owning timeline to look up their variable.
void Player::Impl::DrawInstance(cairo_t* cr, Instance& inst, TimelineState& owner,
                                const Matrix& m, const ColorTransform& cx, int nesting) {
  const Character& ch = *inst.character;
  switch (ch.kind) {
    case Character::ShapeKind:
      DrawShape(cr, *ch.shape, m, cx);
      break;
    case Character::MorphKind:
      if (!inst.morphShape || inst.morphRatio != inst.ratio) {
        inst.morphShape = std::make_unique<Shape>();
        MorphAt(*ch.morph, inst.ratio, inst.morphShape.get());
        inst.morphRatio = inst.ratio;
      }
      DrawShape(cr, *inst.morphShape, m, cx);
      break;
    case Character::SpriteKind:
      if (inst.sprite) DrawTimeline(cr, *inst.sprite, m, cx, nesting + 1);
      break;
    case Character::TextKind:
      DrawText(cr, *ch.text, m, cx, false);
      break;
    case Character::EditTextKind:
      DrawEditText(cr, *ch.editText, owner, m, cx);
      break;
    case Character::VideoKind:
      DrawVideo(cr, inst, m, cx);
      break;
    case Character::BitmapKind: {
      // A bitmap placed directly is drawn at one twip per... pixel of 20 twips.
      FillStyle f;
      f.kind = FillKind::Bitmap;
      f.bitmapId = static_cast<uint16_t>(inst.characterId);
      // A scale of 20 makes each bitmap pixel cover 20 twips, so a 100x50 bitmap fills 2000 by
      // 1000 twips from the instance's origin.
      f.matrix.a = f.matrix.d = 20;
      f.repeat = false;
      const Matrix full = stage * m;
      if (!Invertible(full)) break;
      cairo_matrix_t cm = full.cairo();
      cairo_set_matrix(cr, &cm);
      if (SetFillSource(cr, f, cx)) {
        cairo_rectangle(cr, 0, 0, ch.bitmap->width * 20.0, ch.bitmap->height * 20.0);
        cairo_fill(cr);
      }
      cairo_identity_matrix(cr);
      break;
    }
    default:
      break;
  }
}

namespace {
// Blend modes by number; -1 where cairo has no operator for it.
int BlendOperator(int mode) {
  // Mode 2 and unlisted numbers give -1.
  switch (mode) {
    case 3: return CAIRO_OPERATOR_MULTIPLY;
    case 4: return CAIRO_OPERATOR_SCREEN;
    case 5: return CAIRO_OPERATOR_LIGHTEN;
    case 6: return CAIRO_OPERATOR_DARKEN;
    case 7: return CAIRO_OPERATOR_DIFFERENCE;
    case 8: return CAIRO_OPERATOR_ADD;
    case 13: return CAIRO_OPERATOR_OVERLAY;
    case 14: return CAIRO_OPERATOR_HARD_LIGHT;
    default: return -1;
  }
}
}  // namespace

// Walks depths from the bottom up. A clip layer saves cairo state, clips and records its
// clipDepth; instances up to that depth draw clipped. For example, depth 1 with clipDepth 5 clips
// depths 2–5, and state is restored before depth 6.
void Player::Impl::DrawTimeline(cairo_t* cr, TimelineState& t, const Matrix& m,
                                const ColorTransform& cx, int nesting) {
  if (nesting > kMaxDrawNesting) return;
  std::vector<int> clips;  // open clip layers: the last depth each covers
  for (auto& [depth, inst] : t.displayList) {
    // Clips close innermost first, matching cairo's save/restore stack.
    while (!clips.empty() && depth > clips.back()) {
      cairo_restore(cr);
      clips.pop_back();
    }
    if (!inst.character) continue;
    const Matrix im = m * inst.matrix;
    if (inst.clipDepth > 0) {
      cairo_save(cr);
      cairo_new_path(cr);
      AddClipPath(cr, inst, im, nesting);
      // Clips always use the winding rule, whatever the shape's own rule.
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
      cairo_clip(cr);
      // Clip layers are never drawn, and they clip even when not visible.
      clips.push_back(inst.clipDepth);
      continue;
    }
    if (!inst.visible) continue;
    const ColorTransform icx = cx * inst.cxform;
    // Modes below 2 draw directly. Mode 2, and modes without an operator, also draw directly, with
    // only the latter warned about.
    if (inst.blendMode >= 2) {
      int op = BlendOperator(inst.blendMode);
      if (op < 0) {
        if (inst.blendMode != 2)
          WarnOnce("blend mode " + std::to_string(inst.blendMode) + " drawn as normal");
        DrawInstance(cr, inst, t, im, icx, nesting);
        continue;
      }
      // The whole instance is drawn into a group first, so its parts blend together as one image.
      cairo_push_group(cr);
      DrawInstance(cr, inst, t, im, icx, nesting);
      cairo_pop_group_to_source(cr);
      cairo_set_operator(cr, static_cast<cairo_operator_t>(op));
      cairo_paint(cr);
      // OVER is restored so later instances composite normally.
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      continue;
    }
    DrawInstance(cr, inst, t, im, icx, nesting);
  }
  // Clip layers still open at the end are closed, balancing every save.
  while (!clips.empty()) {
    cairo_restore(cr);
    clips.pop_back();
  }
}

// Wraps the caller's buffer without copying it. A null buffer, an empty size or a stride shorter
// than a row does nothing.
void Player::Impl::Paint(uint32_t* pixels, int width, int height, int stride, bool background) {
  if (!pixels || width <= 0 || height <= 0 || stride < width * 4) return;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32, width, height, stride);
  cairo_t* cr = cairo_create(surface);
  // Without a movie, the background is white.
  const uint32_t bg = movie ? movie->background : 0xFFFFFF;
  if (background) {
    cairo_set_source_rgb(cr, ((bg >> 16) & 255) / 255.0, ((bg >> 8) & 255) / 255.0,
                         (bg & 255) / 255.0);
  } else {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
  }
  // SOURCE replaces the old pixels, even when filling with transparency.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  if (movie && root) {
    // The whole stage, scaled to fit and centred (the player's "show all").
    const Rect& fr = movie->frameSize;
    const double sw = static_cast<double>(fr.xMax) - fr.xMin;
    const double sh = static_cast<double>(fr.yMax) - fr.yMin;
    if (sw > 0 && sh > 0) {
      // Example: a 11000x8000-twip stage in a 1100x600 buffer gives s = min(0.1, 0.075) = 0.075.
      // The stage is then 825x600 pixels, offset 137.5 pixels across.
      const double s = std::min(width / sw, height / sh);
      stage = Matrix();
      stage.a = stage.d = s;
      // Subtracting xMin*s places the stage's corner at the margin, not twip 0.
      stage.tx = (width - sw * s) / 2 - fr.xMin * s;
      stage.ty = (height - sh * s) / 2 - fr.yMin * s;
      DrawTimeline(cr, *root, Matrix(), ColorTransform(), 0);
    }
  }
  cairo_destroy(cr);
  // The flush puts the drawn pixels into the caller's buffer before the surface is dropped.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

}  // namespace swf
