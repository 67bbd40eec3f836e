#include "player/script.h"

#include <unistd.h>

#include <cstring>

#include "framework/show_warnings.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/numbers.h"
#include "player/script_text.h"

namespace {
using F = ScriptField;

// Indexed by event type; type 3 has no layout.
const ScriptEventLayout kLayouts[16] = {
    {"Wave", 1, {F::Wave6}},
    {"LoadEffect", 1, {F::Str}},
    {"UnloadEffect", 1, {F::I32}},
    {nullptr, 0, {}},
    {"SetLayer", 2, {F::I8, F::I32}},
    {"FadeOutLayer", 1, {F::I8}},
    {"ResetEffect", 1, {F::I32}},
    {"EffectCommand", 2, {F::I32, F::Str}},
    {"FilterCommand", 2, {F::I32, F::Str}},
    {"EffectSpeed", 2, {F::I32, F::F32}},
    {"FilterIntensity", 2, {F::I32, F::F32}},
    {"EffectBlend", 2, {F::I32, F::I32}},
    {"SetFilter", 2, {F::I32, F::Str}},
    {"FilterParam", 3, {F::I32, F::I8, F::Raw4}},
    {"EffectParam", 5, {F::I8, F::I8, F::I32, F::I8, F::Raw4}},
    {"EffectTime", 2, {F::I32, F::F32}},
};

uint32_t LittleEndian32(const unsigned char* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

float FloatFromBits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

bool SameDirectory(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
}  // namespace

const ScriptEventLayout* GetScriptEventLayout(int type) {
  if (type < 0 || type > 15 || type == kEventInvalid3) return nullptr;
  return &kLayouts[type];
}

int ScriptFieldSize(ScriptField field) {
  switch (field) {
    case F::Wave6: return 6;
    case F::I8: return 1;
    case F::I32: return 4;
    case F::F32: return 4;
    case F::Raw4: return 4;
    case F::Str: return 0;
  }
  return 0;
}

bool LooksLikeTextScript(const char* path) {
  // Only a regular file is looked into: reading a FIFO or a device would
  // block or never end (opening the script refuses them with the reason).
  int64_t size = 0;
  std::string why;
  const int fd = path ? OpenRegularFile(path, &size, &why) : -1;
  if (fd < 0) return false;
  unsigned char buffer[4096];
  size_t n = 0;
  while (n < sizeof buffer) {
    const ssize_t got = read(fd, buffer + n, sizeof buffer - n);
    if (got <= 0) break;
    n += static_cast<size_t>(got);
  }
  close(fd);
  return LooksLikeText(buffer, n);
}

bool ShowScript::Open(const char* path) {
  name_ = path ? path : "";
  return file_.Open(path);
}

bool ShowScript::ReadHeader(EventHeader& header) {
  unsigned char b[kScriptHeaderSize] = {};
  if (file_.Read(b, 1, kScriptHeaderSize) < kScriptHeaderSize) {
    header.type = 0;
    header.time = -1.0f;
    return false;
  }
  header.type = b[0];
  // A NaN time is due at once (NaN counts as 0); an infinite one never is.
  header.time = FiniteOrZero(FloatFromBits(LittleEndian32(b + 1)));
  return true;
}

size_t ShowScript::ReadBytes(void* dst, size_t n) {
  std::memset(dst, 0, n);
  size_t got = static_cast<size_t>(file_.Read(dst, 1, static_cast<int32_t>(n)));
  if (got < n) NoteTruncated();
  return got;
}

void ShowScript::NoteTruncated() {
  if (truncated_) return;
  truncated_ = true;
  LogPrintf("WAR: Script event (%d) cut short by the end of the file\n", currentType_);
}

int32_t ShowScript::ReadI8() {
  unsigned char b = 0;
  ReadBytes(&b, 1);
  return static_cast<int32_t>(static_cast<int8_t>(b));
}

int32_t ShowScript::ReadI32() {
  unsigned char b[4];
  ReadBytes(b, 4);
  return static_cast<int32_t>(LittleEndian32(b));
}

// Speeds, intensities and times: NaN reads as 0 and the infinities as the
// largest finite values, so that nothing downstream meets them.
float ShowScript::ReadF32() {
  unsigned char b[4];
  ReadBytes(b, 4);
  return FiniteOrZero(FloatFromBits(LittleEndian32(b)));
}

void ShowScript::ReadRaw4(unsigned char value[4]) { ReadBytes(value, 4); }

// Texts longer than capacity - 1 characters (511 for the script's buffers) are
// cut: the characters past the limit are read and dropped, up to and including
// the terminator, so the next field or header starts where the file says. A
// text that reaches the end of the file without a terminator ends there.
size_t ShowScript::ReadString(char* buffer, size_t capacity) {
  size_t kept = 0;
  bool cut = false;
  for (;;) {
    unsigned char c;
    if (file_.Read(&c, 1, 1) < 1 || c == 0) break;
    if (capacity > 0 && kept + 1 < capacity)
      buffer[kept++] = static_cast<char>(c);
    else
      cut = true;
  }
  if (capacity > 0) buffer[kept] = '\0';
  if (cut) LogPrintf("WAR: Script text longer than %zu characters cut\n", capacity ? capacity - 1 : 0);
  return kept;
}

void ShowScript::ReadWave(float values[6]) {
  unsigned char b[6];
  ReadBytes(b, 6);
  for (int i = 0; i < 6; i++) values[i] = static_cast<float>(b[i]) * (1.0f / 255.0f);
}

void ShowScript::SkipPayload(const ScriptEventLayout& layout) {
  char text[kScriptTextCapacity];
  unsigned char scratch[8];
  for (int i = 0; i < layout.fieldCount; i++) {
    if (layout.fields[i] == F::Str)
      ReadString(text, sizeof text);
    else
      ReadBytes(scratch, static_cast<size_t>(ScriptFieldSize(layout.fields[i])));
  }
}

int ShowScript::Prepass(EngineOps& engine) {
  int loaded = 0;
  bool reportedNoDirectory = false;
  char home[4096];
  bool haveHome = CurrentDirectory(home, sizeof home);
  file_.Seek(0, 0);
  EventHeader header;
  for (;;) {
    const int32_t at = file_.Tell();
    if (!ReadHeader(header)) break;
    truncated_ = false;
    currentType_ = header.type;
    const ScriptEventLayout* layout = GetScriptEventLayout(header.type);
    if (!layout) continue;  // no payload: the next header follows directly
    if (header.type != kEventLoadEffect) {
      SkipPayload(*layout);
      continue;
    }
    char name[kScriptTextCapacity];
    SetShowEventContext(name_, header.time, at);
    ReadString(name, sizeof name);
    // Effects are loaded from "effects" and we step back up with "..". When
    // the directory can't be entered we must not step up from where we are;
    // the effect is then looked for in the current directory.
    bool entered = chdir("effects") == 0;
    if (!entered && !reportedNoDirectory) {
      LogPrintf("ERR: Can't enter directory effects\n");
      reportedNoDirectory = true;
    }
    if (engine.LoadEffect(name) >= 0) loaded++;
    if (entered && chdir("..") != 0) {
    }
    // ".." is the parent of where "effects" leads, which is not where we were
    // when "effects" is a link elsewhere (or a loader left us elsewhere).
    if (haveHome) {
      char now[4096];
      if (!CurrentDirectory(now, sizeof now) || !SameDirectory(now, home)) {
        if (chdir(home) != 0) LogPrintf("ERR: Can't return to directory %s\n", home);
      }
    }
    ClearShowEventContext();
  }
  file_.Seek(0, 0);
  truncated_ = false;
  return loaded;
}

void ShowScript::DispatchCurrentEvent(const EventHeader& header, EngineOps& engine) {
  truncated_ = false;
  currentType_ = header.type;
  // Engine warnings about this event say which script and time it is.
  SetShowEventContext(name_, header.time, file_.Tell() - kScriptHeaderSize);
  DispatchPayload(header, engine);
  ClearShowEventContext();
}

void ShowScript::DispatchPayload(const EventHeader& header, EngineOps& engine) {
  char text[kScriptTextCapacity];
  switch (header.type) {
    case kEventWave: {
      float values[6];
      ReadWave(values);
      engine.SetWave(values);
      break;
    }
    case kEventLoadEffect:
      // Loaded by the pre-pass; the name is only skipped here.
      ReadString(text, sizeof text);
      break;
    case kEventUnloadEffect: engine.UnloadEffect(ReadI32()); break;
    case kEventSetLayer: {
      int32_t layer = ReadI8();
      int32_t id = ReadI32();
      engine.SetLayer(layer, id);
      break;
    }
    case kEventFadeOutLayer: engine.FadeOutLayer(ReadI8()); break;
    case kEventResetEffect: engine.ResetEffect(ReadI32()); break;
    case kEventEffectCommand:
    case kEventFilterCommand:
    case kEventSetFilter: {
      int32_t id = ReadI32();
      ReadString(text, sizeof text);
      if (header.type == kEventEffectCommand)
        engine.EffectCommand(id, text);
      else if (header.type == kEventFilterCommand)
        engine.FilterCommand(id, text);
      else
        engine.SetFilter(id, text);
      break;
    }
    case kEventEffectSpeed:
    case kEventFilterIntensity:
    case kEventEffectTime: {
      int32_t id = ReadI32();
      float value = ReadF32();
      if (header.type == kEventEffectSpeed)
        engine.SetEffectSpeed(id, value);
      else if (header.type == kEventFilterIntensity)
        engine.SetFilterIntensity(id, value);
      else
        engine.SetEffectTime(id, value);
      break;
    }
    case kEventEffectBlend: {
      int32_t id = ReadI32();
      int32_t mode = ReadI32();
      engine.SetEffectBlend(id, mode);
      break;
    }
    case kEventFilterParam: {
      int32_t id = ReadI32();
      int32_t index = ReadI8();
      unsigned char value[4];
      ReadRaw4(value);
      engine.SetFilterParam(id, index, value);
      break;
    }
    case kEventEffectParam: {
      int32_t id = ReadI8();
      int32_t group = ReadI8();
      int32_t item = ReadI32();
      int32_t param = ReadI8();
      unsigned char value[4];
      ReadRaw4(value);
      engine.SetEffectParam(id, group, item, param, value);
      break;
    }
    default:
      // Type 3 and anything above 15: nothing more is read, so the next
      // header starts with what would have been this event's payload.
      LogPrintf("Incorrect Script Event (%d)\n", header.type);
      break;
  }
}
