#pragma once

// The frame an operation works on, a remembered preview frame, and the active
// frame source with its generation.

#include <cstdint>
#include <string>
#include <vector>

#include "orvanel/records/common.hpp"

namespace orvanel::runtime {

struct ActiveSource {
  std::uint64_t generation = 0;  // rises at every selection, saturating
  FrameSourceKind kind = FrameSourceKind::Synthetic;
  bool operator==(const ActiveSource&) const = default;
};

// Every byte buffer is the operation's own copy.
struct FrameEvidence {
  std::vector<std::uint8_t> rgb;  // packed 8-bit RGB, rows without gaps
  std::vector<std::uint8_t> jpeg;
  std::string source_label;
  Size size;
  std::uint64_t sequence = 0;
  std::uint64_t captured_at_ms = 0;
  std::uint64_t source_generation = 0;
  bool native_camera = false;
  bool operator==(const FrameEvidence&) const = default;
};

// A preview frame as displayed: a FrameEvidence without its RGB bytes.
struct StoredPreviewEvidence {
  std::vector<std::uint8_t> jpeg;
  std::string source_label;
  Size size;
  std::uint64_t sequence = 0;
  std::uint64_t captured_at_ms = 0;
  std::uint64_t source_generation = 0;
  bool native_camera = false;
  bool operator==(const StoredPreviewEvidence&) const = default;
};

}  // namespace orvanel::runtime
