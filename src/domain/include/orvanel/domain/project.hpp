#pragma once

// Project rules: whether a Project draft is consistent enough to be stored
// and used, the mode a draft's content implies, and the calibration and
// measurement-geometry checks that the manual measurement and the Recipe
// rules share. Every error is recoverable and keeps its `project_` code in
// every use.

#include <cstdint>
#include <span>
#include <string_view>

#include "orvanel/domain/expected.hpp"
#include "orvanel/records/project.hpp"

namespace orvanel::project {

// The first broken rule of the draft, in rule order; the draft is only read.
Checked validate_project_draft(const ProjectDraft& draft);

// Sets `mode` from the draft's content and returns the same draft.
ProjectDraft& normalize_project_draft(ProjectDraft& draft);

// Both points inside the frame and distinct, the calibration made at this
// frame size, and its three figures finite and above zero.
Checked validate_calibration(const CalibrationInfo& calibration, std::uint32_t frame_width,
                             std::uint32_t frame_height);

// The points or the rectangle of a manual measurement fit the frame.
Checked validate_measurement_geometry(const ManualMeasurementGeometry& geometry, std::uint32_t frame_width,
                                      std::uint32_t frame_height);

// Every point inside the frame, then no two equal; `name` ("line", "angle",
// "circle") goes into the duplicate message.
Checked validate_distinct_points(std::span<const ImagePoint> points, std::string_view name,
                                 std::uint32_t frame_width, std::uint32_t frame_height);

}  // namespace orvanel::project
