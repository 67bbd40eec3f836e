// The demo show with one of its files replaced by something hostile: a
// FIFO or a device where a file is expected, XML nested 50 000 deep, an
// effect file nested 20 000 deep or with macros that expand without end. The player either plays on with a message
// or refuses to start with its reason; it never hangs or crashes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The status is the exit code when the shell exited normally, and -1 when it was ended by a signal
// or popen failed; the output holds stdout and stderr together.
struct PlayResult {
  int status = -1;
  std::string output;
};

// Runs the player headless with seed 1 for 1.5 s of show, so each case ends quickly once the show
// loads. A run that passes the limit is killed, and its status then differs from both 0 and 1, so
// the case fails on the status check.
PlayResult Play(const fs::path& show) {
  // The time limit turns a hang into a failure instead of a stuck suite.
  std::string cmd = "SDL_AUDIODRIVER=dummy timeout -s KILL 120 '" + std::string(TARN_BINARY_DIR) +
                    "/tarn-player' --headless --seed 1 --duration 1.5 '" + show.string() + "' 2>&1";
  // Starts at status -1 with empty output, which is what a failed popen returns.
  PlayResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Concatenates n copies of s, giving an empty string for n <= 0; it builds the 20 000 brackets and
// 50 000 tags below.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The old file is removed first because mkfifo fails on a path that exists. Nothing ever writes to
// the FIFO, so a player that opened it for reading would block; the kill limit in Play turns that
// into a failure.
void Fifo(const fs::path& p) {
  fs::remove(p);
  ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
}

// Opens in binary mode, so the text lands byte for byte and replaces any earlier content. A failed
// open ends only this helper, but the failure is still recorded against the test.
void Write(const fs::path& p, const std::string& text) {
  FILE* f = fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// Each case spoils one file of a fresh demo copy and then checks three things: the exit status, a
// substring of the output, and that "runtime error" never appears. Status 1 means the player
// refused to start; status 0 means it played on and logged an ERR line.
TEST(HostileShow, PlaysOnOrRefusesWithTheReason) {
  // The show starts 15 s in, where the kaleidoscope filter is set.
  const std::string demoXml =
      "<vjplayer><script>script.bin</script><music>music.ogg</music><start>15</start></vjplayer>";
  // what names the case in the trace; spoil changes the copied show; status and message are the
  // expected exit code and an expected substring of the output.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    int status;
    const char* message;
  } cases[] = {
      // Read before the log opens: the player's own one-line reason.
      {"script is a FIFO", [](const fs::path& s) { Fifo(s / "script.bin"); }, 1,
       "tarn-player: cannot open the show script script.bin"},
      {"picture is a FIFO", [](const fs::path& s) { Fifo(s / "images" / "grid.png"); }, 0,
       "ERR: Can't read picture ../images/grid.png: not a regular file"},
      {"effect definition is a FIFO", [](const fs::path& s) { Fifo(s / "effects" / "grid.xml"); }, 0,
       "ERR: Can't read XML file grid.xml: not a regular file"},
      {"filter shader is /dev/zero",
       [](const fs::path& s) {
         // Points the kaleidoscope filter's shader at /dev/zero, a device that yields zeros
         // without end, so a read with no regular-file check would never finish.
         Write(s / "filters" / "kaleido.xml",
               "<filter filterclass=\"FilterShader\"><name>K</name><shader>/dev/zero</shader></filter>");
       },
       0, "ERR: Can't read effect file /dev/zero: not a regular file"},
      {"effect texture is /dev/zero",
       [](const fs::path& s) {
         // The texture's resource address names /dev/zero, so the refusal must come from the
         // picture loader that the effect file reaches.
         Write(s / "filters" / "kaleido.fx",
               "texture Noise < string SasResourceAddress = \"/dev/zero\"; >;\n"
               "sampler2D NoiseS = sampler_state { Texture = <Noise>; };\n"
               "float4 Main(float2 uv : TEXCOORD0) : COLOR { return tex2D(NoiseS, uv); }\n"
               "technique T { pass P { PixelShader = compile ps_2_0 Main(); } }\n");
       },
       0, "ERR: Can't read picture /dev/zero: not a regular file"},
      {"effect file nested 20 000 deep",
       [](const fs::path& s) {
         // 20 000 opening brackets, each closed, nest the expression far past the 512-level limit
         // named in the expected message.
         Write(s / "filters" / "kaleido.fx",
               "float4 Main(float2 uv : TEXCOORD0) : COLOR { return float4(" + Repeat("(", 20000) +
                   "1" + Repeat(")", 20000) + ", 0, 0, 1); }\n"
                   "technique T { pass P { PixelShader = compile ps_2_0 Main(); } }\n");
       },
       0, "levels deep, over the limit of 512"},
      {"effect file whose macros expand without end",
       [](const fs::path& s) {
         std::string chain = "#define A0 uv.x\n";
         for (int i = 1; i < 48; ++i)
           chain += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " + A" +
                    std::to_string(i - 1) + "\n";
         Write(s / "filters" / "kaleido.fx",
               chain + "float4 Main(float2 uv : TEXCOORD0) : COLOR { return float4(A47, 0, 0, 1); }\n"
                       "technique T { pass P { PixelShader = compile ps_2_0 Main(); } }\n");
       },
       0, "kaleido.fx: line 49: macros expand to more than 262144 bytes, over the limit"},
      {"video clip is a FIFO", [](const fs::path& s) { Fifo(s / "clips" / "spin.mp4"); }, 0,
       "ERR: Can't read video clip ../clips/spin.mp4: not a regular file"},
      {"movie is a FIFO", [](const fs::path& s) { Fifo(s / "effects" / "tarn.swf"); }, 0,
       "ERR: Can't read movie "},
      {"scene file is a FIFO", [](const fs::path& s) { Fifo(s / "scene" / "demo.scn"); }, 0,
       "ERR: Can't read scene file demo.scn: not a regular file"},
      {"scene material is a FIFO", [](const fs::path& s) { Fifo(s / "scene" / "blob.xml"); }, 0,
       "ERR: Can't read material blob.xml: not a regular file"},
      {"effect definition nested 50 000 deep",
       [](const fs::path& s) {
         // With the enclosing layer element, 50 000 unclosed e tags make a depth of 50 001. The
         // limit of 256 is reached before the missing closing tags matter.
         Write(s / "effects" / "grid.xml", "<layer>" + Repeat("<e>", 50000) + "</layer>");
       },
       0, "ERR: grid.xml: XML nested 50001 elements deep, over the limit of 256"},
      {"demo.xml nested 50 000 deep",
       [](const fs::path& s) { Write(s / "demo.xml", "<vjplayer>" + Repeat("<a>", 50000)); }, 1,
       "tarn-player: Error loading demo.xml"},
  };
  // Every case gets its own temporary directory, so no spoiled file carries over into the next
  // case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path show = dir.path() / "show";
    // The resources are copied into the show as well as the demo itself.
    fs::copy(fs::path(TARN_SOURCE_DIR) / "examples" / "demo", show, fs::copy_options::recursive);
    fs::copy(fs::path(TARN_SOURCE_DIR) / "resources", show / "resources", fs::copy_options::recursive);
    // This runs before spoil, so the demo.xml case can overwrite it again.
    Write(show / "demo.xml", demoXml);
    c.spoil(show);
    PlayResult r = Play(show);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // Guards against any output containing "runtime error", whatever the exit status.
    EXPECT_EQ(r.output.find("runtime error"), std::string::npos) << r.output;
  }
}

}  // namespace
