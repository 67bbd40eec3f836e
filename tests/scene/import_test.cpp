// Conversion of exported models (glTF, OBJ) into scene records, through
// the library, through tarn-scene and straight through the scene loader.
#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/log_capture.h"
#include "render/constant_table.h"
#include "scene/import/model_import.h"
#include "scene/scene3d.h"
#include "support/temp_dir.h"

using namespace scene;

namespace {

// Appends the raw bytes of v, then pads with zero bytes to a multiple of 4 so the next buffer view
// starts aligned. For the box every block already ends aligned, at 288, 480, 552, 560 and 584.
template <class T>
void Append(std::string& bin, const std::vector<T>& v) {
  bin.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
  while (bin.size() % 4) bin.push_back('\0');
}

// A unit box (half-size 1, 24 vertices, 12 triangles, outward faces wound
// counter-clockwise) with texture coordinates.
void BoxMesh(std::vector<float>* pos, std::vector<float>* uv, std::vector<uint16_t>* idx) {
  // Four corners per face. Each corner's texture coordinate follows its place in the face: k = 0
  // to 3 gives (0,0), (1,0), (1,1), (0,1).
  const float faces[6][4][3] = {
      {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}},      // +x
      {{-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}},  // -x
      {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}},      // +y
      {{-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}, {1, -1, 1}},  // -y
      {{1, -1, 1}, {1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}},      // +z
      {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}},  // -z
  };
  for (int f = 0; f < 6; ++f) {
    for (int k = 0; k < 4; ++k) {
      for (int c = 0; c < 3; ++c) pos->push_back(faces[f][k][c]);
      uv->push_back(k == 1 || k == 2 ? 1.0f : 0.0f);
      uv->push_back(k >= 2 ? 1.0f : 0.0f);
    }
    // Face f's quad uses vertices 4f to 4f+3, split into triangles (b, b+1, b+2) and (b, b+2,
    // b+3); face 2, for example, gives 8 9 10 and 8 10 11.
    const uint16_t b = uint16_t(4 * f);
    for (uint16_t i : {b, uint16_t(b + 1), uint16_t(b + 2), b, uint16_t(b + 2), uint16_t(b + 3)})
      idx->push_back(i);
  }
}

void WritePng(const std::string& path, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t px[4 * 4 * 3];
  for (int i = 0; i < 16; ++i) {
    px[3 * i] = r;
    px[3 * i + 1] = g;
    px[3 * i + 2] = b;
  }
  // The row stride is 4 pixels of 3 bytes, 12.
  stbi_write_png(path.c_str(), 4, 4, 3, px, 12);
}

// box.gltf: the box on node "Box" moving from (0,0,0) to (3,0,0) in one
// second, textured with tex.png; a camera at (0,0,10) looking down -z with
// yfov 0.6; a point light of colour (1, 0.5, 0.25) at (0, 5, 0).
std::string WriteGltf(const TempDir& dir) {
  std::vector<float> pos, uv;
  std::vector<uint16_t> idx;
  BoxMesh(&pos, &uv, &idx);
  const std::vector<float> times = {0.0f, 1.0f};
  const std::vector<float> moves = {0, 0, 0, 3, 0, 0};
  std::string bin;
  // Each offset is taken before its block is appended, so the buffer views start at 0, 288, 480,
  // 552 and 560.
  const size_t posAt = bin.size();
  Append(bin, pos);
  const size_t uvAt = bin.size();
  Append(bin, uv);
  const size_t idxAt = bin.size();
  Append(bin, idx);
  const size_t timeAt = bin.size();
  Append(bin, times);
  const size_t moveAt = bin.size();
  Append(bin, moves);
  dir.Write("box.bin", bin);
  WritePng(dir.file("tex.png"), 200, 100, 50);
  std::ostringstream j;
  // Buffer views and accessors follow the append order: positions, texture coordinates, indices,
  // times (2 floats, 8 bytes) and translations (2 vectors, 24 bytes). The sampler reads times from
  // accessor 3 and translations from accessor 4.
  j << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1,2]}],
