/*
 * Reads the tables of a TrueType font and writes a smaller font holding just the requested glyphs.
 * Font::parse checks the table bounds and minimum lengths once, so the lookups can read fixed
 * offsets without checking again, and the font keeps views into the caller's bytes, which must
 * outlive it. GlyphRemapper gives old glyph numbers new consecutive ones, and subset walks that
 * list while composite glyphs append their components to it. The tables are then laid out again
 * with fresh offsets and checksums; no character map is written, so the caller has to address
 * glyphs by their new numbers.
 */
#include "orvanel/app/truetype.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvanel::truetype {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The array of five is four characters plus the terminator. "glyf" gives 0x676C7966, the value
// read big-endian from a file.
constexpr std::uint32_t make_tag(const char (&t)[5]) {
  return (std::uint32_t{static_cast<std::uint8_t>(t[0])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(t[1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(t[2])} << 8) | std::uint32_t{static_cast<std::uint8_t>(t[3])};
}

// Big-endian reads; callers check the bounds first.
std::uint16_t u16(Bytes b, std::size_t at) {
  return static_cast<std::uint16_t>((std::uint16_t{b[at]} << 8) | b[at + 1]);
}
std::int16_t i16(Bytes b, std::size_t at) { return static_cast<std::int16_t>(u16(b, at)); }
std::uint32_t u32(Bytes b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}
// Subtracts instead of adding, so a huge offset or length cannot wrap around. With 10 bytes, at 8
// and n 4 fail because 4 is more than the 2 left.
bool fits(Bytes b, std::size_t at, std::size_t n) { return at <= b.size() && n <= b.size() - at; }

// Overwrites bytes that must already exist, unlike append16, which grows the vector.
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 8);
  out[at + 1] = static_cast<std::uint8_t>(v);
}
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void append16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void append32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
}

std::string tag_text(std::uint32_t tag) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(tag >> (24 - 8 * i));
  return s;
}

}  // namespace

// Expects a code point up to 0x10FFFF and does not look for surrogates. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {

// A name record's text as UTF-8: UTF-16BE for the Unicode and Windows
// platforms, bytes as Latin-1 for Macintosh Roman's ASCII range.
std::string name_text(Bytes s, std::uint16_t platform) {
  std::string out;
  if (platform == 0 || platform == 3) {
    // An odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
      char32_t c = u16(s, i);
      if (c >= 0xD800 && c < 0xDC00 && i + 3 < s.size()) {
        const char32_t low = u16(s, i + 2);
        if (low >= 0xDC00 && low < 0xE000) {
          // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the second unit is then skipped.
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      // What is still a surrogate here had no partner and becomes the replacement character.
      if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
      append_utf8(out, c);
    }
  } else {
    for (const auto b : s) append_utf8(out, b < 0x80 ? b : 0xFFFD);
  }
  return out;
}

// Sums big-endian words modulo 2^32, treating a short tail as if padded with zeros. The bytes 00
// 00 00 01 02 give 1 + 0x02000000 = 0x02000001.
std::uint32_t checksum(Bytes data) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 4 <= data.size(); i += 4) sum += u32(data, i);
  if (i < data.size()) {
    std::array<std::uint8_t, 4> tail{};
    std::memcpy(tail.data(), data.data() + i, data.size() - i);
    sum += u32(tail, 0);
  }
  return sum;
}

}  // namespace

