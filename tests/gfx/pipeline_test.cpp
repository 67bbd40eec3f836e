// Pixel pipeline against the Direct3D 9 formulas: blending, texture stages,
// alpha test, depth, culling and fill modes, addressing.
#include <array>

#include "gfx_fixture.h"

using namespace gfxtest;

namespace {

// Channels are held as 0..1 doubles for the reference formulas.
struct Col {
  double r, g, b, a;
};
// kSrc 0xC0336699 unpacks to r 0.2, g 0.4, b 0.6 and a 192/255 ≈ 0.753.
Col FromArgb(uint32_t c) {
  return {((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
          (c >> 24) / 255.0};
}
// Argb clamps, so results of the reference formulas below 0 or above 1 saturate as the target
// stores them.
uint32_t ToArgb(Col c) { return Argb(c.a, c.r, c.g, c.b); }

// The alphas 0x40, 0xC0 and 0x80 differ, so factors built from source, destination and
// blend-factor alpha give different results.
const uint32_t kDst = 0x40996633, kSrc = 0xC0336699, kFactor = 0x80C04020;

// Gives one Direct3D 9 blend factor per channel for source s, destination d and blend factor bf.
// Values not listed fall back to one.
Col BlendFactorValue(int f, Col s, Col d, Col bf) {
  switch (f) {
    case D3DBLEND_ZERO: return {0, 0, 0, 0};
    case D3DBLEND_ONE: return {1, 1, 1, 1};
    case D3DBLEND_SRCCOLOR: return s;
    case D3DBLEND_INVSRCCOLOR: return {1 - s.r, 1 - s.g, 1 - s.b, 1 - s.a};
    case D3DBLEND_SRCALPHA: return {s.a, s.a, s.a, s.a};
    case D3DBLEND_INVSRCALPHA: return {1 - s.a, 1 - s.a, 1 - s.a, 1 - s.a};
    case D3DBLEND_DESTALPHA: return {d.a, d.a, d.a, d.a};
    case D3DBLEND_INVDESTALPHA: return {1 - d.a, 1 - d.a, 1 - d.a, 1 - d.a};
    case D3DBLEND_DESTCOLOR: return d;
    case D3DBLEND_INVDESTCOLOR: return {1 - d.r, 1 - d.g, 1 - d.b, 1 - d.a};
    case D3DBLEND_SRCALPHASAT: {
      // Colour uses min(As, 1 - Ad) and alpha uses 1. With kSrc and kDst this is min(0.753, 0.749)
      // = 0.749.
      double f2 = std::min(s.a, 1 - d.a);
      return {f2, f2, f2, 1};
    }
    // BOTHSRCALPHA only gives the source side here; the caller sets the matching destination
    // factor.
    case D3DBLEND_BOTHSRCALPHA: return {s.a, s.a, s.a, s.a};
    case D3DBLEND_BOTHINVSRCALPHA: return {1 - s.a, 1 - s.a, 1 - s.a, 1 - s.a};
    case D3DBLEND_BLENDFACTOR: return bf;
    case D3DBLEND_INVBLENDFACTOR: return {1 - bf.r, 1 - bf.g, 1 - bf.b, 1 - bf.a};
  }
  return {1, 1, 1, 1};
}

}  // namespace

// Every blend factor as source and as destination, and every operation.
TEST_F(GfxTest, BlendFactorsAndOperations) {
  Col s = FromArgb(kSrc), d = FromArgb(kDst), bf = FromArgb(kFactor);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  // Stage 0 passes the diffuse colour through, so the blender's source is exactly kSrc.
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  dev->SetRenderState(D3DRS_BLENDFACTOR, kFactor);
  struct Case {
    int src, dst, op;
  };
  std::vector<Case> cases;
  // This relies on ZERO..INVBLENDFACTOR being consecutive values. Each factor is tried as the
  // source with a ZERO destination, so only the source term counts.
  for (int f = D3DBLEND_ZERO; f <= D3DBLEND_INVBLENDFACTOR; ++f) {
    cases.push_back({f, D3DBLEND_ZERO, D3DBLENDOP_ADD});
    // These three factors are tried only as the source. The others also run as the destination
    // under a ONE source.
    if (f != D3DBLEND_SRCALPHASAT && f != D3DBLEND_BOTHSRCALPHA && f != D3DBLEND_BOTHINVSRCALPHA)
      cases.push_back({D3DBLEND_ONE, f, D3DBLENDOP_ADD});
  }
  // Each operation from ADD to MAX runs with the factors fixed at SRCALPHA and INVSRCCOLOR.
  for (int op = D3DBLENDOP_ADD; op <= D3DBLENDOP_MAX; ++op)
    cases.push_back({D3DBLEND_SRCALPHA, D3DBLEND_INVSRCCOLOR, op});
  for (const Case& c : cases) {
    // The clear runs before every case, so DESTCOLOR and DESTALPHA see kDst and not the previous
    // case's result.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, kDst, 1.0f, 0);
    dev->SetRenderState(D3DRS_SRCBLEND, c.src);
    dev->SetRenderState(D3DRS_DESTBLEND, c.dst);
    dev->SetRenderState(D3DRS_BLENDOP, c.op);
    // The quad covers pixels 0..7 on both axes, and (3, 3) lies well inside it.
    Quad(-0.5f, -0.5f, 7.5f, 7.5f, kSrc);
    Col fs = BlendFactorValue(c.src, s, d, bf), fd = BlendFactorValue(c.dst, s, d, bf);
    // The BOTH modes override the destination factor, so the reference replaces fd whatever c.dst
    // holds.
    if (c.src == D3DBLEND_BOTHSRCALPHA) fd = BlendFactorValue(D3DBLEND_INVSRCALPHA, s, d, bf);
    if (c.src == D3DBLEND_BOTHINVSRCALPHA) fd = BlendFactorValue(D3DBLEND_SRCALPHA, s, d, bf);
    // MIN and MAX compare the raw colours and ignore both factors. The other operations scale each
    // side by its factor, so ADD with ONE and ZERO returns the source unchanged.
    auto one = [&](double sv, double fsv, double dv, double fdv) {
      switch (c.op) {
        case D3DBLENDOP_SUBTRACT: return sv * fsv - dv * fdv;
        case D3DBLENDOP_REVSUBTRACT: return dv * fdv - sv * fsv;
        case D3DBLENDOP_MIN: return std::min(sv, dv);
        case D3DBLENDOP_MAX: return std::max(sv, dv);
      }
      return sv * fsv + dv * fdv;
    };
    // Differences below 0 and sums above 1 are clamped later, in ToArgb.
    Col r{one(s.r, fs.r, d.r, fd.r), one(s.g, fs.g, d.g, fd.g), one(s.b, fs.b, d.b, fd.b),
          one(s.a, fs.a, d.a, fd.a)};
    uint32_t got = Pixel(3, 3), want = ToArgb(r);
    // A tolerance of 1 per byte allows for rounding between the double reference and the 8-bit
    // target.
    EXPECT_TRUE(Near(got, want)) << "src " << c.src << " dst " << c.dst << " op " << c.op
                                 << ": got " << std::hex << got << " want " << want;
  }
}

namespace {

// Reference texture-stage evaluator (one channel group).
struct StageIn {
  // Holds the value of each argument source. current is the diffuse colour at stage 0, and temp
  // starts at zero.
  Col diffuse, current, texture, tfactor, specular, temp, constant;
};

// The low bits choose the source, and the default case yields diffuse. The modifier bits then
// apply.
Col Arg(int sel, const StageIn& in) {
  Col v;
  switch (sel & D3DTA_SELECTMASK) {
    case D3DTA_CURRENT: v = in.current; break;
    case D3DTA_TEXTURE: v = in.texture; break;
    case D3DTA_TFACTOR: v = in.tfactor; break;
    case D3DTA_SPECULAR: v = in.specular; break;
    case D3DTA_TEMP: v = in.temp; break;
    case D3DTA_CONSTANT: v = in.constant; break;
    default: v = in.diffuse; break;
  }
  // Replicate runs before complement, so both together give 1 - alpha on every channel.
  if (sel & D3DTA_ALPHAREPLICATE) v = {v.a, v.a, v.a, v.a};
  if (sel & D3DTA_COMPLEMENT) v = {1 - v.r, 1 - v.g, 1 - v.b, 1 - v.a};
  return v;
}

// a0, a1 and a2 are this channel's ARG0, ARG1 and ARG2. a1alpha is ARG1's alpha, used by the four
// modulate-alpha and modulate-colour mixing ops. Unknown ops return a1.
double OpChannel(int op, double a0, double a1, double a2, double a1alpha, const StageIn& in) {
  switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 * a2;
    case D3DTOP_MODULATE2X: return a1 * a2 * 2;
    case D3DTOP_MODULATE4X: return a1 * a2 * 4;
    case D3DTOP_ADD: return a1 + a2;
    // The result is biased by -0.5, so 0.6 + 0.3 gives 0.4.
    case D3DTOP_ADDSIGNED: return a1 + a2 - 0.5;
    case D3DTOP_ADDSIGNED2X: return (a1 + a2 - 0.5) * 2;
    case D3DTOP_SUBTRACT: return a1 - a2;
    case D3DTOP_ADDSMOOTH: return a1 + a2 - a1 * a2;
    case D3DTOP_BLENDDIFFUSEALPHA: return a1 * in.diffuse.a + a2 * (1 - in.diffuse.a);
    case D3DTOP_BLENDTEXTUREALPHA: return a1 * in.texture.a + a2 * (1 - in.texture.a);
    case D3DTOP_BLENDFACTORALPHA: return a1 * in.tfactor.a + a2 * (1 - in.tfactor.a);
    case D3DTOP_BLENDCURRENTALPHA: return a1 * in.current.a + a2 * (1 - in.current.a);
    case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + a2 * (1 - in.texture.a);
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return a1 + a1alpha * a2;
    case D3DTOP_MODULATECOLOR_ADDALPHA: return a1 * a2 + a1alpha;
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return (1 - a1alpha) * a2 + a1;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return (1 - a1) * a2 + a1alpha;
    case D3DTOP_MULTIPLYADD: return a0 + a1 * a2;
    // ARG0 is the weight: an a0 of 1 gives a1 and an a0 of 0 gives a2.
    case D3DTOP_LERP: return a0 * a1 + (1 - a0) * a2;
  }
  return a1;
}

// The colour channels use colorOp on the colour arguments, and alpha uses alphaOp on the alpha
// arguments' alpha. Every result is clamped to 0..1, as the stage output is.
Col Stage(int colorOp, int alphaOp, const int carg[3], const int aarg[3], const StageIn& in) {
  Col c0 = Arg(carg[0], in), c1 = Arg(carg[1], in), c2 = Arg(carg[2], in);
  Col a0 = Arg(aarg[0], in), a1 = Arg(aarg[1], in), a2 = Arg(aarg[2], in);
  Col r;
  if (colorOp == D3DTOP_DOTPRODUCT3) {
    // Each channel is mapped from 0..1 to -0.5..0.5, and the sum is scaled by 4 and copied into
    // all four channels, so alphaOp is ignored. Two all-ones arguments give 4 * 0.75 = 3, clamped
    // to 1.
    double d = 4 * ((c1.r - .5) * (c2.r - .5) + (c1.g - .5) * (c2.g - .5) + (c1.b - .5) * (c2.b - .5));
    r = {d, d, d, d};
  } else {
    r.r = OpChannel(colorOp, c0.r, c1.r, c2.r, c1.a, in);
    r.g = OpChannel(colorOp, c0.g, c1.g, c2.g, c1.a, in);
    r.b = OpChannel(colorOp, c0.b, c1.b, c2.b, c1.a, in);
    // a1.a stands in as a1alpha here, which matters only for the colour-only ops that the test
    // keeps out of alpha.
    r.a = OpChannel(alphaOp, a0.a, a1.a, a2.a, a1.a, in);
  }
  auto cl = [](double v) { return std::clamp(v, 0.0, 1.0); };
  return {cl(r.r), cl(r.g), cl(r.b), cl(r.a)};
}

}  // namespace

// Every texture-stage operation (colour and, where defined, alpha) with
// ARG1 = texture, ARG2 = diffuse, ARG0 = texture factor; then modifiers,
// CONSTANT, SPECULAR and the TEMP register.
TEST_F(GfxTest, TextureStageOperations) {
  // Every channel of every input has a different byte, so a swapped channel or a wrong argument
  // changes the result.
  const uint32_t tex = 0x99CC4D80, dif = 0x6633B380, tf = 0x80408099, spec = 0x00204060,
                 cst = 0x40FF8000;
  gfx::Texture* t = SolidTexture(tex);
  // CURRENT equals the diffuse colour because this is stage 0.
  StageIn in{FromArgb(dif), FromArgb(dif), FromArgb(tex), FromArgb(tf), FromArgb(spec),
             {0, 0, 0, 0}, FromArgb(cst)};
  in.specular.a = 0;
  dev->SetTexture(0, t);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetRenderState(D3DRS_TEXTUREFACTOR, tf);
  dev->SetTextureStageState(0, D3DTSS_CONSTANT, cst);
  // Sets all six arguments of stage 0, draws over a black clear and compares pixel (3, 3) with the
  // reference. Blending is never enabled here, so the clear does not mix in.
  auto run = [&](int colorOp, int alphaOp, std::array<int, 3> carg, std::array<int, 3> aarg) {
    dev->SetTextureStageState(0, D3DTSS_COLOROP, colorOp);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, alphaOp);
    dev->SetTextureStageState(0, D3DTSS_COLORARG0, carg[0]);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, carg[1]);
    dev->SetTextureStageState(0, D3DTSS_COLORARG2, carg[2]);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG0, aarg[0]);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, aarg[1]);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, aarg[2]);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    Quad(-0.5f, -0.5f, 7.5f, 7.5f, dif, spec);
    uint32_t want = ToArgb(Stage(colorOp, alphaOp, carg.data(), aarg.data(), in));
    uint32_t got = Pixel(3, 3);
    EXPECT_TRUE(Near(got, want)) << "colour op " << colorOp << " alpha op " << alphaOp
                                 << " args " << carg[1] << "," << carg[2] << ": got " << std::hex
                                 << got << " want " << want;
  };
  // The array order matches the argument slots: ARG0 = TFACTOR, ARG1 = TEXTURE, ARG2 = DIFFUSE.
  std::array<int, 3> std3 = {D3DTA_TFACTOR, D3DTA_TEXTURE, D3DTA_DIFFUSE};
  // This relies on SELECTARG1..LERP being consecutive. The reference has no formula for
  // premodulate or the two bump-map ops, so they are skipped.
  for (int op = D3DTOP_SELECTARG1; op <= D3DTOP_LERP; ++op) {
    if (op == D3DTOP_PREMODULATE || op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE)
      continue;
    // The four ops from MODULATEALPHA_ADDCOLOR to MODULATEINVCOLOR_ADDALPHA define colour only, so
    // alpha uses SELECTARG1 (texture alpha). DOTPRODUCT3 is given SELECTARG1 as well.
    bool colourOnly = op >= D3DTOP_MODULATEALPHA_ADDCOLOR && op <= D3DTOP_MODULATEINVCOLOR_ADDALPHA;
    run(op, colourOnly || op == D3DTOP_DOTPRODUCT3 ? D3DTOP_SELECTARG1 : op, std3, std3);
  }
  // Modifiers and the other arguments.
  run(D3DTOP_MODULATE, D3DTOP_MODULATE, {0, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE},
      {0, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE});
  // ALPHAREPLICATE spreads tf's alpha 0x80 over red, green and blue.
  run(D3DTOP_SELECTARG1, D3DTOP_SELECTARG1, {0, D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE, 0},
      {0, D3DTA_TFACTOR, 0});
  // Diffuse alpha 0x66 (0.4), replicated and complemented, gives 0.6 on RGB. Alpha takes ARG2, the
  // complemented texture alpha: 1 - 0x99/255 = 0.4.
  run(D3DTOP_SELECTARG1, D3DTOP_SELECTARG2,
      {0, D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE | D3DTA_COMPLEMENT, 0},
      {0, 0, D3DTA_TEXTURE | D3DTA_COMPLEMENT});
  // CONSTANT RGB FF,80,00 plus the specular 20,40,60 gives FF (clamped), C0, 60.
  run(D3DTOP_ADD, D3DTOP_SELECTARG1, {0, D3DTA_CONSTANT, D3DTA_SPECULAR}, {0, D3DTA_CONSTANT, 0});
  // At stage 0 CURRENT is the diffuse colour, so the pixel should equal dif.
  run(D3DTOP_SELECTARG1, D3DTOP_SELECTARG1, {0, D3DTA_CURRENT, 0}, {0, D3DTA_CURRENT, 0});

  // TEMP: stage 0 writes texture x 2 into TEMP (CURRENT stays diffuse);
  // stage 1 adds TEMP to CURRENT.
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  // RESULTARG TEMP sends stage 0's result to TEMP, so stage 1 still sees the diffuse colour as
  // CURRENT.
  dev->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEMP);
  dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  dev->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  // This alpha is the diffuse alpha, which is why want uses df.a.
  dev->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  Quad(-0.5f, -0.5f, 7.5f, 7.5f, dif, spec);
  Col tx = FromArgb(tex), df = FromArgb(dif);
  auto cl = [](double v) { return std::clamp(v, 0.0, 1.0); };
  // For red, 2 * 0.8 * 0.8 = 1.28 clamps to 1, and adding the diffuse 0.2 clamps to 1 again.
  uint32_t want = Argb(df.a, cl(cl(2 * tx.r * tx.r) + df.r), cl(cl(2 * tx.g * tx.g) + df.g),
                       cl(cl(2 * tx.b * tx.b) + df.b));
  EXPECT_TRUE(Near(Pixel(3, 3), want)) << std::hex << Pixel(3, 3) << " want " << want;

  // A disabled stage 0 gives the diffuse colour; an unbound texture is black
  // with alpha 1.
  dev->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
  // RESULTARG has gone back to CURRENT and stage 1 is reset. With stage 0 disabled, the whole
  // diffuse colour, alpha 0x66 included, reaches the target.
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
  Quad(-0.5f, -0.5f, 7.5f, 7.5f, dif, spec);
  EXPECT_TRUE(Near(Pixel(3, 3), dif)) << std::hex << Pixel(3, 3);
  // ARG1 for both colour and alpha is still TEXTURE from the TEMP case. With nothing bound, the
  // result is checked exactly, with no tolerance.
  dev->SetTexture(0, nullptr);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  Quad(-0.5f, -0.5f, 7.5f, 7.5f, dif, spec);
  EXPECT_EQ(Pixel(3, 3), 0xFF000000u);
}

