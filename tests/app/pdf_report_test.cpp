/*
 * Builds report PDFs and compares their objects with literal text, then hands the files to
 * external PDF tools that must read the same text from each page. Most builder tests follow one
 * path: build, split the bytes by the cross-reference table, compare single objects, check with
 * the tools. Object numbers follow from the page count p: 1 is the catalog, 2 the page tree, then
 * a page and its content in turn, then the image if there is one, then six font objects starting
 * at F. The last tests exercise the parts alone: font cache, gunzip, line wrapping, CID encoding
 * and object text.
 */
#include "orvanel/app/pdf_report.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <thread>

#include "freetype_face.hpp"
#include "orvanel/application/jpeg.hpp"
#include "pdf_tools.hpp"
#include "tiny_font.hpp"

namespace orvanel::pdf_report {
namespace {

using Lines = std::vector<std::string>;
using Pages = std::vector<Lines>;

// The blocks that map CIDs to characters go between these two strings. A report without text has
// no blocks, so they then stand back to back.
const std::string kToUnicodeBegin =
    "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo << /Registry (Adobe) /Ordering "
    "(UCS) /Supplement 0 >> def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> "
    "<FFFF>\nendcodespacerange\n";
const std::string kToUnicodeEnd = "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

// No line break is added before "endstream": data that should end with one must bring it, and it
// then counts in /Length.
std::string stream(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "endstream";
}

// Every PDF a test makes goes through the PDF tools.
void expect_tools_accept(const std::vector<std::uint8_t>& pdf, const Pages& pages) {
  // Missing tools are a failure and not a skip. FAIL returns from this helper only, so the calling
  // test goes on to its next statement.
  if (const auto missing = test::missing_pdf_tools(); !missing.empty()) {
    FAIL() << "PDF tools not installed (scripts/install-deps installs them): " << missing.front();
  }
  for (const auto& problem : test::check_pdf(pdf, pages)) ADD_FAILURE() << problem;
}

// The file split by its cross-reference table: each object's content, index =
// object number. The layout around the objects is checked on the way.
std::vector<std::string> split_objects(const std::vector<std::uint8_t>& bytes) {
  const std::string pdf(bytes.begin(), bytes.end());
  // The four bytes above 127 in the second line mark the file as binary for programs that would
  // otherwise treat it as text.
  EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  const auto startxref = pdf.rfind("startxref\n");
  EXPECT_NE(startxref, std::string::npos);
  const std::size_t xref = std::stoul(pdf.substr(startxref + 10));
  EXPECT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
  // The number after "xref\n0 " counts entry 0 too, so a file with ten objects says 11 here and
  // its objects are 1 to 10.
  const std::size_t size = std::stoul(pdf.substr(xref + 7));
  EXPECT_EQ(pdf.compare(xref, 7, "xref\n0 "), 0);
  // The search starts behind "xref\n" and so finds the end of the line with the count; the entries
  // begin right after it.
  std::size_t at = pdf.find('\n', xref + 5) + 1;
  EXPECT_EQ(pdf.substr(at, 20), "0000000000 65535 f \n");
  at += 20;
  std::vector<std::size_t> offsets(size, 0);
  // Each entry is exactly 20 bytes: ten digits of offset, a space, five digits of generation, a
  // space, the letter, a space and a line feed. That fixed size is what lets the loop step without
  // searching.
  for (std::size_t n = 1; n < size; ++n, at += 20) {
    const std::string entry = pdf.substr(at, 20);
    EXPECT_EQ(entry.substr(10), " 00000 n \n") << n;
    offsets[n] = std::stoul(entry.substr(0, 10));
    const std::string head = std::to_string(n) + " 0 obj\n";
    EXPECT_EQ(pdf.compare(offsets[n], head.size(), head), 0) << "xref entry " << n;
  }
  // The whole rest of the file is compared, so nothing may follow the end marker.
  EXPECT_EQ(pdf.substr(at), "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" +
                                std::to_string(xref) + "\n%%EOF\n");
  std::vector<std::string> objects(size);
  for (std::size_t n = 1; n < size; ++n) {
    // 7 is the length of " 0 obj\n", which follows the object's number.
    const std::size_t begin = offsets[n] + std::to_string(n).size() + 7;
    // An object ends where the next one starts, or at the table for the last one, less the 8 bytes
    // of "\nendobj\n". The check below therefore also shows that objects lie in ascending order
    // with no gap. Slot 0 stays empty, so the result's size is the number of objects plus one.
    const std::size_t end = (n + 1 < size ? offsets[n + 1] : xref) - 8;
    EXPECT_EQ(pdf.compare(end, 8, "\nendobj\n"), 0) << n;
    objects[n] = pdf.substr(begin, end - begin);
  }
  return objects;
}

// The advance in thousandths of an em, as FreeType reads the report font
// (1000 units per em).
std::uint32_t freetype_width(char32_t c) {
  const test::FreeTypeFace face(*embedded_font());
  // A character the font lacks gets index 0, so the outline looked up is then that of .notdef.
  const auto outline = face.outline(FT_Get_Char_Index(face.face(), c));
  return outline ? static_cast<std::uint32_t>(outline->advance) : 0;
}

// The pixels are a fixed pattern, wrapped to a byte, so each run encodes the same picture.
// Widening the width first keeps the product from being computed in 32 bits.
std::vector<std::uint8_t> jpeg_of(std::uint32_t width, std::uint32_t height) {
  RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7 / 3);
  return jpeg::encode(image, 88).value();
}

std::vector<std::uint8_t> build(std::string_view title, const Lines& lines,
                                const std::optional<EvidenceImage>& image = std::nullopt) {
  auto pdf = build_text_pdf(title, lines, image);
  // The message is evaluated only when the check fails, which matters because error() may not be
  // called on a result that holds a value.
  EXPECT_TRUE(pdf.has_value()) << pdf.error().message;
  return pdf.value_or(std::vector<std::uint8_t>{});
}

// Checks an embedded font program by its frame. The dictionary must give the same number for
// /Length and /Length1, because the program is stored without a filter. The line feed before
// "endstream" is not part of that number, unlike in the streams that stream() writes.
void expect_font_file(const std::string& object) {
  const auto stream_at = object.find(">>\nstream\n");
  ASSERT_NE(stream_at, std::string::npos);
  const std::size_t data = stream_at + 10;
  // Guards the subtraction below, which is unsigned and would wrap to a huge length for an object
  // that is too short.
  ASSERT_GE(object.size(), data + 10);
  const std::size_t n = object.size() - data - 10;
  EXPECT_EQ(object.substr(0, stream_at + 2),
            "<< /Length " + std::to_string(n) + " /Length1 " + std::to_string(n) + " >>");
  EXPECT_EQ(object.substr(object.size() - 10), "\nendstream");
  // The explicit length is needed because the tag contains zero bytes, at which a plain literal
  // would stop.
  EXPECT_EQ(object.compare(data, 4, std::string("\0\1\0\0", 4)), 0) << "the font program is TrueType";
}

TEST(BuildTextPdf, NoLinesAndNoImageGiveTenObjects) {
  const auto pdf = build("", {});
  const auto o = split_objects(pdf);
  // Ten objects and the unused slot 0. With p = 1 and no image, F is 5.
  ASSERT_EQ(o.size(), 11u);
  EXPECT_EQ(o[1], "<< /Type /Catalog /Pages 2 0 R >>");
  EXPECT_EQ(o[2], "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  EXPECT_EQ(o[3],
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 8 0 R >> >> /Contents 4 0 "
            "R >>");
  // The 50 bytes are 3 + 10 + 10 + 6 + 9 + 9 + 3, one term for each line, with its line feed. An
  // empty title still writes its empty string.
  EXPECT_EQ(o[4], "<< /Length 50 >>\nstream\nBT\n/F1 18 Tf\n50 792 Td\n<> Tj\n/F1 9 Tf\n0 -35 Td\nET\nendstream");
  expect_font_file(o[5]);
  EXPECT_EQ(o[6],
            "<< /Type /FontDescriptor /FontName /NotoSansSCSubset /Flags 4 /FontBBox [-1002 -1048 2928 1808] "
            "/ItalicAngle 0 /Ascent 1160 /Descent -288 /CapHeight 733 /StemV 80 /FontFile2 5 0 R >>");
  EXPECT_EQ(o[7],
            "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /NotoSansSCSubset /CIDSystemInfo << /Registry (Adobe) "
            "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 6 0 R /DW 1000 /W [] /CIDToGIDMap 10 0 R >>");
  EXPECT_EQ(o[8],
            "<< /Type /Font /Subtype /Type0 /BaseFont /NotoSansSCSubset /Encoding /Identity-H /DescendantFonts [7 0 R] "
            "/ToUnicode 9 0 R >>");
  EXPECT_EQ(o[9], stream(kToUnicodeBegin + kToUnicodeEnd));
  // The map has two bytes for each CID, and CID 0 is present even without text, hence the length
  // 2. 34 is the size of the whole object, given because of the zero bytes.
  EXPECT_EQ(o[10], std::string("<< /Length 2 >>\nstream\n\0\0endstream", 34));
  expect_tools_accept(pdf, {{}});
}

// The embedded program draws what the text says: through the CIDToGIDMap each
// CID's subset glyph is the full font's glyph of its character, for letters
// whose glyphs are not in ascending order, a repeated one and two that share a
// glyph.
TEST(BuildTextPdf, EachCidDrawsTheGlyphOfItsCharacter) {
  const std::u32string title = U"zqB中Az\u2F00\u4E00";  // U+2F00 and U+4E00 share a glyph
  std::string utf8;
  for (const char32_t c : title) truetype::append_utf8(utf8, c);
  const auto pdf = build(utf8, {});
  const auto o = split_objects(pdf);
  ASSERT_EQ(o.size(), 11u);
  const auto data = o[5].find(">>\nstream\n") + 10;
  // The 10 bytes cut from the end are "\nendstream".
  const std::vector<std::uint8_t> program(o[5].begin() + static_cast<std::ptrdiff_t>(data), o[5].end() - 10);
  // Here 7 bytes of "stream\n" go in front and only the 9 of "endstream" at the end, since no line
  // feed separates the map from it.
  const std::string map = o[10].substr(o[10].find("stream\n") + 7, o[10].size() - o[10].find("stream\n") - 7 - 9);
  // CIDs are given in order of first appearance, starting at 1. The second z adds nothing, so A
  // gets CID 5.
  const std::vector<char32_t> distinct = {U'z', U'q', U'B', U'中', U'A', 0x2F00, 0x4E00};
  ASSERT_EQ(map.size(), 2 * (distinct.size() + 1));
  test::FreeTypeFace full(*embedded_font()), subset(program);
  ASSERT_NE(subset.face(), nullptr) << "FreeType refuses the embedded program";
  // A precondition on the report font: if the two characters had different glyphs, the counts
  // below would not hold.
  ASSERT_EQ(FT_Get_Char_Index(full.face(), 0x2F00), FT_Get_Char_Index(full.face(), 0x4E00));
  EXPECT_EQ(subset.face()->num_glyphs, 7) << ".notdef and six distinct glyphs";
  for (std::size_t cid = 1; cid <= distinct.size(); ++cid) {
    // Map entries are big-endian. The casts keep a byte of 0x80 or more from being sign-extended
    // when char is signed.
    const auto gid = static_cast<FT_UInt>((static_cast<unsigned char>(map[2 * cid]) << 8) |
                                          static_cast<unsigned char>(map[2 * cid + 1]));
    const auto want = full.outline(FT_Get_Char_Index(full.face(), distinct[cid - 1]));
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(subset.outline(gid), want) << "CID " << cid;
  }
  // Offset 12 is the entry of CID 6, two bytes each. CIDs 6 and 7 both name subset glyph 6, so
  // sharing a glyph does not merge the characters.
  EXPECT_EQ(map.substr(12, 4), std::string("\0\6\0\6", 4)) << "the shared glyph is one subset glyph";
  expect_tools_accept(pdf, {{utf8}});
}

TEST(BuildTextPdf, TwoLettersGetCidsOneAndTwo) {
  const auto pdf = build("AB", {});
  const auto o = split_objects(pdf);
  ASSERT_EQ(o.size(), 11u);
  EXPECT_EQ(o[4], stream("BT\n/F1 18 Tf\n50 792 Td\n<00010002> Tj\n/F1 9 Tf\n0 -35 Td\nET\n"));
  // Each width is written as its own group, CID first. The expected numbers come from FreeType, so
  // the builder's reading of the font is compared with an independent one.
  EXPECT_EQ(o[7],
            "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /NotoSansSCSubset /CIDSystemInfo << /Registry (Adobe) "
            "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 6 0 R /DW 1000 /W [1 [" +
                std::to_string(freetype_width(U'A')) + "] 2 [" + std::to_string(freetype_width(U'B')) +
                "]] /CIDToGIDMap 10 0 R >>");
  EXPECT_EQ(o[9], stream(kToUnicodeBegin + "2 beginbfchar\n<0001> <0041>\n<0002> <0042>\nendbfchar\n" + kToUnicodeEnd));
  // CIDs 0, 1 and 2 map to the same glyph numbers, because the subset's glyphs are numbered in
  // order of first use too.
  EXPECT_EQ(o[10], stream(std::string("\0\0\0\1\0\2", 6)));
  expect_font_file(o[5]);
  expect_tools_accept(pdf, {{"AB"}});
}

// Only body lines are wrapped: a tab in the title is a character without a
// glyph, one in a body line becomes a space.
TEST(BuildTextPdf, ATabInTheTitleFallsBackAndOneInALineIsASpace) {
  const auto pdf = build("A\tB", {"a\tb"});
  const auto o = split_objects(pdf);
  ASSERT_EQ(o.size(), 11u);
  // CIDs run on from the title into the body: A, tab and B are 1 to 3, then a, space and b are 4
  // to 6. The tab in the line is no longer a tab when it gets its CID.
  EXPECT_EQ(o[4], stream("BT\n/F1 18 Tf\n50 792 Td\n<000100020003> Tj\n/F1 9 Tf\n0 -35 Td\n<000400050006> Tj\n0 -12 "
                         "Td\nET\n"));
  EXPECT_EQ(o[9], stream(kToUnicodeBegin +
                         "6 beginbfchar\n<0001> <0041>\n<0002> <FFFD>\n<0003> <0042>\n<0004> <0061>\n<0005> "
                         "<0020>\n<0006> <0062>\nendbfchar\n" +
                         kToUnicodeEnd));
  // The literal is split before the B because a hex escape takes as many hex digits as follow, and
  // B is one.
  expect_tools_accept(pdf, {{"A\xEF\xBF\xBD"
                             "B",
                             "a b"}});
}

TEST(BuildTextPdf, SixtyLinesAndATallImageGiveTwoTextPagesAndAnImagePage) {
  Lines lines;
  for (int i = 1; i <= 60; ++i) lines.push_back(std::to_string(i));
  const auto jpeg = jpeg_of(1000, 2000);
  const auto pdf = build("T", lines, EvidenceImage{jpeg, 1000, 2000});
  const auto o = split_objects(pdf);
  // Two objects, three pages with their contents (3 to 8), the image as 9 and the font objects 10
  // to 15.
  ASSERT_EQ(o.size(), 16u);  // p = 3, F = 10
  EXPECT_EQ(o[2], "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>");
  EXPECT_EQ(o[3],
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 13 0 R >> >> /Contents 4 "
            "0 R >>");
  EXPECT_EQ(o[5],
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 13 0 R >> >> /Contents 6 "
            "0 R >>");
  EXPECT_EQ(o[7],
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 13 0 R >> /XObject << "
            "/Im1 9 0 R >> >> /Contents 8 0 R >>");
  // Digits get CIDs 2 (for "1") to 10 (for "9") and 11 (for "0").
  std::string first = "BT\n/F1 18 Tf\n50 792 Td\n<0001> Tj\n/F1 9 Tf\n0 -35 Td\n";
  // Indexed by the digit's value. Zero comes last because it first appears in "10", after 1 to 9
  // have their CIDs.
  const char* digit_cid[] = {"000B", "0002", "0003", "0004", "0005", "0006", "0007", "0008", "0009", "000A"};
  for (int i = 1; i <= 59; ++i) {
    std::string hex;
    for (const char c : std::to_string(i)) hex += digit_cid[c - '0'];
    first += "<" + hex + "> Tj\n0 -12 Td\n";
  }
  EXPECT_EQ(o[4], stream(first + "ET\n"));
  // The title is repeated on the second text page, with the same CID, and the layout starts again
  // from the top.
  EXPECT_EQ(o[6], stream("BT\n/F1 18 Tf\n50 792 Td\n<0001> Tj\n/F1 9 Tf\n0 -35 Td\n<0007000B> Tj\n0 -12 Td\nET\n"));
  // "T - Evidence Image": T 1, then space 12, "-" 13, E 14, v 15, i 16, d 17, e 18, n 19, c 20, I 21, m 22, a 23, g 24.
  EXPECT_EQ(o[8], stream("BT\n/F1 18 Tf\n50 792 Td\n<0001000C000D000C000E000F0010001100120013001400120"
                         "00C0015001600170018"
                         "0012> Tj\nET\nq\n325.000 0 0 650.000 135.000 75.000 cm\n/Im1 Do\nQ\n"));
  // The JPEG goes in byte for byte, as DCTDecode takes it; the line feed before "endstream" is
  // outside the length.
  EXPECT_EQ(o[9],
            "<< /Type /XObject /Subtype /Image /Width 1000 /Height 2000 /ColorSpace /DeviceRGB "
            "/BitsPerComponent 8 /Filter /DCTDecode /Length " +
                std::to_string(jpeg.size()) + " >>\nstream\n" + std::string(jpeg.begin(), jpeg.end()) + "\nendstream");
  expect_font_file(o[10]);
  // From here on the references among the font objects are checked, as they shift with the number
  // of pages and the image.
  EXPECT_NE(o[11].find("/FontFile2 10 0 R >>"), std::string::npos);
  EXPECT_NE(o[12].find("/FontDescriptor 11 0 R /DW 1000"), std::string::npos);
  EXPECT_NE(o[12].find("/CIDToGIDMap 15 0 R >>"), std::string::npos);
  EXPECT_NE(o[13].find("/DescendantFonts [12 0 R] /ToUnicode 14 0 R >>"), std::string::npos);
  Lines page1{"T"}, page2{"T", "60"};
  for (int i = 1; i <= 59; ++i) page1.push_back(std::to_string(i));
  expect_tools_accept(pdf, {page1, page2, {"T - Evidence Image"}});
}

TEST(BuildTextPdf, ASmallImageKeepsItsSizeAndIsCentred) {
  const auto jpeg = jpeg_of(100, 100);
  const auto pdf = build("Sq", {"x"}, EvidenceImage{jpeg, 100, 100});
  // S 1, q 2, x 3; then space 4, "-" 5, E 6, v 7, i 8, d 9, e 10, n 11, c 12, I 13, m 14, a 15, g 16.
  const auto o = split_objects(pdf);
  ASSERT_EQ(o.size(), 14u);  // p = 2, F = 8
  // An image that already fits is not enlarged. It lands at (595 - 100) / 2 = 247.5 and at 350,
  // which puts its middle at 400 like that of the tall one.
  EXPECT_EQ(
      o[6],
      stream(
          "BT\n/F1 18 Tf\n50 792 Td\n<0001000200040005000400060007000800090"
          "00A000B000C000A0004000D000E000F0010000A> Tj\nET\nq\n100.000 0 0 100.000 247.500 350.000 cm\n/Im1 Do\nQ\n"));
  expect_tools_accept(pdf, {{"Sq", "x"}, {"Sq - Evidence Image"}});
}

// The CID-to-glyph map is the last object and the ToUnicode map the one before it, whatever the
// number of pages.
std::string tounicode_of(const std::vector<std::uint8_t>& pdf) {
  const auto o = split_objects(pdf);
  return o.size() > 6 ? o[o.size() - 2] : std::string();
}

TEST(BuildTextPdf, MixedChineseAndEnglishTextReadsBack) {
  std::string many;  // 120 distinct characters: more than one ToUnicode block
  for (char32_t c = 0x4E00; c < 0x4E00 + 120; ++c) truetype::append_utf8(many, c);
  const Lines lines = {"检测结果：合格 Result: OK", "Emoji \xF0\x9F\x98\x80 falls back",
                       "Rare \xF0\xA0\x82\x87 character",
                       "The quick brown fox jumps over the lazy dog, and then it jumps over the lazy dog once more, "
                       "because the first jump was not quite high enough for a proper report line.",
                       many};
  const std::string title = "检测报告 Inspection Report";
  const auto pdf = build(title, lines);
  const std::string cmap = tounicode_of(pdf);
  // A block holds at most 100 entries, so a full first block and a second one are expected for
  // this text.
  EXPECT_NE(cmap.find("100 beginbfchar\n"), std::string::npos);
  EXPECT_EQ(cmap.find("beginbfchar", cmap.find("beginbfchar") + 1) != std::string::npos, true);
  EXPECT_NE(cmap.find("> <FFFD>\n"), std::string::npos) << "the emoji is recorded as U+FFFD";
  // 0x20087 - 0x10000 = 0x10087; its upper ten bits are 0x40 and its lower ten 0x87, giving D840
  // and DC87.
  EXPECT_NE(cmap.find("> <D840DC87>\n"), std::string::npos) << "U+20087 as a surrogate pair";
  EXPECT_EQ(cmap.find("<D83DDE00>"), std::string::npos);

  const auto font = truetype::Font::parse(*embedded_font());
  ASSERT_TRUE(font.has_value());
  Lines page{title};
  for (const auto& line : lines) {
    // The expected lines come from wrap_line with the body's size, 9, and the width 495, which is
    // 595 less 50 on each side. This test therefore shows that the wrapped text reads back; where
    // lines break is tested by WrapLine.
    for (auto wrapped : wrap_line(*font, line, 9, 495)) {
      const auto at = wrapped.find("\xF0\x9F\x98\x80");
      // One replacement is enough because the emoji occurs once in the input. The tools see U+FFFD
      // in its place.
      if (at != std::string::npos) wrapped.replace(at, 4, "\xEF\xBF\xBD");
      page.push_back(wrapped);
    }
  }
  // The title accounts for one entry, so this demands at least two lines more than were put in.
  EXPECT_GT(page.size(), lines.size() + 2) << "the long lines wrap";
  expect_tools_accept(pdf, {page});
}

TEST(BuildTextPdf, FailsWithTheFontErrors) {
  // CIDs have 16 bits and 0 is not given to a character, so 65535 distinct characters is the limit
  // and this text is one over it.
  const std::string too_many = [] {
    std::string t;  // 65536 distinct characters, most of them falling back
    for (char32_t c = 0x10000; c < 0x10000 + 65536; ++c) truetype::append_utf8(t, c);
    return t;
  }();
  // Three glyphs with a character map chosen by the case, so a case can leave out both U+FFFD and
  // "?" and have nothing to fall back on.
  const auto tiny_with = [](std::vector<std::pair<char32_t, std::uint16_t>> cmap) {
    return FontBytes(test::tiny_font({.glyphs = {{}, {.advance = 600}, {.advance = 700}}, .cmap = std::move(cmap)}));
  };
  // One case for each step that can fail: unpacking, parsing, choosing the fallback, giving out
  // CIDs. The error code is the same for them, and the message tells the step.
  const struct {
    const char* name;
    FontBytes font;
    std::string title;
    std::string message;
  } cases[] = {
      {"unpacking failed", std::unexpected(std::string("incorrect header check")), "A",
       "decompress embedded report font: incorrect header check"},
      {"not a font", FontBytes(std::vector<std::uint8_t>{1, 2, 3}), "A",
       "parse embedded report font: font file too short"},
      {"no fallback glyph", tiny_with({{U'A', 1}}), "AB", "embedded report font has no usable fallback glyph"},
      {"65536 characters", tiny_with({{U'?', 1}}), too_many, "report uses too many distinct characters"},
  };
  for (const auto& c : cases) {
    const auto pdf = detail::build_text_pdf_with_font(c.font, c.title, {}, std::nullopt);
    ASSERT_FALSE(pdf.has_value()) << c.name;
    EXPECT_EQ(pdf.error(), AppError::fatal("report_pdf_font_failed", c.message)) << c.name;
  }
  // One fewer fits. As body text it wraps onto pages that show it whole: no
  // character has a glyph, each advances half an em and is drawn with the
  // half-em "?".
  const auto last = too_many.substr(0, too_many.size() - 4);
  const FontBytes half_em(test::tiny_font({.glyphs = {{}, {.advance = 500}}, .cmap = {{U'?', 1}}}));
  const auto fits = detail::build_text_pdf_with_font(half_em, "", {last}, std::nullopt);
  ASSERT_TRUE(fits.has_value()) << fits.error().message;
  Pages pages;
  std::string line;
  for (std::size_t i = 0; i < 65535; ++i) {
    line += "\xEF\xBF\xBD";
    // 495 / 4.5 gives 110 characters to a line and a page takes 59 lines. 65535 characters make
    // 595 full lines and one of 85, which fill ten pages and put six lines on an eleventh.
    if (i % 110 == 109 || i == 65534) {
      if (pages.empty() || pages.back().size() == 59) pages.emplace_back();
      pages.back().push_back(line);
      line.clear();
    }
  }
  expect_tools_accept(*fits, pages);
  // The real font: the 65536th character fails before any subsetting.
  const auto real = build_text_pdf(too_many, {}, std::nullopt);
  ASSERT_FALSE(real.has_value());
  EXPECT_EQ(real.error().message, "report uses too many distinct characters");
}

// The fallback prefers U+FFFD's glyph to "?"'s; the character keeps its own
// CID, drawn with the fallback glyph at its width, and reads as U+FFFD.
TEST(BuildTextPdf, MissingCharactersUseTheFallbackGlyph) {
  // X and Y have no glyph. The glyph maps are equal in both cases because subset glyphs are
  // renumbered by use; only the widths show which glyph was taken, 900 for that of U+FFFD and 700
  // for that of "?".
  const struct {
    const char* name;
    std::vector<std::pair<char32_t, std::uint16_t>> cmap;
    std::string gid_map;
    std::string widths;
  } cases[] = {
      {"U+FFFD first",
       {{U'A', 1}, {U'?', 2}, {0xFFFD, 3}},
       std::string("\0\0\0\1\0\2\0\2", 8),
       "1 [500] 2 [900] 3 [900]"},
      {"question mark", {{U'A', 1}, {U'?', 2}}, std::string("\0\0\0\1\0\2\0\2", 8), "1 [500] 2 [700] 3 [700]"},
  };
  for (const auto& c : cases) {
    const FontBytes font(
        test::tiny_font({.glyphs = {{}, {.advance = 500}, {.advance = 700}, {.advance = 900}}, .cmap = c.cmap}));
    const auto pdf = detail::build_text_pdf_with_font(font, "AXY", {}, std::nullopt);
    ASSERT_TRUE(pdf.has_value()) << c.name << ": " << pdf.error().message;
    const auto o = split_objects(*pdf);
    ASSERT_EQ(o.size(), 11u) << c.name;
    EXPECT_EQ(o[10], stream(c.gid_map)) << c.name;
    EXPECT_NE(o[7].find("/W [" + c.widths + "]"), std::string::npos) << c.name << ": " << o[7];
    // X and Y share a glyph but keep CIDs 2 and 3, so each has its own entry here.
    EXPECT_EQ(o[9], stream(kToUnicodeBegin + "3 beginbfchar\n<0001> <0041>\n<0002> <FFFD>\n<0003> <FFFD>\nendbfchar\n" +
                           kToUnicodeEnd))
        << c.name;
    EXPECT_EQ(o[4], stream("BT\n/F1 18 Tf\n50 792 Td\n<000100020003> Tj\n/F1 9 Tf\n0 -35 Td\nET\n")) << c.name;
    expect_tools_accept(*pdf, {{"A\xEF\xBF\xBD\xEF\xBF\xBD"}});
  }
}

TEST(BuildTextPdf, DescriptorMetricsScaleToThousandthsAndFallBackToTheAscender) {
  // 2048 units per em: 800 → 390.625 → 391, -200 → -97.65625 → -98; bbox -50 -100 1500 900.
  const FontBytes font(test::tiny_font(
      {.glyphs = {{}, {.advance = 1024}}, .cmap = {{U'?', 1}}, .units_per_em = 2048, .os2_version = 1}));
  const auto pdf = detail::build_text_pdf_with_font(font, "?", {}, std::nullopt);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().message;
  const auto o = split_objects(*pdf);
  EXPECT_EQ(o[6],
            "<< /Type /FontDescriptor /FontName /NotoSansSCSubset /Flags 4 /FontBBox [-24 -49 732 439] /ItalicAngle 0 "
            "/Ascent 391 /Descent -98 /CapHeight 391 /StemV 80 /FontFile2 5 0 R >>");
  EXPECT_NE(o[7].find("/W [1 [500]]"), std::string::npos) << o[7];
  expect_tools_accept(*pdf, {{"?"}});
}

TEST(FontCache, UnpacksOnceAndKeepsAFailure) {
  // Atomic because the loader may run on any of the threads below; a cache that called it twice
  // should show as a wrong count, not as a data race.
  std::atomic<int> calls = 0;
  FontCache cache([&] {
    ++calls;
    return FontBytes(std::unexpected(std::string("invalid stored block lengths")));
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { (void)cache.get(); });
  for (auto& t : threads) t.join();
  // These calls come after the threads have finished and must get the stored failure. The count of
  // 1 at the end shows that a failure is not tried again.
  for (int i = 0; i < 2; ++i) {
    const auto pdf = detail::build_text_pdf_with_font(cache.get(), "A", {}, std::nullopt);
    ASSERT_FALSE(pdf.has_value());
    EXPECT_EQ(pdf.error(), AppError::fatal("report_pdf_font_failed",
                                           "decompress embedded report font: invalid stored block lengths"));
  }
  EXPECT_EQ(calls, 1);
}

// Packs text in one call. Adding 16 to the window bits makes zlib write a gzip header and trailer
// instead of its own.
std::vector<std::uint8_t> gzip(std::string_view text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives an upper limit, so a single deflate with Z_FINISH can reach the end of the
  // stream; the vector is cut to the real size afterwards.
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(text.size())) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(Gunzip, UnpacksAndReportsDamage) {
  // A long run of one letter packs to a tiny fraction of its size, so the output is far larger
  // than the input suggests.
  const std::string text(200000, 'x');
  const auto packed = gzip(text);
  const auto back = gunzip(packed);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(std::string(back->begin(), back->end()), text);

  auto truncated = packed;
  truncated.resize(truncated.size() / 2);
  EXPECT_EQ(gunzip(truncated), FontBytes(std::unexpected(std::string("gzip data is truncated"))));
  auto bad_header = packed;
  // The first byte of the gzip signature, without which the header is refused.
  bad_header[0] = 0;
  EXPECT_EQ(gunzip(bad_header), FontBytes(std::unexpected(std::string("incorrect header check"))));
  auto bad_crc = packed;
  // A gzip file ends with four bytes of CRC and four of length, so the sixth byte from the end is
  // inside the CRC. Flipping its bits always changes it.
  bad_crc[bad_crc.size() - 6] ^= 0xFF;
  EXPECT_EQ(gunzip(bad_crc), FontBytes(std::unexpected(std::string("incorrect data check"))));
}

TEST(EmbeddedFont, IsTheReportFontAndStaysTheSameBytes) {
  const auto& first = embedded_font();
  ASSERT_TRUE(first.has_value()) << first.error();
  // The same address both times: the font is handed out by reference and not unpacked into a new
  // object for each call.
  EXPECT_EQ(&embedded_font(), &first);
  EXPECT_TRUE(truetype::Font::parse(*first).has_value());
}

// A font where every glyph is half an em wide (4.5 pt at 9 pt), "W" is a full
// em (9 pt) and "M" is 60 em wide (540 pt, wider than a line).
const truetype::Font& wrap_font() {
  // The bytes are static like the font parsed from them and are declared first, so they are ready
  // before parsing and live as long as the font.
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::pair<char32_t, std::uint16_t>> cmap;
    for (char32_t c = U' '; c <= U'~'; ++c) cmap.emplace_back(c, c == U'W' ? 2 : c == U'M' ? 3 : 1);
    return test::tiny_font({.glyphs = {{}, {.advance = 500}, {.advance = 1000}, {.advance = 60000}}, .cmap = cmap});
  }();
  static const auto font = truetype::Font::parse(bytes).value();
  return font;
}

TEST(WrapLine, NormalisesAndBreaksGreedily) {
  const std::string a110(110, 'a');  // 110 × 4.5 = 495: fits exactly
  // Spaces count towards the width. In the case with 60, 40 and 20 letters, the first two words
  // and their spaces take 102 places, eight of the c fit and the ninth would be the 111th, so the
  // line ends after the last space and the c move on together. Without a space the break comes
  // right before the character that does not fit. An M is wider than a line and gets one to
  // itself, with no empty line before it when it comes first.
  const struct {
    const char* name;
    std::string text;
    Lines lines;
  } cases[] = {
      {"empty", "", {""}},
      {"tab", "a\tb", {"a b"}},
      {"CR LF", "one\r\ntwo", {"one", "two"}},
      {"lone CR", "one\rtwo", {"one", "two"}},
      {"trailing LF", "one\n", {"one", ""}},
      {"empty pieces", "\n\n", {"", "", ""}},
      {"exactly the width", a110, {a110}},
      {"one more character", a110 + "b", {a110, "b"}},
      {"breaks after the last space",
       std::string(60, 'a') + " " + std::string(40, 'b') + " " + std::string(20, 'c'),
       {std::string(60, 'a') + " " + std::string(40, 'b') + " ", std::string(20, 'c')}},
      {"the carried characters are measured again",
       std::string(100, 'a') + " " + std::string(100, 'b') + " " + std::string(100, 'c'),
       {std::string(100, 'a') + " ", std::string(100, 'b') + " ", std::string(100, 'c')}},
      {"wide letters", std::string(55, 'W') + "WW", {std::string(55, 'W'), "WW"}},
      // No glyph: half an em (4.5 pt) like the rest here.
      {"characters without glyphs",
       std::string(109, 'a') + "\xE4\xB8\xAD" + "b",
       {std::string(109, 'a') + "\xE4\xB8\xAD", "b"}},
      {"over-wide character", "aMb", {"a", "M", "b"}},
      {"over-wide character first", "Mab", {"M", "ab"}},
      {"a space past the width starts the next line", std::string(110, 'a') + " b", {std::string(110, 'a'), " b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_line(wrap_font(), c.text, 9, 495), c.lines) << c.name;
}

TEST(EncodeText, UsesTheCidOrTheFallbackCids) {
  // Each character becomes four hex digits, padded with zeros. Z is not in the maps: U+FFFD's CID
  // is tried first, then that of "?", and 0 is written when neither exists.
  const struct {
    const char* name;
    CidMap cids;
    std::string text;
    std::string hex;
  } cases[] = {
      {"known", {{U'A', 1}, {U'中', 0x1AB}}, "A中A", "000101AB0001"},
      {"U+FFFD first", {{U'A', 1}, {U'?', 2}, {0xFFFD, 3}}, "AZ", "00010003"},
      {"question mark", {{U'A', 1}, {U'?', 2}}, "AZ", "00010002"},
      {"nothing to fall back on", {{U'A', 1}}, "AZ", "00010000"},
      {"above U+FFFF is one character", {{0x20087, 0xFFFF}}, "\xF0\xA0\x82\x87", "FFFF"},
      {"empty", {}, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_text(c.cids, c.text), c.hex) << c.name;
}

TEST(Utf16Hex, WritesCodeUnitsInUpperCase) {
  // Up to U+FFFF there is one unit of four digits, and above it a surrogate pair. For U+1F600 the
  // rest after subtracting 0x10000 is 0xF600, whose upper ten bits are 0x3D and lower ten 0x200:
  // D83D and DE00. U+10FFFF gives the highest value of both halves.
  const std::pair<char32_t, std::string> cases[] = {{U'A', "0041"},        {0x4E2D, "4E2D"},
                                                    {0xFFFD, "FFFD"},      {0x20087, "D840DC87"},
                                                    {0x1F600, "D83DDE00"}, {0x10FFFF, "DBFFDFFF"}};
  for (const auto& [c, hex] : cases) EXPECT_EQ(utf16_hex(c), hex) << std::hex << std::uint32_t{c};
}

TEST(PdfObjects, StreamAndCidFontForms) {
  // The line feed in "ET\n" belongs to the data and is counted. The next two cases show that none
  // is added when the data has none or is empty.
  EXPECT_EQ(pdf_stream("ET\n"), "<< /Length 3 >>\nstream\nET\nendstream");
  EXPECT_EQ(pdf_stream(std::string("\0\1", 2)), std::string("<< /Length 2 >>\nstream\n\0\1endstream", 34));
  EXPECT_EQ(pdf_stream(""), "<< /Length 0 >>\nstream\nendstream");
  // A width's position in the list is its CID. The entry at 0 is not written, and 65535 has to
  // come out unchanged.
  EXPECT_EQ(
      cid_font_object("F", 11, {0, 500, 65535}, 15),
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /F /CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(Identity) /Supplement 0 >> /FontDescriptor 11 0 R /DW 1000 /W [1 [500] 2 [65535]] /CIDToGIDMap 15 0 R >>");
}

}  // namespace
}  // namespace orvanel::pdf_report
