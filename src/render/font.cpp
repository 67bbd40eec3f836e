/*
 * Renders text through FreeType into a single-channel glyph atlas and draws it as textured screen
 * quads, sized like a Direct3D font. Create resolves the face through fontconfig and sets the
 * pixel size. FindGlyph rasterises code points on demand into Impl's glyph map and shelf-packs
 * them into atlas_, doubling and repacking the atlas when it is full. Layout decodes the text,
 * rasterises every glyph first, splits and wraps the lines, and returns clipped quads. DrawText
 * uploads the atlas only when it is dirty or its device or size changed, saves the device state,
 * draws in batches and restores the state.
 */
#include "render/font.h"

#include <unistd.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "platform/files.h"
#include "platform/log.h"
#include "render/geometry.h"
#include "render/gfx/device.h"
#include "render/renderer.h"

namespace {

constexpr int kRectRight = 640;   // DrawText's rectangle ends here whatever the mode
constexpr int kRectBottom = 480;
constexpr int kFirstAtlasSize = 256;
constexpr int kMaxAtlasSize = 2048;

// Resolves a family name to a font file with fontconfig; a name that is an
// existing file is used as it stands.
std::string ResolveFontFile(const char* face, int weight) {
  // A null or empty name yields an empty path, which makes Create fail.
  if (!face || !*face) return {};
  // Any name containing a slash is treated as a path and must open as a regular file. Other names
  // go to fontconfig.
  if (std::strchr(face, '/')) {
    // Only a regular file: FreeType reading a FIFO would wait for a writer.
    const int fd = OpenRegularFile(face, nullptr, nullptr);
    if (fd < 0) return {};
    close(fd);
    return face;
  }
  std::string result;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return {};
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(face));
  if (pattern) {
    // Weights of 600 and above ask fontconfig for a bold face.
    if (weight >= 600) FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult res = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &res);
    if (match) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
        result = reinterpret_cast<const char*>(file);
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  FcConfigDestroy(config);
  return result;
}

// UTF-8 when the bytes form valid UTF-8 sequences; any other byte is taken
// as a Latin-1 character, so texts written in the old 8-bit code page still
// show their accented letters.
std::vector<uint32_t> DecodeText(const char* text) {
  std::vector<uint32_t> out;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  // A sequence is accepted only when its lead byte, its length within the string and every
  // continuation byte check out, and it is not overlong. Example: C3 A9 decodes to U+00E9. A lone
  // E9 followed by 'a' fails the continuation test and is emitted as U+00E9 itself.
  size_t n = std::strlen(text);
  for (size_t i = 0; i < n;) {
    unsigned c = s[i];
    int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms such as C0 80 decode below their length's minimum and fall back to
    // byte-by-byte Latin-1.
    if (ok && len > 1 && cp < (len == 2 ? 0x80u : len == 3 ? 0x800u : 0x10000u)) ok = false;
    if (ok) {
      out.push_back(cp);
      i += len;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

}  // namespace

// One rasterised character. Width or height 0 means nothing is drawn, but the advance still moves
// the pen.
struct Font::Glyph {
  int advance = 0;           // pixels
  int left = 0, top = 0;     // bitmap offset from the pen on the baseline
  int width = 0, height = 0;
  std::vector<uint8_t> coverage;
  // Set by PlaceInAtlas and reset by Repack. Layout skips glyphs still at -1.
  int ax = -1, ay = -1;      // atlas position, -1 when not placed
};

struct Font::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::unordered_map<uint32_t, Glyph> glyphs;
  gfx::Texture* texture = nullptr;   // the atlas on the device
  gfx::Device* textureDevice = nullptr;
  gfx::StateBlock* saved = nullptr;  // the caller's states, put back after drawing
  gfx::Device* savedDevice = nullptr;
  // Forgets the device as well, so the next draw rebuilds the texture and the state block.
  void ReleaseDeviceObjects() {
    if (texture) texture->Release();
    if (saved) saved->Release();
    texture = nullptr;
    saved = nullptr;
    textureDevice = savedDevice = nullptr;
  }
};

Font::Font() = default;
Font::~Font() { Release(); }

bool Font::Create(const char* face, int height, int weight) {
  Release();
  valid_ = true;
  impl_ = std::make_unique<Impl>();
  fontFile_ = ResolveFontFile(face, weight);
  bool ok = !fontFile_.empty() && height != 0 && FT_Init_FreeType(&impl_->library) == 0 &&
            FT_New_Face(impl_->library, fontFile_.c_str(), 0, &impl_->face) == 0 &&
            FT_IS_SCALABLE(impl_->face);
  if (ok) {
    FT_Face f = impl_->face;
    // The cell is the Windows ascent + descent of the face (OS/2 table), the
    // metrics a Direct3D font of that height is built on.
    double asc = f->ascender, desc = -f->descender;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
        os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
      asc = os2->usWinAscent;
      desc = os2->usWinDescent;
    }
    double upem = f->units_per_EM ? f->units_per_EM : 2048;
    double em = height > 0 ? height * upem / (asc + desc) : -height;
    cellHeight_ = height > 0 ? height : int(std::lround(em * (asc + desc) / upem));
    ascent_ = int(std::lround(em * asc / upem));
    // At 72 dpi points equal pixels. The em size is passed in 26.6 fixed point, hence the factor
    // 64.
    ok = FT_Set_Char_Size(f, 0, FT_F26Dot6(std::lround(em * 64)), 72, 72) == 0;
  }
  if (!ok) {
    LogPrintf("ERR: Can't create font %s\n", face ? face : "(null)");
    Release();
    return false;
  }
  // A new face starts with an empty 256-texel atlas, marked dirty so the first draw uploads it.
  atlasSize_ = kFirstAtlasSize;
  atlas_.assign(size_t(atlasSize_) * atlasSize_, 0);
  shelfX_ = shelfY_ = shelfH_ = 0;
  atlasDirty_ = true;
  return true;
}

