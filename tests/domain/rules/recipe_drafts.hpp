/*
 * Builds in-memory drafts for the rule tests. valid_recipe assembles the whole draft and takes its
 * automatic tool from edge_tool, which takes its limits from target_tolerance. Each function
 * returns a fresh value, so a test can edit its copy without touching another test's data. Ids
 * given as strings tie the parts together, so an id has to change in all its places at once.
 */
#pragma once

// A valid Recipe draft with one inspection ROI, a reference, a calibration,
// one manual measurement and one edge tool, so that each case of the rule
// tables changes one thing.

#include <string>

#include "orvanel/records/recipe.hpp"
#include "project_drafts.hpp"

namespace orvanel::test {

// The amounts are stored unchecked, so tests can also pass negative or NaN values. Both are
// distances from the target: 100 with 0.5 and 0.5 means 99.5 to 100.5.
inline AutoMeasurementTolerance target_tolerance(double target, double plus, double minus, std::string unit = "px") {
  AutoMeasurementTolerance t;
  t.enabled = true;
  t.mode = AutoMeasurementToleranceMode::TargetPlusMinus;
  t.target_value = target;
  t.tolerance_plus = plus;
  t.tolerance_minus = minus;
  t.unit = std::move(unit);
  return t;
}

inline AutoMeasurementTool edge_tool(std::string id, std::string search_id = "") {
  AutoMeasurementTool t;
  t.id = id;
  t.name = "Tool " + id;
  t.tool_type = AutoMeasurementToolType::EdgeDistance;
  t.enabled = true;
  t.edge_settings = {30, true, 200, 0.2, 5};
  t.direction = AutoMeasurementDirection::Horizontal;
  t.polarity = AutoMeasurementEdgePolarity::DarkToLight;
  t.evaluation_mode = AutoMeasurementEvaluationMode::ToleranceCheck;
  t.tolerance = target_tolerance(100.0, 0.5, 0.5);
  AutoMeasurementSearchRoi s;
  // Deriving the id from the tool keeps search ids distinct when tool ids are: "tool-1" gives
  // "search-tool-1".
  s.id = search_id.empty() ? "search-" + id : search_id;
  s.name = "Search " + id;
  s.roi_type = AutoMeasurementSearchRoiType::EdgeDistance;
  s.rect = {100, 100, 200, 100};
  s.direction = AutoMeasurementDirection::Horizontal;
  s.polarity = AutoMeasurementEdgePolarity::DarkToLight;
  s.enabled = true;
  s.search_area_mode = AutoMeasurementSearchAreaMode::SearchRoi;
  // Must equal the id of the tool that holds this search ROI.
  s.linked_tool_id = id;
  t.search_roi = s;
  return t;
}

inline RecipeDraft valid_recipe() {
  RecipeDraft d;
  d.name = "Bracket check";
  d.mode = RecipeMode::Mixed;
  d.description = "Checks the bracket";
  d.notes = " kept ";
  d.workflow_steps = {WorkflowStepType::Capture, WorkflowStepType::Inspect, WorkflowStepType::Measure,
                      WorkflowStepType::Report};
  d.capture = {true, "640 × 480", {640, 480}};
  d.inspection.enabled = true;
  d.inspection.rois = {NamedRoi{"roi-1", "Left hole", {10, 10, 50, 50}, false}};
  d.inspection.reference = valid_reference();
  d.inspection.comparison = {5.0, 30, false};
  d.inspection.alignment = {false, std::nullopt, 40, 0.6, false, 8, 0.7};
  d.manual_measurement.enabled = true;
  d.manual_measurement.measurements = {line_measurement("m-1")};
  d.manual_measurement.calibration = valid_calibration();
  d.auto_measurement.tools = {edge_tool("tool-1")};
  // Names a tool by id, so it must match an entry of the list above.
  d.auto_measurement.selected_tool_id = "tool-1";
  d.report = {true, true, true, false};
  return d;
}

}  // namespace orvanel::test
