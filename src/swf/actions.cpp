// Frame actions: the basic timeline actions (play, stop, frame and label
// jumps, set target) and the stack actions a timeline controller uses
// (push, pop, arithmetic, comparisons, jumps, variables, gotoFrame2). Other
// actions are skipped with one warning per movie naming the code.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "swf/player_impl.h"
#include "swf/reader.h"

namespace swf {

namespace {
// Actions run by one DoAction at most (a backward jump may loop for ever).
constexpr int kMaxActionsPerRun = 200000;
}  // namespace

// Undefined becomes "undefined" from version 7 and "" before it. An integral number below 1e15 in
// magnitude prints with no decimals (3.0 gives "3"); any other number keeps up to 15 significant
// digits (0.1 gives "0.1").
std::string ToText(const Value& v, int version) {
  switch (v.type) {
    case Value::Undefined: return version >= 7 ? "undefined" : "";
    case Value::Null: return "null";
    case Value::Bool: return v.number != 0 ? "true" : "false";
    case Value::String: return v.text;
    case Value::Number: {
      if (std::isnan(v.number)) return "NaN";
      if (std::isinf(v.number)) return v.number > 0 ? "Infinity" : "-Infinity";
      char buf[64];
      if (v.number == std::floor(v.number) && std::fabs(v.number) < 1e15)
        snprintf(buf, sizeof buf, "%.0f", v.number);
      else
        snprintf(buf, sizeof buf, "%.15g", v.number);
      return buf;
    }
  }
  return std::string();
}

// Strings are parsed with strtod, and trailing spaces are accepted. Empty text or text with other
// leftovers gives NaN from version 5 and 0 before it: "12 " gives 12, while "12a" gives NaN in
// version 6. Booleans keep their 0 or 1 in number.
double ToNumber(const Value& v, int version) {
  switch (v.type) {
    case Value::Undefined:
    case Value::Null: return version >= 7 ? NAN : 0.0;
    case Value::Bool:
    case Value::Number: return v.number;
    case Value::String: {
      const char* s = v.text.c_str();
      char* end = nullptr;
      double d = strtod(s, &end);
      while (end && *end == ' ') ++end;
      if (end == s || (end && *end)) return version >= 5 ? NAN : 0.0;
      return d;
    }
  }
  return 0;
}

namespace {

// From version 7 a string is true when it is non-empty, so "0" is true. Earlier versions convert
// it first, so "0" is false there. NaN is always false.
bool Truthy(const Value& v, int version) {
  if (v.type == Value::String && version >= 7) return !v.text.empty();
  double d = ToNumber(v, version);
  return d != 0 && !std::isnan(d);
}

// State of one DoAction run. target starts as owner and changes only through the set-target
// actions. The stack, constant pool and four registers live only as long as the run.
struct Machine {
  Player::Impl& player;
  std::shared_ptr<TimelineState> owner;
  std::shared_ptr<TimelineState> target;
  std::vector<Value> stack;
  std::vector<std::string> constants;
  Value registers[4];
  int version;

  // An empty stack yields Undefined, so a pop with nothing on the stack never stops the run.
  Value Pop() {
    if (stack.empty()) return Value();
    Value v = std::move(stack.back());
    stack.pop_back();
    return v;
  }
  void Push(Value v) {
    // A runaway push loop must not eat memory.
    if (stack.size() < 100000) stack.push_back(std::move(v));
  }
  double Num(const Value& v) const { return ToNumber(v, version); }
  std::string Text(const Value& v) const { return ToText(v, version); }

  // "path:name", "path.name" or "name" from the current target.
  std::shared_ptr<TimelineState> VariableOwner(const std::string& full, std::string* name) {
    // A colon wins over any dot: "a.b:c.d" splits at the colon into the path "a.b" and the name
    // "c.d".
    size_t colon = full.rfind(':');
    size_t split = colon != std::string::npos ? colon : full.rfind('.');
    if (split == std::string::npos) {
      *name = full;
      return target;
    }
    *name = full.substr(split + 1);
    // The path is resolved from the current target. A null result makes GetVariable return
    // Undefined and SetVariable do nothing.
    return player.Resolve(target, full.substr(0, split));
  }

  Value GetVariable(const std::string& full) {
    std::string name;
    auto t = VariableOwner(full, &name);
    if (!t) return Value();
    // GetVariable and SetVariable both pass the name through Lower, so the two build the key the
    // same way.
    auto it = t->variables.find(Lower(name));
    return it == t->variables.end() ? Value() : it->second;
  }

  void SetVariable(const std::string& full, Value v) {
    std::string name;
    auto t = VariableOwner(full, &name);
    if (t) t->variables[Lower(name)] = std::move(v);
  }