// The face is released before its library. The atlas and metrics are cleared, so Layout returns
// nothing until the next Create.
void Font::Release() {
  if (impl_) {
    impl_->ReleaseDeviceObjects();
    if (impl_->face) FT_Done_Face(impl_->face);
    if (impl_->library) FT_Done_FreeType(impl_->library);
    impl_.reset();
  }
  valid_ = false;
  atlas_.clear();
  atlasSize_ = 0;
  cellHeight_ = ascent_ = 0;
}

// Glyphs with no pixels need no space and always succeed. False means the glyph does not fit at
// the current atlas size.
bool Font::PlaceInAtlas(Glyph& g) {
  if (g.width == 0 || g.height == 0) return true;
  // Shelf packing with one texel of gap so linear filtering never bleeds.
  if (shelfX_ + g.width + 1 > atlasSize_) {
    shelfY_ += shelfH_ + 1;
    shelfX_ = 0;
    shelfH_ = 0;
  }
  // A glyph wider than the whole atlas can never fit, whatever the shelf.
  if (shelfY_ + g.height + 1 > atlasSize_ || g.width + 1 > atlasSize_) return false;
  g.ax = shelfX_;
  g.ay = shelfY_;
  for (int row = 0; row < g.height; ++row)
    std::memcpy(&atlas_[size_t(g.ay + row) * atlasSize_ + g.ax], &g.coverage[size_t(row) * g.width],
                g.width);
  shelfX_ += g.width + 1;
  shelfH_ = std::max(shelfH_, g.height);
  atlasDirty_ = true;
  return true;
}

// Every glyph is placed again from the top-left corner, in the map's iteration order. Coordinates
// handed out earlier become invalid.
void Font::Repack(int newSize) {
  atlasSize_ = newSize;
  atlas_.assign(size_t(newSize) * newSize, 0);
  shelfX_ = shelfY_ = shelfH_ = 0;
  for (auto& [cp, g] : impl_->glyphs) {
    g.ax = g.ay = -1;
    PlaceInAtlas(g);
  }
  if (impl_->texture) impl_->texture->Release();  // the size changed: recreated at the next draw
  impl_->texture = nullptr;
  atlasDirty_ = true;
}

