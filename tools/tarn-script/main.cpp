// tarn-script: converts show scripts between their binary and text forms.
//
//   tarn-script dump SCRIPT            print every event as one line
//   tarn-script compile TEXT -o SCRIPT write the binary script
//   tarn-script merge TEXT EXTRA [-o OUT] [--keep-wave]
//                                      merge EXTRA's events (tarn-wave's output)
//                                      into the text script TEXT by time
//
// The text form is described in player/script_text.h; compiling a dump gives
// back the original bytes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "player/script_merge.h"
#include "player/script_text.h"

namespace {
void Usage(FILE* to) {
  std::fprintf(to,
               "usage: tarn-script dump SCRIPT\n"
               "       tarn-script compile TEXT -o SCRIPT\n"
               "       tarn-script merge TEXT EXTRA [-o OUT] [--keep-wave]\n"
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

// Merges the events of `extra` (tarn-wave's output) into the text script by
// time; the script's own Wave events are replaced unless --keep-wave.
int Merge(const std::vector<std::string>& args) {
  std::vector<std::string> inputs;
  std::string out;
  bool keepWave = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--keep-wave") keepWave = true;
    else if (args[i] == "-o" && i + 1 < args.size()) out = args[++i];
    else inputs.push_back(args[i]);
  }
  if (inputs.size() != 2) {
    Usage(stderr);
    return 2;
  }
  std::vector<uint8_t> script, extra;
  for (int k = 0; k < 2; ++k) {
    if (!LoadFileBytes(inputs[k], k == 0 ? script : extra)) {
      std::fprintf(stderr, "tarn-script: can't read %s\n", inputs[k].c_str());
      return 1;
    }
  }
  const std::string merged = MergeScriptText(std::string(script.begin(), script.end()),
                                             std::string(extra.begin(), extra.end()), keepWave);
  std::vector<uint8_t> compiled;
  std::vector<ScriptTextError> errors;
  if (!CompileScriptText(merged, compiled, errors)) {
    std::string msg = FormatScriptErrors(out.empty() ? "merged" : out, errors);
    std::fwrite(msg.data(), 1, msg.size(), stderr);
    return 1;
  }
  if (out.empty()) {
    std::fwrite(merged.data(), 1, merged.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (!SaveFileBytes(out, std::vector<uint8_t>(merged.begin(), merged.end()))) {
    std::fprintf(stderr, "tarn-script: can't write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    Usage(stdout);
    return 0;
  }
  if (args.size() == 2 && args[0] == "dump") return Dump(args[1]);
  if (!args.empty() && args[0] == "merge") return Merge(args);
  if (args.size() == 4 && args[0] == "compile") {
    if (args[2] == "-o") return Compile(args[1], args[3]);
    if (args[1] == "-o") return Compile(args[3], args[2]);
  }
  Usage(stderr);
  return 2;
}
