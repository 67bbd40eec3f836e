// What a show says about its own mistakes: one "WAR: " line per cause,
// naming the script, the event's time and what was ignored. Each case is a
// small broken show played through the script reader and an engine that
// draws nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "framework/show_warnings.h"
#include "platform/log.h"
#include "player/config.h"
#include "player/script.h"
#include "player/script_text.h"
#include "support/temp_dir.h"

namespace {

// Collects every log line while it lives.
class LogLines {
 public:
  // Sends the debug stream to an anonymous temporary file (tmpfile removes it when closed) and
  // registers a listener that appends each logged text to text_, passing this object as the
  // listener's context, so the object must stay where it is while the listener is set.
  LogLines() {
    sink_ = tmpfile();
    LogOpen(LOG_DEBUG, nullptr);
    LogSetDebugStream(sink_);
    LogSetListener([](const char* text, void* self) { static_cast<LogLines*>(self)->text_ += text; },
                   this);
  }
  // Undoes the set-up in reverse: the listener is cleared first so no callback reaches a dying
  // object, and the debug stream is cleared before fclose so the log never writes to a closed
  // file.
  ~LogLines() {
    LogSetListener(nullptr, nullptr);
    LogSetDebugStream(nullptr);
    fclose(sink_);
  }
  const std::string& text() const { return text_; }
  // Lines that start with "WAR: ".
  std::vector<std::string> Warnings() const {
    std::vector<std::string> out;
    size_t at = 0;
    // Splits text_ at each newline. For "INF: a\nWAR: b" the first pass takes "INF: a" (at 0, end
    // 6) and skips it, the second takes "WAR: b" (at 7, end npos, so end becomes the size) and
    // keeps it. A trailing newline makes at equal the size and ends the loop without an empty
    // line.
    while (at < text_.size()) {
      size_t end = text_.find('\n', at);
      if (end == std::string::npos) end = text_.size();
      std::string line = text_.substr(at, end - at);
      // rfind starting at position 0 can only match at 0, so this is a prefix test.
      if (line.rfind("WAR: ", 0) == 0) out.push_back(line);
      at = end + 1;
    }
    return out;
  }

