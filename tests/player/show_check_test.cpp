// tarn-script check on a good show and on broken ones: every problem one
// line, with the line of the script's text form where it has one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/effect_factory.h"
#include "player/script_text.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace {

// Runs tarn-script from the build directory with standard error merged into the captured output,
// so a test can search messages from either stream.
RunResult RunTool(const std::string& args) {
  return RunCommand(std::string("'") + TARN_BINARY_DIR + "/tarn-script' " + args + " 2>&1");
}

// Splits text at each newline; a final newline adds no empty entry, because the loop stops once at
// reaches the end. For example, "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // The last line may have no newline of its own.
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// "FXImage, FXColor, ..." as the loader lists them.
std::string EffectClassNames() {
  // The table ends at the first entry whose name is null; names are joined with ", " and no
  // separator comes before the first.
  std::string names;
  for (const EffectClassEntry* e = EffectClassTable(); e->name; ++e)
    names += std::string(names.empty() ? "" : ", ") + e->name;
  return names;
}

// A show with its script in both forms, compiled from `text`.
void WriteShow(const TempDir& show, const std::string& text, const std::string& settings = "") {
  // demo.xml names the compiled form, and the text form lies beside it, so check can report
  // problems by the line of the text.
  show.Write("demo.xml", "<vjplayer><script>script.bin</script>" + settings + "</vjplayer>");
  show.Write("script.txt", text);
  std::vector<uint8_t> bytes;
  std::vector<ScriptTextError> errors;
  // ASSERT_TRUE in a void function only returns from it, so on a compile error the effect files
  // below are never written.
  ASSERT_TRUE(CompileScriptText(text, bytes, errors)) << FormatScriptErrors("script.txt", errors);
  show.Write("script.bin", std::string(bytes.begin(), bytes.end()));
  // Three effect definitions: one that loads, one naming a class that does not exist, and one
  // whose picture file is absent.
  show.Write("effects/colour.xml", "<layer><effect fxclass=\"FXColor\"/></layer>");
  show.Write("effects/broken.xml", "<layer><effect fxclass=\"FXNothing\"/></layer>");
  show.Write("effects/pictures.xml",
             "<layer><effect fxclass=\"FXImage\"><fxfile>gone.png</fxfile></effect></layer>");
}

TEST(ShowCheck, AGoodShowHasNoProblems) {
  TempDir show;
  WriteShow(show,
            "0 LoadEffect \"colour.xml\"\n0 SetLayer 0 0\n1 EffectParam 0 -1 0 1 float:0.5\n"
            "2 FadeOutLayer 0\n");
  // check exits 0 and prints a summary ending in ": no problems found" when nothing is wrong.
  RunResult r = RunTool("check '" + show.path().string() + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(": no problems found"), std::string::npos) << r.output;
}

