// The JSON forms of the records in batch.hpp, compiled once for every user.

#include "orvanel/records/batch.hpp"

namespace orvanel::json {

template struct Codec<BatchStartRequest>;
template struct Codec<BatchRunItem>;
template struct Codec<BatchAutoMeasurementSummary>;
template struct Codec<BatchSessionInfo>;
template struct Codec<BatchSessionSummary>;
template struct Codec<BatchWorkspace>;

}  // namespace orvanel::json
