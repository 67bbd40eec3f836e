// Distortion-mesh filter: the effect's texture composited through a fixed
// 19 x 16 grid over 640 x 480 pixels whose texture coordinates are displaced
// by one of five patterns: 0 "Crystal", 1 "CircCrystal", 2 "Sin", 3
// "Plasma", 4 "EyeFish". Types 0 to 2 move with the filter time x Speed;
// any other type draws nothing.
#pragma once
#include <cstdint>

#include "framework/filter_basic.h"

class FilterDist : public FilterBasic {
 public:
  static constexpr int kColumns = 19, kRows = 16;
  static constexpr int kVertexCount = kColumns * kRows;                   // 304
  static constexpr int kTriangleCount = (kColumns - 1) * (kRows - 1) * 2;  // 540
  static constexpr int kIndexCount = kTriangleCount * 3;                  // 1620

  FilterDist() = default;
  ~FilterDist() override = default;

  bool Load(const TiXmlElement* element) override;
  void Render(Renderer& renderer, const EffectOutput& source, float layerFade) override;
  void SetParam(int index, const void* value) override;
  const void* GetParam(int index) override;
  const ParamDesc* GetParamTable() override;
  virtual void Reserved13() {}

  // Texture coordinates of grid vertex (row, column) at filter time t.
  void GridUV(int row, int column, float t, float* u, float* v) const;

  int32_t distType = 0;
  float speed = 0.5f;
  float intens = 0.0f;
  float patternVar[6] = {0, 0, 0, 0, 0, 0};  // "Var 1" .. "Var 6"; 5 and 6 are unused
};
