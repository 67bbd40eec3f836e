// The data-driven filter: a shader (render-state script or effect file), up
// to three extra textures on stages 1 to 3 and user variables written into
// named shader constants before every draw. The variables are the filter's
// parameters, so show scripts tune them like built-in filter parameters.
#pragma once
#include <cstdint>
#include <vector>

#include "framework/command.h"
#include "framework/filter_basic.h"

class FilterShader : public FilterBasic {
 public:
  // How a variable's four value bytes are read.
  enum ValueKind : int32_t { VALUE_BOOL = 0, VALUE_INT = 1, VALUE_FLOAT = 2 };
  struct VarValue {
    int32_t kind = VALUE_FLOAT;
    int32_t constantIndex = -1;  // shader constant receiving the value; -1 = none
    uint8_t value[4] = {};
  };

  FilterShader() = default;
  ~FilterShader() override;

  bool Load(const TiXmlElement* element) override;
  void Unload() override;
  void Render(Renderer& renderer, const EffectOutput& source, float layerFade) override;
  // Indices outside the variables, and texts (EDIT_BOX), are ignored.
  void SetParam(int index, const void* value) override;
  const void* GetParam(int index) override;
  const ParamDesc* GetParamTable() override;
  virtual void Reserved13() {}

  // The value as the render step writes it.
  static float ValueAsFloat(const VarValue& v);

  int32_t shaderId = -1;
  int32_t textureIds[3] = {-1, -1, -1};
  int32_t varCount = 0;
  std::vector<VarValue> values;
  ParamTable paramTable;
};
