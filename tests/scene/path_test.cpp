// Keyframe paths: wrapping, segment search, linear, spherical and spline
// evaluation against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/log_capture.h"
#include "scene/path.h"
#include "scene_fixtures.h"

using namespace scene;

namespace {

void Linear1(PathLinear& p, std::initializer_list<std::pair<float, float>> keys) {
  p.Init(KEY_VECTOR1, int(keys.size()));
  for (auto [t, v] : keys) p.AddKey1(t, v);
  p.Finalise();
}

}  // namespace

TEST(Path, WrapsTimeIntoTheKeySpanAndFindsTheSegment) {
  struct Case { float set; float time; int segment; } cases[] = {
      {25.0f, 5.0f, 0},   // one span of 20 subtracted
      {-5.0f, 15.0f, 1},  // one span added
      {20.0f, 20.0f, 1},  // the last key time stays
      {0.0f, 0.0f, 0},
      {10.0f, 10.0f, 0},  // the first segment that encloses it
      {45.0f, 5.0f, 0},   // two spans
      {40.0f, 20.0f, 1},  // 40 - 20 = 20 is not above the last time
      {-40.0f, 0.0f, 0},
      {1e30f, 0.0f, 0},   // far off: no endless loop, stays in the span
  };
  PathLinear p;
  p.Init(KEY_VECTOR1, 3);
  p.AddKey1(0, 0);
  p.AddKey1(10, 1);
  p.AddKey1(20, 2);
  for (const Case& c : cases) {
    p.SetTime(c.set);
    if (c.set == 1e30f) {
      EXPECT_GE(p.GetTime(), 0.0f);
      EXPECT_LE(p.GetTime(), 20.0f);
      continue;
    }
    EXPECT_FLOAT_EQ(p.GetTime(), c.time) << "SetTime " << c.set;
    EXPECT_EQ(p.GetSegment(), c.segment) << "SetTime " << c.set;
  }
  p.SetTime(5.0f);
  p.Advance(20.0f);  // 25 wraps to 5
  EXPECT_FLOAT_EQ(p.GetTime(), 5.0f);
  p.SetTime(std::nanf(""));
  EXPECT_FLOAT_EQ(p.GetTime(), 5.0f);  // ignored
}

// Keys one float step apart just below 1024, where the step doubles: a time
// just above 1024 minus the span rounds back to itself, and wrapping by
// whole spans made no progress (a fuzzed scene file hung the loader here).
TEST(Path, ASpanBelowTheFloatStepStillEndsTheWrap) {
  const float last = std::nextafter(1024.0f, 0.0f);
  const float first = std::nextafter(last, 0.0f);
  PathLinear p;
  p.Init(KEY_VECTOR1, 2);
  p.AddKey1(first, 0);
  p.AddKey1(last, 1);
  for (float t : {1024.0f + 4 * (last - first), 1024.0f + 8 * (last - first), 1024.0f}) {
    p.SetTime(t);
    EXPECT_GE(p.GetTime(), first) << t;
    EXPECT_LE(p.GetTime(), last) << t;
  }
}

TEST(Path, LinearEvaluationAtKeysBetweenAndOutside) {
  PathLinear p;
  Linear1(p, {{0, 0}, {10, 10}, {20, 0}});
  struct Case { float t; float want; } cases[] = {
      {2.5f, 2.5f}, {0.0f, 0.0f}, {10.0f, 10.0f}, {15.0f, 5.0f}, {20.0f, 0.0f},
      {-2.5f, 2.5f},  // before the first key: wraps to 17.5
      {22.5f, 2.5f},  // after the last: wraps to 2.5
  };
  for (const Case& c : cases) {
    p.SetTime(c.t);
    float v = -1;
    p.Evaluate1(&v);
    EXPECT_NEAR(v, c.want, 1e-5f) << "t " << c.t;
  }
  // Vec2 and Vec3 keys interpolate per component.
  PathLinear p3;
  p3.Init(KEY_VECTOR3, 2);
  p3.AddKey3(0, Vec3(0, 2, 4));
  p3.AddKey3(4, Vec3(4, 2, 0));
  p3.SetTime(1);
  Vec3 v3;
  p3.Evaluate3(&v3);
  ExpectVec(v3, Vec3(1, 2, 3));
  PathLinear p2;
  p2.Init(KEY_VECTOR2, 2);
  p2.AddKey2(2, Vec2(0, 1));
  p2.AddKey2(6, Vec2(1, 0));
  p2.SetTime(5);
  Vec2 v2;
  p2.Evaluate2(&v2);
  EXPECT_NEAR(v2.x, 0.75f, 1e-6f);
  EXPECT_NEAR(v2.y, 0.25f, 1e-6f);
}

