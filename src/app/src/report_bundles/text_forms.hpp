#pragma once

// Small texts the run and job reports share.

#include <string>

#include "orvanel/json/mapping.hpp"

namespace orvanel::report_files::detail {

// An enumeration value as its JSON string ("not-started", "ng").
template <class E>
std::string enum_text(E value) {
  return std::string(json::json_string(value));
}

}  // namespace orvanel::report_files::detail