"extensionsUsed":["KHR_lights_punctual"],
"extensions":{"KHR_lights_punctual":{"lights":[{"type":"point","color":[1,0.5,0.25],"intensity":1}]}},
"nodes":[{"name":"Box","mesh":0},
 {"name":"Cam","camera":0,"translation":[0,0,10]},
 {"name":"Lamp","translation":[0,5,0],"extensions":{"KHR_lights_punctual":{"light":0}}}],
"cameras":[{"type":"perspective","perspective":{"yfov":0.6,"aspectRatio":1.3333333,"znear":0.1,"zfar":100}}],
"meshes":[{"name":"BoxMesh","primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"indices":2,"material":0}]}],
"materials":[{"name":"Painted","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],
"textures":[{"source":0}],"images":[{"uri":"tex.png"}],
"animations":[{"channels":[{"sampler":0,"target":{"node":0,"path":"translation"}}],
 "samplers":[{"input":3,"output":4,"interpolation":"LINEAR"}]}],
"buffers":[{"uri":"box.bin","byteLength":)" << bin.size() << R"(}],
"bufferViews":[{"buffer":0,"byteOffset":)" << posAt << R"(,"byteLength":)" << pos.size() * 4 << R"(},
 {"buffer":0,"byteOffset":)" << uvAt << R"(,"byteLength":)" << uv.size() * 4 << R"(},
 {"buffer":0,"byteOffset":)" << idxAt << R"(,"byteLength":)" << idx.size() * 2 << R"(},
 {"buffer":0,"byteOffset":)" << timeAt << R"(,"byteLength":8},
 {"buffer":0,"byteOffset":)" << moveAt << R"(,"byteLength":24}],
"accessors":[{"bufferView":0,"componentType":5126,"count":24,"type":"VEC3","min":[-1,-1,-1],"max":[1,1,1]},
 {"bufferView":1,"componentType":5126,"count":24,"type":"VEC2"},
 {"bufferView":2,"componentType":5123,"count":36,"type":"SCALAR"},
 {"bufferView":3,"componentType":5126,"count":2,"type":"SCALAR","min":[0],"max":[1]},
 {"bufferView":4,"componentType":5126,"count":2,"type":"VEC3"}]})";
  // Returns the path of box.gltf; box.bin and tex.png sit beside it, named relative to it.
  return dir.Write("box.gltf", j.str());
}

// box.obj: the same box, its +x and -x faces of material "Brick" (map_Kd
// brick.png), the rest of "Plain" (diffuse colour only).
std::string WriteObj(const TempDir& dir) {
  std::vector<float> pos, uv;
  std::vector<uint16_t> idx;
  BoxMesh(&pos, &uv, &idx);
  std::ostringstream o;
  o << "mtllib box.mtl\n";
  // Positions and texture coordinates are written once per box vertex in the same order, so one
  // index serves both.
  for (size_t i = 0; i < pos.size(); i += 3) o << "v " << pos[i] << " " << pos[i + 1] << " " << pos[i + 2] << "\n";
  for (size_t i = 0; i < uv.size(); i += 2) o << "vt " << uv[i] << " " << uv[i + 1] << "\n";
  // Triangles 0 to 3 are the +x and -x quads and use Brick; the other eight use Plain.
  for (size_t f = 0; f < 12; ++f) {
    if (f == 0) o << "usemtl Brick\n";
    if (f == 4) o << "usemtl Plain\n";
    o << "f";
    // OBJ indices start at 1, so triangle 0's indices 0 1 2 become "f 1/1 2/2 3/3".
    for (int k = 0; k < 3; ++k) o << " " << idx[3 * f + k] + 1 << "/" << idx[3 * f + k] + 1;
    o << "\n";
  }
  // Brick is white with an image map; Plain has only a diffuse colour.
  dir.Write("box.mtl", "newmtl Brick\nKd 1 1 1\nmap_Kd brick.png\n\nnewmtl Plain\nKd 0 0.5 1\n");
  WritePng(dir.file("brick.png"), 180, 60, 40);
  return dir.Write("box.obj", o.str());
}

// Every face of a convex solid round the origin must face outward once the
// scene loader has reversed the stored winding.
void ExpectOutwardFaces(const Object3D& o) {
  for (size_t f = 0; f < o.faces.size(); ++f) {
    // For a solid centred on the origin, each face's centre lies in its outward direction, so an
    // outward normal has a positive dot product with it.
    const Vec3 centre = (o.vertices[o.faces[f].index0] + o.vertices[o.faces[f].index1] +
                         o.vertices[o.faces[f].index2]) / 3.0f;
    EXPECT_GT(glm::dot(o.baseFaceNormals[f], centre), 0.0f) << "face " << f;
  }
}

}  // namespace

