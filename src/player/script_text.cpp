/*
 * Converts show scripts between the binary form and a line-per-event text form. CompileScriptText
 * cuts the text into lines, Tokenize splits each line, and CompileLine turns the tokens into one
 * event (type byte, f32 time, then the fields the type's ScriptEventLayout lists) or into "raw"
 * bytes. Errors and order warnings are collected with their line numbers. The other direction runs
 * through DumpScript, where EventLength measures each event and EventLine prints it in the syntax
 * CompileLine reads, with "Incorrect N", "bits:" and "raw" covering bytes the plain syntax can't
 * express; ScanScript lists the events without printing them.
 */
#include "player/script_text.h"

#include <strings.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "platform/files.h"
#include "player/script.h"

namespace {

// `quoted` keeps a quoted "raw" or number from being read as a keyword or value: Str fields
// require it and every other field refuses it.
struct Token {
  std::string text;
  bool quoted = false;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits one line into tokens; quoted texts are unescaped. False with a
// reason on a malformed quote or escape.
bool Tokenize(std::string_view line, std::vector<Token>& tokens, std::string& error) {
  // A '#' starts a comment only where a token could start; inside quotes it is kept as text.
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      i++;
      continue;
    }
    if (c == '#') break;
    Token t;
    if (c == '"') {
      t.quoted = true;
      i++;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d != '\\') {
          t.text += d;
          continue;
        }
        // A backslash at the very end of the line leaves `closed` false, so it is reported as an
        // unterminated text.
        if (i >= line.size()) break;
        char e = line[i++];
        switch (e) {
          case '\\': t.text += '\\'; break;
          case '"': t.text += '"'; break;
          case 'n': t.text += '\n'; break;
          case 'r': t.text += '\r'; break;
          case 't': t.text += '\t'; break;
          case 'x': {
            int h = i < line.size() ? HexDigit(line[i]) : -1;
            int l = i + 1 < line.size() ? HexDigit(line[i + 1]) : -1;
            if (h < 0 || l < 0) {
              error = "\\x needs two hex digits";
              return false;
            }
            // A zero byte would end the text early in the binary file, where texts are
            // zero-terminated.
            if (h == 0 && l == 0) {
              error = "a text can't contain a zero byte";
              return false;
            }
            t.text += static_cast<char>(h * 16 + l);
            i += 2;
            break;
          }
          default:
            error = std::string("unknown escape \\") + e;
            return false;
        }
      }
      if (!closed) {
        error = "unterminated text";
        return false;
      }
      // A closing quote must be followed by a blank, a comment or the end of the line, so "a"b is
      // refused rather than read as two tokens.
      if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
          line[i] != '#') {
        error = "expected a space after a quoted text";
        return false;
      }
      // Catches a zero byte typed literally between the quotes, which the \x check above doesn't
      // see.
      if (t.text.find('\0') != std::string::npos) {
        error = "a text can't contain a zero byte";
        return false;
      }
    } else {
      // An unquoted token ends at a blank or '#', so 1.5#note gives the token "1.5".
      while (i < line.size()) {
        char d = line[i];
        if (d == ' ' || d == '\t' || d == '\r' || d == '\v' || d == '\f' || d == '#') break;
        if (d == '"') {
          error = "unexpected quote inside a field";
          return false;
        }
        t.text += d;
        i++;
      }
    }
    tokens.push_back(std::move(t));
  }
  return true;
}

// from_chars refuses a leading '+', so it is skipped here; the whole string must be used, and the
// value must lie in lo..hi (for example "300" fails for a wave byte, 0 to 255).
bool ParseInt(const std::string& s, int64_t lo, int64_t hi, int64_t& v) {
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = b + s.size();
  if (*b == '+') b++;
  auto r = std::from_chars(b, e, v);
  return r.ec == std::errc() && r.ptr == e && v >= lo && v <= hi;
}

// Exactly eight digits, most significant first: "0000000a" gives 10.
bool ParseHex32(std::string_view s, uint32_t& v) {
  if (s.size() != 8) return false;
  v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = v << 4 | uint32_t(d);
  }
  return true;
}

