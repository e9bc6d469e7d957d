// The JSON forms of the automatic tools of a Recipe, compiled once for every user.

#include "orvanel/records/recipe.hpp"

namespace orvanel::json {

template struct Codec<AutoMeasurementSearchRoi>;
template struct Codec<AutoMeasurementEdgeSettings>;
template struct Codec<AutoMeasurementTolerance>;
template struct Codec<AutoMeasurementTool>;
template struct Codec<AutoMeasurementConfiguration>;

}  // namespace orvanel::json