TEST(ModelImport, GltfBoxWithTextureAnimationCameraAndLight) {
  TempDir in, out;
  const std::string model = WriteGltf(in);
  ImportOptions options;
  options.materialDir = out.path().string();
  SceneFile s;
  ImportReport report;
  ASSERT_TRUE(ImportModel(model.c_str(), options, &s, &report));
  EXPECT_EQ(s.framesPerSecond, 30.0f);  // glTF has no frame rate of its own
  EXPECT_EQ(s.startFrame, 0.0f);
  // One second of animation at the default 30 frames per second ends at frame 30.
  EXPECT_EQ(s.endFrame, 30.0f);

  ASSERT_EQ(s.objects.size(), 1u);
  const SceneObjectRecord& o = s.objects[0];
  EXPECT_EQ(o.name, "Box");
  EXPECT_EQ(o.faces.size(), 12u);
  EXPECT_LE(o.vertexCount, 24);  // corners alike in position and texture coordinate are joined
  EXPECT_GE(o.vertexCount, 8);
  // Three texture coordinates per triangle over 12 triangles give 36.
  EXPECT_EQ(o.texCoords.size(), 36u);
  // Position sampled at every frame, rotation and scale constant.
  ASSERT_EQ(o.position.size(), 31u);
  EXPECT_NEAR(o.position.values[15].x, 1.5f, 1e-4f);
  EXPECT_NEAR(o.position.values[30].x, 3.0f, 1e-4f);
  EXPECT_EQ(o.rotation.size(), 1u);
  EXPECT_EQ(o.scale.size(), 1u);
  // Texture coordinates keep their image orientation (v = 0 at the top).
  for (const SceneTexCoord& t : o.texCoords) {
    EXPECT_TRUE(t.u == 0.0f || t.u == 1.0f);
    EXPECT_TRUE(t.v == 0.0f || t.v == 1.0f);
  }

  ASSERT_EQ(s.materials.size(), 1u);
  // The image is copied into materialDir under its own name and keeps its pixels; the first red
  // value is 200.
  EXPECT_EQ(s.materials[0], "tex.png");
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(out.file("tex.png").c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(px[0], 200);
  stbi_image_free(px);

  // The camera: right-handed (0,0,10) looking down -z becomes the scene's
  // (0,0,-10) looking down +z at the origin, with the vertical fov kept.
  ASSERT_EQ(s.cameras.size(), 1u);
  EXPECT_NEAR(s.cameras[0].eye.values[0].z, -10.0f, 1e-4f);
  // The target sits one unit ahead of the eye along the view direction, so z = -9.
  EXPECT_NEAR(s.cameras[0].target.values[0].z, -9.0f, 1e-4f);
  EXPECT_NEAR(s.cameras[0].fov.values[0], 0.6f, 1e-3f);

  ASSERT_EQ(s.lights.size(), 1u);
  EXPECT_NEAR(s.lights[0].red, 1.0f, 1e-5f);
  EXPECT_NEAR(s.lights[0].green, 0.5f, 1e-5f);
  EXPECT_NEAR(s.lights[0].blue, 0.25f, 1e-5f);
  // The light keeps its colour and its translation; its range only has to exceed 3.
  EXPECT_NEAR(s.lights[0].position.values[0].y, 5.0f, 1e-5f);
  EXPECT_GT(s.lights[0].range, 3.0f);

  // Loaded as a scene: faces outward, the box moves.
  std::vector<uint8_t> bytes;
  std::string error;
  // The record is serialised and loaded back as a Scene3D, which needs the constant table built
  // before the load and freed after.
  ASSERT_TRUE(WriteSceneFile(s, &bytes, &error)) << error;
  BuildConstantTable();
  Scene3D scene;
  ASSERT_TRUE(scene.LoadFromMemory(bytes.data(), bytes.size(), "box.scn"));
  ExpectOutwardFaces(*scene.objects[0]);
  // Half a second into the one-second move puts x at 1.5.
  scene.SetTime(0.5f);
  EXPECT_NEAR(scene.objects[0]->position.x, 1.5f, 1e-4f);
  FreeConstantTable();
}

TEST(ModelImport, GltfMorphTargetAnimationBecomesMorphFrames) {
  // One triangle whose third corner a morph target lifts by 2 in y, its
  // weight animated from 0 to 1 over a second.
  TempDir in, out;
  // The corners are (0,0,0), (1,0,0) and (0,1,0); the target moves only the third, by 2 in y.
  const std::vector<float> pos = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::vector<float> lift = {0, 0, 0, 0, 0, 0, 0, 2, 0};
  const std::vector<float> times = {0, 1};
  const std::vector<float> weights = {0, 1};
  std::string bin;
  // The four blocks are 36, 36, 8 and 8 bytes, so they start at 0, 36, 72 and 80 and total 88 with
  // no padding, matching the buffer and its views.
  Append(bin, pos);
  Append(bin, lift);
  Append(bin, times);
  Append(bin, weights);
  in.Write("m.bin", bin);
  const std::string model = in.Write("morph.gltf", R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],
"nodes":[{"name":"Blob","mesh":0}],
"meshes":[{"primitives":[{"attributes":{"POSITION":0},"targets":[{"POSITION":1}]}],"weights":[0]}],
"animations":[{"channels":[{"sampler":0,"target":{"node":0,"path":"weights"}}],
 "samplers":[{"input":2,"output":3,"interpolation":"LINEAR"}]}],
"buffers":[{"uri":"m.bin","byteLength":88}],
"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":36},
 {"buffer":0,"byteOffset":72,"byteLength":8},{"buffer":0,"byteOffset":80,"byteLength":8}],
