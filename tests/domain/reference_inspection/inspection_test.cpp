/*
 * Runs the reference inspection on synthetic frames whose shifts and defects are known, so the
 * expected numbers can be worked out by hand. An inspection first checks its input, then finds the
 * global shift from one alignment ROI, may refine each ROI locally, and finally compares pixels
 * and judges each ROI and the whole. The NG mask is a second step that reads the finished result
 * together with the same two frames. The tests cover this path from the normal case through failed
 * alignment and rejected input to the mask and the grayscale conversion beneath it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "inspection_frames.hpp"
#include "orvanel/domain/reference_inspection.hpp"
#include "orvanel/domain/text.hpp"
#include "orvanel/json/mapping.hpp"

namespace orvanel::reference_inspection {
namespace {

using test::RgbFrame;
using Decision = ReferenceInspectionDecision;

NamedRoi named(std::string id, Roi rect) { return NamedRoi{id, "Name " + id, rect, false}; }

// Turns alignment on with a local minimum score of 0.9 but leaves local refinement to the test
// that needs it. The range is passed on unchanged, so a test can give 0 to see it being clamped.
AlignmentSettings aligned(std::string roi_id, std::uint32_t range, double minimum = 0.9) {
  AlignmentSettings a;
  a.enabled = true;
  a.alignment_roi_id = std::move(roi_id);
  a.maximum_search_range_pixels = range;
  a.minimum_score = minimum;
  a.minimum_local_match_score = 0.9;
  return a;
}

// Takes the width and height from the reference for both frames, so the current frame must have
// the same size. Without an alignment argument the default settings apply, and the ROIs are
// compared where they stand.
Expected<ReferenceInspectionResult> inspect(const RgbFrame& reference, const RgbFrame& current,
                                            const std::vector<NamedRoi>& rois, ReferenceComparisonSettings comparison,
                                            const AlignmentSettings& alignment = {}) {
  return evaluate_reference_inspection(reference.rgb, current.rgb, reference.width, reference.height, rois,
                                       comparison, alignment);
}

// A textured reference; the current frame is the same texture moved by
// (4, -3) with a +40 patch of 6 x 5 pixels at (44, 77), inside ROI "c".
struct ShiftedScene {
  RgbFrame reference = test::textured_frame(160, 120, 7);
  RgbFrame current = test::textured_frame(160, 120, 7, 4, -3);
  std::vector<NamedRoi> rois = {named("anchor", {20, 20, 40, 40}), named("b", {90, 50, 30, 30}),
                                named("c", {30, 70, 40, 30})};
  // Runs after both frames exist, as members are initialized in declaration order. The patch is
  // placed in coordinates of the current frame: ROI "c" moves from (30, 70) to (34, 67) and then
  // covers columns 34 to 73 and rows 67 to 96, so the whole patch lies inside it.
  ShiftedScene() { test::add_defect(current, 44, 77, 6, 5, 40); }
};

TEST(ReferenceInspection, GlobalAlignmentRecoversTheShiftAndJudgesEveryRoi) {
  const ShiftedScene scene;
  // The comparison settings are, in order, the percent threshold, the pixel threshold and the
  // noise reduction switch.
  const auto r = inspect(scene.reference, scene.current, scene.rois, {2.0, 30, false}, aligned("anchor", 20));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->alignment_status, "success");
  EXPECT_EQ(r->alignment_offset_x, 4);
  EXPECT_EQ(r->alignment_offset_y, -3);
  ASSERT_TRUE(r->alignment_score.has_value());
  EXPECT_NEAR(*r->alignment_score, 1.0, 1e-9);
  ASSERT_EQ(r->roi_results.size(), 3u);
  const auto& b = r->roi_results[1];
  EXPECT_EQ(b.decision, Decision::Ok);
  // The found offset is added to the taught position: 90 + 4 = 94 and 50 - 3 = 47.
  EXPECT_EQ(b.aligned_x, 94);
  EXPECT_EQ(b.aligned_y, 47);
  EXPECT_EQ(b.difference_pixels, 0u);
  // The global shift alone is used here, and the ROI says so instead of reporting a refinement
  // that succeeded or failed.
  EXPECT_EQ(b.local_refinement_status, "disabled");
  const auto& c = r->roi_results[2];
  EXPECT_EQ(c.roi_id, "c");
  EXPECT_EQ(c.roi_name, "Name c");
  // The stored rectangle stays at its taught position; the shift shows only in aligned_x and
  // aligned_y. The mask test below relies on having both.
  EXPECT_EQ(c.roi, (Roi{30, 70, 40, 30}));
  EXPECT_EQ(c.decision, Decision::Ng);
  // The patch differs by 40, above the pixel threshold of 30, so its 6 x 5 = 30 pixels count. Of
  // 40 x 30 = 1200 pixels that is 2.5 %, above the limit of 2 %.
  EXPECT_EQ(c.difference_pixels, 30u);
  EXPECT_EQ(c.total_pixels, 1200u);
  EXPECT_EQ(c.difference_percent, 2.5);
  EXPECT_EQ(c.threshold_percent, 2.0);
  EXPECT_FALSE(c.failure_reason.has_value());
  // One NG ROI is enough for the whole result: the overall share is only about 0.81 %, below the 2
  // % limit, yet the decision is NG.
  EXPECT_EQ(r->decision, Decision::Ng);
  EXPECT_EQ(r->difference_pixels, 30u);
  // The alignment ROI is inspected like the others: 40 x 40 + 30 x 30 + 40 x 30 = 3700.
  EXPECT_EQ(r->inspected_pixels, 3700u);
  // Unlike the percentages of single ROIs, the overall one is kept without rounding, so the test
  // compares it with the full quotient.
  EXPECT_EQ(r->difference_percent, 30.0 / 3700.0 * 100.0);
  EXPECT_EQ(r->roi_count, 3u);
  EXPECT_EQ(r->ng_count, 1u);
  EXPECT_EQ(r->failed_count, 0u);
  EXPECT_EQ(r->message, "1 of 3 ROI results exceed the difference threshold.");
  EXPECT_EQ(r->evidence_context_id, "");
  EXPECT_EQ(r->reference_id, "");

  // The whole result survives the record writer and reader unchanged.
  const std::string text = json::write_compact(*r);
  const auto back = json::read_stream<ReferenceInspectionResult>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, *r);

  // The NG mask marks exactly the patch, in frame coordinates.
  const auto mask = reference_inspection_ng_mask(scene.reference.rgb, scene.current.rgb, *r);
  ASSERT_TRUE(mask.has_value()) << mask.error().message;
  std::size_t set = 0;
  for (std::uint32_t y = 0; y < 120; ++y) {
    for (std::uint32_t x = 0; x < 160; ++x) {
      // Half-open ranges: columns 44 to 49 and rows 77 to 81. These are positions in the current
      // frame, so the mask follows the aligned ROI and not the taught one.
      const bool patch = x >= 44 && x < 50 && y >= 77 && y < 82;
      EXPECT_EQ((*mask)[y * 160 + x], patch ? 255 : 0) << x << "," << y;
      // Counting the set pixels apart from the per-pixel check confirms that the 30 marked pixels
      // match difference_pixels.
      set += (*mask)[y * 160 + x] != 0;
    }
  }
  EXPECT_EQ(set, 30u);
}

TEST(ReferenceInspection, AlignmentPushesARoiOutOfBounds) {
  ShiftedScene scene;
  // Moved by (4, -3), the ROI "edge" starts at (134, -1). Its right side still fits, as 134 + 25 =
  // 159 in a width of 160, so the top row alone puts it outside.
  scene.rois = {named("anchor", {20, 20, 40, 40}), named("edge", {130, 2, 25, 20})};
  const auto r = inspect(scene.reference, scene.current, scene.rois, {2.0, 30, false}, aligned("anchor", 20));
  ASSERT_TRUE(r.has_value());
  const auto& edge = r->roi_results[1];
  EXPECT_EQ(edge.decision, Decision::Failed);
  EXPECT_TRUE(edge.out_of_bounds);
  EXPECT_EQ(edge.failure_reason, "Aligned ROI is out of image bounds.");
  EXPECT_EQ(edge.aligned_x, 134);
  EXPECT_EQ(edge.aligned_y, -1);
  // The area of 25 x 20 is still reported although nothing was compared. It is left out of the
  // inspected pixels, which stay at the 40 x 40 = 1600 of the anchor.
  EXPECT_EQ(edge.total_pixels, 500u);
  EXPECT_EQ(edge.difference_pixels, 0u);
  // A failed ROI makes the whole result Failed even though the anchor could be judged.
  EXPECT_EQ(r->decision, Decision::Failed);
  EXPECT_EQ(r->inspected_pixels, 1600u);
  EXPECT_EQ(r->failed_count, 1u);
  EXPECT_EQ(r->message, "1 of 2 ROI results failed.");
}

// Flat frames with a patch: the pixel and percent thresholds are strict.
TEST(ReferenceInspection, ThresholdsAreStrictAndPercentsRoundHalfAway) {
  // A side of 20 gives 400 pixels, so 4 differing pixels are exactly 1 %. A side of 40 gives 1600,
  // so a single pixel is 0.0625 %, a value that needs rounding at three decimals.
  struct Case {
    const char* what;
    std::uint32_t roi_side;
    std::uint32_t patch_pixels;  // a run of pixels in the first row
    std::uint8_t patch_value;    // on a background of 100
    ReferenceComparisonSettings comparison;
    std::uint64_t differing;
    // Rounded for storage only; the decision uses the exact value. With one pixel in 1600 and a
    // threshold of 0.0625, the stored 0.063 would exceed the limit, but the exact 0.0625 equals it
    // and the ROI is OK.
    double stored_percent;
    Decision decision;
  };
  // Each threshold is tried at equality and just above. A value of 130 differs from 100 by 30 and
  // does not count, while 131 does. A limit of 100 % can never be exceeded, so it turns the NG
  // decision off.
  const Case cases[] = {
      {"difference equal to the pixel threshold", 20, 4, 130, {0.5, 30, false}, 0, 0.0, Decision::Ok},
      {"one above the pixel threshold", 20, 4, 131, {0.5, 30, false}, 4, 1.0, Decision::Ng},
      {"percent equal to the threshold", 20, 4, 131, {1.0, 30, false}, 4, 1.0, Decision::Ok},
      {"pixel threshold 0 acts as 1: a difference of 1", 20, 4, 101, {0.0, 0, false}, 0, 0.0, Decision::Ok},
      {"pixel threshold 0 acts as 1: a difference of 2", 20, 4, 102, {0.0, 0, false}, 4, 1.0, Decision::Ng},
      {"0.0625 % rounds half away to 0.063", 40, 1, 200, {0.0625, 30, false}, 1, 0.063, Decision::Ok},
      {"threshold 0: one pixel is NG", 40, 1, 200, {0.0, 30, false}, 1, 0.063, Decision::Ng},
      {"threshold 100: never NG", 20, 20, 0, {100.0, 30, false}, 20, 5.0, Decision::Ok},
  };
  for (const Case& c : cases) {
    const RgbFrame reference = test::constant_frame(40, 40, 100);
    // A fresh copy for each case, so that the patch is the only difference and none is left over
    // from the case before.
    RgbFrame current = reference;
    test::fill_block(current, 0, 0, c.patch_pixels, 1, c.patch_value);
    const auto r = inspect(reference, current, {named("a", {0, 0, c.roi_side, c.roi_side})}, c.comparison);
    ASSERT_TRUE(r.has_value()) << c.what;
    const auto& roi = r->roi_results[0];
    EXPECT_EQ(roi.difference_pixels, c.differing) << c.what;
    EXPECT_EQ(roi.difference_percent, c.stored_percent) << c.what;
    EXPECT_EQ(roi.decision, c.decision) << c.what;
    // The result reports the pixel threshold that was applied, not the one requested, so a request
    // of 0 comes back as 1.
    EXPECT_EQ(r->comparison.pixel_threshold, std::max<std::uint8_t>(c.comparison.pixel_threshold, 1)) << c.what;
  }
}

// Noise reduction blurs each extracted rectangle with mirroring at the ROI's
// own edges: a bright column just outside the ROI does not leak in (a
// whole-frame blur would raise the ROI's edge column by 39), and a single
// pixel of +100 is spread below the pixel threshold.
TEST(ReferenceInspection, NoiseReductionBlursEachRoiRectangleOnItsOwn) {
  const RgbFrame reference = test::constant_frame(40, 40, 100);
  RgbFrame current = reference;
  test::fill_block(current, 20, 0, 21, 40, 255);  // column 20, next to a ROI ending at column 19
  current.set_gray(10, 10, 200);
  // Covers columns and rows 5 to 19: the changed pixel at (10, 10) lies inside and the bright
  // column 20 touches its right edge.
  const std::vector<NamedRoi> rois = {named("a", {5, 5, 15, 15})};
  // The percent threshold of 0 makes the check as sharp as possible, since one leaked pixel would
  // turn the ROI NG.
  const auto blurred = inspect(reference, current, rois, {0.0, 30, true});
  ASSERT_TRUE(blurred.has_value());
  EXPECT_EQ(blurred->roi_results[0].difference_pixels, 0u);
  EXPECT_EQ(blurred->roi_results[0].decision, Decision::Ok);
  // The same input without the blur counts the one changed pixel, which shows that the zero above
  // comes from the filter and not from an insensitive comparison.
  const auto plain = inspect(reference, current, rois, {0.0, 30, false});
  EXPECT_EQ(plain->roi_results[0].difference_pixels, 1u);
}

TEST(ReferenceInspection, LocalRefinementMovesARoiOrFallsBackToTheGlobalPosition) {
  ShiftedScene scene;
  // Around ROI "b" the content moved two more pixels to the right; around
  // "c" it is a different texture altogether.
  const RgbFrame further = test::textured_frame(160, 120, 7, 6, -3);
  const RgbFrame other = test::textured_frame(160, 120, 99);
  // The moved anchor covers columns 24 to 63 and rows 17 to 56. Neither this area nor the next
  // touches it, so the global shift is still found as (4, -3).
  for (std::uint32_t y = 35; y < 90; ++y) {
    for (std::uint32_t x = 80; x < 135; ++x) scene.current.set_gray(x, y, further.gray_at(x, y));
  }
  // This also overwrites the patch of the scene, so the NG decision for "c" comes from the foreign
  // texture alone.
  for (std::uint32_t y = 60; y < 110; ++y) {
    for (std::uint32_t x = 25; x < 78; ++x) scene.current.set_gray(x, y, other.gray_at(x, y));
  }
  AlignmentSettings alignment = aligned("anchor", 20);
  alignment.local_refinement_enabled = true;
  alignment.local_search_range_pixels = 5;
  const auto r = inspect(scene.reference, scene.current, scene.rois, {2.0, 30, false}, alignment);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->alignment_status, "success");
  const auto& b = r->roi_results[1];
  EXPECT_EQ(b.local_refinement_status, "success");
  // The local offset is counted from the globally aligned position: the content moved by 6 in all,
  // 4 of which the global step covers, so 2 remain and the ROI ends at 90 + 4 + 2 = 96.
  EXPECT_EQ(b.local_offset_x, 2);
  EXPECT_EQ(b.local_offset_y, 0);
  EXPECT_EQ(b.aligned_x, 96);
  EXPECT_EQ(b.aligned_y, 47);
  EXPECT_EQ(b.difference_pixels, 0u);
  EXPECT_EQ(b.decision, Decision::Ok);
  const auto& c = r->roi_results[2];
  EXPECT_EQ(c.local_refinement_status, "failed");
  ASSERT_TRUE(c.local_match_score.has_value());
  // The limit is the local minimum score set in aligned(). The score is reported even when it is
  // too low.
  EXPECT_LT(*c.local_match_score, 0.9);
  EXPECT_EQ(c.local_offset_x, 0);
  // With the local result rejected, the ROI stays at the global position, 30 + 4 and 70 - 3.
  EXPECT_EQ(c.aligned_x, 34);
  EXPECT_EQ(c.aligned_y, 67);
  // A failed refinement does not fail the ROI: the comparison still runs and the decision is NG,
  // not Failed. So a filled failure_reason does not mean that the ROI went unjudged.
  EXPECT_EQ(c.failure_reason, "Local refinement failed; global alignment was used.");
  EXPECT_EQ(c.decision, Decision::Ng);
}

// States what a failed alignment looks like: each ROI is still listed, carries the same reason as
// the whole result and stays at its taught position with no pixels inspected.
void expect_failure_shape(const ReferenceInspectionResult& r, const std::vector<NamedRoi>& rois,
                          const std::string& reason) {
  EXPECT_EQ(r.decision, Decision::Failed);
  EXPECT_EQ(r.alignment_status, "failed");
  EXPECT_EQ(r.message, reason);
  EXPECT_EQ(r.alignment_offset_x, 0);
  EXPECT_EQ(r.alignment_offset_y, 0);
  EXPECT_EQ(r.roi_count, rois.size());
  EXPECT_EQ(r.failed_count, rois.size());
  EXPECT_EQ(r.inspected_pixels, 0u);
  // Guards the index in the loop below. In a helper, ASSERT leaves only the helper, and the
  // calling test goes on.
  ASSERT_EQ(r.roi_results.size(), rois.size());
  for (std::size_t i = 0; i < rois.size(); ++i) {
    const auto& roi = r.roi_results[i];
    EXPECT_EQ(roi.local_refinement_status, "skipped");
    EXPECT_EQ(roi.failure_reason, reason);
    EXPECT_EQ(roi.decision, Decision::Failed);
    EXPECT_EQ(roi.aligned_x, static_cast<std::int32_t>(rois[i].rect.x));
    // The area is computed in 64 bits and filled in even though no pixel was compared.
    EXPECT_EQ(roi.total_pixels, std::uint64_t{rois[i].rect.width} * rois[i].rect.height);
    EXPECT_FALSE(roi.out_of_bounds);
  }
}

TEST(ReferenceInspection, FailedAlignmentFailsEveryRoiWithItsMessage) {
  const std::vector<NamedRoi> rois = {named("anchor", {40, 40, 30, 30}), named("b", {5, 5, 20, 20}),
                                      named("c", {80, 60, 30, 30})};
  // A periodic pattern matches itself one period away.
  {
    const RgbFrame stripes = test::striped_frame(120, 100, 8);
    const auto r = inspect(stripes, stripes, rois, {1.0, 30, false}, aligned("anchor", 20));
    ASSERT_TRUE(r.has_value());
    expect_failure_shape(*r, rois,
                         "Alignment failed. The alignment ROI is not distinctive: it matches other positions in the "
                         "search range almost as well. Place it on a unique, high-contrast feature.");
    // The score is nearly perfect, so this failure comes from the second match elsewhere in the
    // range and not from a poor one.
    EXPECT_NEAR(*r->alignment_score, 1.0, 1e-9);
  }
  // A move of exactly the clamped range (0 -> 10) is at the limit; 9 is not.
  {
    const RgbFrame reference = test::textured_frame(120, 100, 3);
    // The requested range of 0 is raised to 10. A best match right at that limit is refused
    // because a better one could lie beyond it, and the offsets are then reported as 0, not 10.
    const auto at_limit = inspect(reference, test::textured_frame(120, 100, 3, 10, 0), rois, {1.0, 30, false},
                                  aligned("anchor", 0));
    ASSERT_TRUE(at_limit.has_value());
    expect_failure_shape(*at_limit, rois,
                         "Alignment failed. The best match is at the ±10 px search limit; the part may have moved "
                         "further. Increase the search range or check the alignment ROI.");
    const auto inside = inspect(reference, test::textured_frame(120, 100, 3, 9, 0), rois, {1.0, 30, false},
                                aligned("anchor", 0));
    ASSERT_TRUE(inside.has_value());
    EXPECT_EQ(inside->alignment_status, "success");
    EXPECT_EQ(inside->alignment_offset_x, 9);
  }
  // Another texture scores below the minimum; the message has two decimals.
  {
    // The minimum is raised to 0.95 here, and the expected text is built from the returned score
    // because the score of two unrelated textures is not known beforehand.
    const auto r = inspect(test::textured_frame(120, 100, 3), test::textured_frame(120, 100, 4), rois,
                           {1.0, 30, false}, aligned("anchor", 10, 0.95));
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->alignment_score.has_value());
    EXPECT_LT(*r->alignment_score, 0.95);
    expect_failure_shape(*r, rois,
                         "Alignment failed. Match score " + text::fixed(*r->alignment_score, 2) +
                             " is below minimum 0.95.");
  }
}

TEST(ReferenceInspection, UnusableInputIsAnErrorInCheckOrder) {
  // Several cases hold more than one mistake, and the expected code shows which check comes first.
  // The NaN case also has a bad score and a ROI outside the frame, yet the threshold is reported.
  struct Case {
    const char* what;
    std::uint32_t width, height;
    std::size_t reference_bytes, current_bytes;
    std::vector<NamedRoi> rois;
    ReferenceComparisonSettings comparison;
    AlignmentSettings alignment;
    std::string code, message;
    // Among these cases only the zero frame width is expected to be not recoverable.
    bool recoverable;
  };
  const std::vector<NamedRoi> ok_rois = {named("a", {0, 0, 10, 10})};
  const std::vector<NamedRoi> bad_rois = {named("a", {0, 0, 30, 10})};
  AlignmentSettings bad_score;
  bad_score.minimum_score = 1.5;
  AlignmentSettings bad_local;
  bad_local.minimum_local_match_score = -0.1;
  AlignmentSettings no_id = aligned("", 10);
  // Removes the id altogether, which differs from an id made of blanks; both must lead to the same
  // message.
  no_id.alignment_roi_id.reset();
  // Comparisons with NaN are false, so a range check that only asks for below 0 or above 100 would
  // let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A frame of 20 x 20 needs 1200 bytes. The scores are checked even with alignment off, and the
  // ROIs before the alignment id. An id of blanks, including the no-break space, counts as unset,
  // but " a" is not trimmed and so does not find "a".
  const Case cases[] = {
      {"threshold NaN", 20, 20, 1200, 1200, bad_rois, {nan, 1, false}, bad_score, "inspection_threshold_invalid",
       "Difference threshold must be between 0% and 100%.", true},
      {"threshold above 100", 20, 20, 1200, 1200, ok_rois, {100.5, 1, false}, {}, "inspection_threshold_invalid",
       "Difference threshold must be between 0% and 100%.", true},
      {"minimum score, alignment off", 20, 20, 1200, 1200, {}, {1, 1, false}, bad_score, "alignment_score_invalid",
       "Alignment minimum score must be between 0 and 1.", true},
      {"local minimum score", 20, 20, 1200, 1200, {}, {1, 1, false}, bad_local, "alignment_score_invalid",
       "Local alignment minimum score must be between 0 and 1.", true},
      {"no ROI", 0, 20, 0, 0, {}, {1, 1, false}, {}, "inspection_roi_missing",
       "At least one ROI is required for reference inspection.", true},
      {"zero width", 0, 20, 0, 0, bad_rois, {1, 1, false}, {}, "inspection_frame_invalid",
       "Frame dimensions exceed the supported memory range.", false},
      {"reference bytes", 20, 20, 1197, 1, bad_rois, {1, 1, false}, {}, "inspection_frame_invalid",
       "Expected 1200 RGB bytes for the reference frame, received 1197.", true},
      {"current bytes", 20, 20, 1200, 1203, bad_rois, {1, 1, false}, {}, "inspection_frame_invalid",
       "Expected 1200 RGB bytes for the current frame, received 1203.", true},
      {"ROI outside", 20, 20, 1200, 1200, {named("a", {0, 0, 5, 5}), bad_rois[0]}, {1, 1, false}, no_id,
       "roi_out_of_bounds", "ROI must stay inside the 20 × 20 frame.", true},
      {"ROI too small", 20, 20, 1200, 1200, {named("a", {0, 0, 4, 5})}, {1, 1, false}, {}, "roi_too_small",
       "ROI must be at least 5 × 5 pixels.", true},
      {"alignment ROI unset", 20, 20, 1200, 1200, ok_rois, {1, 1, false}, no_id, "alignment_roi_required",
       "Select an alignment ROI before enabling position alignment.", true},
      {"alignment ROI blank", 20, 20, 1200, 1200, ok_rois, {1, 1, false}, aligned(" \u00A0", 10),
       "alignment_roi_required", "Select an alignment ROI before enabling position alignment.", true},
      {"alignment ROI matched untrimmed", 20, 20, 1200, 1200, ok_rois, {1, 1, false}, aligned(" a", 10),
       "alignment_roi_missing", "The selected alignment ROI is not present in the inspection ROI set.", true},
  };
  for (const Case& c : cases) {
    // Calls the function directly and sizes the buffers by the byte counts of the case, as
    // inspect() would not allow frames that disagree with their dimensions.
    const std::vector<std::uint8_t> reference(c.reference_bytes, 100);
    const std::vector<std::uint8_t> current(c.current_bytes, 100);
    const auto r =
        evaluate_reference_inspection(reference, current, c.width, c.height, c.rois, c.comparison, c.alignment);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().code, c.code) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
    EXPECT_EQ(r.error().is_recoverable, c.recoverable) << c.what;
  }
}

TEST(ReferenceInspectionNgMask, AllOkGivesZerosAndEditedResultsAreChecked) {
  const RgbFrame frame = test::textured_frame(60, 50, 1);
  // Identical frames give an OK result, the starting point for the edits below.
  const auto ok = inspect(frame, frame, {named("a", {10, 10, 20, 20})}, {1.0, 30, false});
  ASSERT_TRUE(ok.has_value());
  const auto zeros = reference_inspection_ng_mask(frame.rgb, frame.rgb, *ok);
  ASSERT_TRUE(zeros.has_value());
  EXPECT_EQ(*zeros, std::vector<std::uint8_t>(60 * 50, 0));

  ReferenceInspectionResult ng = *ok;
  // Marks the ROI as NG by hand so that the mask has evidence to draw and its coordinates matter;
  // for the OK result above it is simply all zeros.
  ng.roi_results[0].decision = Decision::Ng;
  struct Case {
    const char* what;
    void (*edit)(ReferenceInspectionResult&);
    std::string code, message;
  };
  // Each edit breaks one thing: 41 + 20 = 61 and 45 + 20 = 65 pass the width of 60, and a width of
  // 61 asks for 61 x 50 x 3 = 9150 bytes where the frame has 9000.
  const Case cases[] = {
      {"aligned end beyond the frame", [](ReferenceInspectionResult& r) { r.roi_results[0].aligned_x = 41; },
       "inspection_mask_bounds_invalid", "NG evidence coordinates are outside the frame."},
      {"negative aligned position", [](ReferenceInspectionResult& r) { r.roi_results[0].aligned_y = -1; },
       "inspection_mask_bounds_invalid", "NG evidence coordinates are outside the frame."},
      {"ROI outside the frame", [](ReferenceInspectionResult& r) { r.roi_results[0].roi.x = 45; },
       "roi_out_of_bounds", "ROI must stay inside the 60 × 50 frame."},
      {"frame size of another frame", [](ReferenceInspectionResult& r) { r.frame_size.width = 61; },
       "inspection_frame_invalid", "Expected 9150 RGB bytes for the reference frame, received 9000."},
      {"threshold out of range", [](ReferenceInspectionResult& r) { r.comparison.difference_threshold_percent = 200; },
       "inspection_threshold_invalid", "Difference threshold must be between 0% and 100%."},
  };
  for (const Case& c : cases) {
    // Starts from a new copy, so the edits do not add up and each error has a single cause.
    ReferenceInspectionResult edited = ng;
    c.edit(edited);
    const auto mask = reference_inspection_ng_mask(frame.rgb, frame.rgb, edited);
    ASSERT_FALSE(mask.has_value()) << c.what;
    EXPECT_EQ(mask.error().code, c.code) << c.what;
    EXPECT_EQ(mask.error().message, c.message) << c.what;
  }
  // An out-of-bounds record is skipped whatever its coordinates.
  ReferenceInspectionResult skipped = ng;
  // The flag must be looked at before the coordinates: without it, -50 would be refused just as
  // the negative position was above.
  skipped.roi_results[0].out_of_bounds = true;
  skipped.roi_results[0].aligned_x = -50;
  EXPECT_TRUE(reference_inspection_ng_mask(frame.rgb, frame.rgb, skipped).has_value());
}

// The input is four pixels of three bytes each, green, red, blue and white, and yields one byte
// per pixel. White has to stay 255, so the weights must not lose brightness in the shift.
TEST(ReferenceInspectionGray, UsesItsOwnRoundedWeights) {
  // Pure green: (9617 x 255 + 8192) >> 14 = 150 here; the measurement
  // brightness (150 x 255) >> 8 gives 149.
  EXPECT_EQ(detail::to_grayscale(std::vector<std::uint8_t>{0, 255, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255}),
            (std::vector<std::uint8_t>{150, 76, 29, 255}));
}

}  // namespace
}  // namespace orvanel::reference_inspection