// Alpha test compares the alpha byte with ALPHAREF.
TEST_F(GfxTest, AlphaTestFunctions) {
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // Diffuse passes through, so the alpha tested is exactly 0x80.
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
  const int alpha = 0x80;
  // This relies on NEVER..ALWAYS being consecutive. References just below, at and just above 0x80
  // test both sides of every comparison.
  for (int func = D3DCMP_NEVER; func <= D3DCMP_ALWAYS; ++func)
    for (int ref : {0x7F, 0x80, 0x81}) {
      // Blending is off, so a passing quad leaves exactly 0x80FFFFFF and a rejected one leaves the
      // opaque black clear.
      dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
      dev->SetRenderState(D3DRS_ALPHAFUNC, func);
      dev->SetRenderState(D3DRS_ALPHAREF, ref);
      Quad(-0.5f, -0.5f, 7.5f, 7.5f, (uint32_t(alpha) << 24) | 0xFFFFFF);
      // NEVER matches no case below and stays false.
      bool pass = false;
      switch (func) {
        case D3DCMP_LESS: pass = alpha < ref; break;
        case D3DCMP_EQUAL: pass = alpha == ref; break;
        case D3DCMP_LESSEQUAL: pass = alpha <= ref; break;
        case D3DCMP_GREATER: pass = alpha > ref; break;
        case D3DCMP_NOTEQUAL: pass = alpha != ref; break;
        case D3DCMP_GREATEREQUAL: pass = alpha >= ref; break;
        case D3DCMP_ALWAYS: pass = true; break;
      }
      EXPECT_EQ(Pixel(3, 3), pass ? 0x80FFFFFFu : 0xFF000000u) << "func " << func << " ref " << ref;
    }
}

