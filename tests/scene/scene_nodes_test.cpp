// Scene3D and its nodes: what loading makes of the records, per-frame
// evaluation, the morph modes, wave-driven time, environment coordinates,
// camera selection and the node parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/log_capture.h"
#include "render/constant_table.h"
#include "scene/scene3d.h"
#include "scene_fixtures.h"

using namespace scene;

namespace {

bool LoadScene(Scene3D& scene, const SceneFile& file, const char* name = "t.scn") {
  const std::vector<uint8_t> bytes = Serialise(file);
  return scene.LoadFromMemory(bytes.data(), bytes.size(), name);
}

ScriptParam Slider(float v) { ScriptParam p; p.kind = SLIDER; p.number = v; return p; }
ScriptParam Combo(int v) { ScriptParam p; p.kind = COMBO_BOX; p.option = v; return p; }
ScriptParam Check(bool v) { ScriptParam p; p.kind = CHECK_BOX; p.checked = v; return p; }

// A small mesh for the morphs: vertex 0 at (1, 2, 3), and points at
// heights 0, 255 and 127.5 for the gradient; texture coordinates, one key
// each, 30 frames per second, 20 frames long.
SceneFile MorphScene() {
  SceneFile s;
  s.endFrame = 20;
  s.framesPerSecond = 30;
  s.materials = {"m"};
  SceneObjectRecord o;
  o.name = "mesh";
  o.vertexCount = 5;
  o.frameTimes = {0};
  o.frameVertices = {{1, 2, 3}, {0, 0, 0}, {1, 0, 0}, {0, 255, 0}, {0, 127.5f, 0}};
  o.faces = {{0, 1, 2, 0}, {1, 3, 4, 0}};
  o.texCoords = {{0, 0}, {1, 0}, {0, 1}, {0.1f, 0.1f}, {0.2f, 0.2f}, {0.3f, 0.3f}};
  o.position.Add(0, {0, 0, 0});
  o.rotation.Add(0, {0, 0, 0, 1});
  o.scale.Add(0, {1, 1, 1});
  s.objects.push_back(o);
  s.cameras.push_back(StillCamera({0, 0, -10}, {0, 0, 0}, 0.7f));
  return s;
}

class SceneNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildConstantTable();
  }
  void TearDown() override { FreeConstantTable(); }
  LogCapture log;
};

}  // namespace

TEST_F(SceneNodes, LoadingReversesWindingAndBuildsTheNodes) {
  Scene3D scene;
  const Bytes bytes = GoodSceneBytes();
  ASSERT_TRUE(scene.LoadFromMemory(bytes.b.data(), bytes.size(), "good.scn"));
  // No renderer here: the materials fail and are reported, the scene loads.
  EXPECT_TRUE(log.Contains("ERR: Can't load material a.png\n"));
  EXPECT_EQ(scene.materialIds, (std::vector<int32_t>{-1, -1}));
  ASSERT_EQ(scene.ObjectCount(), 1);
  const Object3D& o = *scene.objects[0];
  EXPECT_EQ(std::string(scene.ObjectName(0)), "Box");
  EXPECT_EQ(scene.ObjectName(1), nullptr);
  // Face (0, 1, 2) is stored as (0, 2, 1); its coordinates (A, B, C) as (A, C, B).
  EXPECT_EQ(o.faces[0].index1, 2);
  EXPECT_EQ(o.faces[0].index2, 1);
  EXPECT_EQ(o.baseTexCoords[1], Vec2(1, 1));
  EXPECT_EQ(o.baseTexCoords[2], Vec2(1, 0));
  EXPECT_EQ(o.texCoords, o.baseTexCoords);
  EXPECT_EQ(o.envTexCoords.size(), 6u);
  // Face groups: one per material, in material order.
  ASSERT_EQ(o.faceGroups.size(), 2u);
  EXPECT_EQ(o.faceGroups[0].faces, (std::vector<int32_t>{0}));
  EXPECT_EQ(o.faceGroups[1].faces, (std::vector<int32_t>{1}));
  EXPECT_FLOAT_EQ(o.duration, 20.0f);
  // Normals of the reversed faces face -z; vertex 3 belongs to face 1 only.
  ExpectVec(o.baseFaceNormals[0], Vec3(0, 0, -1));
  ExpectVec(o.vertexNormals[3], Vec3(0, 0, -1));
  // Tangents follow u, binormals n x t.
  ExpectVec(o.tangents[1], Vec3(1, 0, 0));
  ExpectVec(o.binormals[1], glm::cross(Vec3(0, 0, -1), Vec3(1, 0, 0)));

  EXPECT_EQ(scene.CameraCount(), 1);
  EXPECT_EQ(std::string(scene.CameraName(0)), "1");
  EXPECT_EQ(scene.LightCount(), 1);
  EXPECT_EQ(std::string(scene.LightName(0)), "1");
  const Light3D& l = *scene.lights[0];
  EXPECT_EQ(l.light.Type, D3DLIGHT_POINT);
  EXPECT_FLOAT_EQ(l.light.Diffuse.g, 0.4f);
  EXPECT_FLOAT_EQ(l.light.Diffuse.a, 0.0f);
  EXPECT_FLOAT_EQ(l.light.Position.z, 3.0f);
  EXPECT_FLOAT_EQ(l.light.Range, 100.0f);
  EXPECT_FLOAT_EQ(l.light.Attenuation0, 1.0f);
  EXPECT_TRUE(scene.loaded);
  EXPECT_EQ(scene.currentCamera, 0);

  // Names of the tenth camera and light are "10".
  SceneFile many = MorphScene();
  for (int i = 0; i < 9; ++i) many.cameras.push_back(many.cameras[0]);
  many.lights.resize(10);
  Scene3D big;
  ASSERT_TRUE(LoadScene(big, many));
  EXPECT_EQ(std::string(big.CameraName(9)), "10");
  EXPECT_EQ(std::string(big.LightName(9)), "10");
}

