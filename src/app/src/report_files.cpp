/*
 * Draws on RGB images, encodes them as JPEG, formats report numbers and CSV text, and writes the
 * results to disk. An image passes from rgb_image, which checks the byte count and copies the
 * frame, through the drawing functions to encode_rgb_image and then to write_atomic. The drawing
 * functions change the image in place and clip to its borders, relying on a buffer of exactly
 * width * height * 3 bytes. Nothing is kept between calls, and failures are returned as coded
 * errors.
 */
#include "orvanel/app/report_files.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "orvanel/application/jpeg.hpp"
#include "orvanel/application/uuid.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/text.hpp"

namespace orvanel::report_files {
namespace {

// Fills a square of 2h + 1 pixels per side around the point: one pixel for h 0, 3 x 3 for h 1.
// Clipping is done per pixel, so a point just outside the image can still colour its border. The
// negative tests must come before the casts to an unsigned index.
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
  // The brush reaches h pixels beyond its centre. In an image 100 wide with h 1, a centre at 100
  // still colours column 99, while 101 is out of reach unless the line is moving left.
  if (value > size - 1 + h) return !moves || step > 0;
  if (value < -h) return !moves || step < 0;
  return false;
}

// Lines take signed coordinates; a plain cast of a value above the signed maximum would come out
// negative and put the edge on the wrong side.
std::int32_t saturate_i32(std::uint32_t value) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

// Gives the last index covered, not the one after it: start 10 and length 5 give 14. The length
// must be at least 1. The sum is formed in 64 bits so that it cannot wrap before it is limited.
std::uint32_t saturating_end(std::uint32_t start, std::uint32_t length) {
  const std::uint64_t end = std::uint64_t{start} + length - 1u;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(end, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

Expected<std::vector<std::uint8_t>> encode_rgb_image(const RgbImage& image) {
  auto failure = [](const std::string& cause) {
    return fail(AppError::recoverable("report_image_encode_failed", "Unable to encode report image: " + cause));
  };
  // A JPEG header stores each side in 16 bits, which sets the upper limit. Empty images are
  // refused here too, since the frame check lets a zero size with zero bytes through.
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
  // Only a thickness of exactly 3 selects the wide brush; any other value draws a line one pixel
  // wide.
  const std::int64_t h = thickness == 3 ? 1 : 0;
  // Ends can lie at opposite limits of the 32-bit range, where their difference no longer fits in
  // 32 bits, so all the arithmetic uses 64.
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
    // For an image 100 wide and the wide brush, even a line billions of pixels long is cut to
    // columns -1 to 100. A line whose two ends coincide also takes this branch and plots one
    // point.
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
  // Bresenham's method: err tracks how far the plotted points stray from the ideal line, using
  // integers only. From (0,0) to (3,1) it starts at 2 and visits (0,0), (1,0), (2,1) and (3,1).
  std::int64_t err = dx - dy;
  for (;;) {
    plot(image, x, y, h, colour);
    if (x == end_x && y == end_y) return;
    // Both coordinates only move towards their ends: once one is past the
    // image in its direction of travel, no later point draws anything.
    if (gone(x, sx, true, h, width) || gone(y, sy, true, h, height)) return;
    // Taken once before either update, so both tests judge the same error. If both pass, the step
    // is diagonal.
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
  // An empty region has no last row or column, and saturating_end would go below its start, so it
  // is skipped.
  if (roi.width == 0 || roi.height == 0) return;
  const std::int32_t left = saturate_i32(roi.x);
  const std::int32_t top = saturate_i32(roi.y);
  const std::int32_t right = saturate_i32(saturating_end(roi.x, roi.width));
  const std::int32_t bottom = saturate_i32(saturating_end(roi.y, roi.height));
  // The lines run along the outermost pixels of the region, and the wide brush adds one pixel on
  // each side of them. Corners are painted twice with the same colour, which changes nothing.
  draw_line(image, left, top, right, top, colour, 3);
  draw_line(image, right, top, right, bottom, colour, 3);
  draw_line(image, right, bottom, left, bottom, colour, 3);
  draw_line(image, left, bottom, left, top, colour, 3);
}

// Decodes, outlines each region and encodes again, returning the bytes without touching the disk.
// Where outlines overlap, the later region in the list is on top.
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
  // std::to_chars ignores the locale, so the decimal sign is always a point. The text is not
  // null-terminated, hence its length comes from the returned pointer. Sign, 309 digits, point and
  // six decimals need 317 characters.
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), *value, std::chars_format::fixed, 6);
  std::string text(buffer.data(), written.ptr);
  while (!text.empty() && text.back() == '0') text.pop_back();
  // The point stops the removal of zeros before it reaches the integer part: 1.500000 becomes
  // "1.5", and 100.000000 becomes "100." and then "100".
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Only text with a comma, a quote or a line break is quoted, and quotes inside it are doubled: a
// "b", c becomes "a ""b"", c". Other text passes unchanged.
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

// Empty cells keep their commas, so the columns stay aligned. The line feed belongs to the row,
// and a table is made by simply appending rows.
std::string csv_row(std::span<const std::string> cells) {
  std::string row;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) row += ',';
    row += csv_field(cells[i]);
  }
  row += '\n';
  return row;
}