// A glyph that fails to load or render is stored with zero size and advance, so it is not retried.
// References into the unordered_map survive later insertions.
const Font::Glyph* Font::FindGlyph(uint32_t codePoint) {
  auto it = impl_->glyphs.find(codePoint);
  if (it != impl_->glyphs.end()) return &it->second;
  Glyph g;
  FT_Face f = impl_->face;
  FT_UInt index = FT_Get_Char_Index(f, codePoint);
  if (FT_Load_Glyph(f, index, FT_LOAD_DEFAULT) == 0 &&
      FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL) == 0) {
    const FT_Bitmap& bm = f->glyph->bitmap;
    // The 26.6 advance is rounded to the nearest pixel.
    g.advance = int((f->glyph->advance.x + 32) >> 6);
    g.left = f->glyph->bitmap_left;
    g.top = f->glyph->bitmap_top;
    g.width = int(bm.width);
    g.height = int(bm.rows);
    g.coverage.resize(size_t(g.width) * g.height);
    for (int row = 0; row < g.height; ++row) {
      // A negative pitch stores rows bottom-up, so row 0 is read from the end of the buffer.
      const uint8_t* src = bm.pitch >= 0 ? bm.buffer + size_t(row) * bm.pitch
                                         : bm.buffer + size_t(g.height - 1 - row) * (-bm.pitch);
      if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
        std::memcpy(&g.coverage[size_t(row) * g.width], src, g.width);
      } else if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
        // Monochrome bitmaps pack eight pixels per byte, most significant bit first. Each pixel
        // becomes full or zero coverage.
        for (int col = 0; col < g.width; ++col)
          g.coverage[size_t(row) * g.width + col] = (src[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
      }
    }
  }
  Glyph& stored = impl_->glyphs[codePoint] = std::move(g);
  if (!PlaceInAtlas(stored)) {
    int size = atlasSize_;
    // The atlas doubles from 256 through 512 and 1024 to 2048. It stops at the first size where
    // the new glyph is placed.
    while (size < kMaxAtlasSize) {
      size *= 2;
      Repack(size);
      if (stored.ax >= 0) break;
    }
    // A glyph that does not fit even at 2048 becomes empty but keeps its advance, so the text
    // after it stays in place.
    if (stored.ax < 0 && stored.width > 0) {
      LogPrintf("WAR: Font atlas full, character U+%04X not drawn\n", codePoint);
      stored.width = stored.height = 0;
      stored.coverage.clear();
    }
  }
  return &stored;
}

// The point form clips to the rectangle from (x, y) to the fixed right and bottom edge.
std::vector<GlyphQuad> Font::Layout(const char* text, float x, float y, uint32_t format) {
  return Layout(text, RECT{int(x), int(y), kRectRight, kRectBottom}, format);
}

