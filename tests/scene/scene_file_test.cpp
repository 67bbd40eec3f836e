// The scene file: byte layout, the writer's round trip, and every way a
// damaged file is refused without reading past its end.
#include <gtest/gtest.h>

#include <memory>

#include "engine/log_capture.h"
#include "scene/format/scene_file.h"
#include "scene_fixtures.h"

using namespace scene;

namespace {

// Parses from a heap block of exactly `bytes.size()` bytes, so that
// AddressSanitizer sees any read past the end.
bool Parse(const std::vector<uint8_t>& bytes, SceneFile* out, const char* name = "t.scn") {
  // An empty input still gets a one-byte block, but the size passed to ReadSceneFile stays 0, so
  // the reader is told there is nothing to read.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
  // memcpy is skipped on an empty vector because its data() may be null, and a null pointer is not
  // allowed in memcpy even with a zero length.
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  return ReadSceneFile(exact.get(), bytes.size(), name, out);
}

}  // namespace

TEST(SceneFile, ReadsEveryRecordKindAsLaidOut) {
  SceneFile s;
  ASSERT_TRUE(Parse(GoodSceneBytes().b, &s));
  EXPECT_EQ(s.startFrame, 0.0f);
  EXPECT_EQ(s.endFrame, 20.0f);
  EXPECT_EQ(s.framesPerSecond, 25.0f);
  ASSERT_EQ(s.materials, (std::vector<std::string>{"a.png", "b.xml"}));

  ASSERT_EQ(s.objects.size(), 1u);
  const SceneObjectRecord& o = s.objects[0];
  EXPECT_EQ(o.name, "Box");
  EXPECT_EQ(o.vertexCount, 4);
  ASSERT_EQ(o.faces.size(), 2u);
  // Face 1 comes back as written, (0, 2, 3) with material 1: the file reader keeps the stored
  // winding.
  EXPECT_EQ(o.faces[1].index0, 0);
  EXPECT_EQ(o.faces[1].index1, 2);
  EXPECT_EQ(o.faces[1].index2, 3);
  EXPECT_EQ(o.faces[1].materialIndex, 1);
  // Six coordinates, three per face for the two faces; index 5 is the last corner of face 1.
  ASSERT_EQ(o.texCoords.size(), 6u);
  EXPECT_EQ(o.texCoords[5].u, 0.25f);
  EXPECT_EQ(o.texCoords[5].v, 1.0f);
  EXPECT_EQ(o.frameTimes, (std::vector<uint32_t>{0, 10}));
  // Frames are stored one after another, four vertices each, so index 5 is vertex 1 of frame 1,
  // (2, 0, 2).
  ASSERT_EQ(o.frameVertices.size(), 8u);
  EXPECT_EQ(o.frameVertices[5], glm::vec3(2, 0, 2));
  EXPECT_EQ(o.position.times, (std::vector<uint32_t>{0, 20}));
  EXPECT_EQ(o.position.values[1], glm::vec3(10, 0, 0));
  EXPECT_EQ(o.rotation.values[0], glm::vec4(0, 0, 0, 1));
  EXPECT_EQ(o.scale.values[0], glm::vec3(1, 1, 1));

  ASSERT_EQ(s.cameras.size(), 1u);
  EXPECT_EQ(s.cameras[0].eye.values[1], glm::vec3(0, 0, -20));
  EXPECT_EQ(s.cameras[0].target.values[0], glm::vec3(0, 0, 0));
  EXPECT_EQ(s.cameras[0].fov.values[0], 0.7f);

  ASSERT_EQ(s.lights.size(), 1u);
  EXPECT_EQ(s.lights[0].red, 0.2f);
  EXPECT_EQ(s.lights[0].blue, 0.6f);
  EXPECT_EQ(s.lights[0].range, 100.0f);
  EXPECT_EQ(s.lights[0].position.values[0], glm::vec3(1, 2, 3));

  // The writer lays out the same bytes.
  std::vector<uint8_t> again;
  std::string error;
  // Writing the parsed scene back must give GoodSceneBytes byte for byte, so any field the reader
  // drops or reorders shows up here.
  ASSERT_TRUE(WriteSceneFile(s, &again, &error)) << error;
  EXPECT_EQ(again, GoodSceneBytes().b);
}

TEST(SceneFile, EveryTruncationIsRefusedWithTheFileNamed) {
  const std::vector<uint8_t> good = GoodSceneBytes().b;
  // Every proper prefix is tried, from 0 bytes up to one byte short of the whole file.
  for (size_t n = 0; n < good.size(); ++n) {
    LogCapture log;
    SceneFile s;
    std::vector<uint8_t> cut(good.begin(), good.begin() + ptrdiff_t(n));
    EXPECT_FALSE(Parse(cut, &s, "cut.scn")) << n << " bytes";
    const std::string text = log.Text();
    EXPECT_NE(text.find("ERR: Scene cut.scn is damaged: "), std::string::npos) << text;
    // The reader names the part that ran short and how many bytes it needs.
    EXPECT_NE(text.find("needs"), std::string::npos) << text;
  }
}

