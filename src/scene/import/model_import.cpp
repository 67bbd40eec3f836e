/*
 * Converts a model file read through Assimp into a SceneFile: objects built from mesh nodes,
 * cameras, point lights and material names, with optional texture files written beside them. Run
 * drives the conversion in a fixed order: it reads and post-processes the model, indexes its node
 * tree, chooses the key rate and frame count, then adds objects, cameras and lights. The Importer
 * keeps the whole conversion's shared state (node maps, animation channels, timing, material
 * slots, names already used, and a running count of morph-frame vertices). Transforms are sampled
 * at each key frame by walking a node's parents, turned into the scene's mirrored-z space, and
 * reduced to one key when they do not change. Every note of something dropped or changed is logged
 * and, when a report is given, kept in it.
 */
#include "scene/import/model_import.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "platform/log.h"

namespace fs = std::filesystem;

namespace scene {
namespace {

// Limits of one object record: 16-bit vertex indices and counts, and the
// texture-coordinate count (three per face) in a u16.
constexpr unsigned kMaxVertices = 65535;
// Three texture coordinates are stored per face and their count must fit a u16, so 65535 / 3 =
// 21845 faces at most per object record.
constexpr unsigned kMaxTexturedFaces = 65535 / 3;
constexpr size_t kMaxFrames = 65535;
// Morph frames hold whole vertex arrays: keep a converted scene's frames
// within this many vertices in all.
constexpr size_t kMaxFrameVertices = 16u << 20;

// Logs each line as information and, only when a report was passed, also keeps it in the report's
// notes.
struct Note {
  ImportReport* report;
  void operator()(const std::string& line) const {
    LogPrintf("INF: %s\n", line.c_str());
    if (report) report->notes.push_back(line);
  }
};

// ------------------------------------------------------------ names

std::string Sanitise(const std::string& in, const char* fallback) {
  // Every character other than a letter, digit, '_' or '-' becomes '_', so "Arm.L 2" gives
  // "Arm_L_2"; leading '-' characters are then removed.
  std::string out;
  for (char ch : in) {
    const unsigned char c = static_cast<unsigned char>(ch);
    out += (std::isalnum(c) || c == '_' || c == '-') ? ch : '_';
  }
  while (!out.empty() && out[0] == '-') out.erase(0, 1);
  // The fallback is used when nothing is left, e.g. for an empty name or one made only of '-'.
  return out.empty() ? fallback : out;
}

// A name of at most 15 characters (extension included) unused so far: the
// stem is cut, then numbered on a collision.
std::string UniqueName(const std::string& stemIn, const std::string& ext,
                       std::set<std::string>* used) {
  // The extension takes at most 10 characters of the 15, so the stem keeps at least 5; with ".png"
  // the stem keeps 11.
  const size_t room = 15 - std::min<size_t>(ext.size(), 10);
  std::string stem = stemIn.substr(0, room);
  std::string name = stem + ext;
  // On a collision the stem is shortened to leave room for "~n": a used "wheel_front.png" becomes
  // "wheel_fron~1.png", then "wheel_fron~2.png".
  for (int n = 1; used->count(name); ++n) {
    const std::string tag = "~" + std::to_string(n);
    name = stem.substr(0, room - tag.size()) + tag + ext;
  }
  used->insert(name);
  return name;
}

// ------------------------------------------------------------ math

struct Transform {
  aiVector3D position{0, 0, 0};
  // The identity rotation; Assimp's quaternion constructor takes w first.
  aiQuaternion rotation{1, 0, 0, 0};  // w, x, y, z
  aiVector3D scale{1, 1, 1};
};

// Right-handed (the importer's) to the scene's left-handed space: z mirrored.
glm::vec3 ToScene(const aiVector3D& v) { return glm::vec3(v.x, v.y, -v.z); }
// Mirroring z negates the x and y parts of a quaternion and keeps z and w, so a rotation maps to
// the matching rotation in the mirrored space.
glm::vec4 ToScene(const aiQuaternion& q) { return glm::vec4(-q.x, -q.y, q.z, q.w); }

aiVector3D Lerp(const aiVector3D& a, const aiVector3D& b, double s) {
  return a + (b - a) * ai_real(s);
}

// Index of the last key at or before t, found by a linear scan; callers handle t before the first
// key and after the last themselves.
template <class Key>
size_t KeyBefore(const Key* keys, unsigned n, double t) {
  size_t i = 0;
  while (i + 1 < n && keys[i + 1].mTime <= t) ++i;
  return i;
}

// Linear interpolation between the two keys around t; t outside the keys holds the first or last
// value, and no keys gives the default (the node's rest value).
aiVector3D SampleVector(const aiVectorKey* keys, unsigned n, double t, const aiVector3D& def) {
  if (n == 0) return def;
  if (t <= keys[0].mTime) return keys[0].mValue;
  if (t >= keys[n - 1].mTime) return keys[n - 1].mValue;
  const size_t i = KeyBefore(keys, n, t);
  // Two keys at the same time give a span of zero; s is then 0 and the earlier key's value is
  // used, avoiding a division by zero.
  const double span = keys[i + 1].mTime - keys[i].mTime;
  const double s = span > 0 ? (t - keys[i].mTime) / span : 0.0;
  return Lerp(keys[i].mValue, keys[i + 1].mValue, s);
}

aiQuaternion SampleRotation(const aiQuatKey* keys, unsigned n, double t, const aiQuaternion& def) {
  if (n == 0) return def;
  if (t <= keys[0].mTime) return keys[0].mValue;
  if (t >= keys[n - 1].mTime) return keys[n - 1].mValue;
  const size_t i = KeyBefore(keys, n, t);
  const double span = keys[i + 1].mTime - keys[i].mTime;
  const double s = span > 0 ? (t - keys[i].mTime) / span : 0.0;
  aiQuaternion out;
  // Assimp's spherical interpolation; the result is normalised so that the decomposed scale is not
  // distorted by rounding.
  aiQuaternion::Interpolate(out, keys[i].mValue, keys[i + 1].mValue, ai_real(s));
  return out.Normalize();
}

// Builds the matrix that applies scale, then rotation, then translation.
aiMatrix4x4 Compose(const Transform& t) {
  aiMatrix4x4 m(t.scale, t.rotation, t.position);
  return m;
}

// ------------------------------------------------------------ the import

class Importer {
 public:
  Importer(const char* path, const ImportOptions& options, ImportReport* report)
      : path_(path), options_(options), note_{report} {}