std::vector<GlyphQuad> Font::Layout(const char* text, const RECT& rect, uint32_t format) {
  std::vector<GlyphQuad> quads;
  if (!valid_ || !text) return quads;
  const int left = rect.left, top = rect.top;
  const int right = rect.right, bottom = rect.bottom;
  // DT_NOCLIP and DT_WORDBREAK are the only format flags this layout reads.
  const bool clip = !(format & DT_NOCLIP);
  const bool wrap = (format & DT_WORDBREAK) != 0;

  std::vector<uint32_t> cps = DecodeText(text);
  // Rasterise every glyph first: a new glyph may grow and repack the atlas,
  // which would move glyphs already laid out.
  for (uint32_t cp : cps)
    if (cp >= 32) FindGlyph(cp);
  // Split into lines at CR, LF or CR LF; with word breaking, also between
  // words where the next word would pass the right edge.
  std::vector<std::pair<size_t, size_t>> lines;  // [begin, end) into cps
  size_t start = 0;
  // Control characters below 32 take no width and are never drawn.
  auto advanceOf = [&](uint32_t cp) { return cp < 32 ? 0 : FindGlyph(cp)->advance; };
  auto isSpace = [](uint32_t cp) { return cp == ' ' || cp == '\t'; };
  for (size_t i = 0; i <= cps.size(); ++i) {
    bool end = i == cps.size();
    if (!end && cps[i] != '\n' && cps[i] != '\r') continue;
    // One paragraph [start, i).
    if (!wrap) {
      lines.emplace_back(start, i);
    } else {
      size_t lineBegin = start;
      int width = 0;
      size_t j = start;
      // Each pass takes the leading blanks plus the next word. Example: left 0, right 100, a line
      // at 90 wide, and 5 of blank plus a 20-wide word make 115, so the line ends before the
      // blanks. The new line then starts at the word with width 20.
      while (j < i) {
        size_t wordEnd = j;
        int w = 0;
        while (wordEnd < i && isSpace(cps[wordEnd])) w += advanceOf(cps[wordEnd++]);
        size_t spacesEnd = wordEnd;
        while (wordEnd < i && !isSpace(cps[wordEnd])) w += advanceOf(cps[wordEnd++]);
        int wordOnly = w;
        for (size_t k = j; k < spacesEnd; ++k) wordOnly -= advanceOf(cps[k]);
        // A line always keeps at least one word, even when that word alone passes the right edge.
        // A run of blanks with no word after it never breaks a line.
        if (width > 0 && left + width + w > right && spacesEnd < wordEnd) {
          lines.emplace_back(lineBegin, j);  // trailing blanks stay out of the line
          lineBegin = spacesEnd;
          width = wordOnly;
        } else {
          width += w;
        }
        j = wordEnd;
      }
      lines.emplace_back(lineBegin, i);
    }
    // CR LF counts as one break. A lone CR or a lone LF each ends a paragraph.
    if (!end && cps[i] == '\r' && i + 1 < cps.size() && cps[i + 1] == '\n') ++i;
    start = i + 1;
  }

  for (size_t li = 0; li < lines.size(); ++li) {
    int lineTop = top + int(li) * cellHeight_;
    // When clipping, the first line whose top reaches the bottom edge ends the layout.
    if (clip && lineTop >= bottom) break;
    int baseline = lineTop + ascent_;
    int pen = left;
    for (size_t k = lines[li].first; k < lines[li].second; ++k) {
      uint32_t cp = cps[k];
      if (cp < 32) continue;
      const Glyph* g = FindGlyph(cp);
      if (g->width > 0 && g->height > 0 && g->ax >= 0) {
        // The quad starts out with the glyph's atlas corner as its texture origin.
        GlyphQuad q{pen + g->left, baseline - g->top, pen + g->left + g->width,
                    baseline - g->top + g->height, g->ax, g->ay};
        if (clip) {
          // Cutting at the left or top also moves the texture origin by the same number of texels.
          // Cutting at the right or bottom only shortens the quad.
          if (q.x0 < left) { q.u0 += left - q.x0; q.x0 = left; }
          if (q.y0 < top) { q.v0 += top - q.y0; q.y0 = top; }
          q.x1 = std::min(q.x1, right);
          q.y1 = std::min(q.y1, bottom);
        }
        if (q.x1 > q.x0 && q.y1 > q.y0) quads.push_back(q);
      }
      pen += g->advance;
    }
  }
  return quads;
}