// The three bytes are the UTF-8 byte-order mark, by which spreadsheet programs recognise the
// encoding. Empty text still gives a document of three bytes.
std::vector<std::uint8_t> csv_document(std::string_view text) {
  std::vector<std::uint8_t> document(text.size() + 3);
  document[0] = 0xef;
  document[1] = 0xbb;
  document[2] = 0xbf;
  std::copy(text.begin(), text.end(), document.begin() + 3);
  return document;
}

namespace {

using std::filesystem::path;

// The label names the output and the suffix the failed step: "workflow_pdf" and "_write_failed"
// give "workflow_pdf_write_failed".
std::string code_of(std::string_view label, std::string_view suffix) {
  return std::string(label) + std::string(suffix);
}

AppError file_error(std::string code, std::string_view action, const path& shown, const OsError& cause) {
  return AppError::recoverable(std::move(code),
                               fmt::format("Unable to {} '{}': {}", action, display_path(shown), cause.text()));
}

}  // namespace

// The bytes go to a temporary file first, and the target name is touched only when they are
// complete. An existing target is moved aside before the new file takes its name, and is moved
// back if that fails.
Checked write_atomic(FileSystem& fs, const path& target, std::span<const std::uint8_t> bytes,
                     std::string_view label) {
  const auto parent = parent_folder(target);
  if (!parent) {
    return fail(AppError::fatal(code_of(label, "_path_invalid"),
                                fmt::format("Output '{}' has no parent directory.", display_path(target))));
  }
  if (auto made = create_directories(fs, *parent); !made) {
    return fail(file_error(code_of(label, "_directory_failed"), "create output directory", *parent, made.error()));
  }
  const std::string uuid = Uuid::random_v4().hex();
  // Temporary and backup sit in the target's own folder because a rename cannot cross file
  // systems. The random part keeps writes to the same folder apart, and both names share it, so
  // they can be matched.
  const path temporary = *parent / fmt::format(".{}.{}.tmp", label, uuid);
  const path backup = *parent / fmt::format(".{}.{}.bak", label, uuid);

  auto fd = fs.create_exclusive(temporary);
  if (!fd) return fail(file_error(code_of(label, "_write_failed"), "create temporary file", temporary, fd.error()));
  BufferedWriter writer(fs, *fd);
  // Each step runs only if the one before it succeeded, so the first error is the one reported.
  // The buffer must be flushed before the sync, and the sync must precede the rename, so that the
  // content is stored before the file gets its final name.
  OsStatus written = writer.write(bytes);
  if (written) written = writer.flush();
  if (written) written = fs.sync(*fd);
  fs.close(*fd);
  if (!written) {
    return fail(file_error(code_of(label, "_write_failed"), "write temporary file", temporary, written.error()));
  }

  if (!fs.stat(target)) {
    if (auto renamed = fs.rename(temporary, target); !renamed) {
      return fail(file_error(code_of(label, "_write_failed"), "publish output", target, renamed.error()));
    }
    return {};
  }
  if (auto staged = fs.rename(target, backup); !staged) {
    return fail(file_error(code_of(label, "_replace_failed"), "stage existing output", target, staged.error()));
  }
  auto published = fs.rename(temporary, target);
  // The new file is in place at this point, so a backup that cannot be deleted does not turn the
  // result into a failure.
  if (published) {
    (void)fs.unlink(backup);
    return {};
  }
  std::string restore_note;
  // The error reports why publishing failed; a failed restore is added to the same message, as the
  // old content then remains under the backup name.
  if (auto restored = fs.rename(backup, target); !restored) {
    restore_note = fmt::format(" Restore also failed: {}.", restored.error().text());
  }
  return fail(AppError::recoverable(code_of(label, "_replace_failed"),
                                    fmt::format("Unable to replace '{}': {}.{}", display_path(target),
                                                published.error().text(), restore_note)));
}

Checked write_atomic(FileSystem& fs, const path& target, std::string_view text, std::string_view label) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  return write_atomic(fs, target, std::span<const std::uint8_t>(data, text.size()), label);
}

