// Import of the 3D formats modelling tools export (glTF, OBJ, FBX, Collada,
// 3DS and everything else the Open Asset Import Library reads) into scene
// records, with the scene's materials written beside them.
#pragma once
#include <string>
#include <vector>

#include "scene/format/scene_file.h"

namespace scene {

struct ImportOptions {
  // Frame rate of the written keys; 0 takes the source's (30 when it has none).
  float framesPerSecond = 0.0f;
  // Where material files and textures are written; "" = nowhere (the
  // material list then names nothing and the scene draws nothing).
  std::string materialDir;
};

// What ImportModel did, for the tool's report.
struct ImportReport {
  std::vector<std::string> notes;  // one line each: dropped parts, splits, ...
};

// Reads `path` and fills `out`. Logs "ERR: " and returns false when the file
// cannot be read or holds no mesh, camera or light.
bool ImportModel(const char* path, const ImportOptions& options, SceneFile* out,
                 ImportReport* report = nullptr);

// Model files the scene loader converts on load: .gltf, .glb, .obj.
bool IsDirectModelFile(const char* path);

// Makes a fresh private directory for an on-load conversion's materials;
// "" when it cannot. RemoveImportDirectory deletes it and what it holds.
std::string MakeImportDirectory();
void RemoveImportDirectory(const std::string& dir);

}  // namespace scene
