// Child-element readers, decimal numbers, the directory slot and BinaryFile.
#include <gtest/gtest.h>
#include <tinyxml.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/xml.h"

namespace fs = std::filesystem;

namespace {

// Each element feeds one case: i5 and i6 lie outside int, f1, f3 and f6 use commas, and two name
// elements test which one is read.
const char kDocument[] = R"(<root>
  <name>Show</name>
  <empty></empty>
  <selfclosed/>
  <nested><inner>x</inner></nested>
  <i1>12abc</i1><i2>true</i2><i3>-3</i3><i4>  +7</i4><i5>99999999999</i5><i6>-99999999999</i6>
  <f1>0,25</f1><f2>0.25</f2><f3>1.000,5</f3><f4>abc</f4><f5>2.5xyz</f5><f6>-1,5</f6>
  <command><arg>1</arg><arg>2</arg><other/><arg>3</arg></command>
  <name>second</name>
</root>)";

// The document is parsed afresh for each test. An ASSERT failing in SetUp ends the test before its
// body runs.
class Xml : public testing::Test {
 protected:
  void SetUp() override {
    doc_.Parse(kDocument);
    ASSERT_FALSE(doc_.Error()) << doc_.ErrorDesc();
    root_ = doc_.FirstChildElement("root");
    ASSERT_NE(root_, nullptr);
  }
  TiXmlDocument doc_;
  TiXmlElement* root_ = nullptr;
};

TEST_F(Xml, TextTakesTheFirstChildsTextOrTheDefault) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"name", "Show"},          // the first of two
      {"empty", "default"},      // empty pair of tags: no text node
      {"selfclosed", "default"},
      {"missing", "default"},
      {"Name", "default"},       // names match exactly
      {"nested", "inner"},       // the first child's value, whatever it is
  };
  // The nested case gives "inner", the tag name of the first child element, not the text "x"
  // inside it.
  for (const Case& c : cases) EXPECT_STREQ(XmlText(root_, c.name, "default"), c.expected) << c.name;
  EXPECT_STREQ(XmlText(nullptr, "name", "default"), "default");
}

TEST_F(Xml, IntReadsLikeAtoi) {
  struct Case {
    const char* name;
    int expected;
  } cases[] = {
      {"i1", 12}, {"i2", 0}, {"i3", -3}, {"i4", 7},
      {"i5", 2147483647}, {"i6", -2147483647 - 1},  // clamped, not wrapped
      {"empty", 42}, {"missing", 42}, {"f2", 0},
  };
  // "12abc" stops at the first non-digit, while "true" and "0.25" read as 0. Leading spaces and a
  // plus sign are skipped. An empty element has no text, so it takes the default 42 rather than 0.
  for (const Case& c : cases) EXPECT_EQ(XmlInt(root_, c.name, 42), c.expected) << c.name;
  EXPECT_EQ(XmlInt(nullptr, "i1", 42), 42);
}

TEST_F(Xml, FloatReadsEitherSeparator) {
  struct Case {
    const char* name;
    float expected;
  } cases[] = {
      {"f1", 0.25f}, {"f2", 0.25f}, {"f3", 1.0f}, {"f4", 0.0f}, {"f5", 2.5f}, {"f6", -1.5f},
      {"i3", -3.0f}, {"empty", 9.5f}, {"missing", 9.5f},
  };
  // "1.000,5" stops at its second separator, giving 1, not a thousands-separated number. "abc"
  // gives 0, not the default, because that element does have text.
  for (const Case& c : cases) EXPECT_FLOAT_EQ(XmlFloat(root_, c.name, 9.5f), c.expected) << c.name;
  EXPECT_FLOAT_EQ(XmlFloat(nullptr, "f1", 9.5f), 9.5f);
}