  // A frame given as a number (1-based) or as a label, optionally behind a
  // target path ("clip:label").
  void GotoValue(const Value& v, int bias, bool play) {
    // A string may carry a target path before its last colon, for example "clip:3".
    auto t = target;
    int frame = -1;
    if (v.type == Value::String) {
      std::string s = v.text;
      size_t colon = s.rfind(':');
      if (colon != std::string::npos) {
        t = player.Resolve(target, s.substr(0, colon));
        s = s.substr(colon + 1);
      }
      if (!t) return;
      char* end = nullptr;
      long n = strtol(s.c_str(), &end, 10);
      // Only a string that strtol reads to its end counts as a number. It is clamped to 0..1000000
      // and made 0-based, so "3" goes to frame 2, and "0" or "-5" become -1 and are dropped.
      if (!s.empty() && end && *end == 0) frame = static_cast<int>(std::clamp(n, 0L, 1000000L)) - 1;
      else if (t->timeline) frame = t->timeline->FindLabel(s);
      if (frame < 0) return;
    } else {
      double d = Num(v);
      if (std::isnan(d)) return;
      // A number is clamped and made 0-based without the frame < 0 check: 1 goes to frame 0, and 0
      // passes -1 plus bias to GotoFrame.
      frame = static_cast<int>(std::clamp(d, -1.0, 1e6)) - 1;
    }
    if (!t) return;
    player.GotoFrame(t, frame + bias, true);
    // The flag is set after the jump, so the play bit of gotoFrame2 decides the clip's state.
    t->playing = play;
  }

