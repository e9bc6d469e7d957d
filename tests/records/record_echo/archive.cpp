/*
 * Adds one type to the echo map before main runs.
 */
#include "orvanel/records/archive.hpp"

#include "registry.hpp"

namespace orvanel {
ORV_ECHO(HistoricalResultKind);
}  // namespace orvanel
