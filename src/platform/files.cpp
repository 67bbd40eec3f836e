#include "platform/files.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool BinaryFile::Open(const char* path) {
  Close();
  file_ = path ? fopen(path, "rb") : nullptr;
  // A directory opens for reading on Linux but yields no bytes: not a file.
  struct stat st;
  if (file_ && (fstat(fileno(file_), &st) == 0 && S_ISDIR(st.st_mode))) {
    fclose(file_);
    file_ = nullptr;
  }
  if (!file_) {
    LogPrintf("ERR: Can't open file %s\n", path ? path : "(null)");
    return false;
  }
  fseek(file_, 0, SEEK_END);
  size_ = static_cast<int32_t>(ftell(file_));
  fseek(file_, 0, SEEK_SET);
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

int32_t BinaryFile::Tell() const { return file_ ? static_cast<int32_t>(ftell(file_)) : 0; }

void BinaryFile::Seek(int32_t offset, int origin) {
  if (!file_) return;
  switch (origin) {
    case 0: fseek(file_, offset, SEEK_SET); break;
    case 1: fseek(file_, offset, SEEK_CUR); break;
    case 2: fseek(file_, offset, SEEK_END); break;
    default: break;
  }
}

bool BinaryFile::AtEnd() const { return file_ ? feof(file_) != 0 : true; }
