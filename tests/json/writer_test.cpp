#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mapping_fixtures.hpp"
#include "orvanel/json/mapping.hpp"
#include "orvanel/json/text.hpp"
#include "orvanel/json/writer.hpp"

// Records whose keys, enumeration strings and variant tag hold bytes to
// escape: the writers must not copy those as they are.
namespace orvanel::json::fixture {
struct Awkward {
  std::int32_t plain = 0;
  std::int32_t quoted = 0;
  std::int32_t tabbed = 0;
  bool operator==(const Awkward&) const = default;
};
enum class Slash { Back, Quote };
struct Tagged {
  std::int32_t n = 0;
  bool operator==(const Tagged&) const = default;
};
using Odd = std::variant<Tagged, Nothing>;
}  // namespace orvanel::json::fixture

namespace orvanel::json {
template <>
struct Record<fixture::Awkward> {
  static constexpr std::string_view name = "Awkward";
  static constexpr auto fields = std::tuple{
      field("plain", &fixture::Awkward::plain),
      field("say \"hi\"", &fixture::Awkward::quoted),
      field("tab\there\\", &fixture::Awkward::tabbed),
  };
};
template <>
struct Enum<fixture::Slash> {
  static constexpr std::string_view name = "Slash";
  static constexpr std::array values = {
      EnumValue<fixture::Slash>{fixture::Slash::Back, "back\\slash", "Back"},
      EnumValue<fixture::Slash>{fixture::Slash::Quote, "\"q\"", "Quote"},
  };
};
template <>
struct VariantRecord<fixture::Odd> {
  static constexpr std::string_view name = "Odd";
  static constexpr auto alternatives = std::tuple{
      alternative<fixture::Tagged>("line\nbreak", "Tagged", std::tuple{field("n\x01", &fixture::Tagged::n)}),
      alternative<fixture::Nothing>("none", "Nothing", std::tuple{}),
  };
};
}  // namespace orvanel::json

