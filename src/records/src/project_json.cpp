// The JSON forms of the ROIs, references and calibration of a Project, compiled once for every user.

#include "orvanel/records/project.hpp"

namespace orvanel::json {

template struct Codec<ImagePoint>;
template struct Codec<NamedRoi>;
template struct Codec<CalibrationInfo>;
template struct Codec<ReferenceAsset>;
template struct Codec<ReferenceCaptureRequest>;
template struct Codec<ReferenceComparisonSettings>;
template struct Codec<AlignmentSettings>;

}  // namespace orvanel::json
