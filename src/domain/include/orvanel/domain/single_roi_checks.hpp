#pragma once

// Checks of one ROI of the current frame without a reference image: the
// brightness-range check of camera frames, and the defect-disc check of the
// synthetic frames, which reads no pixels.

#include <cstdint>
#include <span>

#include "orvanel/domain/expected.hpp"
#include "orvanel/records/common.hpp"

namespace orvanel {

// The share of the ROI's pixels whose brightness (77 R + 150 G + 29 B) >> 8
// lies outside the settings' range, judged against the maximum share.
Expected<InspectionResult> evaluate_brightness_roi(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                                   std::uint32_t height, const Roi& roi,
                                                   const BrightnessInspectionSettings& settings);

// The share of the ROI covered by the synthetic frames' defect disc, judged
// against 1 % (a share of exactly 1 % is NG).
Expected<InspectionResult> evaluate_synthetic_roi(const Roi& roi);

}  // namespace orvanel
