// Text for the frame-rate and clock overlay and the message effects: an
// outline font rasterised with FreeType into a glyph atlas texture and drawn
// as alpha-blended screen quads through the renderer's dynamic buffers.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/gfx/d3d9types.h"

class Renderer;

// Format flags of DrawText (the Direct3D/GDI values).
enum : uint32_t {
  DT_TOP = 0x0, DT_LEFT = 0x0, DT_WORDBREAK = 0x10, DT_NOCLIP = 0x100,
};

// One glyph of a laid-out text: its pixel rectangle on the target (left, top
// inclusive, right, bottom exclusive) and its texel rectangle in the atlas.
struct GlyphQuad {
  int x0, y0, x1, y1;
  int u0, v0;  // atlas texel of the top-left corner; the size is x1-x0 by y1-y0
};

class Font {
 public:
  Font();
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // `face` is a family name resolved through fontconfig ("Arial" gives the
  // metric-compatible Liberation Sans) or a path to a font file. `height` is
  // the cell height in pixels (ascent + descent), as Direct3D fonts take it;
  // a negative height is the em size instead. `weight` as in GDI: 0 or 400
  // regular, 600 and up bold (fontconfig picks the family's bold face).
  // Logs "ERR: Can't create font" and returns false when the face cannot be
  // loaded.
  bool Create(const char* face, int height, int weight = 0);
  void Release();
  bool valid() const { return valid_; }

  // Draws `text` in the rectangle from (int(x), int(y)) to (640, 480) in the
  // colour given (its alpha included). Flags: 0 (left, top, lines broken
  // only at line feeds) or DT_WORDBREAK (also broken between words at the
  // right edge). Glyphs are clipped to the rectangle. Leaves the device
  // states as they were.
  void DrawText(Renderer& renderer, const char* text, float x, float y, D3DCOLOR colour,
                uint32_t format);
  // The same in the rectangle `rect` (left, top inclusive; right, bottom
  // exclusive): lines break at its right edge with DT_WORDBREAK, glyphs are
  // clipped to it.
  void DrawText(Renderer& renderer, const char* text, const RECT& rect, D3DCOLOR colour,
                uint32_t format);

  // Lays the text out as DrawText would, without drawing (also used by tests
  // and by callers that need the size of a text).
  std::vector<GlyphQuad> Layout(const char* text, float x, float y, uint32_t format);
  std::vector<GlyphQuad> Layout(const char* text, const RECT& rect, uint32_t format);
  int cellHeight() const { return cellHeight_; }
  int ascent() const { return ascent_; }
  const std::string& fontFile() const { return fontFile_; }
  // The atlas as 8-bit coverage, atlasSize() texels square.
  const uint8_t* atlasPixels() const { return atlas_.data(); }
  int atlasSize() const { return atlasSize_; }

 private:
  struct Glyph;
  struct Impl;
  const Glyph* FindGlyph(uint32_t codePoint);
  bool PlaceInAtlas(Glyph& g);
  void Repack(int newSize);
  bool UploadAtlas(Renderer& renderer);

  bool valid_ = false;
  int cellHeight_ = 0;
  int ascent_ = 0;
  std::string fontFile_;
  std::unique_ptr<Impl> impl_;
  std::vector<uint8_t> atlas_;
  int atlasSize_ = 0;
  int shelfX_ = 0, shelfY_ = 0, shelfH_ = 0;
  bool atlasDirty_ = false;
};
