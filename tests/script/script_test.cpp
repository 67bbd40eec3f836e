/*
 * Checks how ShowScript reads compiled show scripts and hands each event to an engine. Each test
 * compiles script text with CompileOrFail and writes it to a temporary file through ScriptFile. It
 * then steps through the events, calling ReadHeader for the next header and DispatchCurrentEvent
 * to read that event's payload and call a RecordingEngine. The recorded call lines and the
 * captured log text are compared against expected strings. Once no header is left, ReadHeader
 * returns false and sets the time to -1. The Prepass fixture moves into a temporary show directory
 * and checks that Prepass loads every effect from its effects subdirectory, returns to the show
 * and rewinds the script.
 */
#include "player/script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "script/script_support.h"
#include "support/temp_dir.h"

namespace {

// Writes a script compiled from `text` (or given bytes) and opens it.
class ScriptFile {
 public:
  // Writes the bytes as name inside a fresh TempDir and opens that file. Both steps are non-fatal
  // expectations, so a failure leaves an unopened script and the test keeps running.
  explicit ScriptFile(const std::vector<uint8_t>& bytes, const std::string& name = "show.bin") {
    path_ = dir_.file(name);
    EXPECT_TRUE(SaveFileBytes(path_, bytes));
    EXPECT_TRUE(script.Open(path_.c_str()));
  }
  // A failed compile is reported by CompileOrFail, and whatever bytes it returned are still
  // written.
  static ScriptFile FromText(const std::string& text) { return ScriptFile(CompileOrFail(text)); }
  ShowScript script;
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string path_;
};

struct DispatchCase {
  const char* text;
  std::vector<std::string> calls;
  // A null log means the test expects the log to stay empty.
  const char* log;  // expected log line, or null for none
};

TEST(ScriptDispatch, EveryEventTypeReadsItsPayloadAndCallsTheEngine) {
  const std::string long600(600, 'A');
  const DispatchCase cases[] = {
      {"0 Wave 1 2 3 4 5 6", {"SetWave"}, nullptr},
      {"0 LoadEffect \"a.xml\"", {}, nullptr},
      {"0 UnloadEffect 7", {"UnloadEffect 7"}, nullptr},
      {"0 Incorrect 3", {}, "Incorrect Script Event (3)\n"},
      {"0 SetLayer -2 300", {"SetLayer -2 300"}, nullptr},
      {"0 FadeOutLayer 9", {"FadeOutLayer 9"}, nullptr},
      {"0 ResetEffect -5", {"ResetEffect -5"}, nullptr},
      {"0 EffectCommand 1 \"next\"", {"EffectCommand 1 next"}, nullptr},
      {"0 FilterCommand 2 \"FadeOut\"", {"FilterCommand 2 FadeOut"}, nullptr},
      {"0 EffectSpeed 3 1.5", {"SetEffectSpeed 3 1.5"}, nullptr},
      {"0 FilterIntensity 4 0.25", {"SetFilterIntensity 4 0.25"}, nullptr},
      {"0 EffectBlend 5 2", {"SetEffectBlend 5 2"}, nullptr},
      {"0 SetFilter 6 \"glow.xml\"", {"SetFilter 6 glow.xml"}, nullptr},
      {"0 FilterParam 7 -3 float:0.5", {"SetFilterParam 7 -3 0000003f"}, nullptr},
      {"0 EffectParam 12 3 70000 -128 int:2", {"SetEffectParam 12 3 70000 -128 02000000"}, nullptr},
      {"0 EffectTime 8 12.5", {"SetEffectTime 8 12.5"}, nullptr},
      // NaN reads as 0, the infinities as the largest finite floats.
      {"0 FilterIntensity 4 nan", {"SetFilterIntensity 4 0"}, nullptr},
      {"0 EffectSpeed 3 inf", {"SetEffectSpeed 3 3.40282347e+38"}, nullptr},
      {"0 EffectTime 8 -inf", {"SetEffectTime 8 -3.40282347e+38"}, nullptr},
      {"0 Incorrect 16", {}, "Incorrect Script Event (16)\n"},
      {"0 Incorrect 255", {}, "Incorrect Script Event (255)\n"},
      // Signed bytes: 0xFF is -1 for the instance id and the group.
      {"0 EffectParam -1 -1 0 0 ffffffff", {"SetEffectParam -1 -1 0 0 ffffffff"}, nullptr},
      {"0 SetLayer 127 -1", {"SetLayer 127 -1"}, nullptr},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Each event is followed by a sentinel so the test sees that the payload
    // was consumed exactly.
    ScriptFile f = ScriptFile::FromText(std::string(c.text) + "\n9 FadeOutLayer 42\n");
    // The capture starts after the file is opened, so it only holds what reading and dispatching
    // log.
    LogCapture log;
    RecordingEngine engine;
    EventHeader h;
    ASSERT_TRUE(f.script.ReadHeader(h));
    f.script.DispatchCurrentEvent(h, engine);
    EXPECT_EQ(engine.calls, c.calls);
    if (c.log)
      EXPECT_EQ(log.Text(), c.log);
    else
      EXPECT_EQ(log.Text(), "");
    ASSERT_TRUE(f.script.ReadHeader(h));
    EXPECT_EQ(h.type, kEventFadeOutLayer);
    EXPECT_EQ(h.time, 9.0f);
    engine.calls.clear();
    f.script.DispatchCurrentEvent(h, engine);
    EXPECT_EQ(engine.calls, std::vector<std::string>{"FadeOutLayer 42"});
    // After the last event there is no header, and the time is set to -1.
    EXPECT_FALSE(f.script.ReadHeader(h));
    EXPECT_EQ(h.time, -1.0f);
  }
}

TEST(ScriptDispatch, EffectParamByteFFIsInstanceAndGroupMinusOne) {
  // Five header bytes, made of the type and a float time, are followed by 11 payload bytes:
  // instance, group, a four-byte item, a one-byte param and four value bytes.
  std::vector<uint8_t> bytes = CompileOrFail("1 EffectParam -1 -1 4 1 00000000\n");
  ASSERT_EQ(bytes.size(), 5u + 11u);
  // Bytes 5 and 6 are the instance and the group, each stored as a single signed byte.
  EXPECT_EQ(bytes[5], 0xFF);
  EXPECT_EQ(bytes[6], 0xFF);
  ScriptFile f(bytes);
  RecordingEngine engine;
  EventHeader h;
  ASSERT_TRUE(f.script.ReadHeader(h));
  f.script.DispatchCurrentEvent(h, engine);
  EXPECT_EQ(engine.calls, std::vector<std::string>{"SetEffectParam -1 -1 4 1 00000000"});
}

TEST(ScriptDispatch, WaveBytesBecomeValuesOverOneTwoFiftyFive) {
  ScriptFile f = ScriptFile::FromText("0 Wave 255 0 128 64 32 1\n");
  RecordingEngine engine;
  EventHeader h;
  ASSERT_TRUE(f.script.ReadHeader(h));
  f.script.DispatchCurrentEvent(h, engine);
  // Each value is the byte divided by 255, so 128 gives about 0.50196 and 1 gives about 0.0039216.
  const float expected[6] = {1.0f, 0.0f, 0.50196f, 0.25098f, 0.12549f, 0.0039216f};
  for (int i = 0; i < 6; i++) EXPECT_NEAR(engine.wave[i], expected[i], 1e-5f) << i;
  EXPECT_FLOAT_EQ(engine.wave[0], 1.0f);
  EXPECT_EQ(engine.wave[1], 0.0f);
  // Exact equality requires the value to be the byte times the float 1/255, whose rounding can
  // differ from dividing 128 by 255.
  EXPECT_EQ(engine.wave[2], 128.0f * (1.0f / 255.0f));
}

TEST(ScriptDispatch, TypeAboveFifteenSkipsNoPayload) {
  // The header of type 16 is followed by bytes that the dispatcher reads as
  // the next header: here a FadeOutLayer of layer 3 at time 0.
  ScriptFile f = ScriptFile::FromText("1 Incorrect 16\nraw 05 00000000 03\n");
  LogCapture log;
  RecordingEngine engine;
  EventHeader h;
  ASSERT_TRUE(f.script.ReadHeader(h));
  EXPECT_EQ(h.type, 16);
  f.script.DispatchCurrentEvent(h, engine);
  ASSERT_TRUE(f.script.ReadHeader(h));
  EXPECT_EQ(h.type, kEventFadeOutLayer);
  f.script.DispatchCurrentEvent(h, engine);
  EXPECT_EQ(engine.calls, std::vector<std::string>{"FadeOutLayer 3"});
  // The bad type is logged once, and reading it moves past no extra bytes.
  EXPECT_EQ(CountOf(log.Text(), "Incorrect Script Event (16)\n"), 1u);
}

TEST(ScriptRead, EventTimesThatAreNotNumbersAreDueAtOnce) {
  // As in the dispatch cases, a nan time reads as 0 and inf reads as the largest finite float.
  ScriptFile f = ScriptFile::FromText("nan FadeOutLayer 1\ninf FadeOutLayer 2\n");
  EventHeader h;
  ASSERT_TRUE(f.script.ReadHeader(h));
  EXPECT_EQ(h.time, 0.0f);
  RecordingEngine engine;
  f.script.DispatchCurrentEvent(h, engine);
  ASSERT_TRUE(f.script.ReadHeader(h));
  EXPECT_EQ(h.time, 3.40282347e+38f);
}

TEST(ScriptRead, EmptyAndShortFilesHaveNoHeader) {
  // The three texts give zero, one and four bytes, and each is shorter than the five-byte header.
  for (const char* text : {"", "raw 04", "raw 04 00 00 80"}) {
    SCOPED_TRACE(text);
    ScriptFile f = ScriptFile::FromText(text);
    EventHeader h;
    // The time is preset to 5 so the test can see that ReadHeader overwrites it with -1.
    h.time = 5.0f;
    EXPECT_FALSE(f.script.ReadHeader(h));
    EXPECT_EQ(h.time, -1.0f);
    RecordingEngine engine;
    // With no header to read, Prepass loads nothing and counts 0.
    EXPECT_EQ(f.script.Prepass(engine), 0);
    EXPECT_TRUE(engine.calls.empty());
  }
}

TEST(ScriptRead, TruncatedPayloadReadsMissingBytesAsZero) {
  struct Case {
    const char* text;
    std::vector<std::string> calls;
  };
  // In each raw case, 0000803f is the time 1.0, encoded as in the little-endian encoding test.
  const Case cases[] = {
      // SetLayer: layer 2, then only the first byte of the id.
      {"raw 04 0000803f 02 01", {"SetLayer 2 1"}},
      // Header only: every field is zero.
      {"raw 09 0000803f", {"SetEffectSpeed 0 0"}},
      // EffectParam cut inside the value: two of four value bytes.
      {"raw 0e 0000803f ff 00 05000000 01 aa bb", {"SetEffectParam -1 0 5 1 aabb0000"}},
      // Wave with three bytes.
      {"raw 00 0000803f ff ff ff", {"SetWave"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScriptFile f = ScriptFile::FromText(c.text);
    LogCapture log;
    RecordingEngine engine;
    EventHeader h;
    ASSERT_TRUE(f.script.ReadHeader(h));
    f.script.DispatchCurrentEvent(h, engine);
    EXPECT_EQ(engine.calls, c.calls);
    // Each cut-off payload is logged exactly once, and the file then has nothing left to read.
    EXPECT_EQ(CountOf(log.Text(), "cut short by the end of the file"), 1u);
    EXPECT_FALSE(f.script.ReadHeader(h));
    EXPECT_EQ(h.time, -1.0f);
  }
  // A Wave with only three bytes keeps those three values and reads the other three as zero: ff
  // gives 1, 80 gives 128/255.
  ScriptFile w = ScriptFile::FromText("raw 00 0000803f ff 80 ff");
  RecordingEngine engine;
  EventHeader h;
  ASSERT_TRUE(w.script.ReadHeader(h));
  w.script.DispatchCurrentEvent(h, engine);
  EXPECT_FLOAT_EQ(engine.wave[0], 1.0f);
  EXPECT_NEAR(engine.wave[1], 0.50196f, 1e-5f);
  EXPECT_FLOAT_EQ(engine.wave[2], 1.0f);
  EXPECT_EQ(engine.wave[3], 0.0f);
  EXPECT_EQ(engine.wave[5], 0.0f);
}

TEST(ScriptRead, TextEndingAtEndOfFileIsAccepted) {
  // EffectCommand 1 "next" without its terminator.
  ScriptFile f = ScriptFile::FromText("raw 07 00000000 01000000 6e657874");
  LogCapture log;
  RecordingEngine engine;
  EventHeader h;
  ASSERT_TRUE(f.script.ReadHeader(h));
  f.script.DispatchCurrentEvent(h, engine);
  EXPECT_EQ(engine.calls, std::vector<std::string>{"EffectCommand 1 next"});
  EXPECT_FALSE(f.script.ReadHeader(h));
  EXPECT_EQ(h.time, -1.0f);
}

// A text of up to 511 characters is kept whole. A longer text is cut to 511 characters and logged,
// and the rest of it is skipped, so the next event at time 2 is still read in step.
TEST(ScriptRead, LongTextsAreCutTo511AndTheFileStaysInStep) {
  struct Case {
    size_t length;
    size_t kept;
    bool logged;
  };
  for (Case c : {Case{510, 510, false}, Case{511, 511, false}, Case{512, 511, true},
                 Case{600, 511, true}}) {
    SCOPED_TRACE(c.length);
    std::string name(c.length, 'x');
    name[0] = 'A';
    ScriptFile f = ScriptFile::FromText("1 EffectCommand 4 \"" + name + "\"\n2 FadeOutLayer 3\n");
    LogCapture log;
    RecordingEngine engine;
    EventHeader h;
    ASSERT_TRUE(f.script.ReadHeader(h));
    f.script.DispatchCurrentEvent(h, engine);
    ASSERT_EQ(engine.calls.size(), 1u);
    EXPECT_EQ(engine.calls[0], "EffectCommand 4 " + name.substr(0, c.kept));
    EXPECT_EQ(log.Text().find("longer than 511") != std::string::npos, c.logged);
    ASSERT_TRUE(f.script.ReadHeader(h));
    EXPECT_EQ(h.type, kEventFadeOutLayer);
    EXPECT_EQ(h.time, 2.0f);
  }
}

TEST(ScriptRead, ReadStringHonoursASmallBuffer) {
  // The first string is six bytes long before its zero byte. With a four-byte buffer only three
  // characters and the terminator fit, and the remaining characters are skipped so that the next
  // read starts at "z".
  ScriptFile f = ScriptFile::FromText("raw 616263646566 00 7a 00");
  char buf[4];
  EXPECT_EQ(f.script.ReadString(buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(f.script.ReadString(buf, sizeof buf), 1u);
  EXPECT_STREQ(buf, "z");
  // At end of file the result is 0 and the buffer holds an empty string.
  EXPECT_EQ(f.script.ReadString(buf, sizeof buf), 0u);  // end of file
  EXPECT_STREQ(buf, "");
}

// ---------------------------------------------------------------------------
// Pre-pass

class Prepass : public ::testing::Test {
 protected:
  // Saves the working directory, moves into the temporary root, and creates the show directory by
  // writing show/.keep. A failed ASSERT here stops the test before its body runs.
  void SetUp() override {
    char dir[4096];
    ASSERT_TRUE(CurrentDirectory(dir, sizeof dir));
    saved_ = dir;
    ASSERT_EQ(chdir(show_.path().c_str()), 0);
    show_.Write("show/.keep", "");
  }
  // Restores the saved directory so later tests do not run inside a temporary directory.
  void TearDown() override { EXPECT_EQ(chdir(saved_.c_str()), 0); }
  std::string Cwd() {
    char dir[4096];
    CurrentDirectory(dir, sizeof dir);
    return dir;
  }
  // The show lives in <tmp>/show; tests chdir there.
  std::string ShowDir() { return std::filesystem::canonical(show_.path() / "show").string(); }

  TempDir show_;
  std::string saved_;
};

// Four LoadEffect events are mixed with other event types, including an Incorrect event of type 3,
// which Prepass has to read past without losing step.
const char* kFourEffects =
    "0 LoadEffect \"a.xml\"\n"
    "0 SetLayer 0 0\n"
    "1 LoadEffect \"b.xml\"\n"
    "1 EffectCommand 0 \"next\"\n"
    "1 Incorrect 3\n"
    "2 LoadEffect \"c.xml\"\n"
    "2 Wave 1 2 3 4 5 6\n"
    "3 LoadEffect \"d.xml\"\n"
    "4 EffectParam -1 -1 0 0 00000000\n";

// Only c.xml is missing, so the ids are 0, 1, -1 and 3. Prepass returns 3 because it counts only
// the loads that returned an id that is not negative.
TEST_F(Prepass, LoadsFromEffectsAndMissingFilesKeepTheirIds) {
  for (const char* name : {"a.xml", "b.xml", "d.xml"}) show_.Write(std::string("show/effects/") + name, "x");
  ASSERT_EQ(chdir(ShowDir().c_str()), 0);
  ASSERT_TRUE(SaveFileBytes("script.bin", CompileOrFail(kFourEffects)));
  ShowScript script;
  ASSERT_TRUE(script.Open("script.bin"));
  RecordingEngine engine;
  EXPECT_EQ(script.Prepass(engine), 3);
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"LoadEffect a.xml -> 0", "LoadEffect b.xml -> 1",
                                                    "LoadEffect c.xml -> -1", "LoadEffect d.xml -> 3"}));
  // Every load ran inside show/effects, and afterwards the working directory is back in the show.
  for (const std::string& d : engine.loadDirs) EXPECT_EQ(d, ShowDir() + "/effects");
  EXPECT_EQ(Cwd(), ShowDir());

  // Rewound: the first event comes next, and dispatching it loads nothing.
  EventHeader h;
  // After Prepass the script is rewound. Dispatching a LoadEffect during play makes no engine
  // call, since the effect was already loaded in the pre-pass.
  ASSERT_TRUE(script.ReadHeader(h));
  EXPECT_EQ(h.type, kEventLoadEffect);
  engine.calls.clear();
  script.DispatchCurrentEvent(h, engine);
  EXPECT_TRUE(engine.calls.empty());
  ASSERT_TRUE(script.ReadHeader(h));
  EXPECT_EQ(h.type, kEventSetLayer);
}

TEST_F(Prepass, SameFileTwiceGivesTwoIds) {
  show_.Write("show/effects/a.xml", "x");
  ASSERT_EQ(chdir(ShowDir().c_str()), 0);
  ASSERT_TRUE(SaveFileBytes("s.bin", CompileOrFail("0 LoadEffect \"a.xml\"\n0 LoadEffect \"a.xml\"\n")));
  ShowScript script;
  ASSERT_TRUE(script.Open("s.bin"));
  RecordingEngine engine;
  // Each LoadEffect is a separate load, so loading the same file twice gives two ids.
  EXPECT_EQ(script.Prepass(engine), 2);
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"LoadEffect a.xml -> 0", "LoadEffect a.xml -> 1"}));
}

