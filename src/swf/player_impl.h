// Inside the player: timeline states, display lists, the action machine and
// the painter share these types.
#pragma once
#include <cairo.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "swf/movie.h"
#include "swf/player.h"
#include "swf/video.h"

namespace swf {

struct Value {
  enum Type { Undefined, Null, Bool, Number, String } type = Undefined;
  double number = 0;
  std::string text;
  static Value Num(double d) {
    Value v;
    v.type = Number;
    v.number = d;
    return v;
  }
  static Value Str(std::string s) {
    Value v;
    v.type = String;
    v.text = std::move(s);
    return v;
  }
  static Value Boolean(bool b) {
    Value v;
    v.type = Bool;
    v.number = b ? 1 : 0;
    return v;
  }
};

struct TimelineState;
struct TintCache;

struct Instance {
  uint32_t characterId = 0;
  const Character* character = nullptr;
  Matrix matrix;
  ColorTransform cxform;
  float ratio = 0;
  int ratioRaw = 0;
  std::string name;
  uint16_t clipDepth = 0;
  int blendMode = 0;
  bool visible = true;
  int placedFrame = 0;   // frame of the timeline that placed it
  uint64_t bornTick = 0;
  std::shared_ptr<TimelineState> sprite;
  // A morph's shape at the ratio last drawn.
  std::unique_ptr<Shape> morphShape;
  float morphRatio = -1;
  std::unique_ptr<VideoDecoder> video;
};

struct TimelineState {
  const Timeline* timeline = nullptr;
  int frame = -1;  // -1 before the first frame is entered
  bool playing = true;
  std::string name;
  TimelineState* parent = nullptr;
  int nesting = 0;
  std::map<uint16_t, Instance> displayList;  // by depth
  std::map<std::string, Value> variables;    // lower-case names
  int frameCount() const { return timeline ? static_cast<int>(timeline->frames.size()) : 0; }
};

struct PendingActions {
  std::weak_ptr<TimelineState> target;
  const std::vector<uint8_t>* code = nullptr;
};

struct Player::Impl {
  WarningSink warn;
  std::unique_ptr<Movie> movie;
  std::shared_ptr<TimelineState> root;
  bool loop = true;
  uint64_t tick = 0;       // frames stepped since Restart
  uint64_t ticksDone = 0;  // for AdvanceTo
  double elapsed = 0;      // seconds of movie time at the last AdvanceTo
  uint32_t random = 1;
  std::deque<PendingActions> pending;
  // Sprite timelines alive, shared with their deleters.
  std::shared_ptr<size_t> liveSprites = std::make_shared<size_t>(0);
  // Frames entered since the last Step (jumps replay frames; a movie that
  // jumps back and forth without end is stopped by this budget).
  size_t framesApplied = 0;
  bool OverBudget();
  std::shared_ptr<TimelineState> NewSprite();
  std::set<std::string> warnedOnce;

  void Warn(const std::string& s) {
    if (warn) warn(s);
  }
  void WarnOnce(const std::string& s) {
    if (warnedOnce.insert(s).second) Warn(s);
  }

  // Timelines (player.cpp)
  void Restart();
  void Step();
  void EnterFrame(const std::shared_ptr<TimelineState>& t, int frame, bool runActions);
  void GotoFrame(const std::shared_ptr<TimelineState>& t, int frame, bool runActions);
  void ApplyFrame(const std::shared_ptr<TimelineState>& t, int frame,
                  std::map<uint16_t, Instance>* previous, bool runActions);
  void AdvanceTimeline(const std::shared_ptr<TimelineState>& t);
  void RunPending();
  std::shared_ptr<TimelineState> Resolve(const std::shared_ptr<TimelineState>& from,
                                         const std::string& path) const;
  std::shared_ptr<TimelineState> Find(TimelineState* t) const;

  // Actions (actions.cpp)
  void RunActions(const std::shared_ptr<TimelineState>& owner, const std::vector<uint8_t>& code);

  // Painting (render.cpp)
  void Paint(uint32_t* pixels, int width, int height, int stride, bool background);
  void DrawTimeline(cairo_t* cr, TimelineState& t, const Matrix& m, const ColorTransform& cx,
                    int nesting);
  void DrawInstance(cairo_t* cr, Instance& inst, TimelineState& owner, const Matrix& m,
                    const ColorTransform& cx, int nesting);
  void AddClipPath(cairo_t* cr, Instance& inst, const Matrix& m, int nesting);
  void DrawShape(cairo_t* cr, const Shape& shape, const Matrix& m, const ColorTransform& cx);
  void DrawText(cairo_t* cr, const Text& text, const Matrix& m, const ColorTransform& cx,
                bool clipOnly);
  void DrawEditText(cairo_t* cr, const EditText& e, TimelineState& owner, const Matrix& m,
                    const ColorTransform& cx);
  void DrawVideo(cairo_t* cr, Instance& inst, const Matrix& m, const ColorTransform& cx);
  bool SetFillSource(cairo_t* cr, const FillStyle& f, const ColorTransform& cx);
  // A bitmap's pixels under a colour transform (a few kept for reuse).
  cairo_surface_t* Tinted(Bitmap& b, const ColorTransform& cx);
  std::vector<std::shared_ptr<TintCache>> tints;
  Matrix stage;  // twips to pixels of the buffer being painted
};

std::string Lower(std::string s);
std::string ToText(const Value& v, int version);
double ToNumber(const Value& v, int version);

}  // namespace swf
