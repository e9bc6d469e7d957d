/*
 * Checks how a single ROI is validated against a frame and how a list of ROIs is adapted when a
 * frame size is reported. Validation names the first rule that is broken, so the table has cases
 * that break several. The list update has two paths: a known and different previous size clears
 * the whole list, while an unknown or equal one clips each ROI and drops what becomes too small.
 * Messages are compared in full, so a change of wording fails here.
 */
#include "orvanel/domain/roi.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orvanel {
namespace {

// When code is null the case expects success and message is not read.
struct RoiCase {
  const char* name;
  Roi roi;
  std::uint32_t frame_width;
  std::uint32_t frame_height;
  const char* code;  // nullptr: valid
  const char* message;
};

TEST(ValidateRoi, ChecksSizeThenOverflowThenFrame) {
  // An edge may touch the frame, as 1275 + 5 = 1280, but 1276 + 5 = 1281 is too far. The ROI at x
  // = 2000 is also outside, yet its width of 4 is what gets reported. In the overflow rows the
  // 32-bit sums would wrap to 4 and 1 and look valid, so they have a message of their own.
  const RoiCase cases[] = {
      {"touching the right and bottom edges", {1275, 715, 5, 5}, 1280, 720, nullptr, nullptr},
      {"too small even when outside", {2000, 0, 4, 100}, 1280, 720, "roi_too_small",
       "ROI must be at least 5 × 5 pixels."},
      {"too low", {0, 0, 100, 4}, 1280, 720, "roi_too_small", "ROI must be at least 5 × 5 pixels."},
      {"x + width overflows", {4294967295u, 0, 5, 5}, 1280, 720, "roi_out_of_bounds",
       "ROI exceeds the frame bounds."},
      {"y + height overflows", {0, 4294967292u, 5, 5}, 1280, 720, "roi_out_of_bounds",
       "ROI exceeds the frame bounds."},
      {"one column past the edge", {1276, 0, 5, 5}, 1280, 720, "roi_out_of_bounds",
       "ROI must stay inside the 1280 × 720 frame."},
      {"empty frame", {0, 0, 5, 5}, 0, 0, "roi_out_of_bounds", "ROI must stay inside the 0 × 0 frame."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = roi::validate_roi(c.roi, c.frame_width, c.frame_height);
    if (c.code == nullptr) {
      EXPECT_TRUE(r.has_value());
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), AppError::recoverable(c.code, c.message));
  }
}

// Derives the name from the id, so comparing whole values also shows that clipping leaves the name
// and the alignment flag alone.
NamedRoi named(const char* id, Roi rect, bool alignment = false) {
  return NamedRoi{id, std::string("ROI ") + id, rect, alignment};
}

TEST(UpdateRoisForFrameSize, ClearsEveryRoiWhenTheFrameSizeChanged) {
  // The ROI b is 1 x 1 and outside both frames, but it is cleared and counted like the others: on
  // this path no ROI is examined.
  RoiFrameSizeUpdateRequest request{{named("a", {0, 0, 5, 5}), named("b", {4000, 4000, 1, 1}), named("c", {1, 1, 9, 9})},
                                    Size{640, 480},
                                    Size{1280, 720}};
  const auto r = roi::update_rois_for_frame_size(request);
  EXPECT_TRUE(r.rois.empty());
  EXPECT_EQ(r.removed_roi_ids, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(r.clamped_roi_ids.empty());
  EXPECT_EQ(r.cleared_roi_count, 3u);
  EXPECT_TRUE(r.frame_size_changed);
  EXPECT_EQ(r.message, "Frame size changed to 1280 × 720; 3 ROI(s) were cleared for safety.");
  EXPECT_EQ(r.previous_frame_size, (Size{640, 480}));
  EXPECT_EQ(r.new_frame_size, (Size{1280, 720}));
}

TEST(UpdateRoisForFrameSize, ClipsInInputOrderWhenTheSizeIsUnknownOrUnchanged) {
  // A missing previous size must act like an unchanged one, since there is nothing to compare the
  // new size with.
  for (const std::optional<Size> previous : {std::optional<Size>{}, std::optional<Size>{Size{1280, 720}}}) {
    // At x = 1270 ten columns remain, so the ROI is narrowed to 10; at 1277 only three remain,
    // fewer than the minimum of 5, so it is removed. The huge one starts beyond the frame, and its
    // x + width does not fit in 32 bits. For clip2, 720 - 700 leaves 20 rows.
    RoiFrameSizeUpdateRequest request{{named("keep", {10, 10, 20, 20}, true), named("clip", {1270, 0, 20, 20}),
                                       named("gone", {1277, 0, 20, 20}), named("outside", {5000, 5000, 50, 50}),
                                       named("huge", {4294967290u, 0, 100, 10}), named("clip2", {0, 700, 10, 40})},
                                      previous,
                                      Size{1280, 720}};
    const auto r = roi::update_rois_for_frame_size(request);
    ASSERT_EQ(r.rois.size(), 3u);
    EXPECT_EQ(r.rois[0], named("keep", {10, 10, 20, 20}, true));
    EXPECT_EQ(r.rois[1], named("clip", {1270, 0, 10, 20}));
    EXPECT_EQ(r.rois[2], named("clip2", {0, 700, 10, 20}));
    EXPECT_EQ(r.removed_roi_ids, (std::vector<std::string>{"gone", "outside", "huge"}));
    EXPECT_EQ(r.clamped_roi_ids, (std::vector<std::string>{"clip", "clip2"}));
    // Removed ROIs are not counted as cleared; that count belongs to the size-change path.
    EXPECT_EQ(r.cleared_roi_count, 0u);
    EXPECT_FALSE(r.frame_size_changed);
    EXPECT_EQ(r.message, "2 ROI(s) clamped and 3 invalid ROI(s) removed for the current frame size.");
    EXPECT_EQ(r.previous_frame_size, previous);
  }
}

TEST(UpdateRoisForFrameSize, ReportsAChangedSizeWithAnEmptyList) {
  // The size did change, but with nothing to clear the message stays the neutral one.
  const auto r = roi::update_rois_for_frame_size({{}, Size{640, 480}, Size{1280, 720}});
  EXPECT_TRUE(r.frame_size_changed);
  EXPECT_EQ(r.cleared_roi_count, 0u);
  EXPECT_EQ(r.message, "ROI coordinates remain valid for the current frame size.");
}

}  // namespace
}  // namespace orvanel
