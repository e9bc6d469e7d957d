/*
 * Declares plain value structs and, next to them, the compile-time tables that pair their members
 * with JSON keys. The structs nest: points and ROIs build the calibration, geometry and reference
 * records, those build `ProjectDraft`, and both the stored document and the save request hold a
 * draft by value. A request brings a draft in, a document adds identity, revision and times to it,
 * and a summary flattens it to names, counts and flags for a list. Nothing here checks values, so
 * every combination the member types can hold is representable. A nested type's table stands
 * before the table that uses it.
 */
#pragma once

// Project records: image points, named ROIs and the two-point calibration;
// the reference asset with its comparison and alignment settings; the manual
// measurement definitions; and the Project document with its list item.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "orvanel/json/mapping.hpp"
#include "orvanel/records/common.hpp"

namespace orvanel {

// ---------------------------------------------------------------------------
// Points, named ROIs, calibration

// One pixel position of a frame, with the origin and axes of `Roi`.
struct ImagePoint {
  // Both coordinates are unsigned, so a difference of two points wraps below zero: 3 - 5 gives
  // 4294967294. Convert to a signed or floating type before subtracting.
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  // Must stay in step with the hash of ImagePoint further down: points that compare equal have to
  // hash equal.
  bool operator==(const ImagePoint&) const = default;
};

// A region of interest with its id (what other records refer to) and name.
struct NamedRoi {
  // Nothing here makes ids unique, so two ROIs of one list can hold the same id and a lookup by id
  // has to settle which one it takes.
  std::string id;
  std::string name;
  Roi rect;
  // Kept apart from `AlignmentSettings::alignment_roi_id`. No member ties the two together, so
  // code that changes one has to consider the other.
  bool is_alignment_roi = false;
  bool operator==(const NamedRoi&) const = default;
};

// Two-point calibration: millimetres per pixel at one frame size. The record
// checks none of the relations between its fields.
struct CalibrationInfo {
  ImagePoint point1;
  ImagePoint point2;
  // By its units this is the real distance divided by the pixel distance: 50 mm over 200 pixels
  // gives 0.25. The initial 0.0 is no usable scale, since every length multiplied by it becomes 0.
  double millimeters_per_pixel = 0.0;
  double real_distance_millimeters = 0.0;
  double pixel_distance = 0.0;
  // The scale holds at this size only. If the same view is captured with half as many pixels
  // across, each pixel covers twice the length, so 0.25 mm per pixel becomes 0.5.
  Size frame_size;
  std::uint64_t created_at_ms = 0;
  // The doubles compare exactly, so a recomputed scale that differs in its last bit makes the
  // records unequal, and a NaN makes a record unequal even to itself. The creation time counts
  // too.
  bool operator==(const CalibrationInfo&) const = default;
};

// ---------------------------------------------------------------------------
// Reference asset and the settings of a comparison with it

// One stored reference image. Ids, paths and the hash are not checked here;
// the document storage does that.
struct ReferenceAsset {
  std::string id;
  std::uint64_t created_at_ms = 0;
  std::string camera_name;
  std::string requested_resolution;
  Size frame_size;
  std::string raw_image_relative_path;
  std::string raw_image_sha256;  // empty while still to be computed
  // Absent and empty are different values for both optional paths, and equality keeps them apart.
  std::optional<std::string> annotated_image_relative_path;
  std::optional<std::string> metadata_relative_path;
  // The asset owns this list. It is separate from `ProjectDraft::rois`, so editing the draft's
  // ROIs leaves those of the reference as they were.
  std::vector<NamedRoi> rois;
  bool operator==(const ReferenceAsset&) const = default;
};

// The argument of a reference capture.
struct ReferenceCaptureRequest {
  std::string camera_name;
  std::string requested_resolution;
  std::vector<NamedRoi> rois;
  bool operator==(const ReferenceCaptureRequest&) const = default;
};

// Held by value rather than as an optional in `ProjectDraft` and in the Recipe's
// `InspectionDefinition`, so the settings exist and keep their values even while there is no
// reference image.
struct ReferenceComparisonSettings {
  double difference_threshold_percent = 0.0;
  // Holds 0 to 255. Cast it to a wider integer before streaming it as text, or it prints as a
  // character.
  std::uint8_t pixel_threshold = 0;
  bool noise_reduction_enabled = false;
  bool operator==(const ReferenceComparisonSettings&) const = default;
};

// The two flags are independent of each other and of the numbers beside them. Switching a flag off
// clears nothing, so the ranges and scores are still there when it is switched on again.
struct AlignmentSettings {
  bool enabled = false;
  std::optional<std::string> alignment_roi_id;  // the id of one of the inspected ROIs
  std::uint32_t maximum_search_range_pixels = 0;
  double minimum_score = 0.0;
  bool local_refinement_enabled = false;
  std::uint32_t local_search_range_pixels = 0;
  double minimum_local_match_score = 0.0;
  bool operator==(const AlignmentSettings&) const = default;
};

// ---------------------------------------------------------------------------
// Manual measurement definitions

struct LineGeometry {
  // The order of the points counts for equality: the same line drawn from the other end is a
  // different value.
  ImagePoint point1;
  ImagePoint point2;
  bool operator==(const LineGeometry&) const = default;
};
// Wraps the plain `Roi` in a type of its own, which lets the variant below tell a rectangle by its
// type and gives it its own JSON tag.
struct RectangleGeometry {
  Roi rect;
  bool operator==(const RectangleGeometry&) const = default;
};
// The angle at `vertex` between the rays to `point_a` and `point_c`.
struct AngleGeometry {
  // Swapping `point_a` and `point_c` spans the same angle but makes an unequal record. If either
  // of them equals `vertex`, that ray has no direction and there is no angle to compute, though
  // the record can hold it.
  ImagePoint point_a;
  ImagePoint vertex;
  ImagePoint point_c;
  bool operator==(const AngleGeometry&) const = default;
};
// The circle through three points.
struct CircleGeometry {
  // Points on one line, such as (0,0), (1,1) and (2,2), or points that coincide, fix no circle.
  // The record holds them all the same, so code that computes the centre has to deal with a zero
  // determinant.
  ImagePoint point1;
  ImagePoint point2;
  ImagePoint point3;
  bool operator==(const CircleGeometry&) const = default;
};
// A closed polygon in list order; any number of points, none included.
struct PolygonGeometry {
  // The last point joins the first, so the first need not be repeated. Fewer than three points
  // enclose no area. The same outline started at another corner compares unequal.
  std::vector<ImagePoint> points;
  bool operator==(const PolygonGeometry&) const = default;
};

// The shape of a manual measurement, tagged by `type` in JSON.
using ManualMeasurementGeometry =
    std::variant<LineGeometry, RectangleGeometry, AngleGeometry, CircleGeometry, PolygonGeometry>;

// Used by both `ProjectDraft` and the Recipe's `ManualMeasurementConfiguration`, so a change to
// its fields changes both kinds of stored document.
struct ManualMeasurementDefinition {
  std::string id;
  std::string label;
  // A default-built variant holds its first alternative, here a line with both ends at (0,0).
  // Putting another shape first in the variant would change what an unset geometry means.
  ManualMeasurementGeometry geometry;
  bool operator==(const ManualMeasurementDefinition&) const = default;
};

// ---------------------------------------------------------------------------
// The Project document

enum class ProjectMode : std::uint8_t { Inspection, Measurement, Mixed, Basic };

// The editable content of a Project.
struct ProjectDraft {
  std::string name;
  // Set explicitly because the enumerator with value 0 is `Inspection`: a value-initialised
  // `ProjectMode{}` is not `Basic`.
  ProjectMode mode = ProjectMode::Basic;
  std::string requested_resolution;
  Size frame_size;
  std::vector<NamedRoi> rois;
  std::optional<ReferenceAsset> reference;
  ReferenceComparisonSettings reference_comparison;
  // Optional, unlike the comparison settings above: no value means there is no rule at all, not a
  // rule with initial limits.
  std::optional<BrightnessInspectionSettings> brightness_rule;
  AlignmentSettings alignment;
  std::optional<CalibrationInfo> calibration;
  std::vector<ManualMeasurementDefinition> manual_measurements;
  bool has_auto_measurement = false;
  std::string notes;
  bool operator==(const ProjectDraft&) const = default;
};

// A stored Project (`project.json`) and the Project that commands exchange.
struct ProjectDocument {
  // Starts at 0, so code that builds a new document has to set the version itself.
  std::uint32_t schema_version = 0;
  std::string project_id;
  std::uint64_t revision = 0;
  std::uint64_t created_at_ms = 0;
  std::uint64_t updated_at_ms = 0;
  ProjectDraft draft;
  // Revision and times take part in the comparison. To ask whether the content changed, compare
  // the two `draft` members instead.
  bool operator==(const ProjectDocument&) const = default;
};

// The argument of a Project save: no id saves a new Project.
struct ProjectSaveRequest {
  std::optional<std::string> project_id;
  // Counterpart of `ProjectDocument::revision`. An absent value states no expectation, while 0 is
  // a revision number like any other, so the two must not be merged.
  std::optional<std::uint64_t> expected_revision;
  ProjectDraft draft;
  bool operator==(const ProjectSaveRequest&) const = default;
};

// One item of the Project list.
struct ProjectSummary {
  // Not the id of a stored Project when `unreadable` is set: a folder named `abc` gives the id
  // `unreadable:abc` and the name `abc`. Test the flag before using the id to find a document.
  std::string project_id;
  std::string name;
  ProjectMode mode = ProjectMode::Basic;
  std::uint64_t revision = 0;
  std::uint64_t updated_at_ms = 0;
  Size frame_size;
  // Narrower than the usual 64-bit size of a vector, so filling this or the measurement count from
  // `size()` needs a conversion.
  std::uint32_t roi_count = 0;
  bool has_reference = false;
  bool has_calibration = false;
  std::uint32_t manual_measurement_count = 0;
  // Separates a Project whose counts really are zero from one whose document could not be read.
  bool unreadable = false;