TEST(SceneFile, InconsistentFilesAreRefusedNamingTheFault) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
    const char* message;
  } cases[] = {
      {"texCoordCount not 3 x faceCount", [](std::vector<uint8_t>& b) { b[kTexCoordCountAt] = 5; },
       "object 0 (Box): texCoordCount 5 is neither 0 nor 3 x faceCount (6)"},
      {"vertex index == vertexCount", [](std::vector<uint8_t>& b) { b[kFacesAt + 8 + 4] = 4; },
       "object 0 (Box): face 1 uses vertex 4 of 4"},
      {"material index beyond the list", [](std::vector<uint8_t>& b) { b[kFacesAt + 6] = 2; },
       "object 0 (Box): face 0 uses material 2 of 2"},
      {"object name without NUL",
       [](std::vector<uint8_t>& b) { std::memset(&b[kObjectAt], 'x', 16); },
       "object 0: the object name has no terminating NUL"},
      {"material name without NUL", [](std::vector<uint8_t>& b) { std::memset(&b[40 + 16], 'm', 16); },
       "material list: material name 1 has no terminating NUL"},
      {"face count past the end",
       [](std::vector<uint8_t>& b) {
         // A face count of 65535 at 8 bytes a face gives the 524280 bytes in the message.
         b[kFaceCountAt] = 0xFF;
         b[kFaceCountAt + 1] = 0xFF;
         // The coordinate count is zeroed so the "0 or 3 x faceCount" check passes and the length
         // check is the one that fails.
         b[kTexCoordCountAt] = b[kTexCoordCountAt + 1] = 0;
       },
       "object 0 (Box): faces needs 524280 bytes"},
      {"vertices without a frame",
       [](std::vector<uint8_t>& b) { b[kFrameCountAt] = 0; },
       "object 0 (Box): 4 vertices but no morph frame"},
      {"light count past the end", [](std::vector<uint8_t>& b) { b[38] = 9; },
       "light 2: the light header needs 24 bytes"},
  };
  // Each case damages a fresh copy of the good bytes, so only one fault is present at a time.
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = GoodSceneBytes().b;
    c.damage(bytes);
    LogCapture log;
    SceneFile s;
    // Byte 38 holds the light count; 9 lights with one present runs out at the next 24-byte light
    // header. Material names start at byte 40, 16 bytes each, so 40 + 16 is the second.
    EXPECT_FALSE(Parse(bytes, &s, "bad.scn")) << c.what;
    EXPECT_NE(log.Text().find(std::string("ERR: Scene bad.scn is damaged: ") + c.message),
              std::string::npos)
        << c.what << "\n" << log.Text();
  }
}

TEST(SceneFile, KeysOutOfOrderAreSortedStablyWithAWarning) {
  SceneFile in;
  in.materials = {"m"};
  SceneObjectRecord o = QuadObject("o", 1, false);
  o.position = {};
  o.position.Add(20, {2, 0, 0});
  o.position.Add(0, {0, 0, 0});
  o.position.Add(20, {3, 0, 0});
  // Two keys share time 20, with x = 2 before x = 3, so a stable sort must keep that order.
  o.position.Add(10, {1, 0, 0});
  o.frameTimes = {8, 4};
  // Appending the four vertices again gives a second frame. Frame times {8, 4} make the frame at
  // index 1, starting at vertex 4, the earlier one.
  o.frameVertices.insert(o.frameVertices.end(), o.frameVertices.begin(), o.frameVertices.end());
  o.frameVertices[4].x = 99;  // first vertex of the frame at 4
  in.objects.push_back(o);
  LogCapture log;
  SceneFile s;
  ASSERT_TRUE(Parse(Serialise(in), &s, "order.scn"));
  EXPECT_EQ(s.objects[0].position.times, (std::vector<uint32_t>{0, 10, 20, 20}));
  EXPECT_EQ(s.objects[0].position.values[2].x, 2.0f);  // equal times keep file order
  EXPECT_EQ(s.objects[0].position.values[3].x, 3.0f);
  EXPECT_EQ(s.objects[0].frameTimes, (std::vector<uint32_t>{4, 8}));
  EXPECT_EQ(s.objects[0].frameVertices[0].x, 99.0f);  // the frame moved with its time
  EXPECT_TRUE(log.Contains("WAR: Scene order.scn: object 0 (o) position keys are out of time order; sorted"));
  EXPECT_TRUE(log.Contains("WAR: Scene order.scn: object 0 (o) morph frames are out of time order; sorted"));
}

TEST(SceneFile, WriterRefusesWhatTheFormatCannotHold) {
  SceneFile s;
  // The name is 16 characters, and a 16-byte name field also needs its NUL, so at most 15 fit.
  s.materials = {"a-name-of-16-chr"};
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_FALSE(WriteSceneFile(s, &out, &error));
  EXPECT_NE(error.find("longer than 15"), std::string::npos);
  s.materials = {"m"};
  s.objects.push_back(QuadObject("q", 1, true));
  // Five coordinates for two faces is not three per face.
  s.objects[0].texCoords.pop_back();
  EXPECT_FALSE(WriteSceneFile(s, &out, &error));
  EXPECT_NE(error.find("three per face"), std::string::npos);
  // Material index 1 with one material in the list is refused.
  s.objects[0] = QuadObject("q", 1, true, 1);
  EXPECT_FALSE(WriteSceneFile(s, &out, &error));
}

TEST(SceneFile, UnusableFrameRateIsReplaced) {
  Bytes b = GoodSceneBytes();
  // Bytes 16 to 19 hold the frame rate, 25, after start frame, end frame and 8 zero bytes.
  std::memset(&b.b[16], 0, 4);
  LogCapture log;
  SceneFile s;
  ASSERT_TRUE(Parse(b.b, &s));
  EXPECT_EQ(s.framesPerSecond, 30.0f);
  EXPECT_TRUE(log.Contains("WAR: Scene t.scn: frame rate 0 is not usable"));
}
