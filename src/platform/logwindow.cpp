/*
 * Shows the log's list as a window drawn in software. Text is rendered with FreeType into a
 * private ARGB buffer, which is copied onto the SDL window surface. LogWindowOpen creates the
 * window at once, or marks it pending until video starts (LogWindowVideoStarted or
 * LogWindowRefresh), or falls back to printing lines on the debug stream. LogWindowAdd marks the
 * list dirty and redraws at most once per interval; the pump's LogWindowRefresh draws whatever is
 * still pending. Key and wheel events move g_top, and Draw scrolls it only when the selection
 * changes.
 */
#include "platform/logwindow.h"

#include <SDL.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "platform/log.h"
#include "platform/window.h"

namespace {
constexpr int kWindowX = 0, kWindowY = 480, kWindowW = 600, kWindowH = 300;
constexpr int kScrollBarW = 16;
constexpr int kFontPixels = 13;
constexpr int kTextLeft = 3;
// Colours are A8R8G8B8 words, the layout Draw hands to SDL as SDL_PIXELFORMAT_ARGB8888.
constexpr uint32_t kTextColour = 0xFF000000u;
constexpr uint32_t kSelectedTextColour = 0xFFFFFFFFu;
constexpr uint32_t kTrackColour = 0xFFF0F0F0u;
constexpr uint32_t kThumbColour = 0xFFC0C0C0u;
constexpr Uint32 kRedrawInterval = 100;  // ms between redraws forced by new lines

// An 8-bit coverage bitmap, width by rows and top row first, placed at left and top from the pen
// position and baseline. The pen then moves on by advance pixels.
struct Glyph {
  int width = 0, rows = 0, left = 0, top = 0, advance = 0;
  std::vector<uint8_t> coverage;
};

// Ascender and descender are whole pixels, and the descender is negative. Glyphs are cached by
// code point and the cache is never emptied.
struct Font {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  int ascender = 0, descender = 0;
  std::unordered_map<uint32_t, Glyph> glyphs;
};

SDL_Window* g_window = nullptr;
Font g_font;
bool g_fallback = false;       // lines go to the debug stream
// Makes sure the fallback reason is printed only once.
bool g_toldFallback = false;
bool g_dirty = false;
// Index of the first item shown. It is kept between draws so the user's scroll holds.
int g_top = 0;
// The selection seen by the last Draw; a difference means a new message arrived.
int g_lastSelected = -1;
Uint32 g_lastDraw = 0;
int g_pixW = 0, g_pixH = 0;
// The last drawn picture, g_pixW by g_pixH, which LogWindowSnapshot returns.
std::vector<uint32_t> g_pixels;

bool g_pending = false;         // opened before SDL video started

// The lines go to the debug stream from now on, starting with those already
// listed (logged while the window was still waiting for video).
void FallBack(const char* why) {
  g_fallback = true;
  FILE* out = LogDebugStream();
  if (!g_toldFallback) {
    fprintf(out, "Log window: %s; log lines go to standard error\n", why);
    g_toldFallback = true;
  }
  // Prints every stored item, so lines logged while the window was pending still appear on the
  // stream.
  for (const std::string& item : LogWindowContent().items) fprintf(out, "%s\n", item.c_str());
  fflush(out);
}

// A sans face as fontconfig resolves "Arial" (Liberation Sans on Debian).
std::string FindSansFont() {
  std::string path;
  // An empty path is returned on every failure, and LoadFont takes it to mean there is no font.
  if (!FcInit()) return path;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Arial"));
  if (!pattern) return path;
  // The substitutions let fontconfig map the name to a face that is actually installed.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  if (match) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
      path = reinterpret_cast<const char*>(file);
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return path;
}

bool LoadFont() {
  if (g_font.face) return true;
  std::string path = FindSansFont();
  if (path.empty()) return false;
  if (FT_Init_FreeType(&g_font.library) != 0) return false;
  if (FT_New_Face(g_font.library, path.c_str(), 0, &g_font.face) != 0 ||
      FT_Set_Pixel_Sizes(g_font.face, 0, kFontPixels) != 0) {
    // On failure everything is released and g_font reset, so a later call tries again from
    // scratch.
    if (g_font.face) FT_Done_Face(g_font.face);
    FT_Done_FreeType(g_font.library);
    g_font = Font{};
    return false;
  }
  // FreeType metrics are 26.6 fixed point; the shift keeps whole pixels, so 832 becomes 13.
  g_font.ascender = static_cast<int>(g_font.face->size->metrics.ascender >> 6);
  g_font.descender = static_cast<int>(g_font.face->size->metrics.descender >> 6);
  return true;
}

const Glyph& GetGlyph(uint32_t codepoint) {
  auto it = g_font.glyphs.find(codepoint);
  if (it != g_font.glyphs.end()) return it->second;
  Glyph g;
  // A glyph that fails to load is cached empty, with zero advance and no bitmap, so it is not
  // looked up again.
  if (FT_Load_Char(g_font.face, codepoint, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0) {
    FT_GlyphSlot slot = g_font.face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    g.advance = static_cast<int>(slot->advance.x >> 6);
    // Only 8-bit grey bitmaps are copied. Any other kind keeps its advance and draws nothing.
    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.buffer) {
      g.width = static_cast<int>(bm.width);
      g.rows = static_cast<int>(bm.rows);
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      g.coverage.resize(static_cast<size_t>(g.width) * g.rows);
      const int pitch = bm.pitch;
      for (int r = 0; r < g.rows; r++) {
        // A negative pitch means the rows are stored bottom-up, and they are reversed here. With
        // rows = 3, r = 0 reads the row at buffer + 2 * -pitch.
        const unsigned char* src =
            pitch >= 0 ? bm.buffer + r * pitch : bm.buffer + (g.rows - 1 - r) * -pitch;
        std::copy(src, src + g.width, g.coverage.begin() + static_cast<size_t>(r) * g.width);
      }
    }
  }
  return g_font.glyphs.emplace(codepoint, std::move(g)).first->second;
}

// UTF-8 where the bytes form it; any other byte is taken as Latin-1 (names
// from shows written on Windows).
uint32_t NextCodepoint(const std::string& s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // Lead bytes C2-DF start 2-byte sequences, E0-EF 3-byte and F0-F4 4-byte. C0, C1, F5-FF and
  // stray continuation bytes are taken as Latin-1.
  const int extra = c >= 0xC2 && c < 0xE0 ? 1 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xF0 && c < 0xF5 ? 3 : 0;
  // A sequence cut off by the end of the string consumes only its lead byte, read as Latin-1.
  if (extra == 0 || i + extra >= s.size()) {
    i++;
    return c;
  }
  // The mask keeps the lead byte's payload bits: 0x1F for 2-byte, 0x0F for 3-byte, 0x07 for 4-byte
  // sequences. For C3 A9: 0x03 << 6 | 0x29 = 0xE9.
  uint32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; k++) {
    const unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      i++;
      return c;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += extra + 1;
  return cp;
}

// Blends each colour channel with rounding, and the result is always opaque. With a = 128, fg 0
// and bg 255: (255 * 127 + 127) / 255 = 127.
uint32_t Blend(uint32_t bg, uint32_t fg, unsigned a) {
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const unsigned b = (bg >> shift) & 0xFF, f = (fg >> shift) & 0xFF;
    out |= ((f * a + b * (255 - a) + 127) / 255) << shift;
  }
  return out;
}