"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},
 {"bufferView":1,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[0,2,0]},
 {"bufferView":2,"componentType":5126,"count":2,"type":"SCALAR","min":[0],"max":[1]},
 {"bufferView":3,"componentType":5126,"count":2,"type":"SCALAR"}]})");
  ImportOptions options;
  options.materialDir = out.path().string();
  // At 10 frames per second the one-second weight animation yields frames 0 to 10, 11 in all, each
  // holding a full copy of the vertices.
  options.framesPerSecond = 10;
  SceneFile s;
  ASSERT_TRUE(ImportModel(model.c_str(), options, &s));
  ASSERT_EQ(s.objects.size(), 1u);
  const SceneObjectRecord& o = s.objects[0];
  ASSERT_EQ(o.frameTimes.size(), 11u);
  ASSERT_EQ(o.frameVertices.size(), 11u * o.vertexCount);
  // The highest y among one frame's vertices; starting at 0 is enough because every y here is at
  // least 0.
  auto top = [&](size_t frame) {
    float y = 0;
    for (size_t v = 0; v < o.vertexCount; ++v) y = std::max(y, o.frameVertices[frame * o.vertexCount + v].y);
    return y;
  };
  // The third corner's y is 1 plus 2 times the weight: 1 at frame 0, 2 at frame 5 with weight 0.5,
  // and 3 at frame 10.
  EXPECT_NEAR(top(0), 1.0f, 1e-4f);
  EXPECT_NEAR(top(5), 2.0f, 1e-4f);
  EXPECT_NEAR(top(10), 3.0f, 1e-4f);
}