  void Run(const std::vector<uint8_t>& code);
};

// Each record is an opcode byte, followed by a u16 length when the code is 0x80 or above. Its
// payload is read through the sub-reader a while r skips exactly length bytes. A payload that is
// parsed short or long therefore never shifts the next record.
void Machine::Run(const std::vector<uint8_t>& code) {
  Reader r(code.data(), code.size());
  int executed = 0;
  while (r.left() > 0) {
    // Every record counts, jumps included, so a backward loop stops after kMaxActionsPerRun
    // records.
    if (++executed > kMaxActionsPerRun) {
      player.WarnOnce("frame actions run too long; stopped");
      return;
    }
    const uint8_t op = r.u8();
    if (op == 0) return;
    uint16_t length = op >= 0x80 ? r.u16() : 0;
    if (!r.ok() || length > r.left()) {
      player.WarnOnce("action record runs past the end of its actions");
      return;
    }
    Reader a(r.here(), length);
    r.skip(length);
    // Jump offsets count from the end of the current record. With next 10, offset -10 seeks to 0.
    // A target equal to code.size() is allowed and simply ends the loop.
    const size_t next = r.pos();
    auto branch = [&](int16_t offset) -> bool {
      int64_t to = static_cast<int64_t>(next) + offset;
      if (to < 0 || to > static_cast<int64_t>(code.size())) {
        player.WarnOnce("action jump leaves its actions");
        return false;
      }
      r.seek(static_cast<size_t>(to));
      return true;
    };
    // This is a snapshot taken before the action, so records after a set-target action use the new
    // target.
    auto tl = target;
    switch (op) {
      // Timeline control.
      case 0x04: if (tl) { player.GotoFrame(tl, tl->frame + 1, true); tl->playing = false; } break;
      case 0x05: if (tl) { player.GotoFrame(tl, tl->frame - 1, true); tl->playing = false; } break;
      case 0x06: if (tl) tl->playing = true; break;
      case 0x07: if (tl) tl->playing = false; break;
      case 0x08: case 0x09: break;  // quality toggle, stop sounds
      case 0x81:
        if (tl) {
          // The u16 operand is passed to GotoFrame as it stands.
          player.GotoFrame(tl, a.u16(), true);
          tl->playing = false;
        }
        break;
      case 0x8C:
        if (tl && tl->timeline) {
          // An unknown label leaves the clip where it is and playing as before.
          int f = tl->timeline->FindLabel(a.str());
          if (f >= 0) {
            player.GotoFrame(tl, f, true);
            tl->playing = false;
          }
        }
        break;
      case 0x8B: {
        std::string path = a.str();
        // Set-target paths are resolved from the owner, not from the current target. An empty path
        // returns to the owner.
        target = path.empty() ? owner : player.Resolve(owner, path);
        break;
      }
      case 0x20: {
        std::string path = Text(Pop());
        target = path.empty() ? owner : player.Resolve(owner, path);
        break;
      }
      case 0x8A: break;  // WaitForFrame: every frame is loaded
      // Pops one value and does nothing else.
      case 0x8D: Pop(); break;
      case 0x9F: {
        uint8_t flags = a.u8();
        // Flag bit 0x01 selects play and bit 0x02 announces a u16 bias that is added to the frame.
        int bias = (flags & 0x02) ? a.u16() : 0;
        GotoValue(Pop(), bias, flags & 0x01);
        break;
      }
      // Stack and constants.
      case 0x96:
        // One record may push many values. An unknown type fails the reader, which ends the loop.
        while (a.left() > 0 && a.ok()) {
          uint8_t type = a.u8();
          switch (type) {
            case 0: Push(Value::Str(a.str())); break;
            case 1: Push(Value::Num(a.f32())); break;
            case 2: { Value v; v.type = Value::Null; Push(v); break; }
            case 3: Push(Value()); break;
            case 4: { uint8_t n = a.u8(); Push(n < 4 ? registers[n] : Value()); break; }
            case 5: Push(Value::Boolean(a.u8() != 0)); break;
            case 6: Push(Value::Num(a.f64Swapped())); break;
            case 7: Push(Value::Num(static_cast<double>(a.s32()))); break;
            // Types 8 and 9 index the constant pool with one or two bytes. An index past the pool
            // pushes Undefined.
            case 8: { uint8_t n = a.u8(); Push(n < constants.size() ? Value::Str(constants[n]) : Value()); break; }
            case 9: { uint16_t n = a.u16(); Push(n < constants.size() ? Value::Str(constants[n]) : Value()); break; }
            default: a.fail(); break;
          }
        }
        break;
      case 0x88: {
        // A new pool replaces the old one. Reading stops early if the reader fails.
        constants.clear();
        uint16_t n = a.u16();
        for (uint16_t i = 0; i < n && a.ok(); ++i) constants.push_back(a.str());
        break;
      }
      case 0x17: Pop(); break;
      // Duplicating an empty stack pushes two Undefineds.
      case 0x4C: { Value v = Pop(); Push(v); Push(v); break; }
      case 0x4D: { Value x = Pop(), y = Pop(); Push(x); Push(y); break; }
      // Stores the top into a register without popping it. An empty stack stores Undefined.
      case 0x87: { uint8_t n = a.u8(); if (n < 4) registers[n] = stack.empty() ? Value() : stack.back(); break; }
      // Arithmetic and logic.
      case 0x0A: { double x = Num(Pop()), y = Num(Pop()); Push(Value::Num(y + x)); break; }
      case 0x0B: { double x = Num(Pop()), y = Num(Pop()); Push(Value::Num(y - x)); break; }
      case 0x0C: { double x = Num(Pop()), y = Num(Pop()); Push(Value::Num(y * x)); break; }
      case 0x0D: { double x = Num(Pop()), y = Num(Pop()); Push(Value::Num(y / x)); break; }
      case 0x3F: { double x = Num(Pop()), y = Num(Pop()); Push(Value::Num(std::fmod(y, x))); break; }
      // Compares numbers, so NaN is never equal to itself.
      case 0x0E: { double x = Num(Pop()), y = Num(Pop()); Push(Value::Boolean(y == x)); break; }
      // 0x48 compares bytewise when both operands are strings; otherwise, and for 0x0F always,
      // they are compared as numbers.
      case 0x0F: case 0x48: {
        Value x = Pop(), y = Pop();
        if (op == 0x48 && x.type == Value::String && y.type == Value::String) Push(Value::Boolean(y.text < x.text));
        else Push(Value::Boolean(Num(y) < Num(x)));
        break;
      }
      case 0x67: {
        Value x = Pop(), y = Pop();
        if (x.type == Value::String && y.type == Value::String) Push(Value::Boolean(y.text > x.text));
        else Push(Value::Boolean(Num(y) > Num(x)));
        break;
      }
      // Undefined and null equal only each other. Two strings compare as text, and any other pair
      // as numbers, so "5" equals 5.
      case 0x49: {
        Value x = Pop(), y = Pop();
        bool eq;
        bool xNone = x.type == Value::Undefined || x.type == Value::Null;
        bool yNone = y.type == Value::Undefined || y.type == Value::Null;
        if (xNone || yNone) eq = xNone && yNone;
        else if (x.type == Value::String && y.type == Value::String) eq = x.text == y.text;
        else eq = Num(x) == Num(y);
        Push(Value::Boolean(eq));
        break;
      }
      // Both operands are popped and evaluated; there is no short-circuit.
      case 0x10: { bool x = Truthy(Pop(), version), y = Truthy(Pop(), version); Push(Value::Boolean(x && y)); break; }
      case 0x11: { bool x = Truthy(Pop(), version), y = Truthy(Pop(), version); Push(Value::Boolean(x || y)); break; }
      case 0x12: Push(Value::Boolean(!Truthy(Pop(), version))); break;
      case 0x13: { std::string x = Text(Pop()), y = Text(Pop()); Push(Value::Boolean(x == y)); break; }
      case 0x29: { std::string x = Text(Pop()), y = Text(Pop()); Push(Value::Boolean(y < x)); break; }
      case 0x68: { std::string x = Text(Pop()), y = Text(Pop()); Push(Value::Boolean(y > x)); break; }
      // The length is the byte count of the text form.
      case 0x14: Push(Value::Num(static_cast<double>(Text(Pop()).size()))); break;
      case 0x21: { std::string x = Text(Pop()), y = Text(Pop()); Push(Value::Str(y + x)); break; }
      case 0x47: {
        Value x = Pop(), y = Pop();
        // Either operand being a string makes this a concatenation: "a" and 1 give "a1", while 1
        // and 2 give 3.
        if (x.type == Value::String || y.type == Value::String) Push(Value::Str(Text(y) + Text(x)));
        else Push(Value::Num(Num(y) + Num(x)));
        break;
      }
      // NaN becomes 0, and other values truncate toward zero: -2.7 gives -2.
      case 0x18: { double d = Num(Pop()); Push(Value::Num(std::isnan(d) ? 0 : std::trunc(d))); break; }
      case 0x4A: Push(Value::Num(Num(Pop()))); break;
      case 0x4B: Push(Value::Str(Text(Pop()))); break;
      case 0x50: Push(Value::Num(Num(Pop()) + 1)); break;
      case 0x51: Push(Value::Num(Num(Pop()) - 1)); break;
      case 0x30: {
        // A generator of the movie's own, restarted with it: the same movie
        // shows the same pictures.
        double max = Num(Pop());
        // A linear congruential step on player.random that wraps at 32 bits.
        player.random = player.random * 1103515245u + 12345u;
        uint32_t n = (player.random >> 16) & 0x7FFF;
        // n is 0..32767, and max is truncated by the cast: a max of 10.9 gives n % 10. A max below
        // 1 or at least 2^31 yields 0.
        Push(Value::Num(max >= 1 && max < 2147483648.0 ? n % static_cast<uint32_t>(max) : 0));
        break;
      }
      case 0x34: Push(Value::Num(std::floor(player.elapsed * 1000))); break;
      case 0x26: Pop(); break;  // trace
      // Control flow.
      case 0x99:
        // A jump out of range ends the whole run.
        if (!branch(a.s16())) return;
        break;
      case 0x9D: {
        int16_t offset = a.s16();
        // The offset is read before the condition is popped, and the jump happens only when the
        // condition is true.
        if (Truthy(Pop(), version) && !branch(offset)) return;
        break;
      }
      // Variables.
      case 0x1C: Push(GetVariable(Text(Pop()))); break;
      // The value is on top and the name below it. 0x3C stores the same way.
      case 0x1D: { Value v = Pop(); SetVariable(Text(Pop()), std::move(v)); break; }
      case 0x3C: { Value v = Pop(); SetVariable(Text(Pop()), std::move(v)); break; }
      case 0x41: {
        std::string name = Text(Pop());
        std::string n;
        auto t = VariableOwner(name, &n);
        // Declares the variable only when it is absent, so an existing value is kept.
        if (t && !t->variables.count(Lower(n))) t->variables[Lower(n)] = Value();
        break;
      }
      case 0x22: {  // GetProperty: frame numbers, position, alpha, visibility
        const double d = Num(Pop());
        // Indices outside 0..63 become -1. Known indices 0..21 other than 4, 5 and 13, or on an
        // unresolved target, give 0; any other index gives Undefined.
        const int index = d >= 0 && d < 64 ? static_cast<int>(d) : -1;
        std::string path = Text(Pop());
        auto t = path.empty() ? target : player.Resolve(target, path);
        Value v;
        if (t && index == 4) v = Value::Num(t->frame + 1);
        else if (t && index == 5) v = Value::Num(t->frameCount());
        else if (t && index == 13) v = Value::Str(t->name);
        else if (index >= 0 && index <= 21) v = Value::Num(0);
        Push(v);
        break;
      }
      // The payload has already been skipped, so the run continues with the next record after the
      // warning.
      default: {
        char buf[64];
        snprintf(buf, sizeof buf, "action 0x%02X is not played", op);
        player.WarnOnce(buf);
        break;
      }
    }
  }
}

}  // namespace

void Player::Impl::RunActions(const std::shared_ptr<TimelineState>& owner,
                              const std::vector<uint8_t>& code) {
  // Without a movie the version defaults to 10. Each call starts with an empty stack, pool and
  // registers.
  Machine m{*this, owner, owner, {}, {}, {}, movie ? movie->version : 10};
  m.Run(code);
}

}  // namespace swf
