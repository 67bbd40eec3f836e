#include "platform/files.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/log.h"

namespace {
bool g_commaSeparator = false;
char g_savedDirectory[4096] = "";
}  // namespace

void ProbeDecimalSeparator() {
  double v = atof("1,5");
  g_commaSeparator = v > 1.0 && v < 2.0;
}

bool DecimalSeparatorIsComma() { return g_commaSeparator; }

float ParseFloat(const char* text) {
  if (!text) return 0.0f;
  std::string copy(text);
  for (char& c : copy) {
    if (g_commaSeparator && c == '.') c = ',';
    else if (!g_commaSeparator && c == ',') c = '.';
  }
  const double v = atof(copy.c_str());
  // Beyond float range the conversion itself is undefined: saturate to infinity.
  if (v > FLT_MAX) return HUGE_VALF;
  if (v < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(v);
}

int CompareNoCase(const char* a, const char* b) { return strcasecmp(a ? a : "", b ? b : ""); }

bool CurrentDirectory(char* buffer, size_t capacity) {
  if (!getcwd(buffer, capacity)) {
    if (capacity) buffer[0] = '\0';
    return false;
  }
  return true;
}

void PushDirectory(const char* path) {
  CurrentDirectory(g_savedDirectory, sizeof g_savedDirectory);
  if (path && chdir(path) != 0) {
    // The change is not reported to the caller; the pop returns here anyway.
  }
}

void PopDirectory() {
  if (g_savedDirectory[0] && chdir(g_savedDirectory) != 0) {
  }
}

int OpenRegularFile(const char* path, int64_t* size, std::string* why) {
  if (size) *size = 0;
  if (!path) {
    if (why) *why = "no path";
    return -1;
  }
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = strerror(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (why) *why = S_ISDIR(st.st_mode) ? "a directory, not a file" : "not a regular file";
    close(fd);
    return -1;
  }
  // Regular files never block; reads go back to the usual blocking mode.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (size) *size = int64_t(st.st_size);
  return fd;
}

namespace {
template <typename Bytes>
ReadResult ReadShowFileInto(const char* path, Bytes* out, int64_t limit, const char* what,
                            std::string* reason) {
  out->clear();
  std::string scratch;
  std::string& why = reason ? *reason : scratch;
  why.clear();
  int64_t size = 0;
  int fd = OpenRegularFile(path, &size, &why);
  if (fd < 0) {
    struct stat st;
    // Something is there but it is no file we can read whole: say so.
    if (path && stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
      LogPrintf("ERR: Can't read %s %s: %s\n", what, path, why.c_str());
      return ReadResult::Refused;
    }
    return ReadResult::Missing;
  }
  if (size > limit) {
    why = std::to_string(size) + " bytes, over the limit of " + std::to_string(limit);
    LogPrintf("ERR: Can't read %s %s: %s\n", what, path, why.c_str());
    close(fd);
    return ReadResult::Refused;
  }
  // At most the size on disk: a file that grows while we read does not make
  // us read forever.
  out->resize(size_t(size));
  size_t got = 0;
  while (got < out->size()) {
    ssize_t n = read(fd, reinterpret_cast<char*>(out->data()) + got, out->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  out->resize(got);
  close(fd);
  return ReadResult::Ok;
}
}  // namespace

ReadResult ReadShowFile(const char* path, std::string* out, int64_t limit, const char* what,
                        std::string* why) {
  return ReadShowFileInto(path, out, limit, what, why);
}

ReadResult ReadShowFile(const char* path, std::vector<uint8_t>* out, int64_t limit, const char* what,
                        std::string* why) {
  return ReadShowFileInto(path, out, limit, what, why);
}

bool BinaryFile::Open(const char* path) {
  Close();
  std::string why;
  int64_t size = 0;
  int fd = OpenRegularFile(path, &size, &why);
  if (fd >= 0) {
    file_ = fdopen(fd, "rb");
    if (!file_) close(fd);
  }
  if (!file_) {
    struct stat st;
    // A FIFO or a device would block or never end: say why it is refused.
    // (A directory has no bytes to read and gets the plain message.)
    if (path && stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      LogPrintf("ERR: Can't open file %s: not a regular file\n", path);
    else
      LogPrintf("ERR: Can't open file %s\n", path ? path : "(null)");
    return false;
  }
  size_ = size;
  return true;
}

bool BinaryFile::OpenMemory(const void* data, size_t size) {
  Close();
  if (size == 0 || size > 0x7FFFFFFF) return false;
  memory_.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);
  file_ = fmemopen(memory_.data(), memory_.size(), "rb");
  if (!file_) {
    memory_.clear();
    return false;
  }
  size_ = static_cast<int32_t>(size);
  return true;
}

void BinaryFile::Close() {
  if (file_) fclose(file_);
  file_ = nullptr;
  memory_.clear();
}

int32_t BinaryFile::Read(void* buffer, int32_t elementSize, int32_t count) {
  if (!file_ || elementSize <= 0 || count <= 0) return 0;
  return static_cast<int32_t>(fread(buffer, elementSize, count, file_));
}

char* BinaryFile::ReadLine(char* buffer, int32_t capacity) {
  if (!file_ || capacity <= 0) return nullptr;
  return fgets(buffer, capacity, file_);
}

int64_t BinaryFile::Tell() const { return file_ ? int64_t(ftello(file_)) : 0; }

void BinaryFile::Seek(int64_t offset, int origin) {
  if (!file_) return;
  switch (origin) {
    case 0: fseeko(file_, off_t(offset), SEEK_SET); break;
    case 1: fseeko(file_, off_t(offset), SEEK_CUR); break;
    case 2: fseeko(file_, off_t(offset), SEEK_END); break;
    default: break;
  }
}

bool BinaryFile::AtEnd() const { return file_ ? feof(file_) != 0 : true; }
