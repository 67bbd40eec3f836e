// Numbers in texts, case-insensitive comparison, the current-directory slot
// and the binary file reader.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

void ProbeDecimalSeparator();
bool DecimalSeparatorIsComma();
// Reads "0.25" and "0,25" alike; the second separator ends the number.
float ParseFloat(const char* text);
int CompareNoCase(const char* a, const char* b);

// One saved directory: a second push before the pop overwrites it.
void PushDirectory(const char* path);
void PopDirectory();
// The current directory (at most 259 characters kept by callers that store it).
bool CurrentDirectory(char* buffer, size_t capacity);

// Show files are read only from regular files: a FIFO, a device or a
// directory named where a show file is expected would block or never end.
// Opens `path` for reading without blocking, checks that it is a regular
// file and returns its descriptor (-1 on failure) and its size on disk.
// `why` says what went wrong: the system's reason, or "not a regular file".
int OpenRegularFile(const char* path, int64_t* size, std::string* why);

// Limits on the show files read whole into memory. A file over its limit is
// refused with a message instead of being read.
constexpr int64_t kMaxTextFileBytes = int64_t(16) << 20;     // XML, effect and shader sources, lists
constexpr int64_t kMaxPictureFileBytes = int64_t(256) << 20; // pictures (a 8192 x 8192 BMP is 256 MiB)

enum class ReadResult { Ok, Missing, Refused };
// Reads a whole show file, at most its size on disk and at most `limit`
// bytes. A missing or unreadable file gives Missing and logs nothing (callers
// word their own message); a file that is not regular or is over the limit
// gives Refused and logs "ERR: Can't read <what> <path>: <reason>". `why`,
// when given, receives the reason of a failure (the system's, "not a
// regular file", or the size over the limit).
ReadResult ReadShowFile(const char* path, std::string* out, int64_t limit, const char* what,
                        std::string* why = nullptr);
// The same for binary files kept as bytes.
ReadResult ReadShowFile(const char* path, std::vector<uint8_t>* out, int64_t limit, const char* what,
                        std::string* why = nullptr);

class BinaryFile {
 public:
  BinaryFile() = default;
  ~BinaryFile() { Close(); }
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;

  bool Open(const char* path);
  // Reads a copy of `size` bytes from memory as if they were a file.
  bool OpenMemory(const void* data, size_t size);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  int32_t Read(void* buffer, int32_t elementSize, int32_t count);
  char* ReadLine(char* buffer, int32_t capacity);
  int64_t Tell() const;
  void Seek(int64_t offset, int origin);
  bool AtEnd() const;
  // Size on disk when the file was opened (64-bit: show files may pass 2 GiB).
  int64_t Size() const { return size_; }

 private:
  FILE* file_ = nullptr;
  int64_t size_ = 0;
  std::vector<unsigned char> memory_;  // the bytes behind OpenMemory
};
