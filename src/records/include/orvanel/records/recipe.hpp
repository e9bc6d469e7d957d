#pragma once

// Recipe records: the auto-measurement tool configuration (search ROI, edge
// settings, tolerance and the tool itself).
//
// The records check no ranges or relations: an empty tool id, duplicate ids or
// a selection naming no tool read and write unchanged; the Recipe rules judge
// them. The compact form of these records is part of the hashed workflow
// configuration, so key order and number forms are fixed by the declarations.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "orvanel/json/mapping.hpp"
#include "orvanel/records/common.hpp"

namespace orvanel {

// ---------------------------------------------------------------------------
// Search ROI, edge settings and tolerance

enum class AutoMeasurementDirection { Horizontal, Vertical, Any };

enum class AutoMeasurementEdgePolarity { Any, DarkToLight, LightToDark };

// The kind of tool a Search ROI rectangle was drawn for.
enum class AutoMeasurementSearchRoiType { EdgeDistance, Circle, EdgeAngle, RectangleWidthHeight };

enum class AutoMeasurementSearchAreaMode { SearchRoi, FullFrame };

enum class AutoMeasurementEvaluationMode { MeasureOnly, ToleranceCheck };

enum class AutoMeasurementToleranceMode { TargetPlusMinus, MinMax };

// Where a tool looks: one axis-aligned rectangle of the frame.
struct AutoMeasurementSearchRoi {
  std::string id;
  std::string name;
  AutoMeasurementSearchRoiType roi_type = AutoMeasurementSearchRoiType::EdgeDistance;
  Roi rect;
  // Prevails over the tool's direction unless it is Any.
  AutoMeasurementDirection direction = AutoMeasurementDirection::Any;
  AutoMeasurementEdgePolarity polarity = AutoMeasurementEdgePolarity::Any;
  bool enabled = false;
  AutoMeasurementSearchAreaMode search_area_mode = AutoMeasurementSearchAreaMode::SearchRoi;
  std::string linked_tool_id;  // required; "" is a value
  std::optional<std::uint64_t> created_at_ms;
  std::optional<std::uint64_t> updated_at_ms;
  bool operator==(const AutoMeasurementSearchRoi&) const = default;
};

// How edge points are found.
struct AutoMeasurementEdgeSettings {
  std::uint8_t threshold = 0;
  bool smoothing_enabled = false;
  std::uint32_t maximum_edge_points = 0;
  double edge_band_ratio = 0.0;
  std::uint32_t minimum_edge_points_per_band = 0;
  bool operator==(const AutoMeasurementEdgeSettings&) const = default;
};

// The limits a measured value is judged against. All five limits are kept
// whatever the mode; `mode` only selects which of them apply.
struct AutoMeasurementTolerance {
  bool enabled = false;
  AutoMeasurementToleranceMode mode = AutoMeasurementToleranceMode::TargetPlusMinus;
  std::optional<double> target_value;
  std::optional<double> tolerance_plus;
  std::optional<double> tolerance_minus;
  std::optional<double> minimum_value;
  std::optional<double> maximum_value;
  std::string unit;  // "px" or "mm"
  bool operator==(const AutoMeasurementTolerance&) const = default;
};

// ---------------------------------------------------------------------------
// Tool configuration

enum class AutoMeasurementToolType { EdgeDistance, Width, Height, Gap, CircleDiameter, EdgeAngle, RectangleWidthHeight };

// One automatic measurement tool of a Recipe.
struct AutoMeasurementTool {
  std::string id;
  std::string name;
  AutoMeasurementToolType tool_type = AutoMeasurementToolType::EdgeDistance;
  bool enabled = false;
  std::optional<AutoMeasurementSearchRoi> search_roi;
  AutoMeasurementEdgeSettings edge_settings;
  AutoMeasurementDirection direction = AutoMeasurementDirection::Any;
  AutoMeasurementEdgePolarity polarity = AutoMeasurementEdgePolarity::Any;
  AutoMeasurementEvaluationMode evaluation_mode = AutoMeasurementEvaluationMode::MeasureOnly;
  std::optional<AutoMeasurementTolerance> tolerance;         // single-value tool types
  std::optional<AutoMeasurementTolerance> width_tolerance;   // RectangleWidthHeight
  std::optional<AutoMeasurementTolerance> height_tolerance;  // RectangleWidthHeight
  bool operator==(const AutoMeasurementTool&) const = default;
};

// The tools of a Recipe, in their significant order, and the selected one.
struct AutoMeasurementConfiguration {
  std::vector<AutoMeasurementTool> tools;
  std::optional<std::string> selected_tool_id;
  bool operator==(const AutoMeasurementConfiguration&) const = default;
};

}  // namespace orvanel

