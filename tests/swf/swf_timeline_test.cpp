// Timelines and actions: frames, sprites, labels, stop, loops, the clock,
// set target and the stack actions of a timeline controller.
#include "swf/swf_test_util.h"

namespace {

// Frame f of the root shows a square of colour `colours[f]` at depth 1.
std::vector<Bytes> ColourFrames(const std::vector<uint32_t>& colours) {
  std::vector<Bytes> tags;
  for (size_t i = 0; i < colours.size(); ++i)
    tags.push_back(RectShape(static_cast<uint16_t>(10 + i), 0, 0, 50, 50, colours[i]));
  for (size_t i = 0; i < colours.size(); ++i) {
    PlaceOpts o;
    o.id = static_cast<int>(10 + i);
    o.move = i > 0;
    Mat none;
    o.matrix = &none;
    tags.push_back(Place(1, o));
    tags.push_back(ShowFrame());
  }
  return tags;
}

uint32_t Square(Played& p) { return At(p.Paint(), 320, 25, 25); }

const uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kBlack = 0xFF000000;

TEST(SwfTimeline, FramesFollowTheClockAndLoop) {
  Played p(Stage(ColourFrames({kRed, kGreen, kBlue}), 10, 'F', 3));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.player.frameCount(), 3);
  EXPECT_FLOAT_EQ(p.player.frameRate(), 10.0f);
  struct { double t; int frame; uint32_t colour; } steps[] = {
      {0.0, 0, kRed}, {0.05, 0, kRed}, {0.1, 1, kGreen}, {0.25, 2, kBlue}, {0.3, 0, kRed},
      {0.75, 1, kGreen},
  };
  for (auto s : steps) {
    p.player.AdvanceTo(s.t);
    EXPECT_EQ(p.player.currentFrame(), s.frame) << s.t;
    EXPECT_EQ(Square(p), s.colour) << s.t;
  }
  p.player.Restart();
  EXPECT_EQ(p.player.currentFrame(), 0);
  EXPECT_EQ(Square(p), kRed);
  p.player.AdvanceTo(0.1);
  EXPECT_EQ(p.player.currentFrame(), 1) << "the clock starts again at Restart";
  // Without looping the movie stops on its last frame.
  p.player.Restart();
  p.player.SetLoop(false);
  p.player.AdvanceTo(1.0);
  EXPECT_EQ(p.player.currentFrame(), 2);
  EXPECT_FALSE(p.player.playing());
}

TEST(SwfTimeline, StopLabelJumpAndGotoFrame) {
  // Frame 0 jumps to the label "end" (frame 3, blue), which stops.
  std::vector<Bytes> tags = ColourFrames({kRed, kGreen, kBlack, kBlue});
  // Insert the actions before the ShowFrame of their frames.
  auto frameEnd = [&](int frame) {
    int seen = -1;
    for (size_t i = 0; i < tags.size(); ++i)
      if (tags[i] == ShowFrame() && ++seen == frame) return i;
    return tags.size();
  };
  tags.insert(tags.begin() + frameEnd(3), DoAction(act::Stop()));
  tags.insert(tags.begin() + frameEnd(3), Label("End"));
  tags.insert(tags.begin() + frameEnd(1), DoAction(act::GotoLabel("end") + act::Play()));
  Played p(Stage(tags, 10, 'F', 4));
  ASSERT_TRUE(p.ok);
  p.player.Step();  // frame 1 runs the jump and plays on
  EXPECT_EQ(p.player.currentFrame(), 3);
  EXPECT_EQ(Square(p), kBlue);
  for (int i = 0; i < 10; ++i) p.player.Step();
  EXPECT_EQ(p.player.currentFrame(), 3) << "stopped";

  // gotoAndStop(3) (0-based 2) from frame 0.
  std::vector<Bytes> t2 = ColourFrames({kRed, kGreen, kBlack});
  t2.insert(t2.begin() + 4, DoAction(act::GotoFrame(2)));
  Played q(Stage(t2, 10, 'F', 3));
  EXPECT_EQ(q.player.currentFrame(), 2);
  EXPECT_EQ(Square(q), kBlack);
  q.player.AdvanceTo(2.0);
  EXPECT_EQ(q.player.currentFrame(), 2);
}

