// FX3DScene without drawing: definition loading, the factory names,
// commands, the clock and the parameter interface.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "effect_classes/fx_3dscene.h"
#include "engine/log_capture.h"
#include "framework/effect_factory.h"
#include "render/constant_table.h"
#include "scene_fixtures.h"
#include "support/temp_dir.h"

using namespace scene;

namespace {

// Builds a 50-frame scene at 25 frames per second, so 2 s long, with one material, two quads, two
// lights and `cameras` still cameras, each one unit further back from z = -10. Beta's position is
// cleared and keyed from x 0 at frame 0 to x 100 at frame 100, so its x equals the frame number.
SceneFile TwoObjects(int cameras) {
  SceneFile s;
  s.endFrame = 50;
  s.framesPerSecond = 25;
  s.materials = {"none.png"};
  s.objects.push_back(QuadObject("alpha", 1, false));
  s.objects.push_back(QuadObject("beta", 1, false));
  s.objects[1].position = {};
  s.objects[1].position.Add(0, {0, 0, 0});
  s.objects[1].position.Add(100, {100, 0, 0});
  for (int i = 0; i < cameras; ++i) s.cameras.push_back(StillCamera({0, 0, -10.0f - i}, {0, 0, 0}, 0.7f));
  s.lights.resize(2);
  return s;
}

// Serialises the scene into s.scn and wraps its absolute path in an effect element with one
// command, "next", that runs SetNextCamera. It creates the effect by class name and returns null
// if creation or Load fails.
std::unique_ptr<FXBase> LoadFx(const TempDir& dir, const SceneFile& s, const char* cls = "FX3DScene") {
  const std::vector<uint8_t> bytes = Serialise(s);
  dir.Write("s.scn", std::string(bytes.begin(), bytes.end()));
  const std::string xml = std::string("<effect fxclass=\"") + cls + "\"><fxfile>" + dir.file("s.scn") +
                          "</fxfile><commands><command><name>next</name><command>SetNextCamera</command>"
                          "</command></commands></effect>";
  TiXmlDocument doc;
  doc.Parse(xml.c_str());
  std::unique_ptr<FXBase> fx = CreateEffect(cls);
  if (!fx || !fx->Load(doc.FirstChildElement("effect"))) return nullptr;
  return fx;
}

class SceneEffect : public ::testing::Test {
 protected:
  // Every test builds the constant table before it runs and frees it after.
  void SetUp() override { BuildConstantTable(); }
  void TearDown() override { FreeConstantTable(); }
  TempDir dir;
  // Collects the log lines of the whole test for the Contains checks.
  LogCapture log;
};

}  // namespace

TEST_F(SceneEffect, BothClassNamesLoadAndFailuresAreReported) {
  // Both class names, and a lower-case spelling, reach the factory. "NEXT" finds the command
  // defined as "next", so command lookup ignores case as well.
  for (const char* cls : {"FX3DScene", "FXEscena3D", "fx3dscene"}) {
    auto fx = LoadFx(dir, TwoObjects(1), cls);
    ASSERT_NE(fx, nullptr) << cls;
    EXPECT_FLOAT_EQ(fx->duration, 2.0f);  // 50 frames at 25
    EXPECT_NE(fx->FindCommand("NEXT"), nullptr);
  }
  TiXmlDocument doc;
  doc.Parse("<effect fxclass=\"FX3DScene\"/>");
  FX3DScene none;
  // Without an fxfile element Load fails and logs that.
  EXPECT_FALSE(none.Load(doc.FirstChildElement("effect")));
  EXPECT_TRUE(log.Contains("ERR: FXFile not specified for a 3DScene\n"));
  TiXmlDocument doc2;
  doc2.Parse("<effect fxclass=\"FX3DScene\"><fxfile>missing.scn</fxfile></effect>");
  FX3DScene missing;
  // A missing file logs both the open failure and the scene failure, and leaves scene null.
  EXPECT_FALSE(missing.Load(doc2.FirstChildElement("effect")));
  EXPECT_TRUE(log.Contains("ERR: Can't open file missing.scn\n")) << log.Text();
  EXPECT_TRUE(log.Contains("ERR: Can't load 3DScene from FXFile missing.scn\n"));
  EXPECT_EQ(missing.scene, nullptr);
}

