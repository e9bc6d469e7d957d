/*
 * Checks the JSON reader along its two routes: `parse`, which builds a value tree, and
 * `read_stream`, which fills typed values from a text or from a C file. Accepted trees are often
 * compared through `to_compact`, which ties those checks to the writer as well, while refused
 * input is compared by error text and position. Short cases sit in tables of literals; long keys,
 * deep nesting and offsets near 64 KiB are built in loops. Where both sources of `read_stream` get
 * the same document, they must agree on the value or on the error.
 */
#include "orvanel/json/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "mapping_fixtures.hpp"
#include "orvanel/json/writer.hpp"
#include "paths.hpp"

namespace orvanel::json {
namespace {

// Repeats `open` and `close` the same number of times around `inner`, so two levels of `{"a":` and
// `}` around `1` give `{"a":{"a":1}}`. Arrays can leave `inner` empty, but an object level needs
// it, because a member without a value is a syntax error.
std::string nested(int depth, const char* open, const char* close, const char* inner = "") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

// The class follows from the spelling and the range. `18446744073709551616` is one past the
// largest 64-bit unsigned integer, so it turns into a float; `1e2` is a float because of its
// exponent and prints as `100.0`; the integer `-0` becomes an unsigned zero and loses its sign.
TEST(ValueTree, NumberClassesSortedKeysAndLastRepeatWins) {
  auto v = parse(R"({"b":1,"a":-2,"c":2.5,"a":-3,"big":18446744073709551616,"z":1e2,"m":-0})");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(to_compact(*v), R"({"a":-3,"b":1,"big":1.8446744073709552e+19,"c":2.5,"m":0,"z":100.0})");
  EXPECT_EQ(v->find("m")->as_number().cls, Number::Class::Unsigned);
  EXPECT_EQ(v->find("b")->as_number().cls, Number::Class::Unsigned);
  EXPECT_EQ(v->find("a")->as_number().cls, Number::Class::Signed);
  EXPECT_EQ(v->find("z")->as_number().cls, Number::Class::Float);
  EXPECT_EQ(v->find("big")->as_number().cls, Number::Class::Float);
  EXPECT_EQ(v->find("nope"), nullptr);
  // Empty containers stay on one line in the pretty form, and members appear in sorted order here
  // too, so `a` comes before `b` although it was read second.
  EXPECT_EQ(to_pretty(*parse(R"({"b":[],"a":{},"c":[1,{"d":null}]})")),
            "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  ]\n}");
  Value obj = Object{};
  obj.set("b", true);
  obj.set("a", "x");
  // Setting a key that is already there replaces its value and adds no second member; the order is
  // again by key, not by insertion.
  obj.set("b", false);
  EXPECT_EQ(to_compact(obj), R"({"a":"x","b":false})");
}

// Keys order as unsigned bytes and the last of repeated keys wins, whether
// the keys differ within their first eight bytes, only after them, or only
// in length; in small objects and in large ones.
TEST(ValueTree, KeysOrderAsUnsignedBytes) {
  using Members = std::vector<std::pair<std::string, std::uint64_t>>;
  // Builds an object text with keys 39 down to 00 and the members expected from it in ascending
  // order. The two-digit suffix makes byte order equal to numeric order. With `k-` the keys are
  // four bytes long and differ early; `shared prefix ` has 14 bytes, so those keys differ only
  // after the eighth.
  auto large = [](const char* prefix) {
    std::string text = "{";
    Members sorted;
    for (int i = 39; i >= 0; --i) {
      const std::string key = prefix + std::string(1, static_cast<char>('0' + i / 10)) +
                              static_cast<char>('0' + i % 10);
      text += "\"" + key + "\":" + std::to_string(i) + ",";
    }
    // Repeats key 07 at the very end, far from its first place, so its value must change from 7 to
    // 100. It also follows the comma left by the loop, which keeps the text valid.
    text += "\"" + std::string(prefix) + "07\":100}";
    for (int i = 0; i < 40; ++i) {
      sorted.emplace_back(prefix + std::string(1, static_cast<char>('0' + i / 10)) + static_cast<char>('0' + i % 10),
                          i == 7 ? 100 : static_cast<std::uint64_t>(i));
    }
    return std::pair{text, sorted};
  };
  struct Case {
    std::string text;
    Members members;
  };
  // In the first case `abcdefgh1` appears with 2 and then 9, so 9 must remain. The two bytes of
  // `é` start with 0xC3, which sorts after `z` (0x7A) only when bytes compare as unsigned. The key
  // holding a NUL is built with an explicit length, since a plain literal would end at the NUL and
  // equal `ab`.
  const Case cases[] = {
      {R"({"abcdefgh2":1,"abcdefgh1":2,"abcdefgh":3,"abc":4,"ab\u0000":5,"ab":6,"\u00e9":7,"z":8,"abcdefgh1":9,"b":10,"a\u00e9":11})",
       {{"ab", 6},
        {std::string("ab\0", 3), 5},
        {"abc", 4},
        {"abcdefgh", 3},
        {"abcdefgh1", 9},
        {"abcdefgh2", 1},
        {"a\xC3\xA9", 11},
        {"b", 10},
        {"z", 8},
        {"\xC3\xA9", 7}}},
      {R"({"k":1,"k":2,"k":3})", {{"k", 3}}},
      {large("k-").first, large("k-").second},
      {large("shared prefix ").first, large("shared prefix ").second},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    Members got;
    for (const Member& m : v->as_object()) got.emplace_back(m.key, m.value.as_number().u);
    EXPECT_EQ(got, c.members) << c.text;
    // Lookup is checked apart from the order of the members: `find` must reach each key, including
    // those that are prefixes of others.
    for (const auto& [key, n] : c.members) {
      ASSERT_NE(v->find(key), nullptr) << key;
      EXPECT_EQ(v->find(key)->as_number().u, n) << key;
    }
  }
}

// Strings of every length up to past the inline capacity and its doubling,
// each read into a fresh string and into one that held a longer text.
TEST(Strings, EveryLengthReadsWhole) {
  std::vector<std::string> texts;
  std::string array = "[";
  for (int n = 0; n <= 70; ++n) {
    std::string t;
    // The first letter moves with the length, so texts of neighbouring lengths differ from their
    // first byte: length 3 gives `def` and length 4 gives `efgh`. Bytes left over from another
    // string would therefore show up.
    for (int i = 0; i < n; ++i) t += static_cast<char>('a' + (n + i) % 26);
    texts.push_back(t);
    array += (n == 0 ? "\"" : ",\"") + t + "\"";
  }
  array += "]";
  auto fresh = read_stream<std::vector<std::string>>(array);
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_EQ(*fresh, texts);
  for (const std::string& t : texts) {
    // At 100 characters this is longer than the longest text, 70, so a read that overwrote the
    // start without shortening the string would leave a tail of `x`.
    std::string reused(100, 'x');
    const std::string quoted = "\"" + t + "\"";
    StreamCursor c(quoted);
    ASSERT_TRUE(c.string(reused));
    EXPECT_EQ(reused, t);
  }
}

// Objects of one size that share their first, second and last keys but
// differ in the order or repeats of the others, one after another in one
// document and across documents: each is sorted on its own keys.
TEST(ValueTree, ObjectsOfOneShapeInOtherOrders) {
  // Each row has six keys, starts with `a`, `x` and ends with `z`. The first two rows are equal,
  // later ones reorder or repeat the middle keys, and the last returns to the first order. Row 4,
  // for example, must give `{"a":40,"c":44,"m":43,"x":41,"z":45}`, because its second `m` replaces
  // the value 42.
  const std::vector<std::vector<std::string>> orders = {
      {"a", "x", "m", "c", "q", "z"}, {"a", "x", "m", "c", "q", "z"},
      {"a", "x", "c", "m", "q", "z"}, {"a", "x", "q", "m", "c", "z"},
      {"a", "x", "m", "m", "c", "z"}, {"a", "x", "c", "m", "q", "z"}, {"a", "x", "a", "x", "z", "z"},
      {"a", "x", "m", "c", "q", "z"},
  };
  std::string text = "[";
  std::string expected = "[";
  for (std::size_t o = 0; o < orders.size(); ++o) {
    std::vector<std::pair<std::string, std::size_t>> last;  // key, value of its last repeat
    text += o > 0 ? ",{" : "{";
    for (std::size_t i = 0; i < orders[o].size(); ++i) {
      const std::string& key = orders[o][i];
      // The value encodes row and position, as in 43 for row 4, position 3. With six members per
      // row no two values coincide, so a value placed under the wrong key or taken from another
      // row is noticed.
      text += (i > 0 ? ",\"" : "\"") + key + "\":" + std::to_string(o * 10 + i);
      auto it = std::find_if(last.begin(), last.end(), [&](const auto& m) { return m.first == key; });
      if (it == last.end()) {
        last.emplace_back(key, o * 10 + i);
      } else {
        it->second = o * 10 + i;
      }
    }
    text += "}";
    // The keys in `last` are already unique, so this sort of pairs is decided by the key alone.
    std::sort(last.begin(), last.end());
    expected += o > 0 ? ",{" : "{";
    for (std::size_t i = 0; i < last.size(); ++i) {
      expected += (i > 0 ? ",\"" : "\"") + last[i].first + "\":" + std::to_string(last[i].second);
    }
    expected += "}";
  }
  text += "]";
  expected += "]";
  for (int pass = 0; pass < 2; ++pass) {
    auto v = parse(text);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(to_compact(*v), expected);
  }
}

TEST(Strings, EscapesSurrogatesAndRefusals) {
  auto ok = parse(R"(["\"\\\/\b\f\n\r\t\u00e9\u4e2d\ud83d\ude00", "raw é"])");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->as_array()[0].as_string(), "\"\\/\b\f\n\r\t\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  // The writer escapes only what it has to: the slash and the non-ASCII characters come out as
  // they are, even though the input spelled them as escapes.
  EXPECT_EQ(to_compact(*ok), "[\"\\\"\\\\/\\b\\f\\n\\r\\t\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\",\"raw \xC3\xA9\"]");
  struct Case {
    std::string text;
    const char* error;
  } bad[] = {
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\"\xFF\"", "invalid unicode code point"},
      {"\"\xC0\xAF\"", "invalid unicode code point"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point"},
      {R"("\ud83d")", "lone leading surrogate in hex escape"},
      {R"("\ud83dx")", "lone leading surrogate in hex escape"},
      {R"("\ud83d\u0041")", "lone leading surrogate in hex escape"},
      {R"("\ude00")", "lone trailing surrogate in hex escape"},
      {R"("\x")", "invalid escape"},
      {R"("\u12g4")", "invalid escape"},
      {R"("abc)", "EOF while parsing a string"},
  };
  for (const auto& c : bad) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    // `strip_position` edits its argument, hence the copy. Its result is checked as well, so an
    // error that carried no position would fail here even if the rest of the text matched.
    std::string msg = r.error().message;
    EXPECT_TRUE(test::strip_position(msg)) << msg;
    EXPECT_EQ(msg, c.error) << c.text;
  }
}

