#pragma once

// The JPEG encoding of a camera preview, over the project's JPEG codec.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orvanel::camera {

// Packed 8-bit RGB, width × height, as a JPEG at `quality`; the error is the
// encoder's text.
std::expected<std::vector<std::uint8_t>, std::string> encode_preview_jpeg(std::span<const std::uint8_t> rgb,
                                                                          std::uint32_t width, std::uint32_t height,
                                                                          int quality);

}  // namespace orvanel::camera
