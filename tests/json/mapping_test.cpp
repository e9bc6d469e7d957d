#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "mapping_fixtures.hpp"
#include "paths.hpp"

namespace orvanel::json {
namespace {
using namespace fixture;
using test::strip_position;
using test::via_stream;
using test::via_tree;

// One case: the input, what the value-tree paths give, and what the streaming
// paths give (kSame: the same text, with a position appended to an error).
constexpr const char* kSame = nullptr;
struct Case {
  const char* input;
  const char* tree;
  const char* stream;
};

template <class T>
void run_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string tree = via_tree<T>(c.input);
    EXPECT_EQ(tree, c.tree);
    std::string stream = via_stream<T>(c.input);
    const bool positioned = strip_position(stream);
    const std::string expected = c.stream ? c.stream : c.tree;
    EXPECT_EQ(stream, expected);
    const bool is_error = expected.front() != '{' && expected.front() != '[' && expected.front() != '"';
    EXPECT_EQ(positioned, is_error) << "errors, and only errors, carry a position on the stream";
  }
}

TEST(RecordObjectForm, KeysNullsDefaultsAndMissingKeys) {
  run_cases<Sample>({
      // Optional absent and null read empty and are written null; the default fills an absent key only;
      // a key left out when empty stays out.
      {R"({"id":"a","mode":"basic","points":[]})",
       R"({"id":"a","count":null,"sourceFormat":"MJPEG","mode":"basic","points":[]})", kSame},
      {R"({"points":[],"mode":"basic","count":null,"id":"a","sourceFormat":""})",
       R"({"id":"a","count":null,"sourceFormat":"","mode":"basic","points":[]})", kSame},
      {R"({"id":"a","mode":"basic","points":[],"extra":{"x":1,"y":-2.5}})",
       R"({"id":"a","count":null,"sourceFormat":"MJPEG","mode":"basic","points":[],"extra":{"x":1.0,"y":-2.5}})",
       kSame},
      {R"({"id":"a","mode":"basic","points":[],"sourceFormat":null})", "invalid type: null, expected a string",
       kSame},
      // Unknown keys are skipped whatever they hold; keys compare byte for byte.
      {R"({"ID":1,"id":"a","x":{"deep":[1,{"y":null}]},"mode":"basic","points":[],"Mode":7})",
       R"({"id":"a","count":null,"sourceFormat":"MJPEG","mode":"basic","points":[]})", kSame},
      // The first missing key in declaration order, reported after the present keys read.
      {R"({})", "missing field `id`", kSame},
      {R"({"points":[]})", "missing field `id`", kSame},
      {R"({"id":"a"})", "missing field `mode`", kSame},
      {R"({"points":7})", "invalid type: integer `7`, expected a sequence", kSame},
      // A key given twice: the tree keeps the last, the stream refuses it.
      {R"({"id":"a","id":"b","mode":"basic","points":[]})",
       R"({"id":"b","count":null,"sourceFormat":"MJPEG","mode":"basic","points":[]})", "duplicate field `id`"},
      {R"({"id":"a","mode":"basic","points":[],"count":1,"count":2})",
       R"({"id":"a","count":2,"sourceFormat":"MJPEG","mode":"basic","points":[]})", "duplicate field `count`"},
      // Key order differs between paths, so the first error differs too.
      {R"({"mode":"other","id":5,"points":[]})", "invalid type: integer `5`, expected a string",
       "unknown variant `other`, expected one of `inspection`, `measurement`, `mixed`, `basic`"},
      // Escaped keys are compared decoded.
      {R"({"\u0069d":"a","mode":"basic","points":[]})",
       R"({"id":"a","count":null,"sourceFormat":"MJPEG","mode":"basic","points":[]})", kSame},
      // Keys that begin or end like the key expected next are other keys; space before the colon is allowed.
      {R"({"i":1,"idx":2,"id":"a","countx":3,"coun":4,"mode" :"basic", "points"  :[]})",
       R"({"id":"a","count":null,"sourceFormat":"MJPEG","mode":"basic","points":[]})", kSame},
      {R"({"id":"a","mode":"basic","points":[],"i\u0064":"b"})",
       R"({"id":"b","count":null,"sourceFormat":"MJPEG","mode":"basic","points":[]})", "duplicate field `id`"},
      // Every key in declaration order, then more: a repeat is refused on the stream, an unknown key skipped;
      // keys that leave the order and come back to it.
      {R"({"id":"a","count":1,"sourceFormat":"raw","mode":"basic","points":[],"extra":[1,2],"id":"b"})",
       R"({"id":"b","count":1,"sourceFormat":"raw","mode":"basic","points":[],"extra":{"x":1.0,"y":2.0}})",
       "duplicate field `id`"},
      {R"({"id":"a","count":1,"sourceFormat":"raw","mode":"basic","points":[],"extra":[1,2],"u":[{"id":1}]})",
       R"({"id":"a","count":1,"sourceFormat":"raw","mode":"basic","points":[],"extra":{"x":1.0,"y":2.0}})", kSame},
      {R"({"id":"a","points":[],"count":1,"sourceFormat":"raw","mode":"basic","count":2})",
       R"({"id":"a","count":2,"sourceFormat":"raw","mode":"basic","points":[]})", "duplicate field `count`"},
      {R"({"id":"a","count":1,"mode":"basic","sourceFormat":"raw","points":[]})",
       R"({"id":"a","count":1,"sourceFormat":"raw","mode":"basic","points":[]})", kSame},
      {R"({"id":"a","count":1})", "missing field `mode`", kSame},
      {R"("id")", R"(invalid type: string "id", expected struct Sample)", kSame},
      {R"(true)", "invalid type: boolean `true`, expected struct Sample", kSame},
      {R"(null)", "invalid type: null, expected struct Sample", kSame},
      {R"(3.5)", "invalid type: floating point `3.5`, expected struct Sample", kSame},
  });
}

