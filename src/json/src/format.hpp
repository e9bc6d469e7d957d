#pragma once

#include <cstddef>
#include <string_view>

namespace orvanel::json {

// Writers of the exact text forms into a buffer the caller made large enough;
// each returns the end of what it wrote.

// The f64 text form; at most kMaxF64Text bytes.
inline constexpr std::size_t kMaxF64Text = 32;
char* put_f64(char* p, double v);

// A text between double quotes; at most quoted_size_bound(text.size()) bytes.
constexpr std::size_t quoted_size_bound(std::size_t n) { return 6 * n + 2; }
char* put_quoted(char* p, std::string_view text);

}  // namespace orvanel::json
