/*
 * Sniffs a picture file's format and declared size from its first bytes, checks that size against
 * the caller's limits, and only then decodes the file into tightly packed RGBA. PeekImageHeader
 * picks the format by signature and tries TGA last because TGA has none; per-format helpers read
 * the width and height. DecodeImage rejects oversize headers, sends Radiance HDR to stb_image and
 * every other format through one FFmpeg decode plus a swscale conversion, then checks the decoded
 * size a second time. The outputs are cleared on entry and again on any failure, so a caller never
 * sees partial pixels.
 */
#include "render/gfx/image_decode.h"

#include <cmath>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

// Radiance HDR only: the other formats of stb_image are not compiled in.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_HDR
#define STBI_NO_STDIO
// stb_image itself refuses any picture with a side above 8192, the same value as kMaxPictureSide
// in the header.
#define STBI_MAX_DIMENSIONS 8192
#include <stb/stb_image.h>

namespace gfx {
namespace {

// Big-endian read: the bytes {0x01, 0x02} give 0x0102 = 258; Le16 reads the same bytes as 0x0201 =
// 513.
uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Le16(const uint8_t* p) { return uint32_t(p[1]) << 8 | p[0]; }
// The 32-bit reads combine two 16-bit halves in the matching byte order.
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }
uint32_t Le32(const uint8_t* p) { return Le16(p + 2) << 16 | Le16(p); }

// The prefix test first makes sure n holds m bytes, so memcmp never reads past the buffer.
bool Starts(const uint8_t* d, size_t n, const char* magic, size_t m) {
  return n >= m && std::memcmp(d, magic, m) == 0;
}

// JPEG: the first start-of-frame marker holds the size.
bool JpegSize(const uint8_t* d, size_t n, uint32_t* w, uint32_t* h) {
  // Starts after the FF D8 start-of-image marker, which PeekImageHeader has already matched.
  size_t p = 2;
  // Each pass needs the two marker bytes and the two-byte segment length to be inside the buffer.
  while (p + 4 <= n) {
    // Anything other than 0xFF here means the segment lengths have gone astray, so no size is
    // reported.
    if (d[p] != 0xFF) return false;
    uint8_t marker = d[p + 1];
    if (marker == 0xFF) {  // fill byte
      ++p;
      continue;
    }
    // SOI, TEM and RST0–RST7 stand alone with no length field, so only their two marker bytes are
    // skipped.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      p += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;  // image data before any frame
    uint32_t length = Be16(d + p + 2);
    // SOF0–SOF15 carry the frame header; C4 (DHT), C8 (JPG) and CC (DAC) lie in the same range but
    // are not frames.
    bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
               marker != 0xCC;
    if (sof) {
      // The frame segment is FF Cx, length(2), precision(1), height(2), width(2), which puts
      // height at p+5 and width at p+7, so p+9 bytes must exist.
      if (p + 9 > n) return false;
      *h = Be16(d + p + 5);
      *w = Be16(d + p + 7);
      return true;
    }
    // A length below 2 does not even cover its own two bytes, so the segment is malformed.
    if (length < 2) return false;
    // Skips the marker and the segment, whose length counts its own length field: an APP0 of
    // length 16 at p=2 moves p to 20.
    p += 2 + length;
  }
  return false;
}

// PNM: "P5" or "P6" (or "P4"), then width, height in text, '#' comments.
bool PnmSize(const uint8_t* d, size_t n, uint32_t* w, uint32_t* h) {
  // Starts past the two-character magic, which PeekImageHeader has checked along with the
  // whitespace after it.
  size_t p = 2;
  uint32_t values[2];
  // Reads width, then height; each may be preceded by any mix of whitespace and '#' comments that
  // run to the end of the line.
  for (uint32_t& v : values) {
    for (;;) {
      while (p < n && isspace(d[p])) ++p;
      if (p < n && d[p] == '#') {
        while (p < n && d[p] != '\n' && d[p] != '\r') ++p;
        continue;
      }
      break;
    }
    // A number must start right here; a missing or non-digit field fails the header.
    if (p >= n || !isdigit(d[p])) return false;
    uint64_t x = 0;
    while (p < n && isdigit(d[p]) && x <= 0xFFFFFFFFull) x = x * 10 + uint64_t(d[p++] - '0');
    // Accumulation stops once x passes 2^32-1, so x never overflows uint64 and an oversize value
    // is rejected rather than wrapped: "4294967296" fails.
    if (x > 0xFFFFFFFFull) return false;
    v = uint32_t(x);
  }
  *w = values[0];
  *h = values[1];
  // Zero sizes pass here; PeekImageHeader rejects them.
  return true;
}

// Radiance: header lines up to an empty line, then "-Y <h> +X <w>".
bool HdrSize(const uint8_t* d, size_t n, uint32_t* w, uint32_t* h) {
  // The Radiance header is text lines ended by newlines, closed by an empty line; the resolution
  // line follows it.
  size_t p = 0;
  for (;;) {  // lines until an empty one
    size_t start = p;
    while (p < n && d[p] != '\n') ++p;
    // With no newline before the end the header never closes, so there is no size.
    if (p >= n) return false;
    ++p;
    // stb_image reads a line as a C string: one that starts with a zero
    // byte is empty too.
    if (p - start == 1 || d[start] == 0) break;
  }
  // Read as stb_image reads it: "-Y ", a number, blanks, "+X ", a number.
  char line[64] = {};
  // Copies at most 63 characters of the resolution line, which leaves line zero-terminated for
  // strncmp and strtol.
  size_t k = 0;
  while (p < n && d[p] != '\n' && k + 1 < sizeof line) line[k++] = char(d[p++]);
  // Only the orientation "-Y h +X w" is accepted; any other orientation leaves the file without a
  // size.
  if (std::strncmp(line, "-Y ", 3) != 0) return false;
  char* at = line + 3;
  // strtol skips leading spaces and moves at past the digits: "-Y 480 +X 640" gives height 480 and
  // leaves at on " +X 640".
  long height = std::strtol(at, &at, 10);
  while (*at == ' ') ++at;
  if (std::strncmp(at, "+X ", 3) != 0) return false;
  long width = std::strtol(at + 3, nullptr, 10);
  // Both sides must be positive and at most 2^24 so the casts below keep their values; the
  // caller's limits are checked later.
  if (width <= 0 || height <= 0 || width > 1 << 24 || height > 1 << 24) return false;
  *w = uint32_t(width);
  *h = uint32_t(height);
  return true;
}

// Targa has no signature: stb_image's test of the header, which is what
// made a file a TGA picture before.
bool TgaHeader(const uint8_t* d, size_t n, uint32_t* w, uint32_t* h) {
  // 18 bytes is the fixed TGA header, with width at byte 12, height at byte 14 and bits per pixel
  // at byte 16.
  if (n < 18) return false;
  uint8_t mapType = d[1], type = d[2];
  if (mapType > 1) return false;
  // Colour-mapped pictures must be type 1 or 9 and have an entry size at byte 7 of 8, 15, 16, 24
  // or 32; unmapped ones must be type 2, 3, 10 or 11.
  if (mapType == 1) {
    if (type != 1 && type != 9) return false;
    uint8_t entry = d[7];
    if (entry != 8 && entry != 15 && entry != 16 && entry != 24 && entry != 32) return false;
  } else if (type != 2 && type != 3 && type != 10 && type != 11) {
    return false;
  }
  *w = Le16(d + 12);
  *h = Le16(d + 14);
  // A zero side is not taken as TGA, so data that starts with zeros is less likely to pass.
  if (*w < 1 || *h < 1) return false;
  uint8_t bits = d[16];
  if (mapType == 1 && bits != 8 && bits != 16) return false;
  // Mapped pictures need 8- or 16-bit indices; every picture needs one of the standard depths.
  return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// Maps the sniffed type to its FFmpeg decoder id; d is read only for PNM, where the digit after
// 'P' selects PBM, PGM or PPM. HDR and Unknown get AV_CODEC_ID_NONE.
AVCodecID CodecOf(ImageType type, const uint8_t* d) {
  switch (type) {
    case ImageType::Png: return AV_CODEC_ID_PNG;
    case ImageType::Jpeg: return AV_CODEC_ID_MJPEG;
    case ImageType::Bmp: return AV_CODEC_ID_BMP;
    case ImageType::Tga: return AV_CODEC_ID_TARGA;
    case ImageType::Gif: return AV_CODEC_ID_GIF;
    case ImageType::Psd: return AV_CODEC_ID_PSD;
    case ImageType::Pnm:
      return d[1] == '4' ? AV_CODEC_ID_PBM : d[1] == '5' ? AV_CODEC_ID_PGM : AV_CODEC_ID_PPM;
    default: return AV_CODEC_ID_NONE;
  }
}

// av_strerror writes into a zeroed buffer, so the result is always terminated text.
std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// JPEG's full-range YUV formats are named apart in FFmpeg; swscale wants the
// plain format and the range said separately.
AVPixelFormat PlainRange(AVPixelFormat f, bool* full) {
  *full = true;
  // The YUVJ formats map to their plain names and report full range through *full; every other
  // format comes back unchanged with *full false.
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: *full = false; return f;
  }
}

// Converts one decoded frame of any pixel format swscale accepts into packed RGBA, w*4 bytes a row
// with no padding.
bool ToRgba(const AVFrame* frame, std::vector<uint8_t>* rgba, std::string* error) {
  const int w = frame->width, h = frame->height;
  bool fullRange = false;
  AVPixelFormat src = PlainRange(AVPixelFormat(frame->format), &fullRange);
  // The frame's own range flag also counts, for decoders that mark full range on a plain YUV
  // format.
  if (frame->color_range == AVCOL_RANGE_JPEG) fullRange = true;
  // Input and output sizes are equal, so only the pixel format changes.
  SwsContext* sws = sws_getContext(w, h, src, w, h, AV_PIX_FMT_RGBA,
                                   SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                   nullptr, nullptr);
  if (!sws) {
    const char* name = av_get_pix_fmt_name(src);
    *error = std::string("no conversion from the pixel format ") + (name ? name : "?");
    return false;
  }
  // Tells swscale the source is full range with BT.601 coefficients and the output is full range,
  // with brightness 0 and contrast and saturation at 1.0 in 16.16 fixed point.
  if (fullRange) {
    const int* coefs = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(sws, coefs, 1, coefs, 1, 0, 1 << 16, 1 << 16);
  }
  AVFrame* out = av_frame_alloc();
  bool ok = false;
  if (out) {
    out->format = AV_PIX_FMT_RGBA;
    out->width = w;
    out->height = h;
    // 32-byte alignment may pad rows, so out->linesize[0] can exceed w*4; the copy below strips
    // that padding row by row.
    if (av_frame_get_buffer(out, 32) == 0) {
      sws_scale(sws, frame->data, frame->linesize, 0, h, out->data, out->linesize);
      // A 3x2 picture gives 24 bytes, and row y starts at byte y*12.
      rgba->resize(size_t(w) * h * 4);
      for (int y = 0; y < h; ++y)
        std::memcpy(rgba->data() + size_t(y) * w * 4, out->data[0] + size_t(y) * out->linesize[0],
                    size_t(w) * 4);
      ok = true;
    } else {
      *error = "out of memory";
    }
  }
  // Reached on success and on failure alike, after the scaler was created.
  av_frame_free(&out);
  sws_freeContext(sws);
  return ok;
}

// Feeds the whole file to the decoder as a single packet and converts the first frame it yields.
bool DecodeWithFfmpeg(ImageType type, const uint8_t* d, size_t n, const ImageLimits& limits,
                      std::vector<uint8_t>* rgba, uint32_t* width, uint32_t* height,
                      std::string* error) {
  const AVCodec* codec = avcodec_find_decoder(CodecOf(type, d));
  if (!codec) {
    *error = std::string("no decoder for ") + ImageTypeName(type);
    return false;
  }
  // av_new_packet takes an int size and adds input padding, so the file plus that padding must fit
  // in INT32_MAX.
  if (n > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) {
    *error = "file too large";
    return false;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool ok = false;
  int rc = 0;
  if (!ctx || !packet || !frame) {
    *error = "out of memory";
  } else {
    ctx->thread_count = 1;  // no decoder threads for one picture
    // The decoders refuse to allocate a picture past this many pixels, a
    // second guard behind the header check.
    ctx->max_pixels = int64_t(limits.maxPixels);
    // Each step runs only if the previous one succeeded; rc keeps the first failing code for the
    // error text.
    if ((rc = avcodec_open2(ctx, codec, nullptr)) < 0) {
      *error = AvError(rc);
    } else if ((rc = av_new_packet(packet, int(n))) < 0) {
      *error = AvError(rc);
    } else {
      // Copies the file into the packet's own buffer, whose trailing padding av_new_packet has
      // zeroed.
      std::memcpy(packet->data, d, n);
      // The packet holds a whole standalone picture, so it is flagged as a keyframe.
      packet->flags |= AV_PKT_FLAG_KEY;
      rc = avcodec_send_packet(ctx, packet);
      if (rc >= 0) {
        rc = avcodec_receive_frame(ctx, frame);
        // A decoder may hold the frame back until input ends; the null packet flushes it so the
        // held frame comes out.
        if (rc == AVERROR(EAGAIN)) {
          avcodec_send_packet(ctx, nullptr);
          rc = avcodec_receive_frame(ctx, frame);
        }
      }
      // EAGAIN or EOF after the flush means this data yielded no frame; the decoded size is then
      // checked again, because a decoder may report another size than the header scan read.
      if (rc < 0) {
        *error = rc == AVERROR(EAGAIN) || rc == AVERROR_EOF ? "no picture in the file"
                                                             : AvError(rc);
      } else if (frame->width <= 0 || frame->height <= 0 ||
                 uint32_t(frame->width) > limits.maxSide ||
                 uint32_t(frame->height) > limits.maxSide ||
                 uint64_t(frame->width) * uint64_t(frame->height) > limits.maxPixels) {
        *error = "decoded picture of " + std::to_string(frame->width) + "x" +
                 std::to_string(frame->height) + " is over the limit";
      } else if (ToRgba(frame, rgba, error)) {
        *width = uint32_t(frame->width);
        *height = uint32_t(frame->height);
        ok = true;
      }
    }
  }
  // Freed on every path, whether or not a picture came out.
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return ok;
}

// As stb_image made HDR pictures 8-bit: gamma 1/2.2, clamped.
bool DecodeHdr(const uint8_t* d, size_t n, std::vector<uint8_t>* rgba, uint32_t* width,
               uint32_t* height, std::string* error) {
  // stbi_loadf_from_memory takes an int length.
  if (n > size_t(INT32_MAX)) {
    *error = "file too large";
    return false;
  }
  int w = 0, h = 0, comp = 0;
  // Asks for 4 float channels a pixel whatever the file holds; alpha is set to 255 below
  // regardless.
  float* pixels = stbi_loadf_from_memory(d, int(n), &w, &h, &comp, 4);
  if (!pixels) {
    *error = stbi_failure_reason();
    return false;
  }
  rgba->resize(size_t(w) * h * 4);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    for (int k = 0; k < 3; ++k) {
      float v = pixels[i * 4 + size_t(k)];
      // Linear values become v^(1/2.2)*255, rounded by +0.5 and clamped to 255; NaN and
      // non-positive values become 0. For v=0.5: 0.7298*255+0.5 ≈ 186.6, stored as 186; v=4 stores
      // 255.
      float z = std::isnan(v) || v <= 0.0f ? 0.0f : std::pow(v, 1.0f / 2.2f) * 255.0f + 0.5f;
      (*rgba)[i * 4 + size_t(k)] = uint8_t(z >= 255.0f ? 255 : int(z));
    }
    (*rgba)[i * 4 + 3] = 255;
  }
  // The float buffer belongs to stb_image and is released with its own free.
  stbi_image_free(pixels);
  *width = uint32_t(w);
  *height = uint32_t(h);
  return true;
}

}  // namespace