TEST_F(Xml, CountCountsOnlyChildrenOfThatName) {
  const TiXmlElement* command = root_->FirstChildElement("command");
  ASSERT_NE(command, nullptr);
  // Only direct children of that name count; other siblings between them are passed over.
  EXPECT_EQ(XmlCount(command, "arg"), 3);
  EXPECT_EQ(XmlCount(command, "other"), 1);
  EXPECT_EQ(XmlCount(command, "none"), 0);
  EXPECT_EQ(XmlCount(root_, "name"), 2);
  EXPECT_EQ(XmlCount(nullptr, "arg"), 0);
}

struct FloatCase {
  const char* text;
  float expected;
};
// Both locale tests share these cases, so every text must parse the same whichever separator the
// runtime uses. "2,5e1" takes an exponent after a comma, and values out of float range give
// HUGE_VALF with their sign.
const FloatCase kFloatCases[] = {
    {"0,25", 0.25f}, {"0.25", 0.25f}, {"1.000,5", 1.0f}, {"1,000.5", 1.0f}, {"-1,5", -1.5f},
    {"  3.5", 3.5f}, {"abc", 0.0f},   {"", 0.0f},        {"2,5e1", 25.0f},
    {"1e300", HUGE_VALF}, {"-1e300", -HUGE_VALF},
};

TEST(ParseFloat, AcceptsPointAndCommaWithThePointRuntime) {
  // The separator is probed before it is asked for; with no setlocale call yet, the runtime uses
  // the point.
  ProbeDecimalSeparator();
  ASSERT_FALSE(DecimalSeparatorIsComma());
  for (const FloatCase& c : kFloatCases) EXPECT_FLOAT_EQ(ParseFloat(c.text), c.expected) << c.text;
  EXPECT_FLOAT_EQ(ParseFloat(nullptr), 0.0f);
}

TEST(ParseFloat, AcceptsPointAndCommaWithACommaRuntime) {
  // Installed locale names differ between systems, so several spellings are tried; the test is
  // skipped when none exists.
  const char* locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8",
                           "de_DE", "fr_FR"};
  bool found = false;
  for (const char* l : locales) {
    if (setlocale(LC_NUMERIC, l)) {
      found = true;
      break;
    }
  }
  if (!found) GTEST_SKIP() << "no locale with a decimal comma is installed";
  // The probe has to run again after setlocale for DecimalSeparatorIsComma to follow the change.
  ProbeDecimalSeparator();
  EXPECT_TRUE(DecimalSeparatorIsComma());
  for (const FloatCase& c : kFloatCases) EXPECT_FLOAT_EQ(ParseFloat(c.text), c.expected) << c.text;
  // The C locale is restored and probed again so that later tests run with the point.
  setlocale(LC_NUMERIC, "C");
  ProbeDecimalSeparator();
  EXPECT_FALSE(DecimalSeparatorIsComma());
}

TEST(CompareNoCase, IgnoresCase) {
  EXPECT_EQ(CompareNoCase("FXImage", "fximage"), 0);
  EXPECT_NE(CompareNoCase("FXImage", "FXImages"), 0);
  // "a" sorts before "B", so case is folded before comparing; nullptr compares equal to "".
  EXPECT_LT(CompareNoCase("a", "B"), 0);
  EXPECT_EQ(CompareNoCase(nullptr, ""), 0);
}

class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    start_ = fs::current_path();
    // The directory name carries the process id, so concurrent runs of the program do not share
    // it.
    dir_ = fs::path(testing::TempDir()) / ("tarn_files_" + std::to_string(getpid()));
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    // The canonical form lets paths be compared with current_path, which reports resolved paths.
    dir_ = fs::canonical(dir_);
  }
  void TearDown() override {
    // The start directory is restored before the tree is removed, so the process is not left
    // inside a deleted directory.
    fs::current_path(start_);
    fs::remove_all(dir_);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    FILE* f = fopen(p.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return p.string();
  }
  fs::path start_, dir_;
};