// Runs of eight digits are gathered a word at a time: runs that fill, cross
// and stop short of a word must give the same numbers, and a non-digit inside
// a word must stop the number on that byte.
TEST(Numbers, LongDigitRunsReadExactly) {
  // An empty `compact` marks a text that must be refused; the last row fails because of the digits
  // after a leading zero. The rows with 18446744073709551616 and -9223372036854775809 step one
  // past the 64-bit integer ranges, where the number continues as a float.
  const struct {
    const char* text;
    const char* compact;
  } cases[] = {
      {"[12345678,123456789,1234567,87654321]", "[12345678,123456789,1234567,87654321]"},
      {"[1700000000000,-1700000000900]", "[1700000000000,-1700000000900]"},
      {"[999999999999999999,1234567890123456789]", "[999999999999999999,1234567890123456789]"},
      {"[18446744073709551615,18446744073709551616]", "[18446744073709551615,1.8446744073709552e+19]"},
      {"[-9223372036854775808,-9223372036854775809]", "[-9223372036854775808,-9.223372036854776e+18]"},
      {"[0.12345678,12345678.5,1234567.123456789]", "[0.12345678,12345678.5,1234567.123456789]"},
      {"[12345678.87654321,0.0000000012345678]", "[12345678.87654321,1.2345678e-9]"},
      {"[-0,-0.0,-00000000.5e0]", ""},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    if (*c.compact == '\0') {
      EXPECT_FALSE(v) << c.text;
      continue;
    }
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    EXPECT_EQ(to_compact(*v), c.compact) << c.text;
  }
  // `/` and `:` are the bytes directly before `0` and after `9` in ASCII, so a digit test that is
  // off by one would accept them. The column names the stopping byte itself: in `[1234:5678]` the
  // colon is the sixth byte.
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"[1234:5678]", "expected `,` or `]` at line 1 column 6"},
      {"[123456789a]", "expected `,` or `]` at line 1 column 11"},
      {"[0.1234567a8]", "expected `,` or `]` at line 1 column 11"},
      {"[12345678/]", "expected `,` or `]` at line 1 column 10"},
  };
  for (const auto& c : bad) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message, c.error) << c.text;
  }
}

