#pragma once

// The synthetic frame source: eight drawn frames of an inspection part on a
// dark grid, with a moving scan line. They are the application's frames
// whenever no camera is connected, rendered and encoded once at start-up.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "orvanel/application/jpeg.hpp"
#include "orvanel/application/rgb_image.hpp"

namespace orvanel::preview {

inline constexpr std::uint32_t synthetic_frame_width = 1280;
inline constexpr std::uint32_t synthetic_frame_height = 720;
inline constexpr std::size_t synthetic_frame_count = 8;
inline constexpr int synthetic_jpeg_quality = 84;

// The frame drawn with `offset` (which moves only the scan line), before
// encoding.
RgbImage draw_synthetic_frame(std::uint32_t offset);

// The drawn frame as a JPEG at the synthetic quality.
std::expected<std::vector<std::uint8_t>, jpeg::CodecError> render_jpeg(std::uint32_t offset);

struct SyntheticFrameSource {
  // Entry i is frame i, drawn with the offset 8 × i.
  std::array<std::vector<std::uint8_t>, synthetic_frame_count> frames;

  // The eight frames, or the start-up failure text with the encoder's error.
  static std::expected<SyntheticFrameSource, std::string> make_default();
};

}  // namespace orvanel::preview
