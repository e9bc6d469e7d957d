/*
 * Checks the text helpers for trimming, counting and number formatting on UTF-8 input, and the
 * SHA-256 hex digest against published test vectors.
 */
#include "orvanel/domain/text.hpp"

#include <gtest/gtest.h>

#include "orvanel/domain/sha256.hpp"

namespace orvanel {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(text::trim("\t\n\v\f\r x \u0085"), "x");
  EXPECT_EQ(text::trim("\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000a b\u3000"), "a b");
  // U+200B ZERO WIDTH SPACE and U+FEFF are not White_Space.
  EXPECT_EQ(text::trim("\u200bx\ufeff"), "\u200bx\ufeff");
  EXPECT_TRUE(text::is_blank(" \u3000\t"));
  EXPECT_TRUE(text::is_blank(""));
  EXPECT_FALSE(text::is_blank(" \u00e9 "));
  EXPECT_EQ(text::trim("\u2001"), "");
}

TEST(Text, CountsScalarValuesAndFormatsNumbers) {
  // The four characters take 1, 2, 3 and 4 bytes in UTF-8, so counting bytes would give 10.
  EXPECT_EQ(text::scalar_count("a\u00e9\u4e2d\U0001F600"), 4u);
  EXPECT_EQ(text::fixed(2.0, 2), "2.00");
  // 0.125 is exact in binary and thus a true tie, which goes to the even digit: 0.12, not 0.13.
  EXPECT_EQ(text::fixed(0.125, 2), "0.12");
  EXPECT_EQ(text::fixed(-1.5, 3), "-1.500");
  EXPECT_EQ(text::size_text(1280, 720), "1280 × 720");
}

TEST(Digest, Sha256HexOfKnownTexts) {
  EXPECT_EQ(digest::sha256_hex(std::string_view("")).value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest::sha256_hex(std::string_view("abc")).value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace orvanel