TEST_F(SceneEffect, ClockCommandsAndCameras) {
  auto base = LoadFx(dir, TwoObjects(3));
  ASSERT_NE(base, nullptr);
  auto& fx = static_cast<FX3DScene&>(*base);
  Scene3D& s = *fx.scene;
  // SetTime 2.5 at 25 frames per second: every path at frame 62.5.
  const char* args[] = {"2.5"};
  // 2.5 s at 25 frames per second is frame 62.5, where beta's x, keyed 0 to 100 over frames 0 to
  // 100, is 62.5.
  fx.ExecuteCommand(MakeCommand("t", "SetTime", args, 1));
  EXPECT_FLOAT_EQ(fx.time, 2.5f);
  EXPECT_FLOAT_EQ(s.objects[1]->localTime, 62.5f);
  EXPECT_NEAR(s.objects[1]->position.x, 62.5f, 1e-3f);
  fx.ExecuteCommand(MakeCommand("t", "SetTime", nullptr, 0));  // no argument: ignored
  EXPECT_FLOAT_EQ(fx.time, 2.5f);
  // Update(0.1) with speed 2 moves the scene by 0.2 s.
  fx.speed = 2.0f;
  // The clock moves by elapsed time times speed: 2.5 + 0.1 * 2 = 2.7 s.
  fx.Update(0.1f);
  EXPECT_NEAR(s.sceneTime, 2.7f, 1e-5f);
  fx.Reset();
  EXPECT_FLOAT_EQ(fx.time, 0.0f);
  EXPECT_FLOAT_EQ(s.sceneTime, 0.0f);

  // From camera 0, "previous" wraps to the last of three cameras, 2, and "next" wraps back to 0;
  // the lower-case command name is accepted too.
  fx.ExecuteCommand(MakeCommand("p", "setprevcamera", nullptr, 0));
  EXPECT_EQ(s.currentCamera, 2);
  fx.ExecuteCommand(*fx.FindCommand("next"));
  EXPECT_EQ(s.currentCamera, 0);
  // The random pick avoids the current camera, 0 here, and Reset keeps whatever was picked.
  fx.ExecuteCommand(MakeCommand("r", "SetRandCamera", nullptr, 0));
  EXPECT_NE(s.currentCamera, 0);
  fx.Reset();  // the camera stays
  EXPECT_NE(s.currentCamera, 0);
}

