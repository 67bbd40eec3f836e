// tarn-script: converts show scripts between their binary and text forms.
//
//   tarn-script dump SCRIPT            print every event as one line
//   tarn-script compile TEXT -o SCRIPT write the binary script
//
// The text form is described in player/script_text.h; compiling a dump gives
// back the original bytes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "player/script_text.h"

namespace {
void Usage(FILE* to) {
  std::fprintf(to,
               "usage: tarn-script dump SCRIPT\n"
               "       tarn-script compile TEXT -o SCRIPT\n"
               "Converts a show script to its text form and back (one event per line).\n");
}

int Dump(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!LoadFileBytes(path, bytes)) {
    std::fprintf(stderr, "tarn-script: can't read %s\n", path.c_str());
    return 1;
  }
  std::string text = DumpScript(bytes);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int Compile(const std::string& in, const std::string& out) {
  std::vector<uint8_t> source;
  if (!LoadFileBytes(in, source)) {
    std::fprintf(stderr, "tarn-script: can't read %s\n", in.c_str());
    return 1;
  }
  std::vector<uint8_t> script;
  std::vector<ScriptTextError> errors;
  std::string_view text(reinterpret_cast<const char*>(source.data()), source.size());
  if (!CompileScriptText(text, script, errors)) {
    std::string msg = FormatScriptErrors(in, errors);
    std::fwrite(msg.data(), 1, msg.size(), stderr);
    return 1;
  }
  if (!SaveFileBytes(out, script)) {
    std::fprintf(stderr, "tarn-script: can't write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    Usage(stdout);
    return 0;
  }
  if (args.size() == 2 && args[0] == "dump") return Dump(args[1]);
  if (args.size() == 4 && args[0] == "compile") {
    if (args[2] == "-o") return Compile(args[1], args[3]);
    if (args[1] == "-o") return Compile(args[3], args[2]);
  }
  Usage(stderr);
  return 2;
}
