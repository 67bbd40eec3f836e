// Instance registry, layers and cross-fades, without drawing.
#include <gtest/gtest.h>

#include <memory>

#include "engine/engine.h"
#include "render/constant_table.h"

namespace {

// An effect that records what the engine does to it.
class ProbeEffect : public FXBase {
 public:
  // A null pointer means no flag is set on destruction; LoadCommon with no element gives the probe
  // the common defaults without a definition file.
  explicit ProbeEffect(bool* destroyed = nullptr) : destroyed_(destroyed) { LoadCommon(nullptr); }
  // Sets the flag the fixture passed in, so a test can see that UnloadEffect deleted the instance.
  ~ProbeEffect() override {
    if (destroyed_) *destroyed_ = true;
  }
  bool Load(const TiXmlElement* e) override { return LoadCommon(e); }
  void Render(Renderer&) override {}
  // Counts resets after the base reset, which puts time back to 0; SetLayer resets an instance it
  // puts on a layer.
  void Reset() override {
    FXBase::Reset();
    ++resets;
  }
  // The base call advances time by the step times speed; the counter shows how often the engine
  // updated this instance.
  void Update(float dt) override {
    FXBase::Update(dt);
    ++updates;
  }
  int resets = 0;
  int updates = 0;

 private:
  bool* destroyed_;
};

class EngineLayers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The constant table is process-wide and built only once; Update writes the wave values into
    // it.
    if (!ConstantTableBuilt()) BuildConstantTable();
    for (int i = 0; i < 3; ++i) {
      // Ownership moves to the engine; the raw pointer stays for reading counters, and the
      // returned id is the handle every engine call takes.
      auto fx = std::make_unique<ProbeEffect>(&destroyed[i]);
      probes[i] = fx.get();
      ids[i] = engine.AddInstance(std::move(fx), nullptr);
    }
  }
  float Fade(int i) { return engine.FindInstance(ids[i])->fade; }
  EffectInstance* Inst(int i) { return engine.FindInstance(ids[i]); }
  // Engine over no renderer: layers and fades only, Render is never called.
  struct Started {
    Engine e;
    Started() { e.Start(nullptr, 10, false); }
  } holder;
  Engine& engine = holder.e;
  ProbeEffect* probes[3] = {};
  bool destroyed[3] = {false, false, false};
  int ids[3] = {-1, -1, -1};
};

// Ids follow the order of AddInstance from 0; an id never handed out finds nothing.
TEST_F(EngineLayers, IdsCountFromZeroInLoadOrder) {
  EXPECT_EQ(ids[0], 0);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 2);
  EXPECT_EQ(engine.FindInstance(7), nullptr);
}

// Engine::Update takes a time stamp, not a step: fade grows by 2.5 times the time since the
// previous call, so 0.2 gives 0.5, then 0.4 - 0.2 adds 0.5 to reach 1.0, and it clamps at 1.0.
TEST_F(EngineLayers, FadeInRisesAtTwoAndAHalfPerSecond) {
  engine.SetLayer(0, ids[0]);
  EXPECT_EQ(engine.layer(0)->current, Inst(0));
  EXPECT_FLOAT_EQ(Fade(0), 0.0f);
  EXPECT_EQ(probes[0]->resets, 1);
  engine.Update(0.2f);
  EXPECT_FLOAT_EQ(Fade(0), 0.5f);
  engine.Update(0.4f);
  EXPECT_FLOAT_EQ(Fade(0), 1.0f);
  engine.Update(1.0f);
  EXPECT_FLOAT_EQ(Fade(0), 1.0f);
}

// SetLayer on an occupied layer moves the old current entry to outgoing at its fade; at 0.6 the
// 0.2 s step moves both by 0.5, and at 0.8 the outgoing one reaches 0, is dropped and gets no
// Update that frame.
TEST_F(EngineLayers, CrossFadeRunsBothRampsAndDropsTheOutgoingEntry) {
  engine.SetLayer(0, ids[0]);
  engine.Update(0.4f);
  ASSERT_FLOAT_EQ(Fade(0), 1.0f);
  engine.SetLayer(0, ids[1]);
  EXPECT_EQ(engine.layer(0)->outgoing, Inst(0));
  EXPECT_EQ(engine.layer(0)->current, Inst(1));
  EXPECT_FLOAT_EQ(Fade(0), 1.0f);
  EXPECT_FLOAT_EQ(Fade(1), 0.0f);
  engine.Update(0.6f);
  EXPECT_FLOAT_EQ(Fade(0), 0.5f);
  EXPECT_FLOAT_EQ(Fade(1), 0.5f);
  const int updatesBefore = probes[0]->updates;
  engine.Update(0.8f);
  EXPECT_FLOAT_EQ(Fade(0), 0.0f);
  EXPECT_EQ(engine.layer(0)->outgoing, nullptr);
  EXPECT_EQ(probes[0]->updates, updatesBefore) << "a faded-out entry is not updated";
  EXPECT_FLOAT_EQ(Fade(1), 1.0f);
}

