/*
 * Builds records that agree with each other: calibration, reference and project share a 640 × 480
 * frame by default, and valid_project joins them with one ROI and one line measurement.
 */
#pragma once

// A valid Project draft and the records it holds, so that each case of the
// rule tables changes one thing.

#include <string>

#include "orvanel/records/project.hpp"

namespace orvanel::test {

// The points lie 100 pixels apart and stand for 50 mm, hence 0.5 mm per pixel.
inline CalibrationInfo valid_calibration(Size frame = {640, 480}) {
  return CalibrationInfo{{10, 10}, {110, 10}, 0.5, 50.0, 100.0, frame, 1700000000000};
}

inline ReferenceAsset valid_reference(Size frame = {640, 480}) {
  ReferenceAsset r;
  r.id = "ref-1";
  r.created_at_ms = 1;
  r.frame_size = frame;
  r.raw_image_relative_path = "references/ref-1/raw.png";
  r.raw_image_sha256 = std::string(64, 'a');
  return r;
}

inline ManualMeasurementDefinition line_measurement(std::string id, ImagePoint a = {1, 1}, ImagePoint b = {20, 1}) {
  return ManualMeasurementDefinition{std::move(id), "Line", LineGeometry{a, b}};
}

inline ProjectDraft valid_project() {
  ProjectDraft d;
  d.name = "Bracket";
  d.frame_size = {640, 480};
  d.reference_comparison = {5.0, 30, false};
  // Alignment is off, so the empty ROI id is accepted.
  d.alignment = {false, std::nullopt, 40, 0.6, false, 8, 0.7};
  d.rois = {NamedRoi{"roi-1", "Left hole", {10, 10, 50, 50}, false}};
  d.reference = valid_reference();
  d.calibration = valid_calibration();
  d.manual_measurements = {line_measurement("m-1")};
  return d;
}

}  // namespace orvanel::test