TEST(Path, OneKeyNoKeysAndCapacity) {
  PathLinear one;
  Linear1(one, {{7, 3.5f}});
  one.SetTime(100);
  EXPECT_FLOAT_EQ(one.GetTime(), 7.0f);  // SetTime changes nothing
  float v = 0;
  one.Evaluate1(&v);
  EXPECT_FLOAT_EQ(v, 3.5f);

  PathLinear none;
  none.Init(KEY_VECTOR3, 0);
  Vec3 kept(1, 2, 3);
  none.SetTime(5);
  none.Evaluate3(&kept);
  ExpectVec(kept, Vec3(1, 2, 3));  // no value: the caller's default stays

  PathLinear full;
  Linear1(full, {{0, 1}, {1, 2}});
  full.AddKey1(2, 3);  // beyond capacity: dropped
  EXPECT_EQ(full.GetCount(), 2);
  EXPECT_FLOAT_EQ(full.LastTime(), 1.0f);

  // An Evaluate of another type leaves its output untouched.
  Vec3 untouched(9, 9, 9);
  full.Evaluate3(&untouched);
  ExpectVec(untouched, Vec3(9, 9, 9));
}

TEST(Path, QuaternionsAreNormalisedAndSlerpTakesTheShorterArc) {
  PathLinear q;
  q.Init(KEY_VECTOR4, 3);
  q.AddKey4(0, Quat(0, 0, 0, 2));
  q.AddKey4(10, Quat(0, 0, 0, 0));
  EXPECT_EQ(q.Values4()[0], Quat(0, 0, 0, 1));
  EXPECT_EQ(q.Values4()[1], Quat(0, 0, 0, 0));

  const Quat a(0.0f, std::sin(0.25f), 0.0f, std::cos(0.25f));  // 0.5 rad about y
  for (float s : {0.0f, 0.3f, 0.5f, 1.0f}) {
    const Quat r = Slerp(a, -a, s);  // q and -q are the same rotation
    EXPECT_NEAR(r.y, a.y, 1e-5f);
    EXPECT_NEAR(r.w, a.w, 1e-5f);
  }
  // Halfway between identity and 90 degrees about z: 45 degrees about z.
  PathLinear r;
  r.Init(KEY_VECTOR4, 2);
  r.AddKey4(0, Quat(0, 0, 0, 1));
  r.AddKey4(2, Quat(0, 0, std::sin(0.7853982f), std::cos(0.7853982f)));
  r.SetTime(1);
  Quat half;
  r.Evaluate4(&half);
  EXPECT_NEAR(half.z, std::sin(0.3926991f), 1e-5f);
  EXPECT_NEAR(half.w, std::cos(0.3926991f), 1e-5f);
}

TEST(Path, FrameBlendBetweenTwoMorphFrames) {
  PathLinear f;
  f.Init(KEY_TIME, 2);
  f.AddKeyTime(0);
  f.AddKeyTime(8);
  const Vec3 frames[4] = {Vec3(0, 0, 0), Vec3(1, 1, 1), Vec3(8, 0, 0), Vec3(1, 9, 1)};
  Vec3 out[2];
  f.SetTime(2);
  f.EvaluateFrames(frames, out, 2);
  ExpectVec(out[0], Vec3(2, 0, 0));
  ExpectVec(out[1], Vec3(1, 3, 1));
}

TEST(Path, EaseCurve) {
  EXPECT_FLOAT_EQ(Ease(0.5f, 0, 0), 0.5f);
  EXPECT_NEAR(Ease(0.25f, 0.5f, 0), 0.0833333f, 1e-6f);
  EXPECT_NEAR(Ease(0.5f, 0.5f, 0), 0.3333333f, 1e-6f);
  EXPECT_NEAR(Ease(0.75f, 0, 0.5f), 1.0f - 0.0625f / 1.5f / 0.5f, 1e-6f);
  EXPECT_NEAR(Ease(1.0f, 0.5f, 0), 1.0f, 1e-6f);  // the end of an ease-in-only segment
  EXPECT_NEAR(Ease(0.5f, 1.0f, 1.0f), 0.5f, 1e-6f);  // k > 1 scales both
}

