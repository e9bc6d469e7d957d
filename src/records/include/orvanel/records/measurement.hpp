#pragma once

// Manual measurement and calibration records: the calibration request, the
// calibration quality answer, the manual measurement evaluation request and
// its result with the computed metrics.
//
// The records compute nothing. The measurement and calibration algorithms
// fill them, and the manual-measurement commands stamp the frozen frame's
// identity into each result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "orvanel/json/mapping.hpp"
#include "orvanel/records/common.hpp"
#include "orvanel/records/project.hpp"

namespace orvanel {

// The argument of `calibrate_measurement`: a line drawn on a frozen preview
// frame and the real length between its ends.
struct CalibrationRequest {
  std::string evidence_id;  // preview evidence id of the frozen frame
  ImagePoint point1;
  ImagePoint point2;
  double real_distance_millimeters = 0.0;
  Size frame_size;
  std::uint64_t created_at_ms = 0;
  bool operator==(const CalibrationRequest&) const = default;
};

// The rating of a calibration at the current frame size. Only ever written;
// text lines print it by its display name (the variant name).
enum class CalibrationQualityLevel : std::uint8_t { Unknown, Good, Check, Poor };

// "Unknown", "Good", "Check", "Poor".
std::string_view display_name(CalibrationQualityLevel level);

// The answer of `get_calibration_quality`.
struct CalibrationQualityInfo {
  CalibrationQualityLevel quality = CalibrationQualityLevel::Unknown;
  std::string message;
  std::string reason;
  std::optional<double> pixel_distance;         // empty without a usable calibration
  std::optional<double> millimeters_per_pixel;  // empty without a usable calibration
  std::optional<Size> saved_frame_size;         // empty without a usable calibration
  std::optional<Size> current_frame_size;       // as the caller passed it
  bool is_frame_size_matched = false;
  bool operator==(const CalibrationQualityInfo&) const = default;
};

// The argument of `evaluate_manual_measurement`.
struct ManualMeasurementEvaluationRequest {
  std::string evidence_id;
  ManualMeasurementDefinition definition;
  std::optional<CalibrationInfo> calibration;
  Size frame_size;
  bool operator==(const ManualMeasurementEvaluationRequest&) const = default;
};

// The computed values of one manual measurement, one alternative per
// geometry. Millimetre values are the pixel values times the calibration's
// scale (areas times its square).
struct ManualLineMetrics {
  double pixel_distance = 0.0;
  double length_millimeters = 0.0;
  bool operator==(const ManualLineMetrics&) const = default;
};
struct ManualRectangleMetrics {
  std::uint32_t width_pixels = 0;
  std::uint32_t height_pixels = 0;
  std::uint64_t area_pixels_squared = 0;  // exact width × height
  double width_millimeters = 0.0;
  double height_millimeters = 0.0;
  double area_millimeters_squared = 0.0;
  bool operator==(const ManualRectangleMetrics&) const = default;
};
struct ManualAngleMetrics {
  double angle_degrees = 0.0;  // 0 to 180
  bool operator==(const ManualAngleMetrics&) const = default;
};
struct ManualCircleMetrics {
  double center_x = 0.0;
  double center_y = 0.0;
  double radius_pixels = 0.0;
  double radius_millimeters = 0.0;
  double diameter_millimeters = 0.0;
  double circumference_millimeters = 0.0;
  double area_millimeters_squared = 0.0;
  bool operator==(const ManualCircleMetrics&) const = default;
};
struct ManualPolygonMetrics {
  std::uint32_t point_count = 0;  // saturated length of the point list
  double perimeter_pixels = 0.0;
  double area_pixels_squared = 0.0;  // a float, unlike the rectangle's
  double perimeter_millimeters = 0.0;
  double area_millimeters_squared = 0.0;
  bool operator==(const ManualPolygonMetrics&) const = default;
};

// Tagged by `type` in JSON: "line", "rectangle", "angle", "circle", "polygon".
using ManualMeasurementMetrics = std::variant<ManualLineMetrics, ManualRectangleMetrics, ManualAngleMetrics,
                                              ManualCircleMetrics, ManualPolygonMetrics>;

// The answer of `evaluate_manual_measurement`. The evaluation fills the first
// four fields; the command stamps the frozen frame's identity into the rest.
struct ManualMeasurementResult {
  std::string measurement_id;  // the definition's id
  std::string label;
  ManualMeasurementGeometry geometry;
  ManualMeasurementMetrics metrics;
  std::string evidence_id;
  std::string frame_source;
  std::uint64_t frame_sequence = 0;
  std::uint64_t captured_at_ms = 0;
  std::string frame_hash;  // SHA-256 of the frame's packed RGB bytes, lower-case hex
  bool operator==(const ManualMeasurementResult&) const = default;
};

}  // namespace orvanel