// The rectangle is clipped to the pixel buffer; x1 and y1 are exclusive.
void FillRect(int x0, int y0, int x1, int y1, uint32_t colour) {
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, g_pixW), y1 = std::min(y1, g_pixH);
  for (int y = y0; y < y1; y++) std::fill(&g_pixels[y * g_pixW + x0], &g_pixels[y * g_pixW + x1], colour);
}

void DrawText(const std::string& text, int x, int baseline, int clipRight, uint32_t colour) {
  // No new glyph is started once the pen reaches clipRight. Pixels are clipped at clipRight and at
  // the buffer's top and bottom, but not to the row.
  for (size_t i = 0; i < text.size() && x < clipRight;) {
    const Glyph& g = GetGlyph(NextCodepoint(text, i));
    for (int r = 0; r < g.rows; r++) {
      const int py = baseline - g.top + r;
      if (py < 0 || py >= g_pixH) continue;
      for (int c = 0; c < g.width; c++) {
        const int px = x + g.left + c;
        if (px < 0 || px >= clipRight) continue;
        const unsigned a = g.coverage[static_cast<size_t>(r) * g.width + c];
        if (a) {
          uint32_t& dst = g_pixels[static_cast<size_t>(py) * g_pixW + px];
          dst = Blend(dst, colour, a);
        }
      }
    }
    x += g.advance;
  }
}