// Setting a layer to the instance it already shows skips the cross-fade: the instance restarts at
// time 0 and full fade at once.
TEST_F(EngineLayers, ResettingTheCurrentInstanceRestartsItAtFullOpacity) {
  engine.SetLayer(0, ids[0]);
  engine.Update(0.4f);
  engine.Update(1.4f);
  ASSERT_GT(probes[0]->time, 1.0f);
  engine.SetLayer(0, ids[0]);
  EXPECT_EQ(engine.layer(0)->current, Inst(0));
  EXPECT_EQ(engine.layer(0)->outgoing, nullptr);
  EXPECT_FLOAT_EQ(Fade(0), 1.0f);
  EXPECT_FLOAT_EQ(probes[0]->time, 0.0f);
}

// Fade belongs to the instance, not the layer: moved from layer 0's outgoing slot to layer 1, it
// fades in from 0.6, and the 0.04 s step to 0.6 adds 0.1.
TEST_F(EngineLayers, TakingBackAFadingOutInstanceKeepsItsFade) {
  engine.SetLayer(0, ids[0]);
  engine.Update(0.4f);
  engine.FadeOutLayer(0);
  engine.Update(0.56f);  // 1.0 - 0.16 x 2.5 = 0.6
  ASSERT_NEAR(Fade(0), 0.6f, 1e-5);
  engine.SetLayer(1, ids[0]);
  EXPECT_EQ(engine.layer(0)->outgoing, nullptr);
  EXPECT_EQ(engine.layer(0)->current, nullptr);
  EXPECT_EQ(engine.layer(1)->current, Inst(0));
  EXPECT_NEAR(Fade(0), 0.6f, 1e-5);
  engine.Update(0.6f);
  EXPECT_NEAR(Fade(0), 0.7f, 1e-5);
}

// Jumping to 1.0 first means the 0.2 s step to 0.32 lands on 0.5 instead of going below zero from
// 0.3.
TEST_F(EngineLayers, FadeOutLayerJumpsToFullOpacityFirst) {
  engine.SetLayer(0, ids[0]);
  engine.Update(0.12f);
  ASSERT_NEAR(Fade(0), 0.3f, 1e-5);
  engine.FadeOutLayer(0);
  EXPECT_EQ(engine.layer(0)->current, nullptr);
  EXPECT_EQ(engine.layer(0)->outgoing, Inst(0));
  EXPECT_FLOAT_EQ(Fade(0), 1.0f);
  engine.Update(0.32f);
  EXPECT_NEAR(Fade(0), 0.5f, 1e-5);
  engine.FadeOutLayer(0);  // no current entry: nothing changes
  EXPECT_EQ(engine.layer(0)->outgoing, Inst(0));
}

// Each layer showing the instance calls its Update, so a 0.5 s step at speed 1 advances its time
// by 1.0.
TEST_F(EngineLayers, AnInstanceOnTwoLayersIsUpdatedOncePerLayer) {
  engine.SetLayer(0, ids[0]);
  engine.SetLayer(3, ids[0]);
  engine.Update(0.5f);
  EXPECT_FLOAT_EQ(probes[0]->time, 1.0f);
  EXPECT_EQ(probes[0]->updates, 2);
}

TEST_F(EngineLayers, OutOfRangeLayersAndUnknownIdsChangeNothing) {
  engine.SetLayer(0, ids[1]);
  // Layer 10 is one past the last, -1 is below the first, and 99 and -1 are ids never returned.
  struct Case { int layer, id; } cases[] = {{10, ids[0]}, {-1, ids[0]}, {0, 99}, {0, -1}};
  for (const Case& c : cases) {
    engine.SetLayer(c.layer, c.id);
    EXPECT_EQ(engine.layer(0)->current, Inst(1)) << c.layer << "," << c.id;
    EXPECT_EQ(engine.layer(0)->outgoing, nullptr);
  }
  for (int i = 1; i < 10; ++i) EXPECT_EQ(engine.layer(i)->current, nullptr);
  // Probe 0 was never reset, so none of the refused SetLayer calls reached it.
  EXPECT_EQ(probes[0]->resets, 0);
  engine.FadeOutLayer(10);
  engine.FadeOutLayer(-3);
  EXPECT_EQ(engine.layer(0)->current, Inst(1));
  // Forwarding operations with an unknown id are ignored.
  const float f = 2.0f;
  engine.SetEffectSpeed(42, 3.0f);
  engine.SetFilterIntensity(42, 0.1f);
  engine.SetEffectTime(42, 0.5f);
  engine.SetEffectParam(42, 0, 0, 0, &f);
  engine.SetFilterParam(42, 0, &f);
  engine.EffectCommand(42, "x");
  engine.FilterCommand(42, "FadeIn");
  engine.ResetEffect(42);
  engine.UnloadEffect(42);
  EXPECT_EQ(engine.instanceCount(), 3u);
}

