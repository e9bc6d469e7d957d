// synthetic_ppm NAME WIDTH HEIGHT OUT.ppm: writes one of the test kit's named
// frames as a binary PPM.

#include <charconv>
#include <cstdint>
#include <iostream>
#include <string_view>

#include "synthetic_frames.hpp"

namespace {

// Accepts only a positive decimal number that fills the whole text, so "12px", "-1" and "0" are
// refused.
bool parse_side(std::string_view text, std::uint32_t& out) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc{} && r.ptr == text.data() + text.size() && out > 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The argument count is tested first, so argv[2] and argv[3] are read only when present.
  if (argc != 5 || !parse_side(argv[2], width) || !parse_side(argv[3], height)) {
    std::cerr << "usage: synthetic_ppm NAME WIDTH HEIGHT OUT.ppm\nnames:";
    for (const auto& name : orvanel::test::frame_names()) std::cerr << ' ' << name;
    std::cerr << '\n';
    return 2;
  }
  const auto frame = orvanel::test::named_frame(argv[1], width, height);
  // Both sides are known to be positive here, so width 0 can only mean an unknown name.
  if (frame.width == 0) {
    std::cerr << "unknown frame " << argv[1] << '\n';
    return 2;
  }
  if (!orvanel::test::write_ppm(frame, argv[4])) {
    std::cerr << "cannot write " << argv[4] << '\n';
    return 2;
  }
  return 0;
}