namespace orvanel::json {

template <>
struct Record<CalibrationRequest> {
  static constexpr std::string_view name = "CalibrationRequest";
  static constexpr unsigned forms = kReadTree;
  static constexpr auto fields = std::tuple{
      field("evidenceId", &CalibrationRequest::evidence_id),
      field("point1", &CalibrationRequest::point1),
      field("point2", &CalibrationRequest::point2),
      field("realDistanceMillimeters", &CalibrationRequest::real_distance_millimeters),
      field("frameSize", &CalibrationRequest::frame_size),
      field("createdAtMs", &CalibrationRequest::created_at_ms),
  };
};
extern template struct Codec<CalibrationRequest>;

template <>
struct Enum<CalibrationQualityLevel> {
  static constexpr std::string_view name = "CalibrationQualityLevel";
  static constexpr unsigned forms = kWriteForms;
  static constexpr std::array values = {
      EnumValue<CalibrationQualityLevel>{CalibrationQualityLevel::Unknown, "unknown", "Unknown"},
      EnumValue<CalibrationQualityLevel>{CalibrationQualityLevel::Good, "good", "Good"},
      EnumValue<CalibrationQualityLevel>{CalibrationQualityLevel::Check, "check", "Check"},
      EnumValue<CalibrationQualityLevel>{CalibrationQualityLevel::Poor, "poor", "Poor"},
  };
};

template <>
struct Record<CalibrationQualityInfo> {
  static constexpr std::string_view name = "CalibrationQualityInfo";
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("quality", &CalibrationQualityInfo::quality),
      field("message", &CalibrationQualityInfo::message),
      field("reason", &CalibrationQualityInfo::reason),
      field("pixelDistance", &CalibrationQualityInfo::pixel_distance),
      field("millimetersPerPixel", &CalibrationQualityInfo::millimeters_per_pixel),
      field("savedFrameSize", &CalibrationQualityInfo::saved_frame_size),
      field("currentFrameSize", &CalibrationQualityInfo::current_frame_size),
      field("isFrameSizeMatched", &CalibrationQualityInfo::is_frame_size_matched),
  };
};
extern template struct Codec<CalibrationQualityInfo>;

template <>
struct Record<ManualMeasurementEvaluationRequest> {
  static constexpr std::string_view name = "ManualMeasurementEvaluationRequest";
  static constexpr unsigned forms = kReadTree;
  static constexpr auto fields = std::tuple{
      field("evidenceId", &ManualMeasurementEvaluationRequest::evidence_id),
      field("definition", &ManualMeasurementEvaluationRequest::definition),
      field("calibration", &ManualMeasurementEvaluationRequest::calibration),
      field("frameSize", &ManualMeasurementEvaluationRequest::frame_size),
  };
};
extern template struct Codec<ManualMeasurementEvaluationRequest>;

template <>
struct VariantRecord<ManualMeasurementMetrics> {
  static constexpr std::string_view name = "ManualMeasurementMetrics";
  static constexpr unsigned forms = kReadTree | kWriteCompact | kWritePretty;
  static constexpr auto alternatives = std::tuple{
      alternative<ManualLineMetrics>("line", "Line",
                                     std::tuple{
                                         field("pixelDistance", &ManualLineMetrics::pixel_distance),
                                         field("lengthMillimeters", &ManualLineMetrics::length_millimeters),
                                     }),
      alternative<ManualRectangleMetrics>(
          "rectangle", "Rectangle",
          std::tuple{
              field("widthPixels", &ManualRectangleMetrics::width_pixels),
              field("heightPixels", &ManualRectangleMetrics::height_pixels),
              field("areaPixelsSquared", &ManualRectangleMetrics::area_pixels_squared),
              field("widthMillimeters", &ManualRectangleMetrics::width_millimeters),
              field("heightMillimeters", &ManualRectangleMetrics::height_millimeters),
              field("areaMillimetersSquared", &ManualRectangleMetrics::area_millimeters_squared),
          }),
      alternative<ManualAngleMetrics>("angle", "Angle",
                                      std::tuple{
                                          field("angleDegrees", &ManualAngleMetrics::angle_degrees),
                                      }),
      alternative<ManualCircleMetrics>(
          "circle", "Circle",
          std::tuple{
              field("centerX", &ManualCircleMetrics::center_x),
              field("centerY", &ManualCircleMetrics::center_y),
              field("radiusPixels", &ManualCircleMetrics::radius_pixels),
              field("radiusMillimeters", &ManualCircleMetrics::radius_millimeters),
              field("diameterMillimeters", &ManualCircleMetrics::diameter_millimeters),
              field("circumferenceMillimeters", &ManualCircleMetrics::circumference_millimeters),
              field("areaMillimetersSquared", &ManualCircleMetrics::area_millimeters_squared),
          }),
      alternative<ManualPolygonMetrics>(
          "polygon", "Polygon",
          std::tuple{
              field("pointCount", &ManualPolygonMetrics::point_count),
              field("perimeterPixels", &ManualPolygonMetrics::perimeter_pixels),
              field("areaPixelsSquared", &ManualPolygonMetrics::area_pixels_squared),
              field("perimeterMillimeters", &ManualPolygonMetrics::perimeter_millimeters),
              field("areaMillimetersSquared", &ManualPolygonMetrics::area_millimeters_squared),
          }),
  };
};
extern template struct Codec<ManualMeasurementMetrics>;

template <>
struct Record<ManualMeasurementResult> {
  static constexpr std::string_view name = "ManualMeasurementResult";
  static constexpr unsigned forms = kReadTree | kWriteCompact | kWritePretty;
  static constexpr auto fields = std::tuple{
      field("measurementId", &ManualMeasurementResult::measurement_id),
      field("label", &ManualMeasurementResult::label),
      field("geometry", &ManualMeasurementResult::geometry),
      field("metrics", &ManualMeasurementResult::metrics),
      field("evidenceId", &ManualMeasurementResult::evidence_id, defaults_to()),
      field("frameSource", &ManualMeasurementResult::frame_source, defaults_to()),
      field("frameSequence", &ManualMeasurementResult::frame_sequence, defaults_to()),
      field("capturedAtMs", &ManualMeasurementResult::captured_at_ms, defaults_to()),
      field("frameHash", &ManualMeasurementResult::frame_hash, defaults_to()),
  };
};
extern template struct Codec<ManualMeasurementResult>;

}  // namespace orvanel::json