  // The item of a document that read; `unreadable` is false.
  static ProjectSummary from(const ProjectDocument& document);
  // The item standing for a Project folder whose document cannot be read.
  // `folder_name` is the raw bytes of the folder's name; invalid UTF-8 in it
  // becomes U+FFFD in both the id ("unreadable:" + name) and `name`.
  static ProjectSummary unreadable_folder(std::string_view folder_name);

  bool operator==(const ProjectSummary&) const = default;
};

}  // namespace orvanel

// Lets ImagePoint be the key of the unordered containers with their default hasher. It uses both
// compared members, which keeps it consistent with `operator==`.
template <>
struct std::hash<orvanel::ImagePoint> {
  std::size_t operator()(const orvanel::ImagePoint& p) const noexcept {
    // Packs the point into one 64-bit number with x in the upper half, so distinct points give
    // distinct inputs: (1,2) becomes 4294967298 and (2,1) becomes 8589934593. The cast has to come
    // before the shift, because shifting a 32-bit value by 32 is undefined. As y is unsigned,
    // widening it leaves the upper half untouched.
    return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(p.x) << 32) | p.y);
  }
};

namespace orvanel::json {

// Members are bound by pointer, so renaming a C++ member leaves the JSON alone, while changing a
// quoted key changes stored and exchanged data.
template <>
struct Record<ImagePoint> {
  static constexpr std::string_view name = "ImagePoint";
  // The mask lists the forms the codec offers. Stream reading is not among them.
  static constexpr unsigned forms = kReadTree | kWriteForms;
  static constexpr auto fields = std::tuple{
      field("x", &ImagePoint::x),
      field("y", &ImagePoint::y),
  };
};
// Stops each including file from instantiating the codec on its own. One source file has to hold
// the matching explicit instantiation, otherwise the program does not link.
extern template struct Codec<ImagePoint>;

template <>
struct Record<NamedRoi> {
  static constexpr std::string_view name = "NamedRoi";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  static constexpr auto fields = std::tuple{
      field("id", &NamedRoi::id),
      field("name", &NamedRoi::name),
      field("rect", &NamedRoi::rect),
      field("isAlignmentRoi", &NamedRoi::is_alignment_roi),
  };
};
extern template struct Codec<NamedRoi>;

// `point1` and `point2` go through the record of ImagePoint, so a change to its keys shows up here
// as well.
template <>
struct Record<CalibrationInfo> {
  static constexpr std::string_view name = "CalibrationInfo";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  static constexpr auto fields = std::tuple{
      field("point1", &CalibrationInfo::point1),
      field("point2", &CalibrationInfo::point2),
      field("millimetersPerPixel", &CalibrationInfo::millimeters_per_pixel),
      field("realDistanceMillimeters", &CalibrationInfo::real_distance_millimeters),
      field("pixelDistance", &CalibrationInfo::pixel_distance),
      field("frameSize", &CalibrationInfo::frame_size),
      field("createdAtMs", &CalibrationInfo::created_at_ms),
  };
};
extern template struct Codec<CalibrationInfo>;

template <>
struct Record<ReferenceAsset> {
  static constexpr std::string_view name = "ReferenceAsset";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  // Four fields carry a default: the camera name, the resolution, the hash and the ROI list. An
  // empty hash is a meaningful state, while the id, creation time, frame size and raw image path
  // are declared without a fallback.
  static constexpr auto fields = std::tuple{
      field("id", &ReferenceAsset::id),
      field("createdAtMs", &ReferenceAsset::created_at_ms),
      field("cameraName", &ReferenceAsset::camera_name, defaults_to()),
      field("requestedResolution", &ReferenceAsset::requested_resolution, defaults_to()),
      field("frameSize", &ReferenceAsset::frame_size),
      field("rawImageRelativePath", &ReferenceAsset::raw_image_relative_path),
      field("rawImageSha256", &ReferenceAsset::raw_image_sha256, defaults_to()),
      field("annotatedImageRelativePath", &ReferenceAsset::annotated_image_relative_path),
      field("metadataRelativePath", &ReferenceAsset::metadata_relative_path),
      field("rois", &ReferenceAsset::rois, defaults_to()),
  };
};
extern template struct Codec<ReferenceAsset>;

template <>
struct Record<ReferenceCaptureRequest> {
  static constexpr std::string_view name = "ReferenceCaptureRequest";
  static constexpr unsigned forms = kReadTree;
  // Shares three keys with `ReferenceAsset`, but here none of them carries a default.
  static constexpr auto fields = std::tuple{
      field("cameraName", &ReferenceCaptureRequest::camera_name),
      field("requestedResolution", &ReferenceCaptureRequest::requested_resolution),
      field("rois", &ReferenceCaptureRequest::rois),
  };
};
extern template struct Codec<ReferenceCaptureRequest>;

// Also read back by the streaming reader inside stored inspection results.
template <>
struct Record<ReferenceComparisonSettings> {
  // Declares no `forms`, unlike the neighbouring records. Copying their mask here would leave out
  // the stream reading that stored inspection results depend on.
  static constexpr std::string_view name = "ReferenceComparisonSettings";
  static constexpr auto fields = std::tuple{
      field("differenceThresholdPercent", &ReferenceComparisonSettings::difference_threshold_percent),
      field("pixelThreshold", &ReferenceComparisonSettings::pixel_threshold),
      field("noiseReductionEnabled", &ReferenceComparisonSettings::noise_reduction_enabled),
  };
};
extern template struct Codec<ReferenceComparisonSettings>;

// Also nested in the Recipe's inspection definition, so the spelling and order of these keys enter
// the compact form that is hashed there.
template <>
struct Record<AlignmentSettings> {
  static constexpr std::string_view name = "AlignmentSettings";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  static constexpr auto fields = std::tuple{
      field("enabled", &AlignmentSettings::enabled),
      field("alignmentRoiId", &AlignmentSettings::alignment_roi_id),
      field("maximumSearchRangePixels", &AlignmentSettings::maximum_search_range_pixels),
      field("minimumScore", &AlignmentSettings::minimum_score),
      field("localRefinementEnabled", &AlignmentSettings::local_refinement_enabled),
      field("localSearchRangePixels", &AlignmentSettings::local_search_range_pixels),
      field("minimumLocalMatchScore", &AlignmentSettings::minimum_local_match_score),
  };
};
extern template struct Codec<AlignmentSettings>;

// Each entry gives the C++ type, its JSON tag, its variant name and the fields of that shape; a
// line has the tag `line` with `point1` and `point2`. A new shape needs both a place in the
// variant and an entry here.
template <>
struct VariantRecord<ManualMeasurementGeometry> {
  static constexpr std::string_view name = "ManualMeasurementGeometry";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  static constexpr auto alternatives = std::tuple{
      alternative<LineGeometry>("line", "Line",
                                std::tuple{
                                    field("point1", &LineGeometry::point1),
                                    field("point2", &LineGeometry::point2),
                                }),
      alternative<RectangleGeometry>("rectangle", "Rectangle",
                                     std::tuple{
                                         field("rect", &RectangleGeometry::rect),
                                     }),
      alternative<AngleGeometry>("angle", "Angle",
                                 std::tuple{
                                     field("pointA", &AngleGeometry::point_a),
                                     field("vertex", &AngleGeometry::vertex),
                                     field("pointC", &AngleGeometry::point_c),
                                 }),
      alternative<CircleGeometry>("circle", "Circle",
                                  std::tuple{
                                      field("point1", &CircleGeometry::point1),
                                      field("point2", &CircleGeometry::point2),
                                      field("point3", &CircleGeometry::point3),
                                  }),
      alternative<PolygonGeometry>("polygon", "Polygon",
                                   std::tuple{
                                       field("points", &PolygonGeometry::points),
                                   }),
  };
};
extern template struct Codec<ManualMeasurementGeometry>;

template <>
struct Record<ManualMeasurementDefinition> {
  static constexpr std::string_view name = "ManualMeasurementDefinition";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  static constexpr auto fields = std::tuple{
      field("id", &ManualMeasurementDefinition::id),
      field("label", &ManualMeasurementDefinition::label),
      field("geometry", &ManualMeasurementDefinition::geometry),
  };
};
extern template struct Codec<ManualMeasurementDefinition>;

// The text is tied to the enumerator by its entry, not by its number, so reordering the
// enumerators leaves the JSON unchanged. A new mode needs its own entry.
template <>
struct Enum<ProjectMode> {
  static constexpr std::string_view name = "ProjectMode";
  static constexpr std::array values = {
      EnumValue<ProjectMode>{ProjectMode::Inspection, "inspection", "Inspection"},
      EnumValue<ProjectMode>{ProjectMode::Measurement, "measurement", "Measurement"},
      EnumValue<ProjectMode>{ProjectMode::Mixed, "mixed", "Mixed"},
      EnumValue<ProjectMode>{ProjectMode::Basic, "basic", "Basic"},
  };
};

template <>
struct Record<ProjectDraft> {
  static constexpr std::string_view name = "ProjectDraft";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  // Only `hasAutoMeasurement` carries a default here. A field added later without one places a new
  // demand on drafts that are already stored.
  static constexpr auto fields = std::tuple{
      field("name", &ProjectDraft::name),
      field("mode", &ProjectDraft::mode),
      field("requestedResolution", &ProjectDraft::requested_resolution),
      field("frameSize", &ProjectDraft::frame_size),
      field("rois", &ProjectDraft::rois),
      field("reference", &ProjectDraft::reference),
      field("referenceComparison", &ProjectDraft::reference_comparison),
      field("brightnessRule", &ProjectDraft::brightness_rule),
      field("alignment", &ProjectDraft::alignment),
      field("calibration", &ProjectDraft::calibration),
      field("manualMeasurements", &ProjectDraft::manual_measurements),
      field("hasAutoMeasurement", &ProjectDraft::has_auto_measurement, defaults_to(false)),
      field("notes", &ProjectDraft::notes),
  };
};
extern template struct Codec<ProjectDraft>;

template <>
struct Record<ProjectDocument> {
  static constexpr std::string_view name = "ProjectDocument";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  // The draft sits under its own key, which keeps identity, revision and times apart from the
  // editable content.
  static constexpr auto fields = std::tuple{
      field("schemaVersion", &ProjectDocument::schema_version),
      field("projectId", &ProjectDocument::project_id),
      field("revision", &ProjectDocument::revision),
      field("createdAtMs", &ProjectDocument::created_at_ms),
      field("updatedAtMs", &ProjectDocument::updated_at_ms),
      field("draft", &ProjectDocument::draft),
  };
};
extern template struct Codec<ProjectDocument>;

template <>
struct Record<ProjectSaveRequest> {
  static constexpr std::string_view name = "ProjectSaveRequest";
  // Read form only, since a save request comes in as an argument and the stored result is a
  // `ProjectDocument`.
  static constexpr unsigned forms = kReadTree;
  static constexpr auto fields = std::tuple{
      field("projectId", &ProjectSaveRequest::project_id),
      field("expectedRevision", &ProjectSaveRequest::expected_revision),
      field("draft", &ProjectSaveRequest::draft),
  };
};
extern template struct Codec<ProjectSaveRequest>;

// Written only, as the items of the compact Project list answer.
template <>
struct Record<ProjectSummary> {
  static constexpr std::string_view name = "ProjectSummary";
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("projectId", &ProjectSummary::project_id),
      field("name", &ProjectSummary::name),
      field("mode", &ProjectSummary::mode),
      field("revision", &ProjectSummary::revision),
      field("updatedAtMs", &ProjectSummary::updated_at_ms),
      field("frameSize", &ProjectSummary::frame_size),
      field("roiCount", &ProjectSummary::roi_count),
      field("hasReference", &ProjectSummary::has_reference),
      field("hasCalibration", &ProjectSummary::has_calibration),
      field("manualMeasurementCount", &ProjectSummary::manual_measurement_count),
      field("unreadable", &ProjectSummary::unreadable),
  };
};
extern template struct Codec<ProjectSummary>;

}  // namespace orvanel::json
