/*
 * Turns the image data of SWF bitmap tags into Bitmap objects holding premultiplied 0xAARRGGBB
 * words. DecodeJpeg joins shared tables to the image, picks a decoder by the stream's signature
 * (libpng, stb_image for GIF, libjpeg for the rest), then multiplies in an optional zlib alpha
 * plane. DecodeLossless inflates colour-mapped, 15-bit or 32-bit pixel data and expands it. Every
 * path allocates through NewBitmap, which refuses empty or oversized images before pixel memory is
 * committed, and reports problems through the caller's error string. MakeSurface later wraps the
 * finished pixel vector in a cairo surface over the same memory, so the vector must not be
 * reallocated after that.
 */
#include "swf/bitmap.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

// GIF only: JPEG and PNG go through libjpeg-turbo and libpng, which stand
// up to hostile data better.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_GIF
#include <stb/stb_image.h>

namespace swf {
namespace {

// Deflate stores at most 258 bytes in a 2-bit code (a ratio of about
// 1032:1): `size` compressed bytes that would have to hold more cannot, and
// nothing is allocated for them.
bool CouldInflateTo(size_t size, size_t expected) { return expected / 1032 <= size + 16; }

// Inflates exactly `expected` bytes; false when the data holds fewer.
bool InflateExact(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>* out) {
  // The ratio test runs first, so a tiny stream that claims a huge output is refused before
  // `expected` bytes are zero-filled.
  if (!CouldInflateTo(size, expected)) return false;
  out->assign(expected, 0);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<uint8_t*>(data);
  // zlib counts input in 32-bit units, so longer input is cut to what fits.
  z.avail_in = static_cast<uInt>(std::min<size_t>(size, UINT32_MAX));
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(expected);
  // With `expected` 0, inflate is never called and the empty output counts as complete.
  int rc = expected ? inflate(&z, Z_FINISH) : Z_STREAM_END;
  // Bytes produced are the space given minus the space left: `expected` 100 with 40 left gives 60,
  // which fails the test below. Input beyond `expected` bytes is never read, since the output
  // space is exactly that size.
  size_t got = expected - z.avail_out;
  inflateEnd(&z);
  (void)rc;
  return got == expected;
}

std::shared_ptr<Bitmap> NewBitmap(int width, int height, std::string* error) {
  // Both sides must be positive. The product is taken in size_t so that 65535 x 65535 cannot
  // overflow int before the kMaxBitmapPixels test.
  if (width <= 0 || height <= 0) {
    *error = "empty bitmap";
    return nullptr;
  }
  if (static_cast<size_t>(width) * static_cast<size_t>(height) > kMaxBitmapPixels) {
    *error = "bitmap of " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels is too large";
    return nullptr;
  }
  auto b = std::make_shared<Bitmap>();
  b->width = width;
  b->height = height;
  // Pixels start at 0, which is transparent black in premultiplied ARGB.
  b->pixels.assign(static_cast<size_t>(width) * height, 0);
  return b;
}

uint32_t Premultiplied(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  // Each colour is scaled by alpha/255 with rounding: r 200 and a 128 give (25600 + 127) / 255 =
  // 100. Inputs must be 0..255 so each channel stays inside its byte after the shifts.
  r = (r * a + 127) / 255;
  g = (g * a + 127) / 255;
  b = (b * a + 127) / 255;
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// Removes the FF D9 FF D8 pairs that older Flash tools put between the
// tables and the image, so that the stream is one well-formed JPEG.
void AppendWithoutMarkerPairs(const uint8_t* p, size_t n, std::vector<uint8_t>* out) {
  for (size_t i = 0; i < n; ++i) {
    // The i + 3 < n test keeps the lookahead inside the buffer, so a pair cut off at the end is
    // copied as it is.
    if (i + 3 < n && p[i] == 0xFF && p[i + 1] == 0xD9 && p[i + 2] == 0xFF && p[i + 3] == 0xD8) {
      // Together with the loop's ++i, this steps over all four bytes of the pair.
      i += 3;
      continue;
    }
    out->push_back(p[i]);
  }
}

// FF D9 is accepted as well as FF D8, so data that opens with the marker pair still counts as
// JPEG.
bool IsJpeg(const uint8_t* p, size_t n) { return n >= 2 && p[0] == 0xFF && (p[1] == 0xD8 || p[1] == 0xD9); }
bool IsPng(const uint8_t* p, size_t n) { return n >= 8 && memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0; }

struct JpegErrors {
  // The jpeg_error_mgr must come first, because JpegFail and JpegProgress cast libjpeg's error
  // pointer back to the whole struct.
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default exit: the message is formatted into the struct, and control jumps
// back to the setjmp in DecodeJpegStream instead of ending the process.
void JpegFail(j_common_ptr c) {
  JpegErrors* e = reinterpret_cast<JpegErrors*>(c->err);
  (*c->err->format_message)(c, e->message);
  longjmp(e->jump, 1);
}
// Warnings and trace messages are dropped.
void JpegQuiet(j_common_ptr, int) {}

// A progressive image of thousands of scans takes minutes to decode.
void JpegProgress(j_common_ptr c) {
  // libjpeg calls this while decoding. Past 1000 input scans it leaves through the same jump as an
  // error, with its own message.
  if (c->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > 1000) {
    JpegErrors* e = reinterpret_cast<JpegErrors*>(c->err);
    snprintf(e->message, sizeof e->message, "JPEG of more than 1000 scans");
    longjmp(e->jump, 1);
  }
}

// Decodes into *out (made here, once the size is known). Only C frames lie
// between the setjmp and a longjmp, so no destructor is skipped.
bool DecodeJpegStream(const uint8_t* data, size_t size, std::shared_ptr<Bitmap>* out,
                      std::string* error) {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  jpeg_progress_mgr progress;
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = JpegFail;
  errors.mgr.emit_message = JpegQuiet;
  // An empty message marks that libjpeg gave no text, so the handler falls back to a generic one.
  errors.message[0] = '\0';
  progress.progress_monitor = JpegProgress;
  // A nonzero return means JpegFail or JpegProgress jumped here. The decompressor is destroyed and
  // any bitmap already made is dropped, so the caller never receives half-decoded pixels.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    *error = errors.message[0] ? errors.message : "unreadable JPEG";
    out->reset();
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  // Passing TRUE makes a stream that holds no image an error, which arrives through the jump.
  jpeg_read_header(&cinfo, TRUE);
  *out = NewBitmap(static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height), error);
  if (!*out) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = JCS_EXT_BGRA;  // the bytes of 0xAARRGGBB words, alpha 255
  jpeg_start_decompress(&cinfo);
  Bitmap& b = **out;
  while (cinfo.output_scanline < cinfo.output_height) {
    // Each scanline is written straight into the bitmap at row output_scanline. Rows are width
    // 4-byte pixels, which matches the BGRA output with no padding.
    JSAMPROW row = reinterpret_cast<JSAMPROW>(b.pixels.data() + static_cast<size_t>(cinfo.output_scanline) * b.width);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

std::shared_ptr<Bitmap> DecodePng(const uint8_t* data, size_t size, std::string* error) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) {
    *error = image.message;
    return nullptr;
  }
  auto bitmap = NewBitmap(static_cast<int>(image.width), static_cast<int>(image.height), error);
  if (!bitmap) {
    png_image_free(&image);
    return nullptr;
  }
  // The same byte order as the JPEG path, so each pixel reads as an 0xAARRGGBB word for the loop
  // below.
  image.format = PNG_FORMAT_BGRA;
  if (!png_image_finish_read(&image, nullptr, bitmap->pixels.data(), bitmap->width * 4, nullptr)) {
    *error = image.message;
    png_image_free(&image);
    return nullptr;
  }
  // The pixels come back with straight alpha, so each one is premultiplied in place to match
  // cairo.
  for (uint32_t& p : bitmap->pixels) p = Premultiplied(p >> 24, (p >> 16) & 255, (p >> 8) & 255, p & 255);
  return bitmap;
}

std::shared_ptr<Bitmap> DecodeGif(const std::vector<uint8_t>& stream, std::string* error) {
  // stb_image takes an int length, so longer data is refused rather than truncated.
  if (stream.size() > INT32_MAX) {
    *error = "image data too large";
    return nullptr;
  }
  int w = 0, h = 0, comp = 0;
  const int len = static_cast<int>(stream.size());
  // Only the header is read first, so NewBitmap's size check runs before stb_image allocates the
  // decoded image.
  if (!stbi_info_from_memory(stream.data(), len, &w, &h, &comp)) {
    *error = stbi_failure_reason() ? stbi_failure_reason() : "unreadable image";
    return nullptr;
  }
  auto bitmap = NewBitmap(w, h, error);
  if (!bitmap) return nullptr;
  unsigned char* rgba = stbi_load_from_memory(stream.data(), len, &w, &h, &comp, 4);
  // The full decode must report the size the header gave. Any other result is treated as
  // unreadable.
  if (!rgba || w != bitmap->width || h != bitmap->height) {
    if (rgba) stbi_image_free(rgba);
    *error = stbi_failure_reason() ? stbi_failure_reason() : "unreadable image";
    return nullptr;
  }
  for (size_t i = 0; i < bitmap->pixels.size(); ++i) {
    const uint8_t* p = rgba + i * 4;
    // stb_image returns bytes R, G, B, A, which are reordered and premultiplied here.
    bitmap->pixels[i] = Premultiplied(p[3], p[0], p[1], p[2]);
  }
  stbi_image_free(rgba);
  return bitmap;
}

}  // namespace

std::shared_ptr<Bitmap> DecodeJpeg(const uint8_t* data, size_t size, const uint8_t* tables,
                                   size_t tablesSize, const uint8_t* alpha, size_t alphaSize,
                                   std::string* error) {
  std::vector<uint8_t> stream;
  // Only data that opens with a JPEG marker is joined to the tables and cleaned of marker pairs.
  // PNG and GIF bytes pass through unchanged.
  if (IsJpeg(data, size)) {
    stream.reserve(size + tablesSize);
    // Tables of 4 bytes or fewer are ignored, so the image is decoded on its own.
    if (tables && tablesSize > 4) {
      // SOI, the tables without their own SOI and EOI, the image without SOI.
      std::vector<uint8_t> t;
      AppendWithoutMarkerPairs(tables, tablesSize, &t);
      stream.push_back(0xFF);
      stream.push_back(0xD8);
      // `from` skips the SOI of the tables and `to` drops a closing EOI, so the joined stream has
      // exactly the one SOI pushed above.
      size_t from = (t.size() >= 2 && t[0] == 0xFF && t[1] == 0xD8) ? 2 : 0;
      size_t to = t.size();
      if (to >= from + 2 && t[to - 2] == 0xFF && t[to - 1] == 0xD9) to -= 2;
      stream.insert(stream.end(), t.begin() + from, t.begin() + to);
      std::vector<uint8_t> image;
      AppendWithoutMarkerPairs(data, size, &image);
      // The image's own SOI is skipped, and its EOI is kept to end the stream.
      size_t skip = (image.size() >= 2 && image[0] == 0xFF && image[1] == 0xD8) ? 2 : 0;
      stream.insert(stream.end(), image.begin() + skip, image.end());
    } else {
      AppendWithoutMarkerPairs(data, size, &stream);
    }
  } else {
    stream.assign(data, data + size);  // PNG or GIF
  }
  std::shared_ptr<Bitmap> bitmap;
  // The decoder is chosen by the signature of the cleaned stream. Anything that is neither PNG nor
  // GIF is tried as JPEG.
  if (IsPng(stream.data(), stream.size())) bitmap = DecodePng(stream.data(), stream.size(), error);
  else if (stream.size() >= 3 && memcmp(stream.data(), "GIF", 3) == 0) bitmap = DecodeGif(stream, error);
  else DecodeJpegStream(stream.data(), stream.size(), &bitmap, error);
  if (!bitmap) return nullptr;
  const size_t n = bitmap->pixels.size();
  std::vector<uint8_t> plane;
  // The plane must inflate to exactly one byte per pixel. With no plane the decoded alpha stays. A
  // short plane only sets a note in `error`, and the bitmap is still returned.
  bool hasPlane = alpha && alphaSize > 0 && InflateExact(alpha, alphaSize, n, &plane);
  if (alpha && alphaSize > 0 && !hasPlane) *error = "alpha plane ends early; drawn opaque";
  if (hasPlane) {
    // The alpha plane applies to the colours as decoded (JPEG colours are
    // opaque; multiply them in).
    for (size_t i = 0; i < n; ++i) {
      const uint32_t p = bitmap->pixels[i];
      // Only the colour bytes of the decoded pixel are kept. The plane's value replaces its alpha
      // and scales the colours.
      bitmap->pixels[i] = Premultiplied(plane[i], (p >> 16) & 255, (p >> 8) & 255, p & 255);
    }
  }
  return bitmap;
}

std::shared_ptr<Bitmap> DecodeLossless(int format, int width, int height, int colours,
                                       bool withAlpha, const uint8_t* data, size_t size,
                                       std::string* error) {
  if (format != 3 && format != 4 && format != 5) {
    *error = "unknown lossless format " + std::to_string(format);
    return nullptr;
  }
  // A few bytes declaring a 4096 x 4096 bitmap are refused before its
  // pixels are allocated.
  const size_t bytesPerPixel = format == 3 ? 1 : format == 4 ? 2 : 4;
  // This ratio test runs only for a valid size; invalid sizes are left to NewBitmap's own error.
  // For example, 4096 x 4096 at 4 bytes needs size + 16 >= 65027, so at least 65011 compressed
  // bytes.
  if (width > 0 && height > 0 && size_t(width) * size_t(height) <= kMaxBitmapPixels &&
      !CouldInflateTo(size, size_t(width) * size_t(height) * bytesPerPixel)) {
    *error = "lossless data ends early";
    return nullptr;
  }
  auto bitmap = NewBitmap(width, height, error);
  if (!bitmap) return nullptr;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  const size_t entry = withAlpha ? 4 : 3;
  size_t rowBytes = 0, expected = 0;
  if (format == 3) {
    // Colour-mapped rows are padded to a multiple of 4 bytes, so width 5 takes 8 bytes per row.
    rowBytes = (w + 3) & ~static_cast<size_t>(3);
    // The palette comes first, with 3 or 4 bytes per entry: 256 colours with alpha take 1024 bytes
    // before the rows begin.
    expected = colours * entry + rowBytes * h;
  } else if (format == 4) {
    // 15-bit rows take 2 bytes per pixel, padded to 4: width 3 gives (6 + 3) & ~3 = 8.
    rowBytes = (w * 2 + 3) & ~static_cast<size_t>(3);
    expected = rowBytes * h;
  } else {
    // 32-bit rows have no padding.
    rowBytes = w * 4;
    expected = rowBytes * h;
  }
  std::vector<uint8_t> raw;
  // Fewer bytes than the layout needs fail the whole bitmap. Any extra bytes are ignored.
  if (!InflateExact(data, size, expected, &raw)) {
    *error = "lossless data ends early";
    return nullptr;
  }
  // The stored colours are taken as already premultiplied. Each one is clamped to alpha so that
  // every pixel keeps colour <= alpha.
  auto clampPremultiplied = [](uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return (a << 24) | (std::min(r, a) << 16) | (std::min(g, a) << 8) | std::min(b, a);
  };
  if (format == 3) {
    // The palette has 256 zeroed entries, so every byte value is a valid index. An index past the
    // declared colours reads as transparent black.
    std::vector<uint32_t> palette(256, 0);
    for (int i = 0; i < colours; ++i) {
      const uint8_t* c = raw.data() + i * entry;
      // Palette entries are R, G, B, with A last when present.
      palette[i] = withAlpha ? clampPremultiplied(c[3], c[0], c[1], c[2])
                             : (0xFF000000u | (c[0] << 16) | (c[1] << 8) | c[2]);
    }
    const uint8_t* pixels = raw.data() + colours * entry;
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) bitmap->pixels[y * w + x] = palette[pixels[y * rowBytes + x]];
  } else if (format == 4) {
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        const uint8_t* p = raw.data() + y * rowBytes + x * 2;
        // A big-endian 16-bit word holds 5 bits each of red, green and blue. The top bit is masked
        // away by the & 31.
        uint32_t v = (p[0] << 8) | p[1];
        uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        // Each 5-bit channel widens to 8 bits by repeating its top bits: 31 becomes 248 | 7 = 255,
        // and 16 becomes 128 | 4 = 132.
        bitmap->pixels[y * w + x] =
            0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) | ((b << 3) | (b >> 2));
      }
  } else {
    for (size_t i = 0; i < w * h; ++i) {
      const uint8_t* p = raw.data() + i * 4;
      // Each pixel is 4 bytes. With alpha the first byte is alpha; without it the first byte is
      // skipped. R, G and B follow.
      bitmap->pixels[i] = withAlpha ? clampPremultiplied(p[0], p[1], p[2], p[3])
                                    : (0xFF000000u | (p[1] << 16) | (p[2] << 8) | p[3]);
    }
  }
  return bitmap;
}

void MakeSurface(Bitmap* bitmap) {
  // Nothing happens once a surface exists or when there are no pixels. The surface points into
  // `pixels` and is released by Bitmap's destructor.
  if (bitmap->surface || bitmap->pixels.empty()) return;
  bitmap->surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(bitmap->pixels.data()), CAIRO_FORMAT_ARGB32, bitmap->width,
      bitmap->height, bitmap->width * 4);
}

}  // namespace swf