TEST(RecordArrayForm, LengthsDefaultsAndSurplus) {
  run_cases<Sample>({
      {R"(["a",null,"raw","mixed",[[1,2]]])",
       R"({"id":"a","count":null,"sourceFormat":"raw","mode":"mixed","points":[{"x":1.0,"y":2.0}]})", kSame},
      {R"(["a",3,"raw","mixed",[],[0,0]])",
       R"({"id":"a","count":3,"sourceFormat":"raw","mode":"mixed","points":[],"extra":{"x":0.0,"y":0.0}})", kSame},
      // Mixed forms at any depth.
      {R"(["a",3,"raw","mixed",[{"x":1,"y":2},[3,4]]])",
       R"({"id":"a","count":3,"sourceFormat":"raw","mode":"mixed","points":[{"x":1.0,"y":2.0},{"x":3.0,"y":4.0}]})",
       kSame},
      // Short arrays: the position of the first missing field without a default.
      {R"([])", "invalid length 0, expected struct Sample with 6 elements", kSame},
      {R"(["a"])", "invalid length 1, expected struct Sample with 6 elements", kSame},
      {R"(["a",null])", "invalid length 3, expected struct Sample with 6 elements", kSame},
      {R"(["a",null,"raw","mixed"])", "invalid length 4, expected struct Sample with 6 elements", kSame},
      // Surplus elements: the tree names the count, the stream the reader's trailing characters.
      {R"(["a",null,"raw","mixed",[],null,1])", "invalid length 7, expected fewer elements in array",
       "trailing characters"},
  });
  run_cases<Point>({
      {R"([1,2,3])", "invalid length 3, expected fewer elements in array", "trailing characters"},
      {R"([1])", "invalid length 1, expected struct Point with 2 elements", kSame},
  });
  run_cases<LeadingDefault>({
      {R"([])", "invalid length 1, expected struct LeadingDefault with 4 elements", kSame},
      {R"(["ctx",255,-7])", R"({"context":"ctx","level":255,"offset":-7,"flag":false})", kSame},
      {R"({"level":1,"offset":2})", R"({"context":"","level":1,"offset":2,"flag":false})", kSame},
      {R"({"level":1,"offset":2,"context":null})", "invalid type: null, expected a string", kSame},
  });
}

