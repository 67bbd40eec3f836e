// Captures what the log writes during a test (LOG_DEBUG sink into a file).
#pragma once
#include <cstdio>
#include <string>

#include "platform/log.h"

class LogCapture {
 public:
  // Opens the log at debug level so every message reaches the temporary file.
  LogCapture() : file_(tmpfile()) {
    LogOpen(LOG_DEBUG, nullptr);
    LogSetDebugStream(file_);
  }
  // Detached before closing, so the log holds no closed stream.
  ~LogCapture() {
    LogSetDebugStream(nullptr);
    if (file_) fclose(file_);
  }
  std::string Text() const {
    std::string out;
    if (!file_) return out;
    fflush(file_);
    long end = ftell(file_);
    rewind(file_);
    out.resize(static_cast<size_t>(end));
    size_t got = fread(out.data(), 1, out.size(), file_);
    out.resize(got);
    // Back to the end so later log writes append instead of overwriting.
    fseek(file_, 0, SEEK_END);
    return out;
  }
  bool Contains(const std::string& s) const { return Text().find(s) != std::string::npos; }

 private:
  FILE* file_;
};
