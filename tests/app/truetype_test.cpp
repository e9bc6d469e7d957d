/*
 * The tests run font bytes through Font::parse, query the resulting font for names, metrics,
 * glyphs and advances, and cut subsets from it. The bytes come from the embedded report font or
 * from small fonts that tiny_font builds with chosen glyphs, maps and table versions. FreeType
 * serves as a second reader, so lookups and subset outlines are compared with an independent
 * result. For a subset, a GlyphRemapper is first fed the wanted glyphs; subset() may then append
 * components to it, so old_ids() gives the final numbering only after that call.
 */
#include "orvanel/app/truetype.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "freetype_face.hpp"
#include "orvanel/app/pdf_report.hpp"
#include "tiny_font.hpp"

namespace orvanel::truetype {
namespace {

using test::FreeTypeFace;

// A failed load is reported with EXPECT because the fatal ASSERT macros return void and cannot be
// used in a function that returns a reference.
const std::vector<std::uint8_t>& report_font() {
  const auto& font = pdf_report::embedded_font();
  EXPECT_TRUE(font.has_value()) << font.error();
  return *font;
}

TEST(TrueTypeFont, ReadsTheReportFontsNamesAndMetrics) {
  const auto font = Font::parse(report_font());
  ASSERT_TRUE(font.has_value()) << font.error();
  EXPECT_EQ(font->family(), "Noto Sans SC");
  // rfind with start 0 can match only at the beginning, so this is a prefix test and text after
  // the version number is accepted.
  EXPECT_EQ(font->version().rfind("Version 2.004", 0), 0u) << font->version();
  EXPECT_EQ(font->units_per_em(), 1000);
  EXPECT_EQ(font->x_min(), -1002);
  EXPECT_EQ(font->y_min(), -1048);
  EXPECT_EQ(font->x_max(), 2928);
  EXPECT_EQ(font->y_max(), 1808);
  EXPECT_EQ(font->ascender(), 1160);
  EXPECT_EQ(font->descender(), -288);
  EXPECT_EQ(font->cap_height(), std::optional<std::int16_t>(733));
  EXPECT_EQ(font->glyph_count(), 30898);
  // A character the font does not map gives an empty optional rather than glyph 0, so a caller can
  // tell it from a real glyph.
  EXPECT_FALSE(font->glyph_for(0xFFFD).has_value());
  EXPECT_FALSE(font->glyph_for(U'\t').has_value());
  EXPECT_FALSE(font->glyph_for(0x1F600).has_value());  // an emoji
  EXPECT_TRUE(font->glyph_for(0x20087).has_value());   // above U+FFFF, from the format-12 map
  EXPECT_TRUE(font->glyph_for(U'?').has_value());
}

// FreeType reads the same character map and advances.
TEST(TrueTypeFont, LookupsAgreeWithFreeType) {
  const auto& bytes = report_font();
  const FreeTypeFace ft(bytes);
  ASSERT_NE(ft.face(), nullptr);
  const auto font = Font::parse(bytes);
  ASSERT_TRUE(font.has_value());
  for (const char32_t c : {U'A', U'z', U' ', U'?', U'中', U'文', U'。', char32_t{0x20087}, char32_t{0x4E00}}) {
    // FreeType answers 0 for an unmapped character. The assertion below keeps a missing character
    // from being compared as if it were a glyph.
    const FT_UInt expected = FT_Get_Char_Index(ft.face(), c);
    ASSERT_NE(expected, 0u);
    EXPECT_EQ(font->glyph_for(c), std::optional<std::uint16_t>(expected)) << std::hex << std::uint32_t{c};
    const auto outline = ft.outline(expected);
    ASSERT_TRUE(outline.has_value());
    EXPECT_EQ(font->advance(static_cast<std::uint16_t>(expected)), std::optional<std::uint16_t>(outline->advance));
  }
}

TEST(TrueTypeFont, RefusesDamagedFiles) {
  // The non-empty cases are bare 12-byte headers: four bytes of file type, then a big-endian table
  // count. A count of 9 needs 9 * 16 = 144 more bytes of directory, which the file lacks, while a
  // count of 0 passes that check and fails on the first required table.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"empty", {}, "font file too short"},
      {"CFF outlines", {'O', 'T', 'T', 'O', 0, 0, 0, 0, 0, 0, 0, 0}, "font has CFF outlines, not TrueType outlines"},
      {"unknown", {'w', 'O', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0}, "not a TrueType font"},
      {"directory past the end", {0, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0}, "table directory outside the file"},
      {"no tables", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "missing head table"},
  };
  for (const auto& c : cases) {
    const auto font = Font::parse(c.bytes);
    ASSERT_FALSE(font.has_value()) << c.name;
    EXPECT_EQ(font.error(), c.error) << c.name;
  }
  auto cut = test::tiny_font({.glyphs = {{}, {}}, .cmap = {{U'A', 1}}});
  cut.resize(cut.size() - 40);  // the last tables now end past the file
  EXPECT_FALSE(Font::parse(cut).has_value());
}

// Damaged fonts are refused or read within their bytes (the sanitizers
// watch): every byte of a small font set to several values in turn, then
// every lookup and a subset of every glyph.
TEST(TrueTypeFont, DamagedBytesStayWithinTheFile) {
  for (const int format : {4, 12}) {
    // Glyph 2 is built from glyphs 1 and 3, so damage also reaches component indices, which
    // subset() has to follow.
    const auto good = test::tiny_font({.glyphs = {{}, {.advance = 300}, {.components = {1, 3}}, {}},
                                       .cmap = {{U'A', 1}, {U'B', 2}, {U'中', 3}},
                                       .cmap_format = format});
    for (std::size_t at = 0; at < good.size(); ++at) {
      // The values cover zero, one, both sides of the sign bit and all bits set, so counts and
      // offsets become tiny, huge or negative when read as signed.
      for (const std::uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
        // A copy of exactly the file's size, so that a read past it is caught.
        auto damaged = std::make_unique<std::uint8_t[]>(good.size());
        std::copy(good.begin(), good.end(), damaged.get());
        damaged[at] = value;
        const auto font = Font::parse(std::span<const std::uint8_t>(damaged.get(), good.size()));
        // Refusal is a valid outcome here; only a font that still parses goes on to the lookups.
        if (!font) continue;
        GlyphRemapper remapper;
        // Beside the three mapped characters come an unmapped one, the last code a format 4 map
        // can hold, and one beyond 16 bits.
        for (const char32_t c : {U'A', U'B', U'中', U'?', char32_t{0xFFFF}, char32_t{0x20087}}) {
          if (const auto g = font->glyph_for(c)) {
            (void)font->advance(*g);
            (void)font->glyph_data(*g);
            remapper.remap(*g);
          }
        }
        // A damaged glyph count can be as high as 65535, so the loop stops at 8. The undamaged
        // font has four glyphs; ids 4 to 7 are tried only when damage raised the count.
        for (std::uint16_t g = 0; g < std::min<std::uint16_t>(font->glyph_count(), 8); ++g) remapper.remap(g);
        (void)subset(*font, remapper);
      }
    }
  }
}

TEST(TrueTypeFont, ReadsFaceZeroOfACollection) {
  const auto face = test::tiny_font({.glyphs = {{}, {.advance = 321}}, .cmap = {{U'A', 1}}});
  // "ttcf", version 1, one face at offset 16; the face's table offsets move by 16.
  std::vector<std::uint8_t> ttc = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
  // Offsets are read from the untouched face and written to this copy. They count from the start
  // of the file, so putting 16 bytes in front makes each of them 16 too small.
  std::vector<std::uint8_t> shifted = face;
  const std::size_t tables = (std::size_t{face[4]} << 8) | face[5];
  for (std::size_t i = 0; i < tables; ++i) {
    // Directory records follow the 12-byte header, 16 bytes apiece, with the offset after a 4-byte
    // tag and a 4-byte checksum. For table 1 that is 12 + 16 + 8 = 36.
    const std::size_t at = 12 + i * 16 + 8;
    std::uint32_t off = (std::uint32_t{face[at]} << 24) | (std::uint32_t{face[at + 1]} << 16) |
                        (std::uint32_t{face[at + 2]} << 8) | face[at + 3];
    off += 16;
    // Stores the offset big-endian: k = 0 takes the top byte with a shift of 24, k = 3 the lowest
    // with a shift of 0.
    for (int k = 0; k < 4; ++k)
      shifted[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(off >> (24 - 8 * k));
  }
  ttc.insert(ttc.end(), shifted.begin(), shifted.end());
  const auto font = Font::parse(ttc);
  ASSERT_TRUE(font.has_value()) << font.error();
  EXPECT_EQ(font->glyph_for(U'A'), std::optional<std::uint16_t>(1));
  EXPECT_EQ(font->advance(1), std::optional<std::uint16_t>(321));
}

TEST(TrueTypeFont, BothCharacterMapFormatsAnswerTheSame) {
  // The font has glyphs 0 to 3, so the map entry for Z points outside it and must be answered like
  // an unmapped character in either format.
  for (const int format : {4, 12}) {
    const auto bytes = test::tiny_font(
        {.glyphs = {{}, {}, {}, {}}, .cmap = {{U'A', 3}, {U'B', 1}, {U'中', 2}, {U'Z', 7}}, .cmap_format = format});
    const auto font = Font::parse(bytes);
    ASSERT_TRUE(font.has_value()) << font.error();
    EXPECT_EQ(font->glyph_for(U'A'), std::optional<std::uint16_t>(3)) << format;
    EXPECT_EQ(font->glyph_for(U'B'), std::optional<std::uint16_t>(1)) << format;
    EXPECT_EQ(font->glyph_for(U'中'), std::optional<std::uint16_t>(2)) << format;
    EXPECT_FALSE(font->glyph_for(U'C').has_value()) << format;
    EXPECT_FALSE(font->glyph_for(U'Z').has_value()) << format << ": glyph 7 is past the glyph count";
    EXPECT_FALSE(font->glyph_for(0x20087).has_value()) << format;
  }
}

TEST(TrueTypeFont, AdvancesPastTheFullMetricsRepeatTheLast) {
  const auto bytes = test::tiny_font(
      {.glyphs = {{.advance = 100}, {.advance = 200}, {.advance = 999}}, .cmap = {}, .number_of_hmetrics = 2});
  const auto font = Font::parse(bytes);
  ASSERT_TRUE(font.has_value()) << font.error();
  // With two full metrics, glyph 1 is the last to have its own advance. Glyph 2 repeats that 200,
  // and the 999 asked for it must not appear.
  EXPECT_EQ(font->advance(1), std::optional<std::uint16_t>(200));
  EXPECT_EQ(font->advance(2), std::optional<std::uint16_t>(200));
  EXPECT_EQ(font->cap_height(), std::optional<std::int16_t>(700));
  // The cap height field came with version 2 of the OS/2 table, so a version 1 table leaves it
  // empty and the font still parses.
  const auto old_os2 = Font::parse(test::tiny_font({.glyphs = {{}}, .cmap = {}, .os2_version = 1}));
  ASSERT_TRUE(old_os2.has_value());
  EXPECT_FALSE(old_os2->cap_height().has_value());
}

// New id 0 stays with glyph 0, so the first other glyph gets 1. A glyph seen before keeps its
// number: 900 gives 1, 5 gives 2, and 900 gives 1 again. old_ids() is the reverse table, indexed
// by new id.
TEST(GlyphRemapper, NumbersGlyphsByFirstReach) {
  GlyphRemapper r;
  EXPECT_EQ(r.remap(900), std::optional<std::uint16_t>(1));
  EXPECT_EQ(r.remap(5), std::optional<std::uint16_t>(2));
  EXPECT_EQ(r.remap(900), std::optional<std::uint16_t>(1));
  EXPECT_EQ(r.remap(0), std::optional<std::uint16_t>(0));
  EXPECT_EQ(r.old_ids(), (std::vector<std::uint16_t>{0, 900, 5}));
  GlyphRemapper full;
  // The counter is 32 bits wide because a 16-bit one would wrap to 0 and never end the loop. The
  // 65535 glyphs added plus glyph 0 fill the whole 16-bit id range, and a known glyph must still
  // be found then.
  for (std::uint32_t g = 1; g <= 0xFFFF; ++g) ASSERT_TRUE(full.remap(static_cast<std::uint16_t>(g)).has_value());
  EXPECT_EQ(full.old_ids().size(), 65536u);
  EXPECT_EQ(full.remap(0xFFFF), std::optional<std::uint16_t>(0xFFFF));
}

// The subset keeps the remapper's order, not the font's: letters whose font
// glyphs run downwards come out with outlines and advances of their own.
TEST(TrueTypeSubset, EachSubsetGlyphIsTheOriginalItStandsFor) {
  const auto& bytes = report_font();
  const auto font = Font::parse(bytes);
  ASSERT_TRUE(font.has_value());
  GlyphRemapper remapper;
  std::vector<std::uint16_t> originals;
  // The second z must not take a new number, so seven characters give six glyphs.
  for (const char32_t c : {U'z', U'q', U'B', U'中', U'A', U'z', char32_t{0x20087}}) {
    const auto g = font->glyph_for(c);
    ASSERT_TRUE(g.has_value());
    originals.push_back(*g);
    remapper.remap(*g);
  }
  ASSERT_GT(originals[0], originals[2]) << "the letters must not be in ascending glyph order";
  const auto sub = subset(*font, remapper);
  ASSERT_TRUE(sub.has_value()) << sub.error().message;
  ASSERT_EQ(remapper.old_ids().size(), 7u);  // .notdef and six distinct glyphs

  FreeTypeFace full(bytes), small(*sub);
  ASSERT_NE(full.face(), nullptr);
  ASSERT_NE(small.face(), nullptr) << "FreeType refuses the subset";
  EXPECT_EQ(small.face()->num_glyphs, 7);
  EXPECT_EQ(small.face()->units_per_EM, 1000);
  EXPECT_STREQ(small.face()->family_name, "Noto Sans SC");
  // The index is the subset's glyph id and old_ids()[i] the font's, so an outline or advance
  // stored under the wrong id shows as a mismatch.
  for (std::size_t i = 0; i < remapper.old_ids().size(); ++i) {
    const auto want = full.outline(remapper.old_ids()[i]);
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(small.outline(static_cast<FT_UInt>(i)), want) << "subset glyph " << i;
  }
  // The whole file's checksum is the fixed value the head table adjusts for.
  std::uint32_t sum = 0;
  std::vector<std::uint8_t> padded = *sub;
  // The sum runs over 4-byte words, so the length is rounded up with zeros: 10 bytes become 13 / 4
  // * 4 = 12. Unsigned addition wraps modulo 2^32, as the checksum requires.
  padded.resize((padded.size() + 3) / 4 * 4, 0);
  for (std::size_t i = 0; i < padded.size(); i += 4) {
    sum += (std::uint32_t{padded[i]} << 24) | (std::uint32_t{padded[i + 1]} << 16) |
           (std::uint32_t{padded[i + 2]} << 8) | padded[i + 3];
  }
  EXPECT_EQ(sum, 0xB1B0AFBAu);
}

// A composite glyph brings its components along, numbered after the
// document's glyphs, with its component indices rewritten to them.
TEST(TrueTypeSubset, CompositeGlyphsPointAtTheirRenumberedComponents) {
  const auto bytes = test::tiny_font({.glyphs = {{}, {}, {}, {.advance = 700}, {.advance = 800, .components = {3, 1}}},
                                      .cmap = {{U'A', 4}, {U'B', 2}}});
  const auto font = Font::parse(bytes);
  ASSERT_TRUE(font.has_value()) << font.error();
  GlyphRemapper remapper;
  // B reaches glyph 2 first and A glyph 4 next, so they become 1 and 2. Components 3 and 1 are not
  // asked for here; subset() appends them as 3 and 4.
  remapper.remap(*font->glyph_for(U'B'));
  remapper.remap(*font->glyph_for(U'A'));
  const auto sub = subset(*font, remapper);
  ASSERT_TRUE(sub.has_value()) << sub.error().message;
  EXPECT_EQ(remapper.old_ids(), (std::vector<std::uint16_t>{0, 2, 4, 3, 1}));
  FreeTypeFace ft(*sub);
  ASSERT_NE(ft.face(), nullptr);
  EXPECT_EQ(ft.face()->num_glyphs, 5);
  // FT_LOAD_NO_RECURSE keeps the composite as a list of components instead of merging their
  // outlines, which is what makes the subglyph records readable. FT_LOAD_NO_SCALE leaves values in
  // font units.
  ASSERT_EQ(FT_Load_Glyph(ft.face(), 2, FT_LOAD_NO_SCALE | FT_LOAD_NO_RECURSE), 0);
  ASSERT_EQ(ft.face()->glyph->num_subglyphs, 2u);
  const std::uint16_t expected_components[] = {3, 4};  // font glyphs 3 and 1
  for (FT_UInt i = 0; i < 2; ++i) {
    FT_Int index = 0, arg1 = 0, arg2 = 0;
    FT_UInt flags = 0;
    FT_Matrix matrix{};
    ASSERT_EQ(FT_Get_SubGlyph_Info(ft.face()->glyph, i, &index, &flags, &arg1, &arg2, &matrix), 0);
    EXPECT_EQ(index, expected_components[i]);
  }
  // Loaded again without the no-recurse flag, so the advance is that of the finished glyph: 800
  // for the composite itself and 700 for its first component.
  ASSERT_EQ(FT_Load_Glyph(ft.face(), 2, FT_LOAD_NO_SCALE), 0);
  EXPECT_EQ(ft.face()->glyph->metrics.horiAdvance, 800);
  ASSERT_EQ(FT_Load_Glyph(ft.face(), 3, FT_LOAD_NO_SCALE), 0);
  EXPECT_EQ(ft.face()->glyph->metrics.horiAdvance, 700);
  const auto outline = ft.outline(2);
  ASSERT_TRUE(outline.has_value());
  EXPECT_EQ(outline->contour_ends.size(), 2u);  // both triangles
}

}  // namespace
}  // namespace orvanel::truetype
