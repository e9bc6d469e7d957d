/*
 * Checks a project draft against its own frame size and derives its mode from its contents.
 * validate_project_draft runs the checks in a fixed order and returns the first failure, so a
 * caller sees one problem at a time. The calibration and geometry validators take the frame size
 * as plain numbers, which lets the measurement and recipe code apply the same rules. Validation
 * leaves the draft unchanged; normalize_project_draft changes only the mode and checks nothing.
 */
#include "orvanel/domain/project.hpp"

#include <cmath>
#include <string>
#include <unordered_set>

#include "orvanel/domain/format.hpp"
#include "orvanel/domain/roi.hpp"
#include "orvanel/domain/sha256.hpp"
#include "orvanel/domain/text.hpp"

namespace orvanel::project {

namespace {

// Counted in Unicode scalars, not bytes, on the trimmed name. The error text repeats the number
// and has to change with it.
constexpr std::size_t kMaxNameLength = 120;

AppError error(const char* code, std::string message) { return AppError::recoverable(code, std::move(message)); }

// Coordinates are unsigned, so no lower bound is tested. The upper bound is exclusive: in a frame
// 640 wide, x = 639 is inside and x = 640 is not. A frame with a zero side contains no point at
// all.
bool inside(const ImagePoint& p, std::uint32_t width, std::uint32_t height) { return p.x < width && p.y < height; }

Checked point_inside(const ImagePoint& p, std::uint32_t width, std::uint32_t height) {
  if (inside(p, width, height)) return {};
  return fail(error("project_point_out_of_bounds",
                    fmt::format("Point ({}, {}) must stay inside the {} × {} frame.", p.x, p.y, width, height)));
}

// Both ends are included, and NaN or an infinity fails whatever the limits are.
bool within(double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; }

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

// Both alignment scores share one error code; the text passed in is what tells them apart in the
// message.
Checked validate_alignment_score(double score, const char* what) {
  if (within(score, 0.0, 1.0)) return {};
  return fail(error("project_alignment_score_invalid", fmt::format("{} must be between 0 and 1.", what)));
}

Checked validate_rectangle(const Roi& rect, std::uint32_t width, std::uint32_t height) {
  if (rect.width == 0 || rect.height == 0) {
    return fail(error("project_measurement_rectangle_invalid",
                      "A rectangle measurement must have positive width and height."));
  }
  // The sums are made in 64 bits because x = 4294967295 plus a width of 2 would wrap to 1 in 32
  // bits and pass. Touching the far edge is allowed: x = 600 with width 40 ends at 640 and fits a
  // frame 640 wide.
  if (std::uint64_t{rect.x} + rect.width > width || std::uint64_t{rect.y} + rect.height > height) {
    return fail(error("project_measurement_rectangle_out_of_bounds",
                      "The rectangle measurement exceeds the frame bounds."));
  }
  return {};
}

// Tests the number of points and their position, not their shape. Repeated vertices or points on
// one line pass here; an outline with too little area is refused later, when its metrics are
// computed.
Checked validate_polygon(const PolygonGeometry& polygon, std::uint32_t width, std::uint32_t height) {
  if (polygon.points.size() < 3) {
    return fail(error("project_polygon_invalid", "A polygon measurement requires at least three points."));
  }
  for (const auto& p : polygon.points) {
    if (auto r = point_inside(p, width, height); !r) return r;
  }
  return {};
}

Checked validate_rois(const ProjectDraft& draft) {
  // The views point into the ids held by the draft, which stays unmodified during the loop, so no
  // id is copied.
  std::unordered_set<std::string_view> seen;
  for (const auto& roi : draft.rois) {
    if (text::is_blank(roi.id) || text::is_blank(roi.name)) {
      return fail(error("project_roi_identity_invalid", "Every ROI must have an id and name."));
    }
    // insert reports false when the id is already present. Ids are compared exactly as stored, so
    // 'a' and 'a ' count as different.
    if (!seen.insert(roi.id).second) {
      return fail(error("project_roi_id_duplicate", fmt::format("ROI id '{}' is duplicated.", roi.id)));
    }
    if (auto r = roi::validate_roi(roi.rect, draft.frame_size.width, draft.frame_size.height); !r) return r;
  }
  return {};
}

// The ROI id is looked at only while alignment is enabled, so a stale id left in a disabled
// setting does not block the project. When enabled, the id must equal that of an ROI in the same
// draft.
Checked validate_alignment_roi(const ProjectDraft& draft) {
  const auto& alignment = draft.alignment;
  if (!alignment.enabled) return {};
  if (!alignment.alignment_roi_id || text::is_blank(*alignment.alignment_roi_id)) {
    return fail(error("project_alignment_roi_required", "Enabled alignment requires an alignment ROI."));
  }
  for (const auto& roi : draft.rois) {
    if (roi.id == *alignment.alignment_roi_id) return {};
  }
  return fail(error("project_alignment_roi_missing", "The selected alignment ROI does not exist in this project."));
}

// Works on metadata alone: the id and path must not be blank, the hash must have the form of a
// SHA-256 hex string, and the size must equal the project's.
Checked validate_reference(const ReferenceAsset& reference, const Size& frame_size) {
  if (text::is_blank(reference.id) || text::is_blank(reference.raw_image_relative_path)) {
    return fail(error("project_reference_invalid", "Reference id and raw image path are required."));
  }
  if (!digest::is_sha256_hex(reference.raw_image_sha256)) {
    return fail(error("project_reference_hash_invalid",
                      "Reference metadata must contain a valid SHA-256 content identity."));
  }
  if (reference.frame_size != frame_size) {
    return fail(error("project_reference_frame_mismatch", "Reference frame size must match the project frame size."));
  }
  return {};
}

// Follows the pattern of validate_rois: identity first, then uniqueness, then geometry.
// Measurement ids and ROI ids are kept in separate sets, so the two kinds may share an id.
Checked validate_measurements(const ProjectDraft& draft) {
  std::unordered_set<std::string_view> seen;
  for (const auto& m : draft.manual_measurements) {
    if (text::is_blank(m.id) || text::is_blank(m.label)) {
      return fail(error("project_measurement_identity_invalid", "Every manual measurement must have an id and label."));
    }
    if (!seen.insert(m.id).second) {
      return fail(error("project_measurement_id_duplicate",
                        fmt::format("Manual measurement id '{}' is duplicated.", m.id)));
    }
    if (auto r = validate_measurement_geometry(m.geometry, draft.frame_size.width, draft.frame_size.height); !r) {
      return r;
    }
  }
  return {};
}

}  // namespace

// The frame size is tested before the ROIs, reference, calibration and measurements, since those
// are all judged against it. An empty draft with a valid name, frame, threshold and scores passes.
Checked validate_project_draft(const ProjectDraft& draft) {
  if (text::is_blank(draft.name)) return fail(error("project_name_required", "Project name is required."));
  // Trimmed before counting, so spaces around a name of 120 characters do not make it too long.
  if (text::scalar_count(text::trim(draft.name)) > kMaxNameLength) {
    return fail(error("project_name_too_long", "Project name must be 120 characters or fewer."));
  }
  if (draft.frame_size.width == 0 || draft.frame_size.height == 0) {
    return fail(error("project_frame_size_invalid", "Project frame size must be greater than zero."));
  }
  if (!within(draft.reference_comparison.difference_threshold_percent, 0.0, 100.0)) {
    return fail(error("project_difference_threshold_invalid", "Difference threshold must be between 0% and 100%."));
  }
  // Both scores must be in range even when alignment is switched off.
  if (auto r = validate_alignment_score(draft.alignment.minimum_score, "alignment minimum score"); !r) return r;
  if (auto r = validate_alignment_score(draft.alignment.minimum_local_match_score, "local alignment minimum score");
      !r) {
    return r;
  }
  if (auto r = validate_rois(draft); !r) return r;
  // Comes after validate_rois, so the ids it searches are already known to be present and unique.
  if (auto r = validate_alignment_roi(draft); !r) return r;
  if (draft.reference) {
    if (auto r = validate_reference(*draft.reference, draft.frame_size); !r) return r;
  }
  if (draft.calibration) {
    if (auto r = validate_calibration(*draft.calibration, draft.frame_size.width, draft.frame_size.height); !r) {
      return r;
    }
  }
  return validate_measurements(draft);
}

// Overwrites any mode already set. ROIs or a reference count as inspection, while a calibration or
// manual measurements count as measurement; both together give Mixed. The draft is changed in
// place and the same object is returned.
ProjectDraft& normalize_project_draft(ProjectDraft& draft) {
  const bool inspection = draft.reference.has_value() || !draft.rois.empty();
  const bool measurement = draft.calibration.has_value() || !draft.manual_measurements.empty();
  if (measurement) {
    draft.mode = inspection ? ProjectMode::Mixed : ProjectMode::Measurement;
  } else if (inspection) {
    // The automatic measurement flag matters only without manual content: it turns Inspection into
    // Mixed, and Basic into Measurement.
    draft.mode = draft.has_auto_measurement ? ProjectMode::Mixed : ProjectMode::Inspection;
  } else {
    draft.mode = draft.has_auto_measurement ? ProjectMode::Measurement : ProjectMode::Basic;
  }
  return draft;
}

// Called for saved calibrations and for one that calibrate_measurement has just built. The frame
// size stored inside must equal the one passed in, because the scale belongs to images of that
// size.
Checked validate_calibration(const CalibrationInfo& calibration, std::uint32_t frame_width,
                             std::uint32_t frame_height) {
  if (auto r = point_inside(calibration.point1, frame_width, frame_height); !r) return r;
  if (auto r = point_inside(calibration.point2, frame_width, frame_height); !r) return r;
  if (calibration.point1 == calibration.point2) {
    return fail(error("project_calibration_points_invalid", "Calibration points must be different."));
  }
  if (calibration.frame_size != Size{frame_width, frame_height}) {
    return fail(error("project_calibration_frame_mismatch",
                      "Calibration frame size must match the project frame size."));
  }
  if (!positive_finite(calibration.millimeters_per_pixel) || !positive_finite(calibration.real_distance_millimeters) ||
      !positive_finite(calibration.pixel_distance)) {
    return fail(error("project_calibration_scale_invalid",
                      "Calibration distances and scale must be finite and greater than zero."));
  }
  return {};
}

// Selects the rule by the active alternative. Every alternative needs an overload here, otherwise
// std::visit does not compile.
Checked validate_measurement_geometry(const ManualMeasurementGeometry& geometry, std::uint32_t frame_width,
                                      std::uint32_t frame_height) {
  struct Visitor {
    std::uint32_t w;
    std::uint32_t h;
    Checked operator()(const LineGeometry& g) const {
      const ImagePoint points[] = {g.point1, g.point2};
      return validate_distinct_points(points, "line", w, h);
    }
    Checked operator()(const AngleGeometry& g) const {
      const ImagePoint points[] = {g.point_a, g.vertex, g.point_c};
      return validate_distinct_points(points, "angle", w, h);
    }
    Checked operator()(const CircleGeometry& g) const {
      const ImagePoint points[] = {g.point1, g.point2, g.point3};
      return validate_distinct_points(points, "circle", w, h);
    }
    Checked operator()(const RectangleGeometry& g) const { return validate_rectangle(g.rect, w, h); }
    Checked operator()(const PolygonGeometry& g) const { return validate_polygon(g, w, h); }
  };
  return std::visit(Visitor{frame_width, frame_height}, geometry);
}

// All points are bounds-checked before any are compared, so a point outside the frame is reported
// ahead of a duplicate. Starting j at i + 1 compares each pair once: three points give three
// comparisons.
Checked validate_distinct_points(std::span<const ImagePoint> points, std::string_view name,
                                 std::uint32_t frame_width, std::uint32_t frame_height) {
  for (const auto& p : points) {
    if (auto r = point_inside(p, frame_width, frame_height); !r) return r;
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t j = i + 1; j < points.size(); ++j) {
      if (points[i] == points[j]) {
        return fail(error("project_measurement_geometry_invalid",
                          fmt::format("The {} measurement contains duplicate points.", name)));
      }
    }
  }
  return {};
}

}  // namespace orvanel::project