// Depth functions against a stored depth of 0.5, and depth writes.
TEST_F(GfxTest, DepthFunctionsAndWrites) {
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  for (int func = D3DCMP_NEVER; func <= D3DCMP_ALWAYS; ++func)
    for (float z : {0.25f, 0.5f, 0.75f}) {
      // Depth is cleared to 1.0, so the blue quad drawn with ALWAYS stores 0.5 over the whole 8 x
      // 8 block.
      dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
      dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
      Quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFF0000FF, 0, 0, 0, 1, 1, 0.5f);
      dev->SetRenderState(D3DRS_ZFUNC, func);
      // The green quad at z replaces the blue only when z passes the function against the stored
      // 0.5.
      Quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFF00FF00, 0, 0, 0, 1, 1, z);
      bool pass = false;
      switch (func) {
        case D3DCMP_LESS: pass = z < 0.5f; break;
        case D3DCMP_EQUAL: pass = z == 0.5f; break;
        case D3DCMP_LESSEQUAL: pass = z <= 0.5f; break;
        case D3DCMP_GREATER: pass = z > 0.5f; break;
        case D3DCMP_NOTEQUAL: pass = z != 0.5f; break;
        case D3DCMP_GREATEREQUAL: pass = z >= 0.5f; break;
        case D3DCMP_ALWAYS: pass = true; break;
      }
      EXPECT_EQ(Pixel(3, 3), pass ? 0xFF00FF00u : 0xFF0000FFu) << "func " << func << " z " << z;
    }
  // Without depth writes the stored 0.5 stays: a quad at 0.6 is still hidden.
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  // A quad passes when its z is at most the stored depth.
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  Quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFF0000FF, 0, 0, 0, 1, 1, 0.5f);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  // Red at 0.2 passes and is drawn, but it writes no depth, so 0.5 stays stored.
  Quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFFFF0000, 0, 0, 0, 1, 1, 0.2f);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, 1);
  // Green at 0.4 is tested against 0.5, not 0.2, so it passes and stores 0.4.
  Quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFF00FF00, 0, 0, 0, 1, 1, 0.4f);
  EXPECT_EQ(Pixel(3, 3), 0xFF00FF00u);
  // White at 0.6 fails against the stored 0.4, so the pixel stays green.
  Quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFFFFFFFF, 0, 0, 0, 1, 1, 0.6f);
  EXPECT_EQ(Pixel(3, 3), 0xFF00FF00u);
  // ZENABLE FALSE ignores the depth buffer.
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  // 0.9 would fail against 0.4, yet the quad is drawn.
  Quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFFFFFFFF, 0, 0, 0, 1, 1, 0.9f);
  EXPECT_EQ(Pixel(3, 3), 0xFFFFFFFFu);
}

