/*
 * Builds measurement tools and tolerances with fixed names and ids, ready for a test to adjust. A
 * tool starts out measuring only; a tolerance is made separately and then attached, which also
 * switches the evaluation mode. The functions share no state and hand back plain values.
 */
#include "tool_builders.hpp"

#include <utility>

namespace orvanel::test {

AutoMeasurementSearchRoiType search_roi_type_for(AutoMeasurementToolType type) {
  switch (type) {
    case AutoMeasurementToolType::CircleDiameter:
      return AutoMeasurementSearchRoiType::Circle;
    case AutoMeasurementToolType::EdgeAngle:
      return AutoMeasurementSearchRoiType::EdgeAngle;
    case AutoMeasurementToolType::RectangleWidthHeight:
      return AutoMeasurementSearchRoiType::RectangleWidthHeight;
    // Every type not listed above falls back to the edge distance ROI, including types added
    // later.
    default:
      return AutoMeasurementSearchRoiType::EdgeDistance;
  }
}

AutoMeasurementTool tool_with_search_roi(AutoMeasurementToolType type, Roi rect) {
  AutoMeasurementTool tool;
  tool.id = "tool-1";
  tool.name = "Tool 1";
  tool.tool_type = type;
  tool.enabled = true;
  AutoMeasurementSearchRoi roi;
  roi.id = "roi-1";
  roi.name = "Search ROI 1";
  roi.roi_type = search_roi_type_for(type);
  roi.rect = rect;
  roi.enabled = true;
  roi.search_area_mode = AutoMeasurementSearchAreaMode::SearchRoi;
  // Links the ROI back to its tool, so the tool's id must be set before this; a test that changes
  // the id should change both.
  roi.linked_tool_id = tool.id;
  tool.search_roi = std::move(roi);
  tool.evaluation_mode = AutoMeasurementEvaluationMode::MeasureOnly;
  return tool;
}

// Plus and minus are stored as given, as deviations from the target and not as finished limits.
AutoMeasurementTolerance target_tolerance(double target, double plus, double minus, std::string unit) {
  AutoMeasurementTolerance t;
  t.enabled = true;
  t.mode = AutoMeasurementToleranceMode::TargetPlusMinus;
  t.target_value = target;
  t.tolerance_plus = plus;
  t.tolerance_minus = minus;
  t.unit = std::move(unit);
  return t;
}

// Either bound may be empty, which leaves that side unset.
AutoMeasurementTolerance min_max_tolerance(std::optional<double> minimum, std::optional<double> maximum,
                                           std::string unit) {
  AutoMeasurementTolerance t;
  t.enabled = true;
  t.mode = AutoMeasurementToleranceMode::MinMax;
  t.minimum_value = minimum;
  t.maximum_value = maximum;
  t.unit = std::move(unit);
  return t;
}

// Works on its own copy of the tool, and sets mode and tolerance together so they cannot disagree.
AutoMeasurementTool with_tolerance_check(AutoMeasurementTool tool, AutoMeasurementTolerance tolerance) {
  tool.evaluation_mode = AutoMeasurementEvaluationMode::ToleranceCheck;
  tool.tolerance = std::move(tolerance);
  return tool;
}

}  // namespace orvanel::test
