// The packer run by the build on a small fixture front end: every file comes
// back byte for byte, the page with exactly the shell's script before its
// module script, and the policy names that script's known hash.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvanel/app/embedded_assets.hpp"

namespace orvanel::assets {
namespace {

namespace fs = std::filesystem;

// A missing file fails the running test but does not stop it: the caller still gets an empty
// string, and its own comparison then reports the difference. Binary mode keeps the bytes as they
// are on disk.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const fs::path kFixture = ORVANEL_PACKER_FIXTURE;

// EXPECT is used because ASSERT cannot return from a function with a result, so a miss is recorded
// and an empty string goes back to the caller.
std::string served(std::string_view target) {
  const auto s = serve(embedded_assets(), target);
  EXPECT_TRUE(s.has_value()) << target;
  return s ? std::string(s->bytes.begin(), s->bytes.end()) : std::string();
}

TEST(PackedFixture, EveryFileComesBackByteForByteWithItsContentType) {
  struct Case {
    std::string path;
    std::string content_type;
  };
  const std::vector<Case> cases = {
      {"/assets/every-byte.bin", "application/octet-stream"},
      {"/assets/index-AB12CD34.js", "text/javascript; charset=utf-8"},
      {"/assets/index-EF56GH78.css", "text/css; charset=utf-8"},
  };
  // The extra entry is the page. It is left out of the cases because it does not come back
  // unchanged and has its own test below.
  ASSERT_EQ(embedded_assets().size(), cases.size() + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto s = serve(embedded_assets(), c.path);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->path, c.path);
    EXPECT_EQ(s->content_type, c.content_type);
    // Dropping the leading slash matters: joining a path with an absolute one discards the left
    // side, so the fixture directory would be lost.
    EXPECT_EQ(std::string(s->bytes.begin(), s->bytes.end()), read(kFixture / "dist" / c.path.substr(1)));
  }
}

TEST(PackedFixture, TableIsSortedByPathAndCompressed) {
  const auto table = embedded_assets();
  // Strictly less, so the same path twice fails as well as a wrong order.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path);
  for (const Asset& a : table) {
    const auto plain = decompress(a.compressed);
    ASSERT_TRUE(plain.has_value()) << a.path;
    EXPECT_NE(a.compressed.size(), 0u);
  }
}

TEST(PackedFixture, PageHoldsTheScriptRightBeforeTheModuleScript) {
  const std::string original = read(kFixture / "dist/index.html");
  const std::string script = read(kFixture / "script.js");
  const std::size_t at = original.find("<script type=\"module\"");
  ASSERT_NE(at, std::string::npos);
  // The expected page is the original with one insertion at the first module tag. Text on both
  // sides has to stay untouched, down to white space.
  const std::string expected = original.substr(0, at) + "<script>" + script + "</script>" + original.substr(at);
  EXPECT_EQ(served("/index.html"), expected);
  // No asset has the path /settings, so this request has to be answered with the same page.
  EXPECT_EQ(served("/settings"), expected);
}

TEST(PackedFixture, PolicyNamesTheHashOfExactlyTheInjectedBytes) {
  // SHA-256 of script.js, Base64: worked out with the openssl command line.
  const std::string source = "'sha256-aIB3X7PXhhNcI8C4I9RlkV3EHbiwz+OrO9MQxpvK934='";
  EXPECT_EQ(injected_script_source(), source);
  // 8 characters for the quote and "sha256-", 44 for the Base64 of 32 bytes, 1 for the closing
  // quote: 53.
  EXPECT_EQ(injected_script_source().size(), 53u);
  EXPECT_EQ(page_policy("orvanel://app"),
            "default-src 'self' " + source +
                "; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; connect-src orvanel://app");
  EXPECT_EQ(page_policy("http://127.0.0.1:41234"),
            "default-src 'self' " + source +
                "; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; connect-src http://127.0.0.1:41234");
  // Without a script-src the browser applies default-src to scripts, which is why the hash stands
  // there.
  EXPECT_EQ(std::string(policy_template()).find("script-src"), std::string::npos);
}

// The packer refuses a front end it cannot pack correctly, and leaves no
// output behind.
TEST(AssetPacker, RefusesWhatItCannotPackAndWritesNothing) {
  struct Case {
    std::string name;
    std::string index;  // empty: no index.html
    std::string script;
  };
  // A closing tag inside the script would end the inline element early, and "<!--" changes how an
  // HTML parser reads the rest of it. Both cases have a valid page, so only the script can be the
  // reason for the refusal.
  const std::vector<Case> cases = {
      {"no module script", "<!doctype html><title>x</title><script src=\"/a.js\"></script>", "1;"},
      {"no index.html", "", "1;"},
      {"script closing its tag", "<script type=\"module\" src=\"/a.js\"></script>", "a = '</script>';"},
      {"script opening a comment", "<script type=\"module\" src=\"/a.js\"></script>", "a = '<!--';"},
  };
  const fs::path root = fs::path(testing::TempDir()) / "packer_refusals";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty directory, so an output left by one case cannot count against
    // the next.
    fs::remove_all(root);
    fs::create_directories(root / "dist/assets");
    std::ofstream(root / "dist/assets/a.js") << "export {};";
    if (!c.index.empty()) std::ofstream(root / "dist/index.html") << c.index;
    std::ofstream(root / "script.js") << c.script;
    const fs::path output = root / "out.cpp";
    const std::string command = std::string("'") + ORVANEL_ASSET_PACKER + "' '" + (root / "dist").string() + "' '" +
                                (root / "script.js").string() + "' '" + output.string() + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    // The exit status means something only after a normal exit. Requiring exactly 1 keeps a crash,
    // or the shell's 127 for a program it cannot find, from passing as a refusal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(output.string() + ".tmp"));
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvanel::assets