  bool Run(SceneFile* out);

 private:
  void IndexNodes(const aiNode* node, const aiNode* parent);
  void ChooseTiming();
  aiMatrix4x4 GlobalAt(const aiNode* node, double ticks);
  bool NodeAnimated(const aiNode* node) const;
  void SampleTracks(const aiNode* node, SceneObjectRecord* o);
  void AddObjects(const aiNode* node, SceneFile* out);
  void AddCameras(SceneFile* out);
  void AddLights(SceneFile* out);
  uint16_t MaterialIndex(unsigned aiMaterialIndex, SceneFile* out);
  std::string WriteMaterial(const aiMaterial* m);
  std::string CopyTexture(const aiMaterial* m, const std::string& stem);
  std::string ColourImage(const aiMaterial* m, const std::string& stem);
  std::vector<float> MorphWeights(const aiNode* node, const aiMesh* mesh, double ticks) const;
  bool Animates(const aiNode* node) const;

  std::string path_;
  ImportOptions options_;
  Note note_;
  Assimp::Importer importer_;
  const aiScene* scene_ = nullptr;
  const aiAnimation* animation_ = nullptr;
  // Animation channels of the chosen animation, by node name; GlobalAt and Animates look nodes up
  // here.
  std::map<std::string, const aiNodeAnim*> channels_;
  // Each node's parent; the root maps to nullptr, which ends the walks in GlobalAt and Animates.
  std::map<const aiNode*, const aiNode*> parents_;
  // Node by name, used to find the node that places a camera or light; with duplicate names the
  // first node indexed is kept.
  std::map<std::string, const aiNode*> nodesByName_;
  double ticksPerSecond_ = 25.0;
  double durationTicks_ = 0.0;
  float fps_ = 30.0f;
  // Also the number of keys an animated track gets before Reduce and the number of morph frames an
  // object can get.
  size_t frames_ = 1;  // samples at frames 0 .. frames_ - 1
  // Assimp material index to the slot in SceneFile::materials, so that each material is stored
  // once however many meshes use it.
  std::map<unsigned, uint16_t> materialMap_;
  std::set<std::string> usedMaterialNames_;
  std::set<std::string> usedObjectNames_;
  // Morph-frame vertices stored so far over all objects, kept within kMaxFrameVertices.
  size_t frameVertexTotal_ = 0;
  // Set from the file extension; cameras from the glTF reader are placed and sized differently.
  bool gltf_ = false;
};

// Depth-first walk filling parents_ and nodesByName_; it must run before any sampling, which reads
// both maps.
void Importer::IndexNodes(const aiNode* node, const aiNode* parent) {
  parents_[node] = parent;
  nodesByName_.emplace(node->mName.C_Str(), node);
  for (unsigned i = 0; i < node->mNumChildren; ++i) IndexNodes(node->mChildren[i], node);
}

// Without animations the duration stays 0, so one frame (frame 0) is sampled.
void Importer::ChooseTiming() {
  if (scene_->mNumAnimations > 0) {
    animation_ = scene_->mAnimations[0];
    if (scene_->mNumAnimations > 1)
      note_(std::to_string(scene_->mNumAnimations) + " animations in the model; the first, \"" +
            std::string(animation_->mName.C_Str()) + "\", is converted");
    // Only the first animation's channels are used; all other animations are ignored.
    for (unsigned i = 0; i < animation_->mNumChannels; ++i)
      channels_[animation_->mChannels[i]->mNodeName.C_Str()] = animation_->mChannels[i];
    // A rate of 0 means the file gave none; 25 ticks per second is then assumed.
    ticksPerSecond_ = animation_->mTicksPerSecond > 0 ? animation_->mTicksPerSecond : 25.0;
    durationTicks_ = std::max(0.0, animation_->mDuration);
  }
  // The key rate: asked for, else the source's own when it is a frame rate
  // (FBX, Collada), else 30.
  fps_ = options_.framesPerSecond > 0 ? options_.framesPerSecond : 30.0f;
  // The source rate is taken only when no rate was asked for and it is plausible as frames per
  // second; a glTF animation counted in milliseconds (1000 ticks per second) falls back to 30.
  if (options_.framesPerSecond <= 0 && animation_ && ticksPerSecond_ >= 1 && ticksPerSecond_ <= 240)
    fps_ = float(ticksPerSecond_);
  const double seconds = durationTicks_ / ticksPerSecond_;
  // Frames cover the duration inclusively: 100 ticks at 25 ticks per second and 25 fps is 4 s,
  // ceil(100 - 1e-6) + 1 = 101 frames, 0 to 100. The 1e-6 keeps a duration that is a whole number
  // of frames from gaining an extra frame through rounding.
  frames_ = size_t(std::ceil(seconds * fps_ - 1e-6)) + 1;
  if (frames_ > kMaxFrames) {
    note_("animation of " + std::to_string(seconds) + " s is cut to " + std::to_string(kMaxFrames) +
          " frames");
    frames_ = kMaxFrames;
  }
}

// The node's world matrix at a time: its local matrix (animated when it has a channel) multiplied
// onto its parent's world matrix, computed recursively up to the root.
aiMatrix4x4 Importer::GlobalAt(const aiNode* node, double ticks) {
  aiMatrix4x4 local = node->mTransformation;
  auto it = channels_.find(node->mName.C_Str());
  if (it != channels_.end()) {
    const aiNodeAnim* c = it->second;
    Transform rest;
    // The rest pose supplies each component whose channel has no keys, e.g. a channel with only
    // rotation keys keeps the node's rest position and scale.
    node->mTransformation.Decompose(rest.scale, rest.rotation, rest.position);
    Transform t;
    t.position = SampleVector(c->mPositionKeys, c->mNumPositionKeys, ticks, rest.position);
    t.rotation = SampleRotation(c->mRotationKeys, c->mNumRotationKeys, ticks, rest.rotation);
    t.scale = SampleVector(c->mScalingKeys, c->mNumScalingKeys, ticks, rest.scale);
    local = Compose(t);
  }
  const aiNode* parent = parents_[node];
  // Parent first, so the local transform is applied before the parent's.
  return parent ? GlobalAt(parent, ticks) * local : local;
}

// True when the node or any ancestor has a channel, since then its world transform can change over
// time and must be sampled at every frame.
bool Importer::Animates(const aiNode* node) const {
  for (const aiNode* n = node; n; n = parents_.at(n))
    if (channels_.count(n->mName.C_Str())) return true;
  return false;
}

// Frame number to animation ticks: frame 50 at 25 fps with 25 ticks per second is tick 50.
double FrameTicks(size_t frame, float fps, double ticksPerSecond) {
  return double(frame) / fps * ticksPerSecond;
}

// Keys of a track: every sample, or one when all samples are alike.
template <class T, class Same>
void Reduce(KeyTrack<T>* track, Same same) {
  // Compares each value with the first only; any value outside the tolerance keeps every key.
  for (size_t i = 1; i < track->values.size(); ++i)
    if (!same(track->values[i], track->values[0])) return;
  // A constant track keeps just its first key (time 0); an empty track stays empty.
  track->times.resize(std::min<size_t>(1, track->times.size()));
  track->values.resize(track->times.size());
}

// Samples the node's world transform once, or at every frame when it animates, decomposes it and
// stores position, rotation and scale keys in scene space.
void Importer::SampleTracks(const aiNode* node, SceneObjectRecord* o) {
  const size_t samples = Animates(node) ? frames_ : 1;
  for (size_t f = 0; f < samples; ++f) {
    const aiMatrix4x4 g = GlobalAt(node, FrameTicks(f, fps_, ticksPerSecond_));
    Transform t;
    g.Decompose(t.scale, t.rotation, t.position);
    o->position.Add(uint32_t(f), ToScene(t.position));
    o->rotation.Add(uint32_t(f), ToScene(t.rotation));
    o->scale.Add(uint32_t(f), glm::vec3(t.scale.x, t.scale.y, t.scale.z));
  }
  // Components within 1e-6 of each other count as equal when Reduce looks for a constant track.
  auto near3 = [](const glm::vec3& a, const glm::vec3& b) { return glm::all(glm::lessThan(glm::abs(a - b), glm::vec3(1e-6f))); };
  auto near4 = [](const glm::vec4& a, const glm::vec4& b) { return glm::all(glm::lessThan(glm::abs(a - b), glm::vec4(1e-6f))); };
  Reduce(&o->position, near3);
  Reduce(&o->rotation, near4);
  Reduce(&o->scale, near3);
}

// Morph-target weights of a mesh at a time, from the animation's morph
// channel for the node (glTF names it "node*meshIndex" or after the mesh).
std::vector<float> Importer::MorphWeights(const aiNode* node, const aiMesh* mesh, double ticks) const {
  // Starts from each morph target's own default weight, which is the answer when there is no
  // animation or no channel matches.
  std::vector<float> w(mesh->mNumAnimMeshes, 0.0f);
  for (unsigned i = 0; i < mesh->mNumAnimMeshes; ++i) w[i] = mesh->mAnimMeshes[i]->mWeight;
  if (!animation_) return w;
  for (unsigned c = 0; c < animation_->mNumMorphMeshChannels; ++c) {
    const aiMeshMorphAnim* ch = animation_->mMorphMeshChannels[c];
    std::string name = ch->mName.C_Str();
    const size_t star = name.find('*');
    // The part of the channel name before '*' is compared, so "Head*0" matches a node or mesh
    // named "Head".
    if (star != std::string::npos) name.resize(star);
    if (name != node->mName.C_Str() && name != mesh->mName.C_Str()) continue;
    if (ch->mNumKeys == 0) continue;
    const aiMeshMorphKey* keys = ch->mKeys;
    size_t i = 0;
    while (i + 1 < ch->mNumKeys && keys[i + 1].mTime <= ticks) ++i;
    // j is the next key, or i itself when i is the last key; the weights then come from one key
    // alone.
    size_t j = i + 1 < ch->mNumKeys ? i + 1 : i;
    double s = 0.0;
    // s is the fraction of the way from key i to key j, clamped to 1; at or before key i's time it
    // stays 0.
    if (j != i && ticks > keys[i].mTime) {
      const double span = keys[j].mTime - keys[i].mTime;
      s = span > 0 ? std::min(1.0, (ticks - keys[i].mTime) / span) : 0.0;
    }
    // A matching channel replaces the defaults: targets it does not name get weight 0. Example:
    // halfway between keys {0: 1.0} and {1: 1.0}, targets 0 and 1 each get 0.5.
    std::fill(w.begin(), w.end(), 0.0f);
    auto add = [&](const aiMeshMorphKey& k, double weight) {
      for (unsigned v = 0; v < k.mNumValuesAndWeights; ++v)
        if (k.mValues[v] < w.size()) w[k.mValues[v]] += float(k.mWeights[v] * weight);
    };
    // Target indices out of range are skipped inside add; the first channel that matches decides
    // the weights.
    add(keys[i], 1.0 - s);
    if (j != i) add(keys[j], s);
    return w;
  }
  return w;
}

// Makes object records for this node's triangle meshes, then recurses into its children, so
// objects follow a depth-first order of the tree.
void Importer::AddObjects(const aiNode* node, SceneFile* out) {
  // The node's meshes, packed into as few object records as the 16-bit
  // limits allow.
  std::vector<const aiMesh*> meshes;
  for (unsigned i = 0; i < node->mNumMeshes; ++i) {
    const aiMesh* m = scene_->mMeshes[node->mMeshes[i]];
    // Meshes with no triangles (points or lines left after post-processing) or no faces are
    // skipped.
    if (!(m->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) || m->mNumFaces == 0) continue;
    meshes.push_back(m);
  }
  size_t next = 0;
  int part = 0;
  while (next < meshes.size()) {
    std::vector<const aiMesh*> group;
    unsigned vertices = 0, faces = 0;
    while (next < meshes.size()) {
      const aiMesh* m = meshes[next];
      // Meshes are grouped greedily while the group's vertices and faces stay within the limits; a
      // mesh is always taken into an empty group, and the mesh splitting set up in Run keeps each
      // mesh within them.
      if (!group.empty() && (vertices + m->mNumVertices > kMaxVertices ||
                             faces + m->mNumFaces > kMaxTexturedFaces))
        break;
      group.push_back(m);
      vertices += m->mNumVertices;
      faces += m->mNumFaces;
      ++next;
    }
    SceneObjectRecord o;
    const std::string base = Sanitise(node->mName.C_Str(), "object");
    // Further records of the same node are named "base.1", "base.2"; the '.' is added after
    // sanitising, and UniqueName still cuts and numbers the result.
    o.name = UniqueName(part == 0 ? base : base + "." + std::to_string(part), "", &usedObjectNames_);
    ++part;
    bool textured = false;
    bool morphing = false;
    for (const aiMesh* m : group) {
      // When any mesh of the group has texture coordinates, every face of the record gets three,
      // because the file stores none or three per face.
      textured = textured || m->HasTextureCoords(0);
      // Morph frames need both morph targets on a mesh and morph channels in the chosen animation.
      morphing = morphing || (m->mNumAnimMeshes > 0 && animation_ && animation_->mNumMorphMeshChannels > 0);
    }
    unsigned base_vertex = 0;
    for (const aiMesh* m : group) {
      const uint16_t material = MaterialIndex(m->mMaterialIndex, out);
      for (unsigned f = 0; f < m->mNumFaces; ++f) {
        const aiFace& face = m->mFaces[f];
        if (face.mNumIndices != 3) continue;
        // The importer winds front faces counter-clockwise in its right-handed
        // space; mirrored into the scene's space that order is the one the
        // scene file stores (its loader reverses it).
        SceneFace sf;
        // Indices are offset by the vertices of the earlier meshes in the group, whose vertices
        // are stored in the same order in each frame.
        sf.index0 = uint16_t(base_vertex + face.mIndices[0]);
        sf.index1 = uint16_t(base_vertex + face.mIndices[1]);
        sf.index2 = uint16_t(base_vertex + face.mIndices[2]);
        sf.materialIndex = material;
        o.faces.push_back(sf);
        if (textured) {
          for (int k = 0; k < 3; ++k) {
            SceneTexCoord t;
            // Faces of a mesh without coordinates get (0, 0), keeping the three-per-face count.
            if (m->HasTextureCoords(0)) {
              const aiVector3D& uv = m->mTextureCoords[0][face.mIndices[k]];
              t = SceneTexCoord{uv.x, 1.0f - uv.y};  // v = 0 at the top of the image
            }
            o.texCoords.push_back(t);
          }
        }
      }
      base_vertex += m->mNumVertices;
    }
    // The limit checks when grouping keep base_vertex within 65535.
    o.vertexCount = uint16_t(base_vertex);

    // Morph frames: every sample when a mesh of the group has morph-target
    // animation, else the one rest frame.
    size_t frameCount = morphing ? frames_ : 1;
    // The morph frames would pass the scene-wide budget, so the object keeps only its rest frame
    // and the note says so.
    if (morphing && frameVertexTotal_ + frameCount * base_vertex > kMaxFrameVertices) {
      note_("object " + o.name + ": morph animation dropped (too many frame vertices)");
      frameCount = 1;
    }
    // Frame vertices are stored frame by frame, each frame holding all group meshes' vertices in
    // order, so each frame has exactly vertexCount vertices.
    frameVertexTotal_ += frameCount * base_vertex;
    for (size_t f = 0; f < frameCount; ++f) {
      o.frameTimes.push_back(uint32_t(f));
      const double ticks = FrameTicks(f, fps_, ticksPerSecond_);
      for (const aiMesh* m : group) {
        // With one frame the weights stay empty and the rest positions are stored unchanged.
        const std::vector<float> w =
            frameCount > 1 ? MorphWeights(node, m, ticks) : std::vector<float>();
        for (unsigned v = 0; v < m->mNumVertices; ++v) {
          aiVector3D p = m->mVertices[v];
          for (size_t a = 0; a < w.size(); ++a) {
            const aiAnimMesh* am = m->mAnimMeshes[a];
            // Each target adds its offset from the rest vertex scaled by its weight; targets with
            // no positions or fewer vertices leave the vertex alone.
            if (w[a] != 0.0f && am->mVertices && v < am->mNumVertices)
              p += (am->mVertices[v] - m->mVertices[v]) * w[a];
          }
          o.frameVertices.push_back(ToScene(p));
        }
      }
    }
    // Tracks are sampled per record, so all records of one node get the same transform keys.
    SampleTracks(node, &o);
    out->objects.push_back(std::move(o));
  }
  for (unsigned i = 0; i < node->mNumChildren; ++i) AddObjects(node->mChildren[i], out);
}

// Each camera is placed by the node of the same name; without one it stays at its own local
// position and orientation with one key.
void Importer::AddCameras(SceneFile* out) {
  for (unsigned i = 0; i < scene_->mNumCameras; ++i) {
    const aiCamera* cam = scene_->mCameras[i];
    auto it = nodesByName_.find(cam->mName.C_Str());
    const aiNode* node = it != nodesByName_.end() ? it->second : nullptr;
    SceneCameraRecord c;
    const size_t samples = node && Animates(node) ? frames_ : 1;
    // The glTF reader copies the node's translation into the camera's
    // position as well; its node alone places it.
    const aiVector3D local = gltf_ ? aiVector3D(0, 0, 0) : cam->mPosition;
    // Eye and target are both taken through the node's world matrix, so a camera under an animated
    // parent gets keys at every frame.
    for (size_t f = 0; f < samples; ++f) {
      const aiMatrix4x4 g = node ? GlobalAt(node, FrameTicks(f, fps_, ticksPerSecond_)) : aiMatrix4x4();
      const aiVector3D eye = g * local;
      const aiVector3D target = g * (local + cam->mLookAt);
      c.eye.Add(uint32_t(f), ToScene(eye));
      c.target.Add(uint32_t(f), ToScene(target));
    }
    // The readers give a whole horizontal angle (the glTF one as the
    // vertical angle times the aspect ratio); the scene wants the vertical.
    const float aspect = cam->mAspect > 0 ? cam->mAspect : 4.0f / 3.0f;
    // For other readers the horizontal angle is turned into the vertical one through tangents: 90
    // degrees horizontal at aspect 4/3 gives 2·atan(1 / 1.333) ≈ 1.287 rad.
    float fov = gltf_ ? cam->mHorizontalFOV / aspect
                      : 2.0f * std::atan(std::tan(cam->mHorizontalFOV * 0.5f) / aspect);
    // Angles outside (0.01, 3.1) rad, or NaN, which fails both comparisons, get a fixed default;
    // one fov key is stored at frame 0.
    if (!(fov > 0.01f && fov < 3.1f)) fov = 0.785398f;
    c.fov.Add(0, fov);
    out->cameras.push_back(std::move(c));
  }
}

// Reads every object's frame vertices, so it must run after AddObjects.
void Importer::AddLights(SceneFile* out) {
  // Range: the lights reach across the whole model.
  float reach = 1.0f;
  {
    // Bounding box over all frames of all objects; the range is twice its diagonal and at least 1,
    // e.g. corners (0,0,0) and (3,4,0) give a diagonal of 5 and a range of 10.
    glm::vec3 lo(1e30f), hi(-1e30f);
    bool any = false;
    for (const SceneObjectRecord& o : out->objects)
      for (const glm::vec3& v : o.frameVertices) {
        lo = glm::min(lo, v);
        hi = glm::max(hi, v);
        any = true;
      }
    if (any) reach = std::max(reach, glm::length(hi - lo) * 2.0f);
  }
  for (unsigned i = 0; i < scene_->mNumLights; ++i) {
    const aiLight* light = scene_->mLights[i];
    // The scene file has only point lights: directional and ambient lights are dropped, and spot
    // and other types keep only their position.
    if (light->mType == aiLightSource_DIRECTIONAL || light->mType == aiLightSource_AMBIENT) {
      note_(std::string("light \"") + light->mName.C_Str() + "\" is not a point light; dropped");
      continue;
    }
    if (light->mType != aiLightSource_POINT)
      note_(std::string("light \"") + light->mName.C_Str() + "\" converted to a point light");
    auto it = nodesByName_.find(light->mName.C_Str());
    const aiNode* node = it != nodesByName_.end() ? it->second : nullptr;
    SceneLightRecord l;
    // When a channel is above 1 the colour is scaled so that its brightest channel is 1: (2, 1,
    // 0.5) becomes (1, 0.5, 0.25).
    aiColor3D col = light->mColorDiffuse;
    const float top = std::max({col.r, col.g, col.b});
    if (top > 1.0f) col = aiColor3D(col.r / top, col.g / top, col.b / top);  // physical units
    l.red = col.r;
    l.green = col.g;
    l.blue = col.b;
    l.range = reach;
    const size_t samples = node && Animates(node) ? frames_ : 1;
    for (size_t f = 0; f < samples; ++f) {
      const aiMatrix4x4 g = node ? GlobalAt(node, FrameTicks(f, fps_, ticksPerSecond_)) : aiMatrix4x4();
      l.position.Add(uint32_t(f), ToScene(g * light->mPosition));
    }
    out->lights.push_back(std::move(l));
  }
}

// Returns the scene material slot for an Assimp material index, adding a name to out->materials
// the first time the index is seen.
uint16_t Importer::MaterialIndex(unsigned index, SceneFile* out) {
  auto it = materialMap_.find(index);
  if (it != materialMap_.end()) return it->second;
  // An index past the model's materials gets an empty name but still a slot of its own.
  const aiMaterial* m = index < scene_->mNumMaterials ? scene_->mMaterials[index] : nullptr;
  const uint16_t slot = uint16_t(out->materials.size());
  out->materials.push_back(m ? WriteMaterial(m) : std::string());
  materialMap_[index] = slot;
  return slot;
}

// Without a material directory only a unique ".png" name is made and no file is written; with one,
// a texture is copied or, failing that, a colour image is written.
std::string Importer::WriteMaterial(const aiMaterial* m) {
  aiString aname;
  m->Get(AI_MATKEY_NAME, aname);
  const std::string stem = Sanitise(aname.C_Str(), "material");
  if (options_.materialDir.empty()) return UniqueName(stem, ".png", &usedMaterialNames_);
  std::string name = CopyTexture(m, stem);
  if (name.empty()) name = ColourImage(m, stem);
  return name;
}

// The base-colour texture next to the scene: a file the model names (when
// it is an image) or one embedded in it. "" when there is none.
std::string Importer::CopyTexture(const aiMaterial* m, const std::string& stem) {
  // The base-colour texture is preferred, then the diffuse one.
  aiString tex;
  if (m->GetTexture(aiTextureType_BASE_COLOR, 0, &tex) != AI_SUCCESS &&
      m->GetTexture(aiTextureType_DIFFUSE, 0, &tex) != AI_SUCCESS)
    return {};
  std::string ref = tex.C_Str();
  // Assimp resolves references such as "*0" or an embedded file's name to an embedded texture.
  if (const aiTexture* embedded = scene_->GetEmbeddedTexture(ref.c_str())) {
    // A height of 0 marks compressed data, whose byte count is mWidth.
    if (embedded->mHeight == 0) {
      // Compressed (PNG, JPEG, ...): written as it is, when it decodes.
      const auto* bytes = reinterpret_cast<const stbi_uc*>(embedded->pcData);
      int w, h, n;
      // Only the header is checked for a format stb_image recognises; the bytes are written
      // unchanged.
      if (!stbi_info_from_memory(bytes, int(embedded->mWidth), &w, &h, &n)) {
        note_("embedded texture of material " + stem + " is not an image this player reads");
        return {};
      }
      // The format hint names the extension, "png" when it gives none; "jpeg" is shortened to
      // "jpg" to keep names short.
      std::string hint = Sanitise(embedded->achFormatHint, "png");
      if (hint == "jpg" || hint == "jpeg") hint = "jpg";
      const std::string name = UniqueName(stem, "." + hint, &usedMaterialNames_);
      FILE* f = std::fopen((fs::path(options_.materialDir) / name).c_str(), "wb");
      if (!f) return {};
      std::fwrite(bytes, 1, embedded->mWidth, f);
      std::fclose(f);
      return name;
    }
    // Uncompressed texels (BGRA): written as PNG.
    std::vector<uint8_t> rgba(size_t(embedded->mWidth) * embedded->mHeight * 4);
    // Texels are copied channel by channel into RGBA order for stbi_write_png.
    for (size_t i = 0; i < rgba.size() / 4; ++i) {
      const aiTexel& t = embedded->pcData[i];
      rgba[4 * i] = t.r;
      rgba[4 * i + 1] = t.g;
      rgba[4 * i + 2] = t.b;
      rgba[4 * i + 3] = t.a;
    }
    const std::string name = UniqueName(stem, ".png", &usedMaterialNames_);
    stbi_write_png((fs::path(options_.materialDir) / name).c_str(), int(embedded->mWidth),
                   int(embedded->mHeight), 4, rgba.data(), int(embedded->mWidth) * 4);
    return name;
  }
  // A file: relative to the model, or as given; copied only when it is an
  // image (a model must not make the converter copy arbitrary files).
  std::replace(ref.begin(), ref.end(), '\\', '/');
  fs::path source(ref);
  // Relative references are resolved from the model's directory, after backslashes are turned into
  // '/'.
  if (source.is_relative()) source = fs::path(path_).parent_path() / source;
  int w, h, n;
  // stbi_info opens the file and reads its header only, so a missing file and a file that is not
  // an image fail alike.
  if (!stbi_info(source.c_str(), &w, &h, &n)) {
    note_("texture " + ref + " of material " + stem + " was not found or is not an image");
    return {};
  }
  // The extension without its dot, sanitised and then lowercased below; with no extension "png" is
  // used.
  std::string ext = Sanitise(source.extension().string().substr(std::min<size_t>(1, source.extension().string().size())), "png");
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // The copy is named after the texture file's stem, falling back to the material stem when
  // nothing of it is left.
  const std::string name = UniqueName(Sanitise(source.stem().string(), stem.c_str()), "." + ext,
                                      &usedMaterialNames_);
  std::error_code ec;
  // An existing file of the same name in the material directory is overwritten; errors are
  // reported through ec and noted, not thrown.
  fs::copy_file(source, fs::path(options_.materialDir) / name, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    note_("can't copy texture " + source.string() + ": " + ec.message());
    return {};
  }
  return name;
}

// A material without a texture keeps its colour as a small image: the scene
// draws with white vertex colours, so the colour has to come from a texture.
std::string Importer::ColourImage(const aiMaterial* m, const std::string& stem) {
  // White when neither the base colour nor the diffuse colour is set.
  aiColor4D c(1, 1, 1, 1);
  if (m->Get(AI_MATKEY_BASE_COLOR, c) != AI_SUCCESS) m->Get(AI_MATKEY_COLOR_DIFFUSE, c);
  // Rounds to the nearest byte after clamping to [0, 1]: 0.5 gives 128, 1.5 gives 255.
  auto byte = [](float v) { return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  // A 4 by 4 RGBA image of one colour, 16 bytes per row.
  uint8_t px[4 * 4 * 4];
  for (int i = 0; i < 16; ++i) {
    px[4 * i] = byte(c.r);
    px[4 * i + 1] = byte(c.g);
    px[4 * i + 2] = byte(c.b);
    px[4 * i + 3] = byte(c.a);
  }
  const std::string name = UniqueName(stem, ".png", &usedMaterialNames_);
  stbi_write_png((fs::path(options_.materialDir) / name).c_str(), 4, 4, 4, px, 16);
  return name;
}

bool Importer::Run(SceneFile* out) {
  // Split meshes so that every piece fits a record; triangles only.
  importer_.SetPropertyInteger(AI_CONFIG_PP_SLM_VERTEX_LIMIT, int(kMaxVertices));
  // Split meshes get at most kMaxTexturedFaces triangles, matching the grouping limits in
  // AddObjects.
  importer_.SetPropertyInteger(AI_CONFIG_PP_SLM_TRIANGLE_LIMIT, int(kMaxTexturedFaces));
  // Point and line primitives are removed by the sort-by-type step, so meshes keep only triangles.
  importer_.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
  // Assimp owns the scene it returns; it lives as long as importer_, which every later step reads
  // from.
  scene_ = importer_.ReadFile(path_, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                                         aiProcess_SortByPType | aiProcess_SplitLargeMeshes |
                                         aiProcess_FindDegenerates | aiProcess_FindInvalidData);
  if (!scene_ || !scene_->mRootNode) {
    LogPrintf("ERR: Can't read model %s: %s\n", path_.c_str(), importer_.GetErrorString());
    return false;
  }
  // The node maps must exist before timing and sampling, which look nodes and parents up in them.
  IndexNodes(scene_->mRootNode, nullptr);
  {
    std::string ext = fs::path(path_).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // The extension is lowercased first, so ".GLB" counts as glTF.
    gltf_ = ext == ".gltf" || ext == ".glb";
  }
  // Timing must be chosen before objects, cameras and lights are sampled, as they use frames_,
  // fps_ and ticksPerSecond_.
  ChooseTiming();
  *out = SceneFile{};
  out->startFrame = 0.0f;
  // frames_ is at least 1, so the scene runs from frame 0 to frames_ - 1: 101 frames give an end
  // frame of 100.
  out->endFrame = float(frames_ - 1);
  out->framesPerSecond = fps_;
  AddObjects(scene_->mRootNode, out);
  AddCameras(out);
  // After AddObjects, as the lights' range is measured from the objects' vertices.
  AddLights(out);
  if (out->objects.empty() && out->cameras.empty() && out->lights.empty()) {
    LogPrintf("ERR: Model %s holds no mesh, camera or light\n", path_.c_str());
    return false;
  }
  // The counts must fit the file's 16-bit fields; WriteSceneFile would refuse them as well.
  if (out->materials.size() > 0xFFFF || out->objects.size() > 0xFFFF) {
    LogPrintf("ERR: Model %s has more than 65535 materials or objects\n", path_.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool ImportModel(const char* path, const ImportOptions& options, SceneFile* out,
                 ImportReport* report) {
  // A null path or output fails without a log line.
  if (!path || !out) return false;
  // Models can be big, but not endless: a pipe or a device is refused.
  if (!IsReadableRegularFile(path, size_t(4) << 30)) return false;
  Importer importer(path, options, report);
  return importer.Run(out);
}

bool IsDirectModelFile(const char* path) {
  if (!path) return false;
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // The comparison is case-insensitive: "Model.GLTF" counts.
  return ext == ".gltf" || ext == ".glb" || ext == ".obj";
}

std::string MakeImportDirectory() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return {};
  // mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the directory,
  // so pattern then holds its path.
  std::string pattern = (base / "tarn-scene-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    LogPrintf("ERR: Can't make a directory for converted materials in %s\n", base.c_str());
    return {};
  }
  return pattern;
}

void RemoveImportDirectory(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  // Removes the directory and everything in it; errors are ignored.
  fs::remove_all(dir, ec);
}

}  // namespace scene
