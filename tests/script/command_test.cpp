/*
 * Tests command reading from effect XML, command lookup, construction and destruction, and the
 * parameter tables whose rows decide how raw script bytes are decoded. ParseCommands turns a
 * markup string into a list through ReadCommands, so each command test starts from text the way an
 * effect file would give it. The parameter tests build rows with MakeParam or a growable
 * ParamTable, then check lookups, the PARAM_END terminator, the 15-character label cap and the
 * 16-option cap. DecodeScriptParam is checked against kGlowLike: each row's kind picks how the
 * bytes are read and whether they are accepted.
 */
#include "framework/command.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/script_support.h"

namespace {

// The whole document is passed to ReadCommands, which finds the commands element itself, so markup
// without one yields an empty list.
std::vector<Command> ParseCommands(const char* xml) {
  TiXmlDocument doc;
  doc.Parse(xml);
  EXPECT_FALSE(doc.Error()) << doc.ErrorDesc();
  std::vector<Command> list;
  ReadCommands(doc.FirstChildElement(), list);
  return list;
}

// An empty command element takes the defaults "Unnamed", "Unknown", time -1 and no arguments. The
// time "1,5" reads as 1.5, so a comma is accepted as the decimal mark.
TEST(Commands, ReadCommandDefaultsAndArguments) {
  std::vector<Command> list = ParseCommands(
      "<effect><commands>"
      "  <command/>"
      "  <command><name>next</name><command>setnextimage</command><time>1,5</time>"
      "    <arg>one</arg><arg></arg><other>x</other><arg>three</arg></command>"
      "  <command><name>t</name><command>SetTime</command><arg/></command>"
      "</commands></effect>");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Unnamed");
  EXPECT_EQ(list[0].command, "Unknown");
  EXPECT_EQ(list[0].time, -1.0f);
  EXPECT_EQ(list[0].argCount, 0);

  const Command& c = list[1];
  EXPECT_EQ(c.name, "next");
  EXPECT_EQ(c.command, "setnextimage");
  EXPECT_FLOAT_EQ(c.time, 1.5f);
  // Three arguments are counted although the second is empty and an other element sits between
  // them. An empty arg is kept as a slot with no value, so Arg gives null for it, as it does for
  // indices out of range.
  ASSERT_EQ(c.argCount, 3);
  ASSERT_EQ(c.args.size(), 3u);
  EXPECT_EQ(c.args[0], std::optional<std::string>("one"));
  EXPECT_FALSE(c.args[1].has_value());
  EXPECT_EQ(c.Arg(1), nullptr);
  EXPECT_STREQ(c.Arg(2), "three");
  EXPECT_EQ(c.Arg(3), nullptr);
  EXPECT_EQ(c.Arg(-1), nullptr);

  EXPECT_EQ(list[2].argCount, 1);
  EXPECT_EQ(list[2].Arg(0), nullptr);

  // A null element yields the same defaults as an empty command element.
  Command none = ReadCommand(nullptr);
  EXPECT_EQ(none.name, "Unnamed");
  EXPECT_EQ(none.command, "Unknown");
}

TEST(Commands, NoCommandsElementGivesNone) {
  EXPECT_TRUE(ParseCommands("<filter><name>x</name></filter>").empty());
  std::vector<Command> list;
  ReadCommands(nullptr, list);
  EXPECT_TRUE(list.empty());
}

// Names match ignoring case and the first match wins, so the "NEXT" entry at index 1 is never
// returned. A null name or an empty list gives null.
TEST(Commands, FindCommandIsCaseInsensitiveAndTakesTheFirst) {
  std::vector<Command> list = ParseCommands(
      "<effect><commands>"
      "  <command><name>Next</name><command>SetNextImage</command></command>"
      "  <command><name>NEXT</name><command>SetPrevImage</command></command>"
      "  <command><name>other</name><command>Reset</command></command>"
      "</commands></effect>");
  const Command* c = FindCommand(list, "next");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->command, "SetNextImage");
  EXPECT_EQ(FindCommand(list, "nExT"), &list[0]);
  EXPECT_EQ(FindCommand(list, "OTHER"), &list[2]);
  EXPECT_EQ(FindCommand(list, "missing"), nullptr);
  EXPECT_EQ(FindCommand(list, nullptr), nullptr);
  EXPECT_EQ(FindCommand({}, "next"), nullptr);
}

