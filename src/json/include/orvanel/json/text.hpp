#pragma once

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

}  // namespace orvanel::json
