/*
 * Renders a title, text lines and an optional JPEG into the bytes of a PDF, embedding a subset of
 * a font linked into the program. The font is unpacked once and cached. Text is wrapped, distinct
 * characters are numbered as CIDs, and the subset is cut from the glyphs gathered on the way. The
 * PDF objects then fill numbered slots and are joined with a cross-reference table. All text must
 * be collected before subsetting and before it is encoded, since both steps rely on the finished
 * mappings.
 */
#include "orvanel/app/pdf_report.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include "orvanel/domain/format.hpp"
#include "orvanel/json/text.hpp"

extern "C" {
// The array is declared without a length, so the size symbol below is what bounds it.
extern const unsigned char orvanel_report_font_gz_begin[];
extern const std::uint64_t orvanel_report_font_gz_size;
}

namespace orvanel::pdf_report {
namespace {

// A4 in points, with the origin at the bottom left of the page.
constexpr int kPageWidth = 595;
constexpr int kPageHeight = 842;
// Wrapping measures text at this size, so it must match the 9 Tf operator in the page content.
constexpr double kBodySize = 9;
constexpr double kWrapWidth = 495;
constexpr std::size_t kLinesPerPage = 59;
// The box spans x from 50 to 545 and y from 75 to 725, which leaves equal side margins and stays
// below the title at 792.
constexpr double kImageBoxWidth = 495;
constexpr double kImageBoxHeight = 650;
constexpr double kImageBoxX = 50;
constexpr double kImageBoxY = 75;
constexpr std::string_view kFontName = "NotoSansSCSubset";
// CIDs are 16-bit and 0 is kept back, which leaves 1 to 65535.
constexpr std::size_t kMaxCids = 65535;

AppError font_error(std::string message) { return AppError::fatal(std::string(kFontFailed), std::move(message)); }

// Writes the low 16 bits as four digits, so 0x1F becomes 001F. Higher bits are dropped, which is
// why utf16_hex splits large code points first.
void append_hex4(std::string& out, std::uint32_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(v >> shift) & 0xF]);
}

// font units × 1000 / units per em, halves away from zero.
long scaled(double units, std::uint16_t units_per_em) { return std::lround(units * 1000.0 / units_per_em); }

}  // namespace

// Unpacks on the first call, and concurrent callers wait for that one run. An error result is
// stored like a font, so a failed unpack is not tried again. The reference points into the cache
// and lives as long as it does.
const FontBytes& FontCache::get() {
  std::call_once(once_, [this] { value_ = unpack_(); });
  return value_;
}

// Inflates one gzip member into memory and ignores bytes after its end. Each error path releases
// the zlib state before returning.
FontBytes gunzip(std::span<const std::uint8_t> data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::unexpected(std::string("cannot start zlib"));
  std::vector<std::uint8_t> out;
  if (data.size() >= 18) {  // the gzip trailer's size, modulo 2^32, as a first guess (at most 64 MiB)
    const std::size_t n = data.size();
    const std::uint32_t size = std::uint32_t{data[n - 4]} | (std::uint32_t{data[n - 3]} << 8) |
                               (std::uint32_t{data[n - 2]} << 16) | (std::uint32_t{data[n - 1]} << 24);
    // This is just a reservation. A wrong size in the trailer costs memory or a reallocation but
    // does not change the output.
    out.reserve(std::min<std::uint32_t>(size, 64u << 20));
  }
  std::array<std::uint8_t, 1 << 16> chunk{};
  z.next_in = const_cast<Bytef*>(data.data());
  std::size_t left = data.size();
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0) {
      // avail_in is narrower than size_t, so large input is fed in steps. next_in is not reset
      // because inflate advances it through the contiguous data.
      const auto step = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
      z.avail_in = step;
      left -= step;
    }
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR means no progress was possible. It is final when no input is left, and otherwise
    // the next round refills avail_in.
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && left == 0) {
      inflateEnd(&z);
      return std::unexpected(std::string("gzip data is truncated"));
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      std::string message = z.msg != nullptr ? z.msg : "zlib error " + std::to_string(rc);
      inflateEnd(&z);
      return std::unexpected(std::move(message));
    }
  }
  inflateEnd(&z);
  return out;
}

