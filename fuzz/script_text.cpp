// The text form of show scripts: compiling any text, and the compiled bytes
// dumped and compiled again give the same bytes.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "player/script_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Long inputs only repeat lines and slow the search: the first 2 KiB.
  std::string_view text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 2048));
  std::vector<uint8_t> bytes;
  std::vector<ScriptTextError> errors;
  bool ok = CompileScriptText(text, bytes, errors);
  FormatScriptErrors("fuzz.txt", errors);
  if (!ok) return 0;
  std::vector<uint8_t> again;
  errors.clear();
  if (!CompileScriptText(DumpScript(bytes), again, errors) || again != bytes) {
    fprintf(stderr, "compiled script does not survive a dump\n");
    __builtin_trap();
  }
  return 0;
}