std::expected<Font, std::string> Font::parse(std::span<const std::uint8_t> bytes) {
  Font font;
  font.bytes_ = bytes;
  std::size_t dir = 0;
  if (!fits(bytes, 0, 12)) return std::unexpected("font file too short");
  if (u32(bytes, 0) == make_tag("ttcf")) {
    if (u32(bytes, 8) == 0 || !fits(bytes, 12, 4)) return std::unexpected("font collection without faces");
    // Of a collection the first face is used. Table offsets count from the start of the file, not
    // from the face, so only the directory position changes.
    dir = u32(bytes, 12);
    if (!fits(bytes, dir, 12)) return std::unexpected("font collection face outside the file");
  }
  const std::uint32_t version = u32(bytes, dir);
  if (version == make_tag("OTTO")) return std::unexpected("font has CFF outlines, not TrueType outlines");
  if (version != 0x00010000 && version != make_tag("true")) return std::unexpected("not a TrueType font");
  const std::uint16_t count = u16(bytes, dir + 4);
  // Ten tables need 12 + 160 bytes from dir. Checking this here lets the loop read its records
  // unchecked.
  if (!fits(bytes, dir + 12, std::size_t{count} * 16)) return std::unexpected("table directory outside the file");
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t at = dir + 12 + std::size_t{i} * 16;
    // The checksum at offset 4 of the record is neither kept nor compared.
    TableRecord r{u32(bytes, at), u32(bytes, at + 8), u32(bytes, at + 12)};
    if (!fits(bytes, r.offset, r.length)) return std::unexpected("table " + tag_text(r.tag) + " outside the file");
    font.tables_.push_back(r);
  }

  // The minimum length is what makes the fixed-offset reads below stay in bounds; reading a
  // further field may need a larger one.
  const auto need = [&](const char(&tag)[5], std::size_t min_length) -> std::expected<Bytes, std::string> {
    const auto t = font.table(tag);
    if (!t) return std::unexpected(std::string("missing ") + tag + " table");
    if (t->size() < min_length) return std::unexpected(std::string(tag) + " table too short");
    return *t;
  };

  const auto head = need("head", 54);
  if (!head) return std::unexpected(head.error());
  font.units_per_em_ = u16(*head, 18);
  if (font.units_per_em_ == 0) return std::unexpected("head table gives zero units per em");
  font.x_min_ = i16(*head, 36);
  font.y_min_ = i16(*head, 38);
  font.x_max_ = i16(*head, 40);
  font.y_max_ = i16(*head, 42);
  const std::int16_t loc_format = i16(*head, 50);
  if (loc_format != 0 && loc_format != 1) return std::unexpected("head table has an unknown location format");
  font.long_loca_ = loc_format == 1;

  const auto maxp = need("maxp", 6);
  if (!maxp) return std::unexpected(maxp.error());
  font.num_glyphs_ = u16(*maxp, 4);

  const auto hhea = need("hhea", 36);
  if (!hhea) return std::unexpected(hhea.error());
  font.ascender_ = i16(*hhea, 4);
  font.descender_ = i16(*hhea, 6);
  font.number_of_hmetrics_ = u16(*hhea, 34);

  // Covers the full four-byte metrics. The bare bearings that may follow them are not required
  // here, so subset checks for them itself.
  const auto hmtx = need("hmtx", std::size_t{font.number_of_hmetrics_} * 4);
  if (!hmtx) return std::unexpected(hmtx.error());
  font.hmtx_ = *hmtx;

  // One entry more than there are glyphs, because a glyph ends where the next begins. Three glyphs
  // with short offsets need 8 bytes.
  const auto loca = need("loca", (std::size_t{font.num_glyphs_} + 1) * (font.long_loca_ ? 4 : 2));
  if (!loca) return std::unexpected(loca.error());
  font.loca_ = *loca;
  // An empty table is accepted, as glyphs without outlines take no bytes.
  const auto glyf = need("glyf", 0);
  if (!glyf) return std::unexpected(glyf.error());
  font.glyf_ = *glyf;

  // The cap height exists from version 2 of this table on. Without it cap_height_ keeps its
  // initial value and parsing goes on.
  if (const auto os2 = font.table("OS/2"); os2 && os2->size() >= 90 && u16(*os2, 0) >= 2) {
    font.cap_height_ = i16(*os2, 88);
  }

  if (const auto name = font.table("name"); name && name->size() >= 6) {
    const Bytes n = *name;
    const std::uint16_t records = u16(n, 2);
    const std::size_t strings = u16(n, 4);
    int family_rank = 0, version_rank = 0;
    for (std::uint16_t i = 0; i < records && fits(n, 6 + std::size_t{i} * 12, 12); ++i) {
      const std::size_t at = 6 + std::size_t{i} * 12;
      const std::uint16_t platform = u16(n, at), encoding = u16(n, at + 2), language = u16(n, at + 4);
      const std::uint16_t id = u16(n, at + 6), length = u16(n, at + 8), offset = u16(n, at + 10);
      // Name 1 is the family and 5 the version. A record whose text lies outside the table is
      // skipped, not treated as a failure.
      if ((id != 1 && id != 5) || !fits(n, strings + offset, length)) continue;
      // English Windows names first, then any Unicode one, then Macintosh Roman.
      int rank = 0;
      if (platform == 3 && (encoding == 1 || encoding == 10))
        rank = language == 0x409 ? 3 : 2;
      else if (platform == 0)
        rank = 2;
      else if (platform == 1 && encoding == 0)
        rank = 1;
      int& best = id == 1 ? family_rank : version_rank;
      // Rank 0 cannot beat the starting value, so unsupported encodings drop out, and the first of
      // equally ranked names is kept.
      if (rank <= best) continue;
      best = rank;
      (id == 1 ? font.family_ : font.version_) = name_text(n.subspan(strings + offset, length), platform);
    }
  }

  // The character map: a format-12 subtable covers every plane; format 4
  // serves the Basic Multilingual Plane.
  const auto cmap = need("cmap", 4);
  if (!cmap) return std::unexpected(cmap.error());
  const Bytes c = *cmap;
  const std::uint16_t subtables = u16(c, 2);
  int best_rank = 0;
  for (std::uint16_t i = 0; i < subtables && fits(c, 4 + std::size_t{i} * 8, 8); ++i) {
    const std::size_t at = 4 + std::size_t{i} * 8;
    const std::uint16_t platform = u16(c, at), encoding = u16(c, at + 2);
    const std::uint32_t offset = u32(c, at + 4);
    const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
    // The 8 bytes cover the format and the length field of both formats handled below.
    if (!unicode || !fits(c, offset, 8)) continue;
    const std::uint16_t format = u16(c, offset);
    Bytes sub;
    if (format == 12) {
      const std::uint32_t length = u32(c, offset + 4);
      if (!fits(c, offset, length) || length < 16) continue;
      sub = c.subspan(offset, length);
      // Dividing the space left by 12 avoids a product that could overflow. A length of 40 has
      // room for two groups.
      if ((sub.size() - 16) / 12 < u32(sub, 12)) continue;
    } else if (format == 4) {
      const std::uint16_t length = u16(c, offset + 2);
      if (!fits(c, offset, length) || length < 14) continue;
      sub = c.subspan(offset, length);
      // Field 6 is twice the segment count. Four arrays of two bytes per segment follow the fixed
      // 16 bytes, so 3 segments need 40.
      if (sub.size() < 16 + std::size_t{u16(sub, 6)} / 2 * 8) continue;
    } else {
      continue;
    }
    const int rank = format == 12 ? 2 : 1;
    // Format 12 replaces a format 4 found earlier, and among equals the first stays.
    if (rank > best_rank) {
      best_rank = rank;
      font.cmap_ = sub;
      font.cmap_format_ = format;
    }
  }
  if (best_rank == 0) return std::unexpected("no Unicode character map of format 4 or 12");
  return font;
}

