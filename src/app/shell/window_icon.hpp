#pragma once

#include <cstdint>
#include <span>

namespace orvanel::shell {

// The window's 32 x 32 icon as a PNG file.
std::span<const std::uint8_t> window_icon_png();

}  // namespace orvanel::shell
