/*
 * Handles UTF-8 text by code point: trimming decodes forward from the front and steps back over
 * continuation bytes from the end, while counting looks only at lead bytes. The two formatting
 * functions stand apart, and nothing here keeps state between calls.
 */
#include "orvanel/domain/text.hpp"

#include <charconv>
#include "orvanel/domain/format.hpp"

namespace orvanel::text {

namespace {

// Decodes the code point starting at s[i] (valid UTF-8) and its length.
char32_t decode(std::string_view s, std::size_t i, std::size_t& length) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    length = 1;
    return b0;
  }
  std::size_t n = b0 >= 0xF0 ? 4 : (b0 >= 0xE0 ? 3 : 2);
  // A sequence cut short by the end of the text is shortened to the bytes left, so the loop below
  // never reads past s.
  if (i + n > s.size()) n = s.size() - i;
  // For E2 80 89, n is 3 and the mask 0x0F keeps 2; the loop then yields 0x2009, which counts as
  // white space.
  char32_t c = b0 & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  length = n;
  return c;
}

// Start of the code point that ends just before position `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode(s, begin, length))) break;
    begin += length;
  }
  std::size_t end = s.size();
  // Stopping at begin means an all-blank text gives an empty view, and previous_start is never
  // asked about position 0.
  while (end > begin) {
    const std::size_t start = previous_start(s, end);
    std::size_t length = 0;
    if (!is_white_space(decode(s, start, length))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::size_t scalar_count(std::string_view s) {
  std::size_t count = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string fixed(double value, int decimals) {
  char buffer[400];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, r.ptr);
}

std::string size_text(std::uint32_t width, std::uint32_t height) { return fmt::format("{} × {}", width, height); }

}  // namespace orvanel::text