// The texture is recreated when the device or the atlas size changed. A new texture is always
// refilled. False means no texture could be created or locked.
bool Font::UploadAtlas(Renderer& renderer) {
  gfx::Device* device = renderer.device;
  if (impl_->texture && (impl_->textureDevice != device ||
                         int(impl_->texture->Width()) != atlasSize_)) {
    impl_->texture->Release();
    impl_->texture = nullptr;
  }
  if (!impl_->texture) {
    if (FAILED(device->CreateTexture(uint32_t(atlasSize_), uint32_t(atlasSize_), 1, 0,
                                     D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &impl_->texture))) {
      impl_->texture = nullptr;
      return false;
    }
    impl_->textureDevice = device;
    atlasDirty_ = true;
  }
  if (!atlasDirty_) return true;
  D3DLOCKED_RECT lr{};
  if (FAILED(impl_->texture->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD))) return false;
  // White texels carrying the coverage in alpha: modulated by the text colour.
  for (int row = 0; row < atlasSize_; ++row) {
    auto* dst = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + size_t(row) * lr.Pitch);
    const uint8_t* src = &atlas_[size_t(row) * atlasSize_];
    // A8R8G8B8 keeps alpha in the top byte: coverage becomes alpha over white.
    for (int col = 0; col < atlasSize_; ++col) dst[col] = (uint32_t(src[col]) << 24) | 0x00FFFFFFu;
  }
  impl_->texture->UnlockRect(0);
  atlasDirty_ = false;
  return true;
}

void Font::DrawText(Renderer& renderer, const char* text, float x, float y, D3DCOLOR colour,
                    uint32_t format) {
  DrawText(renderer, text, RECT{int(x), int(y), kRectRight, kRectBottom}, colour, format);
}

void Font::DrawText(Renderer& renderer, const char* text, const RECT& rect, D3DCOLOR colour,
                    uint32_t format) {
  gfx::Device* device = renderer.device;
  if (!valid_ || !text || !*text || !device) return;
  std::vector<GlyphQuad> quads = Layout(text, rect, format);
  if (quads.empty() || !UploadAtlas(renderer)) return;

  // A state block is tied to its device, so one made on another device is dropped.
  if (impl_->saved && impl_->savedDevice != device) {
    impl_->saved->Release();
    impl_->saved = nullptr;
  }
  if (!impl_->saved) {
    // A new state block already holds the current state. An existing one is refreshed with
    // Capture. If creation fails, the states set below are not restored.
    if (FAILED(device->CreateStateBlock(D3DSBT_ALL, &impl_->saved))) impl_->saved = nullptr;
    impl_->savedDevice = device;
  } else {
    impl_->saved->Capture();
  }

  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_ZENABLE, 0);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
  device->SetRenderState(D3DRS_ALPHAREF, 0);
  device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  device->SetRenderState(D3DRS_FOGENABLE, 0);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  // Point sampling suffices because texels map one to one to pixels.
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  device->SetTexture(0, impl_->texture);

  // Texels map to pixels one to one (the quads sit on the half-pixel grid).
  const float inv = 1.0f / float(atlasSize_);
  constexpr size_t kBatch = 800;  // 4800 vertices: fits the screen buffer without growing it
  for (size_t first = 0; first < quads.size(); first += kBatch) {
    size_t n = std::min(kBatch, quads.size() - first);
    auto* v = static_cast<ScreenVertex*>(renderer.LockVertices(VF_SCREEN, int32_t(n * 6)));
    // If the vertex buffer cannot be locked, the rest of the text is skipped but the state is
    // still restored.
    if (!v) break;
    for (size_t i = 0; i < n; ++i, v += 6) {
      const GlyphQuad& q = quads[first + i];
      FillQuadTriangles(v, Point2{float(q.x0), float(q.y0)}, Point2{float(q.x1), float(q.y1)},
                        colour);
      // The texture extent equals the quad's pixel extent, so clipped quads sample only their
      // visible part.
      float u0 = q.u0 * inv, v0 = q.v0 * inv;
      float u1 = (q.u0 + q.x1 - q.x0) * inv, v1 = (q.v0 + q.y1 - q.y0) * inv;
      const float us[6] = {u0, u1, u1, u0, u1, u0};
      const float vs[6] = {v0, v0, v1, v0, v1, v1};
      for (int k = 0; k < 6; ++k) {
        v[k].tex0[0] = us[k];
        v[k].tex0[1] = vs[k];
      }
    }
    renderer.UnlockVertices(VF_SCREEN);
    renderer.DrawVertices(VF_SCREEN, D3DPT_TRIANGLELIST, int32_t(n * 2));
  }

  // Puts back the render, texture stage and sampler states changed above.
  if (impl_->saved) impl_->saved->Apply();
}
