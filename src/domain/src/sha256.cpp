/*
 * Computes SHA-256 with OpenSSL's one-shot digest call and returns lower-case hex, or an error
 * text when the call fails.
 */
#include "orvanel/domain/sha256.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace orvanel::digest {

namespace {

// Reports the oldest queued OpenSSL error of this thread, then empties the queue so that leftovers
// don't surface in a later failure.
std::string crypto_error_text() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "SHA-256 digest failed";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  ERR_clear_error();
  return buffer;
}

}  // namespace

std::expected<std::string, DigestFailure> sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return std::unexpected(DigestFailure{crypto_error_text()});
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(std::size_t{length} * 2, '0');
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: byte 0xA3 becomes "a3", so 32 bytes give 64 characters.
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return hex;
}

std::expected<std::string, DigestFailure> sha256_hex(std::string_view text) {
  return sha256_hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace orvanel::digest
