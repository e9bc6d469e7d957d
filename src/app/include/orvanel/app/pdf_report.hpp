#pragma once

// The PDF text report: a title, text lines and an optional evidence JPEG as a
// small self-contained PDF 1.4 document whose text uses an embedded subset of
// the report font (a Type0 font with a Unicode map, so it stays selectable).
// Pure apart from unpacking the font once per process; touches no file.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvanel/app/truetype.hpp"
#include "orvanel/domain/expected.hpp"

namespace orvanel::pdf_report {

inline constexpr std::string_view kFontFailed = "report_pdf_font_failed";

struct EvidenceImage {
  std::span<const std::uint8_t> jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The unpacked font bytes, or the text of the unpacking error.
using FontBytes = std::expected<std::vector<std::uint8_t>, std::string>;

// Runs its unpacker once, on the first request, and keeps the outcome, a
// failure too; concurrent first callers wait for that one run.
class FontCache {
 public:
  explicit FontCache(std::function<FontBytes()> unpack) : unpack_(std::move(unpack)) {}
  const FontBytes& get();

 private:
  std::function<FontBytes()> unpack_;
  std::once_flag once_;
  FontBytes value_ = std::unexpected(std::string());
};

// The report font, unpacked on first use and kept for the process.
const FontBytes& embedded_font();

// gzip data unpacked (one member).
FontBytes gunzip(std::span<const std::uint8_t> data);

// The document's characters and their CIDs.
using CidMap = std::unordered_map<char32_t, std::uint16_t>;

std::expected<std::vector<std::uint8_t>, AppError> build_text_pdf(std::string_view title,
                                                                  const std::vector<std::string>& lines,
                                                                  const std::optional<EvidenceImage>& image);

// One line broken greedily at `max_width` points (at least one line back);
// tabs become spaces and CR LF or CR line feeds.
std::vector<std::string> wrap_line(const truetype::Font& font, std::string_view text, double size, double max_width);

// Four upper-case hexadecimal digits per character: its CID, else the CID of
// U+FFFD, else that of "?", else 0.
std::string encode_text(const CidMap& cids, std::string_view text);

// The character's UTF-16 code units in upper-case hexadecimal.
std::string utf16_hex(char32_t c);

// "<< /Length n >>\nstream\n", the data, then "endstream" right after it.
std::string pdf_stream(std::string_view data);

// The CIDFontType2 dictionary; `widths` is indexed by CID, CID 0 included.
std::string cid_font_object(std::string_view base_font, std::uint32_t descriptor,
                            const std::vector<std::uint32_t>& widths, std::uint32_t cid_to_gid_map);

namespace detail {
// build_text_pdf over the given font outcome in place of the embedded font.
std::expected<std::vector<std::uint8_t>, AppError> build_text_pdf_with_font(const FontBytes& font,
                                                                            std::string_view title,
                                                                            const std::vector<std::string>& lines,
                                                                            const std::optional<EvidenceImage>& image);
// The compressed report font as embedded in the program.
std::span<const std::uint8_t> compressed_embedded_font();
// The text's scalar values; each ill-formed sequence gives one U+FFFD.
std::u32string decode_utf8(std::string_view text);
}  // namespace detail

}  // namespace orvanel::pdf_report