std::optional<std::span<const std::uint8_t>> Font::table(const char (&tag)[5]) const {
  const std::uint32_t t = make_tag(tag);
  // The first record wins if a tag occurs twice.
  for (const auto& r : tables_) {
    if (r.tag == t) return bytes_.subspan(r.offset, r.length);
  }
  return std::nullopt;
}

// Returns nothing for an unmapped character, for glyph 0 and for a number beyond the font's glyph
// count, so a result can be used as an index.
std::optional<std::uint16_t> Font::glyph_for(char32_t ch) const {
  std::uint32_t glyph = 0;
  const Bytes s = cmap_;
  if (cmap_format_ == 12) {
    // Binary search over groups that must be sorted by character. If none contains the character,
    // glyph stays 0 and the last check rejects it.
    std::uint32_t lo = 0, hi = u32(s, 12);
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      const std::size_t at = 16 + std::size_t{mid} * 12;
      const std::uint32_t start = u32(s, at), end = u32(s, at + 4);
      if (ch < start) {
        hi = mid;
      } else if (ch > end) {
        lo = mid + 1;
      } else {
        // In a group from 0x41 to 0x5A starting at glyph 36, 0x43 gives 36 + 2 = 38.
        glyph = u32(s, at + 8) + (ch - start);
        break;
      }
    }
  } else {
    if (ch > 0xFFFF) return std::nullopt;
    const std::size_t seg = u16(s, 6) / 2;
    // Two padding bytes after the end codes explain 16 instead of 14. With 3 segments the arrays
    // start at 14, 22, 28 and 34.
    const std::size_t ends = 14, starts = 16 + seg * 2, deltas = 16 + seg * 4, ranges = 16 + seg * 6;
    std::size_t lo = 0, hi = seg;
    while (lo < hi) {  // the first segment whose end is not below the character
      const std::size_t mid = lo + (hi - lo) / 2;
      if (u16(s, ends + mid * 2) < ch)
        lo = mid + 1;
      else
        hi = mid;
    }
    // The lo == seg test must come first, as there is no start code to read past the last segment.
    // A start above the character means it falls in a gap.
    if (lo == seg || u16(s, starts + lo * 2) > ch) return std::nullopt;
    const std::uint16_t delta = u16(s, deltas + lo * 2);
    const std::uint16_t range = u16(s, ranges + lo * 2);
    if (range == 0) {
      // The sum wraps at 16 bits, which is how negative deltas work: 0x41 + 0xFFE3 gives 0x24.
      glyph = static_cast<std::uint16_t>(ch + delta);
    } else {
      // The range value is a byte distance from its own position in the file. With ranges at 34,
      // segment 0, range 6 and a character 2 past the start, the glyph number is at 34 + 6 + 4 =
      // 44.
      const std::size_t at = ranges + lo * 2 + range + (ch - u16(s, starts + lo * 2)) * 2;
      if (!fits(s, at, 2)) return std::nullopt;
      const std::uint16_t g = u16(s, at);
      // Zero means no glyph and has to be tested before the delta is added, which would turn it
      // into some other glyph.
      if (g == 0) return std::nullopt;
      glyph = static_cast<std::uint16_t>(g + delta);
    }
  }
  if (glyph == 0 || glyph >= num_glyphs_) return std::nullopt;
  return static_cast<std::uint16_t>(glyph);
}