// "bits:" gives the exact bit pattern, NaN payloads included.
bool ParseF32(const std::string& s, float& f) {
  if (s.rfind("bits:", 0) == 0) {
    uint32_t u;
    if (!ParseHex32(std::string_view(s).substr(5), u)) return false;
    std::memcpy(&f, &u, sizeof f);
    return true;
  }
  if (s.empty()) return false;
  // "1,5" reads as 1.5, as numbers in demo.xml and definition files do.
  std::string text = s;
  // Only when there is no dot, and only the first comma: "1,5" becomes 1.5, while "1,000.5" is
  // left alone and fails.
  if (text.find('.') == std::string::npos) {
    const size_t comma = text.find(',');
    if (comma != std::string::npos) text[comma] = '.';
  }
  const char* b = text.data();
  const char* e = b + text.size();
  if (*b == '+') b++;
  auto r = std::from_chars(b, e, f);
  return r.ec == std::errc() && r.ptr == e;
}

// Little-endian, the byte order the script reader decodes.
void PutU32(std::vector<uint8_t>& out, uint32_t u) {
  out.push_back(uint8_t(u));
  out.push_back(uint8_t(u >> 8));
  out.push_back(uint8_t(u >> 16));
  out.push_back(uint8_t(u >> 24));
}

void PutF32(std::vector<uint8_t>& out, float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  PutU32(out, u);
}

uint32_t GetU32(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// NaN is written as its bits because a plain "nan" would not keep its payload when read back.
std::string FormatF32(float f) {
  char buf[64];
  if (std::isnan(f)) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    std::snprintf(buf, sizeof buf, "bits:%08x", u);
    return buf;
  }
  // Shortest text that reads back to exactly this float.
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  return std::string(buf, r.ptr);
}

// Uses the escapes Tokenize understands; other control bytes and DEL become \xNN, and bytes from
// 0x80 up are copied unchanged. The callers pass a strlen length, so no zero byte reaches this.
std::string QuoteText(const uint8_t* b, size_t n) {
  std::string s = "\"";
  for (size_t i = 0; i < n; i++) {
    uint8_t c = b[i];
    switch (c) {
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          s += buf;
        } else {
          s += static_cast<char>(c);
        }
    }
  }
  s += '"';
  return s;
}

const char* FieldName(ScriptField f) {
  switch (f) {
    case ScriptField::Wave6: return "a wave byte (0 to 255)";
    case ScriptField::I8: return "an i8 (-128 to 127)";
    case ScriptField::I32: return "an i32";
    case ScriptField::F32: return "a number";
    case ScriptField::Raw4: return "a value (8 hex digits, int:N, float:X or byte:N)";
    case ScriptField::Str: return "a quoted text";
  }
  return "a field";
}

// Number of text tokens an event of this layout takes after its name; Wave6 counts six, so Wave
// takes 6 and EffectParam takes 5.
int TokensFor(const ScriptEventLayout& layout) {
  int n = 0;
  for (int i = 0; i < layout.fieldCount; i++) n += layout.fields[i] == ScriptField::Wave6 ? 6 : 1;
  return n;
}

