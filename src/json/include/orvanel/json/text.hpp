#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanel::json {

// The f64 text form: shortest round-trip digits; exponent form for e >= 16 or
// e <= -6 ("1e+16", "2.5e-7"); "5.0", "0.00025" otherwise; "0.0" and "-0.0".
// Non-finite values have no text form; callers write null (this returns
// "null" for them).
std::string format_f64(double v);
void append_f64(std::string& out, double v);

// Appends the text between double quotes. Quote and backslash are escaped,
// BS TAB LF FF CR get their short escapes, other controls are written as a
// lower-case six-character u00xx escape, and everything else (including '/',
// U+007F and non-ASCII) is written raw.
void append_quoted(std::string& out, std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Converts arbitrary bytes to UTF-8 text, replacing each maximal ill-formed
// subsequence with one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// ---- writers into a buffer ----
//
// The same text forms written into a buffer the caller made large enough;
// each returns the end of what it wrote.

// The f64 text form; needs kMaxF64Text bytes of room.
inline constexpr std::size_t kMaxF64Text = 32;
char* put_f64(char* p, double v);

// A text between double quotes (as append_quoted); needs
// quoted_room(text.size()) bytes of room. It may store bytes beyond the end
// of the text it returns, inside that room.
constexpr std::size_t quoted_room(std::size_t n) { return 6 * n + 2 + 16; }
char* put_quoted(char* p, std::string_view text);

// A byte that cannot stand as it is between quotes: a quote, a backslash or
// a control character.
constexpr bool is_special_byte(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// True when every byte is written raw between quotes.
constexpr bool is_plain_text(std::string_view text) {
  for (const char c : text)
    if (is_special_byte(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace orvanel::json
