#pragma once

// Small synthetic TrueType fonts for the font reader, the subsetter and the
// PDF writer's fallback paths.

#include <cstdint>
#include <utility>
#include <vector>

namespace orvanel::test {

struct TinyGlyph {
  std::uint16_t advance = 500;
  // Empty: a simple triangle outline (or none, see `outline`); otherwise a
  // composite glyph of these glyphs, each shifted right by 10 units per place.
  std::vector<std::uint16_t> components;
  bool outline = true;
};

struct TinyFontSpec {
  std::vector<TinyGlyph> glyphs;  // glyph 0 first
  std::vector<std::pair<char32_t, std::uint16_t>> cmap;
  int cmap_format = 12;  // 4 or 12
  std::uint16_t units_per_em = 1000;
  std::uint16_t os2_version = 4;  // below 2: no cap height
  std::int16_t cap_height = 700;
  std::int16_t ascender = 800;
  std::int16_t descender = -200;
  // Glyphs past this share the last advance (0: every glyph has one).
  std::uint16_t number_of_hmetrics = 0;
};

std::vector<std::uint8_t> tiny_font(const TinyFontSpec& spec);

}  // namespace orvanel::test