TEST_F(SceneNodes, ObjectsEvaluatePathsAndFramesAtTheSceneTime) {
  Scene3D scene;
  const Bytes bytes = GoodSceneBytes();
  ASSERT_TRUE(scene.LoadFromMemory(bytes.b.data(), bytes.size(), "good.scn"));
  Object3D& o = *scene.objects[0];
  scene.SetTime(0.2f);  // 25 fps: frame 5
  ExpectVec(o.position, Vec3(2.5f, 0, 0));
  EXPECT_FLOAT_EQ(o.worldMatrix[3][0], 2.5f);
  ExpectVec(o.vertices[1], Vec3(1.5f, 0, 1));  // halfway from frame 0 to frame 1 (of 0..10)
  scene.Advance(0.2f);  // frame 10
  ExpectVec(o.position, Vec3(5, 0, 0));
  ExpectVec(o.vertices[2], Vec3(2, 2, 2));
  scene.SetTime(0.8f + 0.2f);  // frame 25: the position path wraps to 5
  ExpectVec(o.position, Vec3(2.5f, 0, 0));

  // The camera's eye spline (2 keys, 0 to 20) at frame 10: halfway.
  scene.SetTime(0.4f);
  ExpectVec(scene.CurrentCamera()->eye, Vec3(0, 0, -15));
  EXPECT_FLOAT_EQ(scene.CurrentCamera()->fov, 0.7f);
}

TEST_F(SceneNodes, PathsWithoutKeysGiveIdentityValues) {
  SceneFile s = MorphScene();
  s.objects[0].position = {};
  s.objects[0].rotation = {};
  s.objects[0].scale = {};
  s.cameras[0].fov = {};
  s.lights.push_back(SceneLightRecord{});
  Scene3D scene;
  ASSERT_TRUE(LoadScene(scene, s));
  const Object3D& o = *scene.objects[0];
  ExpectVec(o.position, Vec3(0));
  EXPECT_EQ(o.rotation, Quat(0, 0, 0, 1));
  ExpectVec(o.scale, Vec3(1));
  EXPECT_EQ(o.worldMatrix, Identity());
  EXPECT_FLOAT_EQ(scene.CurrentCamera()->fov, 0.785398f);
  EXPECT_FLOAT_EQ(scene.lights[0]->light.Position.x, 0.0f);
}