 private:
  // Owned by this object from the constructor to the destructor.
  FILE* sink_ = nullptr;
  // Every text the listener got, in the order it was logged.
  std::string text_;
};

const char* kColour = "<layer><effect fxclass=\"FXColor\"/></layer>";
// Gives the effect two commands, go and back, which the unknown-command case expects listed in
// that order.
const char* kColourWithCommands =
    "<layer><effect fxclass=\"FXColor\"><commands>"
    "<command><name>go</name><command>SetTime</command><arg>1</arg></command>"
    "<command><name>back</name><command>SetTime</command><arg>0</arg></command>"
    "</commands></effect></layer>";
// Refers to a.png, which Play never writes into the show.
const char* kSlides =
    "<layer><effect fxclass=\"FXImage\"><fxfile>a.png</fxfile></effect></layer>";

// Plays `script` (text form) in a show with colour.xml, cmd.xml, slides.xml
// and filters/soft.xml, and returns the warnings it logged.
std::vector<std::string> Play(const std::string& script, const std::string& extraFile = "",
                              const std::string& extraContent = "") {
  // Each call builds a fresh show, so no case sees another case's files. Effects and filters are
  // written under effects/ and filters/ while the script names them bare, as in SetFilter
  // "glow.xml" being reported as filters/glow.xml.
  TempDir show;
  show.Write("effects/colour.xml", kColour);
  show.Write("effects/cmd.xml", kColourWithCommands);
  show.Write("effects/slides.xml", kSlides);
  show.Write("filters/soft.xml",
             "<filter filterclass=\"FilterBasic\"><name>soft</name></filter>");
  // An HTML document placed among the filters, for the wrong-root-element case.
  show.Write("filters/page.xml", "<html><body/></html>");
  if (!extraFile.empty()) show.Write(extraFile, extraContent);
  std::vector<uint8_t> bytes;
  std::vector<ScriptTextError> errors;
  // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void; a
  // script that fails to compile is reported and the show is still played.
  EXPECT_TRUE(CompileScriptText(script, bytes, errors)) << FormatScriptErrors("script", errors);
  show.Write("script.bin", std::string(bytes.begin(), bytes.end()));

  // The script is opened below by the bare name script.bin, which only resolves relative to the
  // show's directory.
  InDir in(show.path());
  // Created after the files are written, so only what the engine and the script reader log during
  // play is collected.
  LogLines log;
  // Reset for every play, because each case expects its own warning even when an earlier case
  // logged the same kind of cause.
  ResetShowWarnings();
  Engine engine;
  engine.Start(nullptr, 10, false);
  ShowScript s;
  EXPECT_TRUE(s.Open("script.bin"));
  s.Prepass(engine);
  EventHeader h;
  while (s.ReadHeader(h)) s.DispatchCurrentEvent(h, engine);
  // Shut down before the lines are taken, so anything logged while shutting down is included.
  engine.Shutdown();
  return log.Warnings();
}

struct Case {
  const char* what;
  const char* script;
  // The label printed when a case fails.
  const char* warning;  // the one line expected
};

TEST(ShowWarnings, EachMistakeGivesOneLineNamingTheEventAndWhatWasIgnored) {
  // The id case writes its time as 0,5 and expects 0.5 s in the line, so the script text accepts a
  // decimal comma and the warning prints the time with a point.
  const Case cases[] = {
      {"layer 10 of ten",
       "0 LoadEffect \"colour.xml\"\n1.5 SetLayer 10 0\n",
       "WAR: script.bin, 1.5 s: SetLayer: layer 10 is outside 0 to 9; event ignored"},
      {"negative layer",
       "2 FadeOutLayer -1\n",
       "WAR: script.bin, 2 s: FadeOutLayer: layer -1 is outside 0 to 9; event ignored"},
      {"id past the loaded effects",
       "0 LoadEffect \"colour.xml\"\n0,5 SetLayer 0 4\n",
       "WAR: script.bin, 0.5 s: SetLayer: no effect instance 4 (the script's LoadEffect events "
       "give ids 0 to 0); event ignored"},
      {"no effects at all",
       "3 EffectSpeed 0 2\n",
       "WAR: script.bin, 3 s: EffectSpeed: no effect instance 0 (the script loads no effect); "
       "event ignored"},
      {"unloaded id",
       "0 LoadEffect \"colour.xml\"\n1 UnloadEffect 0\n2 ResetEffect 0\n",
       "WAR: script.bin, 2 s: ResetEffect: instance 0 was unloaded by an earlier UnloadEffect; "
       "event ignored"},
      {"unknown effect command",
       "0 LoadEffect \"cmd.xml\"\n4 EffectCommand 0 \"nxt\"\n",
       "WAR: script.bin, 4 s: EffectCommand: instance 0 (cmd.xml) has no command \"nxt\" (its "
       "commands: \"go\", \"back\"); event ignored"},
      {"effect without commands",
       "0 LoadEffect \"colour.xml\"\n4 EffectCommand 0 \"go\"\n",
       "WAR: script.bin, 4 s: EffectCommand: instance 0 (colour.xml) has no command \"go\" (its "
       "definition has no <commands>); event ignored"},
      {"filter command to the plain filter",
       "0 LoadEffect \"colour.xml\"\n5 FilterCommand 0 \"FadeIn\"\n",
       "WAR: script.bin, 5 s: FilterCommand: the filter of instance 0 (colour.xml) has no command "
       "\"FadeIn\" (it has the plain filter every effect gets at load, which has no commands: "
       "give it a filter with SetFilter first); event ignored"},
      {"unknown filter command",
       "0 LoadEffect \"colour.xml\"\n1 SetFilter 0 \"soft.xml\"\n5 FilterCommand 0 \"Fade\"\n",
       "WAR: script.bin, 5 s: FilterCommand: filter \"soft\" of instance 0 (colour.xml) has no "
       "command \"Fade\" (its commands: \"FadeIn\", \"FadeOut\"); event ignored"},
      {"blend mode 10",
       "0 LoadEffect \"colour.xml\"\n6 EffectBlend 0 10\n",
       "WAR: script.bin, 6 s: EffectBlend: blend mode 10 of instance 0 (colour.xml) is not one "
       "of 0 to 9; it is drawn with whatever blending the draw before it left"},
      {"missing filter file",
       "0 LoadEffect \"colour.xml\"\n7 SetFilter 0 \"glow.xml\"\n",
       "WAR: script.bin, 7 s: SetFilter: filters/glow.xml does not exist; instance 0 "
       "(colour.xml) gets the plain filter"},
      {"filter file with the wrong root",
       "0 LoadEffect \"colour.xml\"\n7 SetFilter 0 \"page.xml\"\n",
       "WAR: script.bin, 7 s: SetFilter: filters/page.xml is not a filter definition (its root "
       "element is <html>, not <filter>); instance 0 (colour.xml) gets the plain filter"},
      {"parameter past the table",
       "0 LoadEffect \"colour.xml\"\n8 EffectParam 0 -1 0 3 float:1\n",
       "WAR: script.bin, 8 s: EffectParam: instance 0 (colour.xml) has no parameter 3 (its "
       "parameters: 0 Red, 1 Green, 2 Blue); event ignored"},
      {"filter parameter of a filter without parameters",
       "0 LoadEffect \"colour.xml\"\n8 FilterParam 0 0 float:1\n",
       "WAR: script.bin, 8 s: FilterParam: the plain filter of instance 0 (colour.xml) has no "
       "parameter 0 (it has no parameters); event ignored"},
      {"text parameter",
       "0 LoadEffect \"slides.xml\"\n9 EffectParam 0 0 0 1 float:1\n",
       "WAR: script.bin, 9 s: EffectParam: parameter 1 (PosIniX) of Image 0 (a.png) of instance "
       "0 (slides.xml) is a text, which a script event can't carry; event ignored"},
      {"option that is not one",
       "0 LoadEffect \"slides.xml\"\n9 EffectParam 0 0 0 0 int:4\n",
       "WAR: script.bin, 9 s: EffectParam: 4 is not an option of parameter 0 (StretchMode) of "
       "Image 0 (a.png) of instance 0 (slides.xml) (0 None, 1 ToWidth, 2 ToHeight, 3 Fill); "
       "event ignored"},
      {"group the class does not have",
       "0 LoadEffect \"slides.xml\"\n9 EffectParam 0 -1 0 0 int:1\n",
       "WAR: script.bin, 9 s: EffectParam: instance 0 (slides.xml) has no parameter group -1; "
       "event ignored"},
  };
  for (const Case& c : cases) {
    // The whole vector is compared, so a case passes only if its cause gives exactly one WAR: line
    // and nothing else logs one.
    std::vector<std::string> got = Play(c.script);
    // FXImage over no renderer also logs that its picture did not load.
    EXPECT_EQ(got, std::vector<std::string>{c.warning}) << c.what;
  }
}

TEST(ShowWarnings, TheSameCauseIsLoggedOnceAndGoodShowsAreSilent) {
  // Three identical unknown commands at 1, 2 and 3 s and a different one at 4 s: only the first of
  // the three is logged, and "prv", a new cause, gets its own line, two in all.
  std::vector<std::string> got = Play(
      "0 LoadEffect \"cmd.xml\"\n"
      "1 EffectCommand 0 \"nxt\"\n2 EffectCommand 0 \"nxt\"\n3 EffectCommand 0 \"nxt\"\n"
      "4 EffectCommand 0 \"prv\"\n");
  // ASSERT so that got[0] and got[1] below are only read when both exist.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].find("1 s: EffectCommand"), std::string::npos) << got[0];
  // The silent show that follows sends "GO" and "fadeout" to commands named go and FadeOut, so
  // command names match without regard to case; it also uses layer 9 and blend mode 9, the top of
  // their ranges.
  EXPECT_NE(got[1].find("\"prv\""), std::string::npos) << got[1];

  // Every event right: not one warning (the implicit "none" filter included).
  EXPECT_TRUE(Play("0 LoadEffect \"cmd.xml\"\n0 LoadEffect \"colour.xml\"\n"
                   "0.1 SetLayer 0 0\n0.2 SetLayer 9 1\n0.3 EffectCommand 0 \"GO\"\n"
                   "0.4 SetFilter 1 \"soft.xml\"\n0.5 FilterCommand 1 \"fadeout\"\n"
                   "0.6 EffectBlend 1 9\n0.7 EffectParam 1 5 7 2 float:0.5\n"
                   "0.8 FadeOutLayer 9\n0.9 UnloadEffect 1\n")
                  .empty());
}

TEST(ShowWarnings, UnreadableSettingsInDemoXmlAreNamed) {
  struct SettingCase {
    const char* xml;
    const char* warning;
  } cases[] = {
      {"<fps>yes</fps>", "demo.xml: <fps>yes</fps> is not a whole number; read as 0 (1 turns it on, 0 off)"},
      {"<log>true</log>", "demo.xml: <log>true</log> is not a whole number; read as 0 (1 turns it on, 0 off)"},
      {"<time>1x</time>", "demo.xml: <time>1x</time> is not a whole number; read as 1 (1 turns it on, 0 off)"},
      {"<start>ten</start>", "demo.xml: <start>ten</start> is not a number of seconds; read as 0"},
      {"<muisc>m.ogg</muisc>",
       "demo.xml: <muisc> is not a setting (they are name, script, music, start, fps, time, "
       "log, wave and midi); ignored"},
  };
  // Each setting is read from its own demo.xml holding only a valid script setting and the bad
  // element, so the one expected line is the whole warning list. As the cases show, "1x" reads as
  // 1 and "yes" as 0.
  for (const SettingCase& c : cases) {
    TempDir dir;
    InDir in(dir.path());
    dir.Write("demo.xml", std::string("<vjplayer><script>s.bin</script>") + c.xml + "</vjplayer>");
    auto config = LoadShowConfig("demo.xml");
    ASSERT_TRUE(config) << c.xml;
    EXPECT_EQ(config->warnings, std::vector<std::string>{c.warning}) << c.xml;
  }
  TempDir dir;
  InDir in(dir.path());
  // A good file: " 2,5 " with spaces and a decimal comma reads as 2.5, and "-0" and "+0" pass as
  // whole numbers; there is no script element here and still no warning.
  dir.Write("demo.xml",
            "<vjplayer><start> 2,5 </start><fps>1</fps><time>-0</time><log>+0</log></vjplayer>");
  auto config = LoadShowConfig("demo.xml");
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->warnings.empty());
  EXPECT_FLOAT_EQ(config->start, 2.5f);
}

}  // namespace