// Whole rows only, and at least one: a height of 300 gives 18.
int RowsFor(int height) { return std::max(1, height / kLogRowHeight); }

// The largest top that still fills the last whole row. With 40 items and 18 rows it is 22; with
// fewer items than rows it is 0.
int MaxTop(const LogWindowState& s, int rows) {
  return std::max(0, static_cast<int>(s.items.size()) - rows);
}

// Only marks the window dirty; the redraw happens at the next refresh or add.
void ScrollBy(int delta) {
  const int rows = RowsFor(g_pixH > 0 ? g_pixH : kWindowH);
  g_top = std::clamp(g_top + delta, 0, MaxTop(LogWindowContent(), rows));
  g_dirty = true;
}

void Draw() {
  const LogWindowState& s = LogWindowContent();
  int w = kWindowW, h = kWindowH;
  // The actual size is used, so a resized window changes the row count and the buffer.
  SDL_GetWindowSize(g_window, &w, &h);
  if (w <= 0 || h <= 0) return;
  g_pixW = w, g_pixH = h;
  g_pixels.assign(static_cast<size_t>(w) * h, kLogBackground);

  const int rows = RowsFor(h);
  const int count = static_cast<int>(s.items.size());
  // A new selection is scrolled into view; otherwise keep the user's scroll.
  if (s.selected != g_lastSelected) {
    g_lastSelected = s.selected;
    if (s.selected >= 0) {
      if (s.selected < g_top) g_top = s.selected;
      // For example, selected 30 with top 0 and 18 rows gives a top of 13, which puts item 30 on
      // the last whole row.
      if (s.selected >= g_top + rows) g_top = s.selected - rows + 1;
    }
  }
  g_top = std::clamp(g_top, 0, MaxTop(s, rows));

  const int listRight = std::max(0, w - kScrollBarW);
  const int textHeight = g_font.ascender - g_font.descender;
  // Centres the text height in the row. With ascender 12 and descender -3 the baseline is 12
  // pixels below the row's top.
  const int baselineOffset = (kLogRowHeight - textHeight) / 2 + g_font.ascender;
  // The test row <= rows draws one extra row that is partly visible at the bottom.
  for (int row = 0; row <= rows && g_top + row < count; row++) {
    const int index = g_top + row;
    const int y0 = row * kLogRowHeight;
    uint32_t colour = kTextColour;
    if (index == s.selected) {
      FillRect(0, y0, listRight, y0 + kLogRowHeight, kLogHighlight);
      colour = kSelectedTextColour;
    }
    DrawText(s.items[index], kTextLeft, y0 + baselineOffset, listRight, colour);
  }

  FillRect(listRight, 0, w, h, kTrackColour);
  if (count > rows) {
    // The thumb size follows the visible share, never less than kScrollBarW. With h 300, 18 rows
    // and 40 items it is 135, and at top 22 it sits at y 165.
    const int thumbH = std::max(kScrollBarW, h * rows / count);
    const int thumbY = (h - thumbH) * g_top / (count - rows);
    FillRect(listRight + 2, thumbY, w - 2, thumbY + thumbH, kThumbColour);
  }

  // Whatever GL context the renderer has current must stay current.
  SDL_GLContext context = SDL_GL_GetCurrentContext();
  SDL_Window* contextWindow = SDL_GL_GetCurrentWindow();
  SDL_Surface* target = SDL_GetWindowSurface(g_window);
  SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(g_pixels.data(), w, h, 32, w * 4,
                                                           SDL_PIXELFORMAT_ARGB8888);
  if (!target) {
    // No way to show the list: keep the lines visible on standard error.
    std::string why = std::string("no window surface (") + SDL_GetError() + ")";
    if (source) SDL_FreeSurface(source);
    // Once g_window is null, LogWindowAdd prints each further line on the debug stream.
    SDL_DestroyWindow(g_window);
    g_window = nullptr;
    FallBack(why.c_str());
    return;
  }
  if (source) {
    SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
    SDL_BlitSurface(source, nullptr, target, nullptr);
    SDL_UpdateWindowSurface(g_window);
  }
  if (source) SDL_FreeSurface(source);
  // Restores the renderer's context if the surface calls left a different one current.
  if (context && SDL_GL_GetCurrentContext() != context) SDL_GL_MakeCurrent(contextWindow, context);
  g_dirty = false;
  // LogWindowAdd measures its redraw interval from this time.
  g_lastDraw = SDL_GetTicks();
}