TEST(ModelImport, FramesPerSecondOption) {
  TempDir in, out;
  const std::string model = WriteGltf(in);
  ImportOptions options;
  options.materialDir = out.path().string();
  options.framesPerSecond = 10;
  SceneFile s;
  ASSERT_TRUE(ImportModel(model.c_str(), options, &s));
  // At 10 frames per second the one second ends at frame 10 with 11 keys; key 5 is half a second
  // in, at x = 1.5.
  EXPECT_EQ(s.framesPerSecond, 10.0f);
  EXPECT_EQ(s.endFrame, 10.0f);
  EXPECT_EQ(s.objects[0].position.size(), 11u);
  EXPECT_NEAR(s.objects[0].position.values[5].x, 1.5f, 1e-4f);
}

TEST(ModelImport, ObjBoxWithTwoMaterials) {
  TempDir in, out;
  const std::string model = WriteObj(in);
  ImportOptions options;
  options.materialDir = out.path().string();
  SceneFile s;
  ASSERT_TRUE(ImportModel(model.c_str(), options, &s));
  ASSERT_EQ(s.objects.size(), 1u);  // one node, both materials' faces
  const SceneObjectRecord& o = s.objects[0];
  EXPECT_EQ(o.faces.size(), 12u);
  EXPECT_EQ(o.texCoords.size(), 36u);
  ASSERT_EQ(s.materials.size(), 2u);
  std::vector<size_t> facesOf(2, 0);
  for (const SceneFace& f : o.faces) ++facesOf[f.materialIndex];
  // Material order isn't fixed, so the Brick image's index is found by name, and the other index
  // is Plain.
  const size_t brick = s.materials[0] == "brick.png" ? 0 : 1;
  EXPECT_EQ(s.materials[brick], "brick.png");
  // 4 triangles for the two Brick quads and 8 for the rest.
  EXPECT_EQ(facesOf[brick], 4u);
  EXPECT_EQ(facesOf[1 - brick], 8u);
  // The colour-only material became a small image of its colour.
  const std::string plain = s.materials[1 - brick];
  EXPECT_EQ(plain, "Plain.png");
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(out.file(plain).c_str(), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr);
  // Kd 0 0.5 1 becomes 0, 128, 255: 0.5 of 255 is 127.5, stored as 128.
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[1], 128);
  EXPECT_EQ(px[2], 255);
  stbi_image_free(px);
  EXPECT_TRUE(std::filesystem::exists(out.file("brick.png")));
  // The import itself adds no camera when the model has none.
  EXPECT_TRUE(s.cameras.empty());
}

TEST(ModelImport, NamesAreCutTo15CharactersWithoutCollisions) {
  TempDir in, out;
  std::string mtl, obj = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n";
  // Each name, such as the 22-character "AVeryLongMaterialName0", shares its first 15 characters
  // with the others, so cutting alone would make them collide.
  for (int i = 0; i < 3; ++i) {
    mtl += "newmtl AVeryLongMaterialName" + std::to_string(i) + "\nKd 1 0 0\n";
    obj += "o AVeryLongObjectName" + std::to_string(i) + "\nusemtl AVeryLongMaterialName" +
           std::to_string(i) + "\nf 1 2 3\n";
  }
  in.Write("m.mtl", mtl);
  const std::string model = in.Write("names.obj", obj);
  ImportOptions options;
  options.materialDir = out.path().string();
  SceneFile s;
  ASSERT_TRUE(ImportModel(model.c_str(), options, &s));
  std::set<std::string> names(s.materials.begin(), s.materials.end());
  EXPECT_EQ(names.size(), 3u);
  for (const std::string& m : s.materials) {
    // Every cut material name still has its image file in materialDir.
    EXPECT_LE(m.size(), 15u);
    EXPECT_TRUE(std::filesystem::exists(out.file(m))) << m;
  }
  std::set<std::string> objects;
  for (const SceneObjectRecord& o : s.objects) {
    EXPECT_LE(o.name.size(), 15u);
    objects.insert(o.name);
  }
  EXPECT_EQ(objects.size(), s.objects.size());
  std::vector<uint8_t> bytes;
  std::string error;
  // The cut names must also pass the scene writer's own checks.
  EXPECT_TRUE(WriteSceneFile(s, &bytes, &error)) << error;
}

