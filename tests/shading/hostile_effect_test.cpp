// Effect files that ask for too much: parameters of gigabytes, and code
// nested deeper than glslang's recursion survives (also when macros hide
// the nesting). Each is refused with its line and reason, quickly.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "shading/effect_file.h"
#include "shading/hlsl_compiler.h"

namespace {
using namespace shading;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(HostileEffect, ParameterSizesHaveLimits) {
  struct Case {
    std::string declaration;
    const char* error;  // "" = parses
  } cases[] = {
      {"float4x4 Big[100000000];", "line 1: array Big[100000000] is too large"},
      {"float4x4 Big[4097];", "line 1: Big holds more than 65536 values"},
      {"vector<float, 2000000000> V;", "line 1: vector V: vectors and matrices have 1 to 4 rows and columns"},
      {"float2000000000x3 M;", "line 1: float2000000000x3 M: vectors and matrices have 1 to 4 rows and columns"},
      {"static const float T[0x7fffffff] = {0};", "line 1: array T[0x7fffffff] is too large"},
      {"float Neg[-1];", ""},  // a number token is not negative: glslang reports it
      {"float4 Palette[64] : VAR1;", ""},
      {"matrix<float, 4, 4> World;", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declaration);
    EffectSource fx;
    std::string error;
    bool ok = ParseEffect(c.declaration + "\ntechnique T { pass P { } }\n", &fx, &error);
    EXPECT_EQ(ok, std::string(c.error).empty());
    EXPECT_EQ(error, c.error);
    for (const EffectParameter& p : fx.parameters) EXPECT_LE(p.FloatCount(), kMaxParameterFloats);
  }
}

TEST(HostileEffect, NestingIsMeasuredAndBoundedBeforeGlslang) {
  HlslCompiler::SetCacheEnabled(false);
  auto pixel = [](const std::string& body) {
    return "float4 Main(float2 uv : TEXCOORD0) : COLOR\n{\n" + body + "\n}\n";
  };
  struct Case {
    const char* what;
    std::string source;
    bool compiles;
  } cases[] = {
      {"modest nesting", pixel("float x = " + Repeat("(", 40) + "uv.x" + Repeat(")", 40) +
                               ";\n" + Repeat("{", 40) + Repeat("}", 40) +
                               "\nreturn float4(x, 0, 0, 1);"), true},
      {"20 000 parentheses", pixel("return float4(" + Repeat("(", 20000) + "1" + Repeat(")", 20000) +
                                   ", 0, 0, 1);"), false},
      {"braces", pixel(Repeat("{", 20000) + Repeat("}", 20000) + "return 0;"), false},
      {"an operator chain", pixel("float x = uv.x" + Repeat(" + uv.x", 20000) + "; return x;"), false},
      {"unary minus", pixel("float x = " + Repeat("-", 20000) + "uv.x; return x;"), false},
      {"else if", pixel("float x = 0;" + Repeat(" if (uv.x > 0.5) x = 1; else", 5000) +
                        " x = 2; return x;"), false},
      {"nesting in a macro", "#define P4 ((((\n#define P16 P4 P4 P4 P4\n#define P256 P16 P16 P16 P16 "
                             "P16 P16 P16 P16 P16 P16 P16 P16 P16 P16 P16 P16\n" +
                                 pixel("return float4(P256 P256 P256 P256 1" + Repeat(")", 4096) +
                                       ", 0, 0, 1);"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    CompileResult r = HlslCompiler::Compile(c.source, "Main", "ps_2_0", "deep.fx");
    EXPECT_EQ(r.ok, c.compiles);
    if (!c.compiles) {
      ASSERT_FALSE(r.errors.empty());
      EXPECT_NE(r.errors[0].find(" levels deep, over the limit of 512"), std::string::npos)
          << r.errors[0];
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  // Statements one after another are not nesting.
  EXPECT_LT(HlslNestingDepth(pixel(Repeat("uv.x += 1;\n", 5000))), 10);
  int line = 0;
  EXPECT_EQ(HlslNestingDepth("a;\nb = (((c)));\n", &line), 5);  // 1 + "=" + 3 brackets
  EXPECT_EQ(line, 2);
}

}  // namespace

// glslang crashes (a null read in growGlobalUniformBlock) on a global
// declared twice with two types; found by fuzzing the effect compiler.
TEST(HostileEffect, GlobalsDeclaredTwiceAreRefusedBeforeGlslang) {
  HlslCompiler::SetCacheEnabled(false);
  const std::string main = "\nfloat4 Main(float2 uv : TEXCOORD0) : COLOR { return uv.xyxy; }\n";
  struct Case {
    std::string globals;
    const char* error;  // "" = compiles
  } cases[] = {
      {"float ALPHA;\nfloat4 ALPHA;", "line 2: ALPHA is declared twice"},
      {"float A, B;\nfloat B;", "line 2: B is declared twice"},
      {"static const float K[2] = {1, 2};\nfloat K;", "line 2: K is declared twice"},
      // Semantics, registers, initial values, prototypes and overloads are
      // not second declarations.
      {"float Time : TIME;\nfloat Wave : TIME;\nsampler2D S : register(s0);\n"
       "float4 C = float4(1, 2, 3, 4);\nfloat f(float x);\nfloat f(float x) { return x; }\n"
       "float f(float2 x) { return x.x; }\nstruct P { float a; };",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.globals);
    std::string name;
    int line = 0;
    std::string source = c.globals + main;
    EXPECT_EQ(FindRedeclaredGlobal(source, &name, &line), std::string(c.error) != "");
    CompileResult r = HlslCompiler::Compile(source, "Main", "ps_2_0", "twice.fx");
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0]);
    } else {
      ASSERT_FALSE(r.ok);
      ASSERT_FALSE(r.errors.empty());
      EXPECT_EQ(r.errors[0], c.error);
    }
  }
}

// glslang crashes in acceptParameterDeclaration on "r(float2 [ T0)"; also
// found by fuzzing. Brackets that do not match are refused first.
TEST(HostileEffect, MismatchedBracketsAreRefusedBeforeGlslang) {
  HlslCompiler::SetCacheEnabled(false);
  EXPECT_EQ(FindMismatchedBracket("float f(float2 a[2]) { return a[0].x; }"), 0);
  EXPECT_EQ(FindMismatchedBracket("// (\n\"[\" a /* { */"), 0);
  EXPECT_EQ(FindMismatchedBracket("a\nsampler2D r(float2 [ T0){la}"), 2);
  EXPECT_EQ(FindMismatchedBracket("{\n(\n"), 2);
  CompileResult r = HlslCompiler::Compile(
      "\nsampler2D r(float2  [ T0){la}\nfloat4 Main() : COLOR { return 0; }\n", "Main", "ps_2_0",
      "brackets.fx");
  ASSERT_FALSE(r.ok);
  ASSERT_FALSE(r.errors.empty());
  EXPECT_EQ(r.errors[0], "line 2: brackets do not match");
}

// glslang takes a NUL byte for the end of the text and crashes on the
// half-read declaration (found by fuzzing: "float Weights[5\0\0] = {...}").
TEST(HostileEffect, ANulByteIsRefusedBeforeGlslang) {
  HlslCompiler::SetCacheEnabled(false);
  std::string source =
      "float4 Main() : COLOR { return 0; }\nstatic const float W[5] = { 0.1, 0.2, 0.3, 0.4, 0.5 };\n";
  source.insert(source.find("[5") + 2, std::string(8, '\0'));
  CompileResult r = HlslCompiler::Compile(source, "Main", "ps_2_0", "nul.fx");
  ASSERT_FALSE(r.ok);
  ASSERT_FALSE(r.errors.empty());
  EXPECT_EQ(r.errors[0], "line 2: a NUL byte in the shader source");
}

// glslang crashes in remapEntryPointIO on an entry point's parameter with a
// type and a semantic but no name (found by fuzzing).
TEST(HostileEffect, AParameterWithoutANameIsRefusedBeforeGlslang) {
  HlslCompiler::SetCacheEnabled(false);
  EXPECT_EQ(FindUnnamedParameter("void f(float4 p : POSITION, float : TEXCOORD0) {}"), 1);
  EXPECT_EQ(FindUnnamedParameter("void f(\nin float2 : TEXCOORD0) {}"), 2);
  // Named parameters, semantics elsewhere and the conditional operator pass.
  EXPECT_EQ(FindUnnamedParameter("struct S { float4 p : POSITION; };\n"
                                 "sampler2D s : register(s0);\n"
                                 "float4 f(in float2 uv : TEXCOORD0, uniform float k) : COLOR\n"
                                 "{ return g(uv.x > 0 ? k : 1, k ? 1 : 0); } // (a : b)\n"
                                 "string n = \"(a : b)\";"),
            0);
  CompileResult r = HlslCompiler::Compile(
      "float4 Main(float4 p : POSITION, float : TEXCOORD0) : POSITION { return p; }\n", "Main",
      "vs_2_0", "unnamed.fx");
  ASSERT_FALSE(r.ok);
  ASSERT_FALSE(r.errors.empty());
  EXPECT_EQ(r.errors[0], "line 1: a parameter without a name");
}

// "#define A1 A0 A0", "#define A2 A1 A1", ...: forty such lines stall
// glslang's preprocessor. The expansion is measured first, by an expander
// that stops at the limit.
static std::string Doubling(const std::string& first, const std::string& twice, int lines) {
  std::string s = "#define A0 " + first + "\n";
  for (int i = 1; i < lines; ++i) {
    std::string prev = "A" + std::to_string(i - 1);
    std::string body = twice;
    for (size_t at; (at = body.find('@')) != std::string::npos;) body.replace(at, 1, prev);
    s += "#define A" + std::to_string(i) + " " + body + "\n";
  }
  return s;
}

TEST(HostileEffect, MacrosThatExpandWithoutEndAreRefusedBeforeGlslang) {
  HlslCompiler::SetCacheEnabled(false);
  const std::string main =
      "float4 Main(float2 uv : TEXCOORD0) : COLOR { return float4(X, 0, 0, 1); }\n";
  struct Case {
    const char* what;
    std::string source;
    bool compiles;
  } cases[] = {
      {"a doubling chain", Doubling("uv.x", "@ + @", 48) + "#define X A47\n" + main, false},
      {"a chain of empty macros", "#define E\n" + Doubling("E", "@ @", 48) + "#define X A47 uv.x\n" + main,
       false},
      {"a doubling function", "#define F(x) x + x\n#define X " + Repeat("F(", 40) + "uv.x" + Repeat(")", 40) +
                                  "\n" + main,
       false},
      // What shaders do with macros stays well inside the limit.
      {"a short chain", Doubling("uv.x", "@ + @", 8) + "#define X A7\n" + main, true},
      {"a macro used a thousand times",
       "#define W(v) (v * 0.5 + 0.25)\n"
       "float4 Main(float2 uv : TEXCOORD0) : COLOR { float x = 0;\n" +
           Repeat("x += W(uv.x);\n", 1000) + "return float4(x, 0, 0, 1); }\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    CompileResult r = HlslCompiler::Compile(c.source, "Main", "ps_2_0", "macros.fx");
    EXPECT_EQ(r.ok, c.compiles) << (r.errors.empty() ? "" : r.errors[0]);
    if (!c.compiles) {
      ASSERT_FALSE(r.errors.empty());
      EXPECT_NE(r.errors[0].find(": macros expand to more than 262144 bytes, over the limit"),
                std::string::npos)
          << r.errors[0];
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

TEST(HostileEffect, ExpandedSizeFollowsThePreprocessor) {
  struct Case {
    const char* source;
    size_t size;  // bytes of the tokens once expanded, plus one each
  } cases[] = {
      {"a + b", 6},
      {"#define A x y\nA A", 8},
      {"#define A A A\nA", 4},                  // not expanded inside itself
      {"#define A B\n#define B A\nA B", 4},      // nor through another
      {"#define F(x) x x\nF(ab) F", 8},           // a function-like name alone stays
      {"#define CAT(a, b) a##b\n#define xy 1 2 3\nCAT(x, y)", 6},
      {"#define S(x) #x\nS(a b)", 7},             // "a b" quoted: 4 + 2, + 1
      {"#define V(...) __VA_ARGS__\nV(1, 2)", 6},
      {"#define A 1 2 3\n#undef A\nA", 2},
      {"#define A \\\n 1 2\nA A", 8},             // a continued definition
      {"/* #define A 1 2 */ // #define B 1\nA B", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(HlslExpandedSize(c.source, 1000), c.size);
  }
  int line = 0;
  EXPECT_EQ(HlslExpandedSize(Doubling("x", "@ @", 30) + "\n\nA29\n", 1000, &line), 1001u);
  EXPECT_EQ(line, 33);
}

// glslang dereferences a null node for a postfix ++ or -- on a value that
// is not a variable ("1--", "sin(x)++", a constant), wherever it stands. No
// check of ours before glslang can tell a variable from a constant, so
// compiles run in a compiler process of their own: a crash there fails that
// shader alone, and the next compile works (in a new compiler process).
TEST(HostileEffect, ACompilerCrashFailsTheShaderAndNotTheShow) {
  HlslCompiler::SetCacheEnabled(false);
  const char* crashing[] = {
      "static const float W[2] = { 0.1, 0.016------2162 };\n"
      "float4 Main(float2 uv : TEXCOORD0) : COLOR { return W[0]; }\n",
      "float4 Main(float2 uv : TEXCOORD0) : COLOR { return sin(uv.x + 1)++; }\n",
      "float K;\nfloat4 Main(float2 uv : TEXCOORD0) : COLOR { return K--; }\n",
  };
  for (const char* source : crashing) {
    SCOPED_TRACE(source);
    CompileResult r = HlslCompiler::Compile(source, "Main", "ps_2_0", "crash.fx");
    ASSERT_FALSE(r.ok);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].rfind("the shader compiler crashed on this shader (signal 11", 0), 0u)
        << r.errors[0];
  }
  // Errors and results still come back from the child as they were.
  CompileResult bad = HlslCompiler::Compile(
      "float4 Main(float2 uv : TEXCOORD0) : COLOR { return undefinedThing; }\n", "Main", "ps_2_0",
      "bad.fx");
  ASSERT_FALSE(bad.ok);
  ASSERT_FALSE(bad.errors.empty());
  EXPECT_EQ(bad.errors[0].rfind("line 1: ", 0), 0u) << bad.errors[0];
  CompileResult good = HlslCompiler::Compile(
      "float4 Tint;\nsampler2D S : register(s0);\n"
      "float4 Main(float2 uv : TEXCOORD0) : COLOR { return tex2D(S, uv) * Tint; }\n",
      "Main", "ps_2_0", "good.fx");
  ASSERT_TRUE(good.ok);
  EXPECT_EQ(good.shader.entry, "Main");
  EXPECT_EQ(good.shader.profile, "ps_2_0");
  EXPECT_NE(good.shader.FindUniform("Tint"), nullptr);
  ASSERT_EQ(good.shader.samplers.size(), 1u);
  EXPECT_NE(good.shader.glsl.find("void main()"), std::string::npos);
}
