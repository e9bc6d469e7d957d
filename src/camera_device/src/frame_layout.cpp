/*
 * Copies image rows that a driver has padded into one gapless buffer, after checking with
 * overflow-aware arithmetic that the source really holds them.
 */
#include "orvanel/camera_device/frame_layout.hpp"

#include <cstring>
#include <limits>

namespace orvanel::camera_device::frame_layout {
namespace {

bool multiply(std::size_t a, std::size_t b, std::size_t& out) { return !__builtin_mul_overflow(a, b, &out); }
bool add(std::size_t a, std::size_t b, std::size_t& out) { return !__builtin_add_overflow(a, b, &out); }

}  // namespace

std::optional<std::vector<std::uint8_t>> packed_rows(std::span<const std::uint8_t> source, std::size_t row_length,
                                                     std::size_t stride, std::size_t row_count) {
  // Refusing zero rows here also keeps row_count - 1 from wrapping.
  if (row_length == 0 || row_length > stride || row_count == 0) return std::nullopt;
  std::size_t last_row_start = 0;
  std::size_t needed = 0;
  std::size_t packed = 0;
  // The last row needs no padding after it: 3 rows of 6 bytes at stride 8 need 2 * 8 + 6 = 22
  // source bytes and pack into 18.
  if (!multiply(stride, row_count - 1, last_row_start) || !add(last_row_start, row_length, needed) ||
      !multiply(row_length, row_count, packed)) {
    return std::nullopt;
  }
  if (source.size() < needed) return std::nullopt;
  std::vector<std::uint8_t> rows(packed);
  for (std::size_t r = 0; r < row_count; ++r) {
    std::memcpy(rows.data() + r * row_length, source.data() + r * stride, row_length);
  }
  return rows;
}

}  // namespace orvanel::camera_device::frame_layout