TEST_F(TempDir, PushAndPopReturnToTheSavedDirectory) {
  PushDirectory((dir_ / "a").c_str());
  EXPECT_EQ(fs::current_path(), dir_ / "a");
  PopDirectory();
  EXPECT_EQ(fs::current_path(), start_);

  // Relative paths resolve against the directory current at the call.
  fs::current_path(dir_);
  PushDirectory("b");
  EXPECT_EQ(fs::current_path(), dir_ / "b");
  PopDirectory();
  EXPECT_EQ(fs::current_path(), dir_);

  // One slot: a second push overwrites the first saved path.
  PushDirectory("a");
  PushDirectory("../b");
  PopDirectory();
  EXPECT_EQ(fs::current_path(), dir_ / "a");

  // A failed change leaves the directory; the pop comes back to it.
  fs::current_path(dir_);
  PushDirectory("missing");
  EXPECT_EQ(fs::current_path(), dir_);
  PopDirectory();
  EXPECT_EQ(fs::current_path(), dir_);
}

TEST_F(TempDir, BinaryFileReadsSeeksAndReadsLinesLikeFgets) {
  const std::string line(300, 'q');
  const std::string path = Write("data.bin", line + "\nend");
  BinaryFile f;
  ASSERT_TRUE(f.Open(path.c_str()));
  // 300 bytes of q, a newline and "end" make 304 bytes.
  EXPECT_EQ(f.Size(), 304);

  char buf[260];
  // Like fgets, a 260-byte buffer takes at most 259 characters and a terminator. The second call
  // then gets the remaining 41 and the newline.
  ASSERT_NE(f.ReadLine(buf, 260), nullptr);
  EXPECT_EQ(std::string(buf), line.substr(0, 259));
  ASSERT_NE(f.ReadLine(buf, 260), nullptr);
  EXPECT_EQ(std::string(buf), line.substr(259) + "\n");
  ASSERT_NE(f.ReadLine(buf, 260), nullptr);
  EXPECT_STREQ(buf, "end");
  EXPECT_EQ(f.ReadLine(buf, 260), nullptr);
  EXPECT_TRUE(f.AtEnd());

  f.Seek(10, 0);
  EXPECT_FALSE(f.AtEnd());
  // Origins other than 0, 1 and 2 are ignored and leave the position at 10. Those three count from
  // the start, the current position and the end: 10 + 5 = 15, and 304 - 4 = 300.
  for (int bad : {3, -1, 7}) {
    f.Seek(0, bad);
    EXPECT_EQ(f.Tell(), 10) << "origin " << bad;
  }
  f.Seek(5, 1);
  EXPECT_EQ(f.Tell(), 15);
  f.Seek(-4, 2);
  EXPECT_EQ(f.Tell(), 300);

  // Whole elements only.
  f.Seek(0, 0);
  uint32_t words[100];
  EXPECT_EQ(f.Read(words, 4, 100), 76);  // 304 bytes
  EXPECT_TRUE(f.AtEnd());
  f.Seek(301, 0);
  EXPECT_EQ(f.Read(words, 2, 5), 1);  // "end" has one whole pair

  f.Close();
  EXPECT_FALSE(f.IsOpen());
  // A closed file reads nothing and gives no line.
  EXPECT_EQ(f.Read(words, 1, 1), 0);
  EXPECT_EQ(f.ReadLine(buf, 260), nullptr);
}

TEST_F(TempDir, BinaryFileOpenFailureIsLogged) {
  FILE* capture = tmpfile();
  LogSetDebugStream(capture);
  LogOpen(LOG_DEBUG, nullptr);
  // Only log output written after this offset is compared.
  const long start = ftell(capture);
  BinaryFile f;
  fs::current_path(dir_);
  EXPECT_FALSE(f.Open("missing.bin"));
  EXPECT_FALSE(f.Open("a"));  // a directory is not a file to read
  EXPECT_FALSE(f.IsOpen());
  fflush(capture);
  fseek(capture, start, SEEK_SET);
  char text[256] = {};
  fread(text, 1, sizeof text - 1, capture);
  EXPECT_STREQ(text, "ERR: Can't open file missing.bin\nERR: Can't open file a\n");
  // The log stream is reset before the file is closed, so logging never writes to a closed FILE.
  LogSetDebugStream(nullptr);
  fclose(capture);
}

}  // namespace
