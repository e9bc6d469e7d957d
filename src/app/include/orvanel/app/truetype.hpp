#pragma once

// A reader for TrueType fonts (glyf outlines) and a subsetter that keeps only
// the glyphs a document draws. The reader works on the font's bytes in place:
// it records the table offsets and reads what a lookup needs, so a large font
// is never copied or walked.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvanel::truetype {

struct TableRecord {
  std::uint32_t tag = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// A parsed font: views into bytes the caller keeps alive.
class Font {
 public:
  // The first face of the file (face 0 of a collection).
  static std::expected<Font, std::string> parse(std::span<const std::uint8_t> bytes);

  std::uint16_t units_per_em() const { return units_per_em_; }
  std::int16_t x_min() const { return x_min_; }
  std::int16_t y_min() const { return y_min_; }
  std::int16_t x_max() const { return x_max_; }
  std::int16_t y_max() const { return y_max_; }
  // hhea ascender and descender.
  std::int16_t ascender() const { return ascender_; }
  std::int16_t descender() const { return descender_; }
  // OS/2 sCapHeight (version 2 and later only).
  std::optional<std::int16_t> cap_height() const { return cap_height_; }
  std::uint16_t glyph_count() const { return num_glyphs_; }
  // Name table entries 1 (family) and 5 (version), empty when absent.
  const std::string& family() const { return family_; }
  const std::string& version() const { return version_; }

  // The glyph the character map gives the character; none for glyph 0 and
  // for an index past the glyph count.
  std::optional<std::uint16_t> glyph_for(char32_t c) const;
  // Horizontal advance in font units; none without horizontal metrics.
  std::optional<std::uint16_t> advance(std::uint16_t glyph) const;
  // The glyph's outline bytes (empty for a glyph without an outline); none
  // when the location table points outside the glyph table.
  std::optional<std::span<const std::uint8_t>> glyph_data(std::uint16_t glyph) const;
  // The table's bytes, none when the font has no such table.
  std::optional<std::span<const std::uint8_t>> table(const char (&tag)[5]) const;

 private:
  std::span<const std::uint8_t> bytes_;
  std::vector<TableRecord> tables_;
  std::span<const std::uint8_t> cmap_;  // the chosen subtable
  std::uint16_t cmap_format_ = 0;
  std::span<const std::uint8_t> hmtx_;
  std::span<const std::uint8_t> loca_;
  std::span<const std::uint8_t> glyf_;
  bool long_loca_ = false;
  std::uint16_t number_of_hmetrics_ = 0;
  std::uint16_t num_glyphs_ = 0;
  std::uint16_t units_per_em_ = 0;
  std::int16_t x_min_ = 0, y_min_ = 0, x_max_ = 0, y_max_ = 0;
  std::int16_t ascender_ = 0, descender_ = 0;
  std::optional<std::int16_t> cap_height_;
  std::string family_;
  std::string version_;
};

// Numbers the glyphs of a subset: glyph 0 stays 0, every further distinct
// glyph gets the next number in the order it is first reached.
class GlyphRemapper {
 public:
  GlyphRemapper() : old_ids_{0}, new_ids_{{0, 0}} {}
  // The subset number of the font glyph; none when 65536 numbers are taken.
  std::optional<std::uint16_t> remap(std::uint16_t glyph);
  // Font glyph ids in subset order (index = subset number).
  const std::vector<std::uint16_t>& old_ids() const { return old_ids_; }

 private:
  std::vector<std::uint16_t> old_ids_;
  std::unordered_map<std::uint16_t, std::uint16_t> new_ids_;
};

struct SubsetError {
  bool too_many_glyphs = false;
  std::string message;
};

// A font holding the remapper's glyphs in its order: glyf, loca (long form),
// hmtx, hhea, maxp and head rebuilt; name, OS/2, cvt, fpgm, prep and gasp
// copied; post as version 3. The character map and the layout and vertical
// tables are left out: they index the full font's glyphs. Components of
// composite glyphs are added to the remapper after the glyphs it holds and
// their indices rewritten.
std::expected<std::vector<std::uint8_t>, SubsetError> subset(const Font& font, GlyphRemapper& remapper);

// Appends a Unicode scalar value as UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace orvanel::truetype
