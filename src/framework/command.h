// Commands of effects and filters, and parameter descriptor tables.
//
// A command is a named action read from a definition file (or built in, like
// a filter's "FadeIn"): the show script names it, the object looks it up with
// FindCommand and acts on its verb and arguments.
//
// Parameters are described by ParamDesc tables ending with a row of kind
// PARAM_END. Values travel as the address of their bytes: one byte for
// CHECK_BOX, an int32 for COMBO_BOX, a float32 for SLIDER, the address of a
// zero-terminated text for EDIT_BOX.
//
// Script events carry exactly four value bytes, so they can never carry a
// text. SetParam implementations must decode the bytes with DecodeScriptParam
// (or the ParamValue readers after checking IsScriptSettable): an EDIT_BOX
// value arriving from a script is ignored, never followed as an address.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

class TiXmlElement;

struct Command {
  float time = -1.0f;           // the `time` text; -1 when absent (kept, unused)
  std::string name;             // what the script looks up
  std::string command;          // the verb the object executes
  int32_t argCount = 0;         // == args.size()
  std::vector<std::optional<std::string>> args;  // none for an <arg> without text

  // Argument i as a text, or null when it is none or i is out of range.
  const char* Arg(int i) const;
};

// Reads one <command> element: children name ("Unnamed"), command ("Unknown"),
// time (-1) and any number of arg. A null element gives the defaults.
Command ReadCommand(const TiXmlElement* element);
// Builds a command from texts (copied); time -1. A null entry in `args` is an
// argument without text.
Command MakeCommand(const char* name, const char* verb, const char* const* args, int argCount);
// Frees the command's texts; it is left as an empty command without arguments.
void DestroyCommand(Command& command);
// Reads every <command> child of the <commands> child of `parent`, in document
// order, appending to `list`. No <commands> element adds nothing.
void ReadCommands(const TiXmlElement* parent, std::vector<Command>& list);
// The first command of `list` whose name equals `name` regardless of case.
const Command* FindCommand(const std::vector<Command>& list, const char* name);

// ---------------------------------------------------------------------------
// Parameter descriptors

enum ParamKind : int32_t {
  PARAM_END = -1,
  CHECK_BOX = 0,
  EDIT_BOX = 1,
  COMBO_BOX = 2,
  SLIDER = 3,
};

constexpr int kParamNameSize = 16;    // 15 characters and the terminator
constexpr int kParamMaxOptions = 16;

struct ParamDesc {
  int32_t kind = PARAM_END;
  int32_t index = 0;
  char name[kParamNameSize] = {};
  bool flag = false;
  int32_t optionCount = 0;
  char options[kParamMaxOptions][kParamNameSize] = {};
  // Options past the first 16, for the rare row that lists more (the
  // cameras of a scene); labels cut to 15 characters like the others.
  std::vector<std::string> moreOptions;
};

// All the options of a row, the first 16 and any more.
int ParamOptionCount(const ParamDesc& d);
// Label of option i, or null outside 0..ParamOptionCount - 1.
const char* ParamOption(const ParamDesc& d, int i);

// One row. Names and option labels are cut to 15 characters; options beyond
// 16 are dropped; options are kept only for COMBO_BOX.
ParamDesc MakeParam(int32_t kind, int32_t index, const char* name, bool flag = true,
                    std::initializer_list<const char*> options = {});
// The record that ends a table.
ParamDesc ParamEnd();

// A table built at run time (e.g. from a definition file). Rows are numbered
// in the order they are added; Data() always ends with the end record.
class ParamTable {
 public:
  ParamTable() { rows_.push_back(ParamEnd()); }
  // Adds a row and returns its index.
  int Add(int32_t kind, const char* name, bool flag = true,
          std::initializer_list<const char*> options = {});
  // Adds a COMBO_BOX option to row `index` (ignored past 16 options or for
  // other kinds).
  void AddOption(int index, const char* label);
  const ParamDesc* Data() const { return rows_.data(); }
  int Count() const { return static_cast<int>(rows_.size()) - 1; }
  void Clear();

 private:
  std::vector<ParamDesc> rows_;
};

// Number of rows before the end record (0 for a null table).
int ParamCount(const ParamDesc* table);
// The row whose `index` equals `index`, or null (also for a null table).
const ParamDesc* FindParam(const ParamDesc* table, int index);

// Readers of a value's bytes by kind. The pointer must address at least the
// bytes of that kind (1 for a check box, 4 for the others); bytes are copied,
// so no alignment is required.
namespace ParamValue {
bool ReadCheckBox(const void* value);      // first byte only: non-zero is on
int32_t ReadComboBox(const void* value);   // little-endian int32
float ReadSlider(const void* value);       // float32
}  // namespace ParamValue

// Whether a script event's four value bytes can set a parameter of this kind.
// False for EDIT_BOX (a text cannot travel in four bytes) and for anything that
// is not a parameter kind.
bool IsScriptSettable(int32_t kind);

// A decoded script parameter value.
struct ScriptParam {
  int32_t kind = PARAM_END;
  bool checked = false;   // CHECK_BOX
  int32_t option = 0;     // COMBO_BOX
  float number = 0.0f;    // SLIDER
};

// Decodes the four value bytes of a script event for parameter `index` of
// `table`. Returns false (and leaves `out` alone) when the table has no such
// row, when the row is an EDIT_BOX (script values for texts are ignored), or
// when a COMBO_BOX value is not one of the row's options. `value` may be null,
// which is refused as well.
bool DecodeScriptParam(const ParamDesc* table, int index, const void* value, ScriptParam* out);