// Without an effects directory, all four loads still run from the show directory and all of them
// fail. Prepass returns 0 and logs the error once.
TEST_F(Prepass, MissingEffectsDirectoryLeavesTheCurrentDirectoryAlone) {
  ASSERT_EQ(chdir(ShowDir().c_str()), 0);
  ASSERT_TRUE(SaveFileBytes("s.bin", CompileOrFail(kFourEffects)));
  ShowScript script;
  ASSERT_TRUE(script.Open("s.bin"));
  LogCapture log;
  RecordingEngine engine;
  EXPECT_EQ(script.Prepass(engine), 0);
  EXPECT_EQ(engine.calls.size(), 4u);
  EXPECT_EQ(Cwd(), ShowDir());
  EXPECT_EQ(CountOf(log.Text(), "ERR: Can't enter directory effects\n"), 1u);
}

// Here effects is a link to elsewhere/deep/fx. Stepping to the parent from the link target would
// lead to elsewhere/deep, so this checks that Prepass still ends in the show directory.
TEST_F(Prepass, EffectsLinkedElsewhereStillReturnsToTheShow) {
  show_.Write("elsewhere/deep/fx/a.xml", "x");
  std::filesystem::create_directory_symlink(show_.path() / "elsewhere/deep/fx",
                                            show_.path() / "show/effects");
  ASSERT_EQ(chdir(ShowDir().c_str()), 0);
  ASSERT_TRUE(SaveFileBytes("s.bin", CompileOrFail("0 LoadEffect \"a.xml\"\n0 LoadEffect \"a.xml\"\n")));
  ShowScript script;
  ASSERT_TRUE(script.Open("s.bin"));
  RecordingEngine engine;
  EXPECT_EQ(script.Prepass(engine), 2);
  EXPECT_EQ(Cwd(), ShowDir());
}

}  // namespace
