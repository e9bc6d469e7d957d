/*
 * Judges one ROI as "ok" or "ng" by the share of its pixels that count as defective. The
 * brightness check reads an interleaved RGB frame and counts pixels outside a brightness range,
 * while the synthetic check reads no image and counts the pixels that lie on a fixed disc. Both
 * validate the ROI first, which also guarantees a non-zero pixel count for the percentages, and
 * both return the same result type.
 */
#include "orvanel/domain/single_roi_checks.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "orvanel/domain/defect_disc.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/roi.hpp"

namespace orvanel {

namespace {

constexpr double kSyntheticThresholdPercent = 1.0;

std::string_view status_text(bool ng) { return ng ? std::string_view("ng") : std::string_view("ok"); }

AppError rgb_fault(const char* message) { return AppError::fatal("invalid_rgb_frame", message); }

}  // namespace

// Settings and buffer size are checked before any pixel is read. Bad settings, a bad ROI or a
// wrong buffer length are recoverable errors; arithmetic that leaves the supported range is fatal.
Expected<InspectionResult> evaluate_brightness_roi(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                   std::uint32_t height, const Roi& roi,
                                                   const BrightnessInspectionSettings& settings) {
  if (auto ok = roi::validate_roi(roi, width, height); !ok) return fail(std::move(ok.error()));
  if (settings.minimum_brightness > settings.maximum_brightness) {
    return fail(AppError::recoverable("invalid_brightness_range",
                                      "Minimum brightness cannot exceed maximum brightness."));
  }
  const double maximum = settings.maximum_affected_percent;
  // The finiteness test is needed for NaN, which compares false against both bounds and would
  // otherwise get through.
  if (!std::isfinite(maximum) || maximum < 0.0 || maximum > 100.0) {
    return fail(AppError::recoverable("invalid_brightness_threshold",
                                      "Maximum affected pixels must be between 0% and 100%."));
  }
  std::uint64_t row_bytes = 0;
  std::uint64_t expected = 0;
  // Three bytes for each pixel of two 32-bit sides can exceed 64 bits, and a wrapped product could
  // match a short buffer.
  if (__builtin_mul_overflow(std::uint64_t{width}, std::uint64_t{3}, &row_bytes) ||
      __builtin_mul_overflow(row_bytes, std::uint64_t{height}, &expected)) {
    return fail(rgb_fault("The RGB frame dimensions exceed the supported memory range."));
  }
  // The length must match exactly, so a longer buffer or one with row padding is refused too.
  if (rgb.size() != expected) {
    return fail(AppError::recoverable(
        "invalid_rgb_frame", fmt::format("Expected {} RGB bytes for a {} × {} frame, received {}.", expected, width,
                                         height, std::uint64_t{rgb.size()})));
  }

  const std::uint8_t low = settings.minimum_brightness;
  const std::uint8_t high = settings.maximum_brightness;
  std::uint64_t affected = 0;
  std::uint64_t sum = 0;
  for (std::uint64_t y = roi.y; y < std::uint64_t{roi.y} + roi.height; ++y) {
    std::uint64_t row = 0;
    if (__builtin_mul_overflow(y, row_bytes, &row)) return fail(rgb_fault("Invalid RGB row offset."));
    std::uint64_t offset = 0;
    // The min keeps the subtraction from wrapping: an offset past the end leaves 0 bytes, less
    // than any ROI row needs.
    if (__builtin_add_overflow(row, std::uint64_t{roi.x} * 3, &offset) ||
        std::uint64_t{roi.width} * 3 > rgb.size() - std::min<std::uint64_t>(offset, rgb.size())) {
      return fail(rgb_fault("Invalid RGB pixel offset."));
    }
    const std::uint8_t* p = rgb.data() + offset;
    for (std::uint32_t i = 0; i < roi.width; ++i, p += 3) {
      // The integer weights add up to 256, so the shift by 8 scales back to 0..255: white gives
      // 255, and pure red gives 77 * 255 = 19635, which becomes 76.
      const unsigned b = (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8;
      // Both limits belong to the accepted range.
      affected += (b < low || b > high) ? 1 : 0;
      sum += b;
    }
  }

  const std::uint64_t n = std::uint64_t{roi.width} * roi.height;
  const double percent = static_cast<double>(affected) / static_cast<double>(n) * 100.0;
  const double average = static_cast<double>(sum) / static_cast<double>(n);
  // A share equal to the maximum is still "ok": 25 affected pixels of 100 with a maximum of 25
  // pass.
  return InspectionResult{
      InspectionMode::BrightnessRange,
      std::string(status_text(percent > maximum)),
      percent,
      maximum,
      affected,
      n,
      average,
      fmt::format("{:.2}% of ROI pixels are outside brightness {}–{}; average brightness is {:.1}.", percent,
                  unsigned{low}, unsigned{high}, average),
      roi};
}

Expected<InspectionResult> evaluate_synthetic_roi(const Roi& roi) {
  if (auto ok = roi::validate_roi(roi, defect_disc::frame_width, defect_disc::frame_height); !ok) {
    return fail(std::move(ok.error()));
  }
  // Only the overlap with the disc's bounding square can hold disc pixels.
  const std::int64_t x0 = std::max<std::int64_t>(roi.x, defect_disc::min_x);
  // The far edges are inclusive, hence the - 1: x = 10 with width 5 ends at 14. When ROI and
  // square don't meet, an end falls below its start, the loops don't run and the coverage is 0.
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{roi.x} + roi.width - 1, defect_disc::max_x);
  const std::int64_t y0 = std::max<std::int64_t>(roi.y, defect_disc::min_y);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{roi.y} + roi.height - 1, defect_disc::max_y);
  std::uint64_t covered = 0;
  for (std::int64_t y = y0; y <= y1; ++y) {
    for (std::int64_t x = x0; x <= x1; ++x) covered += defect_disc::contains(x, y) ? 1 : 0;
  }
  const std::uint64_t n = std::uint64_t{roi.width} * roi.height;
  const double percent = static_cast<double>(covered) / static_cast<double>(n) * 100.0;
  // Reaching the threshold is already "ng", unlike in the brightness check: 1 disc pixel in a 10 x
  // 10 ROI is exactly 1%.
  const bool ng = percent >= kSyntheticThresholdPercent;
  return InspectionResult{InspectionMode::SyntheticDifference,
                          std::string(status_text(ng)),
                          percent,
                          kSyntheticThresholdPercent,
                          covered,
                          n,
                          std::nullopt,
                          fmt::format(ng ? "Difference {:.2}% exceeds the {:.2}% threshold."
                                         : "Difference {:.2}% is within the {:.2}% threshold.",
                                      percent, kSyntheticThresholdPercent),
                          roi};
}

}  // namespace orvanel
