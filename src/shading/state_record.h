// One device state assignment as render-state scripts and effect passes
// produce them: a render state, a sampler state of a stage or a
// texture-stage state. A list of them is what a state block records.
#pragma once
#include <cstdint>
#include <vector>

namespace shading {

struct StateRecord {
  enum Kind { Render, Sampler, TextureStage } kind = Render;
  int stage = 0;         // sampler / texture stage, 0 for render states
  uint32_t state = 0;    // D3DRS_*, D3DSAMP_* or D3DTSS_* value
  uint32_t value = 0;    // the DWORD Direct3D takes (floats as their bits)

  bool operator==(const StateRecord& o) const {
    return kind == o.kind && stage == o.stage && state == o.state && value == o.value;
  }
};

using StateList = std::vector<StateRecord>;

inline StateRecord RenderState(uint32_t state, uint32_t value) {
  return {StateRecord::Render, 0, state, value};
}
inline StateRecord SamplerState(int stage, uint32_t state, uint32_t value) {
  return {StateRecord::Sampler, stage, state, value};
}
inline StateRecord StageState(int stage, uint32_t state, uint32_t value) {
  return {StateRecord::TextureStage, stage, state, value};
}

}  // namespace shading
