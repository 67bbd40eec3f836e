// Helpers shared by the script tests: a recording engine, log capture and
// scripts compiled from their text form.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_ops.h"
#include "platform/files.h"
#include "platform/log.h"
#include "player/script_text.h"

// Records every engine call as one text line; LoadEffect hands out ids like
// the engine does: from 0, one per LoadEffect, returning -1 for a file that
// does not exist in the current directory (its id is taken all the same).
class RecordingEngine : public EngineOps {
 public:
  std::vector<std::string> calls;
  // Tests compare these entries with the show's effects directory to see where each load ran.
  std::vector<std::string> loadDirs;  // current directory at each LoadEffect
  // Holds the six values of the most recent SetWave; they stay zero until one arrives.
  float wave[6] = {};
  int nextId = 0;

  // The id is taken before the file is checked, so a missing file still uses up a number. For
  // example, with a, b and d present and c missing, the ids are 0, 1, -1 and 3.
  int LoadEffect(const char* fileName) override {
    char dir[4096];
    CurrentDirectory(dir, sizeof dir);
    loadDirs.push_back(dir);
    // The name is opened relative to the current directory, which is the one recorded in loadDirs.
    FILE* f = fopen(fileName, "rb");
    int id = nextId++;
    if (f)
      fclose(f);
    else
      id = -1;
    Add("LoadEffect %s -> %d", fileName, id);
    return id;
  }
  // Only the call name is recorded, because tests read the six values from wave.
  void SetWave(const float values[6]) override {
    std::memcpy(wave, values, sizeof wave);
    calls.push_back("SetWave");
  }
  void UnloadEffect(int id) override { Add("UnloadEffect %d", id); }
  void SetLayer(int layer, int id) override { Add("SetLayer %d %d", layer, id); }
  void FadeOutLayer(int layer) override { Add("FadeOutLayer %d", layer); }
  void ResetEffect(int id) override { Add("ResetEffect %d", id); }
  void EffectCommand(int id, const char* name) override { Add("EffectCommand %d %s", id, name); }
  void FilterCommand(int id, const char* name) override { Add("FilterCommand %d %s", id, name); }
  // %.9g prints enough digits to give back the exact float, so 1.5 prints as "1.5" and the largest
  // float prints as 3.40282347e+38.
  void SetEffectSpeed(int id, float v) override { Add("SetEffectSpeed %d %.9g", id, v); }
  void SetFilterIntensity(int id, float v) override { Add("SetFilterIntensity %d %.9g", id, v); }
  void SetEffectBlend(int id, int mode) override { Add("SetEffectBlend %d %d", id, mode); }
  void SetFilter(int id, const char* name) override { Add("SetFilter %d %s", id, name); }
  // The value is recorded as its first four bytes, in memory order.
  void SetFilterParam(int id, int index, const void* value) override {
    Add("SetFilterParam %d %d %s", id, index, Hex(value).c_str());
  }
  void SetEffectParam(int id, int group, int item, int param, const void* value) override {
    Add("SetEffectParam %d %d %d %d %s", id, group, item, param, Hex(value).c_str());
  }
  void SetEffectTime(int id, float t) override { Add("SetEffectTime %d %.9g", id, t); }

 private:
  // Reads exactly four bytes at v in memory order, so a float 0.5 in a little-endian file shows as
  // 0000003f.
  static std::string Hex(const void* v) {
    const unsigned char* b = static_cast<const unsigned char*>(v);
    char s[16];
    std::snprintf(s, sizeof s, "%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
    return s;
  }
  // The format attribute lets the compiler check the arguments against fmt. Any line longer than
  // 2047 characters is cut by vsnprintf.
  void Add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    char s[2048];
    va_list a;
    va_start(a, fmt);
    std::vsnprintf(s, sizeof s, fmt, a);
    va_end(a);
    calls.push_back(s);
  }
};

// Collects what the log writes while it lives.
class LogCapture {
 public:
  // Debug mode is only opened when the log is not already in it. Debug output is then sent to an
  // anonymous temporary file.
  LogCapture() {
    file_ = std::tmpfile();
    if (LogCurrentMode() != LOG_DEBUG) LogOpen(LOG_DEBUG, nullptr);
    LogSetDebugStream(file_);
  }
  // The stream is detached before the file is closed, so later log writes do not reach a closed
  // FILE.
  ~LogCapture() {
    LogSetDebugStream(nullptr);
    if (file_) std::fclose(file_);
  }
  // Flushes, takes the length from ftell, rewinds and reads that many bytes. It then seeks back to
  // the end so later log writes keep appending after what was read.
  std::string Text() const {
    std::string s;
    if (!file_) return s;
    std::fflush(file_);
    long end = std::ftell(file_);
    std::rewind(file_);
    s.resize(static_cast<size_t>(end));
    size_t n = std::fread(s.data(), 1, s.size(), file_);
    s.resize(n);
    std::fseek(file_, 0, SEEK_END);
    return s;
  }

 private:
  FILE* file_ = nullptr;
};

// A failure is only a non-fatal expectation, so the test carries on with whatever bytes were
// produced. The errors are reported under the file name "<test>".
inline std::vector<uint8_t> CompileOrFail(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::vector<ScriptTextError> errors;
  bool ok = CompileScriptText(text, bytes, errors);
  EXPECT_TRUE(ok) << FormatScriptErrors("<test>", errors);
  return bytes;
}

inline size_t CountOf(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  // The search restarts one character past each match, so overlapping matches count: "aa" in "aaa"
  // counts 2.
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) n++;
  return n;
}
