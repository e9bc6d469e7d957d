#pragma once

#include "orvanel/json/value.hpp"

namespace orvanel::json {

// The members of a value tree object: moved out of [first, last) into
// ascending byte order of their keys, one member per key: a repeated key
// keeps the last value given for it.
Object sorted_members(Member* first, Member* last);

}  // namespace orvanel::json
