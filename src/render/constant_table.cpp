/*
 * Keeps named shader constants as fixed rows of offsets into one heap array of floats. Writers
 * address rows by index, and the Find and Get calls read them back. Every accessor does nothing or
 * returns null until BuildConstantTable has allocated the array.
 */
#include "render/constant_table.h"

#include <strings.h>

#include <cstring>

namespace {

// Each row starts where the previous one ends. For example, CAMERAPOSITION takes 3 floats at
// offset 12, so DIRECTION begins at 15. The row order must match the ShaderConstant enum.
constexpr ConstantEntry kRows[kConstantCount] = {
    {0, 1, "INVSCREENW"},       {1, 1, "INVSCREENH"},
    {2, 1, "ALPHA"},            {3, 1, "TIME"},
    {4, 1, "SINTIME"},          {5, 1, "WAVE"},
    {6, 1, "WAVEFREQ1"},        {7, 1, "WAVEFREQ2"},
    {8, 1, "WAVEFREQ3"},        {9, 1, "WAVEFREQ4"},
    {10, 1, "WAVEFREQ5"},       {11, 1, "FOV"},
    {12, 3, "CAMERAPOSITION"},  {15, 3, "DIRECTION"},
    {18, 1, "LIGHTINTENS"},     {19, 1, "DUMMY2"},
    {20, 16, "VIEW"},           {36, 16, "PROJECTION"},
    {52, 16, "VIEWPROJECTION"}, {68, 16, "WORLD"},
    {84, 16, "WORLDVIEWPROJECTION"},
    {100, 1, "RAND1"},          {101, 1, "RAND2"},
    {102, 1, "RAND3"},          {103, 1, "RAND4"},
    {104, 1, "VAR1"},  {105, 1, "VAR2"},  {106, 1, "VAR3"},  {107, 1, "VAR4"},
    {108, 1, "VAR5"},  {109, 1, "VAR6"},  {110, 1, "VAR7"},  {111, 1, "VAR8"},
    {112, 1, "VAR9"},  {113, 1, "VAR10"}, {114, 1, "VAR11"}, {115, 1, "VAR12"},
    {116, 1, "VAR13"}, {117, 1, "VAR14"}, {118, 1, "VAR15"}, {119, 1, "VAR16"},
};

// Fails the build if the last row does not end exactly at kConstantFloats.
static_assert(kRows[kConstantCount - 1].firstFloat + kRows[kConstantCount - 1].floatCount ==
              kConstantFloats);

float* g_values = nullptr;

bool ValidIndex(int index) { return index >= 0 && index < kConstantCount; }

}  // namespace

void BuildConstantTable() {
  // A second build reuses the existing array, so pointers from ConstantValues stay valid and only
  // the values are zeroed.
  if (!g_values) g_values = new float[kConstantFloats];
  std::memset(g_values, 0, sizeof(float) * kConstantFloats);
}

void FreeConstantTable() {
  delete[] g_values;
  g_values = nullptr;
}

bool ConstantTableBuilt() { return g_values != nullptr; }

const ConstantEntry* ConstantRow(int index) { return ValidIndex(index) ? &kRows[index] : nullptr; }

void SetConstant(int index, const float* source) {
  if (!g_values || !ValidIndex(index) || !source) return;
  // Copies the row's whole width: 16 floats for VIEW, starting at offset 20.
  std::memcpy(g_values + kRows[index].firstFloat, source, sizeof(float) * kRows[index].floatCount);
}

void SetConstantValue(int index, float value) {
  if (!g_values || !ValidIndex(index)) return;
  // On a multi-float row, the remaining floats keep their values.
  g_values[kRows[index].firstFloat] = value;
}

void GetConstant(int index, float* dest) {
  if (!g_values || !ValidIndex(index) || !dest) return;
  std::memcpy(dest, g_values + kRows[index].firstFloat, sizeof(float) * kRows[index].floatCount);
}

float* ConstantValues(int index) {
  if (!g_values || !ValidIndex(index)) return nullptr;
  return g_values + kRows[index].firstFloat;
}

// A linear, case-insensitive search over 41 rows. With duplicate names the first row wins.
int FindConstant(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < kConstantCount; ++i)
    if (strcasecmp(kRows[i].name, name) == 0) return i;
  return -1;
}
