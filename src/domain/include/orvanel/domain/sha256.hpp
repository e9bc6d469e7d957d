#pragma once

// SHA-256 as 64 lower-case hex digits, first byte first: the one digest of
// the configuration fingerprint, the archive manifests and the frame and
// reference hashes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "orvanel/domain/expected.hpp"

namespace orvanel::digest {

// The error carries the crypto library's own text; `code` and the message
// prefix are the caller's.
struct DigestFailure {
  std::string cause;
};

std::expected<std::string, DigestFailure> sha256_hex(std::span<const std::uint8_t> bytes);
std::expected<std::string, DigestFailure> sha256_hex(std::string_view text);

// Exactly 64 hex digits of either case, nothing trimmed: the form a stored
// content identity must have.
inline bool is_sha256_hex(std::string_view s) {
  if (s.size() != 64) return false;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace orvanel::digest
