/*
 * Parses Direct3D effect source into an EffectSource. Tokenize splits the text and Parser walks
 * its top-level statements, collecting parameters, samplers and techniques. In a copy of the text
 * it overwrites effect-only syntax with spaces: annotations, sampler_state blocks, techniques,
 * texture and string declarations, and the shared qualifier. What remains is HLSL with every
 * newline where it was. The first error stops parsing and reports a line number. ShaderSourceFor
 * adds a wrapper entry point when a compile statement passes arguments for uniform parameters, and
 * ConvertStates turns pass and sampler state assignments into numeric records through kStates and
 * the name tables.
 */
#include "shading/effect_file.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/numbers.h"
#include "render/gfx/d3d9types.h"
#include "shading/d3d_names.h"

namespace shading {
namespace {

// text is a copy of the source bytes [begin, end); line is the 1-based line where the token
// starts.
struct Token {
  enum Type { Ident, Number, String, Punct } type;
  std::string text;
  size_t begin, end;  // byte range in the source
  int line;
};

// Is compares exactly; IsNoCase ignores case, as effect keywords and state names do.
bool Is(const Token& t, const char* s) { return t.text == s; }
bool IsNoCase(const Token& t, const char* s) { return strcasecmp(t.text.c_str(), s) == 0; }

// Splits the source into tokens; comments and preprocessor lines are
// skipped (the preprocessor lines stay in the HLSL for glslang).
std::vector<Token> Tokenize(const std::string& s) {
  std::vector<Token> out;
  size_t i = 0, n = s.size();
  int line = 1;
  // Only a newline sets lineStart; whitespace and comments leave it alone, so an indented '#'
  // still starts a preprocessor line.
  bool lineStart = true;
  while (i < n) {
    char c = s[i];
    if (c == '\n') { line++; i++; lineStart = true; continue; }
    if (isspace(static_cast<unsigned char>(c))) { i++; continue; }
    // A line comment stops before its newline, so the next pass counts that line.
    if (c == '/' && i + 1 < n && s[i + 1] == '/') {
      while (i < n && s[i] != '\n') i++;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      i += 2;
      while (i < n && !(s[i] == '*' && i + 1 < n && s[i + 1] == '/')) {
        if (s[i] == '\n') line++;
        i++;
      }
      // An unterminated block comment consumes the rest of the input.
      i = i + 2 < n ? i + 2 : n;
      continue;
    }
    if (c == '#' && lineStart) {
      while (i < n && s[i] != '\n') {
        // A backslash before the newline continues the directive onto the next line, which is
        // still counted.
        if (s[i] == '\\' && i + 1 < n && s[i + 1] == '\n') { i++; line++; }
        i++;
      }
      continue;
    }
    lineStart = false;
    Token t;
    t.begin = i;
    t.line = line;
    if (isalpha(static_cast<unsigned char>(c)) || c == '_') {
      while (i < n && (isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) i++;
      t.type = Token::Ident;
    } else if (isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < n && isdigit(static_cast<unsigned char>(s[i + 1])))) {
      // Letters, digits and dots extend a number, so 4.0f and 0x1F are single tokens. A sign joins
      // only after e or E in a non-hex number: 1.5e-3 is one token, while 0x1E+2 splits into 0x1E,
      // + and 2.
      while (i < n && (isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.' ||
                       ((s[i] == '-' || s[i] == '+') && (s[i - 1] == 'e' || s[i - 1] == 'E') &&
                        !(s[t.begin] == '0' && t.begin + 1 < n && (s[t.begin + 1] == 'x' || s[t.begin + 1] == 'X')))))
        i++;
      t.type = Token::Number;
    } else if (c == '"') {
      i++;
      // A backslash skips the next character. A string also stops at the end of its line; if
      // unclosed, it ends before the newline with no closing quote.
      while (i < n && s[i] != '"' && s[i] != '\n') {
        if (s[i] == '\\' && i + 1 < n) i++;
        i++;
      }
      if (i < n && s[i] == '"') i++;
      t.type = Token::String;
    } else {
      // Every other character is a one-character token, so <= arrives as two tokens.
      i++;
      t.type = Token::Punct;
    }
    t.end = i;
    t.text = s.substr(t.begin, i - t.begin);
    out.push_back(t);
  }
  return out;
}

// Strips the quotes only when both ends carry one.
std::string Unquote(const std::string& s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// Walks the tokens once with the cursor pos_, filling out_ and blanking effect-only syntax in
// out_->hlsl, which starts as a copy of the whole text.
class Parser {
 public:
  Parser(const std::string& text, EffectSource* out) : src_(text), toks_(Tokenize(text)), out_(out) {
    out_->hlsl = text;
  }

  bool Run(std::string* error) {
    while (pos_ < toks_.size() && error_.empty()) Statement();
    if (!error_.empty()) {
      *error = error_;
      return false;
    }
    return true;
  }

 private:
  const Token* Peek(size_t ahead = 0) const {
    return pos_ + ahead < toks_.size() ? &toks_[pos_ + ahead] : nullptr;
  }
  bool PeekIs(const char* s, size_t ahead = 0) const {
    const Token* t = Peek(ahead);
    return t && Is(*t, s);
  }
  // Only the first message is kept. Its line is that of the current token, or of the last token at
  // end of input. Moving pos_ to the end stops every loop.
  void Fail(const std::string& what) {
    if (!error_.empty()) return;
    int line = pos_ < toks_.size() ? toks_[pos_].line : (toks_.empty() ? 1 : toks_.back().line);
    error_ = "line " + std::to_string(line) + ": " + what;
    pos_ = toks_.size();
  }
  bool Expect(const char* s) {
    if (PeekIs(s)) { pos_++; return true; }
    Fail(std::string("expected '") + s + "'" +
         (Peek() ? " before '" + Peek()->text + "'" : " at end of file"));
    return false;
  }
  // Replaces the source bytes [begin, end) with spaces, keeping newlines.
  void Blank(size_t begin, size_t end) {
    // Token offsets stay valid in out_->hlsl, because blanking changes bytes without moving any.
    for (size_t i = begin; i < end && i < out_->hlsl.size(); i++)
      if (out_->hlsl[i] != '\n') out_->hlsl[i] = ' ';
  }
  size_t TokEnd(size_t idx) const { return toks_[idx].end; }

  // Skips a balanced bracket group starting at the current token.
  void SkipGroup(const char* open, const char* close) {
    // The group must start at the current token: for { a { b } } the cursor ends after the last
    // brace. Without a matching close it runs to the end and fails.
    int depth = 0;
    while (pos_ < toks_.size()) {
      if (Is(toks_[pos_], open)) depth++;
      else if (Is(toks_[pos_], close)) {
        depth--;
        if (depth == 0) { pos_++; return; }
      }
      pos_++;
    }
    Fail(std::string("unbalanced '") + open + "'");
  }

  // < type name = value; ... >
  std::vector<Annotation> Annotations() {
    std::vector<Annotation> list;
    size_t start = pos_;
    if (!Expect("<")) return list;
    while (pos_ < toks_.size() && !PeekIs(">")) {
      Annotation a;
      a.type = toks_[pos_++].text;
      if (!Peek() || Peek()->type != Token::Ident) { Fail("annotation name expected"); break; }
      a.name = toks_[pos_++].text;
      if (!Expect("=")) break;
      std::string value;
      int depth = 0;
      // Value tokens are joined up to the ';' outside braces, with a space only between two
      // non-punctuation tokens. string UIName = "Light Dir"; yields Light Dir after Unquote, and
      // float2 r = {0, 1}; yields {0,1}.
      while (pos_ < toks_.size() && !(depth == 0 && PeekIs(";"))) {
        if (PeekIs("{")) depth++;
        if (PeekIs("}")) depth--;
        if (!value.empty() && toks_[pos_].type != Token::Punct &&
            toks_[pos_ - 1].type != Token::Punct)
          value += ' ';
        value += toks_[pos_++].text;
      }
      a.value = Unquote(value);
      list.push_back(a);
      if (!Expect(";")) break;
    }
    Expect(">");
    (void)start;
    return list;
  }

  void Statement() {
    const Token& t = toks_[pos_];
    // Technique keywords ignore case; their whole block is parsed and then blanked.
    if (IsNoCase(t, "technique") || IsNoCase(t, "technique9")) { Technique(); return; }
    // struct and typedef stay as HLSL: the parser skips to a body or ';', steps over the body,
    // then moves past the closing ';'.
    if (Is(t, "struct") || Is(t, "typedef")) {
      while (pos_ < toks_.size() && !PeekIs("{") && !PeekIs(";")) pos_++;
      if (PeekIs("{")) SkipGroup("{", "}");
      while (pos_ < toks_.size() && !PeekIs(";")) pos_++;
      pos_++;
      return;
    }
    if (Is(t, ";")) { pos_++; return; }
    // Find how the statement ends: ';' (declaration) or a '{' block.
    size_t start = pos_;
    int paren = 0;
    bool sawAssign = false, sawSamplerState = false;
    size_t k = pos_;
    // Scans ahead without moving pos_. A depth-0 '=' or sampler_state marks a declaration, and a
    // '<' before any '=' (annotations or template arguments) is stepped over whole.
    for (; k < toks_.size(); k++) {
      const Token& x = toks_[k];
      if (Is(x, "(")) paren++;
      else if (Is(x, ")")) paren--;
      else if (paren == 0 && Is(x, "=")) sawAssign = true;
      else if (paren == 0 && IsNoCase(x, "sampler_state")) sawSamplerState = true;
      else if (paren == 0 && Is(x, "<") && !sawAssign) {
        // annotation block (or a template argument list): step over it
        int d = 0;
        for (; k < toks_.size(); k++) {
          if (Is(toks_[k], "<")) d++;
          if (Is(toks_[k], ">") && --d == 0) break;
        }
        continue;
      }
      if (paren == 0 && (Is(x, ";") || Is(x, "{"))) break;
    }
    if (k >= toks_.size()) { Fail("unexpected end of file in a declaration"); return; }
    // A '{' with neither mark opens a function body, which stays in the HLSL. float4 c = {1, 0, 0,
    // 1}; also stops at '{', but sawAssign sends it to Declaration.
    if (Is(toks_[k], "{") && !sawAssign && !sawSamplerState) {
      // A function: its body is HLSL.
      pos_ = k;
      SkipGroup("{", "}");
      return;
    }
    pos_ = start;
    Declaration(sawSamplerState);
  }

  // Sets rows, columns and class from the lowercased type name. float4x3 gives 4 rows and 3
  // columns, float3 gives 1 row and 3 columns, and matrix gives 4 by 4. Textures, samplers and
  // strings get no shape, and an unknown name keeps 1 by 1 and the default class.
  static void TypeShape(const std::string& type, EffectParameter* p) {
    std::string t = type;
    for (char& c : t) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    p->rows = p->columns = 1;
    if (t.rfind("texture", 0) == 0) {
      p->rows = p->columns = 0;
      p->cls = t == "texture2d" ? EffectParameter::Texture2D
               : t == "texturecube" ? EffectParameter::TextureCube
               : t == "texture3d" ? EffectParameter::Texture3D
                                  : EffectParameter::TextureAny;
      return;
    }
    if (t.rfind("sampler", 0) == 0) { p->rows = p->columns = 0; p->cls = EffectParameter::Sampler; return; }
    if (t == "string") { p->rows = p->columns = 0; p->cls = EffectParameter::String; return; }
    if (t == "matrix") { p->rows = p->columns = 4; return; }
    if (t == "vector") { p->columns = 4; return; }
    static const char* bases[] = {"float", "half", "double", "int", "uint", "bool", "dword", "min16float", "min10float"};
    for (const char* b : bases) {
      size_t bl = strlen(b);
      if (t.compare(0, bl, b) != 0) continue;
      std::string rest = t.substr(bl);
      if (rest.empty()) return;
      int a = 0, c = 0;
      if (sscanf(rest.c_str(), "%dx%d", &a, &c) == 2) { p->rows = a; p->columns = c; return; }
      if (sscanf(rest.c_str(), "%d", &a) == 1) { p->columns = a; return; }
    }
  }

  void Declaration(bool samplerState) {
    size_t start = pos_;
    EffectParameter p;
    bool isStatic = false;
    static const char* qualifiers[] = {"uniform", "extern", "shared", "static", "const",
                                       "volatile", "row_major", "column_major"};
    // Qualifiers may repeat in any order until a non-qualifier appears. static only marks the
    // declaration as not being a parameter.
    for (;;) {
      bool q = false;
      for (const char* s : qualifiers) {
        if (PeekIs(s)) {
          if (Is(toks_[pos_], "static")) isStatic = true;
          // `shared` only concerns effect pools; glslang does not know it.
          if (Is(toks_[pos_], "shared")) Blank(toks_[pos_].begin, toks_[pos_].end);
          pos_++;
          q = true;
        }
      }
      if (!q) break;
    }
    if (!Peek() || Peek()->type != Token::Ident) { Fail("declaration expected"); return; }
    p.type = toks_[pos_++].text;
    // Numbers inside the angle brackets override the shape: vector<float, 3> gives 3 columns, and
    // matrix<float, 3, 4> gives 3 rows and 4 columns.
    if (PeekIs("<")) {  // vector<float, 4> / matrix<float, 4, 4>
      size_t b = pos_;
      SkipGroup("<", ">");
      std::vector<int> nums;
      for (size_t i = b; i < pos_; i++)
        if (toks_[i].type == Token::Number) nums.push_back(atoi(toks_[i].text.c_str()));
      TypeShape(p.type, &p);
      if (nums.size() == 1) p.columns = nums[0];
      if (nums.size() == 2) { p.rows = nums[0]; p.columns = nums[1]; }
    } else {
      TypeShape(p.type, &p);
    }
    if (!Peek() || Peek()->type != Token::Ident) {
      // e.g. a bare `float4;` or a construct we do not know: leave it to HLSL.
      while (pos_ < toks_.size() && !PeekIs(";")) pos_++;
      pos_++;
      return;
    }
    p.name = toks_[pos_++].text;
    if (PeekIs("[")) {
      pos_++;
      if (Peek() && Peek()->type == Token::Number) {
        // The size is read in base 0, so [0x10] is 16. A size that is not a number literal leaves
        // arraySize at its default.
        long long n = strtoll(Peek()->text.c_str(), nullptr, 0);
        if (n < 0 || n > kMaxParameterFloats) {
          Fail("array " + p.name + "[" + Peek()->text + "] is too large");
          return;
        }
        p.arraySize = int(n);
      }
      while (pos_ < toks_.size() && !PeekIs("]")) pos_++;
      Expect("]");
    }
    if (p.cls == EffectParameter::Numeric && (p.rows < 1 || p.rows > 4 || p.columns < 1 ||
                                              p.columns > 4)) {
      Fail(p.type + " " + p.name + ": vectors and matrices have 1 to 4 rows and columns");
      return;
    }
    // Computed in 64 bits so the product cannot wrap: float4x4 m[64] holds 16 × 64 = 1024 values.
    if (int64_t(p.rows) * p.columns * std::max(1, p.arraySize) > kMaxParameterFloats) {
      Fail(p.name + " holds more than " + std::to_string(kMaxParameterFloats) + " values");
      return;
    }
    // register(...) bindings are skipped; any other identifier becomes the semantic, and the last
    // one wins.
    while (PeekIs(":")) {
      pos_++;
      if (PeekIs("register")) {
        pos_++;
        if (PeekIs("(")) SkipGroup("(", ")");
      } else if (Peek() && Peek()->type == Token::Ident) {
        p.semantic = toks_[pos_++].text;
      }
    }
    if (PeekIs("<")) {
      size_t b = toks_[pos_].begin;
      p.annotations = Annotations();
      // Annotations are blanked from '<' through '>'.
      Blank(b, toks_[pos_ - 1].end);
    }
    EffectSampler sampler;
    if (PeekIs("=")) {
      size_t eq = pos_;
      pos_++;
      if (samplerState && PeekIs("sampler_state")) {
        pos_++;
        sampler.name = p.name;
        SamplerBlock(&sampler);
        // The sampler_state initializer is blanked from '=' through its closing brace, while the
        // sampler's declaration stays in the HLSL.
        Blank(toks_[eq].begin, toks_[pos_ - 1].end);
      } else {
        int depth = 0;
        bool neg = false;
        // Collects number tokens in order, negated when the previous token is '-': {-1, 0.5} gives
        // -1 and 0.5. It stops at a depth-0 ';' or ',', so a second declarator is not read.
        while (pos_ < toks_.size() && !(depth == 0 && (PeekIs(";") || PeekIs(",")))) {
          const Token& x = toks_[pos_];
          if (Is(x, "{") || Is(x, "(")) depth++;
          if (Is(x, "}") || Is(x, ")")) depth--;
          if (x.type == Token::Number) {
            float v = SaturateToFloat(strtod(x.text.c_str(), nullptr));
            p.initialValue.push_back(neg ? -v : v);
          } else if (Is(x, "true") || Is(x, "false")) {
            p.initialValue.push_back(Is(x, "true") ? 1.0f : 0.0f);
          } else if (x.type == Token::String && p.cls == EffectParameter::String) {
            // A string parameter's value is kept as an unnamed string annotation.
            p.annotations.push_back({"string", "", Unquote(x.text)});
          }
          neg = Is(x, "-");
          pos_++;
        }
      }
    }
    while (pos_ < toks_.size() && !PeekIs(";")) pos_++;  // further declarators are HLSL's
    if (pos_ >= toks_.size()) { Fail("expected ';'"); return; }
    size_t semi = pos_++;
    // Static variables stay in the HLSL and are not recorded as parameters.
    if (isStatic) return;
    bool objectOnly = p.cls == EffectParameter::Texture2D || p.cls == EffectParameter::TextureCube ||
                      p.cls == EffectParameter::Texture3D || p.cls == EffectParameter::TextureAny ||
                      p.cls == EffectParameter::String;
    // Texture and string declarations are removed entirely from the HLSL; sampler and numeric
    // declarations stay.
    if (objectOnly) Blank(toks_[start].begin, TokEnd(semi));
    if (p.cls == EffectParameter::Sampler) {
      // A sampler with no sampler_state block is recorded under its parameter name, with no
      // states.
      if (sampler.name.empty()) sampler.name = p.name;
      out_->samplers.push_back(sampler);
    }
    out_->parameters.push_back(p);
  }

  // sampler_state { Texture = <t>; MinFilter = Linear; ... }
  void SamplerBlock(EffectSampler* s) {
    // Texture = <t> sets the sampler's texture name to t, since Assignment removes the brackets.
    // Every other assignment is kept as a state for ConvertStates.
    if (!Expect("{")) return;
    while (pos_ < toks_.size() && !PeekIs("}")) {
      StateAssignment a;
      if (!Assignment(&a)) return;
      // A temporary token, so IsNoCase can compare the state name.
      if (IsNoCase(Token{Token::Ident, a.name, 0, 0, 0}, "Texture"))
        s->texture = a.value;
      else
        s->states.push_back(a);
    }
    Expect("}");
  }

  // Name [ '[' index ']' ] = value ;   value kept as text, brackets of
  // <name> and (name) removed.
  bool Assignment(StateAssignment* a) {
    if (!Peek() || Peek()->type != Token::Ident) { Fail("state name expected"); return false; }
    a->line = Peek()->line;
    a->name = toks_[pos_++].text;
    if (PeekIs("[")) {
      pos_++;
      // Without an index, a->index keeps its default, which ConvertStates treats as none when
      // negative.
      if (Peek() && Peek()->type == Token::Number) a->index = atoi(Peek()->text.c_str());
      while (pos_ < toks_.size() && !PeekIs("]")) pos_++;
      if (!Expect("]")) return false;
    }
    if (!Expect("=")) return false;
    std::string v;
    int depth = 0;
    // Tokens join up to ';' or '}' at depth 0, with a space only between two non-punctuation
    // tokens. ColorArg1 = Texture | Complement; gives Texture|Complement, and Texture =
    // <diffuseMap>; gives diffuseMap once the brackets go.
    while (pos_ < toks_.size() && !(depth == 0 && (PeekIs(";") || PeekIs("}")))) {
      const Token& x = toks_[pos_++];
      if (Is(x, "(") || Is(x, "{")) depth++;
      if (Is(x, ")") || Is(x, "}")) depth--;
      if (!v.empty() && x.type != Token::Punct && toks_[pos_ - 2].type != Token::Punct) v += ' ';
      v += x.text;
    }
    if (!Expect(";")) return false;
    if (v.size() >= 2 && ((v.front() == '<' && v.back() == '>') || (v.front() == '(' && v.back() == ')')))
      v = v.substr(1, v.size() - 2);
    a->value = v;
    return true;
  }

  // Accepts compile vs_2_0 VS(1, true), which gives profile vs_2_0, function VS and arguments 1
  // and true. It also accepts NULL or 0, each optionally in parentheses. Arguments split at
  // depth-0 commas and are joined without spaces.
  void ShaderAssignment(ShaderBinding* b) {
    b->present = true;
    b->line = Peek() ? Peek()->line : 0;
    if (PeekIs("(")) pos_++;  // (compile ...) or (NULL)
    if (Peek() && (IsNoCase(*Peek(), "NULL") || Is(*Peek(), "0"))) {
      b->isNull = true;
      pos_++;
    } else if (PeekIs("compile")) {
      pos_++;
      if (!Peek() || Peek()->type != Token::Ident) { Fail("shader profile expected"); return; }
      b->profile = toks_[pos_++].text;
      if (!Peek() || Peek()->type != Token::Ident) { Fail("shader function expected"); return; }
      b->function = toks_[pos_++].text;
      if (!Expect("(")) return;
      std::string arg;
      int depth = 0;
      while (pos_ < toks_.size() && !(depth == 0 && PeekIs(")"))) {
        const Token& x = toks_[pos_++];
        if (Is(x, "(")) depth++;
        if (Is(x, ")")) depth--;
        if (depth == 0 && Is(x, ",")) {
          b->args.push_back(arg);
          arg.clear();
          continue;
        }
        arg += x.text;
      }
      if (!arg.empty()) b->args.push_back(arg);
      Expect(")");
    } else {
      Fail("only 'compile <profile> <function>(...)' or NULL shaders are supported");
      return;
    }
    if (PeekIs(")")) pos_++;
    Expect(";");
  }

  // Passes hold shader assignments (VertexShader or PixelShader followed by '=') and state
  // assignments. Once parsed, the whole technique, including an optional trailing ';', is blanked.
  void Technique() {
    size_t begin = toks_[pos_].begin;
    pos_++;
    EffectTechnique tech;
    if (Peek() && Peek()->type == Token::Ident) tech.name = toks_[pos_++].text;
    if (PeekIs("<")) tech.annotations = Annotations();
    if (!Expect("{")) return;
    while (pos_ < toks_.size() && !PeekIs("}")) {
      if (!IsNoCase(toks_[pos_], "pass")) { Fail("expected 'pass' in technique"); return; }
      pos_++;
      EffectPass pass;
      if (Peek() && Peek()->type == Token::Ident) pass.name = toks_[pos_++].text;
      if (PeekIs("<")) pass.annotations = Annotations();
      if (!Expect("{")) return;
      while (pos_ < toks_.size() && !PeekIs("}")) {
        if (Peek() && (IsNoCase(*Peek(), "VertexShader") || IsNoCase(*Peek(), "PixelShader")) &&
            PeekIs("=", 1)) {
          bool vs = IsNoCase(*Peek(), "VertexShader");
          pos_ += 2;
          ShaderAssignment(vs ? &pass.vertexShader : &pass.pixelShader);
          continue;
        }
        StateAssignment a;
        if (!Assignment(&a)) return;
        pass.states.push_back(a);
      }
      if (!Expect("}")) return;
      tech.passes.push_back(pass);
    }
    if (!Expect("}")) return;
    if (PeekIs(";")) pos_++;
    Blank(begin, toks_[pos_ - 1].end);
    out_->techniques.push_back(tech);
  }

  // Refers to the caller's text; toks_ and every offset come from it.
  const std::string& src_;
  std::vector<Token> toks_;
  EffectSource* out_;
  size_t pos_ = 0;
  std::string error_;
};

// --- state values ----------------------------------------------------------

using Named = shading::NamedValue;
// Chooses how ConvertValue turns a state's text into a number.
enum ValueKind { kBool, kDword, kFloat, kZBuffer, kCmp, kBlend, kBlendOp, kCull, kFill, kShade,
                 kTexOp, kTexArg, kFilter, kAddress, kColorWrite };

// Name tables map each name, without its D3D prefix, to the value it stands for.
const Named kCmpNames[] = {{"NEVER", 1}, {"LESS", 2}, {"EQUAL", 3}, {"LESSEQUAL", 4},
                           {"GREATER", 5}, {"NOTEQUAL", 6}, {"GREATEREQUAL", 7}, {"ALWAYS", 8}};
const Named kBlendNames[] = {{"ZERO", 1}, {"ONE", 2}, {"SRCCOLOR", 3}, {"INVSRCCOLOR", 4},
                             {"SRCALPHA", 5}, {"INVSRCALPHA", 6}, {"DESTALPHA", 7},
                             {"INVDESTALPHA", 8}, {"DESTCOLOR", 9}, {"INVDESTCOLOR", 10},
                             {"SRCALPHASAT", 11}, {"BOTHSRCALPHA", 12}, {"BOTHINVSRCALPHA", 13},
                             {"BLENDFACTOR", 14}, {"INVBLENDFACTOR", 15}};
const Named kBlendOpNames[] = {{"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}};
const Named kCullNames[] = {{"NONE", 1}, {"CW", 2}, {"CCW", 3}};
const Named kFillNames[] = {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}};
const Named kShadeNames[] = {{"FLAT", 1}, {"GOURAUD", 2}, {"PHONG", 3}};
const Named kZNames[] = {{"FALSE", 0}, {"TRUE", 1}, {"USEW", 2}};
const Named kBoolNames[] = {{"FALSE", 0}, {"TRUE", 1}};
const Named kTexArgNames[] = {{"DIFFUSE", 0}, {"CURRENT", 1}, {"TEXTURE", 2}, {"TFACTOR", 3},
                              {"SPECULAR", 4}, {"TEMP", 5}, {"CONSTANT", 6},
                              {"COMPLEMENT", 0x10}, {"ALPHAREPLICATE", 0x20}};
const Named kFilterNames[] = {{"NONE", 0}, {"POINT", 1}, {"LINEAR", 2}, {"ANISOTROPIC", 3},
                              {"PYRAMIDALQUAD", 6}, {"GAUSSIANQUAD", 7}};
const Named kAddressNames[] = {{"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4},
                               {"MIRRORONCE", 5}};
const Named kColorWriteNames[] = {{"RED", 1}, {"GREEN", 2}, {"BLUE", 4}, {"ALPHA", 8}};

// Links an effect state name to its record kind, its Direct3D state number and how its value is
// read.
struct StateDef {
  const char* name;
  StateRecord::Kind kind;
  uint32_t state;
  ValueKind value;
};

// Searched case-insensitively by ConvertStates; a name missing here draws a warning.
const StateDef kStates[] = {
    {"ZENABLE", StateRecord::Render, D3DRS_ZENABLE, kZBuffer},
    {"ZWRITEENABLE", StateRecord::Render, D3DRS_ZWRITEENABLE, kBool},
    {"ZFUNC", StateRecord::Render, D3DRS_ZFUNC, kCmp},
    {"FILLMODE", StateRecord::Render, D3DRS_FILLMODE, kFill},
    {"SHADEMODE", StateRecord::Render, D3DRS_SHADEMODE, kShade},
    {"ALPHATESTENABLE", StateRecord::Render, D3DRS_ALPHATESTENABLE, kBool},
    {"ALPHAREF", StateRecord::Render, D3DRS_ALPHAREF, kDword},
    {"ALPHAFUNC", StateRecord::Render, D3DRS_ALPHAFUNC, kCmp},
    {"ALPHABLENDENABLE", StateRecord::Render, D3DRS_ALPHABLENDENABLE, kBool},
    {"SRCBLEND", StateRecord::Render, D3DRS_SRCBLEND, kBlend},
    {"DESTBLEND", StateRecord::Render, D3DRS_DESTBLEND, kBlend},
    {"BLENDOP", StateRecord::Render, D3DRS_BLENDOP, kBlendOp},
    {"CULLMODE", StateRecord::Render, D3DRS_CULLMODE, kCull},
    {"DITHERENABLE", StateRecord::Render, D3DRS_DITHERENABLE, kBool},
    {"FOGENABLE", StateRecord::Render, D3DRS_FOGENABLE, kBool},
    {"FOGCOLOR", StateRecord::Render, D3DRS_FOGCOLOR, kDword},
    {"SPECULARENABLE", StateRecord::Render, D3DRS_SPECULARENABLE, kBool},
    {"LIGHTING", StateRecord::Render, D3DRS_LIGHTING, kBool},
    {"STENCILENABLE", StateRecord::Render, D3DRS_STENCILENABLE, kBool},
    {"TEXTUREFACTOR", StateRecord::Render, D3DRS_TEXTUREFACTOR, kDword},
    {"BLENDFACTOR", StateRecord::Render, D3DRS_BLENDFACTOR, kDword},
    {"COLORWRITEENABLE", StateRecord::Render, D3DRS_COLORWRITEENABLE, kColorWrite},
    {"POINTSIZE", StateRecord::Render, D3DRS_POINTSIZE, kFloat},
    {"POINTSIZE_MIN", StateRecord::Render, D3DRS_POINTSIZE_MIN, kFloat},
    {"POINTSIZE_MAX", StateRecord::Render, D3DRS_POINTSIZE_MAX, kFloat},
    {"POINTSPRITEENABLE", StateRecord::Render, D3DRS_POINTSPRITEENABLE, kBool},
    {"POINTSCALEENABLE", StateRecord::Render, D3DRS_POINTSCALEENABLE, kBool},
    {"POINTSCALE_A", StateRecord::Render, D3DRS_POINTSCALE_A, kFloat},
    {"POINTSCALE_B", StateRecord::Render, D3DRS_POINTSCALE_B, kFloat},
    {"POINTSCALE_C", StateRecord::Render, D3DRS_POINTSCALE_C, kFloat},
    {"SCISSORTESTENABLE", StateRecord::Render, D3DRS_SCISSORTESTENABLE, kBool},
    {"SEPARATEALPHABLENDENABLE", StateRecord::Render, D3DRS_SEPARATEALPHABLENDENABLE, kBool},
    {"SRCBLENDALPHA", StateRecord::Render, D3DRS_SRCBLENDALPHA, kBlend},
    {"DESTBLENDALPHA", StateRecord::Render, D3DRS_DESTBLENDALPHA, kBlend},
    {"BLENDOPALPHA", StateRecord::Render, D3DRS_BLENDOPALPHA, kBlendOp},
    {"DEPTHBIAS", StateRecord::Render, D3DRS_DEPTHBIAS, kFloat},
    {"SLOPESCALEDEPTHBIAS", StateRecord::Render, D3DRS_SLOPESCALEDEPTHBIAS, kFloat},
    {"SRGBWRITEENABLE", StateRecord::Render, D3DRS_SRGBWRITEENABLE, kBool},
    {"ADDRESSU", StateRecord::Sampler, D3DSAMP_ADDRESSU, kAddress},
    {"ADDRESSV", StateRecord::Sampler, D3DSAMP_ADDRESSV, kAddress},
    {"ADDRESSW", StateRecord::Sampler, D3DSAMP_ADDRESSW, kAddress},
    {"BORDERCOLOR", StateRecord::Sampler, D3DSAMP_BORDERCOLOR, kDword},
    {"MAGFILTER", StateRecord::Sampler, D3DSAMP_MAGFILTER, kFilter},
    {"MINFILTER", StateRecord::Sampler, D3DSAMP_MINFILTER, kFilter},
    {"MIPFILTER", StateRecord::Sampler, D3DSAMP_MIPFILTER, kFilter},
    {"MIPMAPLODBIAS", StateRecord::Sampler, D3DSAMP_MIPMAPLODBIAS, kFloat},
    {"MAXMIPLEVEL", StateRecord::Sampler, D3DSAMP_MAXMIPLEVEL, kDword},
    {"MAXANISOTROPY", StateRecord::Sampler, D3DSAMP_MAXANISOTROPY, kDword},
    {"SRGBTEXTURE", StateRecord::Sampler, D3DSAMP_SRGBTEXTURE, kBool},
    {"COLOROP", StateRecord::TextureStage, D3DTSS_COLOROP, kTexOp},
    {"COLORARG0", StateRecord::TextureStage, D3DTSS_COLORARG0, kTexArg},
    {"COLORARG1", StateRecord::TextureStage, D3DTSS_COLORARG1, kTexArg},
    {"COLORARG2", StateRecord::TextureStage, D3DTSS_COLORARG2, kTexArg},
    {"ALPHAOP", StateRecord::TextureStage, D3DTSS_ALPHAOP, kTexOp},
    {"ALPHAARG0", StateRecord::TextureStage, D3DTSS_ALPHAARG0, kTexArg},
    {"ALPHAARG1", StateRecord::TextureStage, D3DTSS_ALPHAARG1, kTexArg},
    {"ALPHAARG2", StateRecord::TextureStage, D3DTSS_ALPHAARG2, kTexArg},
    {"RESULTARG", StateRecord::TextureStage, D3DTSS_RESULTARG, kTexArg},
    {"TEXCOORDINDEX", StateRecord::TextureStage, D3DTSS_TEXCOORDINDEX, kDword},
    {"TEXTURETRANSFORMFLAGS", StateRecord::TextureStage, D3DTSS_TEXTURETRANSFORMFLAGS, kDword},
    {"BUMPENVMAT00", StateRecord::TextureStage, D3DTSS_BUMPENVMAT00, kFloat},
    {"BUMPENVMAT01", StateRecord::TextureStage, D3DTSS_BUMPENVMAT01, kFloat},
    {"BUMPENVMAT10", StateRecord::TextureStage, D3DTSS_BUMPENVMAT10, kFloat},
    {"BUMPENVMAT11", StateRecord::TextureStage, D3DTSS_BUMPENVMAT11, kFloat},
    {"BUMPENVLSCALE", StateRecord::TextureStage, D3DTSS_BUMPENVLSCALE, kFloat},
    {"BUMPENVLOFFSET", StateRecord::TextureStage, D3DTSS_BUMPENVLOFFSET, kFloat},
};

// Matches case-insensitively after dropping a D3D prefix up to the first underscore. D3DBLEND_ONE
// becomes ONE, and D3DTOP_MODULATEALPHA_ADDCOLOR becomes MODULATEALPHA_ADDCOLOR.
template <size_t N>
bool LookUp(const Named (&table)[N], const std::string& word, uint32_t* v) {
  // Effect files may write the Direct3D constant's full name (D3DBLEND_ONE).
  std::string w = word;
  size_t us = w.find('_');
  if (strncasecmp(w.c_str(), "D3D", 3) == 0 && us != std::string::npos) w = w.substr(us + 1);
  for (const Named& n : table)
    if (strcasecmp(n.name, w.c_str()) == 0) { *v = n.value; return true; }
  return false;
}

// Base 0 accepts 0x1F and leading-zero octal, and trailing text such as in 1.5 fails. Narrowing to
// 32 bits turns -1 into 0xFFFFFFFF.
bool ParseNumber(const std::string& s, uint32_t* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  long long x = strtoll(s.c_str(), &end, 0);
  if (!end || *end != '\0') return false;
  *v = static_cast<uint32_t>(x);
  return true;
}

bool ConvertValue(ValueKind kind, const std::string& text, uint32_t* v) {
  std::string s = text;
  switch (kind) {
    case kFloat: {
      if (s.empty()) return false;
      // The float's bit pattern is stored, as float render states expect.
      float f = ParseFloat(s.c_str());
      memcpy(v, &f, 4);
      return true;
    }
    // Plain DWORD states try a number first, then TRUE or FALSE; every named kind tries its names
    // first.
    case kDword: return ParseNumber(s, v) || LookUp(kBoolNames, s, v);
    case kBool: return LookUp(kBoolNames, s, v) || ParseNumber(s, v);
    case kZBuffer: return LookUp(kZNames, s, v) || ParseNumber(s, v);
    case kCmp: return LookUp(kCmpNames, s, v) || ParseNumber(s, v);
    case kBlend: return LookUp(kBlendNames, s, v) || ParseNumber(s, v);
    case kBlendOp: return LookUp(kBlendOpNames, s, v) || ParseNumber(s, v);
    case kCull: return LookUp(kCullNames, s, v) || ParseNumber(s, v);
    case kFill: return LookUp(kFillNames, s, v) || ParseNumber(s, v);
    case kShade: return LookUp(kShadeNames, s, v) || ParseNumber(s, v);
    case kTexOp: return LookUp(shading::kTextureOpNames, s, v) || ParseNumber(s, v);
    case kFilter: return LookUp(kFilterNames, s, v) || ParseNumber(s, v);
    case kAddress: return LookUp(kAddressNames, s, v) || ParseNumber(s, v);
    case kTexArg:
    case kColorWrite: {
      // Flags joined with '|': "Texture | Complement", "RED|GREEN|BLUE".
      uint32_t acc = 0;
      size_t p = 0;
      while (p <= s.size()) {
        size_t bar = s.find('|', p);
        std::string part = s.substr(p, bar == std::string::npos ? std::string::npos : bar - p);
        while (!part.empty() && isspace(static_cast<unsigned char>(part.back()))) part.pop_back();
        while (!part.empty() && isspace(static_cast<unsigned char>(part[0]))) part.erase(0, 1);
        uint32_t x;
        bool ok = kind == kTexArg ? LookUp(kTexArgNames, part, &x) : LookUp(kColorWriteNames, part, &x);
        if (!ok && !ParseNumber(part, &x)) return false;
        acc |= x;
        if (bar == std::string::npos) break;
        p = bar + 1;
      }
      *v = acc;
      return true;
    }
  }
  return false;
}

}  // namespace

// Annotation names ignore case, unlike FindParameter and FindSampler below; each returns the first
// match or null.
const Annotation* EffectParameter::FindAnnotation(const std::string& n) const {
  for (const auto& a : annotations)
    if (strcasecmp(a.name.c_str(), n.c_str()) == 0) return &a;
  return nullptr;
}

const EffectParameter* EffectSource::FindParameter(const std::string& n) const {
  for (const auto& p : parameters)
    if (p.name == n) return &p;
  return nullptr;
}

const EffectSampler* EffectSource::FindSampler(const std::string& n) const {
  for (const auto& s : samplers)
    if (s.name == n) return &s;
  return nullptr;
}

bool ParseEffect(const std::string& text, EffectSource* out, std::string* error) {
  *out = EffectSource();
  Parser p(text, out);
  return p.Run(error);
}

bool ShaderSourceFor(const EffectSource& fx, const ShaderBinding& b, std::string* hlsl,
                     std::string* entry, std::string* error) {
  *hlsl = fx.hlsl;
  *entry = b.function;
  // Without compile arguments, the blanked source and the function itself are used as they are.
  if (b.args.empty()) return true;
  // The compile call fixes the function's `uniform` parameters: generate an
  // entry point that passes the literals and forwards everything else.
  std::vector<Token> toks = Tokenize(fx.hlsl);
  for (size_t i = 0; i + 1 < toks.size(); i++) {
    if (toks[i].text != b.function || toks[i + 1].text != "(") continue;
    if (i == 0 || toks[i - 1].type != Token::Ident) continue;  // a call, not a definition
    // Return type: the identifiers before the name on this declaration.
    size_t r = i - 1;
    // Walks back over identifiers on the name's line, stopping at return, so float4 PS( gives
    // float4.
    while (r > 0 && toks[r - 1].type == Token::Ident && toks[r - 1].line == toks[i].line &&
           toks[r - 1].text != "return")
      r--;
    std::string retType = fx.hlsl.substr(toks[r].begin, toks[i - 1].end - toks[r].begin);
    // Parameters, split at depth-0 commas.
    size_t k = i + 2;
    int depth = 0;
    std::vector<std::vector<size_t>> params(1);
    for (; k < toks.size(); k++) {
      if (toks[k].text == "(") depth++;
      if (toks[k].text == ")") {
        if (depth == 0) break;
        depth--;
      }
      if (depth == 0 && toks[k].text == ",") { params.emplace_back(); continue; }
      params.back().push_back(k);
    }
    // An unclosed parameter list ends the search, which reports the function as not found.
    if (k >= toks.size()) break;
    size_t afterParams = k + 1;
    // Function semantic: ": COLOR" before the body.
    std::string semantic;
    // Only the single token after ':' is kept as the function's semantic.
    if (afterParams + 1 < toks.size() && toks[afterParams].text == ":")
      semantic = " : " + toks[afterParams + 1].text;
    if (afterParams < toks.size() && toks[afterParams].text == ";") continue;  // prototype
    std::string sig, call;
    size_t argIndex = 0;
    for (const auto& p : params) {
      if (p.empty()) continue;
      // A parameter is uniform only if its first token is uniform. Each uniform parameter takes
      // the next compile argument, in parentheses, in parameter order; the other parameters become
      // wrapper parameters forwarded by name.
      bool isUniform = toks[p[0]].text == "uniform";
      // The parameter name: the last identifier before ':' or '='.
      std::string name;
      for (size_t t : p) {
        if (toks[t].text == ":" || toks[t].text == "=") break;
        if (toks[t].type == Token::Ident) name = toks[t].text;
      }
      if (!call.empty()) call += ", ";
      if (isUniform) {
        if (argIndex >= b.args.size()) {
          *error = "line " + std::to_string(b.line) + ": too few arguments for " + b.function;
          return false;
        }
        call += "(" + b.args[argIndex++] + ")";
      } else {
        if (!sig.empty()) sig += ", ";
        sig += fx.hlsl.substr(toks[p.front()].begin, toks[p.back()].end - toks[p.front()].begin);
        call += name;
      }
    }
    // The argument count must equal the uniform parameter count exactly.
    if (argIndex != b.args.size()) {
      *error = "line " + std::to_string(b.line) + ": " + std::to_string(b.args.size()) +
               " arguments given to " + b.function + ", which has " + std::to_string(argIndex) +
               " uniform parameters";
      return false;
    }
    // The name joins the function and its arguments, with non-alphanumerics turned to '_'. For
    // float4 PS(float2 uv : TEXCOORD0, uniform float s) : COLOR and argument 0.5, it appends
    // float4 tarn_entry_PS0_5(float2 uv : TEXCOORD0) : COLOR { return PS(uv, (0.5)); }.
    std::string name = "tarn_entry_" + b.function;
    for (const auto& a : b.args)
      for (char c : a) name += isalnum(static_cast<unsigned char>(c)) ? c : '_';
    *entry = name;
    // A void function gets no return in its wrapper.
    bool isVoid = retType.size() >= 4 && retType.compare(retType.size() - 4, 4, "void") == 0;
    *hlsl += "\n" + retType + " " + name + "(" + sig + ")" + semantic + " { " +
             (isVoid ? "" : "return ") + b.function + "(" + call + "); }\n";
    return true;
  }
  *error = "line " + std::to_string(b.line) + ": function " + b.function + " not found";
  return false;
}

void ConvertStates(const std::vector<StateAssignment>& in, int samplerStage, StateList* out,
                   std::vector<std::string>* warnings) {
  for (const StateAssignment& a : in) {
    const StateDef* def = nullptr;
    // A linear search of kStates. warnings may be null, which drops the messages.
    for (const StateDef& d : kStates)
      if (strcasecmp(d.name, a.name.c_str()) == 0) def = &d;
    if (!def) {
      // Bound by the effect runtime itself.
      if (strcasecmp(a.name.c_str(), "Texture") == 0 || strcasecmp(a.name.c_str(), "Sampler") == 0)
        continue;
      if (warnings)
        warnings->push_back("line " + std::to_string(a.line) + ": state " + a.name +
                            " is not supported");
      continue;
    }
    uint32_t v = 0;
    if (!ConvertValue(def->value, a.value, &v)) {
      if (warnings)
        warnings->push_back("line " + std::to_string(a.line) + ": value '" + a.value +
                            "' of " + a.name + " is not understood");
      continue;
    }
    // An explicit [index] wins; otherwise render states use 0, and sampler and texture-stage
    // states use samplerStage. Non-render stages outside 0..15 are dropped without a warning, and
    // render records always carry stage 0.
    int stage = a.index >= 0 ? a.index : (def->kind == StateRecord::Render ? 0 : samplerStage);
    if (def->kind != StateRecord::Render && (stage < 0 || stage > 15)) continue;
    out->push_back({def->kind, def->kind == StateRecord::Render ? 0 : stage, def->state, v});
  }
}

}  // namespace shading
