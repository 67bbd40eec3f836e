/*
 * Copies a script value into a class field by looking up the row's kind with FindParam and reading
 * the bytes with the matching ParamValue reader.
 */
#include "framework/param_fields.h"

#include <cstdint>

bool CopyParamValue(const ParamDesc* table, int index, const void* value, void* field) {
  const ParamDesc* row = FindParam(table, index);
  if (!row || !value || !field) return false;
  switch (row->kind) {
    case CHECK_BOX:
      *static_cast<bool*>(field) = ParamValue::ReadCheckBox(value);
      return true;
    case COMBO_BOX:
      *static_cast<int32_t*>(field) = ParamValue::ReadComboBox(value);
      return true;
    case SLIDER:
      *static_cast<float*>(field) = ParamValue::ReadSlider(value);
      return true;
    default:
      return false;
  }
}
