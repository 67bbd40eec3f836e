// The show maker's reference pages that are made from the code stay in step
// with it.
#include <gtest/gtest.h>

#include <string>

#include "framework/class_reference.h"
#include "render/constant_table.h"
#include "support/temp_dir.h"

namespace {

// Printed on failure: the command that rebuilds the page from the code.
const std::string kRegenerate =
    "run `scripts/build && build/tarn-player --list-classes > docs/classes.md` and commit the page";

// Byte-for-byte match; an empty read is taken as a missing page.
TEST(ReferenceDocs, ClassPageIsCurrent) {
  const std::string page = ReadFileBytes(std::string(TARN_SOURCE_DIR) + "/docs/classes.md");
  ASSERT_FALSE(page.empty()) << "docs/classes.md is missing: " << kRegenerate;
  EXPECT_TRUE(page == ClassReferenceMarkdown())
      << "docs/classes.md is out of date with the class tables in the code: " << kRegenerate;
}

// Spot checks that parameter rows, with their options, and the class headings appear in the
// generated text.
TEST(ReferenceDocs, ClassPageComesFromTheTables) {
  const std::string md = ClassReferenceMarkdown();
  // Rows straight from the parameter tables, options included.
  for (const char* row : {"| 0 | Red | number | `float:X` | 0 to 1 | 1 |",
                          "| 0 | StretchMode | choice | `int:0` None, `int:1` ToWidth",
                          "| 5 | WaveXform | check box | `byte:0`, `byte:1` |"})
    EXPECT_NE(md.find(row), std::string::npos) << row;
  for (const char* heading : {"### FXImage", "### FXColor", "### FilterBasic", "### FilterShader"})
    EXPECT_NE(md.find(heading), std::string::npos) << heading;
}

// Each constant's name must appear in backticks in docs/shaders.md; the table is built first if
// nothing built it before this test.
TEST(ReferenceDocs, EveryShaderConstantIsDocumented) {
  const std::string page = ReadFileBytes(std::string(TARN_SOURCE_DIR) + "/docs/shaders.md");
  ASSERT_FALSE(page.empty());
  if (!ConstantTableBuilt()) BuildConstantTable();
  for (int i = 0; i < kConstantCount; ++i) {
    const std::string name = ConstantRow(i)->name;
    EXPECT_NE(page.find("`" + name + "`"), std::string::npos)
        << name << " is missing from docs/shaders.md";
  }
}

}  // namespace
