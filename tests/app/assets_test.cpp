/*
 * Checks that files compressed with Brotli are served back byte for byte, that damaged streams are
 * refused with a stated reason, and that the content security policy has its exact text. The
 * Fixture compresses a small site at run time, and serve is asked for targets that name a file
 * directly or must fall back to another one. The policy test needs no fixture and compares whole
 * strings.
 */
#include "orvanel/app/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orvanel/app/config.hpp"

namespace orvanel::assets {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The encoder reads the available room from size and writes the encoded length back to it. Without
// the resize, unused buffer bytes would follow the stream, which decompress refuses.
std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& in) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(in.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                    in.data(), &size, out.data()));
  out.resize(size);
  return out;
}

// Content larger than the decoder's output buffer, with little repetition.
std::string module_text() {
  std::string s = "export const table = [";
  // A fixed seed for this 32-bit xorshift gives the same text on every run; a zero seed would
  // yield only zeros. The 20000 entries have one to five digits and a comma, so they take between
  // 40000 and 120000 bytes.
  std::uint32_t x = 2463534242u;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s += std::to_string(x % 100000) + ",";
  }
  return s + "];\n";
}

struct Fixture {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
      {"/index.html", bytes_of("<!doctype html><title>ORVANEL Studio</title><div id=\"root\"></div>")},
      {"/assets/index-abcd1234.js", bytes_of(module_text())},
      {"/assets/index-abcd1234.css", bytes_of("#root{display:grid}")},
      {"/guide.html", bytes_of("<p>guide</p>")},
      {"/docs/index.html", bytes_of("<p>docs</p>")},
  };
  std::vector<std::vector<std::uint8_t>> compressed;
  std::vector<Asset> table;
  Fixture() {
    for (const auto& [path, content] : files) compressed.push_back(compress(content));
    // The table is filled in a second loop, so no compressed vector is relocated after an entry
    // has been built from it.
    for (std::size_t i = 0; i < files.size(); ++i) table.push_back(Asset{files[i].first, compressed[i]});
  }
  const std::vector<std::uint8_t>& content(std::string_view path) const {
    for (const auto& [p, c] : files)
      if (p == path) return c;
    throw std::logic_error("no such file");
  }
};

TEST(Assets, ServesEveryFileByteForByteThroughTheFallbackChain) {
  const Fixture f;
  struct Case {
    std::string target;
    std::string answered_by;
    std::string content_type;
  };
  // Query and fragment do not take part in the lookup, so "/docs?x=/guide" is looked up as
  // "/docs". That finds "/docs/index.html", as "/guide" finds "/guide.html". A path with no match,
  // even a missing script, is answered with "/index.html" and its HTML type.
  const std::vector<Case> cases = {
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"/assets/index-abcd1234.js", "/assets/index-abcd1234.js", "text/javascript; charset=utf-8"},
      {"/assets/index-abcd1234.css?v=2#top", "/assets/index-abcd1234.css", "text/css; charset=utf-8"},
      {"/guide", "/guide.html", "text/html; charset=utf-8"},
      {"/guide#part", "/guide.html", "text/html; charset=utf-8"},
      {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
      {"/docs?x=/guide", "/docs/index.html", "text/html; charset=utf-8"},
      {"/settings", "/index.html", "text/html; charset=utf-8"},
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"/assets/missing.js", "/index.html", "text/html; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto served = serve(f.table, c.target);
    ASSERT_TRUE(served.has_value()) << served.error();
    EXPECT_EQ(served->path, c.answered_by);
    EXPECT_EQ(served->content_type, c.content_type);
    EXPECT_EQ(served->bytes, f.content(c.answered_by));
  }
}

TEST(Assets, RefusesBytesThatAreNotAWholeBrotliStream) {
  const std::vector<std::uint8_t> good = compress(bytes_of("some text that compresses"));
  // Cutting three bytes makes the input run out before the stream ends, while the added zero byte
  // below follows a complete stream. The two cases must report different errors.
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 3);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  EXPECT_EQ(decompress(truncated), std::unexpected(std::string("truncated Brotli stream")));
  EXPECT_EQ(decompress(trailing), std::unexpected(std::string("bytes after the end of the Brotli stream")));
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff};
  ASSERT_FALSE(decompress(garbage).has_value());
  EXPECT_TRUE(decompress(garbage).error().starts_with("invalid Brotli stream: "));

  const std::vector<std::uint8_t> js = compress(bytes_of("x"));
  const std::vector<Asset> no_page = {{"/assets/a.js", js}};
  EXPECT_EQ(serve(no_page, "/settings"), std::unexpected(std::string("the asset table holds no /index.html")));
}

TEST(Config, ThePolicyNamesTheScriptHashAndOneCommandEndpointWithoutScriptSrc) {
  // The digest part is 43 letters and one equals sign. With the 8 characters before it and the
  // closing quote, that makes 53.
  const std::string hash = "'sha256-" + std::string(43, 'A') + "='";
  ASSERT_EQ(hash.size(), 53u);
  // Without a script-src, scripts fall under default-src, so the hash has to stand there. The
  // endpoint argument is the only source in connect-src.
  EXPECT_EQ(config::content_security_policy(hash, config::kWindowEndpoint),
            "default-src 'self' " + hash +
                "; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; connect-src orvanel://app");
  EXPECT_EQ(config::content_security_policy(hash, "http://127.0.0.1:41234"),
            "default-src 'self' " + hash +
                "; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; connect-src http://127.0.0.1:41234");
}

}  // namespace
}  // namespace orvanel::assets
