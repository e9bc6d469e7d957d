// The JSON forms of the records in roi.hpp, compiled once for every user.

#include "orvanel/records/roi.hpp"

namespace orvanel::json {

template struct Codec<RoiFrameSizeUpdateRequest>;
template struct Codec<RoiFrameSizeUpdateResult>;

}  // namespace orvanel::json