// Emits one field from one token (Wave6 takes one byte per call).
bool EmitField(ScriptField f, const Token& t, std::vector<uint8_t>& out, std::string& error) {
  auto bad = [&](const char* what) {
    error = std::string("expected ") + what + ", got '" + t.text + "'";
    return false;
  };
  if (f == ScriptField::Str) {
    if (!t.quoted) return bad(FieldName(f));
    out.insert(out.end(), t.text.begin(), t.text.end());
    out.push_back(0);
    return true;
  }
  if (t.quoted) return bad(FieldName(f));
  int64_t v;
  switch (f) {
    case ScriptField::Wave6:
      if (!ParseInt(t.text, 0, 255, v)) return bad(FieldName(f));
      out.push_back(uint8_t(v));
      return true;
    case ScriptField::I8:
      if (!ParseInt(t.text, -128, 127, v)) return bad(FieldName(f));
      // Stored as two's complement, so -1 is written as 0xff.
      out.push_back(uint8_t(int8_t(v)));
      return true;
    case ScriptField::I32:
      if (!ParseInt(t.text, INT32_MIN, INT32_MAX, v)) return bad(FieldName(f));
      PutU32(out, uint32_t(int32_t(v)));
      return true;
    case ScriptField::F32: {
      float x;
      if (!ParseF32(t.text, x)) return bad(FieldName(f));
      PutF32(out, x);
      return true;
    }
    case ScriptField::Raw4: {
      const std::string& s = t.text;
      if (s.rfind("int:", 0) == 0) {
        if (!ParseInt(s.substr(4), INT32_MIN, INT32_MAX, v)) return bad(FieldName(f));
        PutU32(out, uint32_t(int32_t(v)));
      } else if (s.rfind("float:", 0) == 0) {
        float x;
        if (!ParseF32(s.substr(6), x)) return bad(FieldName(f));
        PutF32(out, x);
      } else if (s.rfind("byte:", 0) == 0) {
        if (!ParseInt(s.substr(5), 0, 255, v)) return bad(FieldName(f));
        // The byte goes first in a little-endian u32, so byte:7 writes 07 00 00 00.
        PutU32(out, uint32_t(v));
      } else {
        uint32_t u;
        if (!ParseHex32(s, u)) return bad(FieldName(f));
        // Written in file order: the first two digits are the first byte.
        out.push_back(uint8_t(u >> 24));
        out.push_back(uint8_t(u >> 16));
        out.push_back(uint8_t(u >> 8));
        out.push_back(uint8_t(u));
      }
      return true;
    }
    // Str returned earlier, so this case only satisfies the switch.
    case ScriptField::Str: break;
  }
  return false;
}

// `eventTime` is set when the line is an event (not a raw line).
bool CompileLine(const std::vector<Token>& tok, std::vector<uint8_t>& out, std::string& error,
                 std::optional<float>& eventTime) {
  eventTime.reset();
  // A raw line appends its bytes with no header and leaves eventTime empty, so it gets no event
  // record and no order check; each token needs an even number of hex digits, so "0a0b" gives two
  // bytes.
  if (!tok[0].quoted && strcasecmp(tok[0].text.c_str(), "raw") == 0) {
    if (tok.size() < 2) {
      error = "raw needs at least one byte";
      return false;
    }
    for (size_t i = 1; i < tok.size(); i++) {
      const std::string& s = tok[i].text;
      if (tok[i].quoted || s.empty() || s.size() % 2 != 0) {
        error = "expected hex bytes, got '" + s + "'";
        return false;
      }
      for (size_t k = 0; k < s.size(); k += 2) {
        int h = HexDigit(s[k]), l = HexDigit(s[k + 1]);
        if (h < 0 || l < 0) {
          error = "expected hex bytes, got '" + s + "'";
          return false;
        }
        out.push_back(uint8_t(h * 16 + l));
      }
    }
    return true;
  }
  float time;
  // The time goes through ParseF32, so "bits:" and a decimal comma work here as well.
  if (tok[0].quoted || !ParseF32(tok[0].text, time)) {
    error = "expected a time, got '" + tok[0].text + "'";
    return false;
  }
  if (tok.size() < 2 || tok[1].quoted) {
    error = "expected an event name after the time";
    return false;
  }
  const std::string& name = tok[1].text;
  // Only a type without a layout is accepted, and just the 5-byte header is written, matching the
  // reader, which reads no payload for such types.
  if (strcasecmp(name.c_str(), "Incorrect") == 0) {
    int64_t type;
    if (tok.size() != 3) {
      error = "Incorrect takes one event type";
      return false;
    }
    if (tok[2].quoted || !ParseInt(tok[2].text, 0, 255, type) ||
        GetScriptEventLayout(int(type)) != nullptr) {
      error = "Incorrect takes type 3 or 16 to 255, got '" + tok[2].text + "'";
      return false;
    }
    out.push_back(uint8_t(type));
    PutF32(out, time);
    eventTime = time;
    return true;
  }
  const ScriptEventLayout* layout = nullptr;
  int type = -1;
  // Case-insensitive search over the 16 types; type 3 has no layout and can't be matched by name.
  for (int t = 0; t < 16; t++) {
    const ScriptEventLayout* l = GetScriptEventLayout(t);
    if (l && strcasecmp(l->name, name.c_str()) == 0) {
      layout = l;
      type = t;
      break;
    }
  }
  if (!layout) {
    error = "unknown event '" + name + "'";
    return false;
  }
  int want = TokensFor(*layout);
  int got = static_cast<int>(tok.size()) - 2;
  // Checking the count first keeps tok[k++] below within the token list.
  if (got != want) {
    error = std::string(layout->name) + " takes " + std::to_string(want) + " field" +
            (want == 1 ? "" : "s") + ", got " + std::to_string(got);
    return false;
  }
  // The event is built apart from `out`, so a field that fails halfway appends nothing.
  std::vector<uint8_t> bytes;
  bytes.push_back(uint8_t(type));
  PutF32(bytes, time);
  size_t k = 2;
  for (int i = 0; i < layout->fieldCount; i++) {
    int n = layout->fields[i] == ScriptField::Wave6 ? 6 : 1;
    for (int j = 0; j < n; j++)
      if (!EmitField(layout->fields[i], tok[k++], bytes, error)) return false;
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
  eventTime = time;
  return true;
}

std::string RawLine(const uint8_t* b, size_t n) {
  std::string s = "raw";
  char buf[4];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(buf, sizeof buf, " %02x", b[i]);
    s += buf;
  }
  return s;
}

