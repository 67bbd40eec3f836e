/*
 * Builds commands from XML definition elements or from plain strings, and finds them by name
 * without regard to case. It also keeps parameter tables: arrays of ParamDesc rows with fixed-size
 * labels, ended by a PARAM_END row. ParamTable keeps that end row last, so Add inserts before it
 * and Clear puts it back. A script value arrives as four raw bytes. DecodeScriptParam finds the
 * row by its index, refuses texts and choices that are out of range, and reads the bytes in the
 * way the row's kind says.
 */
#include "framework/command.h"

#include <tinyxml.h>

#include <cstring>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/xml.h"

// Returns null both for an index outside the list and for an argument stored without text.
const char* Command::Arg(int i) const {
  if (i < 0 || i >= static_cast<int>(args.size()) || !args[i]) return nullptr;
  return args[i]->c_str();
}

Command ReadCommand(const TiXmlElement* element) {
  Command c;
  c.name = XmlText(element, "name", "Unnamed");
  c.command = XmlText(element, "command", "Unknown");
  c.time = XmlFloat(element, "time", -1.0f);
  if (element) {
    for (const TiXmlNode* arg = element->FirstChild("arg"); arg; arg = arg->NextSibling("arg")) {
      // Only element children named "arg" count; the argument is its text.
      if (!arg->ToElement()) continue;
      // Only the first child is examined. An arg whose first child is not text still takes its
      // slot as an empty entry, so the positions of later arguments don't shift.
      const TiXmlNode* text = arg->FirstChild();
      if (text && text->ToText())
        c.args.emplace_back(std::string(text->Value()));
      else
        c.args.emplace_back(std::nullopt);
    }
  }
  // argCount mirrors args.size() and must be kept in step whenever args changes.
  c.argCount = static_cast<int32_t>(c.args.size());
  return c;
}

// A null name or verb becomes an empty string. Null entries keep their place as empty slots, so
// argCount equals the given count when args is non-null, and 0 otherwise.
Command MakeCommand(const char* name, const char* verb, const char* const* args, int argCount) {
  Command c;
  c.name = name ? name : "";
  c.command = verb ? verb : "";
  if (args && argCount > 0) {
    c.args.reserve(argCount);
    for (int i = 0; i < argCount; i++) {
      if (args[i])
        c.args.emplace_back(std::string(args[i]));
      else
        c.args.emplace_back(std::nullopt);
    }
  }
  c.argCount = static_cast<int32_t>(c.args.size());
  return c;
}

void DestroyCommand(Command& command) {
  command.name.clear();
  command.command.clear();
  command.args.clear();
  command.args.shrink_to_fit();
  command.argCount = 0;
  command.time = -1.0f;
}

// Appends without clearing list. Only the command children of the first commands element are read.
void ReadCommands(const TiXmlElement* parent, std::vector<Command>& list) {
  if (!parent) return;
  const TiXmlElement* commands = parent->FirstChildElement("commands");
  if (!commands) return;
  for (const TiXmlElement* e = commands->FirstChildElement("command"); e;
       e = e->NextSiblingElement("command"))
    list.push_back(ReadCommand(e));
}

// The first match wins when names repeat. The returned pointer points into the vector and becomes
// invalid if the vector reallocates.
const Command* FindCommand(const std::vector<Command>& list, const char* name) {
  if (!name) return nullptr;
  for (const Command& c : list)
    if (CompareNoCase(c.name.c_str(), name) == 0) return &c;
  return nullptr;
}

// ---------------------------------------------------------------------------

namespace {
// Zero-fills first, then copies at most kParamNameSize - 1 bytes, so the label always ends in a
// terminator and a longer name is cut.
void CopyLabel(char (&dst)[kParamNameSize], const char* src) {
  std::memset(dst, 0, sizeof dst);
  if (!src) return;
  size_t n = std::strlen(src);
  if (n > kParamNameSize - 1) n = kParamNameSize - 1;
  std::memcpy(dst, src, n);
}
}  // namespace

ParamDesc MakeParam(int32_t kind, int32_t index, const char* name, bool flag,
                    std::initializer_list<const char*> options) {
  ParamDesc d;
  d.kind = kind;
  d.index = index;
  CopyLabel(d.name, name);
  d.flag = flag;
  if (kind == COMBO_BOX) {
    for (const char* o : options) {
      // Options beyond kParamMaxOptions are dropped without a warning.
      if (d.optionCount >= kParamMaxOptions) break;
      CopyLabel(d.options[d.optionCount++], o);
    }
  }
  return d;
}

