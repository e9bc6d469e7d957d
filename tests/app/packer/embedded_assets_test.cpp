// The front end as the program carries it: the page the build produced, with
// the shell's script, its two assets and the policy of that script.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "orvanel/app/embedded_assets.hpp"

namespace orvanel::assets {
namespace {

std::string text_of(std::string_view target) {
  const auto s = serve(embedded_assets(), target);
  EXPECT_TRUE(s.has_value()) << target;
  return s ? std::string(s->bytes.begin(), s->bytes.end()) : std::string();
}

std::string sha256_source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr), 1);
  unsigned char base64[64] = {};
  EVP_EncodeBlock(base64, digest, static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64)) + "'";
}

TEST(EmbeddedAssets, PageCarriesTheShellScriptAndNamesBothAssets) {
  const std::string page = text_of("/index.html");
  EXPECT_NE(page.find("<html lang=\"zh-CN\">"), std::string::npos);
  EXPECT_NE(page.find("<meta name=\"description\" content=\"ORVANEL cross-platform visual inspection studio\" />"),
            std::string::npos);
  EXPECT_NE(page.find("<title>ORVANEL Studio</title>"), std::string::npos);
  EXPECT_NE(page.find("<div id=\"root\"></div>"), std::string::npos);

  std::ifstream in(ORVANEL_INJECTED_SCRIPT, std::ios::binary);
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(script.empty());
  const std::size_t inline_at = page.find("<script>" + script + "</script>");
  ASSERT_NE(inline_at, std::string::npos);
  const std::size_t module_at = page.find("<script type=\"module\"");
  ASSERT_NE(module_at, std::string::npos);
  EXPECT_EQ(inline_at + script.size() + 17, module_at);
  EXPECT_EQ(injected_script_source(), sha256_source(script));

  const std::regex tag("(src|href)=\"(/assets/index-[A-Za-z0-9]{8}\\.(js|css))\"");
  int referenced = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), tag); it != std::sregex_iterator(); ++it) {
    const std::string path = (*it)[2];
    SCOPED_TRACE(path);
    const auto s = serve(embedded_assets(), path);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->path, path);
    EXPECT_EQ(s->content_type, (*it)[3] == "js" ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8");
    ++referenced;
  }
  // One script and one style sheet, and nothing else under /assets/: an icon
  // or font pulled in by the style sheet would be a fourth asset.
  EXPECT_EQ(referenced, 2);
  const std::regex any_asset("/assets/[^\"]*");
  EXPECT_EQ(std::distance(std::sregex_iterator(page.begin(), page.end(), any_asset), std::sregex_iterator()), 2);
  EXPECT_EQ(embedded_assets().size(), 3u);
}

}  // namespace
}  // namespace orvanel::assets
