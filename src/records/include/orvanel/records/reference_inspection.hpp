/*
 * Holds the values that go into and come out of a reference comparison, and describes at compile
 * time how they map to JSON. The plain structs come first; the specializations in `orvanel::json`
 * then tie keys to members through member pointers, and `Codec` is instantiated for the records on
 * that basis. Per-ROI outcomes nest inside the overall result, which the inspection and job report
 * requests embed in turn. A new member also needs a table entry: without one it takes part in
 * equality but is not mapped to JSON.
 */
#pragma once

// Reference inspection records: the request of `inspect_reference`, the
// outcome of one ROI, the overall result and the three-valued decision.
//
// The inspection algorithm fills every field of a result but the two identity
// fields; `inspect_reference` (or the workflow executor) sets those. The
// records check no ranges and no relations between their fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvanel/json/mapping.hpp"
#include "orvanel/records/common.hpp"
#include "orvanel/records/project.hpp"

namespace orvanel {

// The verdict of one ROI and of a whole inspection. Its lower-cased variant
// name equals its JSON string.
enum class ReferenceInspectionDecision : std::uint8_t { Ok, Ng, Failed };

// The argument of `inspect_reference`.
struct ReferenceInspectionRequest {
  ReferenceAsset reference;  // its id selects the stored reference image
  std::vector<NamedRoi> rois;
  ReferenceComparisonSettings comparison;
  AlignmentSettings alignment;
  bool operator==(const ReferenceInspectionRequest&) const = default;
};

// The outcome of one ROI.
struct ReferenceRoiInspectionResult {
  std::string roi_id;
  std::string roi_name;
  Roi roi;  // as configured, not moved by alignment
  // Signed, like the offsets below, so a position shifted past the left or top edge stays
  // representable, for example -3, instead of wrapping to a huge value.
  std::int32_t aligned_x = 0;
  std::int32_t aligned_y = 0;
  std::int32_t local_offset_x = 0;
  std::int32_t local_offset_y = 0;
  // An absent score is distinct from a score of 0.0, in equality too.
  std::optional<double> local_match_score;
  // The type admits any text, and a default-constructed record holds an empty string, which is
  // none of these values, so the producer has to set it.
  std::string local_refinement_status;  // "disabled", "success", "failed" or "skipped"
  double difference_percent = 0.0;
  double threshold_percent = 0.0;
  std::uint64_t difference_pixels = 0;
  // Starts at 0, so code that recomputes a percentage from the two counts must handle a zero total
  // first.
  std::uint64_t total_pixels = 0;
  bool out_of_bounds = false;
  std::optional<std::string> failure_reason;
  // A fresh record already reads as passed; code that finds a difference or a failure has to
  // overwrite this.
  ReferenceInspectionDecision decision = ReferenceInspectionDecision::Ok;
  // Doubles compare exactly, without a tolerance: results that differ in the last bit are unequal,
  // and a NaN percentage makes a record unequal even to itself.
  bool operator==(const ReferenceRoiInspectionResult&) const = default;
};

// The overall result of one inspection.
struct ReferenceInspectionResult {
  std::string evidence_context_id;  // empty in workflow runs
  std::string reference_id;
  Size frame_size;
  ReferenceInspectionDecision decision = ReferenceInspectionDecision::Ok;
  double difference_percent = 0.0;
  // Saturating means that a total too large for the type stays at its maximum instead of wrapping
  // to a small number. The 32-bit counts below stop at 4294967295 in the same way, so a value at
  // the maximum is a lower bound, not an exact total.
  std::uint64_t difference_pixels = 0;  // saturating sum
  std::uint64_t inspected_pixels = 0;   // saturating sum
  std::uint32_t roi_count = 0;          // saturating counts
  std::uint32_t ng_count = 0;
  std::uint32_t failed_count = 0;
  ReferenceComparisonSettings comparison;  // as applied
  std::string alignment_status;            // "disabled", "success" or "failed"
  std::int32_t alignment_offset_x = 0;
  std::int32_t alignment_offset_y = 0;
  std::optional<double> alignment_score;
  std::vector<ReferenceRoiInspectionResult> roi_results;
  std::string message;
  bool operator==(const ReferenceInspectionResult&) const = default;
};

}  // namespace orvanel

