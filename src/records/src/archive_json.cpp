// The JSON forms of the records in archive.hpp, compiled once for every user.

#include "orvanel/records/archive.hpp"

namespace orvanel::json {

template struct Codec<HistoricalArchiveItem>;
template struct Codec<HistoricalArchiveReceipt>;

}  // namespace orvanel::json