namespace orvanel::json {
namespace {
using namespace fixture;

// The escaping rules one byte at a time.
std::string quoted_by_bytes(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + '"';
}

// Every length around the 8- and 16-byte blocks, with a byte to escape (or a
// plain byte near the edge of the escaped ranges) at every position, alone
// and with a second one at the end; written inside the room it asks for.
TEST(Escaping, EveryPositionInAndAroundTheBlocks) {
  const char bytes[] = {'"', '\\', '\n', '\x01', '\x1f', '\x7f', ' ', '/', '\xc3', '\xff', '!', ']', '#'};
  for (std::size_t len = 1; len <= 50; ++len) {
    for (std::size_t at = 0; at < len; ++at) {
      for (const char b : bytes) {
        for (const bool second : {false, true}) {
          std::string s(len, 'a');
          for (std::size_t i = 0; i < len; ++i) s[i] = static_cast<char>('a' + i % 26);
          s[at] = b;
          if (second) s[len - 1] = '\t';
          const std::string want = quoted_by_bytes(s);
          SCOPED_TRACE(want);

          std::vector<char> buf(quoted_room(len) + 16, '~');
          char* end = put_quoted(buf.data(), s);
          EXPECT_EQ(std::string(buf.data(), static_cast<std::size_t>(end - buf.data())), want);
          for (std::size_t i = quoted_room(len); i < buf.size(); ++i) ASSERT_EQ(buf[i], '~') << "beyond the room";

          std::string appended = "x";
          append_quoted(appended, s);
          EXPECT_EQ(appended.substr(1), want);
          EXPECT_EQ(appended[0], 'x');
        }
      }
    }
  }
}

// Where the shortest form is plain decimal and where it is laid out again.
TEST(F64Form, ShortestFormEdges) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0001, "0.0001"},  // shortest as 1e-04
      {0.001, "0.001"},
      {123456.0, "123456.0"},
      {-7.0, "-7.0"},
      {1234567890123456.0, "1234567890123456.0"},          // 16 digits
      {12345678901234568.0, "1.2345678901234568e+16"},     // 17 digits, shortest without an exponent
      {-123456789012345680.0, "-1.2345678901234568e+17"},  // 18 digits
      {100000000000000000000.0, "1e+20"},
      {0.1234567890123456, "0.1234567890123456"},
      {-0.000012, "-0.000012"},
      {9007199254740993.0, "9007199254740992.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
}

// The f64 text laid out from the shortest digits in scientific form.
std::string f64_from_scientific(double v) {
  char buf[64];
  const char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  std::string text = v < 0 ? "-" : "";
  const char* q = buf + (v < 0 ? 1 : 0);
  std::string digits;
  for (; *q != 'e'; ++q)
    if (*q != '.') digits += *q;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int e = 0;
  std::from_chars(q + 1 + (q[1] == '+' ? 1 : 0), end, e);
  const int n = static_cast<int>(digits.size());
  if (e >= 16 || e <= -6) {
    text += digits[0];
    if (n > 1) text.append(".").append(digits, 1);
    return text.append(e < 0 ? "e-" : "e+").append(std::to_string(std::abs(e)));
  }
  if (e < 0) return text.append("0.").append(static_cast<std::size_t>(-e - 1), '0').append(digits);
  if (n <= e + 1) return text.append(digits).append(static_cast<std::size_t>(e + 1 - n), '0').append(".0");
  return text.append(digits, 0, static_cast<std::size_t>(e + 1)).append(".").append(digits, static_cast<std::size_t>(e + 1));
}

// Decimals of every length of digits at every scale, their neighbouring
// f64 values and arbitrary bit patterns: the same text as the layout of the
// shortest scientific digits, reading back to the same value.
TEST(F64Form, SameTextAsTheShortestScientificDigits) {
  std::vector<double> values;
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int scale = -8; scale <= 18; ++scale) {
    for (int digits = 1; digits <= 17; ++digits) {
      for (int i = 0; i < 20; ++i) {
        const std::uint64_t m = next() % 100000000000000000u;
        const std::string text = std::to_string(m % static_cast<std::uint64_t>(std::pow(10.0, digits))) + "e" +
                                 std::to_string(scale - digits);
        const double d = std::strtod(text.c_str(), nullptr);
        if (d == 0) continue;
        for (const double x : {d, std::nextafter(d, 0.0), std::nextafter(d, 1e300)}) {
          values.push_back(x);
          values.push_back(-x);
        }
      }
    }
  }
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = next();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d) && d != 0) values.push_back(d);
  }
  for (const double v : values) {
    const std::string text = format_f64(v);
    ASSERT_EQ(text, f64_from_scientific(v)) << std::hexfloat << v;
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
}

TEST(Writers, KeysStringsAndTagsThatNeedEscapingStayEscaped) {
  EXPECT_EQ(write_compact(Awkward{1, 2, 3}), R"({"plain":1,"say \"hi\"":2,"tab\there\\":3})");
  EXPECT_EQ(write_pretty(Awkward{1, 2, 3}), "{\n  \"plain\": 1,\n  \"say \\\"hi\\\"\": 2,\n  \"tab\\there\\\\\": 3\n}");
  EXPECT_EQ(write_compact(std::vector<Slash>{Slash::Back, Slash::Quote}), R"(["back\\slash","\"q\""])");
  EXPECT_EQ(write_compact(Odd{Tagged{4}}), R"({"type":"line\nbreak","n\u0001":4})");
  EXPECT_EQ(write_compact(Odd{Nothing{}}), R"({"type":"none"})");
  EXPECT_EQ(to_compact(write_tree(Awkward{1, 2, 3})), R"({"plain":1,"say \"hi\"":2,"tab\there\\":3})");
  auto back = read_stream<Awkward>(write_pretty(Awkward{1, 2, 3}));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (Awkward{1, 2, 3}));
}