// Each script line carries its line number in the text and the id its LoadEffect receives; the ids
// count every LoadEffect in order, 0 to 3, even the ones whose effect fails to load.
TEST(ShowCheck, ABrokenShowListsEveryProblemWithItsLine) {
  TempDir show;
  WriteShow(show,
            "# a show with mistakes\n"
            "0 LoadEffect \"colour.xml\"\n"   // 2: id 0
            "0 LoadEffect \"broken.xml\"\n"   // 3: id 1, unknown class
            "0 LoadEffect \"missing.xml\"\n"  // 4: id 2, no such file
            "0 LoadEffect \"pictures.xml\"\n" // 5: id 3, picture missing
            "1 SetLayer 11 0\n"               // 6
            "2 SetLayer 0 7\n"                // 7
            "3 EffectCommand 0 \"next\"\n"    // 8
            "2,5 EffectParam 0 -1 0 4 float:1\n"  // 9: also out of time order
            "4 SetFilter 0 \"glow.xml\"\n",   // 10: no filters directory
            "<fps>yes</fps>");
  RunResult r = RunTool("check '" + show.path().string() + "'");
  // Any problem found makes check exit with 1.
  EXPECT_EQ(r.status, 1) << r.output;
  const std::vector<std::string> want = {
      "demo.xml: <fps>yes</fps> is not a whole number; read as 0 (1 turns it on, 0 off)",
      "script.txt:9: event at 2.5 s comes after one at 3 s (line 8): events run in file order, "
      "so it runs late, right after that one",
      "script.txt:3 (0 s): WAR: broken.xml: there is no effect class FXNothing (the classes are " +
          EffectClassNames() + ")",
      "script.txt:3 (0 s): ERR: Can't load FXClass FXNothing",
      "script.txt:3 (0 s): ERR: Can't load FX broken.xml",
      "script.txt:4 (0 s): ERR: Can't load FX missing.xml",
      "script.txt:5 (0 s): ERR: Can't open file gone.png",
      "script.txt:5 (0 s): ERR: Can't load image file gone.png",
      "script.txt:6 (1 s): SetLayer: layer 11 is outside 0 to 9; event ignored",
      "script.txt:7 (2 s): SetLayer: no effect instance 7 (the script's LoadEffect events give "
      "ids 0 to 3); event ignored",
      "script.txt:8 (3 s): EffectCommand: instance 0 (colour.xml) has no command \"next\" (its "
      "definition has no <commands>); event ignored",
      "script.txt:9 (2.5 s): EffectParam: instance 0 (colour.xml) has no parameter 4 (its "
      "parameters: 0 Red, 1 Green, 2 Blue); event ignored",
      "script.txt:10 (4 s): ERR!!! Should not be here!",
      "script.txt:10 (4 s): SetFilter: the show has no directory \"filters\" for glow.xml; "
      "instance 0 (colour.xml) keeps its filter",
  };
  // The output is compared line by line, and the last line is the summary, which is taken off
  // before the comparison.
  std::vector<std::string> got = Lines(r.output);
  ASSERT_FALSE(got.empty());
  // The count, 14, equals the number of entries in want.
  EXPECT_EQ(got.back(), show.path().string() + ": 14 problems found");
  got.pop_back();
  EXPECT_EQ(got, want) << r.output;
}