// Lines and columns count from 1, but at the end of input the column is the number of bytes on the
// last line, which is why empty text reports column 0. A number cut short is reported on its last
// byte, as `1.` at column 2, while a wrong byte is reported where it stands.
TEST(Syntax, ReaderErrorsCarryTheirPosition) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[1,\n 2,]", "trailing comma at line 2 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\": }", "expected value at line 1 column 7"},
      {"{\"a\":  x}", "expected value at line 1 column 8"},
      {"{\"a\": \n x}", "expected value at line 2 column 2"},
      {"{\"a\": ", "EOF while parsing a value at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1] [2]", "trailing characters at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"1e+", "invalid number at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"{\"a\":[1,", "EOF while parsing a list at line 1 column 8"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
  // Underflow reads as zero of the same sign; overflow is refused.
  EXPECT_EQ(to_compact(*parse("[1e-400,-1e-400,2e-324,5e-324]")), "[0.0,-0.0,0.0,5e-324]");
  // 1.8e308 lies just above the largest double, about 1.7977e308, so the limit is tested from
  // close by; -1e400 covers the negative side.
  EXPECT_FALSE(parse("1.8e308"));
  EXPECT_FALSE(parse("-1e400"));
}

TEST(Nesting, LimitOf128HoldsOnEveryPath) {
  EXPECT_TRUE(parse(nested(128, "[", "]")));
  auto deep = parse(nested(129, "[", "]"));
  ASSERT_FALSE(deep);
  // `rfind` with start 0 can match only at the beginning, so this is a prefix test that leaves the
  // exact column open.
  EXPECT_EQ(deep.error().message.rfind("recursion limit exceeded at line 1 column", 0), 0u);
  // The inner `1` makes the objects valid JSON, so depth is the only reason left for refusing
  // them.
  EXPECT_FALSE(parse(nested(129, "{\"a\":", "}", "1")));
  // Far deeper input is refused, not a stack overflow.
  EXPECT_FALSE(parse(nested(100000, "[", "]")));

  // The stream counts the record's own levels and what it skips or buffers.
  using fixture::Holder;
  using fixture::Sample;
  // The braces of the record take one level, so 127 arrays inside reach exactly 128 and pass,
  // while the 128 arrays of the next text reach 129.
  const std::string skipped_ok = R"({"id":"a","mode":"basic","points":[],"u":)" + nested(127, "[", "]") + "}";
  EXPECT_TRUE(read_stream<Sample>(skipped_ok));
  const std::string skipped_deep = R"({"id":"a","mode":"basic","points":[],"u":)" + nested(128, "[", "]") + "}";
  auto r = read_stream<Sample>(skipped_deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("recursion limit exceeded at line 1 column", 0), 0u);
  // Here two objects enclose the arrays, the outer record and `shape`, so 127 arrays already make
  // 129 levels.
  const std::string buffered_deep = R"({"shape":{"type":"none","u":)" + nested(127, "[", "]") + R"(},"format":"csv"})";
  EXPECT_FALSE(read_stream<Holder>(buffered_deep));
}

