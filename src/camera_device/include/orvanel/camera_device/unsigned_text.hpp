#pragma once

// Unsigned decimal numbers in camera and control ids: digits with an
// optional leading "+", and the three fixed causes of a refusal.

#include <expected>
#include <limits>
#include <string>
#include <string_view>

namespace orvanel::camera_device {

template <class Unsigned>
std::expected<Unsigned, std::string> parse_unsigned_decimal(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected(std::string("invalid digit found in string"));
  Unsigned value = 0;
  bool too_large = false;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    const auto digit = static_cast<Unsigned>(c - '0');
    if (value > (std::numeric_limits<Unsigned>::max() - digit) / 10) too_large = true;
    value = static_cast<Unsigned>(value * 10 + digit);
  }
  if (too_large) return std::unexpected(std::string("number too large to fit in target type"));
  return value;
}

}  // namespace orvanel::camera_device
