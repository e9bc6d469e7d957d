#pragma once

// Rows of a captured buffer without their padding.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvanel::camera_device::frame_layout {

// `row_count` rows of `row_length` bytes taken every `stride` bytes; none when
// the geometry is empty, inconsistent, overflows, or does not fit the source.
// The bytes after the last row are never read.
std::optional<std::vector<std::uint8_t>> packed_rows(std::span<const std::uint8_t> source, std::size_t row_length,
                                                     std::size_t stride, std::size_t row_count);

}  // namespace orvanel::camera_device::frame_layout
