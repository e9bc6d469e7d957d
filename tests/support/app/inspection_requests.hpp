#pragma once

// The reference capture of the synthetic frame with one ROI, and the
// inspection request of the current frame against a captured reference,
// as the inspection and report command tests and the bridge tests send them.

#include <string>
#include <string_view>

#include "orvanel/domain/format.hpp"

namespace orvanel::testing {

inline constexpr std::string_view kCaptureRequest =
    R"({"request":{"cameraName":"Synthetic camera","requestedResolution":"1280x720","rois":[)"
    R"({"id":"roi-1","name":"Cap","rect":{"x":700,"y":300,"width":200,"height":120},"isAlignmentRoi":false}]}})";

inline std::string inspect_request(std::string_view reference_json) {
  return fmt::format(
      R"({{"request":{{"reference":{},"rois":[{{"id":"roi-1","name":"Cap","rect":{{"x":700,"y":300,"width":200,)"
      R"("height":120}},"isAlignmentRoi":false}}],"comparison":{{"differenceThresholdPercent":1.0,)"
      R"("pixelThreshold":30,"noiseReductionEnabled":false}},"alignment":{{"enabled":false,"alignmentRoiId":null,)"
      R"("maximumSearchRangePixels":0,"minimumScore":0.0,"localRefinementEnabled":false,)"
      R"("localSearchRangePixels":0,"minimumLocalMatchScore":0.0}}}}}})",
      reference_json);
}

}  // namespace orvanel::testing
