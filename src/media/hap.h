// HAP video frames: the section headers, the Snappy second stage (whole or
// in chunks) and the texture format they carry. A HAP or HAP Alpha frame
// unpacks to DXT1 or DXT5 blocks ready for a compressed texture; HAP Q and
// the other variants are left to FFmpeg's decoder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class HapTexture {
  None,
  Dxt1,       // RGB DXT1 (HAP)
  Dxt5,       // RGBA DXT5 (HAP Alpha)
  YCoCgDxt5,  // scaled YCoCg in DXT5 (HAP Q)
  Other,      // alpha-only RGTC1, several images (HAP Q Alpha), unknown
};

// The texture format of a frame, from its first section header alone
// (HapTexture::None when the header is cut short).
HapTexture HapFrameTexture(const uint8_t* data, size_t size);

// Unpacks a HAP or HAP Alpha frame of a width x height picture into its DXT
// blocks (rows of ceil(width / 4) blocks, ceil(height / 4) rows). False with
// the reason in *why for a damaged frame, a frame of another variant, or a
// payload whose size does not match the picture.
bool UnpackHapFrame(const uint8_t* data, size_t size, int width, int height, HapTexture* texture,
                    std::vector<uint8_t>* blocks, std::string* why);

// Bytes of the DXT blocks of a width x height picture.
size_t HapBlockBytes(HapTexture texture, int width, int height);
