// tarn-script: converts show scripts between their binary and text forms and
// checks a whole show.
//
//   tarn-script compile TEXT -o SCRIPT   write the binary script (-o - : standard output)
//   tarn-script dump SCRIPT              print every event as one line
//   tarn-script check SHOW_DIR           list every problem of a show
//   tarn-script merge TEXT EXTRA [-o OUT] [--keep-wave]
//                                        merge EXTRA's events (tarn-wave's output)
//                                        into the text script TEXT by time
//
// The text form is described in player/script_text.h; compiling a dump gives
// back the original bytes.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "player/script_merge.h"
#include "player/script_text.h"
#include "player/show_check.h"
#include "render/builtin_resources.h"

#ifndef TARN_VERSION
#define TARN_VERSION "0.1.0"
#endif

namespace {

int Dump(const std::string& path, bool force) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (!LoadFileBytes(path, bytes, &why)) {
    std::fprintf(stderr, "tarn-script: can't read %s: %s\n", path.c_str(), why.c_str());
    return 1;
  }
  if (!force) {
    // A binary script has no header to recognise it by; what it can't be is
    // text, or a file whose events have types no script has.
    if (LooksLikeText(bytes.data(), bytes.size())) {
      std::fprintf(stderr,
                   "tarn-script: %s is text, not a compiled show script (if it is a script in "
                   "text form, compile it: tarn-script compile %s -o script.bin)\n",
                   path.c_str(), path.c_str());
      return 1;
    }
    for (const ScriptEventInfo& e : ScanScript(bytes.data(), bytes.size())) {
      if (!e.known) {
        std::fprintf(stderr,
                     "tarn-script: %s is not a show script: the event at byte %zu has type %d, "
                     "which no event has (use --force to dump it anyway)\n",
                     path.c_str(), e.offset, e.type);
        return 1;
      }
    }
  }
  std::string text = DumpScript(bytes);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int Compile(const std::string& in, const std::string& out) {
  std::vector<uint8_t> source;
  std::string why;
  if (!LoadFileBytes(in, source, &why)) {
    std::fprintf(stderr, "tarn-script: can't read %s: %s\n", in.c_str(), why.c_str());
    return 1;
  }
  std::vector<uint8_t> script;
  std::vector<ScriptTextError> errors, warnings;
  std::string_view text(reinterpret_cast<const char*>(source.data()), source.size());
  if (!CompileScriptText(text, script, errors, &warnings)) {
    std::string msg = FormatScriptErrors(in, errors);
    std::fwrite(msg.data(), 1, msg.size(), stderr);
    return 1;
  }
  for (const ScriptTextError& w : warnings)
    std::fprintf(stderr, "%s:%d: warning: %s\n", in.c_str(), w.line, w.message.c_str());
  if (out == "-") {
    std::fwrite(script.data(), 1, script.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (!SaveFileBytes(out, script)) {
    std::fprintf(stderr, "tarn-script: can't write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

int Check(const std::string& dir) {
  // Shows without a resources/ directory of their own use the player's.
  const char* resources = getenv("TARN_RESOURCES");
  SetBuiltinResourceFallback(resources && *resources ? resources : TARN_RESOURCE_DIR);
  ShowCheckResult r = CheckShow(dir);
  for (const std::string& p : r.problems) std::printf("%s\n", p.c_str());
  if (r.problems.empty()) {
    std::printf("%s: no problems found\n", dir.c_str());
    return 0;
  }
  std::printf("%s: %zu problem%s found\n", dir.c_str(), r.problems.size(),
              r.problems.size() == 1 ? "" : "s");
  return 1;
}

// Merges the events of `extra` (tarn-wave's output) into the text script by
// time; the script's own Wave events are replaced unless --keep-wave.
int Merge(const std::string& scriptPath, const std::string& extraPath, const std::string& out,
          bool keepWave) {
  const std::string inputs[2] = {scriptPath, extraPath};
  std::vector<uint8_t> script, extra;
  for (int k = 0; k < 2; ++k) {
    std::string why;
    if (!LoadFileBytes(inputs[k], k == 0 ? script : extra, &why)) {
      std::fprintf(stderr, "tarn-script: can't read %s: %s\n", inputs[k].c_str(), why.c_str());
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

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Converts show scripts between their text and binary forms and checks shows.",
               "tarn-script"};
  app.set_version_flag("--version", std::string("tarn-script ") + TARN_VERSION);
  app.require_subcommand(1);

  std::string compileIn, compileOut;
  CLI::App* compile = app.add_subcommand("compile", "Compile a script's text form into the binary script");
  compile->add_option("TEXT", compileIn, "the script in text form")->required();
  compile->add_option("-o,--output", compileOut, "the binary script to write (- for standard output)")
      ->required();

  std::string dumpIn;
  bool force = false;
  CLI::App* dump = app.add_subcommand("dump", "Print a binary script in its text form");
  dump->add_option("SCRIPT", dumpIn, "the binary script")->required();
  dump->add_flag("--force", force, "dump a file even if it does not look like a show script");

  std::string checkDir;
  CLI::App* check = app.add_subcommand(
      "check", "Load a show without a window and list every problem (exit status 1 if any)");
  check->add_option("SHOW_DIR", checkDir, "the show directory (holding demo.xml)")->required();

  std::string mergeIn, mergeExtra, mergeOut;
  bool keepWave = false;
  CLI::App* merge = app.add_subcommand(
      "merge", "Merge another text script's events (tarn-wave's output) into TEXT by time");
  merge->add_option("TEXT", mergeIn, "the script in text form")->required();
  merge->add_option("EXTRA", mergeExtra, "the events to merge in")->required();
  merge->add_option("-o,--output", mergeOut, "the merged text script (default: standard output)");
  merge->add_flag("--keep-wave", keepWave, "keep the script's own Wave events");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "tarn-script: %s\n%s", e.what(), app.help().c_str());
    return 2;
  }
  if (*compile) return Compile(compileIn, compileOut);
  if (*dump) return Dump(dumpIn, force);
  if (*check) return Check(checkDir);
  if (*merge) return Merge(mergeIn, mergeExtra, mergeOut == "-" ? std::string() : mergeOut, keepWave);
  return 2;
}
