// The JSON forms of the records in reference_inspection.hpp, compiled once for every user.

#include "orvanel/records/reference_inspection.hpp"

namespace orvanel::json {

template struct Codec<ReferenceInspectionRequest>;
template struct Codec<ReferenceRoiInspectionResult>;
template struct Codec<ReferenceInspectionResult>;

}  // namespace orvanel::json
