// The table of named shader constants: 41 fixed rows over one array of 120
// floats. Writers set values by index; effect files find constants by name
// when they load and copy the current values each time they begin.
#pragma once
#include <cstdint>

struct ConstantEntry {
  int32_t firstFloat;
  int32_t floatCount;
  char name[52];
};

// Row indices, in the table's fixed order.
enum ShaderConstant {
  SC_INVSCREENW = 0, SC_INVSCREENH, SC_ALPHA, SC_TIME, SC_SINTIME, SC_WAVE,
  SC_WAVEFREQ1, SC_WAVEFREQ2, SC_WAVEFREQ3, SC_WAVEFREQ4, SC_WAVEFREQ5, SC_FOV,
  SC_CAMERAPOSITION, SC_DIRECTION, SC_LIGHTINTENS, SC_DUMMY2, SC_VIEW, SC_PROJECTION,
  SC_VIEWPROJECTION, SC_WORLD, SC_WORLDVIEWPROJECTION, SC_RAND1, SC_RAND2, SC_RAND3,
  SC_RAND4, SC_VAR1, SC_VAR16 = SC_VAR1 + 15,
};

constexpr int kConstantCount = 41;
constexpr int kConstantFloats = 120;

// Fills the rows and allocates the values, all 0.0. Building again resets
// every value to 0.
void BuildConstantTable();
void FreeConstantTable();
bool ConstantTableBuilt();

// The row of an index (0..40), or null outside that range.
const ConstantEntry* ConstantRow(int index);

// Copies floatCount floats in or out. Indices outside 0..40, or a table
// that is not built, change nothing (GetConstant then leaves dest as it is).
void SetConstant(int index, const float* source);
void GetConstant(int index, float* dest);
// Writes the constant's first float only (for the many scalar writers).
void SetConstantValue(int index, float value);
// Address of the constant's first float; valid until FreeConstantTable.
// Null for an index outside 0..40 or when the table is not built.
float* ConstantValues(int index);
// Index of the first row whose name equals `name` ignoring case; -1 if none.
int FindConstant(const char* name);