namespace orvanel::json {

// Pairs each enumerator with its JSON string and its variant name, so `Ng` is "ng" in JSON. The
// table is not derived from the enum: a new enumerator needs its own entry here.
template <>
struct Enum<ReferenceInspectionDecision> {
  static constexpr std::string_view name = "ReferenceInspectionDecision";
  static constexpr std::array values = {
      EnumValue<ReferenceInspectionDecision>{ReferenceInspectionDecision::Ok, "ok", "Ok"},
      EnumValue<ReferenceInspectionDecision>{ReferenceInspectionDecision::Ng, "ng", "Ng"},
      EnumValue<ReferenceInspectionDecision>{ReferenceInspectionDecision::Failed, "failed", "Failed"},
  };
};

template <>
struct Record<ReferenceInspectionRequest> {
  static constexpr std::string_view name = "ReferenceInspectionRequest";
  // No write form is listed, unlike for the two result records: the request is only taken in.
  static constexpr unsigned forms = kReadTree;
  static constexpr auto fields = std::tuple{
      field("reference", &ReferenceInspectionRequest::reference),
      field("rois", &ReferenceInspectionRequest::rois),
      field("comparison", &ReferenceInspectionRequest::comparison),
      field("alignment", &ReferenceInspectionRequest::alignment),
  };
};
// Keeps files that include this header from instantiating the codec implicitly. One source file
// must hold the matching explicit instantiation definition, or uses of the codec can fail to link.
extern template struct Codec<ReferenceInspectionRequest>;

template <>
struct Record<ReferenceRoiInspectionResult> {
  static constexpr std::string_view name = "ReferenceRoiInspectionResult";
  static constexpr unsigned forms = kReadForms | kWriteCompact | kWritePretty;
  // The keys are literals, independent of the C++ names: renaming a member leaves existing JSON
  // readable, while changing a key does not.
  static constexpr auto fields = std::tuple{
      field("roiId", &ReferenceRoiInspectionResult::roi_id),
      field("roiName", &ReferenceRoiInspectionResult::roi_name),
      field("roi", &ReferenceRoiInspectionResult::roi),
      field("alignedX", &ReferenceRoiInspectionResult::aligned_x),
      field("alignedY", &ReferenceRoiInspectionResult::aligned_y),
      field("localOffsetX", &ReferenceRoiInspectionResult::local_offset_x),
      field("localOffsetY", &ReferenceRoiInspectionResult::local_offset_y),
      field("localMatchScore", &ReferenceRoiInspectionResult::local_match_score),
      field("localRefinementStatus", &ReferenceRoiInspectionResult::local_refinement_status),
      field("differencePercent", &ReferenceRoiInspectionResult::difference_percent),
      field("thresholdPercent", &ReferenceRoiInspectionResult::threshold_percent),
      field("differencePixels", &ReferenceRoiInspectionResult::difference_pixels),
      field("totalPixels", &ReferenceRoiInspectionResult::total_pixels),
      field("outOfBounds", &ReferenceRoiInspectionResult::out_of_bounds),
      field("failureReason", &ReferenceRoiInspectionResult::failure_reason),
      field("decision", &ReferenceRoiInspectionResult::decision),
  };
};
extern template struct Codec<ReferenceRoiInspectionResult>;

template <>
struct Record<ReferenceInspectionResult> {
  static constexpr std::string_view name = "ReferenceInspectionResult";
  // Both directions are needed: the report export requests read this record as a part of
  // themselves, and `JobReportExportRequest` is also written pretty with the result inside.
  static constexpr unsigned forms = kReadForms | kWriteCompact | kWritePretty;
  // `evidenceContextId` is the one key here declared with a default; the other entries have none.
  static constexpr auto fields = std::tuple{
      field("evidenceContextId", &ReferenceInspectionResult::evidence_context_id, defaults_to()),
      field("referenceId", &ReferenceInspectionResult::reference_id),
      field("frameSize", &ReferenceInspectionResult::frame_size),
      field("decision", &ReferenceInspectionResult::decision),
      field("differencePercent", &ReferenceInspectionResult::difference_percent),
      field("differencePixels", &ReferenceInspectionResult::difference_pixels),
      field("inspectedPixels", &ReferenceInspectionResult::inspected_pixels),
      field("roiCount", &ReferenceInspectionResult::roi_count),
      field("ngCount", &ReferenceInspectionResult::ng_count),
      field("failedCount", &ReferenceInspectionResult::failed_count),
      field("comparison", &ReferenceInspectionResult::comparison),
      field("alignmentStatus", &ReferenceInspectionResult::alignment_status),
      field("alignmentOffsetX", &ReferenceInspectionResult::alignment_offset_x),
      field("alignmentOffsetY", &ReferenceInspectionResult::alignment_offset_y),
      field("alignmentScore", &ReferenceInspectionResult::alignment_score),
      field("roiResults", &ReferenceInspectionResult::roi_results),
      field("message", &ReferenceInspectionResult::message),
  };
};
extern template struct Codec<ReferenceInspectionResult>;

}  // namespace orvanel::json
