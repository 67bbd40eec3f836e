// libFuzzer harness: the text form of show scripts (tarn-script compile) and
// the dump of whatever bytes it produced, which must compile back to the
// same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "player/script_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<uint8_t> bytes;
  std::vector<ScriptTextError> errors, warnings;
  std::vector<ScriptTextEvent> events;
  CompileScriptText(text, bytes, errors, &warnings, &events);
  ScanScript(bytes.data(), bytes.size());
  // The input read as a binary script, too: dumping any bytes and compiling
  // the dump gives them back.
  const std::string dump = DumpScript(data, size);
  std::vector<uint8_t> again;
  errors.clear();
  if (!CompileScriptText(dump, again, errors) ||
      again != std::vector<uint8_t>(data, data + size))
    abort();
  return 0;
}
