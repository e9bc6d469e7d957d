#pragma once

// Whether a region of interest fits a frame, and re-fitting named ROIs to a
// new frame size.

#include <cstdint>

#include "orvanel/domain/expected.hpp"
#include "orvanel/records/common.hpp"
#include "orvanel/records/roi.hpp"

namespace orvanel::roi {

// The one check every consumer of a Roi runs before it reads a pixel.
Checked validate_roi(const Roi& roi, std::uint32_t frame_width, std::uint32_t frame_height);

// Clears every ROI when the frame size changed, else clips each to the new
// frame and drops those that become smaller than 5 x 5. Never fails.
RoiFrameSizeUpdateResult update_rois_for_frame_size(RoiFrameSizeUpdateRequest request);

}  // namespace orvanel::roi
