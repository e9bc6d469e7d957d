#pragma once

// Text rules shared by the validation and the text outputs: the Unicode
// White_Space trim, blank and scalar-count checks on valid UTF-8, and the
// locale-free number and size forms.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvanel::text {

// True for the 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without leading and trailing White_Space (valid UTF-8 expected).
std::string_view trim(std::string_view s);

// Empty after the trim.
inline bool is_blank(std::string_view s) { return trim(s).empty(); }

// The number of Unicode scalar values of valid UTF-8.
std::size_t scalar_count(std::string_view s);

// A fixed-point number with `decimals` digits after the point ("{:.2}").
std::string fixed(double value, int decimals);

// "W × H" with the multiplication sign U+00D7.
std::string size_text(std::uint32_t width, std::uint32_t height);

}  // namespace orvanel::text