namespace orvanel::json {

template <>
struct Enum<AutoMeasurementDirection> {
  static constexpr std::string_view name = "AutoMeasurementDirection";
  static constexpr std::array values = {
      EnumValue<AutoMeasurementDirection>{AutoMeasurementDirection::Horizontal, "horizontal", "Horizontal"},
      EnumValue<AutoMeasurementDirection>{AutoMeasurementDirection::Vertical, "vertical", "Vertical"},
      EnumValue<AutoMeasurementDirection>{AutoMeasurementDirection::Any, "any", "Any"},
  };
};

template <>
struct Enum<AutoMeasurementEdgePolarity> {
  static constexpr std::string_view name = "AutoMeasurementEdgePolarity";
  static constexpr std::array values = {
      EnumValue<AutoMeasurementEdgePolarity>{AutoMeasurementEdgePolarity::Any, "any", "Any"},
      EnumValue<AutoMeasurementEdgePolarity>{AutoMeasurementEdgePolarity::DarkToLight, "dark-to-light",
                                             "DarkToLight"},
      EnumValue<AutoMeasurementEdgePolarity>{AutoMeasurementEdgePolarity::LightToDark, "light-to-dark",
                                             "LightToDark"},
  };
};

template <>
struct Enum<AutoMeasurementSearchRoiType> {
  static constexpr std::string_view name = "AutoMeasurementSearchRoiType";
  static constexpr std::array values = {
      EnumValue<AutoMeasurementSearchRoiType>{AutoMeasurementSearchRoiType::EdgeDistance, "edge-distance",
                                              "EdgeDistance"},
      EnumValue<AutoMeasurementSearchRoiType>{AutoMeasurementSearchRoiType::Circle, "circle", "Circle"},
      EnumValue<AutoMeasurementSearchRoiType>{AutoMeasurementSearchRoiType::EdgeAngle, "edge-angle", "EdgeAngle"},
      EnumValue<AutoMeasurementSearchRoiType>{AutoMeasurementSearchRoiType::RectangleWidthHeight,
                                              "rectangle-width-height", "RectangleWidthHeight"},
  };
};

template <>
struct Enum<AutoMeasurementSearchAreaMode> {
  static constexpr std::string_view name = "AutoMeasurementSearchAreaMode";
  static constexpr std::array values = {
      EnumValue<AutoMeasurementSearchAreaMode>{AutoMeasurementSearchAreaMode::SearchRoi, "search-roi", "SearchRoi"},
      EnumValue<AutoMeasurementSearchAreaMode>{AutoMeasurementSearchAreaMode::FullFrame, "full-frame", "FullFrame"},
  };
};

template <>
struct Enum<AutoMeasurementEvaluationMode> {
  static constexpr std::string_view name = "AutoMeasurementEvaluationMode";
  static constexpr std::array values = {
      EnumValue<AutoMeasurementEvaluationMode>{AutoMeasurementEvaluationMode::MeasureOnly, "measure-only",
                                               "MeasureOnly"},
      EnumValue<AutoMeasurementEvaluationMode>{AutoMeasurementEvaluationMode::ToleranceCheck, "tolerance-check",
                                               "ToleranceCheck"},
  };
};

template <>
struct Enum<AutoMeasurementToleranceMode> {
  static constexpr std::string_view name = "AutoMeasurementToleranceMode";
  static constexpr std::array values = {
      EnumValue<AutoMeasurementToleranceMode>{AutoMeasurementToleranceMode::TargetPlusMinus, "target-plus-minus",
                                              "TargetPlusMinus"},
      EnumValue<AutoMeasurementToleranceMode>{AutoMeasurementToleranceMode::MinMax, "min-max", "MinMax"},
  };
};

template <>
struct Enum<AutoMeasurementToolType> {
  static constexpr std::string_view name = "AutoMeasurementToolType";
  static constexpr std::array values = {
      EnumValue<AutoMeasurementToolType>{AutoMeasurementToolType::EdgeDistance, "edge-distance", "EdgeDistance"},
      EnumValue<AutoMeasurementToolType>{AutoMeasurementToolType::Width, "width", "Width"},
      EnumValue<AutoMeasurementToolType>{AutoMeasurementToolType::Height, "height", "Height"},
      EnumValue<AutoMeasurementToolType>{AutoMeasurementToolType::Gap, "gap", "Gap"},
      EnumValue<AutoMeasurementToolType>{AutoMeasurementToolType::CircleDiameter, "circle-diameter",
                                         "CircleDiameter"},
      EnumValue<AutoMeasurementToolType>{AutoMeasurementToolType::EdgeAngle, "edge-angle", "EdgeAngle"},
      EnumValue<AutoMeasurementToolType>{AutoMeasurementToolType::RectangleWidthHeight, "rectangle-width-height",
                                         "RectangleWidthHeight"},
  };
};

// The tool records are read from value trees only (stored Recipes and command
// arguments); their enumerations are also read by the streaming readers of
// the result records that carry them.

template <>
struct Record<AutoMeasurementSearchRoi> {
  static constexpr std::string_view name = "AutoMeasurementSearchRoi";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  static constexpr auto fields = std::tuple{
      field("id", &AutoMeasurementSearchRoi::id),
      field("name", &AutoMeasurementSearchRoi::name),
      field("roiType", &AutoMeasurementSearchRoi::roi_type),
      field("rect", &AutoMeasurementSearchRoi::rect),
      field("direction", &AutoMeasurementSearchRoi::direction),
      field("polarity", &AutoMeasurementSearchRoi::polarity),
      field("enabled", &AutoMeasurementSearchRoi::enabled),
      field("searchAreaMode", &AutoMeasurementSearchRoi::search_area_mode),
      field("linkedToolId", &AutoMeasurementSearchRoi::linked_tool_id),
      field("createdAtMs", &AutoMeasurementSearchRoi::created_at_ms),
      field("updatedAtMs", &AutoMeasurementSearchRoi::updated_at_ms),
  };
};

template <>
struct Record<AutoMeasurementEdgeSettings> {
  static constexpr std::string_view name = "AutoMeasurementEdgeSettings";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  static constexpr auto fields = std::tuple{
      field("threshold", &AutoMeasurementEdgeSettings::threshold),
      field("smoothingEnabled", &AutoMeasurementEdgeSettings::smoothing_enabled),
      field("maximumEdgePoints", &AutoMeasurementEdgeSettings::maximum_edge_points),
      field("edgeBandRatio", &AutoMeasurementEdgeSettings::edge_band_ratio),
      field("minimumEdgePointsPerBand", &AutoMeasurementEdgeSettings::minimum_edge_points_per_band),
  };
};

template <>
struct Record<AutoMeasurementTolerance> {
  static constexpr std::string_view name = "AutoMeasurementTolerance";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  static constexpr auto fields = std::tuple{
      field("enabled", &AutoMeasurementTolerance::enabled),
      field("mode", &AutoMeasurementTolerance::mode),
      field("targetValue", &AutoMeasurementTolerance::target_value),
      field("tolerancePlus", &AutoMeasurementTolerance::tolerance_plus),
      field("toleranceMinus", &AutoMeasurementTolerance::tolerance_minus),
      field("minimumValue", &AutoMeasurementTolerance::minimum_value),
      field("maximumValue", &AutoMeasurementTolerance::maximum_value),
      field("unit", &AutoMeasurementTolerance::unit),
  };
};

template <>
struct Record<AutoMeasurementTool> {
  static constexpr std::string_view name = "AutoMeasurementTool";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  static constexpr auto fields = std::tuple{
      field("id", &AutoMeasurementTool::id),
      field("name", &AutoMeasurementTool::name),
      field("toolType", &AutoMeasurementTool::tool_type),
      field("enabled", &AutoMeasurementTool::enabled),
      field("searchRoi", &AutoMeasurementTool::search_roi),
      field("edgeSettings", &AutoMeasurementTool::edge_settings),
      field("direction", &AutoMeasurementTool::direction),
      field("polarity", &AutoMeasurementTool::polarity),
      field("evaluationMode", &AutoMeasurementTool::evaluation_mode),
      field("tolerance", &AutoMeasurementTool::tolerance),
      field("widthTolerance", &AutoMeasurementTool::width_tolerance),
      field("heightTolerance", &AutoMeasurementTool::height_tolerance),
  };
};

template <>
struct Record<AutoMeasurementConfiguration> {
  static constexpr std::string_view name = "AutoMeasurementConfiguration";
  static constexpr unsigned forms = kReadTree | kWriteForms;
  static constexpr auto fields = std::tuple{
      field("tools", &AutoMeasurementConfiguration::tools),
      field("selectedToolId", &AutoMeasurementConfiguration::selected_tool_id),
  };
};

}  // namespace orvanel::json