// Changing first after the call leaves Arg(0) as "0.5", so the texts were copied. A null argument
// pointer stays null while still being counted.
TEST(Commands, MakeCommandCopiesTextsAndDestroyEmptiesIt) {
  std::string first = "0.5";
  const char* args[] = {first.c_str(), nullptr};
  Command c = MakeCommand("FadeIn", "FadeIn", args, 2);
  first = "changed";
  EXPECT_EQ(c.name, "FadeIn");
  EXPECT_EQ(c.command, "FadeIn");
  EXPECT_EQ(c.time, -1.0f);
  ASSERT_EQ(c.argCount, 2);
  EXPECT_STREQ(c.Arg(0), "0.5");
  EXPECT_EQ(c.Arg(1), nullptr);
  EXPECT_EQ(MakeCommand("FadeOut", "FadeOut", nullptr, 0).argCount, 0);
  // DestroyCommand leaves an empty command: no arguments and an empty name.
  DestroyCommand(c);
  EXPECT_EQ(c.argCount, 0);
  EXPECT_TRUE(c.args.empty());
  EXPECT_TRUE(c.name.empty());
}

// ---------------------------------------------------------------------------
// Parameters

const ParamDesc kGlowLike[] = {
    MakeParam(COMBO_BOX, 0, "GlowType", true, {"MipMap", "Pixel (PS2.0)", "Psycho (PS2.0)"}),
    MakeParam(SLIDER, 1, "GlowIntensity"),
    MakeParam(CHECK_BOX, 2, "Enabled", false),
    MakeParam(EDIT_BOX, 3, "Caption"),
    MakeParam(COMBO_BOX, 4, "Free"),  // no option list: any value passes
    ParamEnd(),
};

// ParamCount counts the rows before the PARAM_END row, which is why kGlowLike gives 5. FindParam
// looks rows up by their index field and gives null for 5 and -1.
TEST(Params, TablesAreBuiltAndSearched) {
  EXPECT_EQ(ParamCount(kGlowLike), 5);
  EXPECT_EQ(ParamCount(nullptr), 0);
  EXPECT_EQ(kGlowLike[0].optionCount, 3);
  EXPECT_STREQ(kGlowLike[0].options[2], "Psycho (PS2.0)");
  EXPECT_EQ(kGlowLike[1].optionCount, 0);
  EXPECT_FALSE(kGlowLike[2].flag);
  EXPECT_EQ(kGlowLike[5].kind, PARAM_END);
  EXPECT_EQ(FindParam(kGlowLike, 3), &kGlowLike[3]);
  EXPECT_EQ(FindParam(kGlowLike, 5), nullptr);
  EXPECT_EQ(FindParam(kGlowLike, -1), nullptr);

  // Labels are cut to 15 characters; options stop at 16.
  ParamDesc d = MakeParam(COMBO_BOX, 0, "AVeryLongParameterName",
                          true, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11",
                                 "12", "13", "14", "15", "16", "SeventeenIsLongerThan"});
  EXPECT_STREQ(d.name, "AVeryLongParame");
  EXPECT_EQ(d.optionCount, 16);
  EXPECT_STREQ(d.options[15], "15");

  // A ParamTable always ends with a PARAM_END row, even when empty. Add returns the new row's
  // index, and AddOption on slider row 0 leaves it with zero options.
  ParamTable t;
  EXPECT_EQ(t.Count(), 0);
  EXPECT_EQ(t.Data()[0].kind, PARAM_END);
  EXPECT_EQ(t.Add(SLIDER, "Speed"), 0);
  EXPECT_EQ(t.Add(COMBO_BOX, "Mode", true, {"A"}), 1);
  t.AddOption(1, "B");
  t.AddOption(0, "ignored");
  EXPECT_EQ(ParamCount(t.Data()), 2);
  EXPECT_EQ(t.Data()[1].index, 1);
  EXPECT_EQ(t.Data()[1].optionCount, 2);
  EXPECT_STREQ(t.Data()[1].options[1], "B");
  EXPECT_EQ(t.Data()[0].optionCount, 0);
  EXPECT_EQ(t.Data()[2].kind, PARAM_END);
  t.Clear();
  EXPECT_EQ(ParamCount(t.Data()), 0);
}