TEST(Numbers, IntegerWidthsClassesAndFloats) {
  run_cases<LeadingDefault>({
      {R"({"level":256,"offset":0})", "invalid value: integer `256`, expected u8", kSame},
      {R"({"level":-1,"offset":0})", "invalid value: integer `-1`, expected u8", kSame},
      {R"({"level":1,"offset":2147483648})", "invalid value: integer `2147483648`, expected i32", kSame},
      {R"({"level":1,"offset":-2147483649})", "invalid value: integer `-2147483649`, expected i32", kSame},
      {R"({"level":1,"offset":-2147483648})", R"({"context":"","level":1,"offset":-2147483648,"flag":false})",
       kSame},
      {R"({"level":1.0,"offset":0})", "invalid type: floating point `1.0`, expected u8", kSame},
      {R"({"level":1e0,"offset":0})", "invalid type: floating point `1.0`, expected u8", kSame},
      {R"({"level":1,"offset":-0.5})", "invalid type: floating point `-0.5`, expected i32", kSame},
      // `-0` is an integer: zero for every integer type, written back as 0.
      {R"({"level":-0,"offset":-0})", R"({"context":"","level":0,"offset":0,"flag":false})", kSame},
      {R"({"level":1,"offset":-0.0})", "invalid type: floating point `-0.0`, expected i32", kSame},
      {R"({"level":1,"offset":-0e0})", "invalid type: floating point `-0.0`, expected i32", kSame},
      {R"({"level":1,"offset":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected i32", kSame},
      {R"({"level":"1","offset":0})", R"(invalid type: string "1", expected u8)", kSame},
      {R"({"level":1,"offset":0,"flag":1})", "invalid type: integer `1`, expected a boolean", kSame},
  });
  run_cases<Point>({
      {R"([5,-3])", R"({"x":5.0,"y":-3.0})", kSame},
      {R"([1e16,1e15])", R"({"x":1e+16,"y":1000000000000000.0})", kSame},
      {R"([0.1,0.000001])", R"({"x":0.1,"y":1e-6})", kSame},
      {R"([-0.0,1e-400])", R"({"x":-0.0,"y":0.0})", kSame},
      {R"([-0,-1e-400])", R"({"x":0.0,"y":-0.0})", kSame},
      // Decimal texts on both sides of the exact short cut and the long path.
      {R"([9007199254740993,0.1e-22])", R"({"x":9007199254740992.0,"y":1e-23})", kSame},
      {R"([123456789012345678901234567890,1.00000000000000011102230246251565404236316680908203125])",
       R"({"x":1.2345678901234568e+29,"y":1.0})", kSame},
      {R"([2.2250738585072011e-308,4.9406564584124654e-324])", R"({"x":2.225073858507201e-308,"y":5e-324})",
       kSame},
      {R"([18446744073709551615,-9223372036854775808])", R"({"x":1.8446744073709552e+19,"y":-9.223372036854776e+18})",
       kSame},
      {R"([null,1])", "invalid type: null, expected f64", kSame},
      {R"([1e400,1])", "parse: number out of range at line 1 column 6", "number out of range"},
  });
}

// Pretty texts with room after them, as a file holds many records: keys of
// each size are taken where they stand, and a key that differs from the one
// expected in its first or last byte, or runs on, is another key.
TEST(RecordObjectForm, PrettyKeysOfEverySizeAndTheirNearMisses) {
  const std::array<std::string, 5> keys = {"k", "thirteen_char", "fourteen_chars", "twenty_nine_characters_key_xy",
                                           "thirty_characters_in_this_key_"};
  auto pretty = [](const std::array<std::string, 5>& ks) {
    std::string text = "{";
    for (std::size_t i = 0; i < ks.size(); ++i)
      text += (i ? ",\n  \"" : "\n  \"") + ks[i] + "\": " + std::to_string(i + 1);
    return text + "\n}" + std::string(64, ' ');
  };
  const std::string read = pretty(keys);
  const std::string written =
      R"({"k":1,"thirteen_char":2,"fourteen_chars":3,"twenty_nine_characters_key_xy":4,)"
      R"("thirty_characters_in_this_key_":5})";
  EXPECT_EQ(via_tree<KeySizes>(read), written);
  EXPECT_EQ(via_stream<KeySizes>(read), written);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string missing = "missing field `" + keys[i] + "`";
    for (const std::string& other : {"x" + keys[i].substr(1), keys[i].substr(0, keys[i].size() - 1) + "x",
                                     keys[i] + "x"}) {
      auto changed = keys;
      changed[i] = other;
      const std::string text = pretty(changed);
      SCOPED_TRACE(text);
      EXPECT_EQ(via_tree<KeySizes>(text), missing);
      std::string stream = via_stream<KeySizes>(text);
      EXPECT_TRUE(strip_position(stream));
      EXPECT_EQ(stream, missing);
    }
  }
}

