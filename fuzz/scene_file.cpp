// libFuzzer harness for the scene loader: the bytes are a scene file. Every
// accepted file is built into a Scene3D and evaluated at a few times, with
// each morph mode, so that the node code sees whatever the reader lets in.
#include <cstddef>
#include <cstdint>

#include "framework/command.h"
#include "render/constant_table.h"
#include "scene/scene3d.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    BuildConstantTable();
    SetConstantValue(SC_WAVE, 0.5f);
    return true;
  }();
  (void)ready;
  scene::Scene3D s;
  if (!s.LoadFromMemory(data, size, "fuzz.scn")) return 0;
  const float times[] = {0.0f, 0.37f, 1e9f, -3.0f};
  for (int mode = scene::MORPH_NONE; mode <= scene::MORPH_T; ++mode) {
    ScriptParam p;
    p.kind = COMBO_BOX;
    p.option = mode;
    for (auto& o : s.objects) o->SetParam(3, p);
    s.SetTime(times[mode % 4]);
    for (auto& o : s.objects) o->ComputeEnvTexCoords(s.view);
  }
  s.NextCamera();
  s.RandomCamera();
  s.Advance(0.5f);
  return 0;
}
