/*
 * Checks a global table of named floats that BuildConstantTable fills and FreeConstantTable drops,
 * each fixture test starting on a freshly built table. Each row gives a name, a first float and a
 * float count within one shared array, and is found by index or by name regardless of case.
 * SetConstant and GetConstant copy exactly a row's count of floats. Indices outside the rows, or
 * use before building, give null or change nothing.
 */
#include "render/constant_table.h"

#include <gtest/gtest.h>

namespace {

class ConstantTableTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildConstantTable(); }
  void TearDown() override { FreeConstantTable(); }
};

// The expected name, first float and float count of one row.
struct Row { const char* name; int first; int count; };

TEST_F(ConstantTableTest, AllRowsHaveTheirNamesOffsetsAndSizes) {
  // Rows are contiguous: each starts where the one before ends, so CAMERAPOSITION at 12 with 3
  // floats puts DIRECTION at 15, and VIEW's 16 floats from 20 put PROJECTION at 36.
  const Row rows[kConstantCount] = {
      {"INVSCREENW", 0, 1}, {"INVSCREENH", 1, 1}, {"ALPHA", 2, 1}, {"TIME", 3, 1},
      {"SINTIME", 4, 1}, {"WAVE", 5, 1}, {"WAVEFREQ1", 6, 1}, {"WAVEFREQ2", 7, 1},
      {"WAVEFREQ3", 8, 1}, {"WAVEFREQ4", 9, 1}, {"WAVEFREQ5", 10, 1}, {"FOV", 11, 1},
      {"CAMERAPOSITION", 12, 3}, {"DIRECTION", 15, 3}, {"LIGHTINTENS", 18, 1},
      {"DUMMY2", 19, 1}, {"VIEW", 20, 16}, {"PROJECTION", 36, 16},
      {"VIEWPROJECTION", 52, 16}, {"WORLD", 68, 16}, {"WORLDVIEWPROJECTION", 84, 16},
      {"RAND1", 100, 1}, {"RAND2", 101, 1}, {"RAND3", 102, 1}, {"RAND4", 103, 1},
      {"VAR1", 104, 1}, {"VAR2", 105, 1}, {"VAR3", 106, 1}, {"VAR4", 107, 1},
      {"VAR5", 108, 1}, {"VAR6", 109, 1}, {"VAR7", 110, 1}, {"VAR8", 111, 1},
      {"VAR9", 112, 1}, {"VAR10", 113, 1}, {"VAR11", 114, 1}, {"VAR12", 115, 1},
      {"VAR13", 116, 1}, {"VAR14", 117, 1}, {"VAR15", 118, 1}, {"VAR16", 119, 1},
  };
  float* base = ConstantValues(0);
  ASSERT_NE(base, nullptr);
  for (int i = 0; i < kConstantCount; ++i) {
    SCOPED_TRACE(rows[i].name);
    const ConstantEntry* e = ConstantRow(i);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, rows[i].name);
    EXPECT_EQ(e->firstFloat, rows[i].first);
    EXPECT_EQ(e->floatCount, rows[i].count);
    EXPECT_EQ(FindConstant(rows[i].name), i);
    EXPECT_EQ(ConstantValues(i), base + rows[i].first);
  }
  EXPECT_EQ(ConstantRow(-1), nullptr);
  // The list holds 41 rows, 0 to 40, so 41 is the first index past the end.
  EXPECT_EQ(ConstantRow(41), nullptr);
}

TEST_F(ConstantTableTest, FindConstantIgnoresCaseAndRejectsOtherNames) {
  EXPECT_EQ(FindConstant("time"), 3);
  EXPECT_EQ(FindConstant("alpha"), 2);
  EXPECT_EQ(FindConstant("WaveFreq5"), 10);
  // A prefix in front of a valid name is not stripped, so the name is not found.
  EXPECT_EQ(FindConstant("V_Var1"), -1);
  EXPECT_EQ(FindConstant("VAR17"), -1);
  EXPECT_EQ(FindConstant(""), -1);
  EXPECT_EQ(FindConstant(nullptr), -1);
}

TEST_F(ConstantTableTest, ValuesStartAtZeroAndCopyTheirFloatCount) {
  for (int i = 0; i < kConstantFloats; ++i) EXPECT_EQ(ConstantValues(0)[i], 0.0f);

  // A 3-float write touches exactly CAMERAPOSITION, not DIRECTION.
  const float eye[4] = {1, 2, 3, 99};
  SetConstant(SC_CAMERAPOSITION, eye);
  float out[4] = {-1, -1, -1, -1};
  GetConstant(SC_CAMERAPOSITION, out);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(out[3], -1);  // only floatCount floats are copied out
  float dir[3];
  GetConstant(SC_DIRECTION, dir);
  EXPECT_EQ(dir[0], 0.0f);

  float m[16];
  for (int i = 0; i < 16; ++i) m[i] = float(i);
  SetConstant(SC_VIEWPROJECTION, m);
  EXPECT_EQ(ConstantValues(SC_VIEWPROJECTION)[15], 15.0f);
  // The 16 floats written to VIEWPROJECTION, 52 to 67, stop before WORLD at 68.
  EXPECT_EQ(ConstantValues(SC_WORLD)[0], 0.0f);

  // Out-of-range indices change nothing and do not crash.
  SetConstant(41, m);
  SetConstant(-1, m);
  EXPECT_EQ(ConstantValues(41), nullptr);
}

TEST_F(ConstantTableTest, Float4ReadFromVar1SpansVar1ToVar4) {
  // VAR1 to VAR4 are consecutive floats, 104 to 107, so four floats read from VAR1's start reach
  // VAR4.
  for (int i = 0; i < 4; ++i) SetConstantValue(SC_VAR1 + i, 0.25f * (i + 1));
  // An effect parameter of 4 floats bound to VAR1 copies from its first float.
  const float* p = ConstantValues(FindConstant("VAR1"));
  EXPECT_EQ(p[0], 0.25f);
  EXPECT_EQ(p[1], 0.5f);
  EXPECT_EQ(p[2], 0.75f);
  EXPECT_EQ(p[3], 1.0f);
}

TEST(ConstantTableLifetime, UnbuiltTableIgnoresWritesAndRebuildClears) {
  // Not a fixture test, so it frees the table itself first, to start without one.
  FreeConstantTable();
  SetConstantValue(SC_TIME, 5.0f);
  EXPECT_EQ(ConstantValues(SC_TIME), nullptr);
  BuildConstantTable();
  SetConstantValue(SC_TIME, 5.0f);
  // Building again without freeing resets every value to zero.
  BuildConstantTable();
  EXPECT_EQ(ConstantValues(SC_TIME)[0], 0.0f);
  FreeConstantTable();
  // A second free on an already freed table is allowed.
  FreeConstantTable();
}

}  // namespace