// Short format names for error messages; Unknown and any other value give "unknown".
const char* ImageTypeName(ImageType type) {
  switch (type) {
    case ImageType::Png: return "PNG";
    case ImageType::Jpeg: return "JPEG";
    case ImageType::Bmp: return "BMP";
    case ImageType::Tga: return "TGA";
    case ImageType::Gif: return "GIF";
    case ImageType::Psd: return "PSD";
    case ImageType::Hdr: return "HDR";
    case ImageType::Pnm: return "PNM";
    default: return "unknown";
  }
}

// The header is reset first, so a failure reports type Unknown unless a format was recognised.
bool PeekImageHeader(const void* data, size_t n, ImageHeader* header) {
  const uint8_t* d = static_cast<const uint8_t*>(data);
  *header = ImageHeader();
  uint32_t w = 0, h = 0;
  ImageType type = ImageType::Unknown;
  if (!d) return false;
  // PNG: the 8-byte signature is followed by the IHDR chunk, whose big-endian width and height sit
  // at bytes 16 and 20, so 24 bytes must be present.
  if (Starts(d, n, "\x89PNG\r\n\x1a\n", 8)) {
    if (n < 24) return false;
    type = ImageType::Png;
    w = Be32(d + 16);
    h = Be32(d + 20);
  } else if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) {
    // JPEG, HDR and PNM store the type before their size scan, so a failed scan still reports the
    // format.
    type = header->type = ImageType::Jpeg;
    if (!JpegSize(d, n, &w, &h)) return false;
  } else if (Starts(d, n, "BM", 2)) {
    if (n < 26) return false;
    type = ImageType::Bmp;
    // The DIB header size at byte 14 picks the layout: a 12-byte core header has 16-bit sides at
    // bytes 18 and 20, and larger headers have signed 32-bit sides at bytes 18 and 22.
    uint32_t info = Le32(d + 14);
    if (info == 12) {
      w = Le16(d + 18);
      h = Le16(d + 20);
    } else {
      int32_t sw = int32_t(Le32(d + 18)), sh = int32_t(Le32(d + 22));
      // Negative heights are top-down pictures.
      w = sw < 0 ? 0 : uint32_t(sw);
      // INT32_MIN has no positive counterpart, so it becomes 0 and is rejected below; a negative
      // width also becomes 0.
      h = sh == INT32_MIN ? 0 : uint32_t(sh < 0 ? -sh : sh);
    }
  } else if (Starts(d, n, "GIF87a", 6) || Starts(d, n, "GIF89a", 6)) {
    // GIF: the logical screen size, little-endian, at bytes 6 and 8.
    if (n < 10) return false;
    type = ImageType::Gif;
    w = Le16(d + 6);
    h = Le16(d + 8);
  } else if (Starts(d, n, "8BPS", 4)) {
    // PSD: a 26-byte header with big-endian height at byte 14 and width at byte 18.
    if (n < 26) return false;
    type = ImageType::Psd;
    h = Be32(d + 14);
    w = Be32(d + 18);
  } else if (Starts(d, n, "#?RADIANCE\n", 11) || Starts(d, n, "#?RGBE\n", 7)) {
    // Either Radiance magic line is accepted.
    type = header->type = ImageType::Hdr;
    if (!HdrSize(d, n, &w, &h)) return false;
  } else if (n >= 3 && d[0] == 'P' && (d[1] == '4' || d[1] == '5' || d[1] == '6') &&
             isspace(d[2])) {
    // Accepted only as 'P', then 4, 5 or 6, then whitespace.
    type = header->type = ImageType::Pnm;
    if (!PnmSize(d, n, &w, &h)) return false;
  } else if (TgaHeader(d, n, &w, &h)) {
    // TGA is tried last: with no signature, its header test could accept data that belongs to
    // another format.
    type = ImageType::Tga;
  } else {
    return false;
  }
  header->type = type;
  // A zero side fails after the type is stored, which lets DecodeImage tell "no size" apart from
  // "unknown type".
  if (w == 0 || h == 0) return false;
  header->width = w;
  header->height = h;
  return true;
}