TEST(SwfTimeline, SpritePlaysItsOwnTimelineAndSetTargetStopsIt) {
  // A sprite cycling red, green, blue; the root has two frames.
  std::vector<Bytes> inner;
  for (int i = 0; i < 3; ++i) {
    PlaceOpts o;
    o.id = 10 + i;
    o.move = i > 0;
    Mat none;
    o.matrix = &none;
    inner.push_back(Place(1, o));
    inner.push_back(ShowFrame());
  }
  Mat none;
  PlaceOpts named;
  named.id = 20;
  named.matrix = &none;
  named.name = "Clip";
  std::vector<Bytes> tags = {RectShape(10, 0, 0, 50, 50, kRed), RectShape(11, 0, 0, 50, 50, kGreen),
                             RectShape(12, 0, 0, 50, 50, kBlue), Sprite(20, 3, inner),
                             Place(1, named), ShowFrame(), ShowFrame()};
  Played p(Stage(tags, 10, 'F', 2));
  ASSERT_TRUE(p.ok) << p.AllWarnings();
  EXPECT_EQ(Square(p), kRed);
  p.player.Step();
  EXPECT_EQ(Square(p), kGreen);
  p.player.Step();  // the root loops to frame 0; the sprite stays and plays on
  EXPECT_EQ(p.player.currentFrame(), 0);
  EXPECT_EQ(Square(p), kBlue);
  p.player.Step();
  EXPECT_EQ(Square(p), kRed);
  EXPECT_EQ(p.player.SpriteFrame("/clip"), 0);

  // Now with frame 1 of the root telling the sprite to stop.
  tags[6] = DoAction(act::SetTarget("clip") + act::Stop() + act::SetTarget("")) + ShowFrame();
  Played q(Stage(tags, 10, 'F', 2));
  q.player.Step();
  EXPECT_EQ(Square(q), kGreen);
  for (int i = 0; i < 5; ++i) q.player.Step();
  EXPECT_EQ(Square(q), kGreen) << "the sprite stopped";
  EXPECT_TRUE(q.player.playing()) << "the root did not";
}

TEST(SwfActions, StackActionsDriveACounterLoop) {
  // count = count + 1 every frame; when it reaches 3: gotoFrame2(count)
  // (frame numbers are 1-based: frame index 2) and stop. A version 6 movie,
  // where an unset variable counts as 0.
  // 4 frames: red, green, black, blue.
  Bytes body = act::PushString("count") + act::PushString("count") + act::Op(0x1C) +
               act::PushNumber(1) + act::Op(0x47) + act::Op(0x1D);  // count = count + 1
  // if (!(count < 3)) { gotoAndStop(count) }
  Bytes jumpTarget = act::PushString("count") + act::Op(0x1C) + act::GotoFrame2(false);
  Bytes test = act::PushString("count") + act::Op(0x1C) + act::PushNumber(3) + act::Op(0x48) +
               act::If(static_cast<int16_t>(jumpTarget.size()));
  Bytes code = body + test + jumpTarget;
  std::vector<Bytes> tags = ColourFrames({kRed, kGreen, kBlack, kBlue});
  // Every frame but the last runs the code (before its ShowFrame).
  std::vector<Bytes> withCode;
  int frame = 0;
  for (const Bytes& t : tags) {
    if (t == ShowFrame() && frame++ < 3) withCode.push_back(DoAction(code));
    withCode.push_back(t);
  }
  Played p(Stage(withCode, 10, 'F', 4, 6));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.player.GetVariable("count"), "1");
  p.player.Step();
  EXPECT_EQ(p.player.GetVariable("count"), "2");
  p.player.Step();  // count 3: jump to frame "3" (index 2) and stop
  EXPECT_EQ(p.player.GetVariable("count"), "3");
  EXPECT_EQ(p.player.currentFrame(), 2);
  EXPECT_FALSE(p.player.playing());
  EXPECT_EQ(Square(p), kBlack);
  EXPECT_TRUE(p.warnings.empty()) << p.AllWarnings();
}

TEST(SwfActions, UnknownActionsWarnOncePerMovieAndRunawayLoopsStop) {
  // 0x3D (CallFunction) twice, then a jump back to the start for ever.
  Bytes code = act::Op(0x3D) + act::Op(0x3D);
  Bytes loop = code + act::Jump(static_cast<int16_t>(-(static_cast<int>(code.size()) + 5)));
  Played p(Stage({DoAction(loop), ShowFrame()}));
  ASSERT_TRUE(p.ok);
  int named = 0;
  for (const auto& w : p.warnings) named += w.find("0x3D") != std::string::npos;
  EXPECT_EQ(named, 1) << p.AllWarnings();
  EXPECT_TRUE(p.Warned("too long")) << p.AllWarnings();
  // A jump out of the actions ends them.
  Played q(Stage({DoAction(act::Jump(3000)), ShowFrame()}));
  EXPECT_TRUE(q.Warned("jump")) << q.AllWarnings();
}

TEST(SwfTimeline, RemoveObjectAndReplaceKeepPlacement) {
  Mat at = Mat::Translate(100 * 20, 0);
  std::vector<Bytes> tags = {RectShape(1, 0, 0, 50, 50, kRed), RectShape(2, 0, 0, 50, 50, kGreen),
                             Place2(1, 1, at), ShowFrame()};
  PlaceOpts replace;
  replace.move = true;
  replace.id = 2;
  tags.push_back(Place(1, replace));  // same place, new character
  tags.push_back(ShowFrame());
  tags.push_back(Remove2(1));
  tags.push_back(ShowFrame());
  Played p(Stage(tags, 10, 'F', 3));
  EXPECT_EQ(At(p.Paint(), 320, 125, 25), kRed);
  p.player.Step();
  EXPECT_EQ(At(p.Paint(), 320, 125, 25), kGreen);
  p.player.Step();
  EXPECT_EQ(At(p.Paint(), 320, 125, 25), 0xFFFFFFFFu);
  p.player.Step();  // back to frame 0: built again from the start
  EXPECT_EQ(At(p.Paint(), 320, 125, 25), kRed);
}

}  // namespace