std::optional<std::uint16_t> Font::advance(std::uint16_t glyph) const {
  if (number_of_hmetrics_ == 0) return std::nullopt;
  // Glyphs past the last full metric share its width. With 3 metrics, glyph 7 uses index 2.
  const std::size_t index = std::min<std::size_t>(glyph, number_of_hmetrics_ - 1u);
  return u16(hmtx_, index * 4);
}

std::optional<std::span<const std::uint8_t>> Font::glyph_data(std::uint16_t glyph) const {
  if (glyph >= num_glyphs_) return std::nullopt;
  const std::size_t g = glyph;
  // Short offsets are stored halved: entries 50 and 80 mean bytes 100 to 160. Equal offsets give
  // an empty span, a valid glyph without outline, while nullopt means a bad one.
  const std::size_t begin = long_loca_ ? u32(loca_, g * 4) : std::size_t{u16(loca_, g * 2)} * 2;
  const std::size_t end = long_loca_ ? u32(loca_, g * 4 + 4) : std::size_t{u16(loca_, g * 2 + 2)} * 2;
  if (end < begin || !fits(glyf_, begin, end - begin)) return std::nullopt;
  return glyf_.subspan(begin, end - begin);
}

std::optional<std::uint16_t> GlyphRemapper::remap(std::uint16_t glyph) {
  // A glyph seen before keeps its number, so shared components are stored once and a cycle of
  // composites cannot grow the list for ever.
  if (const auto it = new_ids_.find(glyph); it != new_ids_.end()) return it->second;
  if (old_ids_.size() > 0xFFFF) return std::nullopt;
  const auto id = static_cast<std::uint16_t>(old_ids_.size());
  old_ids_.push_back(glyph);
  new_ids_.emplace(glyph, id);
  return id;
}

