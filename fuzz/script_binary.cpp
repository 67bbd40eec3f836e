// The binary show script: the pre-pass and the dispatcher read every event
// of the file (opened as a file, as the player opens it), and the text form
// dumps it and compiles it back to the same bytes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "player/script.h"
#include "player/script_text.h"

namespace {
// Records nothing but touches what it is given.
class NullEngine : public EngineOps {
 public:
  int LoadEffect(const char* fileName) override {
    sink_ += strlen(fileName);
    return fileName[0] ? next_++ : -1;
  }
  void SetWave(const float values[6]) override {
    for (int i = 0; i < 6; ++i) sum_ += values[i];
  }
  void UnloadEffect(int id) override { sink_ += size_t(unsigned(id)); }
  void SetLayer(int layer, int id) override { sink_ += size_t(unsigned(layer)) + unsigned(id); }
  void FadeOutLayer(int layer) override { sink_ += size_t(unsigned(layer)); }
  void ResetEffect(int id) override { sink_ += size_t(unsigned(id)); }
  void EffectCommand(int id, const char* name) override { sink_ += strlen(name) + unsigned(id); }
  void FilterCommand(int id, const char* name) override { sink_ += strlen(name) + unsigned(id); }
  void SetEffectSpeed(int id, float speed) override { sum_ += speed + float(id); }
  void SetFilterIntensity(int id, float v) override { sum_ += v + float(id); }
  void SetEffectBlend(int id, int mode) override { sink_ += size_t(unsigned(id)) + unsigned(mode); }
  void SetFilter(int id, const char* fileName) override { sink_ += strlen(fileName) + unsigned(id); }
  void SetFilterParam(int id, int index, const void* value) override {
    unsigned char b[4];
    memcpy(b, value, 4);
    sink_ += b[0] + size_t(unsigned(id)) + unsigned(index);
  }
  void SetEffectParam(int id, int group, int item, int param, const void* value) override {
    unsigned char b[4];
    memcpy(b, value, 4);
    sink_ += b[3] + size_t(unsigned(id)) + unsigned(group) + unsigned(item) + unsigned(param);
  }
  void SetEffectTime(int id, float time) override { sum_ += time + float(id); }

 private:
  int next_ = 0;
  size_t sink_ = 0;  // sizes only: wrapping is defined
  float sum_ = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::QuietLog();
  // Long inputs only repeat events and slow the search: the first 2 KiB.
  size = std::min<size_t>(size, 2048);
  fuzz::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  ShowScript script;
  if (!script.Open(file.path())) return 0;
  NullEngine engine;
  script.Prepass(engine);
  EventHeader header;
  while (script.ReadHeader(header)) script.DispatchCurrentEvent(header, engine);

  // The dump of any file compiles back to the same bytes.
  std::string text = DumpScript(data, size);
  std::vector<uint8_t> again;
  std::vector<ScriptTextError> errors;
  if (!CompileScriptText(text, again, errors) || again.size() != size ||
      (size && memcmp(again.data(), data, size) != 0)) {
    fprintf(stderr, "dump does not compile back to the script:\n%s\n", text.c_str());
    __builtin_trap();
  }
  return 0;
}