// Event types without a window ID give 0.
uint32_t EventWindowID(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_TEXTEDITING: return e.edit.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    default: return 0;
  }
}
}  // namespace

namespace {
void CreateLogWindow() {
  // Cleared first so that a failed attempt is not repeated by later refreshes.
  g_pending = false;
  if (IsHeadless()) return FallBack("headless run");
  if (!InitVideo()) return FallBack("no display");
  if (!LoadFont()) return FallBack("no sans font found through fontconfig");
  // The list is drawn into the driver's own window framebuffer. Without this
  // SDL may emulate one with a GL renderer of its own, which changes the GL
  // attributes and the current context the show window's renderer relies on.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  g_window = SDL_CreateWindow("Log", kWindowX, kWindowY, kWindowW, kWindowH, SDL_WINDOW_RESIZABLE);
  if (!g_window) {
    std::string why = std::string("can't create it (") + SDL_GetError() + ")";
    return FallBack(why.c_str());
  }
  g_fallback = false;
  // Draws at once so that lines logged while the window was pending show up.
  Draw();
}
}  // namespace

void LogWindowOpen() {
  // The scroll is reset while the items themselves were already emptied by LogOpen.
  g_top = 0;
  g_lastSelected = -1;
  g_dirty = true;
  if (g_window) {  // opened again: the same window, emptied
    SDL_ShowWindow(g_window);
    return;
  }
  // After a fallback the window is never tried again.
  if (g_fallback) return;
  // Until video starts it is not known whether this run is headless: the
  // window is made when the show window starts video (or at the first pump).
  if (!SDL_WasInit(SDL_INIT_VIDEO) && !IsHeadless()) {
    g_pending = true;
    return;
  }
  CreateLogWindow();
}

void LogWindowVideoStarted() {
  if (g_pending) CreateLogWindow();
}

// Called once per new message, so in fallback it prints only the newest item.
void LogWindowAdd(const LogWindowState& state) {
  if (state.items.empty()) return;
  if (!g_window) {
    if (g_fallback) {
      fprintf(LogDebugStream(), "%s\n", state.items.back().c_str());
      fflush(LogDebugStream());
    }
    return;  // or kept until the window exists
  }
  g_dirty = true;
  // Lines logged while loading (between frames of the pump) still show up.
  if (SDL_GetTicks() - g_lastDraw >= kRedrawInterval) Draw();
}

void LogWindowRefresh() {
  if (g_pending) CreateLogWindow();
  if (g_window && g_dirty) Draw();
}

bool LogWindowIsReal() { return g_window != nullptr; }

bool LogWindowHandleEvent(const SDL_Event& e) {
  if (!g_window || EventWindowID(e) != SDL_GetWindowID(g_window)) return false;
  const int rows = RowsFor(g_pixH > 0 ? g_pixH : kWindowH);
  switch (e.type) {
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          SDL_HideWindow(g_window);  // lines are still kept for a later open
          break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SHOWN:
          g_dirty = true;
          break;
        default:
          break;
      }
      break;
    case SDL_MOUSEWHEEL:
      // A positive wheel y (scrolling up) moves toward older items, three per notch.
      ScrollBy(-3 * e.wheel.y);
      break;
    case SDL_KEYDOWN:
      switch (e.key.keysym.sym) {
        case SDLK_UP: ScrollBy(-1); break;
        case SDLK_DOWN: ScrollBy(1); break;
        case SDLK_PAGEUP: ScrollBy(-rows); break;
        case SDLK_PAGEDOWN: ScrollBy(rows); break;
        case SDLK_HOME: ScrollBy(-g_top); break;
        // Scrolling by the item count is always enough, because ScrollBy clamps to MaxTop.
        case SDLK_END: ScrollBy(static_cast<int>(LogWindowContent().items.size())); break;
        default: break;
      }
      break;
    default:
      break;
  }
  // Every event of this window is taken, including types that change nothing.
  return true;
}

int LogWindowTopIndex() { return g_top; }

int LogWindowVisibleRows() { return RowsFor(g_pixH > 0 ? g_pixH : kWindowH); }

bool LogWindowSnapshot(std::vector<uint32_t>* argb, int* width, int* height) {
  // False before the first draw and after a fallback; otherwise the last picture is copied out.
  if (!g_window || g_pixels.empty()) return false;
  if (argb) *argb = g_pixels;
  if (width) *width = g_pixW;
  if (height) *height = g_pixH;
  return true;
}