namespace {

// Rewrites the component indices of a composite glyph through the remapper.
std::expected<void, SubsetError> remap_components(std::vector<std::uint8_t>& g, GlyphRemapper& remapper) {
  constexpr std::uint16_t kArgsAreWords = 0x0001, kHaveScale = 0x0008, kMoreComponents = 0x0020, kHaveXyScale = 0x0040,
                          kHaveTwoByTwo = 0x0080;
  const Bytes view(g);
  // The components start after the 10-byte glyph header, which the caller has checked for.
  std::size_t at = 10;
  for (;;) {
    if (!fits(view, at, 4)) return std::unexpected(SubsetError{false, "composite glyph is truncated"});
    const std::uint16_t flags = u16(view, at);
    const auto mapped = remapper.remap(u16(view, at + 2));
    if (!mapped) return std::unexpected(SubsetError{true, "too many glyphs"});
    // Replaced in place at the same width, so the offsets of the following components still hold.
    put16(g, at + 2, *mapped);
    // The flags decide the record size: word arguments with a single scale take 4 + 4 + 2 = 10
    // bytes.
    at += 4 + ((flags & kArgsAreWords) ? 4 : 2);
    if (flags & kHaveScale)
      at += 2;
    else if (flags & kHaveXyScale)
      at += 4;
    else if (flags & kHaveTwoByTwo)
      at += 8;
    if (!(flags & kMoreComponents)) break;
  }
  // The loop checks just the first 4 bytes of a component, so the last one's arguments are checked
  // here.
  if (at > g.size()) return std::unexpected(SubsetError{false, "composite glyph is truncated"});
  return {};
}

}  // namespace