// Length of a whole event at `p` (header included), or 0 when the bytes end
// before it does.
size_t EventLength(const uint8_t* p, size_t left) {
  // An unknown type has no payload, so its length is the 5-byte header; for EffectCommand it is 5
  // + 4 + the text's length + 1 for its terminator.
  if (left < kScriptHeaderSize) return 0;
  const ScriptEventLayout* layout = GetScriptEventLayout(p[0]);
  size_t at = kScriptHeaderSize;
  if (!layout) return at;
  for (int i = 0; i < layout->fieldCount; i++) {
    if (layout->fields[i] == ScriptField::Str) {
      const void* z = at < left ? std::memchr(p + at, 0, left - at) : nullptr;
      // No terminator before the end of the data: the event is incomplete.
      if (!z) return 0;
      at = static_cast<size_t>(static_cast<const uint8_t*>(z) - p) + 1;
    } else {
      at += static_cast<size_t>(ScriptFieldSize(layout->fields[i]));
      if (at > left) return 0;
    }
  }
  return at;
}

// Reads within the `len` bytes EventLength measured, which is why that length must be found first.
std::string EventLine(const uint8_t* p, size_t len) {
  float time;
  uint32_t u = GetU32(p + 1);
  std::memcpy(&time, &u, sizeof time);
  std::string s = FormatF32(time);
  const ScriptEventLayout* layout = GetScriptEventLayout(p[0]);
  // Printed as "Incorrect N" so that CompileLine writes the same header back.
  if (!layout) return s + " Incorrect " + std::to_string(p[0]);
  s += ' ';
  s += layout->name;
  size_t at = kScriptHeaderSize;
  char buf[32];
  for (int i = 0; i < layout->fieldCount; i++) {
    s += ' ';
    switch (layout->fields[i]) {
      case ScriptField::Wave6:
        for (int j = 0; j < 6; j++) {
          if (j) s += ' ';
          s += std::to_string(p[at + j]);
        }
        at += 6;
        break;
      case ScriptField::I8: s += std::to_string(int(int8_t(p[at]))); at += 1; break;
      case ScriptField::I32: s += std::to_string(int32_t(GetU32(p + at))); at += 4; break;
      case ScriptField::F32: {
        float f;
        uint32_t b = GetU32(p + at);
        std::memcpy(&f, &b, sizeof f);
        s += FormatF32(f);
        at += 4;
        break;
      }
      case ScriptField::Raw4:
        std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", p[at], p[at + 1], p[at + 2], p[at + 3]);
        s += buf;
        at += 4;
        break;
      case ScriptField::Str: {
        size_t n = std::strlen(reinterpret_cast<const char*>(p + at));
        s += QuoteText(p + at, n);
        at += n + 1;
        break;
      }
    }
  }
  (void)len;
  return s;
}

}  // namespace

