/*
 * Assembles a complete TrueType file in memory from a short description of glyphs, character
 * mapping and metrics. Each table is first built in its own big-endian buffer, glyph data and its
 * locations together, and then all are laid out behind a directory of offsets. Counts and offsets
 * are repeated across tables, so a change in one usually needs a matching change in another.
 * Checksums are written as 0, not computed.
 */
#include "tiny_font.hpp"

#include <algorithm>
#include <string>

namespace orvanel::test {
namespace {

using Buf = std::vector<std::uint8_t>;

// High byte first, as TrueType requires. Bits above the low 16 are dropped, which also lets
// negative values pass as two's complement.
void p16(Buf& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void p32(Buf& b, std::uint32_t v) {
  p16(b, v >> 16);
  p16(b, v & 0xFFFF);
}
std::uint32_t tag(const char* t) {
  return (std::uint32_t{static_cast<std::uint8_t>(t[0])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(t[1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(t[2])} << 8) | std::uint32_t{static_cast<std::uint8_t>(t[3])};
}

Buf triangle(std::int16_t size) {
  Buf g;
  p16(g, 1);  // one contour
  p16(g, 0);
  p16(g, 0);
  p16(g, static_cast<std::uint16_t>(size));
  p16(g, static_cast<std::uint16_t>(size));
  p16(g, 2);                                      // last point index
  p16(g, 0);                                      // no instructions
  for (int i = 0; i < 3; ++i) g.push_back(0x01);  // on curve, 16-bit deltas
  // Coordinates are stored as steps from the previous point. For size 100 the steps are 0, 100,
  // -50 across and 0, 0, 100 up, giving (0, 0), (100, 0), (50, 100).
  for (const int dx : {0, int{size}, -int{size} / 2}) p16(g, static_cast<std::uint16_t>(static_cast<std::int16_t>(dx)));
  for (const int dy : {0, 0, int{size}}) p16(g, static_cast<std::uint16_t>(static_cast<std::int16_t>(dy)));
  return g;
}

Buf composite(const std::vector<std::uint16_t>& parts) {
  Buf g;
  p16(g, 0xFFFF);  // -1 contours
  for (int i = 0; i < 4; ++i) p16(g, 0);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool more = i + 1 < parts.size();
    // Offsets are 16-bit x/y values; the 0x0020 bit says another component follows and must be
    // missing on the last one.
    p16(g, 0x0001 | 0x0002 | (more ? 0x0020 : 0));
    p16(g, parts[i]);
    p16(g, static_cast<std::uint16_t>(10 * i));
    p16(g, 0);
  }
  return g;
}

}  // namespace

std::vector<std::uint8_t> tiny_font(const TinyFontSpec& spec) {
  const auto n = static_cast<std::uint16_t>(spec.glyphs.size());
  const std::uint16_t metrics = spec.number_of_hmetrics == 0 ? n : spec.number_of_hmetrics;
  std::vector<std::pair<std::uint32_t, Buf>> tables;

  Buf glyf, loca, hmtx;
  for (std::uint16_t i = 0; i < n; ++i) {
    const auto& g = spec.glyphs[i];
    // The start is recorded before the data is added. A triangle takes 29 bytes, padded to 32, so
    // the next glyph starts 32 later; a glyph without data has equal start and end.
    p32(loca, static_cast<std::uint32_t>(glyf.size()));
    Buf data = !g.components.empty() ? composite(g.components) : g.outline ? triangle(100) : Buf{};
    glyf.insert(glyf.end(), data.begin(), data.end());
    while (glyf.size() % 4 != 0) glyf.push_back(0);
    // Glyphs past the metric count store only a side bearing, so the count must not exceed the
    // number of glyphs.
    if (i < metrics) p16(hmtx, g.advance);
    p16(hmtx, 0);
  }
  // One extra entry marks the end of the last glyph.
  p32(loca, static_cast<std::uint32_t>(glyf.size()));

  Buf head;
  p32(head, 0x00010000);
  p32(head, 0x00010000);
  p32(head, 0);           // checkSumAdjustment
  p32(head, 0x5F0F3CF5);  // magic
  p16(head, 0);
  p16(head, spec.units_per_em);
  for (int i = 0; i < 4; ++i) p32(head, 0);  // dates
  p16(head, static_cast<std::uint16_t>(-50));
  p16(head, static_cast<std::uint16_t>(-100));
  p16(head, 1500);
  p16(head, 900);
  p16(head, 0);
  p16(head, 8);
  p16(head, 2);
  // Must match the 32-bit offsets written to loca.
  p16(head, 1);  // long locations
  p16(head, 0);

  Buf hhea;
  p32(hhea, 0x00010000);
  p16(hhea, static_cast<std::uint16_t>(spec.ascender));
  p16(hhea, static_cast<std::uint16_t>(spec.descender));
  for (int i = 0; i < 13; ++i) p16(hhea, 0);
  p16(hhea, metrics);

  Buf maxp;
  p32(maxp, 0x00010000);
  p16(maxp, n);
  for (int i = 0; i < 13; ++i) p16(maxp, i == 11 ? 1 : 0);

  // The cap height sits at bytes 88 and 89, so only the longer table has room for it.
  Buf os2(spec.os2_version >= 2 ? 96 : 78, 0);
  os2[0] = 0;
  os2[1] = static_cast<std::uint8_t>(spec.os2_version);
  if (spec.os2_version >= 2) {
    os2[88] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(spec.cap_height) >> 8);
    os2[89] = static_cast<std::uint8_t>(spec.cap_height);
  }

  Buf name;
  const std::u16string family = u"Tiny", version = u"Version 1.000";
  p16(name, 0);
  p16(name, 2);
  // Strings start after the 6-byte header and two 12-byte records. Lengths count bytes: "Tiny"
  // takes 8, so the version starts at offset 8.
  p16(name, 6 + 2 * 12);
  p16(name, 3), p16(name, 1), p16(name, 0x409), p16(name, 1), p16(name, static_cast<std::uint32_t>(family.size() * 2)),
      p16(name, 0);
  p16(name, 3), p16(name, 1), p16(name, 0x409), p16(name, 5), p16(name, static_cast<std::uint32_t>(version.size() * 2)),
      p16(name, static_cast<std::uint32_t>(family.size() * 2));
  for (const char16_t c : family) p16(name, c);
  for (const char16_t c : version) p16(name, c);

  auto entries = spec.cmap;
  // Both formats need ascending character codes.
  std::sort(entries.begin(), entries.end());
  Buf sub;
  if (spec.cmap_format == 12) {
    p16(sub, 12);
    p16(sub, 0);
    p32(sub, static_cast<std::uint32_t>(16 + 12 * entries.size()));
    p32(sub, 0);
    p32(sub, static_cast<std::uint32_t>(entries.size()));
    for (const auto& [c, g] : entries) {
      p32(sub, c);
      p32(sub, c);
      p32(sub, g);
    }
  } else {
    // One segment per character plus the closing 0xFFFF segment. Codes must fit 16 bits in this
    // format.
    const auto seg = static_cast<std::uint16_t>(entries.size() + 1);
    p16(sub, 4);
    p16(sub, static_cast<std::uint32_t>(16 + 8 * seg));
    p16(sub, 0);
    p16(sub, seg * 2);
    p16(sub, 0), p16(sub, 0), p16(sub, 0);  // search fields (unused by readers here)
    for (const auto& e : entries) p16(sub, e.first);
    p16(sub, 0xFFFF);
    p16(sub, 0);  // reserved pad
    for (const auto& e : entries) p16(sub, e.first);
    p16(sub, 0xFFFF);
    // The delta works modulo 65536: code 65 to glyph 3 stores 65474, and 65 + 65474 wraps to 3.
    for (const auto& [c, g] : entries) p16(sub, static_cast<std::uint16_t>(g - c));
    // Sends 0xFFFF to glyph 0 by the same wrap.
    p16(sub, 1);
    for (std::uint16_t i = 0; i < seg; ++i) p16(sub, 0);
  }
  Buf cmap;
  p16(cmap, 0);
  p16(cmap, 1);
  p16(cmap, 3);
  p16(cmap, spec.cmap_format == 12 ? 10 : 1);
  p32(cmap, 12);
  cmap.insert(cmap.end(), sub.begin(), sub.end());

  Buf post;
  p32(post, 0x00030000);
  for (int i = 0; i < 7; ++i) p32(post, 0);

  // Kept in ascending tag order, where capitals sort before small letters.
  tables = {{tag("OS/2"), os2},  {tag("cmap"), cmap}, {tag("glyf"), glyf}, {tag("head"), head}, {tag("hhea"), hhea},
            {tag("hmtx"), hmtx}, {tag("loca"), loca}, {tag("maxp"), maxp}, {tag("name"), name}, {tag("post"), post}};
  Buf out;
  p32(out, 0x00010000);
  p16(out, static_cast<std::uint32_t>(tables.size()));
  // Search fields for ten tables: 8 * 16 = 128, log2 of 8 = 3, and 160 - 128 = 32. The first two
  // hold only for 8 to 15 tables.
  p16(out, 128), p16(out, 3), p16(out, static_cast<std::uint32_t>(tables.size() * 16 - 128));
  std::size_t offset = 12 + tables.size() * 16;
  for (const auto& [t, data] : tables) {
    p32(out, t);
    p32(out, 0);
    p32(out, static_cast<std::uint32_t>(offset));
    p32(out, static_cast<std::uint32_t>(data.size()));
    // Rounds up to 4 exactly as the padding below does, so 78 bytes advance the offset by 80 while
    // the directory keeps 78.
    offset += (data.size() + 3) / 4 * 4;
  }
  for (const auto& [t, data] : tables) {
    out.insert(out.end(), data.begin(), data.end());
    while (out.size() % 4 != 0) out.push_back(0);
  }
  return out;
}

}  // namespace orvanel::test
