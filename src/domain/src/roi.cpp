/*
 * Checks a single rectangle against a frame and adapts a set of named rectangles to a frame size.
 * validate_roi only accepts or rejects, while update_rois_for_frame_size either drops the whole
 * set, when a known previous size differs from the new one, or trims each rectangle to the frame
 * and removes what becomes too small. Both use the same minimum side, so a rectangle kept by the
 * second passes the first for that frame.
 */
#include "orvanel/domain/roi.hpp"

#include <algorithm>
#include "orvanel/domain/format.hpp"
#include <limits>
#include <utility>

namespace orvanel::roi {

namespace {

constexpr std::uint32_t kMinSide = 5;

// Pins the far edge at the 32-bit maximum, which the min with the frame size then cuts down. A
// wrapped sum could land left of the near edge and remove a ROI that only needed trimming.
std::uint32_t saturating_sum(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t s = std::uint64_t{a} + b;
  return s > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(s);
}

bool fits_u32(std::uint32_t a, std::uint32_t b) {
  return std::uint64_t{a} + b <= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

Checked validate_roi(const Roi& roi, std::uint32_t frame_width, std::uint32_t frame_height) {
  if (roi.width < kMinSide || roi.height < kMinSide) {
    return fail(AppError::recoverable("roi_too_small", "ROI must be at least 5 × 5 pixels."));
  }
  // Has to precede the frame comparison, whose 32-bit sums could wrap: x = 4294967295 with width 5
  // would give 4 and pass.
  if (!fits_u32(roi.x, roi.width) || !fits_u32(roi.y, roi.height)) {
    return fail(AppError::recoverable("roi_out_of_bounds", "ROI exceeds the frame bounds."));
  }
  if (roi.x + roi.width <= frame_width && roi.y + roi.height <= frame_height) return {};
  return fail(AppError::recoverable(
      "roi_out_of_bounds", fmt::format("ROI must stay inside the {} × {} frame.", frame_width, frame_height)));
}

RoiFrameSizeUpdateResult update_rois_for_frame_size(RoiFrameSizeUpdateRequest request) {
  RoiFrameSizeUpdateResult result;
  result.previous_frame_size = request.previous_frame_size;
  result.new_frame_size = request.new_frame_size;
  const Size frame = request.new_frame_size;
  // An unknown previous size counts as unchanged, so those ROIs are clamped instead of cleared.
  const bool size_changed = request.previous_frame_size.has_value() && *request.previous_frame_size != frame;

  if (size_changed && !request.rois.empty()) {
    result.removed_roi_ids.reserve(request.rois.size());
    for (auto& named : request.rois) result.removed_roi_ids.push_back(std::move(named.id));
    result.cleared_roi_count = saturating_u32(request.rois.size());
    result.frame_size_changed = true;
    result.message = fmt::format("Frame size changed to {} × {}; {} ROI(s) were cleared for safety.", frame.width,
                                 frame.height, result.cleared_roi_count);
    return result;
  }

  result.rois.reserve(request.rois.size());
  for (auto& named : request.rois) {
    const Roi r = named.rect;
    // With a frame 100 wide, x = 90 and width 20 give right 100 and width 10, a clamped ROI; x =
    // 97 leaves 3 and is removed; x = 120 puts both edges at 100, width 0.
    const std::uint32_t right = std::min(frame.width, saturating_sum(r.x, r.width));
    const std::uint32_t left = std::min(frame.width, r.x);
    const std::uint32_t width = right < left ? 0 : right - left;
    const std::uint32_t bottom = std::min(frame.height, saturating_sum(r.y, r.height));
    const std::uint32_t top = std::min(frame.height, r.y);
    const std::uint32_t height = bottom < top ? 0 : bottom - top;
    if (width < kMinSide || height < kMinSide) {
      result.removed_roi_ids.push_back(std::move(named.id));
      continue;
    }
    if (left != r.x || top != r.y || width < r.width || height < r.height) {
      // The id is copied here because the whole entry is moved into the result below.
      result.clamped_roi_ids.push_back(named.id);
    }
    named.rect = Roi{left, top, width, height};
    result.rois.push_back(std::move(named));
  }
  result.frame_size_changed = size_changed;
  const std::size_t clamped = result.clamped_roi_ids.size();
  const std::size_t removed = result.removed_roi_ids.size();
  result.message = clamped != 0 || removed != 0
                       ? fmt::format("{} ROI(s) clamped and {} invalid ROI(s) removed for the current frame size.",
                                     clamped, removed)
                       : "ROI coordinates remain valid for the current frame size.";
  return result;
}

}  // namespace orvanel::roi
