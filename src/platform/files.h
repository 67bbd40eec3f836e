// Numbers in texts, case-insensitive comparison, the current-directory slot
// and the binary file reader.
#pragma once
#include <cstdint>
#include <cstdio>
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
  int32_t Tell() const;
  void Seek(int32_t offset, int origin);
  bool AtEnd() const;
  int32_t Size() const { return size_; }

 private:
  FILE* file_ = nullptr;
  int32_t size_ = 0;
  std::vector<unsigned char> memory_;  // the bytes behind OpenMemory
};