bool CompileScriptText(std::string_view text, std::vector<uint8_t>& out,
                       std::vector<ScriptTextError>& errors,
                       std::vector<ScriptTextError>* warnings,
                       std::vector<ScriptTextEvent>* events) {
  // Only errors added by this call count toward the result; compiling goes on after an error so
  // every bad line is reported, and `out` keeps the bytes of the good lines.
  size_t before = errors.size();
  int lineNo = 0;
  size_t pos = 0;
  // The latest time so far and its line, for the order warning.
  std::optional<float> latest;
  int latestLine = 0;
  // `<=` also handles a last line without a newline; text ending in '\n' yields one more empty
  // line, which has no tokens and is skipped.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    lineNo++;
    pos = end + 1;
    std::vector<Token> tokens;
    std::string error;
    if (!Tokenize(line, tokens, error)) {
      errors.push_back({lineNo, error});
      continue;
    }
    if (tokens.empty()) continue;
    // The event's offset in `out`, taken before its bytes are appended.
    const size_t offset = out.size();
    std::optional<float> time;
    if (!CompileLine(tokens, out, error, time)) {
      errors.push_back({lineNo, error});
      continue;
    }
    if (!time) continue;
    if (events) events->push_back({offset, lineNo, *time});
    // `latest` only grows and equal times don't warn: for times 1, 3, 2, 2.5 both 2 and 2.5 are
    // flagged against the 3.
    if (latest && *time < *latest && warnings) {
      warnings->push_back(
          {lineNo, "event at " + FormatF32(*time) + " s comes after one at " + FormatF32(*latest) +
                       " s (line " + std::to_string(latestLine) +
                       "): events run in file order, so it runs late, right after that one"});
    }
    if (!latest || *time > *latest) {
      latest = *time;
      latestLine = lineNo;
    }
  }
  return errors.size() == before;
}

std::string FormatScriptErrors(const std::string& fileName,
                               const std::vector<ScriptTextError>& errors) {
  std::string s;
  for (const ScriptTextError& e : errors)
    s += fileName + ":" + std::to_string(e.line) + ": " + e.message + "\n";
  return s;
}

std::string DumpScript(const uint8_t* data, size_t size) {
  std::string s;
  size_t at = 0;
  while (at < size) {
    size_t len = EventLength(data + at, size - at);
    // An event cut short by the end of the data is kept as one raw line, so no byte is lost from
    // the text.
    if (len == 0) {
      // What is left can't be read as a whole event: keep it byte for byte.
      s += RawLine(data + at, size - at);
      s += '\n';
      break;
    }
    s += EventLine(data + at, len);
    s += '\n';
    at += len;
  }
  return s;
}

std::vector<ScriptEventInfo> ScanScript(const uint8_t* data, size_t size) {
  std::vector<ScriptEventInfo> events;
  size_t at = 0;
  // Fewer than 5 bytes left ends the scan with no entry for them; a cut-short event gets an entry
  // marked not whole and ends the scan, while an unknown type is marked neither known nor whole
  // and the scan goes on after its header.
  while (size - at >= static_cast<size_t>(kScriptHeaderSize)) {
    ScriptEventInfo e;
    e.offset = at;
    e.type = data[at];
    uint32_t u = GetU32(data + at + 1);
    std::memcpy(&e.time, &u, sizeof e.time);
    e.known = GetScriptEventLayout(e.type) != nullptr;
    const size_t len = EventLength(data + at, size - at);
    e.whole = e.known && len > 0;
    events.push_back(e);
    if (len == 0) break;
    at += len;
  }
  return events;
}

bool LooksLikeText(const uint8_t* data, size_t size) {
  // Empty data is not text; any control byte other than the blanks, or DEL, means binary, while
  // bytes from 0x80 up count as text.
  if (size == 0) return false;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = data[i];
    const bool blank = c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if ((c < 0x20 && !blank) || c == 0x7f) return false;
  }
  return true;
}

bool LoadFileBytes(const std::string& path, std::vector<uint8_t>& out, std::string* why) {
  // True only for ReadResult::Ok; the size is bounded by kMaxScriptFileBytes.
  return ReadShowFile(path.c_str(), &out, kMaxScriptFileBytes, "script", why) == ReadResult::Ok;
}

bool SaveFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Replaces any existing file; the result is the stream state after the write.
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  if (!o) return false;
  o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(o);
}
