// Decoding of the SWF bitmap tags into premultiplied ARGB pixels.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "swf/movie.h"

namespace swf {

// Largest bitmap accepted, in pixels.
constexpr size_t kMaxBitmapPixels = 4096u * 4096u;

// JPEG (or, in the later tags, PNG and GIF) data, with optional shared
// JPEGTables and an optional zlib-compressed alpha plane. Null with `error`
// set when the data does not decode.
std::shared_ptr<Bitmap> DecodeJpeg(const uint8_t* data, size_t size, const uint8_t* tables,
                                   size_t tablesSize, const uint8_t* alpha, size_t alphaSize,
                                   std::string* error);

// DefineBitsLossless (withAlpha false) and DefineBitsLossless2 data after
// the header fields: format 3 colour-mapped, 4 15-bit, 5 24/32-bit.
std::shared_ptr<Bitmap> DecodeLossless(int format, int width, int height, int colours,
                                       bool withAlpha, const uint8_t* data, size_t size,
                                       std::string* error);

// Wraps the bitmap's pixels in a cairo surface (done once).
void MakeSurface(Bitmap* bitmap);

}  // namespace swf
