#pragma once

// Random (version 4) UUIDs from the kernel's random source.

#include <array>
#include <cstdint>
#include <string>

namespace orvanel {

class Uuid {
 public:
  // Sixteen bytes from getrandom(2) with the version (4) and variant (10xx)
  // bits set. Throws std::system_error only if the kernel cannot give random
  // bytes at all (never on a supported system).
  static Uuid random_v4();
  static Uuid from_bytes(const std::array<std::uint8_t, 16>& bytes) { return Uuid(bytes); }

  // 32 lower-case hex digits: ids and file names.
  std::string hex() const;
  // 8-4-4-4-12 lower-case, 36 characters: archive folders and operation ids.
  std::string hyphenated() const;

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  bool operator==(const Uuid&) const = default;

 private:
  explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}
  std::array<std::uint8_t, 16> bytes_;
};

}  // namespace orvanel
