/*
 * Checks the text form of scripts. CompileScriptText turns lines of the form "time Event fields"
 * into bytes, and DumpScript turns bytes back into text. Any bytes, including invalid types and a
 * cut-off tail, must dump to text that compiles back to exactly the same bytes. Bytes that do not
 * form an event are written as a raw line. Errors carry a line number and a message, and
 * FormatScriptErrors prints them as "file:line: reason".
 */
#include "player/script_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "player/script.h"
#include "script/script_support.h"

namespace {

// Every event type, awkward times and texts, then a truncated tail.
const char* kEveryType = R"(# every event type
0 Wave 255 0 128 64 32 1
0 LoadEffect "intro.xml"
0.100000001 SetLayer 0 0     # trailing comment
1e-7 UnloadEffect -2147483648
-0 Incorrect 3
inf ResetEffect 2147483647

2.5 EffectCommand 1 "with \"quotes\", \\ and \t tab \x01 \x7f # not a comment"
3 FilterCommand 1 "caf\xe9 ÿ"
bits:7fc00001 EffectSpeed 1 -inf
nan FilterIntensity 1 3.40282347e38
4 EffectBlend 1 -7
5 SetFilter 1 ""
6 FilterParam 1 -128 int:-1
6 FilterParam 1 127 float:0.5
6 FilterParam 1 0 byte:1
7 EffectParam -1 -1 -5 3 deadBEEF
8 EffectTime 1 1.17549435e-38
9 Incorrect 16
9 Incorrect 255
raw 04 00 00 80
)";

// The 600-character text goes first. The dump must keep it whole, even though the player cuts
// texts to 511 characters.
TEST(ScriptText, CompileOfDumpGivesBackTheSameBytes) {
  std::vector<uint8_t> bytes = CompileOrFail(kEveryType);
  // A 600-character text as well.
  std::vector<uint8_t> more = CompileOrFail("10 SetFilter 2 \"" + std::string(600, 'q') + "\"\n");
  bytes.insert(bytes.begin(), more.begin(), more.end());

  std::string text = DumpScript(bytes);
  std::vector<uint8_t> again;
  std::vector<ScriptTextError> errors;
  ASSERT_TRUE(CompileScriptText(text, again, errors)) << FormatScriptErrors("dump", errors) << text;
  EXPECT_EQ(again, bytes) << text;
  // Dumping the recompiled bytes gives the same text again, so the text form is stable.
  EXPECT_EQ(DumpScript(again), text);
  // One line per event; the truncated tail is one raw line.
  EXPECT_EQ(CountOf(text, "\n"), 21u) << text;
  EXPECT_NE(text.find("\nraw 04 00 00 80\n"), std::string::npos) << text;
  // A time written with bits: keeps that form in the dump, so its exact bytes survive.
  EXPECT_NE(text.find("bits:7fc00001 EffectSpeed 1 -inf"), std::string::npos) << text;
}

TEST(ScriptText, RandomBytesSurviveTheRoundTrip) {
  // Any file, valid or not, dumps to text that compiles back to it.
  std::mt19937 rng(1234);
  for (int n = 0; n < 300; n++) {
    // The 300 files are each 0 to 79 bytes long.
    std::vector<uint8_t> bytes(rng() % 80);
    for (uint8_t& b : bytes) {
      // Favour valid types and small values so that whole events occur.
      uint32_t r = rng();
      // Three bytes in four are taken modulo 17, which gives 0 to 16. The fourth can be any byte.
      b = (r & 3) ? uint8_t(r >> 8) % 17 : uint8_t(r >> 8);
    }
    std::string text = DumpScript(bytes);
    std::vector<uint8_t> again;
    std::vector<ScriptTextError> errors;
    ASSERT_TRUE(CompileScriptText(text, again, errors)) << FormatScriptErrors("dump", errors) << text;
    ASSERT_EQ(again, bytes) << text;
  }
}