TEST(Enumerations, StringsOneKeyObjectsAndRefusals) {
  run_cases<Mode>({
      {R"("mixed")", R"("mixed")", kSame},
      {R"({"mixed":null})", R"("mixed")", kSame},
      {R"("Mixed")", "unknown variant `Mixed`, expected one of `inspection`, `measurement`, `mixed`, `basic`", kSame},
      // Texts that begin or end like a value, and a value written with an escape.
      {R"("mixedx")", "unknown variant `mixedx`, expected one of `inspection`, `measurement`, `mixed`, `basic`",
       kSame},
      {R"("mixe")", "unknown variant `mixe`, expected one of `inspection`, `measurement`, `mixed`, `basic`", kSame},
      {R"("mi\u0078ed")", R"("mixed")", kSame},
      {R"(" mixed")", "unknown variant ` mixed`, expected one of `inspection`, `measurement`, `mixed`, `basic`",
       kSame},
      {R"({"other":null})", "unknown variant `other`, expected one of `inspection`, `measurement`, `mixed`, `basic`",
       kSame},
      {R"({"mixed":1})", "invalid type: integer `1`, expected unit", kSame},
      {R"({})", "invalid value: map, expected map with a single key", "expected value"},
      {R"({"mixed":null,"basic":null})", "invalid value: map, expected map with a single key", "expected value"},
      {R"(3)", "invalid type: integer `3`, expected string or map", "expected value"},
      {R"(null)", "invalid type: null, expected string or map", "expected value"},
      {R"([])", "invalid type: sequence, expected string or map", "expected value"},
  });
  run_cases<Pair>({
      {R"("csv")", R"("csv")", kSame},
      {R"("xml")", "unknown variant `xml`, expected `json` or `csv`", kSame},
  });
}

TEST(EnumerationNames, ThreeTextForms) {
  EXPECT_EQ(json_string(Mode::Measurement), "measurement");
  EXPECT_EQ(variant_name(Mode::Measurement), "Measurement");
  EXPECT_EQ(lower_variant_name(Mode::Measurement), "measurement");
  EXPECT_EQ(enum_from_json<Mode>("basic"), Mode::Basic);
  EXPECT_EQ(enum_from_json<Mode>("Basic"), std::nullopt);
}

TEST(VariantRecords, TagAnywhereBufferedCopiesAndTheirTexts) {
  run_cases<Shape>({
      {R"({"start":[1,2],"end":{"x":3,"y":4},"type":"line"})",
       R"({"type":"line","start":{"x":1.0,"y":2.0},"end":{"x":3.0,"y":4.0}})", kSame},
      {R"(["line",[1,2],[3,4]])", R"({"type":"line","start":{"x":1.0,"y":2.0},"end":{"x":3.0,"y":4.0}})", kSame},
      {R"(["rect",{"x":1,"y":2}])", R"({"type":"rect","corner":{"x":1.0,"y":2.0}})", kSame},
      // Fields of other variants are ignored; a variant without fields ignores everything.
      {R"({"type":"rect","corner":[1,2],"start":[9,9]})", R"({"type":"rect","corner":{"x":1.0,"y":2.0}})", kSame},
      {R"({"type":"none","corner":"anything"})", R"({"type":"none"})", kSame},
      {R"(["none"])", R"({"type":"none"})", kSame},
      // Left out when empty, yet the array element is required.
      {R"({"type":"edge","score":1})", R"({"type":"edge","score":1.0})", kSame},
      {R"({"type":"edge","score":1,"first":null,"second":[1,2]})",
       R"({"type":"edge","score":1.0,"second":{"x":1.0,"y":2.0}})", kSame},
      {R"(["edge",1,null,null])", R"({"type":"edge","score":1.0})", kSame},
      {R"(["edge",1])", "invalid length 1, expected struct variant Shape::Edge with 3 elements", kSame},
      // Tag errors.
      {R"({"start":[1,2]})", "missing field `type`", kSame},
      {R"([])", "missing field `type`", kSame},
      {R"({"type":3})", "invalid type: integer `3`, expected variant identifier", kSame},
      {R"([3])", "invalid type: integer `3`, expected variant identifier", kSame},
      {R"({"type":"Line"})", "unknown variant `Line`, expected one of `line`, `rect`, `edge`, `none`", kSame},
      {R"({"type":"line","type":"rect","corner":[1,2]})", R"({"type":"rect","corner":{"x":1.0,"y":2.0}})",
       "duplicate field `type`"},
      {R"("line")", R"(invalid type: string "line", expected internally tagged enum Shape)", kSame},
      {R"(null)", "invalid type: null, expected internally tagged enum Shape", kSame},
      // Missing fields in field order; short arrays count the elements after the tag.
      {R"({"type":"line"})", "missing field `start`", kSame},
      {R"({"type":"line","end":[1,2]})", "missing field `start`", kSame},
      {R"(["line",[1,2]])", "invalid length 1, expected struct variant Shape::Line with 2 elements", kSame},
      {R"(["rect"])", "invalid length 0, expected struct variant Shape::Rect with 1 element", kSame},
      // Surplus elements inside a buffered copy, on every path.
      {R"(["rect",[1,2],3])", "invalid length 2, expected 1 element in sequence", kSame},
      {R"(["line",[1,2],[3,4],5,6])", "invalid length 4, expected 2 elements in sequence", kSame},
      {R"(["rect",[1,2,3]])", "invalid length 3, expected 2 elements in sequence", kSame},
      {R"({"type":"rect","corner":[1,2,3]})", "invalid length 3, expected 2 elements in sequence", kSame},
      {R"(["none",1])", "invalid length 1, expected 0 elements in sequence", kSame},
      // Inside a variant a repeated key still follows the path it came from.
      {R"({"type":"rect","corner":[1,2],"corner":[3,4]})", R"({"type":"rect","corner":{"x":3.0,"y":4.0}})",
       "duplicate field `corner`"},
  });
  // Outside a variant, a nested record's surplus keeps the ordinary texts.
  run_cases<Holder>({
      {R"({"shape":["rect",[1,2]],"format":"json"})", R"({"shape":{"type":"rect","corner":{"x":1.0,"y":2.0}},"format":"json"})",
       kSame},
      {R"([["none"],"csv",1])", "invalid length 3, expected fewer elements in array", "trailing characters"},
      {R"({"shape":{"type":"rect","corner":[1,2,3]},"format":"json"})",
       "invalid length 3, expected 2 elements in sequence", kSame},
  });
}

