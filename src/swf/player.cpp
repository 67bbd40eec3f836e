// Timelines: entering frames, the display list, sprites and the clock.
#include "swf/player.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "platform/files.h"
#include "swf/player_impl.h"

namespace swf {

namespace {
// Sprites inside sprites deeper than this are not instantiated (a movie
// whose sprite places itself would otherwise recurse for ever).
constexpr int kMaxNesting = 32;
// Actions queued by one frame, and the frames one AdvanceTo may play.
constexpr size_t kMaxPendingRuns = 10000;
// Sprite instances alive at once (a sprite placing two copies of a sprite
// that places two copies... grows without bound otherwise).
constexpr size_t kMaxSprites = 4096;
// Frames entered by one step of the movie, jumps included.
constexpr size_t kMaxFramesPerStep = 200000;
}  // namespace

bool Player::Impl::OverBudget() {
  if (framesApplied <= kMaxFramesPerStep) return false;
  WarnOnce("frame jumps take too long; the rest of this frame's actions are skipped");
  return true;
}

std::shared_ptr<TimelineState> Player::Impl::NewSprite() {
  if (*liveSprites >= kMaxSprites) {
    WarnOnce("too many sprites at once; the rest are left out");
    return nullptr;
  }
  ++*liveSprites;
  std::shared_ptr<size_t> count = liveSprites;
  return std::shared_ptr<TimelineState>(new TimelineState, [count](TimelineState* t) {
    --*count;
    delete t;
  });
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---------------------------------------------------------------------------
// Frames and the display list

void Player::Impl::ApplyFrame(const std::shared_ptr<TimelineState>& t, int frame,
                              std::map<uint16_t, Instance>* previous, bool runActions) {
  if (frame < 0 || frame >= t->frameCount()) return;
  ++framesApplied;
  for (const ControlRecord& c : t->timeline->frames[frame]) {
    if (c.kind == ControlRecord::Remove) {
      t->displayList.erase(c.place.depth);
      continue;
    }
    if (c.kind == ControlRecord::Action) {
      if (runActions) pending.push_back({t, &c.actions});
      continue;
    }
    const PlaceRecord& p = c.place;
    auto it = t->displayList.find(p.depth);
    Instance* inst = nullptr;
    if (p.hasCharacter && !(p.move && it != t->displayList.end() &&
                            it->second.characterId == p.characterId)) {
      const Character* ch = movie->Find(p.characterId);
      if (!ch) {
        WarnOnce("character " + std::to_string(p.characterId & 0xFFFF) +
                 " placed but never defined");
        continue;
      }
      Instance fresh;
      // Going back in time keeps an object that the same record placed.
      bool reused = false;
      if (previous) {
        auto old = previous->find(p.depth);
        if (old != previous->end() && old->second.characterId == p.characterId &&
            old->second.placedFrame == frame) {
          fresh = std::move(old->second);
          previous->erase(old);
          reused = true;
        }
      }
      if (!reused) {
        fresh.characterId = p.characterId;
        fresh.character = ch;
        fresh.placedFrame = frame;
        fresh.bornTick = tick;
        if (p.move && it != t->displayList.end()) {
          // A replaced character keeps the old placement unless given anew.
          fresh.matrix = it->second.matrix;
          fresh.cxform = it->second.cxform;
          fresh.name = it->second.name;
          fresh.ratio = it->second.ratio;
          fresh.ratioRaw = it->second.ratioRaw;
          fresh.clipDepth = it->second.clipDepth;
        }
      }
      t->displayList[p.depth] = std::move(fresh);
      inst = &t->displayList[p.depth];
      if (!reused && ch->kind == Character::SpriteKind) {
        if (t->nesting + 1 > kMaxNesting) {
          WarnOnce("sprites nested too deep; the inner ones are left out");
        } else if ((inst->sprite = NewSprite())) {
          inst->sprite->timeline = ch->sprite.get();
          inst->sprite->parent = t.get();
          inst->sprite->nesting = t->nesting + 1;
        }
      }
    } else {
      if (it == t->displayList.end()) continue;  // a move of nothing
      inst = &it->second;
    }
    if (p.hasMatrix) inst->matrix = p.matrix;
    if (p.hasCxform) inst->cxform = p.cxform;
    if (p.hasRatio) {
      inst->ratio = p.ratio;
      inst->ratioRaw = p.ratioRaw;
    }
    if (p.hasName) {
      inst->name = p.name;
      if (inst->sprite) inst->sprite->name = p.name;
    }
    if (p.hasClipDepth) inst->clipDepth = p.clipDepth;
    if (p.hasBlend) inst->blendMode = p.blendMode;
    if (p.hasVisible) inst->visible = p.visible;
    if (inst->sprite && inst->sprite->frame < 0) {
      inst->sprite->name = inst->name;
      EnterFrame(inst->sprite, 0, runActions);
    }
  }
}

void Player::Impl::EnterFrame(const std::shared_ptr<TimelineState>& t, int frame,
                              bool runActions) {
  t->frame = frame;
  ApplyFrame(t, frame, nullptr, runActions);
}

void Player::Impl::GotoFrame(const std::shared_ptr<TimelineState>& t, int frame,
                             bool runActions) {
  const int count = t->frameCount();
  if (count <= 0) return;
  if (frame < 0) frame = 0;
  if (frame >= count) frame = count - 1;
  if (frame == t->frame) return;
  if (frame > t->frame) {
    // Forward: the frames between are passed through without their actions.
    for (int f = t->frame + 1; f <= frame && !OverBudget(); ++f) {
      t->frame = f;
      ApplyFrame(t, f, nullptr, runActions && f == frame);
    }
    return;
  }
  // Backward: the display list is built again from the first frame.
  std::map<uint16_t, Instance> previous;
  previous.swap(t->displayList);
  for (int f = 0; f <= frame && !OverBudget(); ++f) {
    t->frame = f;
    ApplyFrame(t, f, &previous, runActions && f == frame);
  }
}

void Player::Impl::AdvanceTimeline(const std::shared_ptr<TimelineState>& t) {
  if (t->playing) {
    const int count = t->frameCount();
    int next = t->frame + 1;
    if (next >= count) {
      const bool isRoot = t.get() == root.get();
      if (isRoot && !loop) {
        t->playing = false;
        next = t->frame;
      } else {
        next = 0;
      }
    }
    if (next != t->frame) GotoFrame(t, next, true);
  }
  // Then the sprites on the display list, in depth order; those placed by
  // this very frame have just shown their first frame.
  std::vector<std::shared_ptr<TimelineState>> children;
  for (auto& [depth, inst] : t->displayList)
    if (inst.sprite && inst.bornTick != tick) children.push_back(inst.sprite);
  for (auto& child : children) AdvanceTimeline(child);
}

void Player::Impl::RunPending() {
  size_t runs = 0;
  while (!pending.empty()) {
    PendingActions p = pending.front();
    pending.pop_front();
    if (++runs > kMaxPendingRuns || OverBudget()) {
      WarnOnce("frame actions keep jumping between frames; stopped");
      pending.clear();
      break;
    }
    if (auto target = p.target.lock()) RunActions(target, *p.code);
  }
}

void Player::Impl::Restart() {
  pending.clear();
  tick = 0;
  ticksDone = 0;
  elapsed = 0;
  random = 1;
  root.reset();
  if (!movie) return;
  framesApplied = 0;
  root = std::make_shared<TimelineState>();
  root->timeline = &movie->root;
  root->name = "_root";
  EnterFrame(root, 0, true);
  RunPending();
}

void Player::Impl::Step() {
  if (!root) return;
  ++tick;
  framesApplied = 0;
  AdvanceTimeline(root);
  RunPending();
}

std::shared_ptr<TimelineState> Player::Impl::Find(TimelineState* t) const {
  if (!t) return nullptr;
  if (t == root.get()) return root;
  if (auto parent = Find(t->parent))
    for (auto& [depth, inst] : parent->displayList)
      if (inst.sprite.get() == t) return inst.sprite;
  return nullptr;
}

// Paths: "/a/b", "a/b", "_root.a.b", "../a", "_parent.a", "this"; names
// compare without regard to case, as in the Flash Player.
std::shared_ptr<TimelineState> Player::Impl::Resolve(const std::shared_ptr<TimelineState>& from,
                                                     const std::string& path) const {
  std::shared_ptr<TimelineState> t = from;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    t = root;
    i = 1;
  }
  while (t && i < path.size()) {
    size_t end = path.find_first_of("/.", i);
    if (end == std::string::npos) end = path.size();
    // "../" is one step up, not a "." separator followed by ".".
    if (path.compare(i, 2, "..") == 0 && (i + 2 == path.size() || path[i + 2] == '/')) end = i + 2;
    std::string part = Lower(path.substr(i, end - i));
    i = end + 1;
    if (part.empty() || part == "this") continue;
    if (part == "_root" || part == "_level0") {
      t = root;
    } else if (part == ".." || part == "_parent") {
      t = Find(t->parent);
    } else {
      std::shared_ptr<TimelineState> next;
      for (auto& [depth, inst] : t->displayList)
        if (inst.sprite && Lower(inst.name) == part) {
          next = inst.sprite;
          break;
        }
      t = next;
    }
  }
  return t;
}

// ---------------------------------------------------------------------------

Player::Player() : impl_(std::make_unique<Impl>()) {}
Player::~Player() = default;

void Player::SetWarningSink(WarningSink sink) { impl_->warn = std::move(sink); }

bool Player::LoadFile(const std::string& path) {
  Unload();
  // Only a regular file, read up to its size on disk: a FIFO or a device
  // named as a movie is refused (with an "ERR: " line) instead of blocking.
  // A compressed movie is at most its declared size; the file itself can be
  // no larger than that plus its header.
  std::vector<uint8_t> data;
  switch (ReadShowFile(path.c_str(), &data, int64_t(kMaxMovieBytes) + 8, "movie")) {
    case ReadResult::Ok: break;
    case ReadResult::Missing: impl_->Warn("cannot open " + path); return false;
    case ReadResult::Refused: return false;
  }
  return LoadMemory(data.data(), data.size());
}

bool Player::LoadMemory(const uint8_t* data, size_t size) {
  Unload();
  impl_->movie = ParseMovie(data, size, impl_->warn);
  if (!impl_->movie) return false;
  impl_->Restart();
  return true;
}

void Player::Unload() {
  impl_->tints.clear();
  impl_->pending.clear();
  impl_->root.reset();
  impl_->movie.reset();
  impl_->warnedOnce.clear();
}

bool Player::loaded() const { return impl_->movie != nullptr; }
int Player::version() const { return impl_->movie ? impl_->movie->version : 0; }
int Player::frameCount() const {
  return impl_->movie ? static_cast<int>(impl_->movie->root.frames.size()) : 0;
}

float Player::frameRate() const {
  if (!impl_->movie) return 0;
  // A rate of 0 (as fast as possible) is played at 12 frames per second so
  // that the picture stays tied to the clock.
  float r = impl_->movie->frameRate;
  return r > 0 ? r : 12.0f;
}

int Player::stageWidth() const {
  if (!impl_->movie) return 0;
  const Rect& r = impl_->movie->frameSize;
  return static_cast<int>((static_cast<int64_t>(r.xMax) - r.xMin) / 20);
}

int Player::stageHeight() const {
  if (!impl_->movie) return 0;
  const Rect& r = impl_->movie->frameSize;
  return static_cast<int>((static_cast<int64_t>(r.yMax) - r.yMin) / 20);
}

uint32_t Player::backgroundColor() const {
  return impl_->movie ? impl_->movie->background : 0xFFFFFFu;
}

void Player::Restart() { impl_->Restart(); }

void Player::AdvanceTo(double seconds) {
  Impl& d = *impl_;
  if (!d.root) return;
  const double rate = frameRate();
  if (!(seconds >= 0)) seconds = 0;
  if (seconds > 1e9) seconds = 1e9;  // some thirty years: keeps the frame count an integer
  uint64_t due = static_cast<uint64_t>(std::floor(seconds * rate + 1e-6));
  if (due < d.ticksDone) {
    // The clock went back (a new clock origin): play on from here.
    d.ticksDone = due;
    return;
  }
  // A long pause (a stalled show) catches up by at most ten seconds of
  // frames; the frames before are dropped.
  const uint64_t most = static_cast<uint64_t>(rate * 10) + 1;
  if (due - d.ticksDone > most) d.ticksDone = due - most;
  while (d.ticksDone < due) {
    d.Step();
    ++d.ticksDone;
  }
  d.elapsed = seconds;
}

void Player::Step() { impl_->Step(); }
int Player::currentFrame() const { return impl_->root ? impl_->root->frame : 0; }
bool Player::playing() const { return impl_->root && impl_->root->playing; }
void Player::SetLoop(bool loop) { impl_->loop = loop; }
bool Player::loop() const { return impl_->loop; }

void Player::Paint(uint32_t* pixels, int width, int height, int strideBytes, bool background) {
  impl_->Paint(pixels, width, height, strideBytes, background);
}

std::string Player::GetVariable(const std::string& path) const {
  if (!impl_->root) return std::string();
  std::shared_ptr<TimelineState> t = impl_->root;
  std::string name = path;
  size_t colon = path.rfind(':');
  if (colon != std::string::npos) {
    t = impl_->Resolve(impl_->root, path.substr(0, colon));
    name = path.substr(colon + 1);
  }
  if (!t) return std::string();
  auto it = t->variables.find(Lower(name));
  return it == t->variables.end() ? std::string() : ToText(it->second, version());
}

int Player::SpriteFrame(const std::string& path) const {
  if (!impl_->root) return -1;
  auto t = impl_->Resolve(impl_->root, path);
  return t ? t->frame : -1;
}

}  // namespace swf
