#pragma once

// Reference inspection: the current frame is compared with the stored golden
// image ROI by ROI, after an optional alignment found by a coarse-to-fine
// ZNCC template search. Pure functions: frames and settings in, a result or an
// AppError out.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "orvanel/domain/expected.hpp"
#include "orvanel/records/common.hpp"
#include "orvanel/records/project.hpp"
#include "orvanel/records/reference_inspection.hpp"

namespace orvanel::reference_inspection {

// One byte per pixel, row-major. A pyramid's level 0 views the caller's
// buffer; every coarser level owns its bytes.
struct GrayImage {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> owned;  // empty for a view

  static GrayImage view(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height);

  // Half size, halves rounded up; each pixel the truncated mean of the 1, 2
  // or 4 source pixels that exist.
  static GrayImage downsample(const GrayImage& source);

  GrayImage() = default;
  GrayImage(const GrayImage&) = delete;
  GrayImage& operator=(const GrayImage&) = delete;
  // A moved vector keeps its buffer, so a moved level still views its bytes.
  GrayImage(GrayImage&&) noexcept = default;
  GrayImage& operator=(GrayImage&&) noexcept = default;
};

struct TemplateMatch {
  std::int64_t x = 0;  // top-left corner of the matched window
  std::int64_t y = 0;
  double score = 0.0;  // -1 .. 1
  bool operator==(const TemplateMatch&) const = default;
};

struct TemplateSearch {
  TemplateMatch best;
  // Best score minus the best score found outside the exclusion radius at the
  // coarsest level searched; absent when no candidate lies outside it.
  std::optional<double> second_best_margin;
  bool at_search_limit = false;
  bool operator==(const TemplateSearch&) const = default;
};

// The search window was empty at some level (the template does not fit the
// current level, or the window shrank to nothing).
struct NoTemplateMatch {
  bool operator==(const NoTemplateMatch&) const = default;
};

// A search, no match, or the recoverable `alignment_template_invalid`.
using TemplateSearchOutcome = std::variant<TemplateSearch, NoTemplateMatch, AppError>;

// Finds the template (a rectangle of the reference image) in the current
// image near (expected_x, expected_y), at most `range` pixels away in each
// axis. Both images are width x height gray bytes.
TemplateSearchOutcome find_best_template_match(std::span<const std::uint8_t> reference_gray,
                                               std::span<const std::uint8_t> current_gray, std::uint32_t width,
                                               std::uint32_t height, const Roi& template_roi,
                                               std::int64_t expected_x, std::int64_t expected_y,
                                               std::uint32_t range);

// Compares the current frame with the reference frame (both packed RGB of
// width x height) over every ROI. A failed alignment or ROI is a result with
// decision `failed`; an AppError means the input is unusable.
Expected<ReferenceInspectionResult> evaluate_reference_inspection(std::span<const std::uint8_t> reference_rgb,
                                                                  std::span<const std::uint8_t> current_rgb,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  const std::vector<NamedRoi>& rois,
                                                                  ReferenceComparisonSettings comparison,
                                                                  const AlignmentSettings& alignment);

// The full-frame mask (255 at every pixel of an NG ROI that differs, else 0)
// of a result, recomputed from the two frames. The result may come from
// outside, so every coordinate it names is checked.
Expected<std::vector<std::uint8_t>> reference_inspection_ng_mask(std::span<const std::uint8_t> reference_rgb,
                                                                 std::span<const std::uint8_t> current_rgb,
                                                                 const ReferenceInspectionResult& result);

namespace detail {

// One level of a template search as it was scanned.
struct SearchedLevel {
  std::uint32_t scale = 1;
  std::uint32_t template_width = 0;  // the template at this scale
  std::uint32_t template_height = 0;
  std::uint64_t half_range = 0;      // ceil(range / scale)
  std::uint64_t cost = 0;            // (2r + 1)^2 x tw x th, saturated
  // The window of candidate positions, ends included.
  std::int64_t x_start = 0;
  std::int64_t x_end = 0;
  std::int64_t y_start = 0;
  std::int64_t y_end = 0;
  TemplateMatch best;  // at this level's coordinates
};

// The scales of the pyramid that was built, and every level searched,
// coarsest first, with the outcome.
struct SearchPlan {
  std::vector<std::uint32_t> scales;
  std::vector<SearchedLevel> searched;
  TemplateSearchOutcome outcome;
};

SearchPlan template_search_plan(std::span<const std::uint8_t> reference_gray,
                                std::span<const std::uint8_t> current_gray, std::uint32_t width,
                                std::uint32_t height, const Roi& template_roi, std::int64_t expected_x,
                                std::int64_t expected_y, std::uint32_t range);

// Bytes left unset when allocated: a mask writes every byte before anyone
// reads it, so zeroing it first would only cost a pass over memory.
template <class T>
struct UnsetAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using MaskBytes = std::vector<std::uint8_t, UnsetAllocator<std::uint8_t>>;

// A ROI's difference mask and the number of its set bytes.
struct RoiDifference {
  MaskBytes mask;
  std::uint64_t differing = 0;
};

// The ROI's difference mask (255 where |reference - current| exceeds the
// pixel threshold), the reference rectangle at the ROI's position and the
// current one at (aligned_x, aligned_y), both blurred first when noise
// reduction is on. Both rectangles must lie inside the gray images.
Expected<RoiDifference> roi_difference_mask(std::span<const std::uint8_t> reference_gray,
                                            std::span<const std::uint8_t> current_gray, std::uint32_t frame_width,
                                            const Roi& roi, std::uint32_t aligned_x, std::uint32_t aligned_y,
                                            const ReferenceComparisonSettings& comparison);

// The gray conversion of this module, (4899 R + 9617 G + 1868 B + 8192) >> 14.
std::vector<std::uint8_t> to_grayscale(std::span<const std::uint8_t> rgb);

}  // namespace detail

}  // namespace orvanel::reference_inspection
