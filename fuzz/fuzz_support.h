// Shared by the harnesses: a quiet log and inputs handed over as files.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/log.h"

namespace fuzz {

// Logs to nowhere: the parsers' messages are not what we look for.
inline void QuietLog() {
  static bool done = false;
  if (done) return;
  done = true;
  static FILE* sink = fopen("/dev/null", "w");
  LogSetDebugStream(sink);
  LogOpen(LOG_DEBUG, nullptr);
}

// The bytes as a regular file in memory, named by a path the file readers
// open like any other ("/proc/self/fd/N").
class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) {
    fd_ = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd_ < 0) return;
    size_t done = 0;
    while (done < size) {
      ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  const char* path() const { return path_.c_str(); }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace fuzz