TEST_F(SceneEffect, GroupsItemsAndTables) {
  auto base = LoadFx(dir, TwoObjects(2));
  ASSERT_NE(base, nullptr);
  FXBase& fx = *base;
  EXPECT_STREQ(fx.GetGroupName(0), "Objects");
  EXPECT_STREQ(fx.GetGroupName(1), "Lights");
  EXPECT_STREQ(fx.GetGroupName(2), "Cameras");
  EXPECT_STREQ(fx.GetGroupName(3), "Fog");
  EXPECT_EQ(fx.GetGroupName(4), nullptr);
  EXPECT_STREQ(fx.GetItemName(0, 1), "beta");
  EXPECT_EQ(fx.GetItemName(0, 2), nullptr);
  EXPECT_EQ(fx.GetItemName(0, -1), nullptr);
  // Lights and cameras are named by one-based number and objects by their own name; the fog group
  // has one item.
  EXPECT_STREQ(fx.GetItemName(1, 1), "2");
  EXPECT_STREQ(fx.GetItemName(2, 0), "1");
  EXPECT_STREQ(fx.GetItemName(3, 0), "Fog");
  EXPECT_EQ(fx.GetParamTable(5), nullptr);
  // Group -1 is the effect's own table, with 8 rows.
  EXPECT_EQ(ParamCount(fx.GetParamTable(-1)), 8);
  EXPECT_EQ(ParamCount(fx.GetParamTable(0)), 9);
  EXPECT_EQ(ParamCount(fx.GetParamTable(1)), 1);
  EXPECT_EQ(ParamCount(fx.GetParamTable(2)), 8);
  EXPECT_EQ(ParamCount(fx.GetParamTable(3)), 6);
  // Flags as the tables carry them.
  const ParamDesc* objects = fx.GetParamTable(0);
  // Object rows 5 to 8 carry the flag; camera rows carry it except rows 0 and 4.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(objects[i].flag, i >= 5) << objects[i].name;
  const ParamDesc* cameras = fx.GetParamTable(2);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cameras[i].flag, i != 0 && i != 4) << cameras[i].name;

  // Parameters reach the nodes; items outside the group are refused.
  const float half = 0.5f;
  fx.SetParam(0, 1, 6, &half);
  EXPECT_FLOAT_EQ(*static_cast<const float*>(fx.GetParam(0, 1, 6)), 0.5f);
  // Item 2 is past the two objects, so the set is dropped and the get returns null.
  fx.SetParam(0, 2, 6, &half);
  EXPECT_EQ(fx.GetParam(0, 2, 6), nullptr);
  EXPECT_EQ(fx.GetParam(1, -1, 0), nullptr);
  const float two = 2.0f;
  fx.SetParam(2, 1, 7, &two);
  EXPECT_FLOAT_EQ(*static_cast<const float*>(fx.GetParam(2, 1, 7)), 2.0f);
  // Camera row 0 is returned as text.
  EXPECT_STREQ(static_cast<const char*>(fx.GetParam(2, 0, 0)), "0");  // FFT Chan as text
  // Fog with its defaults, set through group 3.
  EXPECT_FLOAT_EQ(*static_cast<const float*>(fx.GetParam(3, 0, 4)), 0.25f);
  EXPECT_FLOAT_EQ(*static_cast<const float*>(fx.GetParam(3, 0, 5)), 0.5f);
  const uint8_t on = 1;
  // The fog switch takes one byte.
  fx.SetParam(3, 0, 0, &on);
  EXPECT_TRUE(static_cast<FX3DScene&>(fx).scene->fogEnable);
  // The Camera row lists this scene's cameras.
  const ParamDesc& camera = fx.GetParamTable(-1)[0];
  // The effect table's Camera row offers one option per camera of this scene, labelled from "1".
  EXPECT_EQ(ParamOptionCount(camera), 2);
  EXPECT_STREQ(ParamOption(camera, 1), "2");
}

TEST_F(SceneEffect, CameraOptionsListEveryCameraOfTheSceneLoadedLast) {
  auto many = LoadFx(dir, TwoObjects(20));
  ASSERT_NE(many, nullptr);
  // The effect table is shared by every FX3DScene, so its Camera row shows the cameras of
  // whichever scene was loaded last.
  const ParamDesc& row = FX3DScene::EffectTable()[0];
  EXPECT_EQ(ParamOptionCount(row), 20);
  // Options are labelled one-based: index 15 is "16", and index 20 is past the twenty cameras.
  EXPECT_STREQ(ParamOption(row, 15), "16");
  EXPECT_STREQ(ParamOption(row, 19), "20");
  EXPECT_EQ(ParamOption(row, 20), nullptr);
  const int32_t nineteen = 19;
  many->SetParam(-1, 0, 0, &nineteen);  // past the first 16 options, still a camera
  EXPECT_EQ(*static_cast<const int32_t*>(many->GetParam(-1, 0, 0)), 19);
  TempDir other;
  auto few = LoadFx(other, TwoObjects(3));
  ASSERT_NE(few, nullptr);
  EXPECT_EQ(ParamOptionCount(row), 3);
  // The first effect still checks against its own twenty cameras.
  const int32_t ten = 10;
  // Values are checked against each effect's own camera count: 10 is kept by the twenty-camera
  // effect, while the three-camera one refuses it and keeps 0.
  many->SetParam(-1, 0, 0, &ten);
  EXPECT_EQ(*static_cast<const int32_t*>(many->GetParam(-1, 0, 0)), 10);
  few->SetParam(-1, 0, 0, &ten);
  EXPECT_EQ(*static_cast<const int32_t*>(few->GetParam(-1, 0, 0)), 0);
}