TEST(Path, SplineTangentsAndEvaluation) {
  // Two keys: (0,0,0) at 0 to (10,0,0) at 10, tension 0.2.
  PathSpline two;
  two.Init(KEY_VECTOR3, 2);
  two.AddKey3(0, Vec3(0));
  two.AddKey3(10, Vec3(10, 0, 0));
  two.Finalise();
  ExpectVec(two.Keys()[0].outTangent, Vec3(8, 0, 0));
  ExpectVec(two.Keys()[1].inTangent, Vec3(8, 0, 0));
  Vec3 v;
  two.SetTime(5);
  two.Evaluate3(&v);
  ExpectVec(v, Vec3(5, 0, 0));
  two.SetTime(2.5f);
  two.Evaluate3(&v);
  ExpectVec(v, Vec3(2.3125f, 0, 0));

  // Three keys: every key's neighbours, the ends wrapping round.
  auto three = [](float easeFrom, float t1, float c1, float b1) {
    auto p = std::make_unique<PathSpline>();
    p->Init(KEY_VECTOR3, 3);
    p->AddKey3(0, Vec3(0, 0, 0));
    p->AddKey3(10, Vec3(10, 0, 0));
    p->AddKey3(30, Vec3(10, 10, 0));
    p->Keys()[0].easeFrom = easeFrom;
    p->Keys()[1].tension = t1;
    p->Keys()[1].continuity = c1;
    p->Keys()[1].bias = b1;
    p->Finalise();
    return p;
  };
  auto p = three(0, 0.2f, 0.2f, 0.3f);
  ExpectVec(p->Keys()[0].inTangent, Vec3(-2.08f, -10.816f, 0));
  ExpectVec(p->Keys()[0].outTangent, Vec3(2.4f, 3.744f, 0));
  ExpectVec(p->Keys()[1].inTangent, Vec3(3.050667f, 2.464f, 0));
  ExpectVec(p->Keys()[1].outTangent, Vec3(7.904f, 2.837333f, 0));
  ExpectVec(p->Keys()[2].inTangent, Vec3(10.08f, -2.4f, 0));
  struct Case { float t; Vec3 want; } cases[] = {
      {0, Vec3(0, 0, 0)},  {10, Vec3(10, 0, 0)},   {30, Vec3(10, 10, 0)},
      {5, Vec3(4.918667f, 0.16f, 0)}, {20, Vec3(9.728f, 5.654667f, 0)},
      {35, Vec3(4.918667f, 0.16f, 0)},  // after the last key: wraps to 5
      {-10, Vec3(9.728f, 5.654667f, 0)},  // before the first: wraps to 20
  };
  for (const Case& c : cases) {
    p->SetTime(c.t);
    p->Evaluate3(&v);
    SCOPED_TRACE(c.t);
    ExpectVec(v, c.want);
  }
  // Ease from the first key.
  auto eased = three(0.5f, 0.2f, 0.2f, 0.3f);
  eased->SetTime(5);
  eased->Evaluate3(&v);
  ExpectVec(v, Vec3(2.722173f, 0.372148f, 0));
  eased->SetTime(2.5f);
  eased->Evaluate3(&v);
  ExpectVec(v, Vec3(0.345395f, 0.246481f, 0));
  // Tension, continuity and bias of the middle key.
  auto tcb = three(0, 0.5f, -0.3f, 0.1f);
  ExpectVec(tcb->Keys()[1].inTangent, Vec3(2.740833f, 1.2075f, 0));
  ExpectVec(tcb->Keys()[1].outTangent, Vec3(2.374167f, 3.6075f, 0));
  tcb->SetTime(5);
  tcb->Evaluate3(&v);
  ExpectVec(v, Vec3(4.957396f, 0.317063f, 0));
}

TEST(Path, SplineRefusesOtherKeyTypesWithAWarning) {
  LogCapture log;
  const char* want[] = {nullptr, "Warning: TVector1 keys not supported on PathSpline\n",
                        "Warning: TVector2 keys not supported on PathSpline\n", nullptr,
                        "Warning: TVector4 keys not supported on PathSpline\n"};
  for (int type : {1, 2, 4}) {
    PathSpline p;
    EXPECT_TRUE(p.Init(type, 4));
    p.AddKey3(0, Vec3(1));
    EXPECT_EQ(p.GetCount(), 0);
    EXPECT_TRUE(log.Contains(want[type])) << type;
  }
}
