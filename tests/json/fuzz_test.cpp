// Bounded fuzzing of every read path: seeded random documents and mutations of
// valid ones. Nothing may crash, hang or leak (the sanitizers watch), every
// refusal is an error value with a message, and whatever reads back writes a
// text that reads back to the same record.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "mapping_fixtures.hpp"
#include "paths.hpp"

namespace orvanel::json {
namespace {
using namespace fixture;

// Source of test texts, driven by one seeded engine: document() builds JSON from scratch and
// mutate() damages a given text. The calls share the engine's state, so adding or reordering a
// pick() changes all texts after it.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::string document() {
    std::string s;
    value(s, 0);
    return s;
  }

  // Applies one to four random edits. The loop also stops once the text is empty, since pick(0)
  // would be a division by zero; cutting at position 0 can cause that.
  std::string mutate(std::string s) {
    const int edits = 1 + pick(4);
    for (int i = 0; i < edits && !s.empty(); ++i) {
      const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(s.size())));
      switch (pick(6)) {
        case 0: s[at] = static_cast<char>(pick(256)); break;
        case 1: s.erase(at, 1); break;
        // The - 1 leaves out the array's terminating zero.
        case 2: s.insert(at, 1, kPunct[pick(sizeof kPunct - 1)]); break;
        case 3: s.resize(at); break;
        case 4: s.insert(at, s.substr(at, static_cast<std::size_t>(pick(8)))); break;
        // Up to 200 opening brackets in a row probe how the readers deal with deep nesting that is
        // never closed.
        default: s.insert(at, std::string(static_cast<std::size_t>(1 + pick(200)), pick(2) ? '[' : '{')); break;
      }
    }
    return s;
  }

  // Returns 0 to n - 1; n must be positive.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

 private:
  // Besides JSON's own characters this holds a control character and two bytes that do not form
  // valid UTF-8 by themselves.
  static constexpr char kPunct[] = "[]{},:\"\\-0123456789.eEtruefalsn \n\x01\xC3\xFF";
  static constexpr const char* kKeys[] = {"id", "count", "sourceFormat", "mode", "points", "extra", "x", "y",
                                          "shape", "format", "type", "start", "end", "corner", "score", "first",
                                          "second", "context", "level", "offset", "flag", "unknown"};
  // The doubled backslashes put JSON escapes into the text, including a surrogate pair, so the
  // readers have to decode them.
  static constexpr const char* kStrings[] = {"line", "rect", "edge", "none", "json", "csv", "basic", "mixed",
                                             "a", "", "\\u00e9", "\\ud83d\\ude00", "\\n"};
  // Several values sit at a type's edge: 255 and 256 for 8 bits, 4294967296 for 32, 2147483648
  // just above a signed 32-bit integer. 1e400 is too large for a double and 1e-400 underflows to
  // zero.
  static constexpr const char* kNumbers[] = {"0", "1", "-1", "255", "256", "4294967296", "1e3", "12.0", "-0",
                                             "1e400", "1e-400", "18446744073709551616", "2147483648", "0.5"};

  void value(std::string& s, int depth) {
    // Below depth 6 just the scalar kinds 0 to 3 remain, which ends the recursion.
    const int kind = depth > 6 ? pick(4) : pick(7);
    switch (kind) {
      case 0: s += pick(2) ? "null" : (pick(2) ? "true" : "false"); break;
      case 1: s += kNumbers[pick(std::size(kNumbers))]; break;
      case 2:
      case 3:
        s += '"';
        s += kStrings[pick(std::size(kStrings))];
        s += '"';
        break;
      case 4:
      case 5: {
        s += '{';
        const int n = pick(7);
        for (int i = 0; i < n; ++i) {
          if (i) s += ',';
          s += '"';
          // Keys are drawn independently, so one object can hold the same key twice.
          s += kKeys[pick(std::size(kKeys))];
          s += "\":";
          value(s, depth + 1);
        }
        s += '}';
        break;
      }
      default: {
        s += '[';
        const int n = pick(6);
        for (int i = 0; i < n; ++i) {
          if (i) s += ',';
          value(s, depth + 1);
        }
        s += ']';
      }
    }
  }

  std::mt19937 rng_;
};