bool DecodeImage(const void* data, size_t size, const ImageLimits& limits,
                 std::vector<uint8_t>* rgba, uint32_t* width, uint32_t* height,
                 std::string* error) {
  rgba->clear();
  *width = *height = 0;
  ImageHeader header;
  // header keeps whatever type PeekImageHeader stored even when it fails, and that type picks
  // between the two messages.
  if (!data || size == 0 || !PeekImageHeader(data, size, &header)) {
    *error = header.type == ImageType::Unknown
                 ? "unknown image type"
                 : std::string(ImageTypeName(header.type)) + " header without a picture size";
    return false;
  }
  // The pixel product is formed in 64 bits. With the default limits 8192x8193 fails on the side;
  // with maxPixels at 1,000,000, a 1200x1000 picture fails on pixels, and the message names
  // whichever limit applies.
  if (header.width > limits.maxSide || header.height > limits.maxSide ||
      uint64_t(header.width) * header.height > limits.maxPixels) {
    *error = std::string(ImageTypeName(header.type)) + " picture of " +
             std::to_string(header.width) + "x" + std::to_string(header.height) +
             " is over the limit of " +
             (header.width > limits.maxSide || header.height > limits.maxSide
                  ? std::to_string(limits.maxSide) + " pixels a side"
                  : std::to_string(limits.maxPixels) + " pixels");
    return false;
  }
  const uint8_t* d = static_cast<const uint8_t*>(data);
  bool ok = header.type == ImageType::Hdr
                ? DecodeHdr(d, size, rgba, width, height, error)
                : DecodeWithFfmpeg(header.type, d, size, limits, rgba, width, height, error);
  // The limits were checked against the header; a decoder that read another
  // size than the header scan did must not get past them.
  if (ok && (*width > limits.maxSide || *height > limits.maxSide ||
             uint64_t(*width) * *height > limits.maxPixels)) {
    *error = std::string(ImageTypeName(header.type)) + " picture of " + std::to_string(*width) +
             "x" + std::to_string(*height) + " where its header says " +
             std::to_string(header.width) + "x" + std::to_string(header.height);
    ok = false;
  }
  // Any failure, including the second size check, leaves no pixels and zero sizes.
  if (!ok) {
    rgba->clear();
    *width = *height = 0;
  }
  return ok;
}

}  // namespace gfx