TEST(FileSource, ReadsAcrossBufferRefills) {
  // A document larger than the reader's file buffer, with a multi-byte
  // character and an escape placed on the refill boundary.
  std::string text = "[";
  for (int i = 0; i < 30000; ++i) text += "{\"x\":" + std::to_string(i) + ",\"y\":0.5},";
  // The cut can land inside a record. The loop below drops bytes until the text ends in `},`,
  // after which the last record and the closing bracket complete a valid array.
  text.resize(65535);
  while (!(text.back() == ',' && text[text.size() - 2] == '}')) text.pop_back();
  text += "{\"x\":1,\"y\":2}]";
  auto from_bytes = read_stream<std::vector<fixture::Point>>(text);
  ASSERT_TRUE(from_bytes) << from_bytes.error().message;
  std::FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  auto from_file = read_stream<std::vector<fixture::Point>>(f);
  std::fclose(f);
  ASSERT_TRUE(from_file) << from_file.error().message;
  EXPECT_EQ(*from_bytes, *from_file);

  // The opening quote lands at offset 65534, 0xC3 at 65535 and 0xA9 at 65536, so the two bytes of
  // `é` lie on either side of the 64 KiB mark.
  std::string padded(65534, ' ');
  padded += "\"\xC3\xA9\\n\"";
  std::FILE* g = std::tmpfile();
  std::fwrite(padded.data(), 1, padded.size(), g);
  std::rewind(g);
  auto s = read_stream<std::string>(g);
  std::fclose(g);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(*s, "\xC3\xA9\n");
}

