/*
 * Builds random version 4 UUIDs from the kernel's random source and prints them as plain or
 * hyphenated lowercase hex.
 */
#include "orvanel/application/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <system_error>

namespace orvanel {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void fill_random(std::uint8_t* out, std::size_t size) {
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop continues from the filled part.
  // An interrupted call is repeated; another error throws.
  while (filled < size) {
    const ssize_t got = ::getrandom(out + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace

Uuid Uuid::random_v4() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes.data(), bytes.size());
  // The high nibble becomes the version: 0xab turns into 0x4b.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  // The top two bits become the variant 10: 0xff turns into 0xbf.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return Uuid(bytes);
}

std::string Uuid::hex() const {
  std::string text;
  text.reserve(32);
  for (const std::uint8_t byte : bytes_) {
    text.push_back(kHexDigits[byte >> 4]);
    text.push_back(kHexDigits[byte & 0x0f]);
  }
  return text;
}

// Cuts the 32 digits into groups of 8, 4, 4, 4 and 12, giving 36 characters.
std::string Uuid::hyphenated() const {
  const std::string digits = hex();
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
         digits.substr(16, 4) + "-" + digits.substr(20, 12);
}

}  // namespace orvanel
