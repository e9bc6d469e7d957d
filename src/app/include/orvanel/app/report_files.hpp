#pragma once

// Image and CSV document functions shared by the reference store and every
// report: they hold no state and touch no file.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvanel/application/rgb_image.hpp"
#include "orvanel/domain/expected.hpp"
#include "orvanel/records/project.hpp"

namespace orvanel::report_files {

struct Colour {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

inline constexpr Colour kReferenceOutline{30, 220, 190};
inline constexpr int kReportJpegQuality = 88;

// JFIF JPEG at quality 88; a side outside 1-65535 is refused before the codec.
Expected<std::vector<std::uint8_t>> encode_rgb_image(const RgbImage& image);
// Bresenham from (x0, y0) to (x1, y1), both ends drawn, with a square brush:
// thickness 3 is 3 × 3 pixels around each point, 2 a single pixel. Pixels
// outside the image are skipped.
void draw_line(RgbImage& image, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, Colour colour,
               int thickness);
// Four thickness-3 lines along the ROI's outermost pixels; nothing for an
// empty ROI.
void draw_rect_outline(RgbImage& image, const Roi& roi, Colour colour);
// The image decoded, every ROI outlined in the reference colour, re-encoded.
Expected<std::vector<std::uint8_t>> annotated_reference_jpeg(std::span<const std::uint8_t> jpeg,
                                                             const std::vector<NamedRoi>& rois);
// A table number: empty for absent, NaN and infinities; else fixed with six
// decimals (exact, ties to even), trailing zeros and then a trailing point
// removed, so a tiny negative value reads "-0".
std::string format_number(std::optional<double> value);
// One CSV cell: quoted, with inner quotes doubled, only when it holds a
// comma, a double quote, CR or LF; never trimmed.
std::string csv_field(std::string_view text);
// The cells through csv_field, joined by "," and ended by one "\n".
std::string csv_row(std::span<const std::string> cells);
// The UTF-8 byte-order mark followed by the text.
std::vector<std::uint8_t> csv_document(std::string_view text);

}  // namespace orvanel::report_files
