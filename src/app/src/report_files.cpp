#include "orvanel/app/report_files.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "orvanel/application/jpeg.hpp"

namespace orvanel::report_files {
namespace {

void plot(RgbImage& image, std::int64_t x, std::int64_t y, std::int64_t h, Colour colour) {
  for (std::int64_t i = -h; i <= h; ++i) {
    for (std::int64_t j = -h; j <= h; ++j) {
      const std::int64_t px = x + j;
      const std::int64_t py = y + i;
      if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
      const std::size_t at = (static_cast<std::size_t>(py) * image.width + static_cast<std::size_t>(px)) * 3u;
      image.pixels[at] = colour.r;
      image.pixels[at + 1] = colour.g;
      image.pixels[at + 2] = colour.b;
    }
  }
}

// True when no later point of a coordinate that moves by `step` (or stays,
// when it never changes) can bring the brush back inside [0, size).
bool gone(std::int64_t value, std::int64_t step, bool moves, std::int64_t h, std::int64_t size) {
  if (value > size - 1 + h) return !moves || step > 0;
  if (value < -h) return !moves || step < 0;
  return false;
}

std::int32_t saturate_i32(std::uint32_t value) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t saturating_end(std::uint32_t start, std::uint32_t length) {
  const std::uint64_t end = std::uint64_t{start} + length - 1u;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(end, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

Expected<std::vector<std::uint8_t>> encode_rgb_image(const RgbImage& image) {
  auto failure = [](const std::string& cause) {
    return fail(AppError::recoverable("report_image_encode_failed", "Unable to encode report image: " + cause));
  };
  if (image.width < 1 || image.width > 65535 || image.height < 1 || image.height > 65535) {
    return failure("image size " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                   " is outside 1 to 65535 pixels");
  }
  auto bytes = jpeg::encode(image, kReportJpegQuality);
  if (!bytes) return failure(bytes.error().message);
  return std::move(*bytes);
}

void draw_line(RgbImage& image, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, Colour colour,
               int thickness) {
  const std::int64_t h = thickness == 3 ? 1 : 0;
  std::int64_t x = x0, y = y0;
  const std::int64_t end_x = x1, end_y = y1;
  const std::int64_t dx = end_x > x ? end_x - x : x - end_x;
  const std::int64_t dy = end_y > y ? end_y - y : y - end_y;
  const std::int64_t sx = x < end_x ? 1 : -1;
  const std::int64_t sy = y < end_y ? 1 : -1;
  const std::int64_t width = image.width, height = image.height;
  // Axis-aligned lines visit every point between the ends: only the points
  // whose brush can reach the image are visited, the same pixel set.
  if (dy == 0) {
    const std::int64_t from = std::max(std::min(x, end_x), -h);
    const std::int64_t to = std::min(std::max(x, end_x), width - 1 + h);
    for (std::int64_t px = from; px <= to; ++px) plot(image, px, y, h, colour);
    return;
  }
  if (dx == 0) {
    const std::int64_t from = std::max(std::min(y, end_y), -h);
    const std::int64_t to = std::min(std::max(y, end_y), height - 1 + h);
    for (std::int64_t py = from; py <= to; ++py) plot(image, x, py, h, colour);
    return;
  }
  std::int64_t err = dx - dy;
  for (;;) {
    plot(image, x, y, h, colour);
    if (x == end_x && y == end_y) return;
    // Both coordinates only move towards their ends: once one is past the
    // image in its direction of travel, no later point draws anything.
    if (gone(x, sx, true, h, width) || gone(y, sy, true, h, height)) return;
    const std::int64_t e2 = 2 * err;
    if (e2 >= -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void draw_rect_outline(RgbImage& image, const Roi& roi, Colour colour) {
  if (roi.width == 0 || roi.height == 0) return;
  const std::int32_t left = saturate_i32(roi.x);
  const std::int32_t top = saturate_i32(roi.y);
  const std::int32_t right = saturate_i32(saturating_end(roi.x, roi.width));
  const std::int32_t bottom = saturate_i32(saturating_end(roi.y, roi.height));
  draw_line(image, left, top, right, top, colour, 3);
  draw_line(image, right, top, right, bottom, colour, 3);
  draw_line(image, right, bottom, left, bottom, colour, 3);
  draw_line(image, left, bottom, left, top, colour, 3);
}

Expected<std::vector<std::uint8_t>> annotated_reference_jpeg(std::span<const std::uint8_t> bytes,
                                                             const std::vector<NamedRoi>& rois) {
  auto image = jpeg::decode_rgb(bytes);
  if (!image) {
    return fail(AppError::recoverable("reference_image_invalid",
                                      "Unable to decode reference image for annotation: " + image.error().message));
  }
  for (const NamedRoi& roi : rois) draw_rect_outline(*image, roi.rect, kReferenceOutline);
  return encode_rgb_image(*image);
}

std::string format_number(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return {};
  // Fixed with six decimals from the exact binary value, ties to even; the
  // largest double has 309 integer digits.
  std::array<char, 330> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), *value, std::chars_format::fixed, 6);
  std::string text(buffer.data(), written.ptr);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string field = "\"";
  for (const char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  field += '"';
  return field;
}

std::string csv_row(std::span<const std::string> cells) {
  std::string row;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) row += ',';
    row += csv_field(cells[i]);
  }
  row += '\n';
  return row;
}

std::vector<std::uint8_t> csv_document(std::string_view text) {
  std::vector<std::uint8_t> document(text.size() + 3);
  document[0] = 0xef;
  document[1] = 0xbb;
  document[2] = 0xbf;
  std::copy(text.begin(), text.end(), document.begin() + 3);
  return document;
}

}  // namespace orvanel::report_files
