// Picture files decoded into RGBA bytes. PNG, JPEG, BMP, TGA, GIF, PSD and
// PNM go through FFmpeg's image decoders; Radiance HDR, which this FFmpeg
// has no decoder for, through stb_image's HDR loader alone. The stored size
// is read from the file's header and checked against the caller's limits
// before anything is decoded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gfx {

enum class ImageType { Unknown, Png, Jpeg, Bmp, Tga, Gif, Psd, Hdr, Pnm };

struct ImageHeader {
  ImageType type = ImageType::Unknown;
  uint32_t width = 0, height = 0;  // as the header declares them
};

// Recognises the format and reads the declared size. False when the format
// is unknown (type Unknown) or the header is cut short or names no size
// (type set).
bool PeekImageHeader(const void* data, size_t size, ImageHeader* header);

const char* ImageTypeName(ImageType type);

// The largest picture side: the largest texture of the Direct3D 9 devices
// shows were made for (and 256 MiB of pixels), or less when the device says so.
constexpr uint32_t kMaxPictureSide = 8192;

struct ImageLimits {
  uint32_t maxSide = kMaxPictureSide;                       // the largest texture side
  uint64_t maxPixels = uint64_t(kMaxPictureSide) * kMaxPictureSide;  // what memory allows
};

// Decodes the first picture of the file into `rgba` (4 bytes a pixel, top
// row first, alpha 255 where the file has none). On failure `error` says
// why: an unknown format, a declared size over the limits (the size is in
// the text), or the decoder's reason.
bool DecodeImage(const void* data, size_t size, const ImageLimits& limits,
                 std::vector<uint8_t>* rgba, uint32_t* width, uint32_t* height,
                 std::string* error);

}  // namespace gfx