TEST(ModelImport, SceneLoaderTakesModelsDirectly) {
  TempDir in;
  LogCapture log;
  BuildConstantTable();
  // Scene3D::Load takes .gltf and .obj paths and converts them itself; each gives one object of 12
  // outward faces.
  for (const std::string& model : {WriteGltf(in), WriteObj(in)}) {
    Scene3D scene;
    ASSERT_TRUE(scene.Load(model.c_str())) << model << "\n" << log.Text();
    ASSERT_EQ(scene.ObjectCount(), 1);
    EXPECT_EQ(scene.objects[0]->faces.size(), 12u);
    ExpectOutwardFaces(*scene.objects[0]);
    EXPECT_GE(scene.CameraCount(), 1);  // the OBJ gets the framing camera
  }
  Scene3D broken;
  in.Write("broken.gltf", "{ not json");
  // Text that isn't valid JSON fails to load and logs the read error.
  EXPECT_FALSE(broken.Load(in.file("broken.gltf").c_str()));
  EXPECT_TRUE(log.Contains("ERR: Can't read model"));
  FreeConstantTable();
}

TEST(ModelImport, ConverterToolConvertsAndDescribes) {
  TempDir in, out;
  const std::string model = WriteGltf(in);
  // TARN_BINARY_DIR locates the built converter. Each run sends standard output and standard error
  // to one log file, which is printed when a run fails.
  const std::string tool = std::string(TARN_BINARY_DIR) + "/tarn-scene";
  const std::string scn = out.file("box.scn");
  const std::string log = out.file("out.txt");
  ASSERT_EQ(std::system((tool + " convert " + model + " -o " + scn + " > " + log + " 2>&1").c_str()), 0)
      << ReadFileBytes(log);
  EXPECT_TRUE(std::filesystem::exists(out.file("tex.png")));
  // info on the converted file reports the frame range, the materials, the Box object with 31
  // position keys, one camera, one light and the box bounds.
  ASSERT_EQ(std::system((tool + " info " + scn + " > " + log + " 2>&1").c_str()), 0);
  const std::string info = ReadFileBytes(log);
  EXPECT_NE(info.find("frames 0 .. 30 at 30 per second"), std::string::npos) << info;
  EXPECT_NE(info.find("materials 1: tex.png"), std::string::npos) << info;
  EXPECT_NE(info.find("Box"), std::string::npos) << info;
  EXPECT_NE(info.find("position 31 keys (frames 0..30)"), std::string::npos) << info;
  EXPECT_NE(info.find("cameras 1:"), std::string::npos) << info;
  EXPECT_NE(info.find("lights 1:"), std::string::npos) << info;
  EXPECT_NE(info.find("bounding box (-1, -1, -1) .. (1, 1, 1)"), std::string::npos) << info;

  // A damaged file: refused, non-zero, the reason on standard error.
  std::string bytes = ReadFileBytes(scn);
  // Half of a valid scene file is refused with a non-zero status and an "ERR: Scene" line.
  out.Write("cut.scn", bytes.substr(0, bytes.size() / 2));
  EXPECT_NE(std::system((tool + " info " + out.file("cut.scn") + " > " + log + " 2>&1").c_str()), 0);
  EXPECT_NE(ReadFileBytes(log).find("ERR: Scene"), std::string::npos);
  // Converting a model that was never written also exits non-zero.
  EXPECT_NE(std::system((tool + " convert " + in.file("none.gltf") + " -o " + scn + " > " + log +
                         " 2>&1").c_str()),
            0);
}