// Clockwise triangles on screen are front faces; CCW (the default) culls the
// counter-clockwise ones. Wireframe draws edges only.
TEST_F(GfxTest, CullModesAndFillModes) {
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  // With y pointing down, (10,10) → (60,10) → (10,60) turns clockwise on screen, and ccw reverses
  // the order. Pixel (20, 20) lies inside both.
  TLVertex cw[3] = {{10, 10, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0},
                    {60, 10, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0},
                    {10, 60, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0}};
  TLVertex ccw[3] = {cw[0], cw[2], cw[1]};
  // Each case pairs a cull mode with whether the clockwise and the counter-clockwise triangle
  // should appear.
  struct Case {
    int cull;
    bool cwDrawn, ccwDrawn;
  } cases[] = {{D3DCULL_NONE, true, true}, {D3DCULL_CW, false, true}, {D3DCULL_CCW, true, false}};
  for (const auto& c : cases) {
    dev->SetRenderState(D3DRS_CULLMODE, c.cull);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof(TLVertex));
    EXPECT_EQ(Pixel(20, 20) == 0xFFFFFFFFu, c.cwDrawn) << "cull " << c.cull << " clockwise";
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(TLVertex));
    EXPECT_EQ(Pixel(20, 20) == 0xFFFFFFFFu, c.ccwDrawn) << "cull " << c.cull << " counter-clockwise";
  }
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // (150, 100) and (100, 150) lie on the top and left edges. (150, 130) lies inside, 20 pixels off
  // the fan diagonal from (100,100) to (200,200).
  dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  Quad(100, 100, 200, 200, 0xFFFFFFFF);
  EXPECT_EQ(Pixel(150, 100), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(100, 150), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(150, 130), 0xFF000000u);
  // Only the vertices are lit, so the corner (100, 100) is white and the middle of the top edge is
  // black.
  dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_POINT);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  Quad(100, 100, 200, 200, 0xFFFFFFFF);
  EXPECT_EQ(Pixel(100, 100), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(150, 100), 0xFF000000u);
}