TEST(Writers, DeclarationOrderPrettyLayoutAndTree) {
  Sample s{"id \"1\"\n", 7, "MJPEG", Mode::Inspection, {{1, 2}, {0.5, -0.0}}, Point{1e16, 0.00025}};
  EXPECT_EQ(write_compact(s),
            R"({"id":"id \"1\"\n","count":7,"sourceFormat":"MJPEG","mode":"inspection","points":[{"x":1.0,"y":2.0},)"
            R"({"x":0.5,"y":-0.0}],"extra":{"x":1e+16,"y":0.00025}})");
  Sample empty{"", std::nullopt, "", Mode::Basic, {}, std::nullopt};
  EXPECT_EQ(write_pretty(empty),
            "{\n  \"id\": \"\",\n  \"count\": null,\n  \"sourceFormat\": \"\",\n  \"mode\": \"basic\",\n"
            "  \"points\": []\n}");
  EXPECT_EQ(write_pretty(std::vector<Point>{}), "[]");
  EXPECT_EQ(write_pretty(std::vector<Point>{{1, 2}}), "[\n  {\n    \"x\": 1.0,\n    \"y\": 2.0\n  }\n]");

  // The value tree sorts keys, keeps an f64 an f64 even when whole, and turns
  // non-finite values and empty optionals into null.
  Sample odd{"z", std::nullopt, "s", Mode::Mixed, {{std::numeric_limits<double>::quiet_NaN(), 3}}, std::nullopt};
  const Value tree = write_tree(odd);
  EXPECT_EQ(to_compact(tree), R"({"count":null,"id":"z","mode":"mixed","points":[{"x":null,"y":3.0}],"sourceFormat":"s"})");
  EXPECT_EQ(tree.find("points")->as_array()[0].find("y")->as_number().cls, Number::Class::Float);
  EXPECT_EQ(write_tree(odd), write_tree(odd)) << "trees built from equal records compare equal";
  // A NaN is written as null, and null does not read back as a required f64.
  EXPECT_EQ(via_tree<Sample>(write_compact(odd)), "invalid type: null, expected f64");
  std::string nested = "{\"a\": ";
  append_pretty(nested, Point{1, 2}, 1);
  EXPECT_EQ(nested, "{\"a\": {\n    \"x\": 1.0,\n    \"y\": 2.0\n  }");
}

TEST(Writers, VariantTagFirstAndFileErrors) {
  Shape edge = Edge{2, std::nullopt, Point{1, 1}};
  EXPECT_EQ(write_compact(edge), R"({"type":"edge","score":2.0,"second":{"x":1.0,"y":1.0}})");
  EXPECT_EQ(write_compact(Shape{Nothing{}}), R"({"type":"none"})");
  std::FILE* ro = std::fopen("/dev/null", "r");
  ASSERT_NE(ro, nullptr);
  EXPECT_FALSE(write_pretty(ro, Point{1, 2}));
  std::fclose(ro);
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(write_pretty(f, Point{1, 2}));
  std::rewind(f);
  char buf[64] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "{\n  \"x\": 1.0,\n  \"y\": 2.0\n}");
}

}  // namespace
}  // namespace orvanel::json
