/*
 * Fills fixed JSON templates with the id, size, asset or format a caller supplies, and counts
 * reference files by walking a folder tree. Ids and format names are pasted between quotes without
 * escaping, so they must hold no quotes or backslashes, whereas the asset and the tool go in as
 * finished JSON. In the fmt templates a doubled brace yields one brace, while the plain capture
 * literal is sent as it stands. The functions share no state.
 */
#pragma once

// The request bodies the stress tests of the measurement and inspection
// commands send, and what they count on disk.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "orvanel/domain/format.hpp"
#include "orvanel/json/mapping.hpp"
#include "tool_builders.hpp"

namespace orvanel::testing {

// A reference capture with one ROI in the top-left corner.
inline constexpr std::string_view kCapture =
    R"({"request":{"cameraName":"c","requestedResolution":"r","rois":[{"id":"a","name":"A",)"
    R"("rect":{"x":0,"y":0,"width":10,"height":10},"isAlignmentRoi":false}]}})";

// The asset must be a complete JSON value, as it is inserted without quotes. The ROI repeats id,
// name and rectangle of the one in kCapture, so a reference captured from that body fits this
// request.
inline std::string inspect_body(const std::string& asset) {
  return fmt::format(
      R"({{"request":{{"reference":{},"rois":[{{"id":"a","name":"A","rect":{{"x":0,"y":0,"width":10,"height":10}},)"
      R"("isAlignmentRoi":false}}],"comparison":{{"differenceThresholdPercent":1.0,"pixelThreshold":30,)"
      R"("noiseReductionEnabled":false}},"alignment":{{"enabled":false,"alignmentRoiId":null,)"
      R"("maximumSearchRangePixels":0,"minimumScore":0.0,"localRefinementEnabled":false,)"
      R"("localSearchRangePixels":0,"minimumLocalMatchScore":0.0}}}}}})",
      asset);
}

// The tool is serialised by the project's own mapping rather than spelled out here, so its JSON
// follows the type.
inline std::string repeatability_body() {
  return fmt::format(
      R"({{"request":{{"runId":"stress","createdAtMs":1,"tool":{},"calibration":null,"runsRequested":2}}}})",
      json::write_compact(test::tool_with_search_roi(AutoMeasurementToolType::Width, Roi{0, 0, 10, 10})));
}

// The counters are all zero to agree with the empty results array. The format sits beside the
// request object, not inside it.
inline std::string export_body(std::string_view format) {
  return fmt::format(
      R"({{"request":{{"recipeName":"r","frameSource":"s","result":{{"runId":"stress","createdAtMs":1,)"
      R"("frameSize":{{"width":1280,"height":720}},"toolCount":0,"measuredCount":0,"okCount":0,"ngCount":0,)"
      R"("warningCount":0,"errorCount":0,"results":[]}}}},"format":"{}"}})",
      format);
}

// The points differ by 3 and 4 pixels, so they lie 5 pixels apart; with 5.0 millimetres given, the
// scale is 1 millimetre per pixel. The frame must be at least 5 wide and 6 high to contain them.
inline std::string calibrate_body(const std::string& id, Size size) {
  return fmt::format(R"({{"request":{{"evidenceId":"{}","point1":{{"x":1,"y":1}},"point2":{{"x":4,"y":5}},)"
                     R"("realDistanceMillimeters":5.0,"frameSize":{{"width":{},"height":{}}},"createdAtMs":1}}}})",
                     id, size.width, size.height);
}

// From the vertex at (1,1) one arm runs 8 pixels along x and the other 8 pixels along y, which
// makes a right angle.
inline std::string measure_body(const std::string& id, Size size) {
  return fmt::format(R"({{"request":{{"evidenceId":"{}","definition":{{"id":"m","label":"M","geometry":)"
                     R"({{"type":"angle","pointA":{{"x":9,"y":1}},"vertex":{{"x":1,"y":1}},"pointC":{{"x":1,"y":9}}}}}},)"
                     R"("calibration":null,"frameSize":{{"width":{},"height":{}}}}}}})",
                     id, size.width, size.height);
}

// The stored references: one metadata file each.
inline std::size_t stored_references(const std::filesystem::path& root) {
  std::size_t n = 0;
  // Throws when the root does not exist. Count after the writers have finished, since it is
  // unspecified whether files added during the walk are seen.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) n += e.path().filename() == "reference_meta.json" ? 1 : 0;
  return n;
}

}  // namespace orvanel::testing