// Returns an open temporary file holding `text`, rewound because reading would otherwise start at
// the end of what was written. The caller has to close it.
std::FILE* file_with(const std::string& text) {
  std::FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  return f;
}

TEST(FileSource, RefusalsAfterRefillsKeepTheirPosition) {
  // Lines of the document brought in by later refills count like the first.
  std::string lines = "[\n";
  for (int i = 0; i < 30000; ++i) lines += "1,\n";
  lines += "x]";
  constexpr const char* kAtX = "expected value at line 30002 column 1";
  EXPECT_EQ(parse(lines).error().message, kAtX);
  EXPECT_EQ(read_stream<std::vector<std::uint32_t>>(lines).error().message, kAtX);
  std::FILE* f = file_with(lines);
  auto from_file = read_stream<std::vector<std::uint32_t>>(f);
  // Closed before the assertions, because a failing ASSERT returns from the test at once and would
  // leave the file open.
  std::fclose(f);
  ASSERT_FALSE(from_file);
  EXPECT_EQ(from_file.error().message, kAtX);

  // A variant record whose text spans a refill (the buffer ends inside its
  // `type` key): read whole, or refused at the end of the value as its
  // buffered copy is.
  const std::string pad(65525, ' ');
  // After 65525 spaces the quote that opens `type` is at offset 65535 and its `t` at 65536, so the
  // key is split at the 64 KiB mark.
  const std::string good = pad + "{\"shape\":{\"type\":\"rect\",\n\"corner\":[1,2]},\"format\":\"csv\"}";
  const std::string bad = pad + "{\"shape\":{\"type\":\"rect\",\n\"corner\":[1,2,3]},\"format\":\"csv\"}";
  // Column 17 of the second line is the brace that closes `shape`, not the surplus `3` at column
  // 15: the length error is reported once the whole value has been taken in.
  constexpr const char* kSurplus = "invalid length 3, expected 2 elements in sequence at line 2 column 17";
  for (const std::string* text : {&good, &bad}) {
    auto from_bytes = read_stream<fixture::Holder>(*text);
    std::FILE* g = file_with(*text);
    auto read = read_stream<fixture::Holder>(g);
    std::fclose(g);
    // The loop runs over pointers so that comparing addresses tells which of the two texts is in
    // hand.
    if (text == &good) {
      ASSERT_TRUE(from_bytes) << from_bytes.error().message;
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, (fixture::Holder{fixture::Rect{{1, 2}}, fixture::Pair::Csv}));
      EXPECT_EQ(*from_bytes, *read);
    } else {
      ASSERT_FALSE(from_bytes);
      ASSERT_FALSE(read);
      EXPECT_EQ(from_bytes.error().message, kSurplus);
      EXPECT_EQ(read.error().message, kSurplus);
    }
  }
}

}  // namespace
}  // namespace orvanel::json
