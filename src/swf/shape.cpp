// From edge records to drawable paths. An SWF edge names the fill on each
// of its sides (fill style 0 on the left, 1 on the right); each fill's
// edges, turned so that the fill lies on one side, are chained end to start
// into closed contours. Lines are the runs of connected edges per style.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "swf/movie.h"

namespace swf {
namespace {

Edge Reversed(const Edge& e) { return Edge{e.x1, e.y1, e.cx, e.cy, e.x0, e.y0, e.curved}; }

uint64_t PointKey(float x, float y) {
  uint32_t a, b;
  memcpy(&a, &x, 4);
  memcpy(&b, &y, 4);
  return (static_cast<uint64_t>(a) << 32) | b;
}

// Chains edges into contours; an edge without a continuation ends its
// contour open (the fill closes it with a straight line).
std::vector<std::vector<Edge>> Chain(const std::vector<Edge>& edges) {
  std::vector<std::vector<Edge>> contours;
  std::unordered_multimap<uint64_t, size_t> byStart;
  byStart.reserve(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) byStart.emplace(PointKey(edges[i].x0, edges[i].y0), i);
  std::vector<bool> used(edges.size(), false);
  for (size_t first = 0; first < edges.size(); ++first) {
    if (used[first]) continue;
    std::vector<Edge> contour;
    size_t i = first;
    const uint64_t startKey = PointKey(edges[first].x0, edges[first].y0);
    while (true) {
      used[i] = true;
      contour.push_back(edges[i]);
      const uint64_t endKey = PointKey(edges[i].x1, edges[i].y1);
      if (endKey == startKey) break;
      size_t next = SIZE_MAX;
      auto range = byStart.equal_range(endKey);
      for (auto it = range.first; it != range.second; ++it)
        if (!used[it->second] && (next == SIZE_MAX || it->second < next)) next = it->second;
      if (next == SIZE_MAX) break;
      i = next;
    }
    contours.push_back(std::move(contour));
  }
  return contours;
}

struct GroupEdges {
  std::vector<std::vector<Edge>> fills;  // per fill style
  std::vector<std::vector<Edge>> lines;  // per line style, in record order
  std::vector<std::vector<size_t>> lineBreaks;  // where a new run starts
};

void Finish(const StyleSet& set, GroupEdges& g, Shape* out) {
  StyleGroup group;
  group.fills = set.fills;
  group.lines = set.lines;
  group.fillPaths.resize(set.fills.size());
  for (size_t f = 0; f < set.fills.size(); ++f) group.fillPaths[f] = Chain(g.fills[f]);
  group.linePaths.resize(set.lines.size());
  for (size_t l = 0; l < set.lines.size(); ++l) {
    const std::vector<Edge>& edges = g.lines[l];
    std::vector<Edge> run;
    for (size_t i = 0; i < edges.size(); ++i) {
      bool joined = !run.empty() && run.back().x1 == edges[i].x0 && run.back().y1 == edges[i].y0 &&
                    !std::binary_search(g.lineBreaks[l].begin(), g.lineBreaks[l].end(), i);
      if (!joined && !run.empty()) {
        group.linePaths[l].push_back(std::move(run));
        run.clear();
      }
      run.push_back(edges[i]);
    }
    if (!run.empty()) group.linePaths[l].push_back(std::move(run));
  }
  out->groups.push_back(std::move(group));
}

}  // namespace

void AssembleShape(const std::vector<ShapeRecord>& records, const std::vector<StyleSet>& sets,
                   Shape* out) {
  out->groups.clear();
  if (sets.empty()) return;
  size_t current = 0;
  auto fresh = [&](size_t s) {
    GroupEdges g;
    g.fills.resize(sets[s].fills.size());
    g.lines.resize(sets[s].lines.size());
    g.lineBreaks.resize(sets[s].lines.size());
    return g;
  };
  GroupEdges g = fresh(0);
  int fill0 = 0, fill1 = 0, line = 0;
  bool moved = false;
  for (const ShapeRecord& r : records) {
    if (!r.isEdge) {
      if (r.newStyles >= 0 && static_cast<size_t>(r.newStyles) < sets.size()) {
        Finish(sets[current], g, out);
        current = static_cast<size_t>(r.newStyles);
        g = fresh(current);
        fill0 = fill1 = line = 0;
      }
      if (r.fill0 >= 0) fill0 = r.fill0;
      if (r.fill1 >= 0) fill1 = r.fill1;
      if (r.line >= 0) line = r.line;
      moved = true;
      continue;
    }
    const StyleSet& set = sets[current];
    // Indices past the style arrays are ignored rather than trusted.
    if (fill0 > 0 && static_cast<size_t>(fill0) <= set.fills.size())
      g.fills[fill0 - 1].push_back(Reversed(r.edge));
    if (fill1 > 0 && static_cast<size_t>(fill1) <= set.fills.size())
      g.fills[fill1 - 1].push_back(r.edge);
    if (line > 0 && static_cast<size_t>(line) <= set.lines.size()) {
      if (moved) g.lineBreaks[line - 1].push_back(g.lines[line - 1].size());
      g.lines[line - 1].push_back(r.edge);
    }
    moved = false;
  }
  Finish(sets[current], g, out);
}

namespace {

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

uint8_t LerpByte(uint8_t a, uint8_t b, float t) {
  return static_cast<uint8_t>(std::clamp(Lerp(a, b, t) + 0.5f, 0.0f, 255.0f));
}

RGBA LerpColor(const RGBA& a, const RGBA& b, float t) {
  return RGBA{LerpByte(a.r, b.r, t), LerpByte(a.g, b.g, t), LerpByte(a.b, b.b, t),
              LerpByte(a.a, b.a, t)};
}

Matrix LerpMatrix(const Matrix& a, const Matrix& b, float t) {
  Matrix m;
  m.a = a.a + (b.a - a.a) * t;
  m.b = a.b + (b.b - a.b) * t;
  m.c = a.c + (b.c - a.c) * t;
  m.d = a.d + (b.d - a.d) * t;
  m.tx = a.tx + (b.tx - a.tx) * t;
  m.ty = a.ty + (b.ty - a.ty) * t;
  return m;
}

FillStyle LerpFill(const FillStyle& a, const FillStyle& b, float t) {
  FillStyle f = a;
  f.color = LerpColor(a.color, b.color, t);
  f.matrix = LerpMatrix(a.matrix, b.matrix, t);
  for (size_t i = 0; i < f.stops.size() && i < b.stops.size(); ++i) {
    f.stops[i].ratio = Lerp(a.stops[i].ratio, b.stops[i].ratio, t);
    f.stops[i].color = LerpColor(a.stops[i].color, b.stops[i].color, t);
  }
  return f;
}

}  // namespace

void MorphAt(const MorphShape& m, float ratio, Shape* out) {
  const float t = std::clamp(ratio, 0.0f, 1.0f);
  StyleSet set;
  for (size_t i = 0; i < m.startFills.size(); ++i)
    set.fills.push_back(LerpFill(m.startFills[i], m.endFills[i], t));
  for (size_t i = 0; i < m.startLines.size(); ++i) {
    LineStyle l = m.startLines[i];
    const LineStyle& e = m.endLines[i];
    l.width = Lerp(l.width, e.width, t);
    l.color = LerpColor(l.color, e.color, t);
    if (l.hasFill) l.fill = LerpFill(l.fill, e.fill, t);
    set.lines.push_back(l);
  }
  // The end shape lists the same edges in the same order; a straight edge
  // on one side and a curve on the other blend through the straight edge's
  // midpoint, which is its control point.
  std::vector<const Edge*> ends;
  for (const ShapeRecord& r : m.endEdges)
    if (r.isEdge) ends.push_back(&r.edge);
  std::vector<ShapeRecord> records;
  records.reserve(m.startEdges.size());
  size_t n = 0;
  for (const ShapeRecord& r : m.startEdges) {
    ShapeRecord rec = r;
    if (r.isEdge) {
      const Edge& a = r.edge;
      const Edge& b = n < ends.size() ? *ends[n] : r.edge;
      ++n;
      rec.edge = Edge{Lerp(a.x0, b.x0, t), Lerp(a.y0, b.y0, t), Lerp(a.cx, b.cx, t),
                      Lerp(a.cy, b.cy, t), Lerp(a.x1, b.x1, t), Lerp(a.y1, b.y1, t),
                      a.curved || b.curved};
    }
    rec.newStyles = -1;
    records.push_back(rec);
  }
  std::vector<StyleSet> sets{std::move(set)};
  out->bounds = m.startBounds;
  AssembleShape(records, sets, out);
}

}  // namespace swf
