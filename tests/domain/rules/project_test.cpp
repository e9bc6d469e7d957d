/*
 * Checks the rules that a project draft has to meet before it counts as valid, and the step that
 * sets its mode. Most tables start from a valid draft or calibration, apply a small edit and
 * expect either success, shown by a null code and message, or the first broken rule. Edits that
 * break two rules fix the order of the checks. The draft check covers calibration and measurements
 * too, and further tables test those parts alone. Normalising changes the draft in place, while
 * validation must leave it as it was.
 */
#include "orvanel/domain/project.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "project_drafts.hpp"
#include "rule_cases.hpp"

namespace orvanel {
namespace {

using test::valid_project;

using DraftCase = test::EditCase<ProjectDraft>;
using test::expect_outcome;

// Repeats a string of several bytes, which the std::string fill constructor cannot do. In UTF-8
// the Chinese character takes 3 bytes, so 120 of them make 360 bytes and still pass: the name
// limit counts characters, not bytes.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ValidateProjectDraft, ReportsTheFirstBrokenRule) {
  // The edges are inclusive: thresholds 0 and 100 pass, 100.0001 fails. The name is measured after
  // the trim, and the alignment scores are checked even while alignment is disabled. An ROI at x =
  // 600 with width 41 ends at 641, one column past the frame. Hashes may use capital digits but
  // are not trimmed: a space and 63 digits have the right length and still fail.
  const DraftCase cases[] = {
      {"valid", [](ProjectDraft&) {}, nullptr, nullptr},
      {"name of spaces", [](ProjectDraft& d) { d.name = " \t\u3000"; }, "project_name_required",
       "Project name is required."},
      {"120 characters after the trim", [](ProjectDraft& d) { d.name = "  " + std::string(120, 'n') + "  "; },
       nullptr, nullptr},
      {"121 characters", [](ProjectDraft& d) { d.name = std::string(121, 'n'); }, "project_name_too_long",
       "Project name must be 120 characters or fewer."},
      {"120 Chinese characters", [](ProjectDraft& d) { d.name = repeat("测", 120); }, nullptr, nullptr},
      {"zero height wins over everything later",
       [](ProjectDraft& d) {
         // A width of 0 is enough to fail. The NaN threshold and the repeated ROI break later
         // rules and must not be the ones reported.
         d.frame_size = {0, 480};
         d.reference_comparison.difference_threshold_percent = kNaN;
         d.rois.push_back(d.rois[0]);
       },
       "project_frame_size_invalid", "Project frame size must be greater than zero."},
      {"threshold 0", [](ProjectDraft& d) { d.reference_comparison.difference_threshold_percent = 0.0; }, nullptr,
       nullptr},
      {"threshold 100", [](ProjectDraft& d) { d.reference_comparison.difference_threshold_percent = 100.0; }, nullptr,
       nullptr},
      {"threshold above 100", [](ProjectDraft& d) { d.reference_comparison.difference_threshold_percent = 100.0001; },
       "project_difference_threshold_invalid", "Difference threshold must be between 0% and 100%."},
      {"threshold negative", [](ProjectDraft& d) { d.reference_comparison.difference_threshold_percent = -0.1; },
       "project_difference_threshold_invalid", "Difference threshold must be between 0% and 100%."},
      {"threshold NaN", [](ProjectDraft& d) { d.reference_comparison.difference_threshold_percent = kNaN; },
       "project_difference_threshold_invalid", "Difference threshold must be between 0% and 100%."},
      {"alignment score with alignment disabled", [](ProjectDraft& d) { d.alignment.minimum_score = 1.5; },
       "project_alignment_score_invalid", "alignment minimum score must be between 0 and 1."},
      {"local score infinite", [](ProjectDraft& d) { d.alignment.minimum_local_match_score = kInf; },
       "project_alignment_score_invalid", "local alignment minimum score must be between 0 and 1."},
      {"ROI id blank", [](ProjectDraft& d) { d.rois[0].id = "  "; }, "project_roi_identity_invalid",
       "Every ROI must have an id and name."},
      {"ROI name empty", [](ProjectDraft& d) { d.rois[0].name.clear(); }, "project_roi_identity_invalid",
       "Every ROI must have an id and name."},
      {"duplicate ROI id", [](ProjectDraft& d) { d.rois.push_back(d.rois[0]); }, "project_roi_id_duplicate",
       "ROI id 'roi-1' is duplicated."},
      {"ids differing by a trailing space",
       [](ProjectDraft& d) {
         d.rois.push_back(d.rois[0]);
         // Ids are compared exactly as stored. Trimming is used to see whether an id is blank, not
         // to decide whether two are equal.
         d.rois[1].id = "roi-1 ";
       },
       nullptr, nullptr},
      {"ROI by ROI: a bad rectangle of the first ROI before a later duplicate",
       [](ProjectDraft& d) {
         // The copy has the same small rectangle and the same id. The rectangle of the first ROI
         // is reported, so its checks finish before the second ROI is looked at; a first pass over
         // the ids alone would report the duplicate.
         d.rois[0].rect = {0, 0, 4, 4};
         d.rois.push_back(d.rois[0]);
       },
       "roi_too_small", "ROI must be at least 5 × 5 pixels."},
      {"ROI by ROI: a duplicate before a later ROI's blank name",
       [](ProjectDraft& d) {
         d.rois.push_back(d.rois[0]);
         d.rois.push_back(NamedRoi{"roi-3", "", {0, 0, 5, 5}, false});
       },
       "project_roi_id_duplicate", "ROI id 'roi-1' is duplicated."},
      {"ROI outside the frame", [](ProjectDraft& d) { d.rois[0].rect = {600, 0, 41, 10}; }, "roi_out_of_bounds",
       "ROI must stay inside the 640 × 480 frame."},
      {"alignment ROI of spaces",
       [](ProjectDraft& d) {
         d.alignment.enabled = true;
         // An id of spaces counts as not chosen, so this gives the same error as an empty
         // optional, not the one for an unknown ROI.
         d.alignment.alignment_roi_id = "   ";
       },
       "project_alignment_roi_required", "Enabled alignment requires an alignment ROI."},
      {"alignment ROI absent", [](ProjectDraft& d) { d.alignment.enabled = true; }, "project_alignment_roi_required",
       "Enabled alignment requires an alignment ROI."},
      {"alignment ROI unknown",
       [](ProjectDraft& d) {
         d.alignment.enabled = true;
         d.alignment.alignment_roi_id = "roi-9";
       },
       "project_alignment_roi_missing", "The selected alignment ROI does not exist in this project."},
      {"alignment ROI present though not flagged",
       [](ProjectDraft& d) {
         d.alignment.enabled = true;
         d.alignment.alignment_roi_id = "roi-1";
       },
       nullptr, nullptr},
      {"alignment ROI ignored while disabled", [](ProjectDraft& d) { d.alignment.alignment_roi_id = "nowhere"; },
       nullptr, nullptr},
      {"reference id blank", [](ProjectDraft& d) { d.reference->id = " "; }, "project_reference_invalid",
       "Reference id and raw image path are required."},
      {"reference path blank", [](ProjectDraft& d) { d.reference->raw_image_relative_path = ""; },
       "project_reference_invalid", "Reference id and raw image path are required."},
      {"hash upper case", [](ProjectDraft& d) { d.reference->raw_image_sha256 = std::string(64, 'F'); }, nullptr,
       nullptr},
      {"hash of 63 digits", [](ProjectDraft& d) { d.reference->raw_image_sha256 = std::string(63, 'a'); },
       "project_reference_hash_invalid", "Reference metadata must contain a valid SHA-256 content identity."},
      {"hash with a g", [](ProjectDraft& d) { d.reference->raw_image_sha256[10] = 'g'; },
       "project_reference_hash_invalid", "Reference metadata must contain a valid SHA-256 content identity."},
      {"hash not trimmed", [](ProjectDraft& d) { d.reference->raw_image_sha256 = " " + std::string(63, 'a'); },
       "project_reference_hash_invalid", "Reference metadata must contain a valid SHA-256 content identity."},
      {"reference frame differs", [](ProjectDraft& d) { d.reference->frame_size = {640, 481}; },
       "project_reference_frame_mismatch", "Reference frame size must match the project frame size."},
      {"calibration point outside", [](ProjectDraft& d) { d.calibration->point2 = {640, 10}; },
       "project_point_out_of_bounds", "Point (640, 10) must stay inside the 640 × 480 frame."},
      {"measurement identity blank", [](ProjectDraft& d) { d.manual_measurements[0].label = "\u00a0"; },
       "project_measurement_identity_invalid", "Every manual measurement must have an id and label."},
      {"measurement id duplicate",
       [](ProjectDraft& d) { d.manual_measurements.push_back(test::line_measurement("m-1")); },
       "project_measurement_id_duplicate", "Manual measurement id 'm-1' is duplicated."},
      {"measurement ids apart from ROI ids",
       [](ProjectDraft& d) { d.manual_measurements.push_back(test::line_measurement("roi-1")); }, nullptr, nullptr},
      {"measurement by measurement: geometry before a later duplicate",
       [](ProjectDraft& d) {
         // Equal points in the first measurement must be reported before the repeated id of the
         // second, the same item by item order as for ROIs.
         d.manual_measurements[0] = test::line_measurement("m-1", {5, 5}, {5, 5});
         d.manual_measurements.push_back(test::line_measurement("m-1"));
       },
       "project_measurement_geometry_invalid", "The line measurement contains duplicate points."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectDraft draft = valid_project();
    c.edit(draft);
    // Validation must not tidy up the draft: the name padded with two spaces on each side passes
    // at 120 characters, and the spaces must still be there afterwards.
    const std::string before = json::write_compact(draft);  // as text: NaN cases
    expect_outcome(project::validate_project_draft(draft), c.code, c.message);
    EXPECT_EQ(json::write_compact(draft), before);
  }
}

using CalibrationCase = test::EditCase<CalibrationInfo>;

TEST(ValidateCalibration, ChecksPointsThenFrameThenScale) {
  const CalibrationCase cases[] = {
      {"valid, created time and the figures' relation unchecked",
       [](CalibrationInfo& c) {
         c.created_at_ms = 0;
         // The points stay 100 pixels apart, so a stored length of 7 contradicts them, and 50 / 7
         // is not the stored scale of 0.5. The check asks only that the figures be finite and
         // above zero.
         c.pixel_distance = 7.0;
       },
       nullptr, nullptr},
      {"point1 outside before point2",
       [](CalibrationInfo& c) {
         c.point1 = {0, 480};
         c.point2 = {700, 0};
       },
       "project_point_out_of_bounds", "Point (0, 480) must stay inside the 640 × 480 frame."},
      {"equal points before the frame size",
       [](CalibrationInfo& c) {
         c.point2 = c.point1;
         // Both points are now (10, 10), outside this 1 × 1 frame, yet no bounds error appears:
         // bounds are tested against the project's frame, passed as arguments, not the
         // calibration's own.
         c.frame_size = {1, 1};
       },
       "project_calibration_points_invalid", "Calibration points must be different."},
      {"frame size before the scale",
       [](CalibrationInfo& c) {
         c.frame_size = {1280, 720};
         c.millimeters_per_pixel = 0.0;
       },
       "project_calibration_frame_mismatch", "Calibration frame size must match the project frame size."},
      {"scale zero", [](CalibrationInfo& c) { c.millimeters_per_pixel = 0.0; }, "project_calibration_scale_invalid",
       "Calibration distances and scale must be finite and greater than zero."},
      {"real distance NaN", [](CalibrationInfo& c) { c.real_distance_millimeters = kNaN; },
       "project_calibration_scale_invalid", "Calibration distances and scale must be finite and greater than zero."},
      {"pixel distance infinite", [](CalibrationInfo& c) { c.pixel_distance = kInf; },
       "project_calibration_scale_invalid", "Calibration distances and scale must be finite and greater than zero."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CalibrationInfo calibration = test::valid_calibration();
    c.edit(calibration);
    expect_outcome(project::validate_calibration(calibration, 640, 480), c.code, c.message);
  }
}

// Holds a finished geometry rather than an edit, because each row brings its own shape. A null
// code means that the shape is accepted.
struct GeometryCase {
  const char* name;
  ManualMeasurementGeometry geometry;
  const char* code;
  const char* message;
};

TEST(ValidateMeasurementGeometry, ChecksEachVariant) {
  // In 32 bits, 1 + 4294967295 wraps to 0 and would seem to end inside the frame. The rectangle
  // row with this width demands that the sum be widened or avoided.
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  // The points of a shape are tested for bounds before they are tested for being distinct: the
  // angle with two equal points still reports its third point. Rectangles have their size checked
  // first, so a height of 0 is reported even at (9000, 9000). A right edge of 600 + 40 = 640
  // passes because it is exclusive. A polygon of equal points passes here; evaluating a
  // measurement is the step that refuses a polygon lying on one line.
  const GeometryCase cases[] = {
      {"line", LineGeometry{{0, 0}, {639, 479}}, nullptr, nullptr},
      {"line out of bounds before equal points", LineGeometry{{640, 0}, {640, 0}}, "project_point_out_of_bounds",
       "Point (640, 0) must stay inside the 640 × 480 frame."},
      {"line with equal points", LineGeometry{{3, 3}, {3, 3}}, "project_measurement_geometry_invalid",
       "The line measurement contains duplicate points."},
      {"angle: bounds of every point before duplicates", AngleGeometry{{1, 1}, {1, 1}, {2, 480}},
       "project_point_out_of_bounds", "Point (2, 480) must stay inside the 640 × 480 frame."},
      {"angle with first and last equal", AngleGeometry{{1, 1}, {5, 5}, {1, 1}}, "project_measurement_geometry_invalid",
       "The angle measurement contains duplicate points."},
      {"circle with two equal points", CircleGeometry{{1, 1}, {9, 9}, {9, 9}}, "project_measurement_geometry_invalid",
       "The circle measurement contains duplicate points."},
      {"rectangle ending at the edge", RectangleGeometry{{600, 0, 40, 480}}, nullptr, nullptr},
      {"rectangle one column over", RectangleGeometry{{600, 0, 41, 10}}, "project_measurement_rectangle_out_of_bounds",
       "The rectangle measurement exceeds the frame bounds."},
      {"rectangle of width 0", RectangleGeometry{{600, 0, 0, 10}}, "project_measurement_rectangle_invalid",
       "A rectangle measurement must have positive width and height."},
      {"rectangle of height 0 far outside", RectangleGeometry{{9000, 9000, 10, 0}},
       "project_measurement_rectangle_invalid", "A rectangle measurement must have positive width and height."},
      {"rectangle sum that would wrap", RectangleGeometry{{1, 0, kMax, 10}},
       "project_measurement_rectangle_out_of_bounds", "The rectangle measurement exceeds the frame bounds."},
      {"polygon of three equal points", PolygonGeometry{{{4, 4}, {4, 4}, {4, 4}}}, nullptr, nullptr},
      {"polygon of two points", PolygonGeometry{{{4, 4}, {9, 4}}}, "project_polygon_invalid",
       "A polygon measurement requires at least three points."},
      {"polygon point outside", PolygonGeometry{{{4, 4}, {9, 4}, {9, 900}, {700, 0}}}, "project_point_out_of_bounds",
       "Point (9, 900) must stay inside the 640 × 480 frame."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_outcome(project::validate_measurement_geometry(c.geometry, 640, 480), c.code, c.message);
  }
}

TEST(NormalizeProjectDraft, DerivesTheModeFromTheContent) {
  struct ModeCase {
    bool measurement;
    bool inspection;
    bool automatic;
    ProjectMode mode;
  };
  // The rows run through the eight combinations of the three flags. An automatic measurement
  // counts as measurement content, so with inspection content it gives Mixed and by itself
  // Measurement. Basic is left for a project with none of them.
  const ModeCase cases[] = {
      {true, true, false, ProjectMode::Mixed},         {true, true, true, ProjectMode::Mixed},
      {true, false, false, ProjectMode::Measurement},  {true, false, true, ProjectMode::Measurement},
      {false, true, true, ProjectMode::Mixed},         {false, true, false, ProjectMode::Inspection},
      {false, false, true, ProjectMode::Measurement},  {false, false, false, ProjectMode::Basic},
  };
  for (const auto& c : cases) {
    for (int variant = 0; variant < 2; ++variant) {
      SCOPED_TRACE(::testing::Message() << c.measurement << c.inspection << c.automatic << " variant " << variant);
      ProjectDraft d = valid_project();
      // The valid draft holds both kinds of content, so these fields are emptied before the row
      // puts back what it needs.
      d.reference.reset();
      d.rois.clear();
      d.calibration.reset();
      d.manual_measurements.clear();
      // Each kind of content is present through either of its two fields.
      if (c.inspection) {
        if (variant == 0) d.reference = test::valid_reference();
        else d.rois.push_back(NamedRoi{"r", "R", {0, 0, 5, 5}, false});
      }
      if (c.measurement) {
        if (variant == 0) d.calibration = test::valid_calibration();
        else d.manual_measurements.push_back(test::line_measurement("m"));
      }
      d.has_auto_measurement = c.automatic;
      // Starts from a mode that is wrong for the row, so a function that left the field alone
      // would fail: Basic is expected from Mixed, and the other modes from Basic.
      d.mode = c.mode == ProjectMode::Basic ? ProjectMode::Mixed : ProjectMode::Basic;
      // Copied before the call, so a change to something besides the mode shows up as a
      // difference.
      ProjectDraft expected = d;
      expected.mode = c.mode;
      ProjectDraft& same = project::normalize_project_draft(d);
      // The returned reference must be the argument itself, not a copy.
      EXPECT_EQ(&same, &d);
      EXPECT_EQ(d, expected);
    }
  }
}

}  // namespace
}  // namespace orvanel
