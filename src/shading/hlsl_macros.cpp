// The size of HLSL text once its macros are expanded, measured by an
// expander of our own that gives up at a limit. glslang's preprocessor
// expands without any bound: "#define B A A", "#define C B B", ... doubles
// the text at each line, and forty lines of that stall it for ever.
//
// The expander follows the C rules closely enough to be an upper bound in
// practice: object-like and function-like macros (with # and ## and
// __VA_ARGS__), rescanning with hide sets (a macro is not expanded again
// inside its own expansion), #define and #undef in the order of the text.
// It does not evaluate conditionals: the text of every branch is counted,
// which can only make the measure larger. It never recurses, so its stack
// use does not depend on the input, and its work is bounded by the limit.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shading/hlsl_compiler.h"

namespace shading {

namespace {

bool IsIdentStart(char c) { return isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdent(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

struct Token {
  std::string_view text;
  int line = 0;          // physical line of the source (1-based)
  int logicalLine = 0;   // lines joined by a backslash share one
  int hide = 0;          // index of the token's hide set
  int param = -1;        // in a macro body: the parameter it stands for
  bool stringify = false;   // in a macro body: "#param"
  bool pasteAfter = false;  // in a macro body: "##" follows
};

// Splits text into preprocessing tokens (comments dropped, strings whole).
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  bool Next(Token* t) {
    for (;;) {
      if (i_ >= s_.size()) return false;
      const char c = s_[i_];
      if (c == '\n') {
        ++line_;
        ++logical_;
        ++i_;
      } else if (c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
        ++line_;  // a continued line: the same logical line
        i_ += 2;
      } else if (c == '\\' && i_ + 2 < s_.size() && s_[i_ + 1] == '\r' && s_[i_ + 2] == '\n') {
        ++line_;
        i_ += 3;
      } else if (isspace(static_cast<unsigned char>(c))) {
        ++i_;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        i_ += 2;
        while (i_ < s_.size() && !(s_[i_] == '*' && i_ + 1 < s_.size() && s_[i_ + 1] == '/')) {
          if (s_[i_] == '\n') {
            ++line_;
            ++logical_;
          }
          ++i_;
        }
        i_ = std::min(s_.size(), i_ + 2);
      } else {
        break;
      }
    }
    const size_t start = i_;
    const char c = s_[i_];
    if (IsIdentStart(c)) {
      while (i_ < s_.size() && IsIdent(s_[i_])) ++i_;
    } else if (isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i_ + 1 < s_.size() && isdigit(static_cast<unsigned char>(s_[i_ + 1])))) {
      ++i_;
      while (i_ < s_.size()) {
        const char d = s_[i_];
        if ((d == '+' || d == '-') && (s_[i_ - 1] == 'e' || s_[i_ - 1] == 'E')) ++i_;
        else if (IsIdent(d) || d == '.') ++i_;
        else break;
      }
    } else if (c == '"' || c == '\'') {
      ++i_;
      while (i_ < s_.size() && s_[i_] != c && s_[i_] != '\n') i_ += s_[i_] == '\\' ? 2 : 1;
      i_ = std::min(s_.size(), i_ + 1);
    } else if (s_.compare(i_, 2, "##") == 0) {
      i_ += 2;
    } else if (s_.compare(i_, 3, "...") == 0) {
      i_ += 3;
    } else {
      ++i_;
    }
    t->text = s_.substr(start, i_ - start);
    t->line = line_;
    t->logicalLine = logical_;
    t->hide = 0;
    return true;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
  int line_ = 1;
  int logical_ = 1;
};

struct Macro {
  bool function = false;
  bool paste = false;  // "##" in the body
  bool variadic = false;
  std::vector<std::string_view> params;
  std::vector<Token> body;
};

class Expander {
 public:
  Expander(const std::string& text, size_t limit) : lexer_(text), limit_(limit) {
    hideSets_.push_back({});
    // Work (tokens moved) is bounded too: macros that expand to nothing
    // still cost the preprocessor their expansion.
    workLimit_ = limit + 4096;
  }

  size_t Run(int* line) {
    Token t;
    while (Take(&t)) {
      if (over_) break;
      const int id = MacroId(t.text);
      if (id >= 0 && macros_[size_t(id)] && !Hidden(t.hide, id)) {
        if (Expand(t, id)) continue;
      }
      Emit(t);
    }
    if (line) *line = lastLine_;
    return over_ ? limit_ + 1 : size_;
  }

 private:
  // The next token: from what expansions pushed back, else from the text
  // (where directives are carried out).
  bool Take(Token* t) {
    if (over_) return false;
    if (!pending_.empty()) {
      *t = pending_.back();
      pending_.pop_back();
      return true;
    }
    for (;;) {
      Token s;
      if (!NextSource(&s)) return false;
      if (s.text == "#" && s.logicalLine != lastLogical_) {
        lastLogical_ = s.logicalLine;
        Directive(s.logicalLine);
        continue;
      }
      lastLogical_ = s.logicalLine;
      *t = s;
      return true;
    }
  }

  bool NextSource(Token* t) {
    if (haveAhead_) {
      *t = ahead_;
      haveAhead_ = false;
      return true;
    }
    return lexer_.Next(t);
  }

  // The tokens left on the directive's logical line.
  std::vector<Token> RestOfLine(int logicalLine) {
    std::vector<Token> out;
    Token t;
    while (NextSource(&t)) {
      if (t.logicalLine != logicalLine) {
        ahead_ = t;
        haveAhead_ = true;
        break;
      }
      out.push_back(t);
    }
    return out;
  }

  void Directive(int logicalLine) {
    std::vector<Token> rest = RestOfLine(logicalLine);
    if (rest.empty()) return;
    if (rest[0].text == "undef" && rest.size() >= 2) {
      const int id = MacroId(rest[1].text);
      if (id >= 0) macros_[size_t(id)].reset();
      return;
    }
    if (rest[0].text != "define" || rest.size() < 2 || !IsIdentStart(rest[1].text[0])) return;
    Macro m;
    size_t k = 2;
    // A parameter list only when "(" follows the name with no space.
    if (k < rest.size() && rest[k].text == "(" &&
        rest[k].text.data() == rest[1].text.data() + rest[1].text.size()) {
      m.function = true;
      for (++k; k < rest.size() && rest[k].text != ")"; ++k) {
        if (rest[k].text == ",") continue;
        if (rest[k].text == "...") m.variadic = true;
        else m.params.push_back(rest[k].text);
      }
      ++k;
    }
    for (; k < rest.size(); ++k) {
      Token b = rest[k];
      b.hide = 0;
      if (m.function && b.text == "#" && k + 1 < rest.size() && ParamIndex(m, rest[k + 1].text) >= 0) {
        b = rest[++k];
        b.param = ParamIndex(m, b.text);
        b.stringify = true;
      } else if (b.text == "##") {
        if (!m.body.empty()) m.body.back().pasteAfter = true;
        m.paste = true;
        continue;
      } else if (m.function) {
        b.param = ParamIndex(m, b.text);
      }
      m.body.push_back(b);
    }
    macros_[size_t(DefineId(rest[1].text))] = std::make_shared<const Macro>(std::move(m));
  }

  static int ParamIndex(const Macro& m, std::string_view name) {
    for (size_t i = 0; i < m.params.size(); ++i)
      if (m.params[i] == name) return int(i);
    if (m.variadic && name == "__VA_ARGS__") return int(m.params.size());
    return -1;
  }

  int MacroId(std::string_view name) const {
    if (name.empty() || !IsIdentStart(name[0])) return -1;
    auto it = ids_.find(name);
    return it == ids_.end() ? -1 : it->second;
  }

  int DefineId(std::string_view name) {
    auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    names_.emplace_back(name);
    const int id = int(macros_.size());
    macros_.emplace_back();
    ids_.emplace(names_.back(), id);
    return id;
  }

  bool Hidden(int set, int id) const {
    const std::vector<int>& s = hideSets_[size_t(set)];
    return std::binary_search(s.begin(), s.end(), id);
  }

  int Intern(std::vector<int> set) {
    auto it = hideIndex_.find(set);
    if (it != hideIndex_.end()) return it->second;
    const int index = int(hideSets_.size());
    hideSets_.push_back(set);
    hideIndex_.emplace(std::move(set), index);
    return index;
  }

  int With(int set, int id) {
    const uint64_t key = uint64_t(uint32_t(set)) << 32 | uint32_t(id);
    auto it = withCache_.find(key);
    if (it != withCache_.end()) return it->second;
    std::vector<int> s = hideSets_[size_t(set)];
    s.insert(std::upper_bound(s.begin(), s.end(), id), id);
    const int r = Intern(std::move(s));
    withCache_.emplace(key, r);
    return r;
  }

  int Common(int a, int b) {
    if (a == b) return a;
    const std::vector<int>& x = hideSets_[size_t(a)];
    const std::vector<int>& y = hideSets_[size_t(b)];
    std::vector<int> s;
    std::set_intersection(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(s));
    return Intern(std::move(s));
  }

  void Emit(const Token& t) {
    size_ += t.text.size() + 1;
    lastLine_ = t.line;
    if (size_ > limit_) over_ = true;
  }

  bool Spend(size_t n) {
    work_ += n;
    if (work_ > workLimit_) over_ = true;
    return !over_;
  }

  // Pushes `tokens` back so that the first is read next.
  void PushBack(std::vector<Token>& tokens) {
    if (!Spend(tokens.size())) return;
    for (size_t i = tokens.size(); i-- > 0;) pending_.push_back(tokens[i]);
  }

  // Replaces the macro name `t` (and its arguments) by its expansion, pushed
  // back to be read again. False when a function-like macro is not called.
  bool Expand(const Token& t, int id) {
    lastLine_ = t.line;
    // Held on to: a directive met while reading the arguments may define
    // the macro anew.
    const std::shared_ptr<const Macro> held = macros_[size_t(id)];
    const Macro& m = *held;
    std::vector<Token> out;
    if (!m.function) {
      const int hide = With(t.hide, id);
      if (!m.paste) {
        // Straight onto the pending tokens, last first.
        if (!Spend(m.body.size())) return true;
        for (size_t i = m.body.size(); i-- > 0;) {
          pending_.push_back(m.body[i]);
          pending_.back().hide = hide;
          pending_.back().line = t.line;
        }
        return true;
      }
      for (size_t i = 0; i < m.body.size(); ++i) {
        Token b = m.body[i];
        b.hide = hide;
        b.line = t.line;
        while (m.body[i].pasteAfter && i + 1 < m.body.size()) b.text = Paste(b.text, m.body[++i].text);
        b.pasteAfter = false;
        out.push_back(b);
      }
      PushBack(out);
      return true;
    }
    // A call needs "(" next; anything else leaves the name as it is.
    Token open;
    if (!Take(&open)) return false;
    if (open.text != "(") {
      pending_.push_back(open);
      return false;
    }
    std::vector<std::vector<Token>> args(1);
    int depth = 0;
    Token close;
    bool closed = false;
    while (Take(&close)) {
      if (!Spend(1)) return true;
      if (close.text == "(") ++depth;
      if (close.text == ")" && depth-- == 0) {
        closed = true;
        break;
      }
      // Commas at the outer level part the arguments, but those of the
      // variadic argument itself.
      if (close.text == "," && depth == 0 && !(m.variadic && args.size() > m.params.size())) {
        args.emplace_back();
        continue;
      }
      args.back().push_back(close);
    }
    if (!closed) return true;  // the text ends inside the call: nothing more to read
    const int hide = With(Common(t.hide, close.hide), id);
    static const std::vector<Token> kNone;
    auto argOf = [&](const Token& b) -> const std::vector<Token>& {
      return size_t(b.param) < args.size() ? args[size_t(b.param)] : kNone;
    };
    // Appends body token `b`: itself, its argument, or its argument as a string.
    auto append = [&](const Token& b) {
      if (b.param < 0) {
        Token c = b;
        c.hide = hide;
        c.line = t.line;
        out.push_back(c);
      } else if (b.stringify) {
        size_t n = 2;
        for (const Token& a : argOf(b)) n += a.text.size() + 1;
        std::string quoted(n, 's');
        quoted.front() = quoted.back() = '"';
        Token c = b;
        c.text = Stored(std::move(quoted));
        c.hide = hide;
        c.line = t.line;
        out.push_back(c);
      } else {
        const std::vector<Token>& arg = argOf(b);
        if (!Spend(arg.size())) return;
        for (const Token& a : arg) {
          Token c = a;
          c.line = t.line;
          out.push_back(c);
        }
      }
    };
    for (size_t i = 0; i < m.body.size() && !over_; ++i) {
      append(m.body[i]);
      // "a ## b ## c": the last token so far and the first of what follows
      // become one.
      while (m.body[i].pasteAfter && i + 1 < m.body.size() && !over_) {
        const size_t before = out.size();
        append(m.body[++i]);
        if (before > 0 && out.size() > before) {
          out[before - 1].text = Paste(out[before - 1].text, out[before].text);
          out[before - 1].hide = hide;
          out.erase(out.begin() + std::ptrdiff_t(before));
        }
      }
    }
    if (over_) return true;
    for (Token& o : out) {
      o.param = -1;
      o.stringify = false;
      o.pasteAfter = false;
    }
    PushBack(out);
    return true;
  }

  std::string_view Paste(std::string_view a, std::string_view b) {
    return Stored(std::string(a) + std::string(b));
  }

  std::string_view Stored(std::string s) {
    Spend(s.size() / 16 + 1);
    stored_.push_back(std::move(s));
    return stored_.back();
  }

  Lexer lexer_;
  size_t limit_;
  size_t workLimit_ = 0;
  size_t size_ = 0;
  size_t work_ = 0;
  bool over_ = false;
  int lastLine_ = 0;
  int lastLogical_ = 0;
  Token ahead_;
  bool haveAhead_ = false;
  std::vector<Token> pending_;  // back = read next
  std::vector<std::shared_ptr<const Macro>> macros_;  // null: not defined
  std::deque<std::string> names_;
  std::unordered_map<std::string_view, int> ids_;
  std::vector<std::vector<int>> hideSets_;
  std::map<std::vector<int>, int> hideIndex_;
  std::unordered_map<uint64_t, int> withCache_;
  std::deque<std::string> stored_;  // texts made by # and ##
};

}  // namespace

size_t HlslExpandedSize(const std::string& text, size_t limit, int* line) {
  Expander e(text, limit);
  return e.Run(line);
}

size_t HlslExpansionLimit(size_t sourceBytes) {
  return std::max<size_t>(kMinHlslExpansionBytes, sourceBytes * 2);
}

}  // namespace shading