// Trees built in code have no nesting limit: every level is closed and
// indented at any depth.
TEST(Writers, DeepNesting) {
  constexpr int kDepth = 300;
  Value v(Array{});
  for (int i = 0; i < kDepth; ++i) {
    Object o;
    o.push_back(Member{String("k"), std::move(v)});
    o.push_back(Member{String("n"), Value(Number::from_unsigned(static_cast<std::uint64_t>(i)))});
    Array a;
    a.push_back(Value(std::move(o)));
    v = Value(std::move(a));
  }
  std::string compact, pretty_open, pretty_close;
  for (int i = kDepth - 1; i >= 0; --i) {
    compact += R"([{"k":)";
    const std::string outer(static_cast<std::size_t>(4 * (kDepth - 1 - i)), ' ');
    pretty_open.append("[\n").append(outer).append("  {\n").append(outer).append("    \"k\": ");
    std::string close = ",\n";
    close.append(outer).append("    \"n\": ").append(std::to_string(i)).append("\n");
    close.append(outer).append("  }\n").append(outer).append("]");
    pretty_close.insert(0, close);
  }
  compact += "[]";
  for (int i = 0; i < kDepth; ++i) compact.append(R"(,"n":)").append(std::to_string(i)).append("}]");
  EXPECT_EQ(to_compact(v), compact);
  EXPECT_EQ(to_pretty(v), pretty_open + "[]" + pretty_close);
}

// Arrays whose first entry is much shorter or much longer than the others:
// the text is the entries' own texts joined, and nested entries keep their
// layout.
TEST(Writers, ArraysOfUnevenEntries) {
  auto sample = [](std::size_t points, const std::string& id) {
    Sample s{id, 3, "MJPEG", Mode::Mixed, {}, std::nullopt};
    for (std::size_t i = 0; i < points; ++i) s.points.push_back({static_cast<double>(i) + 0.5, -1.0});
    return s;
  };
  for (const bool first_short : {true, false}) {
    std::vector<Sample> items;
    for (std::size_t i = 0; i < 300; ++i) {
      const bool small = (i == 0) == first_short;
      std::string id(i * 7, 'q');
      id += "\"\n";
      items.push_back(small ? sample(0, "") : sample(i % 40, id));
    }
    std::string compact = "[";
    std::string pretty = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) compact += ',';
      compact += write_compact(items[i]);
      pretty += i ? ",\n  " : "\n  ";
      append_pretty(pretty, items[i], 1);
    }
    EXPECT_EQ(write_compact(items), compact + "]");
    EXPECT_EQ(write_pretty(items), pretty + "\n]");
    const Value tree = write_tree(items);
    EXPECT_EQ(to_compact(tree), to_compact(*parse(compact + "]")));
  }
}

// A value appended at a level into text that is already there, longer than
// the writer's first room: the text stays, and the value's lines are
// indented from that level.
TEST(Writers, AppendPrettyAtALevel) {
  std::string before = "{\n  \"a\": {\n    \"pad\": \"";
  before.append(5000, 'p').append("\",\n    \"b\": ");
  std::string out = before;
  append_pretty(out, Holder{Shape{Line{{1, 2}, {3, 4}}}, Pair::Csv}, 2);
  EXPECT_EQ(out, before +
                     "{\n"
                     "      \"shape\": {\n"
                     "        \"type\": \"line\",\n"
                     "        \"start\": {\n"
                     "          \"x\": 1.0,\n"
                     "          \"y\": 2.0\n"
                     "        },\n"
                     "        \"end\": {\n"
                     "          \"x\": 3.0,\n"
                     "          \"y\": 4.0\n"
                     "        }\n"
                     "      },\n"
                     "      \"format\": \"csv\"\n"
                     "    }");
  std::string empty_at_level = "x";
  append_pretty(empty_at_level, std::vector<Point>{}, 7);
  EXPECT_EQ(empty_at_level, "x[]");
}

}  // namespace
}  // namespace orvanel::json