ParamDesc ParamEnd() {
  ParamDesc d;
  d.kind = PARAM_END;
  d.index = -1;
  return d;
}

int ParamTable::Add(int32_t kind, const char* name, bool flag,
                    std::initializer_list<const char*> options) {
  // The index is the count before the insert, so rows are numbered from 0 in the order they are
  // added. Inserting at end() - 1 requires the end row to be present.
  int index = Count();
  rows_.insert(rows_.end() - 1, MakeParam(kind, index, name, flag, options));
  return index;
}

void ParamTable::AddOption(int index, const char* label) {
  if (index < 0 || index >= Count()) return;
  ParamDesc& d = rows_[index];
  if (d.kind != COMBO_BOX || d.optionCount >= kParamMaxOptions) return;
  CopyLabel(d.options[d.optionCount++], label);
}

void ParamTable::Clear() {
  rows_.clear();
  rows_.push_back(ParamEnd());
}

int ParamCount(const ParamDesc* table) {
  if (!table) return 0;
  int n = 0;
  while (table[n].kind != PARAM_END) n++;
  return n;
}

// Matches the index field, not the row's position.
const ParamDesc* FindParam(const ParamDesc* table, int index) {
  if (!table) return nullptr;
  for (const ParamDesc* d = table; d->kind != PARAM_END; d++)
    if (d->index == index) return d;
  return nullptr;
}

namespace ParamValue {
bool ReadCheckBox(const void* value) {
  return value && *static_cast<const unsigned char*>(value) != 0;
}

int32_t ReadComboBox(const void* value) {
  if (!value) return 0;
  const unsigned char* b = static_cast<const unsigned char*>(value);
  // Assembles the value as little-endian, whatever the host's byte order or alignment: bytes 02 00
  // 00 00 give 2, and FF FF FF FF give -1.
  uint32_t u = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return static_cast<int32_t>(u);
}

float ReadSlider(const void* value) {
  if (!value) return 0.0f;
  // Reinterprets the same four bytes as an IEEE float: bytes 00 00 80 3F give 0x3F800000, which is
  // 1.0f.
  uint32_t u = static_cast<uint32_t>(ReadComboBox(value));
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}
}  // namespace ParamValue

bool IsScriptSettable(int32_t kind) {
  return kind == CHECK_BOX || kind == COMBO_BOX || kind == SLIDER;
}

int ParamOptionCount(const ParamDesc& d) {
  return d.optionCount + static_cast<int>(d.moreOptions.size());
}

const char* ParamOption(const ParamDesc& d, int i) {
  if (i < 0) return nullptr;
  // Indices past the fixed array go to moreOptions: with optionCount 3, i = 4 returns
  // moreOptions[1].
  if (i < d.optionCount && i < kParamMaxOptions) return d.options[i];
  const size_t more = static_cast<size_t>(i - d.optionCount);
  return more < d.moreOptions.size() ? d.moreOptions[more].c_str() : nullptr;
}

bool DecodeScriptParam(const ParamDesc* table, int index, const void* value, ScriptParam* out) {
  const ParamDesc* d = FindParam(table, index);
  // An unknown index, a null value or a null out returns false without logging. out is written
  // only on success.
  if (!d || !value || !out) return false;
  if (!IsScriptSettable(d->kind)) {
    LogPrintf("WAR: Parameter %d (%s) takes a text and can't be set from the script\n", index,
              d->name);
    return false;
  }
  ScriptParam p;
  p.kind = d->kind;
  switch (d->kind) {
    case CHECK_BOX: p.checked = ParamValue::ReadCheckBox(value); break;
    case COMBO_BOX:
      p.option = ParamValue::ReadComboBox(value);
      // A table that lists its options only accepts one of them.
      if (d->optionCount > 0 && (p.option < 0 || p.option >= ParamOptionCount(*d))) {
        LogPrintf("WAR: Option %d out of range for parameter %d (%s)\n", p.option, index,
                  d->name);
        return false;
      }
      break;
    case SLIDER: p.number = ParamValue::ReadSlider(value); break;
  }
  *out = p;
  return true;
}