// A combo value must be below the row's option count: 3 and -1 fail for three options. Row 4 has
// no list, so the little-endian bytes 0x39 0x05 pass as 1337. A check box reads only its first
// byte.
TEST(Params, ScriptValuesAreDecodedByTheRowsKind) {
  struct Case {
    int index;
    std::vector<uint8_t> bytes;
    bool accepted;
    int kind;
    bool checked;
    int option;
    float number;
  };
  const float half = 0.5f;
  std::vector<uint8_t> halfBytes(4);
  std::memcpy(halfBytes.data(), &half, 4);
  const Case cases[] = {
      {0, {2, 0, 0, 0}, true, COMBO_BOX, false, 2, 0.0f},   // "Psycho (PS2.0)"
      {0, {3, 0, 0, 0}, false, 0, false, 0, 0.0f},          // past the options
      {0, {0xff, 0xff, 0xff, 0xff}, false, 0, false, 0, 0.0f},
      {1, halfBytes, true, SLIDER, false, 0, 0.5f},
      {2, {1, 0xff, 0xff, 0xff}, true, CHECK_BOX, true, 0, 0.0f},  // first byte only
      {2, {0, 0xff, 0xff, 0xff}, true, CHECK_BOX, false, 0, 0.0f},
      // Four bytes that would be a wild address if read as a text pointer.
      {3, {0x10, 0x00, 0x00, 0x00}, false, 0, false, 0, 0.0f},
      {4, {0x39, 0x05, 0, 0}, true, COMBO_BOX, false, 0x539, 0.0f},
      {9, {0, 0, 0, 0}, false, 0, false, 0, 0.0f},  // no such row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    LogCapture log;
    ScriptParam p;
    // The sentinel shows whether a rejected decode wrote to p.
    p.option = -77;
    bool ok = DecodeScriptParam(kGlowLike, c.index, c.bytes.data(), &p);
    EXPECT_EQ(ok, c.accepted);
    if (!ok) {
      EXPECT_EQ(p.option, -77);  // left alone
      continue;
    }
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.checked, c.checked);
    EXPECT_EQ(p.option, c.option);
    EXPECT_EQ(p.number, c.number);
  }
  ScriptParam p;
  // A null byte pointer or a null table is rejected.
  EXPECT_FALSE(DecodeScriptParam(kGlowLike, 0, nullptr, &p));
  EXPECT_FALSE(DecodeScriptParam(nullptr, 0, halfBytes.data(), &p));
}

// Edit boxes, the end marker and the unknown kind 7 cannot be set by scripts. Refusing an edit-box
// row logs a warning naming its index and label.
TEST(Params, EditBoxesAreNotScriptSettable) {
  EXPECT_TRUE(IsScriptSettable(CHECK_BOX));
  EXPECT_FALSE(IsScriptSettable(EDIT_BOX));
  EXPECT_TRUE(IsScriptSettable(COMBO_BOX));
  EXPECT_TRUE(IsScriptSettable(SLIDER));
  EXPECT_FALSE(IsScriptSettable(PARAM_END));
  EXPECT_FALSE(IsScriptSettable(7));
  LogCapture log;
  ScriptParam p;
  EXPECT_FALSE(DecodeScriptParam(kGlowLike, 3, "\x10\0\0\0", &p));
  EXPECT_NE(log.Text().find("WAR: Parameter 3 (Caption)"), std::string::npos);
}

// The readers take unaligned pointers. Bytes 02 01 00 80 at buf+1 read little-endian as
// 0x80000102, and any non-zero first byte counts as checked.
TEST(Params, ReadersUseUnalignedLittleEndianBytes) {
  alignas(4) unsigned char buf[8] = {0, 0x02, 0x01, 0x00, 0x80, 0, 0, 0};
  EXPECT_EQ(ParamValue::ReadComboBox(buf + 1), int32_t(0x80000102));
  EXPECT_FALSE(ParamValue::ReadCheckBox(buf));
  EXPECT_TRUE(ParamValue::ReadCheckBox(buf + 1));
  unsigned char f[5] = {0, 0, 0, 0x80, 0xbf};  // -1.0f at offset 1
  EXPECT_EQ(ParamValue::ReadSlider(f + 1), -1.0f);
}

}  // namespace
