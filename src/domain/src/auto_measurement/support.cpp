/*
 * Builds the result that stands for a measurement that did not succeed, and replaces results whose
 * required figures are not finite. finite_or_failure hands quality, geometry and values to the
 * keep_finite overloads, which clear optional figures in place and report whether the required
 * ones are finite. One bad required figure swaps the whole result for a failure.
 */
#include "orvanel/domain/auto_measurement/support.hpp"

#include <cmath>
#include <initializer_list>

namespace orvanel::auto_measurement::support {
namespace {

bool all_finite(std::initializer_list<double> figures) {
  for (double f : figures)
    if (!std::isfinite(f)) return false;
  return true;
}

bool points_finite(const std::vector<AutoMeasurementEdgePoint>& points) {
  for (const auto& p : points)
    if (!all_finite({p.x, p.y, p.strength})) return false;
  return true;
}

// Whether the required figures of a geometry are finite; drops the optional
// lines that are not.
bool keep_finite(AutoMeasurementGeometry& geometry) {
  if (auto* pair = std::get_if<AutoMeasurementEdgePairGeometry>(&geometry)) {
    pair->first_edge = finite_or_absent(pair->first_edge);
    pair->second_edge = finite_or_absent(pair->second_edge);
    return all_finite({pair->first_position, pair->second_position}) && points_finite(pair->edge_points_a) &&
           points_finite(pair->edge_points_b);
  }
  if (const auto* circle = std::get_if<AutoMeasurementCircleGeometry>(&geometry)) {
    return all_finite({circle->center_x, circle->center_y, circle->radius_pixels}) &&
           points_finite(circle->edge_points);
  }
  if (const auto* rect = std::get_if<AutoMeasurementRectangleGeometry>(&geometry)) {
    return all_finite({rect->left, rect->top, rect->right, rect->bottom});
  }
  // Other geometries have no figure checked here and pass.
  return true;
}

// A NaN residual or coverage is merely dropped, while a NaN score or support ratio makes the whole
// result fail.
bool keep_finite(AutoMeasurementQuality& quality) {
  quality.residual_pixels = finite_or_absent(quality.residual_pixels);
  quality.coverage = finite_or_absent(quality.coverage);
  if (!all_finite({quality.score, quality.support_ratio})) return false;
  if (const auto& e = quality.edge_pair) {
    return all_finite({e->edge_a_score, e->edge_b_score, e->edge_a_outlier_ratio, e->edge_b_outlier_ratio});
  }
  return true;
}

// Non-finite limits are cleared without failing the value; only pixels and value have to be
// finite.
bool keep_finite(AutoMeasurementValue& value) {
  value.millimeters = finite_or_absent(value.millimeters);
  value.tolerance.lower_limit = finite_or_absent(value.tolerance.lower_limit);
  value.tolerance.upper_limit = finite_or_absent(value.tolerance.upper_limit);
  return all_finite({value.pixels, value.value});
}

}  // namespace

// Adds no values, so evaluate_trustworthiness reports such a result as NotEvaluated with this
// message as its main issue.
AutoMeasurementToolResult failure(const AutoMeasurementTool& tool, AutoMeasurementResultStatus status,
                                  std::string message) {
  AutoMeasurementToolResult r;
  r.tool_id = tool.id;
  r.tool_name = tool.name;
  r.tool_type = tool.tool_type;
  r.evaluation_mode = tool.evaluation_mode;
  r.status = status;
  r.quality.level = AutoMeasurementQualityLevel::Poor;
  r.quality.score = 0.0;
  // Copied here because the assignment to r.message below moves the text away.
  r.quality.message = message;
  r.quality.point_count = 0;
  r.quality.support_ratio = 0.0;
  r.message = std::move(message);
  r.geometry = AutoMeasurementNoGeometry{};
  r.diagnostics = AutoMeasurementDiagnostics::make_default();
  return r;
}

AutoMeasurementToolResult finite_or_failure(const AutoMeasurementTool& tool, AutoMeasurementToolResult result) {
  bool finite = keep_finite(result.quality) && keep_finite(result.geometry);
  // keep_finite(v) stands first so that && cannot skip clearing a later value's optional figures.
  for (auto& v : result.values) finite = keep_finite(v) && finite;
  if (finite) return result;
  return failure(tool, AutoMeasurementResultStatus::Warning, kNonFiniteMessage);
}

}  // namespace orvanel::auto_measurement::support