TEST(ShowCheck, ScriptFormsMusicAndLengthAreChecked) {
  TempDir show;
  // The script ends at 1 s, while the music written below lasts 3 s.
  WriteShow(show, "0 LoadEffect \"colour.xml\"\n1 SetLayer 0 0\n", "<music>music.wav</music>");
  // Three seconds of silence: longer than the script.
  ASSERT_EQ(system(("ffmpeg -v error -f lavfi -i anullsrc=r=8000:cl=mono -t 3 '" +
                    show.file("music.wav") + "'")
                       .c_str()),
            0);
  // The text was edited after the script was compiled.
  show.Write("script.txt", "0 LoadEffect \"colour.xml\"\n1 SetLayer 0 0\n1.5 FadeOutLayer 0\n");
  // The edited text no longer compiles to the bytes in script.bin, and check reports both that
  // mismatch and the music running longer than the script.
  RunResult r = RunTool("check '" + show.path().string() + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("script.txt does not compile to script.bin: the player plays "
                          "script.bin; compile the text again with `tarn-script compile "
                          "script.txt -o script.bin`"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("script.bin: the script ends at 1.00 s but its music lasts 3.00 s"),
            std::string::npos)
      << r.output;

  // demo.xml names the text form itself.
  show.Write("demo.xml", "<vjplayer><script>script.txt</script></vjplayer>");
  show.Write("script.txt", "0 LoadEffect \"colour.xml\"\n1 SetLayer 0 0\n2 SetLayer -1 0\n");
  r = RunTool("check '" + show.path().string() + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("script.txt: this is a show script in text form, which the player "
                          "refuses"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("script.txt:3 (2 s): SetLayer: layer -1 is outside 0 to 9"),
            std::string::npos)
      << r.output;

  // A directory without demo.xml makes check exit with 1 and say the file can't be opened.
  TempDir empty;
  r = RunTool("check '" + empty.path().string() + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Error loading demo.xml: demo.xml can't be opened"), std::string::npos)
      << r.output;
}

// --version and --help exit 0; a missing or unknown command exits 2.
TEST(ScriptTool, CommandLine) {
  RunResult r = RunTool("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("tarn-script "), std::string::npos);
  EXPECT_EQ(RunTool("--help").status, 0);
  EXPECT_EQ(RunTool("").status, 2);
  EXPECT_EQ(RunTool("frobnicate x").status, 2);

  TempDir dir;
  // The third event, at 1 s, comes after one at 1.5 s, and the second line uses a comma as its
  // decimal separator.
  dir.Write("s.txt", "0 Wave 1 2 3 4 5 6\n1,5 SetLayer 0 0\n1 FadeOutLayer 0\n");
  // -o - writes the script to standard output; the order warning goes to standard error.
  r = RunTool("compile '" + dir.file("s.txt") + "' -o - 2>/dev/null | od -An -tx1 | head -1");
  EXPECT_NE(r.output.find("00 00 00 00 00 01 02 03 04 05 06"), std::string::npos) << r.output;
  r = RunTool("compile '" + dir.file("s.txt") + "' -o '" + dir.file("s.bin") + "'");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("s.txt:3: warning: event at 1 s comes after one at 1.5 s (line 2)"),
            std::string::npos)
      << r.output;
  // dump prints the times back with a decimal point, so the "1,5" of the text reads as 1.5.
  r = RunTool("dump '" + dir.file("s.bin") + "'");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("1.5 SetLayer 0 0"), std::string::npos) << r.output;

  // Not show scripts: text, and bytes whose first event has no type.
  r = RunTool("dump '" + dir.file("s.txt") + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("is text, not a compiled show script"), std::string::npos);
  // The length is passed explicitly because the literal holds NUL bytes; its first byte, 0x89, is
  // the type 137 that the expected message names.
  dir.Write("p.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  r = RunTool("dump '" + dir.file("p.png") + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("is not a show script: the event at byte 0 has type 137"),
            std::string::npos)
      << r.output;
  // --force dumps the file anyway and exits 0.
  EXPECT_EQ(RunTool("dump --force '" + dir.file("p.png") + "'").status, 0);
}

TEST(ScriptTool, OnlyRegularFilesAreRead) {
  // A FIFO would wait for a writer and /dev/zero never ends: each is refused
  // at once with its reason, by every command that reads a script.
  TempDir dir;
  const std::string fifo = dir.file("s.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  dir.Write("s.txt", "0 Wave 1 2 3 4 5 6\n");
  // Two paths, each run through three commands, gives six runs.
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    for (const std::string& args :
         {"dump '" + path + "'", "compile '" + path + "' -o '" + dir.file("o.bin") + "'",
          "merge '" + dir.file("s.txt") + "' '" + path + "' -o '" + dir.file("o.bin") + "'"}) {
      // timeout -s KILL 20 bounds a hang, and the echo puts the exit status into the captured
      // output; a killed run shows 137, so the status=1 check fails instead of hanging.
      RunResult r = RunCommand("timeout -s KILL 20 '" + std::string(TARN_BINARY_DIR) + "/tarn-script' " +
                               args + " 2>&1; echo status=$?");
      EXPECT_NE(r.output.find("can't read " + path + ": not a regular file"), std::string::npos)
          << args << ": " << r.output;
      EXPECT_NE(r.output.find("status=1"), std::string::npos) << args << ": " << r.output;
    }
  }
  // demo.xml naming a FIFO as its script: the check says so.
  TempDir show;
  show.Write("demo.xml", "<vjplayer><script>script.bin</script></vjplayer>");
  // The FIFO takes the place of the compiled script that demo.xml names.
  ASSERT_EQ(mkfifo(show.file("script.bin").c_str(), 0600), 0);
  RunResult r = RunTool("check '" + show.path().string() + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("the script script.bin can't be read (not a regular file)"), std::string::npos)
      << r.output;
}

}  // namespace