// WRAP, MIRROR, CLAMP, BORDER and MIRRORONCE on a 2 x 1 texture (left red,
// right green) sampled at u = -0.75 ... 1.75.
TEST_F(GfxTest, AddressingModes) {
  const uint32_t R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF;
  // Texel 0 (u 0..0.5) is red and texel 1 (u 0.5..1) is green.
  gfx::Texture* t = MakeTexture(2, 1, [&](int x, int) { return x == 0 ? R : G; });
  dev->SetTexture(0, t);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  // Blue differs from both texels, so BORDER results can be told apart.
  dev->SetSamplerState(0, D3DSAMP_BORDERCOLOR, B);
  // Each u falls on a texel centre once brought into 0..1: -0.75 wraps to 0.25 (red) and 1.75 to
  // 0.75 (green).
  const float us[] = {-0.75f, -0.25f, 0.25f, 0.75f, 1.25f, 1.75f};
  struct Case {
    int mode;
    // One expected colour for each entry of us. MIRROR, for example, reflects -0.75 to 0.75, which
    // is green.
    uint32_t want[6];
  } cases[] = {
      {D3DTADDRESS_WRAP, {R, G, R, G, R, G}},       {D3DTADDRESS_MIRROR, {G, R, R, G, G, R}},
      {D3DTADDRESS_CLAMP, {R, R, R, G, G, G}},      {D3DTADDRESS_BORDER, {B, B, R, G, B, B}},
      {D3DTADDRESS_MIRRORONCE, {G, R, R, G, G, G}},
  };
  for (const auto& c : cases) {
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, c.mode);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSV, c.mode);
    // 300 pixels for u in -1..2, v inside.
    Quad(-0.5f, -0.5f, 299.5f, 3.5f, 0xFFFFFFFF, 0, -1, 0.25f, 2, 0.75f);
    for (int i = 0; i < 6; ++i) {
      // u runs from -1 to 2 across 300 pixels, so pixel x samples u close to -1 + x/100; u = -0.75
      // gives x = 25.
      int x = int((us[i] + 1) * 100);
      EXPECT_EQ(Pixel(x, 1), c.want[i]) << "mode " << c.mode << " u " << us[i];
    }
  }
  // Linear filtering between the two texels at the texture's centre.
  dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  // The filters change from the default to linear for the centre sample.
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  // All four corners have u = v = 0.5, the border between the two texels, so red and green get
  // equal weight: about 0x80 each.
  Quad(-0.5f, -0.5f, 1.5f, 0.5f, 0xFFFFFFFF, 0, 0.5f, 0.5f, 0.5f, 0.5f);
  EXPECT_TRUE(Near(Pixel(0, 0), 0xFF808000, 1)) << std::hex << Pixel(0, 0);
}
