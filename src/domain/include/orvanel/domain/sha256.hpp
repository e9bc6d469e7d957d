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

}  // namespace orvanel::digest
