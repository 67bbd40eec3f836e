// Parameters kept in plain fields: the classes whose SetParam copies a script
// value's bytes straight into the field of the addressed row.
#pragma once
#include "framework/command.h"

// Writes `value` into `field` by the kind of row `index` of `table`:
// CHECK_BOX a bool from the first byte (non-zero is on), COMBO_BOX an int32
// (any value: the class decides what an option it does not have does),
// SLIDER a float32. False, and the field untouched, for a row the table does
// not have, an EDIT_BOX (four script bytes cannot carry a text) or a null
// value or field.
bool CopyParamValue(const ParamDesc* table, int index, const void* value, void* field);