Checked check_rgb_frame(std::uint64_t byte_count, std::uint32_t width, std::uint32_t height) {
  std::uint64_t expected = 0;
  // Two 32-bit sides always fit in 64 bits, but three times their product may not. A frame of 640
  // x 480 must have 921600 bytes.
  if (__builtin_mul_overflow(std::uint64_t{width}, std::uint64_t{height}, &expected) ||
      __builtin_mul_overflow(expected, std::uint64_t{3}, &expected)) {
    return fail(AppError::fatal("report_frame_too_large", "Report frame is too large."));
  }
  if (byte_count != expected) {
    return fail(AppError::recoverable(
        "report_frame_invalid",
        fmt::format("Expected {} RGB bytes for {} x {}, received {}.", expected, width, height, byte_count)));
  }
  return {};
}

// The pixels are copied, so drawing on the image leaves the caller's frame as it was.
Expected<RgbImage> rgb_image(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height) {
  if (auto checked = check_rgb_frame(bytes.size(), width, height); !checked) return fail(checked.error());
  return RgbImage{width, height, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

Checked write_jpeg(FileSystem& fs, const path& target, std::span<const std::uint8_t> bytes, std::uint32_t width,
                   std::uint32_t height) {
  auto image = rgb_image(bytes, width, height);
  if (!image) return fail(image.error());
  return write_rgb_image(fs, target, *image);
}

// All images share one label, so their write errors have the same codes and differ by the path in
// the message.
Checked write_rgb_image(FileSystem& fs, const path& target, const RgbImage& image) {
  auto jpeg = encode_rgb_image(image);
  if (!jpeg) return fail(jpeg.error());
  return write_atomic(fs, target, std::span<const std::uint8_t>(*jpeg), kReportImageLabel);
}

Expected<std::vector<std::uint8_t>> read_evidence_jpeg(FileSystem& fs, const path& file) {
  auto bytes = read_whole_file(fs, file);
  if (!bytes) return fail(file_error("report_evidence_read_failed", "read report evidence image", file, bytes.error()));
  return std::move(*bytes);
}

Checked create_report_directory(FileSystem& fs, const path& folder, std::string_view code, std::string_view action) {
  if (auto made = create_directories(fs, folder); !made) {
    return fail(file_error(std::string(code), action, folder, made.error()));
  }
  return {};
}

// Absent and non-finite values become an empty cell, which keeps words such as "NaN" out of a
// numeric column; fixed_text does print them.
std::string fixed_cell(std::optional<double> value, int decimals) {
  if (!value || !std::isfinite(*value)) return {};
  return text::fixed(*value, decimals);
}

std::string fixed_text(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return text::fixed(value, decimals);
}

std::string text_or_na(std::string_view value) {
  const std::string_view trimmed = text::trim(value);
  return trimmed.empty() ? std::string("N/A") : std::string(trimmed);
}

// Converting a double outside the integer range is undefined, so the limits are tested first.
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
std::int32_t round_to_i32(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(rounded);
}

std::vector<PixelPoint> circle_points(double center_x, double center_y, double radius) {
  const double r = std::isnan(radius) ? 0.0 : std::round(radius);
  // Written as a negated comparison on the rounded radius: 0.4 gives no points, while 0.5 rounds
  // to 1 and is drawn.
  if (!(r >= 1.0)) return {};
  // A nearly straight arc (three almost collinear points) gives a radius far
  // beyond any frame: the segment count is bounded so drawing stays finite.
  const double wanted = std::max(8.0 * r, 48.0);
  // Radius 5 asks for the minimum of 48 segments and radius 10 for 80, as far as the cap allows.
  // The comparison is made in double because a huge value could not be cast.
  const std::uint32_t n = wanted >= static_cast<double>(kMaxCircleSegments) ? kMaxCircleSegments
                                                                               : static_cast<std::uint32_t>(wanted);
  const std::int64_t cx = round_to_i32(center_x);
  const std::int64_t cy = round_to_i32(center_y);
  constexpr double kTwoPi = 6.283185307179586;
  std::vector<PixelPoint> points;
  points.reserve(std::size_t{n} + 1u);
  // The loop includes n, so the last point falls on the first and the polyline closes: 48 segments
  // need 49 points.
  for (std::uint32_t i = 0; i <= n; ++i) {
    const double angle = kTwoPi * static_cast<double>(i) / static_cast<double>(n);
    const double dx = std::cos(angle) * r;
    const double dy = std::sin(angle) * r;
    // Offset and centre are each limited to 32 bits and added in 64, and the sum is limited once
    // more.
    points.push_back(PixelPoint{round_to_i32(static_cast<double>(round_to_i32(dx) + cx)),
                                round_to_i32(static_cast<double>(round_to_i32(dy) + cy))});
  }
  return points;
}

void draw_polyline(RgbImage& image, std::span<const PixelPoint> points, Colour colour, int thickness) {
  // Starting at the second point means that an empty list or a single point draws nothing.
  for (std::size_t i = 1; i < points.size(); ++i) {
    draw_line(image, points[i - 1].x, points[i - 1].y, points[i].x, points[i].y, colour, thickness);
  }
}

}  // namespace orvanel::report_files
