#pragma once

// Measurement tools built for tests: enabled, with an enabled Search ROI of
// the type the tool needs over the search-roi area, every edge setting 0
// (the tool's defaults), measure-only and without tolerance. A test then sets
// only what it varies.

#include <optional>
#include <string>

#include "orvanel/records/common.hpp"
#include "orvanel/records/recipe.hpp"

namespace orvanel::test {

AutoMeasurementSearchRoiType search_roi_type_for(AutoMeasurementToolType type);

// Tool "tool-1" named "Tool 1" with Search ROI "roi-1" named "Search ROI 1".
AutoMeasurementTool tool_with_search_roi(AutoMeasurementToolType type, Roi rect);

// Enabled tolerances.
AutoMeasurementTolerance target_tolerance(double target, double plus, double minus, std::string unit);
AutoMeasurementTolerance min_max_tolerance(std::optional<double> minimum, std::optional<double> maximum,
                                           std::string unit);

// The tool with a tolerance check against `tolerance`.
AutoMeasurementTool with_tolerance_check(AutoMeasurementTool tool, AutoMeasurementTolerance tolerance);

}  // namespace orvanel::test
