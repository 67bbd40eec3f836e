// Objects, cameras and lights: loading from their records, per-frame
// evaluation and the operator parameters.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/files.h"
#include "render/constant_table.h"
#include "scene/scene3d.h"

namespace scene {

float WaveValue(int32_t channel) {
  // Example: channel 9 reads SC_WAVE + 5 and channel -3 reads SC_WAVE.
  channel = std::clamp(channel, 0, 5);
  float w = 0.0f;
  GetConstant(SC_WAVE + channel, &w);
  return w;
}

namespace {

// In the row-vector convention a point is scaled first, then rotated, then translated: p' = p x S
// x R x T.
Matrix WorldOf(const Matrix& s, const Matrix& r, const Matrix& t) { return Mul(Mul(s, r), t); }

// Parses a channel number from an EDIT_BOX text; false for no number.
bool ParseChannel(const char* text, int32_t* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtol takes a leading number, so "12abc" gives 12; text with no digits returns false and
  // leaves *out unchanged. The clamp keeps the long within int32 range.
  const long v = std::strtol(text, &end, 10);
  if (end == text) return false;
  *out = int32_t(std::clamp(v, -1000000L, 1000000L));
  return true;
}

}  // namespace

// ---------------------------------------------------------------- Object3D

void Object3D::Load(const SceneObjectRecord& rec, const std::vector<int32_t>& materialIds,
                    float sceneDuration) {
  name = rec.name;
  vertexCount = rec.vertexCount;
  frameCount = int32_t(rec.frameTimes.size());
  positionKeyCount = int32_t(rec.position.size());
  rotationKeyCount = int32_t(rec.rotation.size());
  scaleKeyCount = int32_t(rec.scale.size());

  // Winding reversal: the exported meshes wind the other way round.
  faces = rec.faces;
  // Swapping the second and third corner reverses each face's winding.
  for (SceneFace& f : faces) std::swap(f.index1, f.index2);
  baseTexCoords.resize(rec.texCoords.size());
  for (size_t i = 0; i < rec.texCoords.size(); ++i)
    baseTexCoords[i] = Vec2(rec.texCoords[i].u, rec.texCoords[i].v);
  // Texture coordinates are stored three per face, in corner order, so they follow the same swap;
  // only complete triples are touched.
  for (size_t f = 0; f + 2 < baseTexCoords.size(); f += 3)
    std::swap(baseTexCoords[f + 1], baseTexCoords[f + 2]);
  texCoords = baseTexCoords;
  envTexCoords.assign(baseTexCoords.size(), Vec2(0.0f));
  flatEnvTexCoords.assign(baseTexCoords.size(), Vec2(0.0f));

  framePath.Init(KEY_TIME, frameCount);
  for (uint32_t t : rec.frameTimes) framePath.AddKeyTime(float(t));
  frameVertices = rec.frameVertices;
  // The drawn vertices start as the first vertexCount entries of frameVertices; this relies on the
  // record checks guaranteeing at least that many entries.
  vertices.assign(frameVertices.begin(), frameVertices.begin() + vertexCount);

  positionPath.Init(KEY_VECTOR3, positionKeyCount);
  for (size_t i = 0; i < rec.position.size(); ++i)
    positionPath.AddKey3(float(rec.position.times[i]), rec.position.values[i]);
  // Each pose value comes from the first key, so objects with zero or one key still get a pose;
  // Update evaluates only paths with two or more keys.
  position = positionKeyCount > 0 ? rec.position.values[0] : Vec3(0.0f);

  rotationPath.Init(KEY_VECTOR4, rotationKeyCount);
  for (size_t i = 0; i < rec.rotation.size(); ++i)
    rotationPath.AddKey4(float(rec.rotation.times[i]), rec.rotation.values[i]);
  rotation = rotationKeyCount > 0 ? rec.rotation.values[0] : Quat(0.0f, 0.0f, 0.0f, 1.0f);

  scalePath.Init(KEY_VECTOR3, scaleKeyCount);
  for (size_t i = 0; i < rec.scale.size(); ++i)
    scalePath.AddKey3(float(rec.scale.times[i]), rec.scale.values[i]);
  scale = scaleKeyCount > 0 ? rec.scale.values[0] : Vec3(1.0f);

  // Must run after the winding and texture-coordinate swaps, because normals and tangents are
  // built from the reversed faces.
  PrepareMesh();

  // There is one group per scene material, indexed by the face's materialIndex. A face whose index
  // is past the list joins no group, and a group without faces gets material id -1.
  faceGroups.assign(materialIds.size(), FaceGroup{});
  for (size_t f = 0; f < faces.size(); ++f)
    if (faces[f].materialIndex < faceGroups.size())
      faceGroups[faces[f].materialIndex].faces.push_back(int32_t(f));
  for (size_t m = 0; m < faceGroups.size(); ++m)
    faceGroups[m].materialId = faceGroups[m].faces.empty() ? -1 : materialIds[m];
  // Clearing before resizing drops the old buffers, so every group's kept vertices start out
  // unfilled.
  groupVertices.clear();
  groupVertices.resize(faceGroups.size());
  ++meshVersion;

  duration = sceneDuration;
  translationMatrix = Translation(position);
  rotationMatrix = RotationQuaternion(rotation);
  scaleMatrix = Scaling(scale);
  worldMatrix = WorldOf(scaleMatrix, rotationMatrix, translationMatrix);
  vertexColour = 0xFFFFFFFFu;
  loaded = true;
}

void Object3D::PrepareMesh() {
  const size_t nv = size_t(vertexCount);
  baseFaceNormals.assign(faces.size(), Vec3(0.0f));
  baseVertexNormals.assign(nv, Vec3(0.0f));
  std::vector<Vec3> sums(nv, Vec3(0.0f));
  std::vector<int32_t> uses(nv, 0);
  for (size_t f = 0; f < faces.size(); ++f) {
    const SceneFace& face = faces[f];
    // Face normals are computed from frame 0 positions as (b-a) x (c-a) over the reversed corners.
    const Vec3& a = frameVertices[face.index0];
    const Vec3 n = SafeNormalise(glm::cross(frameVertices[face.index1] - a,
                                            frameVertices[face.index2] - a));
    baseFaceNormals[f] = n;
    for (uint16_t v : {face.index0, face.index1, face.index2}) {
      sums[v] += n;
      ++uses[v];
    }
  }
  // A vertex no face uses keeps a zero normal.
  for (size_t v = 0; v < nv; ++v)
    if (uses[v] > 0) baseVertexNormals[v] = SafeNormalise(sums[v] / float(uses[v]));
  faceNormals = baseFaceNormals;
  vertexNormals = baseVertexNormals;

  // Tangents from the texture coordinates; without them (or on a face whose
  // coordinates are degenerate) nothing is added and the tangent stays zero.
  std::vector<Vec3> tsum(nv, Vec3(0.0f));
  // Tangents are built only when there are exactly three coordinates per face.
  if (baseTexCoords.size() == 3 * faces.size()) {
    for (size_t f = 0; f < faces.size(); ++f) {
      const SceneFace& face = faces[f];
      const Vec2 t0 = baseTexCoords[3 * f], t1 = baseTexCoords[3 * f + 1],
                 t2 = baseTexCoords[3 * f + 2];
      // This is the determinant of the UV edge matrix; it is zero when the UV triangle has no
      // area.
      const float det = (t1.x - t0.x) * (t2.y - t0.y) - (t2.x - t0.x) * (t1.y - t0.y);
      if (det == 0.0f || !std::isfinite(det)) continue;
      const float h = 1.0f / det;
      const Vec3 p0 = frameVertices[face.index0];
      // tangent = (e1*dv2 - e2*dv1) / det, where e1 and e2 are the position edges from corner 0.
      const Vec3 t = h * ((frameVertices[face.index1] - p0) * (t2.y - t0.y) -
                          (frameVertices[face.index2] - p0) * (t1.y - t0.y));
      for (uint16_t v : {face.index0, face.index1, face.index2}) tsum[v] += t;
    }
  }
  tangents.assign(nv, Vec3(0.0f));
  binormals.assign(nv, Vec3(0.0f));
  for (size_t v = 0; v < nv; ++v) {
    const Vec3 n = baseVertexNormals[v];
    // Removes the normal's component before normalising; a zero tangent sum gives a zero tangent
    // and therefore a zero binormal.
    tangents[v] = SafeNormalise(tsum[v] - n * glm::dot(n, tsum[v]));
    binormals[v] = glm::cross(n, tangents[v]);
  }
}

void Object3D::Update(float time) {
  if (!loaded) return;
  if (waveXform) {
    // The wave picks a fraction of the duration: wave 0.5 gives 0.6 x duration, and any wave at or
    // above about 0.833 gives the full duration. Only the top of the range is capped.
    float a = WaveValue(xformChan) * 1.2f;
    if (a > 1.0f) a = 1.0f;
    time = a * duration;
  }
  localTime = time;
  bool framesMoved = false;
  // With two or more frames, the vertices are rewritten on every call and meshVersion rises each
  // time, so kept group vertices are never reused for such objects.
  if (frameCount >= 2) {
    framePath.SetTime(time);
    framePath.EvaluateFrames(frameVertices.data(), vertices.data(), vertexCount);
    framesMoved = true;
    ++meshVersion;
  }
  bool moved = false;
  if (positionKeyCount >= 2) {
    positionPath.SetTime(time);
    positionPath.Evaluate3(&position);
    translationMatrix = Translation(position);
    moved = true;
  }
  if (rotationKeyCount >= 2) {
    rotationPath.SetTime(time);
    rotationPath.Evaluate4(&rotation);
    rotationMatrix = RotationQuaternion(rotation);
    moved = true;
  }
  if (scaleKeyCount >= 2) {
    scalePath.SetTime(time);
    scalePath.Evaluate3(&scale);
    scaleMatrix = Scaling(scale);
    moved = true;
  }
  // The world matrix is rebuilt only when at least one path was evaluated; otherwise the matrix
  // from Load stands.
  if (moved) worldMatrix = WorldOf(scaleMatrix, rotationMatrix, translationMatrix);
  // Modes 1 to 4 morph; framesMoved says whether this call just rewrote vertices from the frames.
  if (morphMode >= MORPH_A && morphMode <= MORPH_T) Morph(time, framesMoved);
}

const ParamDesc* Object3D::ParamTable() {
  // The entry order must match the cases of SetParam and GetParam. Entry 2 is text and is set
  // through SetParamText.
  static const ParamDesc table[] = {
      MakeParam(COMBO_BOX, 0, "RenderMode", false, {"Normal", "EnvMap", "EnvMapFlat", "PointSprite"}),
      MakeParam(CHECK_BOX, 1, "WaveXform", false),
      MakeParam(EDIT_BOX, 2, "XformChan", false),
      MakeParam(COMBO_BOX, 3, "MorphMode", false, {"None", "MorphA", "MorphY", "MorphG", "MorphT"}),
      MakeParam(SLIDER, 4, "MorphScale", false),
      MakeParam(SLIDER, 5, "MorphSpeed", true),
      MakeParam(SLIDER, 6, "MorphX", true),
      MakeParam(SLIDER, 7, "MorphY", true),
      MakeParam(SLIDER, 8, "MorphZ", true),
      ParamEnd(),
  };
  return table;
}

void Object3D::SetParam(int param, const ScriptParam& v) {
  switch (param) {
    case 0: renderMode = v.option; break;
    case 1: waveXform = v.checked; break;
    case 3:
      morphMode = v.option;
      // Vertices are restored from the start of frameVertices (frame 0). For an object with
      // frames, the next Update overwrites them with the current frame anyway.
      if (morphMode == MORPH_NONE) {
        // Back to the undeformed mesh; the normals keep their morphed values.
        std::copy_n(frameVertices.begin(), std::min(frameVertices.size(), vertices.size()),
                    vertices.begin());
        texCoords = baseTexCoords;
        ++meshVersion;
      }
      break;
    case 4: morphScale = v.number; break;
    case 5: morphSpeed = v.number; break;
    case 6: morphX = v.number; break;
    case 7: morphY = v.number; break;
    case 8: morphZ = v.number; break;
    default: break;
  }
}

void Object3D::SetParamText(int param, const char* text) {
  // Text with no number keeps the previous channel.
  if (param == 2) ParseChannel(text, &xformChan);
}

const void* Object3D::GetParam(int param) {
  switch (param) {
    case 0: return &renderMode;
    case 1: return &waveXform;
    case 2:
      // The text is rebuilt on every call; the returned pointer stays valid until the next call.
      std::snprintf(chanText_, sizeof chanText_, "%d", xformChan);
      return chanText_;
    case 3: return &morphMode;
    case 4: return &morphScale;
    case 5: return &morphSpeed;
    case 6: return &morphX;
    case 7: return &morphY;
    case 8: return &morphZ;
    default: return nullptr;
  }
}

// ---------------------------------------------------------------- Camera3D

void Camera3D::Load(const SceneCameraRecord& rec) {
  eyePath.Init(KEY_VECTOR3, int32_t(rec.eye.size()));
  for (size_t i = 0; i < rec.eye.size(); ++i)
    eyePath.AddKey3(float(rec.eye.times[i]), rec.eye.values[i]);
  // Each path is finalised once all its keys have been added.
  eyePath.Finalise();
  targetPath.Init(KEY_VECTOR3, int32_t(rec.target.size()));
  for (size_t i = 0; i < rec.target.size(); ++i)
    targetPath.AddKey3(float(rec.target.times[i]), rec.target.values[i]);
  targetPath.Finalise();
  fovPath.Init(KEY_VECTOR1, int32_t(rec.fov.size()));
  for (size_t i = 0; i < rec.fov.size(); ++i) fovPath.AddKey1(float(rec.fov.times[i]), rec.fov.values[i]);
  fovPath.Finalise();
  // Without keys a path keeps these: eye at the origin, fov 0.785398.
  eye = rec.eye.size() ? rec.eye.values[0] : Vec3(0.0f);
  // Without keys the target falls to the origin as well, not to the member default (0,0,1).
  target = rec.target.size() ? rec.target.values[0] : Vec3(0.0f);
  fov = rec.fov.size() ? rec.fov.values[0] : 0.785398f;
  loaded = true;
}

void Camera3D::Update(float time) {
  if (!loaded) return;
  // With Manual Fov on, the value set from the slider stands and the fov path is skipped.
  if (fovPath.GetCount() > 0 && !manualFov) {
    fovPath.SetTime(time);
    fovPath.Evaluate1(&fov);
  }
  Vec3 e(0.0f);
  // The eye path is evaluated on every call, even without keys, starting from a zero vector.
  eyePath.SetTime(time);
  eyePath.Evaluate3(&e);
  // The shake moves the freshly evaluated eye: a noise term that is never
  // negative plus the wave value steered by the offsets.
  const float w = WaveValue(fftChan);
  // The noise term is rand%32768 times about 1/65535, so it lies in 0..0.5, then is multiplied by
  // d. For example, noise 0.5 and scale 0.2 give d = 100, so each axis moves by 0..50, with an
  // independent draw per axis.
  const float d = noise * noiseScale * 1000.0f;
  const float offsets[3] = {fftXOff, fftYOff, fftZOff};
  for (int axis = 0; axis < 3; ++axis) {
    const float r = float(std::rand() % 32768);
    // The wave term vanishes at offset 0.5; offset 1 adds 500·w and offset 0 subtracts 500·w.
    e[axis] += r * d * 1.5259022e-05f + (offsets[axis] - 0.5f) * w * 1000.0f;
  }
  eye = e;
  Vec3 t(0.0f);
  targetPath.SetTime(time);
  targetPath.Evaluate3(&t);
  target = t;
}

// Example: slider 0.2 gives (36 + 30) x 0.0111 = 0.733; slider 0 gives 0.333 and slider 1 gives
// 2.333.
void Camera3D::ApplyFovSlider() { fov = (fovSlider * 180.0f + 30.0f) * 0.011111111f; }

const ParamDesc* Camera3D::ParamTable() {
  static const ParamDesc table[] = {
      MakeParam(EDIT_BOX, 0, "FFT Chan", false),
      MakeParam(SLIDER, 1, "FFT X-Off", true),
      MakeParam(SLIDER, 2, "FFT Y-Off", true),
      MakeParam(SLIDER, 3, "FFT Z-Off", true),
      MakeParam(SLIDER, 4, "Noise Scale", false),
      MakeParam(SLIDER, 5, "Noise", true),
      MakeParam(CHECK_BOX, 6, "Manual Fov", true),
      MakeParam(SLIDER, 7, "Fov", true),
      ParamEnd(),
  };
  return table;
}

void Camera3D::SetParam(int param, const ScriptParam& v) {
  switch (param) {
    case 1: fftXOff = v.number; break;
    case 2: fftYOff = v.number; break;
    case 3: fftZOff = v.number; break;
    case 4: noiseScale = v.number; break;
    case 5: noise = v.number; break;
    // Toggling the checkbox, on or off, also resets fov from the slider; with the box off, the
    // next Update overwrites it only when the fov path has keys.
    case 6:
      manualFov = v.checked;
      ApplyFovSlider();
      break;
    case 7:
      fovSlider = v.number;
      ApplyFovSlider();
      break;
    default: break;
  }
}

void Camera3D::SetParamText(int param, const char* text) {
  if (param == 0) ParseChannel(text, &fftChan);
}

const void* Camera3D::GetParam(int param) {
  switch (param) {
    case 0:
      std::snprintf(chanText_, sizeof chanText_, "%d", fftChan);
      return chanText_;
    case 1: return &fftXOff;
    case 2: return &fftYOff;
    case 3: return &fftZOff;
    case 4: return &noiseScale;
    case 5: return &noise;
    case 6: return &manualFov;
    case 7: return &fovSlider;
    default: return nullptr;
  }
}

// ----------------------------------------------------------------- Light3D

void Light3D::Load(const SceneLightRecord& rec) {
  intensity = 1.0f;
  red = rec.red;
  green = rec.green;
  blue = rec.blue;
  range = rec.range;
  positionPath.Init(KEY_VECTOR3, int32_t(rec.position.size()));
  for (size_t i = 0; i < rec.position.size(); ++i)
    positionPath.AddKey3(float(rec.position.times[i]), rec.position.values[i]);
  light = D3DLIGHT9{};
  light.Type = D3DLIGHT_POINT;
  // At load the diffuse colour is the raw record colour. SetIntensity later scales it by 5·v, so
  // red 0.2 at intensity 0.5 becomes 0.5.
  light.Diffuse = D3DCOLORVALUE{red, green, blue, 0.0f};
  // A light without position keys sits at the origin.
  const Vec3 p = rec.position.size() ? rec.position.values[0] : Vec3(0.0f);
  light.Position = D3DVECTOR{p.x, p.y, p.z};
  light.Range = range;
  // Constant attenuation of 1 with no linear or quadratic term lights evenly within Range.
  light.Attenuation0 = 1.0f;
  loaded = true;
}

void Light3D::SetIntensity(float v) {
  intensity = v;
  light.Diffuse.r = red * v * 5.0f;
  light.Diffuse.g = green * v * 5.0f;
  light.Diffuse.b = blue * v * 5.0f;
}

const ParamDesc* Light3D::ParamTable() {
  static const ParamDesc table[] = {MakeParam(SLIDER, 0, "Intens", true), ParamEnd()};
  return table;
}

void Light3D::SetParam(int param, const ScriptParam& v) {
  if (param == 0) SetIntensity(v.number);
}

// Returns the value last given to SetIntensity, or 1 after Load.
const void* Light3D::GetParam(int param) { return param == 0 ? &intensity : nullptr; }

}  // namespace scene