TEST(ScriptText, FieldsAreEncodedLittleEndianInFileOrder) {
  std::vector<uint8_t> b = CompileOrFail(
      "1.5 EffectParam -1 2 258 -2 01020304\n"
      "2 FilterParam 513 1 float:1\n");
  // Event 14 holds the time 1.5, then ff for instance -1, 02 for the group, 258 as four bytes, fe
  // for -2 and the value bytes as written. Event 13 holds the time 2, 513 as four bytes, index 1
  // and the float 1.
  const std::vector<uint8_t> expected = {
      14, 0x00, 0x00, 0xc0, 0x3f, 0xff, 0x02, 0x02, 0x01, 0x00, 0x00, 0xfe, 1, 2, 3, 4,
      13, 0x00, 0x00, 0x00, 0x40, 0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0x3f};
  EXPECT_EQ(b, expected);
}

TEST(ScriptText, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    int line;
    const char* reason;
  };
  const Case cases[] = {
      {"\n\n0 Frobnicate 1", 3, "unknown event 'Frobnicate'"},
      {"abc SetLayer 0 0", 1, "expected a time, got 'abc'"},
      {"# c\n0 SetLayer 0", 2, "SetLayer takes 2 fields, got 1"},
      {"0 SetLayer 0 0 0", 1, "SetLayer takes 2 fields, got 3"},
      {"0 SetLayer 128 0", 1, "expected an i8 (-128 to 127), got '128'"},
      {"0 UnloadEffect 2147483648", 1, "expected an i32"},
      {"0 UnloadEffect 1.5", 1, "expected an i32"},
      {"0 Wave 1 2 3 4 5 256", 1, "expected a wave byte (0 to 255), got '256'"},
      {"0 EffectSpeed 0 fast", 1, "expected a number, got 'fast'"},
      {"0 EffectSpeed 0 1e39", 1, "expected a number"},
      {"0 LoadEffect a.xml", 1, "expected a quoted text, got 'a.xml'"},
      {"0 LoadEffect \"a.xml", 1, "unterminated text"},
      {"0 LoadEffect \"a\\x00b\"", 1, "a text can't contain a zero byte"},
      {"0 LoadEffect \"a\\qb\"", 1, "unknown escape \\q"},
      {"0 LoadEffect \"a\"b", 1, "expected a space after a quoted text"},
      {"0 FilterParam 0 0 123", 1, "expected a value"},
      {"0 FilterParam 0 0 int:x", 1, "expected a value"},
      {"0 Incorrect 4", 1, "Incorrect takes type 3 or 16 to 255, got '4'"},
      {"0 Incorrect 256", 1, "Incorrect takes type 3 or 16 to 255"},
      {"raw", 1, "raw needs at least one byte"},
      {"raw 0g", 1, "expected hex bytes, got '0g'"},
      {"raw 123", 1, "expected hex bytes, got '123'"},
      {"1.0", 1, "expected an event name after the time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> out;
    std::vector<ScriptTextError> errors;
    EXPECT_FALSE(CompileScriptText(c.text, out, errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].line, c.line);
    // rfind starting at position 0 can only match at the start, so this checks that the message
    // begins with the reason.
    EXPECT_EQ(errors[0].message.rfind(c.reason, 0), 0u) << errors[0].message;
  }
}

TEST(ScriptText, EveryFaultyLineIsReportedAsFileLineReason) {
  std::vector<uint8_t> out;
  std::vector<ScriptTextError> errors;
  EXPECT_FALSE(CompileScriptText("0 SetLayer 0 0\n0 Nope\r\n\n0 FadeOutLayer x\n", out, errors));
  EXPECT_EQ(FormatScriptErrors("show.txt", errors),
            "show.txt:2: unknown event 'Nope'\n"
            "show.txt:4: expected an i8 (-128 to 127), got 'x'\n");
}

TEST(ScriptText, NamesIgnoreCaseAndLinesMayEndWithCarriageReturns) {
  // Event names are matched without regard to case, and a carriage return at the end of a line is
  // ignored. A leading + on a number and a trailing comment are accepted too.
  EXPECT_EQ(CompileOrFail("1 setlayer 2 3\r\n"), CompileOrFail("1 SetLayer 2 3"));
  EXPECT_EQ(CompileOrFail("1 SETLAYER +2 3 # x"), CompileOrFail("1 SetLayer 2 3"));
}

}  // namespace
