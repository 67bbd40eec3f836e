// The show script: a binary file of timed events, read front to back.
//
// Layout: no file header; events follow one another to the end of the file.
// Each event is a 5-byte header (u8 type, f32 time, little-endian, no
// padding) and a payload whose fields depend on the type (see
// ScriptEventLayout below). Texts are single-byte characters ending with a
// zero byte.
//
// Reading rules that keep the player going on damaged files:
//  - A header with fewer than 5 bytes left ends the script (time -1).
//  - A payload cut short by the end of the file gives the bytes that could be
//    read; the missing bytes read as zero (logged once per event).
//  - Types 3 and above 15 are logged as incorrect and read no payload: the next
//    header starts right after them.
//  - Float fields (and event times) that are NaN read as 0; infinities read
//    as the largest finite float of their sign.
//  - Texts are read up to their terminator (or the end of the file) so the
//    file position always lands after them, but only the first 511 characters
//    are kept; a longer text is cut to 511 characters and logged.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/engine_ops.h"
#include "platform/files.h"

struct EventHeader {
  uint8_t type = 0;
  float time = -1.0f;
};

enum ScriptEventType : int {
  kEventWave = 0,
  kEventLoadEffect = 1,
  kEventUnloadEffect = 2,
  kEventInvalid3 = 3,
  kEventSetLayer = 4,
  kEventFadeOutLayer = 5,
  kEventResetEffect = 6,
  kEventEffectCommand = 7,
  kEventFilterCommand = 8,
  kEventEffectSpeed = 9,
  kEventFilterIntensity = 10,
  kEventEffectBlend = 11,
  kEventSetFilter = 12,
  kEventFilterParam = 13,
  kEventEffectParam = 14,
  kEventEffectTime = 15,
};

constexpr int kScriptHeaderSize = 5;
constexpr int kScriptTextCapacity = 512;  // 511 characters and the terminator

enum class ScriptField : uint8_t {
  Wave6,  // six u8
  I8,     // signed byte, sign-extended when read
  I32,
  F32,
  Raw4,   // four value bytes, meaning set by the addressed parameter
  Str,    // zero-terminated text
};

struct ScriptEventLayout {
  const char* name;          // "Wave", "LoadEffect", ...
  int fieldCount;
  ScriptField fields[5];
};

// The payload layout of a valid event type, or null for type 3 and types
// above 15 (which have no payload).
const ScriptEventLayout* GetScriptEventLayout(int type);
// Size in bytes of a fixed-size field (0 for Str).
int ScriptFieldSize(ScriptField field);

// True when `path` holds text rather than a binary show script: a script
// written in the text form and never compiled. Binary scripts always hold
// control bytes (event types, zero bytes of small numbers and of texts'
// ends); such a file has none in its first 4 KB.
bool LooksLikeTextScript(const char* path);

class ShowScript {
 public:
  // Warnings about events name the script by `path` as given.
  bool Open(const char* path);
  // Events held in memory (live control sends them through the dispatcher).
  bool OpenMemory(const void* data, size_t size) { return file_.OpenMemory(data, size); }
  // The name warnings use for the script (the path given to Open by default).
  void SetName(const std::string& name) { name_ = name; }
  void Close() { file_.Close(); }
  bool IsOpen() const { return file_.IsOpen(); }

  // Reads the next 5-byte header. False, with time -1, when fewer than 5
  // bytes are left.
  bool ReadHeader(EventHeader& header);
  // Back to the first event.
  void Rewind() { file_.Seek(0, 0); }

  // Walks the whole file and loads every effect named by a LoadEffect event,
  // from the directory "effects" below the current one, in file order; then
  // rewinds. The current directory is the same afterwards. Returns the number
  // of effects that loaded.
  int Prepass(EngineOps& engine);

  // Reads the payload of the event whose header was just read and performs
  // its engine operation.
  void DispatchCurrentEvent(const EventHeader& header, EngineOps& engine);

  // Reads a text up to and including its zero byte (or to the end of the
  // file). Keeps at most capacity - 1 characters in `buffer`, always
  // terminated; the rest of a longer text is consumed and dropped. Returns the
  // number of characters kept.
  size_t ReadString(char* buffer, size_t capacity);
  // Reads the six bytes of a Wave payload as values 0..1.
  void ReadWave(float values[6]);

  int64_t Tell() const { return file_.Tell(); }
  int64_t Size() const { return file_.Size(); }

 private:
  // Reads up to n bytes; the missing ones are zero. Returns the bytes read.
  size_t ReadBytes(void* dst, size_t n);
  int32_t ReadI8();
  int32_t ReadI32();
  float ReadF32();
  void ReadRaw4(unsigned char value[4]);
  void SkipPayload(const ScriptEventLayout& layout);
  void DispatchPayload(const EventHeader& header, EngineOps& engine);
  void NoteTruncated();

  BinaryFile file_;
  std::string name_;
  bool truncated_ = false;   // a read of the current payload hit the end
  int currentType_ = -1;
};