std::span<const std::uint8_t> detail::compressed_embedded_font() {
  return {orvanel_report_font_gz_begin, static_cast<std::size_t>(orvanel_report_font_gz_size)};
}

const FontBytes& embedded_font() {
  // The static is set up on first use, and the font itself is unpacked inside get, so a program
  // that builds no report does not pay for it.
  static FontCache cache([] { return gunzip(detail::compressed_embedded_font()); });
  return cache.get();
}

// Invalid input is repaired first, so the loop can trust lead bytes and read continuation bytes
// without bounds checks. For C3 A9, n is 2 and c is (3 << 6) | 0x29 = 0xE9.
std::u32string detail::decode_utf8(std::string_view text) {
  const std::string valid = json::is_valid_utf8(text) ? std::string(text) : json::lossy_utf8(text);
  std::u32string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto b = static_cast<unsigned char>(valid[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string utf16_hex(char32_t c) {
  std::string out;
  if (c > 0xFFFF) {
    // Splits the code point into a surrogate pair. For U+1F600, v is 0xF600, giving D83D and DE00.
    const char32_t v = c - 0x10000;
    append_hex4(out, 0xD800 + (v >> 10));
    append_hex4(out, 0xDC00 + (v & 0x3FF));
  } else {
    append_hex4(out, c);
  }
  return out;
}

// Turns text into the hex CIDs shown by Tj, four digits a character. A character outside the map
// takes the CID of U+FFFD, then of the question mark, then 0.
std::string encode_text(const CidMap& cids, std::string_view text) {
  const auto find = [&](char32_t c) -> std::optional<std::uint16_t> {
    const auto it = cids.find(c);
    return it == cids.end() ? std::nullopt : std::optional<std::uint16_t>(it->second);
  };
  const std::uint16_t missing = find(0xFFFD).or_else([&] { return find(U'?'); }).value_or(0);
  std::string out;
  for (const char32_t c : detail::decode_utf8(text)) append_hex4(out, find(c).value_or(missing));
  return out;
}

std::string pdf_stream(std::string_view data) {
  std::string out = fmt::format("<< /Length {} >>\nstream\n", data.size());
  out += data;
  out += "endstream";
  return out;
}

std::string cid_font_object(std::string_view base_font, std::uint32_t descriptor,
                            const std::vector<std::uint32_t>& widths, std::uint32_t cid_to_gid_map) {
  std::string w;
  // CID 0 is skipped, so widths[cid] lines up with the CID itself. Widths 600 and 550 at indexes 1
  // and 2 become 1 [600] 2 [550].
  for (std::size_t cid = 1; cid < widths.size(); ++cid) {
    if (!w.empty()) w += ' ';
    w += fmt::format("{} [{}]", cid, widths[cid]);
  }
  return fmt::format(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /{} /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
      "/Supplement 0 >> /FontDescriptor {} 0 R /DW 1000 /W [{}] /CIDToGIDMap {} 0 R >>",
      base_font, descriptor, w, cid_to_gid_map);
}

// Breaks text into lines no wider than max_width, except that a single wider character still gets
// its own line. Breaks fall after the last space that fits, or between characters if there is
// none, as in Chinese text. With room for five equal characters, "aaa bbb" gives "aaa " and "bbb".
std::vector<std::string> wrap_line(const truetype::Font& font, std::string_view text, double size, double max_width) {
  // Tabs to spaces, CR LF and lone CR to LF.
  std::u32string normal;
  const std::u32string chars = detail::decode_utf8(text);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == U'\t') {
      normal.push_back(U' ');
    } else if (c == U'\r') {
      normal.push_back(U'\n');
      if (i + 1 < chars.size() && chars[i + 1] == U'\n') ++i;
    } else {
      normal.push_back(c);
    }
  }
  const double em = font.units_per_em();
  const auto width_of = [&](char32_t c) {
    const auto glyph = font.glyph_for(c);
    const auto adv = glyph ? font.advance(*glyph) : std::nullopt;
    // A character without a glyph or an advance counts as half an em, which is 4.5 points at size
    // 9.
    const double units = adv ? static_cast<double>(*adv) : em / 2;
    return size * units / em;
  };
  std::vector<std::string> out;
  std::size_t piece_start = 0;
  for (;;) {
    const std::size_t piece_end = std::min(normal.find(U'\n', piece_start), normal.size());
    const std::u32string_view piece(normal.data() + piece_start, piece_end - piece_start);
    // Keeps blank lines: empty text gives one empty line, and a trailing line feed adds one.
    if (piece.empty()) out.emplace_back();
    std::size_t start = 0;
    while (start < piece.size()) {
      double width = 0;
      std::optional<std::size_t> last_space;
      std::size_t i = start;
      for (; i < piece.size(); ++i) {
        const double w = width_of(piece[i]);
        // The first character is accepted whatever its width. Without the i > start test, one that
        // is too wide would leave end at start and the loop would not finish.
        if (i > start && width + w > max_width) break;
        width += w;
        if (piece[i] == U' ') last_space = i;
      }
      // The space stays at the end of the line it breaks, so no character is lost.
      const std::size_t end = (i < piece.size() && last_space) ? *last_space + 1 : i;
      std::string line;
      for (std::size_t k = start; k < end; ++k) truetype::append_utf8(line, piece[k]);
      out.push_back(std::move(line));
      start = end;
    }
    if (piece_end == normal.size()) break;
    piece_start = piece_end + 1;
  }
  return out;
}

// Builds the whole document from given font bytes, and a failed unpack arrives here as the error
// in font_bytes. No partial PDF is returned.
std::expected<std::vector<std::uint8_t>, AppError> detail::build_text_pdf_with_font(
    const FontBytes& font_bytes, std::string_view title, const std::vector<std::string>& lines,
    const std::optional<EvidenceImage>& image) {
  if (!font_bytes) return std::unexpected(font_error("decompress embedded report font: " + font_bytes.error()));
  const auto parsed = truetype::Font::parse(*font_bytes);
  if (!parsed) return std::unexpected(font_error("parse embedded report font: " + parsed.error()));
  const truetype::Font& font = *parsed;

  std::vector<std::string> body;
  for (const auto& line : lines) {
    auto wrapped = wrap_line(font, line, kBodySize, kWrapWidth);
    body.insert(body.end(), std::make_move_iterator(wrapped.begin()), std::make_move_iterator(wrapped.end()));
  }
  const std::string image_title = std::string(title) + " - Evidence Image";

  // CIDs in order of first appearance, with their glyphs, widths and text.
  CidMap cids;
  truetype::GlyphRemapper remapper;
  // Glyphs and widths start with an entry for CID 0, so they are indexed by CID. cid_unicode has
  // no such entry and is indexed by CID - 1.
  std::vector<std::uint16_t> cid_glyphs{0};
  std::vector<std::uint32_t> cid_widths{0};
  std::vector<char32_t> cid_unicode;
  const auto fallback = font.glyph_for(0xFFFD).or_else([&] { return font.glyph_for(U'?'); });
  // Gives each new character in text the next CID and records its glyph, width and Unicode value.
  // It has to see the wrapped lines, since those are what the pages encode.
  const auto collect = [&](std::string_view text) -> Checked {
    for (const char32_t c : decode_utf8(text)) {
      if (cids.contains(c)) continue;
      auto glyph = font.glyph_for(c);
      char32_t unicode = c;
      if (!glyph) {
        if (!fallback) return fail(font_error("embedded report font has no usable fallback glyph"));
        // The character still gets its own CID but shows the fallback glyph, and copied text
        // yields U+FFFD for it.
        glyph = fallback;
        unicode = 0xFFFD;
      }
      if (cids.size() >= kMaxCids) return fail(font_error("report uses too many distinct characters"));
      const auto mapped = remapper.remap(*glyph);
      if (!mapped) return fail(font_error("report uses too many distinct characters"));
      // The size is read before the insertion, so the first character gets CID 1, in step with the
      // vectors filled below.
      cids.emplace(c, static_cast<std::uint16_t>(cids.size() + 1));
      cid_glyphs.push_back(*mapped);
      const auto adv = font.advance(*glyph);
      cid_widths.push_back(adv ? static_cast<std::uint32_t>(std::min<long>(scaled(*adv, font.units_per_em()), 65535))
                               : 0);
      cid_unicode.push_back(unicode);
    }
    return {};
  };
  if (auto r = collect(title); !r) return std::unexpected(r.error());
  for (const auto& line : body) {
    if (auto r = collect(line); !r) return std::unexpected(r.error());
  }
  // The image title is collected just when its page exists, which keeps unused glyphs out of the
  // subset.
  if (image) {
    if (auto r = collect(image_title); !r) return std::unexpected(r.error());
  }

  auto subset = truetype::subset(font, remapper);
  if (!subset) {
    if (subset.error().too_many_glyphs) return std::unexpected(font_error("report uses too many distinct characters"));
    return std::unexpected(font_error("subset embedded report font: " + subset.error().message));
  }

  // Rounds up, so 59 lines take one page and 60 take two. An empty body still gets a page for the
  // title.
  const std::size_t text_pages = body.empty() ? 1 : (body.size() + kLinesPerPage - 1) / kLinesPerPage;
  const std::size_t pages = text_pages + (image ? 1 : 0);
  // f is the first object number after the pages. Pages use two objects each from number 3, and an
  // image adds one more. Two text pages alone give f = 7, and with an image page there are three
  // pages and f = 10.
  const std::size_t f = 2 * pages + (image ? 4 : 3);
  std::vector<std::string> objects(f + 6);  // index = object number; 0 unused

  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string kids;
  for (std::size_t i = 0; i < pages; ++i) {
    if (i > 0) kids += ' ';
    kids += fmt::format("{} 0 R", 2 * i + 3);
  }
  objects[2] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);

  const std::string title_hex = encode_text(cids, title);
  for (std::size_t i = 0; i < text_pages; ++i) {
    objects[2 * i + 3] = fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /Font << /F1 {} 0 R >> >> /Contents {} 0 "
        "R >>",
        kPageWidth, kPageHeight, f + 3, 2 * i + 4);
    std::string content = "BT\n/F1 18 Tf\n50 792 Td\n<" + title_hex + "> Tj\n/F1 9 Tf\n0 -35 Td\n";
    // On the second page first is 59, and the min below stops a short last page at the end of
    // body.
    const std::size_t first = i * kLinesPerPage;
    for (std::size_t k = first; k < std::min(body.size(), first + kLinesPerPage); ++k) {
      content += "<" + encode_text(cids, body[k]) + "> Tj\n0 -12 Td\n";
    }
    content += "ET\n";
    objects[2 * i + 4] = pdf_stream(content);
  }
  if (image) {
    const std::size_t p = pages;
    // The image page is the last one, so its number 2 * p + 1 equals 2 * i + 3 for i = p - 1. Its
    // content and the image follow directly.
    objects[2 * p + 1] = fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /Font << /F1 {} 0 R >> /XObject << /Im1 {} "
        "0 R >> >> /Contents {} 0 R >>",
        kPageWidth, kPageHeight, f + 3, 2 * p + 3, 2 * p + 2);
    const double w = image->width;
    const double h = image->height;
    // Fits the image into the box with its proportions kept, and the 1.0 stops small images from
    // being enlarged. An image of 990 by 650 gives s = 0.5, so dw = 495, dh = 325, x = 50 and y =
    // 237.5.
    const double s = std::min({kImageBoxWidth / w, kImageBoxHeight / h, 1.0});
    const double dw = s * w;
    const double dh = s * h;
    const double x = (kImageBoxWidth - dw) * 0.5 + kImageBoxX;
    const double y = (kImageBoxHeight - dh) * 0.5 + kImageBoxY;
    objects[2 * p + 2] = pdf_stream("BT\n/F1 18 Tf\n50 792 Td\n<" + encode_text(cids, image_title) + "> Tj\nET\n" +
                                    fmt::format("q\n{:.3} 0 0 {:.3} {:.3} {:.3} cm\n/Im1 Do\nQ\n", dw, dh, x, y));
    std::string xobject = fmt::format(
        "<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter "
        "/DCTDecode /Length {} >>\nstream\n",
        image->width, image->height, image->jpeg.size());
    // The JPEG bytes go in unchanged, since DCTDecode leaves the decoding to the PDF viewer.
    xobject.append(reinterpret_cast<const char*>(image->jpeg.data()), image->jpeg.size());
    xobject += "\nendstream";
    objects[2 * p + 3] = std::move(xobject);
  }

  // The stream has no filter, so Length and Length1 are both the plain size of the subset. The
  // line feed before endstream is not counted.
  std::string font_file = fmt::format("<< /Length {} /Length1 {} >>\nstream\n", subset->size(), subset->size());
  font_file.append(reinterpret_cast<const char*>(subset->data()), subset->size());
  font_file += "\nendstream";
  objects[f] = std::move(font_file);
  const std::uint16_t em = font.units_per_em();
  objects[f + 1] = fmt::format(
      "<< /Type /FontDescriptor /FontName /{} /Flags 4 /FontBBox [{} {} {} {}] /ItalicAngle 0 /Ascent {} /Descent {} "
      "/CapHeight {} /StemV 80 /FontFile2 {} 0 R >>",
      kFontName, scaled(font.x_min(), em), scaled(font.y_min(), em), scaled(font.x_max(), em), scaled(font.y_max(), em),
      scaled(font.ascender(), em), scaled(font.descender(), em),
      scaled(font.cap_height().value_or(font.ascender()), em), f);
  objects[f + 2] =
      cid_font_object(kFontName, static_cast<std::uint32_t>(f + 1), cid_widths, static_cast<std::uint32_t>(f + 5));
  // This is the font the pages name as F1. It leads to the CID font at f + 2, which leads to the
  // descriptor at f + 1 and the file at f. Identity-H makes the four-digit codes in the text the
  // CIDs themselves.
  objects[f + 3] = fmt::format(
      "<< /Type /Font /Subtype /Type0 /BaseFont /{} /Encoding /Identity-H /DescendantFonts [{} 0 R] /ToUnicode {} 0 "
      "R >>",
      kFontName, f + 2, f + 4);

  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(UCS) /Supplement 0 >> def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> "
      "<FFFF>\nendcodespacerange\n";
  // The map from CIDs back to text lets viewers search and copy. A bfchar block may hold at most
  // 100 entries, so 250 characters become blocks of 100, 100 and 50.
  for (std::size_t first = 0; first < cid_unicode.size(); first += 100) {
    const std::size_t last = std::min(cid_unicode.size(), first + 100);
    cmap += fmt::format("{} beginbfchar\n", last - first);
    for (std::size_t k = first; k < last; ++k) {
      cmap += '<';
      // Index 0 belongs to CID 1, hence k + 1.
      append_hex4(cmap, static_cast<std::uint32_t>(k + 1));
      cmap += "> <" + utf16_hex(cid_unicode[k]) + ">\n";
    }
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  objects[f + 4] = pdf_stream(cmap);

  std::string gid_map;
  gid_map.reserve(cid_glyphs.size() * 2);
  // CIDToGIDMap holds two bytes for each CID, high byte first, so the entry for CID n starts at
  // byte 2 * n. The entry for CID 0 must stay or all later ones would shift.
  for (const std::uint16_t g : cid_glyphs) {
    gid_map.push_back(static_cast<char>(g >> 8));
    gid_map.push_back(static_cast<char>(g & 0xFF));
  }
  objects[f + 5] = pdf_stream(gid_map);

  // The bytes above 127 in the second line mark the file as binary for tools that would otherwise
  // treat it as text.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets(objects.size(), 0);
  for (std::size_t n = 1; n < objects.size(); ++n) {
    // Offsets count bytes from the start of the file, so nothing may be put in front of out
    // afterwards.
    offsets[n] = out.size();
    out += fmt::format("{} 0 obj\n", n);
    out += objects[n];
    out += "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size());
  for (std::size_t n = 1; n < objects.size(); ++n) {
    std::string digits = std::to_string(offsets[n]);
    // Entries must be exactly 20 bytes, which the zero padding to ten digits and the space before
    // the line feed ensure. An offset of 15 becomes 0000000015.
    out += std::string(digits.size() < 10 ? 10 - digits.size() : 0, '0') + digits + " 00000 n \n";
  }
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size(), xref);
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

std::expected<std::vector<std::uint8_t>, AppError> build_text_pdf(std::string_view title,
                                                                  const std::vector<std::string>& lines,
                                                                  const std::optional<EvidenceImage>& image) {
  return detail::build_text_pdf_with_font(embedded_font(), title, lines, image);
}

}  // namespace orvanel::pdf_report