// The font must come from a successful parse, as hhea and hmtx are dereferenced unchecked. The
// remapper may hold more glyphs afterwards than before, so its list should be read after this
// call.
std::expected<std::vector<std::uint8_t>, SubsetError> subset(const Font& font, GlyphRemapper& remapper) {
  std::vector<std::uint8_t> glyf;
  std::vector<std::uint8_t> loca;
  std::vector<std::uint8_t> hmtx;
  std::uint16_t max_component_depth = 0;
  const Bytes full_hmtx = *font.table("hmtx");
  const std::size_t metrics = u16(*font.table("hhea"), 34);
  // The list grows while composites add their components.
  for (std::size_t i = 0; i < remapper.old_ids().size(); ++i) {
    const std::uint16_t old = remapper.old_ids()[i];
    const auto data = font.glyph_data(old);
    if (!data)
      return std::unexpected(SubsetError{false, "glyph " + std::to_string(old) + " lies outside the glyf table"});
    append32(loca, static_cast<std::uint32_t>(glyf.size()));
    std::vector<std::uint8_t> g(data->begin(), data->end());
    if (!g.empty()) {
      if (g.size() < 10) return std::unexpected(SubsetError{false, "glyph " + std::to_string(old) + " is truncated"});
      // A negative contour count marks a composite glyph. Its components join the end of the list
      // and are reached later by this same loop.
      if (i16(Bytes(g), 0) < 0) {
        max_component_depth = 1;
        if (auto r = remap_components(g, remapper); !r) return std::unexpected(r.error());
      }
    }
    glyf.insert(glyf.end(), g.begin(), g.end());
    while (glyf.size() % 4 != 0) glyf.push_back(0);
    if (glyf.size() > 0xFFFFFFFFu) return std::unexpected(SubsetError{false, "glyph data too large"});
    append16(hmtx, font.advance(old).value_or(0));
    // The left side bearing: from the full metrics, or from the bearings
    // that follow them.
    std::int16_t lsb = 0;
    if (old < metrics) {
      lsb = i16(full_hmtx, std::size_t{old} * 4 + 2);
    } else if (fits(full_hmtx, metrics * 4 + (std::size_t{old} - metrics) * 2, 2)) {
      // Past the full metrics there are bare two-byte bearings. With 3 metrics, glyph 5 reads at
      // 12 + 4 = 16; a bearing that is not there counts as 0.
      lsb = i16(full_hmtx, metrics * 4 + (std::size_t{old} - metrics) * 2);
    }
    append16(hmtx, static_cast<std::uint16_t>(lsb));
  }
  // The closing entry that gives the last glyph its end.
  append32(loca, static_cast<std::uint32_t>(glyf.size()));
  const auto glyph_count = static_cast<std::uint16_t>(remapper.old_ids().size());

  struct Out {
    std::uint32_t tag;
    std::vector<std::uint8_t> data;
  };
  std::vector<Out> tables;
  // Gives an empty vector for an absent table; the fixed-offset writes below rely on parse having
  // required head, hhea and maxp.
  const auto copy = [&](const char(&tag)[5]) -> std::vector<std::uint8_t> {
    const auto t = font.table(tag);
    return t ? std::vector<std::uint8_t>(t->begin(), t->end()) : std::vector<std::uint8_t>{};
  };

  auto head = copy("head");
  put32(head, 8, 0);   // checkSumAdjustment, set below
  put16(head, 50, 1);  // long locations
  tables.push_back({make_tag("head"), std::move(head)});
  auto hhea = copy("hhea");
  // The new hmtx has a full metric for each glyph, so the metric count equals the glyph count.
  put16(hhea, 34, glyph_count);
  tables.push_back({make_tag("hhea"), std::move(hhea)});
  auto maxp = copy("maxp");
  put16(maxp, 4, glyph_count);
  // The short form of maxp has no depth field, and a larger depth is left alone.
  if (maxp.size() >= 32 && max_component_depth > 0 && u16(Bytes(maxp), 30) < max_component_depth) {
    put16(maxp, 30, max_component_depth);
  }
  tables.push_back({make_tag("maxp"), std::move(maxp)});
  tables.push_back({make_tag("hmtx"), std::move(hmtx)});
  tables.push_back({make_tag("loca"), std::move(loca)});
  tables.push_back({make_tag("glyf"), std::move(glyf)});
  for (const auto& tag : {"name", "OS/2", "cvt ", "fpgm", "prep", "gasp"}) {
    char t[5] = {tag[0], tag[1], tag[2], tag[3], 0};
    if (const auto bytes = font.table(t)) tables.push_back({make_tag(t), {bytes->begin(), bytes->end()}});
  }
  {
    // Version 3 of this table carries no glyph names, which would no longer fit the new numbers.
    // The first fields are kept from the source and the memory hints are cleared.
    std::vector<std::uint8_t> post(32, 0);
    if (const auto p = font.table("post"); p && p->size() >= 32) std::copy_n(p->begin(), 32, post.begin());
    put32(post, 0, 0x00030000);
    put32(post, 16, 0);
    put32(post, 20, 0);
    put32(post, 24, 0);
    put32(post, 28, 0);
    tables.push_back({make_tag("post"), std::move(post)});
  }
  // Readers may search the directory by binary search, so it must be in ascending tag order.
  std::sort(tables.begin(), tables.end(), [](const Out& a, const Out& b) { return a.tag < b.tag; });

  const auto n = static_cast<std::uint16_t>(tables.size());
  std::uint16_t entry_selector = 0;
  while ((2u << entry_selector) <= n) ++entry_selector;
  // For 10 tables the selector is 3, the search range 8 * 16 = 128 and the remainder written below
  // 160 - 128 = 32.
  const auto search_range = static_cast<std::uint16_t>((1u << entry_selector) * 16);
  std::vector<std::uint8_t> out;
  append32(out, 0x00010000);
  append16(out, n);
  append16(out, search_range);
  append16(out, entry_selector);
  append16(out, static_cast<std::uint16_t>(n * 16 - search_range));
  const std::size_t directory = out.size();
  // Room for the directory is made first so that table offsets are final when written; the entries
  // are filled in as the tables follow.
  out.resize(directory + std::size_t{n} * 16);
  std::size_t head_at = 0;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const auto& t = tables[i];
    const std::size_t at = out.size();
    if (t.tag == make_tag("head")) head_at = at;
    out.insert(out.end(), t.data.begin(), t.data.end());
    while (out.size() % 4 != 0) out.push_back(0);
    const std::size_t entry = directory + i * 16;
    put32(out, entry, t.tag);
    put32(out, entry + 4, checksum(t.data));
    put32(out, entry + 8, static_cast<std::uint32_t>(at));
    // The length leaves out the padding. The checksum agrees either way, since the padding is
    // zeros.
    put32(out, entry + 12, static_cast<std::uint32_t>(t.data.size()));
  }
  // Computed last, over the finished file with this field still 0, so that the whole file then
  // sums to 0xB1B0AFBA.
  put32(out, head_at + 8, 0xB1B0AFBAu - checksum(out));
  return out;
}

}  // namespace orvanel::truetype