// UnloadEffect clears the layer slot that points at the instance before deleting it; the layer's
// current entry stays.
TEST_F(EngineLayers, UnloadingAnOutgoingInstanceTakesItOffTheLayerFirst) {
  engine.SetLayer(0, ids[0]);
  engine.Update(0.4f);
  engine.SetLayer(0, ids[1]);
  ASSERT_EQ(engine.layer(0)->outgoing, Inst(0));
  engine.UnloadEffect(ids[0]);
  EXPECT_TRUE(destroyed[0]);
  EXPECT_EQ(engine.layer(0)->outgoing, nullptr);
  EXPECT_EQ(engine.layer(0)->current, Inst(1));
  EXPECT_EQ(engine.FindInstance(ids[0]), nullptr);
  engine.Update(0.6f);  // must not touch the destroyed instance
}

// Every layer showing the instance as current loses it, here layers 0 and 5.
TEST_F(EngineLayers, UnloadingACurrentInstanceClearsEveryLayerShowingIt) {
  engine.SetLayer(0, ids[2]);
  engine.SetLayer(5, ids[2]);
  engine.UnloadEffect(ids[2]);
  EXPECT_TRUE(destroyed[2]);
  EXPECT_EQ(engine.layer(0)->current, nullptr);
  EXPECT_EQ(engine.layer(5)->current, nullptr);
  engine.Update(0.3f);
  // The id is not handed out again.
  EXPECT_EQ(engine.AddInstance(std::make_unique<ProbeEffect>(), nullptr), 3);
}

// Each call finds the instance by id and writes to its effect or filter object directly.
TEST_F(EngineLayers, ForwardingReachesEffectAndFilter) {
  EffectInstance* inst = Inst(0);
  engine.SetEffectSpeed(ids[0], 2.0f);
  EXPECT_FLOAT_EQ(inst->effect->speed, 2.0f);
  engine.SetEffectBlend(ids[0], 3);
  EXPECT_EQ(inst->effect->output.blendMode, 3);
  engine.SetEffectTime(ids[0], 5.0f);  // clamped to 0..1
  EXPECT_FLOAT_EQ(inst->effect->time, 1.0f);
  engine.ResetEffect(ids[0]);
  EXPECT_FLOAT_EQ(inst->effect->time, 0.0f);
  engine.SetFilterIntensity(ids[0], 0.25f);
  EXPECT_FLOAT_EQ(inst->filter->intensity, 0.25f);
}

TEST_F(EngineLayers, UpdateWritesTheWaveConstants) {
  const float wave[6] = {1.0f, 0.0f, 0.5f, 0.25f, 0.125f, 0.0039f};
  engine.SetWave(wave);
  engine.Update(0.1f);
  for (int i = 0; i < 6; ++i) {
    // Starts at -1, a value not in the wave, so a constant left unwritten fails.
    float v = -1.0f;
    GetConstant(SC_WAVE + i, &v);
    EXPECT_FLOAT_EQ(v, wave[i]) << i;
  }
}

// ResetClock clears current and outgoing entries, including layer 1's fade-out, and sets the last
// update time to 0, while every instance stays loaded.
TEST_F(EngineLayers, ResetClockEmptiesTheLayersAndRestartsTime) {
  engine.SetLayer(0, ids[0]);
  engine.SetLayer(1, ids[1]);
  engine.FadeOutLayer(1);
  engine.Update(0.2f);
  engine.ResetClock();
  EXPECT_FLOAT_EQ(engine.lastUpdateTime(), 0.0f);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(engine.layer(i)->current, nullptr);
    EXPECT_EQ(engine.layer(i)->outgoing, nullptr);
  }
  EXPECT_EQ(engine.instanceCount(), 3u);
}

// Engine time counts from the last ResetClock while the virtual clock keeps running: 90 frames at
// 30 per second are 3.0 s, and after the reset one more frame puts Now at 3 + 1/30 with 91 frames
// counted.
TEST(EngineClockTest, VirtualClockAdvancesExactlyOneFramePerPresent) {
  Engine engine;
  auto clock = std::make_unique<VirtualClock>(30.0);
  VirtualClock* vc = clock.get();
  engine.SetClock(std::move(clock));
  EXPECT_FLOAT_EQ(engine.GetTime(), 0.0f);
  for (int i = 0; i < 90; ++i) vc->FramePresented();
  EXPECT_FLOAT_EQ(engine.GetTime(), 3.0f);
  engine.ResetClock();
  EXPECT_FLOAT_EQ(engine.GetTime(), 0.0f);
  vc->FramePresented();
  EXPECT_NEAR(vc->Now() - 3.0, 1.0 / 30.0, 1e-12);
  EXPECT_EQ(vc->frames(), 91);
}

}  // namespace