// Reads one text as T from a value tree, from a string stream and, if asked, from a file. Tree and
// stream results are not compared with each other because they may rightly differ: a repeated key
// is accepted by the tree and refused by the stream.
template <class T>
void exercise(const std::string& text, bool via_file) {
  auto check_error = [&](const Error& e, bool positioned) {
    ASSERT_FALSE(e.message.empty()) << text;
    if (positioned) {
      // strip_position edits its argument, hence the copy. Parse and stream errors carry a
      // position; errors from mapping a finished tree do not.
      std::string m = e.message;
      EXPECT_TRUE(test::strip_position(m)) << e.message;
    }
  };
  auto round_trip = [&](const T& record) {
    const std::string compact = write_compact(record);
    auto again = read_stream<T>(compact);
    ASSERT_TRUE(again) << compact << ": " << again.error().message;
    EXPECT_EQ(*again, record) << compact;
    // Comparing the texts too catches what == misses: -0.0 equals 0.0 but is written differently.
    EXPECT_EQ(write_pretty(*again), write_pretty(record));
  };
  if (auto tree = parse(text)) {
    // The borrowing read has to come first, because the next one moves the tree away.
    auto borrowed = read_tree<T>(*tree);
    auto owned = read_tree<T>(std::move(*tree));
    ASSERT_EQ(borrowed.has_value(), owned.has_value()) << text;
    if (borrowed) {
      EXPECT_EQ(*borrowed, *owned);
      round_trip(*borrowed);
    } else {
      check_error(borrowed.error(), false);
      EXPECT_EQ(borrowed.error(), owned.error());
    }
  } else {
    check_error(tree.error(), true);
  }
  auto streamed = read_stream<T>(std::string_view(text));
  if (streamed) {
    round_trip(*streamed);
  } else {
    check_error(streamed.error(), true);
  }
  if (via_file) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // Written by length, as a mutated text may contain zero bytes.
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    auto from_file = read_stream<T>(f);
    std::fclose(f);
    ASSERT_EQ(from_file.has_value(), streamed.has_value()) << text;
    if (!from_file) {
      EXPECT_EQ(from_file.error(), streamed.error());
    }
  }
}

TEST(ReaderFuzz, RandomAndMutatedDocumentsOnEveryPath) {
  Generator gen(20261218);
  const std::string seeds[] = {
      R"({"id":"a","count":3,"sourceFormat":"raw","mode":"mixed","points":[[1,2],{"x":3,"y":4}],"extra":[0,0]})",
      R"({"shape":{"type":"edge","score":1,"first":[1,2],"second":null},"format":"csv"})",
      R"({"shape":["line",[1,2],{"x":3,"y":4}],"format":{"json":null}})",
      R"([{"x":1e16,"y":-0.0},[0.00025,5]])",
      R"({"context":"c","level":255,"offset":-2147483648,"flag":true})",
  };
  constexpr int kIterations = 4000;
  for (int i = 0; i < kIterations; ++i) {
    // About a third of the texts are built from scratch; the rest start from a seed. Each is then
    // read as all five types, so most reads meet a shape meant for another record.
    const std::string text = gen.pick(3) == 0 ? gen.document()
                                              : gen.mutate(seeds[static_cast<std::size_t>(gen.pick(std::size(seeds)))]);
    const bool via_file = i % 16 == 0;
    exercise<Sample>(text, via_file);
    exercise<Holder>(text, via_file);
    exercise<Shape>(text, via_file);
    exercise<LeadingDefault>(text, via_file);
    exercise<std::vector<Point>>(text, via_file);
    // A failed ASSERT leaves just the function or lambda it stands in, so the loop checks here and
    // stops at the first bad text.
    if (HasFailure()) {
      ADD_FAILURE() << "stopped at iteration " << i << " on: " << text;
      return;
    }
  }
}

}  // namespace
}  // namespace orvanel::json
