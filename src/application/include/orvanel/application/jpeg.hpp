#pragma once

// The one JPEG codec of the application (libjpeg-turbo). Errors carry the
// codec's own text; the codec never ends the process.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "orvanel/application/rgb_image.hpp"
#include "orvanel/records/common.hpp"

namespace orvanel::jpeg {

struct CodecError {
  std::string message;
  bool operator==(const CodecError&) const = default;
};

// A baseline JFIF JPEG at `quality` (1-100), 4:2:0 chroma subsampling.
// The pixel buffer must hold exactly width × height × 3 bytes.
std::expected<std::vector<std::uint8_t>, CodecError> encode(const RgbImage& image, int quality);

// Hands the encoder rows first .. first + count - 1 of the image being
// encoded: the address of the first, the others following it at a stride of
// width * 3 bytes. Called in row order, each group just before the encoder
// reads it, so that a group can be made while it is needed and is still in
// the cache when it is compressed.
using RowSource = const std::uint8_t* (*)(void* context, std::uint32_t first, std::uint32_t count);

// encode() of a width x height RGB image whose rows `rows` hands over on
// demand; the bytes equal encode() of the image made of those rows.
std::expected<std::vector<std::uint8_t>, CodecError> encode_rows(std::uint32_t width, std::uint32_t height,
                                                                 int quality, RowSource rows, void* context);

// Decodes an image whose format is recognised from its content (JPEG is the
// one format read) into packed RGB8; grayscale and CMYK become RGB.
std::expected<RgbImage, CodecError> decode_rgb(std::span<const std::uint8_t> bytes);

// Width and height read from the header alone, without decoding pixels.
std::expected<Size, CodecError> read_size(std::span<const std::uint8_t> bytes);

}  // namespace orvanel::jpeg