TEST_F(SceneNodes, InitialWorldMatrixIsScaleRotationTranslation) {
  SceneFile s = MorphScene();
  s.objects[0].position = {};
  s.objects[0].position.Add(0, {5, 6, 7});
  s.objects[0].rotation = {};
  s.objects[0].rotation.Add(0, {0, std::sin(0.7853982f), 0, std::cos(0.7853982f)});  // 90 about y
  s.objects[0].scale = {};
  s.objects[0].scale.Add(0, {2, 2, 2});
  Scene3D scene;
  ASSERT_TRUE(LoadScene(scene, s));
  // (1, 0, 0) scaled to (2, 0, 0), turned to (0, 0, -2), moved to (5, 6, 5).
  ExpectVec(TransformPoint(Vec3(1, 0, 0), scene.objects[0]->worldMatrix), Vec3(5, 6, 5));
  scene.SetTime(3.0f);  // one key each: the matrix stays
  ExpectVec(TransformPoint(Vec3(1, 0, 0), scene.objects[0]->worldMatrix), Vec3(5, 6, 5));
}

TEST_F(SceneNodes, MorphModesOnASmallMesh) {
  struct Case {
    const char* name;
    int mode;
    float x, y, z;  // MorphX, MorphY, MorphZ
    Vec3 vertex0;   // where (1, 2, 3) goes at c = 0.25, S = 1
  } cases[] = {
      {"MorphA defaults", MORPH_A, 0.25f, 0.25f, 0.25f, Vec3(1.0715572f, 2.2187936f, 3.2595631f)},
      {"MorphA all zero", MORPH_A, 0, 0, 0, Vec3(1, 2, 3)},
      {"MorphY", MORPH_Y, 0.25f, 0.5f, 0.25f, Vec3(-2.8937577f, 2, 2.9439312f)},
      {"MorphT defaults", MORPH_T, 0.25f, 0.25f, 0.25f, Vec3(1.4491076f, 2.0011090f, 2.8102273f)},
      {"MorphT all zero", MORPH_T, 0, 0, 0, Vec3(1, 2, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene3D scene;
    ASSERT_TRUE(LoadScene(scene, MorphScene()));
    Object3D& o = *scene.objects[0];
    o.SetParam(3, Combo(c.mode));
    o.SetParam(6, Slider(c.x));
    o.SetParam(7, Slider(c.y));
    o.SetParam(8, Slider(c.z));
    scene.SetTime(2.0f);  // frame 60, MorphSpeed 0.5: c = 0.25
    ExpectVec(o.vertices[0], c.vertex0);
    scene.SetTime(2.0f);  // recomputed from the source: no accumulation
    ExpectVec(o.vertices[0], c.vertex0);
  }

  // MorphY with all parameters 0 still scales x and z by s = 1.25 at e = 0, c = 0.
  Scene3D scene;
  ASSERT_TRUE(LoadScene(scene, MorphScene()));
  Object3D& o = *scene.objects[0];
  o.SetParam(3, Combo(MORPH_Y));
  for (int p : {6, 7, 8}) o.SetParam(p, Slider(0));
  scene.SetTime(0);
  ExpectVec(o.vertices[2], Vec3(1.25f, 0, 0));
  // Its normals turn with the twist, unscaled: at c = 0.25 with MorphY 0.5
  // the base normal of vertex 0 (at height 2) turns by a = 1.0985542 about y.
  o.SetParam(7, Slider(0.5f));
  o.SetParam(8, Slider(0.25f));
  scene.SetTime(2.0f);
  const Vec3 n = o.baseVertexNormals[0];
  const float a = 1.0985542f;
  EXPECT_NEAR(o.vertexNormals[0].x, n.x * std::cos(a) - n.z * std::sin(a), 1e-4f);
  EXPECT_NEAR(o.vertexNormals[0].y, n.y, 1e-6f);
  EXPECT_NEAR(o.vertexNormals[0].z, n.z * std::cos(a) + n.x * std::sin(a), 1e-4f);

  // MorphG with MorphX 1: height 0 gives (1, 1), 255 gives (0, 0), 127.5 (0.5, 0.5).
  o.SetParam(3, Combo(MORPH_G));
  o.SetParam(6, Slider(1));
  scene.SetTime(0);
  // Face 1 is (1, 3, 4) stored as (1, 4, 3).
  EXPECT_EQ(o.texCoords[3], Vec2(1, 1));
  EXPECT_EQ(o.texCoords[4], Vec2(0.5f, 0.5f));
  EXPECT_EQ(o.texCoords[5], Vec2(0, 0));

  // None restores frame 0 and the loaded coordinates; the normals stay morphed.
  const Vec3 morphedNormal = o.vertexNormals[0];
  o.SetParam(3, Combo(MORPH_NONE));
  ExpectVec(o.vertices[2], Vec3(1, 0, 0));
  EXPECT_EQ(o.texCoords, o.baseTexCoords);
  ExpectVec(o.vertexNormals[0], morphedNormal);
}

TEST_F(SceneNodes, WaveDrivenTimeMovesAlongTheWholeAnimation) {
  SceneFile s = MorphScene();
  s.objects[0].position = {};
  s.objects[0].position.Add(0, {0, 0, 0});
  s.objects[0].position.Add(20, {20, 0, 0});
  Scene3D scene;
  ASSERT_TRUE(LoadScene(scene, s));
  Object3D& o = *scene.objects[0];
  o.SetParam(1, Check(true));
  struct Case { int chan; int constant; float wave; float time; } cases[] = {
      {0, SC_WAVE, 0.9f, 20.0f},  // 1.2 x 0.9 is held at 1: the whole duration
      {0, SC_WAVE, 0.5f, 12.0f},  // 0.6 x 20
      {0, SC_WAVE, 0.0f, 0.0f},
      {3, SC_WAVEFREQ3, 0.25f, 6.0f},
      {9, SC_WAVEFREQ5, 0.5f, 12.0f},  // a channel past 5 is held at 5
  };
  for (const Case& c : cases) {
    for (int k = SC_WAVE; k <= SC_WAVEFREQ5; ++k) SetConstantValue(k, 0.0f);
    SetConstantValue(c.constant, c.wave);
    const std::string chan = std::to_string(c.chan);
    o.SetParamText(2, chan.c_str());
    scene.SetTime(7.0f);  // ignored while WaveXform is on
    EXPECT_FLOAT_EQ(o.localTime, c.time) << c.chan << " " << c.wave;
    EXPECT_NEAR(o.position.x, c.time, 1e-4f);
  }
  o.SetParamText(2, "");  // no text: unchanged
  EXPECT_STREQ(static_cast<const char*>(o.GetParam(2)), "9");
}

TEST_F(SceneNodes, EnvironmentCoordinatesFromTheNormalsInViewSpace) {
  SceneFile s;
  s.materials = {"m"};
  s.objects.push_back(QuadObject("quad", 1, true));
  s.cameras.push_back(StillCamera({0, 0, -10}, {0, 0, 0}, 0.7f));
  Scene3D scene;
  ASSERT_TRUE(LoadScene(scene, s));
  Object3D& o = *scene.objects[0];
  const Matrix view = LookAtLH(Vec3(0, 0, -10), Vec3(0), Vec3(0, 1, 0));
  o.SetParam(0, Combo(RENDER_ENVMAP));
  o.ComputeEnvTexCoords(view);
  // The quad's normal (0, 0, -1) stays (0, 0, -1) in view space: the centre.
  for (const Vec2& uv : o.envTexCoords) {
    EXPECT_NEAR(uv.x, 0.5f, 1e-6f);
    EXPECT_NEAR(uv.y, 0.5f, 1e-6f);
  }
  // Turned 90 degrees about y, the normal points along -x: u = 0.
  o.rotationMatrix = RotationQuaternion(Quat(0, std::sin(0.7853982f), 0, std::cos(0.7853982f)));
  o.worldMatrix = Mul(o.rotationMatrix, Translation(Vec3(100, 0, 0)));  // only rotation counts
  o.SetParam(0, Combo(RENDER_ENVMAP_FLAT));
  o.ComputeEnvTexCoords(view);
  for (const Vec2& uv : o.flatEnvTexCoords) {
    EXPECT_NEAR(uv.x, 0.0f, 1e-6f);
    EXPECT_NEAR(uv.y, 0.5f, 1e-6f);
  }
  // And a view from above (looking down -y): the normal (-1, 0, 0) stays
  // along -x on screen, u = 0, v = 0.5 again; a normal (0, 0, -1) unturned
  // points up the screen, v = 1.
  o.rotationMatrix = Identity();
  const Matrix top = LookAtLH(Vec3(0, 10, 0), Vec3(0), Vec3(0, 0, 1));
  o.SetParam(0, Combo(RENDER_ENVMAP));
  o.ComputeEnvTexCoords(top);
  EXPECT_NEAR(o.envTexCoords[0].x, 0.5f, 1e-5f);
  EXPECT_NEAR(o.envTexCoords[0].y, 0.0f, 1e-5f);
}

TEST_F(SceneNodes, CameraSelection) {
  SceneFile s = MorphScene();
  s.cameras.push_back(StillCamera({0, 0, -20}, {0, 0, 0}, 0.7f));
  s.cameras.push_back(StillCamera({0, 0, -30}, {0, 0, 0}, 0.7f));
  Scene3D scene;
  ASSERT_TRUE(LoadScene(scene, s));
  EXPECT_EQ(scene.currentCamera, 0);
  scene.PrevCamera();
  EXPECT_EQ(scene.currentCamera, 2);
  scene.NextCamera();
  EXPECT_EQ(scene.currentCamera, 0);
  scene.NextCamera();
  scene.NextCamera();
  scene.NextCamera();
  EXPECT_EQ(scene.currentCamera, 0);
  std::srand(7);
  for (int i = 0; i < 20; ++i) {
    const int before = scene.currentCamera;
    scene.RandomCamera();
    EXPECT_NE(scene.currentCamera, before);
    EXPECT_GE(scene.currentCamera, 0);
    EXPECT_LT(scene.currentCamera, 3);
  }
  EXPECT_EQ(scene.GetCamera(-1), nullptr);
  EXPECT_EQ(scene.GetCamera(3), nullptr);
  EXPECT_NE(scene.GetCamera(2), nullptr);
  // An index outside the list is held to it when the camera is used.
  scene.currentCamera = 7;
  EXPECT_EQ(scene.CurrentCamera(), scene.cameras[2].get());
  scene.SetTime(0);
  ExpectVec(scene.cameras[2]->eye, Vec3(0, 0, -30));
  // A camera change takes effect at the camera's next update.
  scene.currentCamera = 1;
  scene.SelectFirstCamera(0.5f);
  EXPECT_EQ(scene.currentCamera, 0);
  EXPECT_FLOAT_EQ(scene.sceneTime, 0.5f);

  // One camera: Next and Prev keep 0.
  Scene3D one;
  ASSERT_TRUE(LoadScene(one, MorphScene()));
  one.NextCamera();
  one.PrevCamera();
  one.RandomCamera();
  EXPECT_EQ(one.currentCamera, 0);
}

TEST_F(SceneNodes, SceneWithoutCameraGetsOneFramingItsBounds) {
  SceneFile s;
  s.materials = {"m"};
  s.objects.push_back(QuadObject("quad", 5, false));
  s.objects[0].position = {};
  s.objects[0].position.Add(0, {100, 0, 50});
  Scene3D scene;
  ASSERT_TRUE(LoadScene(scene, s, "nocam.scn"));
  EXPECT_TRUE(log.Contains("WAR: Scene nocam.scn has no camera"));
  ASSERT_EQ(scene.CameraCount(), 1);
  const Camera3D& c = *scene.CurrentCamera();
  ExpectVec(c.target, Vec3(100, 0, 50));
  const Matrix vp = Mul(LookAtLH(c.eye, c.target, Vec3(0, 1, 0)),
                        PerspectiveFovLH(c.fov, 4.0f / 3.0f, 1.0f, 2000.0f));
  for (const Vec3& v : scene.objects[0]->vertices) {
    const glm::vec4 p = vp * glm::vec4(TransformPoint(v, scene.objects[0]->worldMatrix), 1.0f);
    EXPECT_GT(p.w, 1.0f);
    EXPECT_LT(std::fabs(p.x / p.w), 1.0f);
    EXPECT_LT(std::fabs(p.y / p.w), 1.0f);
    EXPECT_GT(std::fabs(p.y / p.w), 0.3f);  // and fills a fair part of the view
  }
}

TEST_F(SceneNodes, CameraParametersFovAndShake) {
  Scene3D scene;
  ASSERT_TRUE(LoadScene(scene, MorphScene()));
  Camera3D& c = *scene.CurrentCamera();
  struct Case { float slider; float fov; } fovs[] = {{0, 0.3333333f}, {1, 2.3333333f}, {0.2f, 0.7333333f}};
  for (const Case& f : fovs) {
    c.SetParam(7, Slider(f.slider));
    EXPECT_NEAR(c.fov, f.fov, 1e-5f);
  }
  scene.SetTime(0);
  EXPECT_FLOAT_EQ(c.fov, 0.7f);  // the fov path wins on the next update
  c.SetParam(6, Check(true));
  scene.SetTime(0);
  EXPECT_NEAR(c.fov, 0.7333333f, 1e-5f);  // unless Manual Fov is on

  // Noise 0 and offsets 0.5: the wave does not move the eye.
  SetConstantValue(SC_WAVE, 0.1f);
  scene.SetTime(0);
  ExpectVec(c.eye, Vec3(0, 0, -10));
  // Offset 1 on x: + 0.5 x 0.1 x 1000; the shake does not accumulate.
  c.SetParam(1, Slider(1.0f));
  scene.SetTime(0);
  scene.SetTime(0);
  ExpectVec(c.eye, Vec3(50, 0, -10), 1e-3f);
  // Noise: never negative, at most about d / 2 (d = Noise x Noise Scale x 1000).
  c.SetParam(1, Slider(0.5f));
  c.SetParam(4, Slider(1));
  c.SetParam(5, Slider(0.02f));
  for (int i = 0; i < 20; ++i) {
    scene.SetTime(0);
    for (int axis = 0; axis < 3; ++axis) {
      const float base = axis == 2 ? -10.0f : 0.0f;
      EXPECT_GE(c.eye[axis], base);
      EXPECT_LE(c.eye[axis], base + 10.0f);
    }
  }
  EXPECT_STREQ(static_cast<const char*>(c.GetParam(0)), "0");
  c.SetParamText(0, "12");
  EXPECT_STREQ(static_cast<const char*>(c.GetParam(0)), "12");
}

TEST_F(SceneNodes, LightIntensity) {
  SceneFile s = MorphScene();
  SceneLightRecord l;
  l.red = 0.2f;
  l.green = 0.4f;
  l.blue = 0.6f;
  s.lights.push_back(l);
  Scene3D scene;
  ASSERT_TRUE(LoadScene(scene, s));
  Light3D& light = *scene.lights[0];
  EXPECT_FLOAT_EQ(*static_cast<const float*>(light.GetParam(0)), 1.0f);
  light.SetParam(0, Slider(1.0f));
  EXPECT_FLOAT_EQ(light.light.Diffuse.r, 1.0f);
  EXPECT_FLOAT_EQ(light.light.Diffuse.g, 2.0f);
  EXPECT_FLOAT_EQ(light.light.Diffuse.b, 3.0f);
  EXPECT_EQ(light.GetParam(1), nullptr);
}

TEST_F(SceneNodes, LoadingTwiceReplacesAndAKeyTimeIsUnsigned) {
  SceneFile s = MorphScene();
  s.objects[0].position = {};
  s.objects[0].position.Add(0, {0, 0, 0});
  s.objects[0].position.Add(4294967295u, {1, 0, 0});
  Scene3D scene;
  ASSERT_TRUE(LoadScene(scene, s));
  EXPECT_FLOAT_EQ(scene.objects[0]->positionPath.LastTime(), 4294967296.0f);
  ASSERT_TRUE(LoadScene(scene, MorphScene()));
  EXPECT_EQ(scene.ObjectCount(), 1);
  EXPECT_EQ(scene.objects[0]->positionKeyCount, 1);
  // A refused file leaves the scene unloaded.
  const uint8_t junk[10] = {};
  EXPECT_FALSE(scene.LoadFromMemory(junk, sizeof junk, "junk.scn"));
  EXPECT_FALSE(scene.loaded);
  EXPECT_EQ(scene.ObjectCount(), 0);
  EXPECT_FALSE(scene.Load("/nonexistent/file.scn"));
  EXPECT_TRUE(log.Contains("ERR: Can't open file /nonexistent/file.scn\n"));
}

TEST_F(SceneNodes, DevicesPipesAndDirectoriesAreNotReadAsScenes) {
  const std::string fifo = std::string(::testing::TempDir()) + "/scene_fifo_" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), fifo, std::string("/tmp"),
                                   fifo + ".gltf"}) {
    if (path == fifo + ".gltf") {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    Scene3D scene;
    EXPECT_FALSE(scene.Load(path.c_str())) << path;  // returns at once, no endless read
    // Scene files go through the show-file reader; models through the importer's check.
    const std::string said = path == fifo + ".gltf" ? "ERR: " + path + " is not a regular file"
                                                    : "ERR: Can't read scene file " + path + ": ";
    EXPECT_TRUE(log.Contains(said)) << path;
  }
  std::remove(fifo.c_str());
  std::remove((fifo + ".gltf").c_str());
}
