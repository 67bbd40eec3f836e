// Text form of show scripts, for writing shows by hand and for inspecting
// binary scripts ("tarn-script dump" / "tarn-script compile").
//
// One event per line:   TIME EVENT FIELD...
//
//   # comment (from '#' to the end of the line, outside quotes); blank lines
//   # are ignored.
//   0       Wave            255 0 128 64 32 1   # level, bands 1..5 (0..255)
//   0       LoadEffect      "intro.xml"
//   0.5     SetLayer        0 0                 # layer, instance id
//   12      FadeOutLayer    0
//   1       UnloadEffect    3
//   1       ResetEffect     0
//   2       EffectCommand   0 "next"
//   2       EffectCommand   5 "Text:Hello"      # FXMessage: the text after "Text:"
//   2       FilterCommand   0 "FadeOut"
//   3       EffectSpeed     0 1.5
//   3       FilterIntensity 0 0.75
//   3       EffectBlend     0 2
//   4       SetFilter       0 "glow.xml"
//   5       FilterParam     0 1 float:0.5       # id, index, value
//   5       EffectParam     0 -1 0 2 int:1      # id, group, item, param, value
//   6       EffectTime      0 10
//   7       Incorrect       16                  # a header of type 3 or 16..255, no payload
//   raw     01 02 03                            # these bytes, as they are
//
// Event names are matched regardless of case. Field types:
//   i8    a decimal from -128 to 127 (layer, parameter index, and the instance
//         id and group of EffectParam)
//   i32   a decimal 32-bit integer
//   f32   a decimal number ("1.5", "-0", "1e-3", "inf", "nan"), or
//         bits:XXXXXXXX for the exact bit pattern (written for NaNs)
//   raw4  the four value bytes: 8 hex digits in file order ("0000003f"), or
//         int:N (little-endian int32), float:X (float32), byte:N (N then three
//         zero bytes, for check boxes)
//   str   a double-quoted text; escapes \\ \" \n \r \t \xHH (not \x00). Bytes
//         from 0x80 up may stand as they are.
//   TIME  an f32
// Decimal numbers may use a comma instead of the point ("1,5"), as in demo.xml.
// "raw" lines emit hex bytes (pairs of hex digits, spaces optional between
// pairs) and can build truncated or malformed files.
//
// DumpScript writes this form so that compiling it gives back the same bytes
// for any file: events the player could not read whole (a short header or a
// payload cut by the end of the file) are dumped as raw lines.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ScriptTextError {
  int line = 0;
  std::string message;
};

// Where each event of a compiled text starts: its byte offset in the output,
// its line and its time.
struct ScriptTextEvent {
  size_t offset = 0;
  int line = 0;
  float time = 0.0f;
};

// Compiles the text form into script bytes (appended to `out`). Returns true
// when there were no errors; every faulty line adds one error. `warnings`
// (optional) receives events that are out of time order: the player performs
// events in file order, so such an event runs late. `events` (optional)
// receives one entry per event line.
bool CompileScriptText(std::string_view text, std::vector<uint8_t>& out,
                       std::vector<ScriptTextError>& errors,
                       std::vector<ScriptTextError>* warnings = nullptr,
                       std::vector<ScriptTextEvent>* events = nullptr);
// One "file:line: reason" line per error.
std::string FormatScriptErrors(const std::string& fileName,
                               const std::vector<ScriptTextError>& errors);
// The text form of a binary script, one line per event.
std::string DumpScript(const uint8_t* data, size_t size);
inline std::string DumpScript(const std::vector<uint8_t>& bytes) {
  return DumpScript(bytes.data(), bytes.size());
}

// One event of a binary script as the player reads it: where it starts, its
// type and time, and whether it is a known event read whole (false for types
// 3 and above 15, and for the last event when the file ends inside it).
struct ScriptEventInfo {
  size_t offset = 0;
  int type = 0;
  float time = 0.0f;
  bool known = false;
  bool whole = false;
};
// The events of a binary script in file order (a tail shorter than a header
// is not an event).
std::vector<ScriptEventInfo> ScanScript(const uint8_t* data, size_t size);
// True when `bytes` look like text (no control bytes but blanks): a script in
// text form, or any other text file, never a binary show script.
bool LooksLikeText(const uint8_t* data, size_t size);

// The largest script (binary or text) read whole.
constexpr int64_t kMaxScriptFileBytes = int64_t(256) << 20;

// Whole-file helpers for tools and tests. False when the file can't be read
// or written. Only a regular file of at most kMaxScriptFileBytes is read (a
// FIFO or a device would block or never end); `why` receives the reason of
// a failure.
bool LoadFileBytes(const std::string& path, std::vector<uint8_t>& out, std::string* why = nullptr);
bool SaveFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
