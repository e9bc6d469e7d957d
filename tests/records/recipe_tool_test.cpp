// Auto-measurement tool configuration: the tool, its search ROI, edge settings
// and tolerances, the configuration list, and their enumerations.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvanel/records/recipe.hpp"
#include "record_checks.hpp"

namespace orvanel {
namespace {

using test::expect_enum_table;
using test::expect_read_cases;
using test::parsed;
using test::stream_outcome;
using test::tree_outcome;
using test::tree_value_outcome;

// Fixtures in their written form: reading them back gives the same bytes.
const std::string kRect = R"({"x":10,"y":20,"width":100,"height":50})";
// Namespace-scope strings in one file are built in the order they are written, so this must stay
// below kRect; placed above it, the concatenation would read a string not yet constructed. The
// same holds for the two tools further down, which splice in the edge settings, tolerance and
// search region texts.
const std::string kSearchRoi =
    R"({"id":"sr-1","name":"Search 1","roiType":"edge-distance","rect":)" + kRect +
    R"(,"direction":"horizontal","polarity":"dark-to-light","enabled":true,"searchAreaMode":"search-roi",)"
    R"("linkedToolId":"tool-1","createdAtMs":1700000000000,"updatedAtMs":1700000000500})";
// The values here are repeated in array form, as [30,true,200,0.25,3], in the edge settings and
// tool tables. Changing one means changing those arrays too.
const std::string kEdge =
    R"({"threshold":30,"smoothingEnabled":true,"maximumEdgePoints":200,"edgeBandRatio":0.25,)"
    R"("minimumEdgePointsPerBand":3})";
// All five limit keys appear even when they hold null, because the writer puts out a null for an
// empty limit instead of leaving the key out. The numbers carry a fraction on purpose: a whole
// number such as 5 would be written back as 5.0 and the text would no longer match itself.
const std::string kTolerance =
    R"({"enabled":true,"mode":"target-plus-minus","targetValue":12.5,"tolerancePlus":0.1,"toleranceMinus":0.05,)"
    R"("minimumValue":null,"maximumValue":null,"unit":"mm"})";
// The tool with all four optional members null. Several cases below edit this text by searching
// for its first match, such as "width" in quotes, which is the tool type here only because the
// name has a capital W and there is no search rectangle with a width key before it.
const std::string kBareTool =
    R"({"id":"tool-2","name":"Width A","toolType":"width","enabled":false,"searchRoi":null,"edgeSettings":)" +
    kEdge +
    R"(,"direction":"any","polarity":"any","evaluationMode":"measure-only","tolerance":null,)"
    R"("widthTolerance":null,"heightTolerance":null})";
// The tool with all four optional members filled. The one tolerance text serves all three
// tolerance keys, so a reader that swapped those members would not be noticed through this fixture
// alone.
const std::string kFullTool =
    R"({"id":"tool-1","name":"Box","toolType":"rectangle-width-height","enabled":true,"searchRoi":)" + kSearchRoi +
    R"(,"edgeSettings":)" + kEdge +
    R"(,"direction":"vertical","polarity":"light-to-dark","evaluationMode":"tolerance-check","tolerance":)" +
    kTolerance + R"(,"widthTolerance":)" + kTolerance + R"(,"heightTolerance":)" + kTolerance + "}";

// Parses a fixture and drops every top-level member with the given key; nested objects are left
// alone. A key that does not occur leaves the tree as it was, so a misspelt key shows up as a read
// that succeeds where a missing-field error was expected.
json::Value without_key(std::string_view text, std::string_view key) {
  json::Value v = parsed(text);
  auto& members = v.as_object();
  std::erase_if(members, [&](const json::Member& m) { return m.key == key; });
  return v;
}

// The other tables use these fixtures both as input to edit and as expected output, so a failure
// here usually explains failures further down. Look at this test first.
TEST(ToolFixtures, WrittenFormsReadBackUnchanged) {
  // Each row is a label, the function that reads and rewrites the text, the input, and the
  // expected text. The function pointer fixes the record type, which lets one table mix several
  // types. Expected text that starts with "error: " stands for a failed read.
  expect_read_cases({
      {"search roi", &tree_outcome<AutoMeasurementSearchRoi>, kSearchRoi, kSearchRoi},
      {"edge settings", &tree_outcome<AutoMeasurementEdgeSettings>, kEdge, kEdge},
      {"tolerance", &tree_outcome<AutoMeasurementTolerance>, kTolerance, kTolerance},
      {"tool with every optional", &tree_outcome<AutoMeasurementTool>, kFullTool, kFullTool},
      {"tool with no optional", &tree_outcome<AutoMeasurementTool>, kBareTool, kBareTool},
  });
}

// Covers the object form, the array form and the nested enumerations of one record. Apart from the
// hand-written texts, each input is the fixture with one piece swapped, so an error can come only
// from that piece.
TEST(SearchRoiReading, CaseTable) {
  using R = AutoMeasurementSearchRoi;
  // Leaves out both time keys and gives the rectangle as an array, so one input checks two things:
  // optional keys may be absent, and a nested record may use its array form inside an object.
  const std::string no_times =
      R"({"id":"s","name":"n","roiType":"circle","rect":[1,2,3,4],"direction":"any","polarity":"any",)"
      R"("enabled":false,"searchAreaMode":"full-frame","linkedToolId":""})";
  // The output is always the object form: [1,2,3,4] comes back as x 1, y 2, width 3, height 4, and
  // the absent times come back as explicit nulls at the end.
  const std::string no_times_out =
      R"({"id":"s","name":"n","roiType":"circle","rect":{"x":1,"y":2,"width":3,"height":4},"direction":"any",)"
      R"("polarity":"any","enabled":false,"searchAreaMode":"full-frame","linkedToolId":"","createdAtMs":null,)"
      R"("updatedAtMs":null})";
  // Array elements are matched by position, in the order the keys are written. The values equal
  // those of the fixture, so the expected output is the fixture itself.
  const std::string array11 =
      R"(["sr-1","Search 1","edge-distance",[10,20,100,50],"horizontal","dark-to-light",true,"search-roi",)"
      R"("tool-1",1700000000000,1700000000500])";
  // Nine required values and one null time make 10 elements. Absent times are fine in the object
  // form, but the array form needs an element for each member, so this fails on length.
  const std::string array10 =
      R"(["sr-1","Search 1","edge-distance",[10,20,100,50],"horizontal","dark-to-light",true,"search-roi",)"
      R"("tool-1",null])";
  // Nine required values and three nulls make 12, one more than the record has members. The
  // message for a surplus differs from the one for a shortage: it does not name the record.
  const std::string array12 =
      R"(["sr-1","Search 1","edge-distance",[10,20,100,50],"horizontal","dark-to-light",true,"search-roi",)"
      R"("tool-1",null,null,null])";
  // Returns the fixture with the first match of one piece replaced. Callers include the quotes in
  // the piece, which keeps a value such as "horizontal" from matching inside a longer word, and
  // they must supply quotes in the replacement if it is to be a string.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string s = kSearchRoi;
    const auto at = s.find(from);
    // A piece that is not found is reported by name here; the replace on the next line then throws
    // std::out_of_range, because npos lies beyond the end of the string.
    EXPECT_NE(at, std::string::npos) << from;
    // The replace call yields a reference to the local string, but the deduced return type is a
    // plain std::string, so the caller gets its own copy. Declaring the return type as a reference
    // would leave it dangling.
    return s.replace(at, from.size(), to);
  };
  // Enumerations accept their written string or an object with that string as its single key and
  // null as its value; both are written back as the plain string. Lists of three or more choices
  // read "expected one of", lists of two read "a or b". Times are u64: 18446744073709551616 is one
  // above the maximum, so it is parsed as floating point and fails on type, while -1 is still an
  // integer and fails on value.
  expect_read_cases({
      {"no times: both null, written last; empty linked tool id kept", &tree_outcome<R>, no_times, no_times_out},
      {"null linked tool id", &tree_outcome<R>, with(R"("tool-1")", "null"),
       "error: invalid type: null, expected a string"},
      {"null times", &tree_outcome<R>, with("1700000000000,", "null,"),
       with(R"("createdAtMs":1700000000000)", R"("createdAtMs":null)")},
      {"array of 11", &tree_outcome<R>, array11, kSearchRoi},
      {"array of 10", &tree_outcome<R>, array10,
       "error: invalid length 10, expected struct AutoMeasurementSearchRoi with 11 elements"},
      {"array of 12", &tree_outcome<R>, array12, "error: invalid length 12, expected fewer elements in array"},
      {"not a record", &tree_outcome<R>, R"("sr-1")",
       R"(error: invalid type: string "sr-1", expected struct AutoMeasurementSearchRoi)"},
      {"direction by variant name", &tree_outcome<R>, with(R"("horizontal")", R"("Horizontal")"),
       "error: unknown variant `Horizontal`, expected one of `horizontal`, `vertical`, `any`"},
      {"polarity unknown", &tree_outcome<R>, with(R"("dark-to-light")", R"("dark_to_light")"),
       "error: unknown variant `dark_to_light`, expected one of `any`, `dark-to-light`, `light-to-dark`"},
      {"roi type unknown", &tree_outcome<R>, with(R"("edge-distance")", R"("width")"),
       "error: unknown variant `width`, expected one of `edge-distance`, `circle`, `edge-angle`, "
       "`rectangle-width-height`"},
      {"search area mode unknown: two strings", &tree_outcome<R>, with(R"("search-roi")", R"("SearchRoi")"),
       "error: unknown variant `SearchRoi`, expected `search-roi` or `full-frame`"},
      {"enumeration of the wrong type", &tree_outcome<R>, with(R"("horizontal")", "2"),
       "error: invalid type: integer `2`, expected string or map"},
      {"one-key object form of an enumeration", &tree_outcome<R>, with(R"("horizontal")", R"({"vertical":null})"),
       with(R"("horizontal")", R"("vertical")")},
      {"one-key object with a value", &tree_outcome<R>, with(R"("horizontal")", R"({"vertical":1})"),
       "error: invalid type: integer `1`, expected unit"},
      {"unknown keys dropped, keys in any order", &tree_outcome<R>,
       R"({"updatedAtMs":1700000000500,"Id":"x","rect":{"height":50,"width":100,"y":20,"x":10},)"
       R"("linkedToolId":"tool-1","extra":[1,{"a":null}],"enabled":true,"polarity":"dark-to-light",)"
       R"("searchAreaMode":"search-roi","direction":"horizontal","roiType":"edge-distance","name":"Search 1",)"
       R"("createdAtMs":1700000000000,"id":"sr-1"})",
       kSearchRoi},
      {"time beyond u64", &tree_outcome<R>, with("1700000000000,", "18446744073709551616,"),
       "error: invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"negative time", &tree_outcome<R>, with("1700000000000,", "-1,"),
       "error: invalid value: integer `-1`, expected u64"},
  });
}

// Checks which error wins when more than one thing is wrong with the object, first with one key
// removed at a time and then with two faults together.
TEST(SearchRoiReading, FirstMissingKeyInDeclarationOrder) {
  // The nine required keys. The two times are not listed because a record without them reads
  // successfully.
  const char* keys[] = {"id", "name", "roiType", "rect", "direction", "polarity", "enabled", "searchAreaMode",
                        "linkedToolId"};
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(tree_value_outcome<AutoMeasurementSearchRoi>(without_key(kSearchRoi, key)),
              std::string("error: missing field `") + key + "`");
  }
  // Several missing: the first in declaration order is named, after the
  // present values were read.
  json::Value two = without_key(kSearchRoi, "enabled");
  // With both "enabled" and "rect" gone, the error must name "rect", which is declared fourth
  // while "enabled" is seventh. The order of removal is the reverse, so it cannot account for the
  // result.
  std::erase_if(two.as_object(), [](const json::Member& m) { return m.key == "rect"; });
  EXPECT_EQ(tree_value_outcome<AutoMeasurementSearchRoi>(std::move(two)), "error: missing field `rect`");
  // Missing keys are looked for only once the members that are present have been read. The null in
  // "linkedToolId" therefore fails first, although "id" comes earlier in the declaration and is
  // absent.
  json::Value bad_and_missing = without_key(kSearchRoi, "id");
  bad_and_missing.set("linkedToolId", json::Value{nullptr});
  EXPECT_EQ(tree_value_outcome<AutoMeasurementSearchRoi>(std::move(bad_and_missing)),
            "error: invalid type: null, expected a string");
}

// Checks the numeric limits of the settings and how each wrong kind of number is reported.
TEST(EdgeSettingsReading, CaseTable) {
  using E = AutoMeasurementEdgeSettings;
  // Takes raw JSON text instead of numbers, so that a case can spell 30.0, null or a quoted "30".
  // The parameters are threshold, ratio, points, while the written text has points before ratio; a
  // case that varies the points must therefore repeat the ratio.
  auto edge = [](std::string_view threshold, std::string_view ratio = "0.25", std::string_view points = "200") {
    return R"({"threshold":)" + std::string(threshold) + R"(,"smoothingEnabled":true,"maximumEdgePoints":)" +
           std::string(points) + R"(,"edgeBandRatio":)" + std::string(ratio) + R"(,"minimumEdgePointsPerBand":3})";
  };
  // An integer outside the range is an invalid value: 255 fits u8 and 256 does not, 4294967295
  // fits u32 and 4294967296 does not. A number with a decimal point is an invalid type for an
  // integer member, even 30.0, whose value is whole. The ratio is the opposite case: it takes the
  // integer 1 and is written as 1.0, so such input does not come back byte for byte.
  expect_read_cases({
      {"threshold 255", &tree_outcome<E>, edge("255"), edge("255")},
      {"threshold 0", &tree_outcome<E>, edge("0"), edge("0")},
      {"threshold 256", &tree_outcome<E>, edge("256"), "error: invalid value: integer `256`, expected u8"},
      {"threshold -1", &tree_outcome<E>, edge("-1"), "error: invalid value: integer `-1`, expected u8"},
      {"threshold 1.5", &tree_outcome<E>, edge("1.5"), "error: invalid type: floating point `1.5`, expected u8"},
      {"threshold 30.0", &tree_outcome<E>, edge("30.0"), "error: invalid type: floating point `30.0`, expected u8"},
      {"threshold as text", &tree_outcome<E>, edge(R"("30")"), R"(error: invalid type: string "30", expected u8)"},
      {"band ratio integer 0 written 0.0", &tree_outcome<E>, edge("30", "0"), edge("30", "0.0")},
      {"band ratio integer 1 written 1.0", &tree_outcome<E>, edge("30", "1"), edge("30", "1.0")},
      {"band ratio exponent", &tree_outcome<E>, edge("30", "2.5E-7"), edge("30", "2.5e-7")},
      {"band ratio null", &tree_outcome<E>, edge("30", "null"), "error: invalid type: null, expected f64"},
      {"points u32 maximum", &tree_outcome<E>, edge("30", "0.25", "4294967295"), edge("30", "0.25", "4294967295")},
      {"points beyond u32", &tree_outcome<E>, edge("30", "0.25", "4294967296"),
       "error: invalid value: integer `4294967296`, expected u32"},
      {"smoothing as 1", &tree_outcome<E>,
       R"({"threshold":1,"smoothingEnabled":1,"maximumEdgePoints":2,"edgeBandRatio":0.5,"minimumEdgePointsPerBand":3})",
       "error: invalid type: integer `1`, expected a boolean"},
      {"array of 5", &tree_outcome<E>, "[30,true,200,0.25,3]", kEdge},
      {"array of 4", &tree_outcome<E>, "[30,true,200,0.25]",
       "error: invalid length 4, expected struct AutoMeasurementEdgeSettings with 5 elements"},
      {"empty array", &tree_outcome<E>, "[]",
       "error: invalid length 0, expected struct AutoMeasurementEdgeSettings with 5 elements"},
      {"not a record", &tree_outcome<E>, "true",
       "error: invalid type: boolean `true`, expected struct AutoMeasurementEdgeSettings"},
      {"empty object", &tree_outcome<E>, "{}", "error: missing field `threshold`"},
  });
}

// The mode and the limits are read independently of each other: no limit is required by a mode,
// and none is dropped because of it.
TEST(ToleranceReading, CaseTable) {
  using T = AutoMeasurementTolerance;
  // Uses the min-max mode but also fills the target and its two tolerances. All five must survive
  // the read, since a reader that kept only the limits its mode uses would lose stored data.
  const std::string min_max_with_target =
      R"({"enabled":false,"mode":"min-max","targetValue":5,"tolerancePlus":1,"toleranceMinus":2,)"
      R"("minimumValue":3,"maximumValue":7.5,"unit":"px"})";
  // Whole numbers gain a fraction when written, 5 becoming 5.0, while 7.5 stays as it is.
  const std::string min_max_with_target_out =
      R"({"enabled":false,"mode":"min-max","targetValue":5.0,"tolerancePlus":1.0,"toleranceMinus":2.0,)"
      R"("minimumValue":3.0,"maximumValue":7.5,"unit":"px"})";
  // Shared by two inputs that must give the same record: an object with only the three required
  // keys, and an array of eight with nulls in the five limit positions.
  const std::string no_limits_out =
      R"({"enabled":true,"mode":"target-plus-minus","targetValue":null,"tolerancePlus":null,"toleranceMinus":null,)"
      R"("minimumValue":null,"maximumValue":null,"unit":"mm"})";
  // The required keys are "enabled", "mode" and "unit"; the unit is free text and may even be
  // empty. In the array form the unit comes last, so an array of 7 ending in nulls lacks it, and
  // an array of 2 is rejected on length even though five of the six absent elements are optional
  // limits.
  expect_read_cases({
      {"min-max keeps the target limits", &tree_outcome<T>, min_max_with_target, min_max_with_target_out},
      {"no limits at all", &tree_outcome<T>, R"({"unit":"mm","mode":"target-plus-minus","enabled":true})",
       no_limits_out},
      {"no mode", &tree_outcome<T>, R"({"enabled":true,"unit":"mm"})", "error: missing field `mode`"},
      {"no unit", &tree_outcome<T>, R"({"enabled":true,"mode":"min-max"})", "error: missing field `unit`"},
      {"any unit text", &tree_outcome<T>, R"({"enabled":true,"mode":"min-max","unit":""})",
       R"({"enabled":true,"mode":"min-max","targetValue":null,"tolerancePlus":null,"toleranceMinus":null,)"
       R"("minimumValue":null,"maximumValue":null,"unit":""})"},
      {"mode unknown: two strings", &tree_outcome<T>, R"({"enabled":true,"mode":"minmax","unit":"mm"})",
       "error: unknown variant `minmax`, expected `target-plus-minus` or `min-max`"},
      {"mode by variant name", &tree_outcome<T>, R"({"enabled":true,"mode":"MinMax","unit":"mm"})",
       "error: unknown variant `MinMax`, expected `target-plus-minus` or `min-max`"},
      {"limit as text", &tree_outcome<T>, R"({"enabled":true,"mode":"min-max","maximumValue":"1","unit":"mm"})",
       R"(error: invalid type: string "1", expected f64)"},
      {"array of 8 with null limits", &tree_outcome<T>,
       R"([true,"target-plus-minus",null,null,null,null,null,"mm"])", no_limits_out},
      {"array of 7: the unit's element is missing", &tree_outcome<T>,
       R"([true,"target-plus-minus",null,null,null,null,null])",
       "error: invalid length 7, expected struct AutoMeasurementTolerance with 8 elements"},
      {"array of 2: an optional limit still needs its element", &tree_outcome<T>, R"([true,"min-max"])",
       "error: invalid length 2, expected struct AutoMeasurementTolerance with 8 elements"},
      {"array of 9", &tree_outcome<T>, R"([true,"min-max",null,null,null,null,null,"mm",null])",
       "error: invalid length 9, expected fewer elements in array"},
      {"not a record", &tree_outcome<T>, "null", "error: invalid type: null, expected struct AutoMeasurementTolerance"},
  });
}

// Writing is lossy for limits that JSON cannot express. A limit set to NaN or infinity is written
// as null, and null reads back as an empty optional, so a set limit turns into no limit after one
// round trip.
TEST(ToleranceWriting, NonFiniteLimitIsNullAndReadsBackEmpty) {
  AutoMeasurementTolerance t;
  t.enabled = true;
  t.mode = AutoMeasurementToleranceMode::MinMax;
  t.minimum_value = std::numeric_limits<double>::quiet_NaN();
  t.maximum_value = std::numeric_limits<double>::infinity();
  // Negative zero is finite and must keep its sign through both the writer and the reader.
  t.target_value = -0.0;
  t.unit = "px";
  const std::string text = json::write_compact(t);
  EXPECT_EQ(text,
            R"({"enabled":true,"mode":"min-max","targetValue":-0.0,"tolerancePlus":null,"toleranceMinus":null,)"
            R"("minimumValue":null,"maximumValue":null,"unit":"px"})");
  auto back = json::read_tree<AutoMeasurementTolerance>(parsed(text));
  // Stops the test if the read failed, because the lines after it dereference the result.
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_FALSE(back->minimum_value.has_value());
  EXPECT_FALSE(back->maximum_value.has_value());
  ASSERT_TRUE(back->target_value.has_value());
  // Tests the sign bit because -0.0 == 0.0 is true, so a plain comparison would pass even if the
  // sign were lost.
  EXPECT_TRUE(std::signbit(*back->target_value));
}

// Checks the tool record together with the records nested in it, including how an error inside a
// nested record reaches the caller.
TEST(ToolReading, CaseTable) {
  using T = AutoMeasurementTool;
  // The bare tool without its four null members. It must be written with those nulls restored,
  // which makes the bare fixture the expected output.
  const std::string four_absent =
      R"({"id":"tool-2","name":"Width A","toolType":"width","enabled":false,"edgeSettings":)" + kEdge +
      R"(,"direction":"any","polarity":"any","evaluationMode":"measure-only"})";
  // The fifth element is the search region, null here, and the sixth is the edge settings in their
  // own array form. Nested arrays must be taken as records in their turn.
  const std::string array12 =
      R"(["tool-2","Width A","width",false,null,[30,true,200,0.25,3],"any","any","measure-only",null,null,null])";
  // One null fewer than the full array. The tolerance left out is optional, but its position still
  // counts towards the 12.
  const std::string array11 =
      R"(["tool-2","Width A","width",false,null,[30,true,200,0.25,3],"any","any","measure-only",null,null])";
  // Twelve valid elements and a surplus 1. The error speaks only of the length; the extra value is
  // not judged by its type.
  const std::string array13 =
      R"(["tool-2","Width A","width",false,null,[30,true,200,0.25,3],"any","any","measure-only",null,null,null,1])";
  // Replaces the tool type in the bare fixture. The 7 is the length of "width" with its two
  // quotes, so the argument must bring its own quotes. This relies on the first quoted "width"
  // being the tool type; in the full fixture the rectangle's key would match first.
  auto with_type = [&](std::string_view type) {
    std::string s = kBareTool;
    return s.replace(s.find(R"("width")"), 7, type);
  };
  // The end of the error message lists the accepted strings in declaration order, so adding or
  // reordering a tool type changes this text.
  const char* tool_types =
      "one of `edge-distance`, `width`, `height`, `gap`, `circle-diameter`, `edge-angle`, `rectangle-width-height`";
  // Errors from nested records come out unchanged, with no path to the place: -10 deep in the
  // rectangle reads as an error about u32 and nothing more. The repeated-key case builds its input
  // by dropping the opening brace of the bare tool with substr(1) and putting a first "name" in
  // front, so the name inside the fixture is the later one and must win.
  expect_read_cases({
      {"four optionals absent: written as null", &tree_outcome<T>, four_absent, kBareTool},
      {"array of 12 with a null fifth value", &tree_outcome<T>, array12, kBareTool},
      {"array of 11", &tree_outcome<T>, array11,
       "error: invalid length 11, expected struct AutoMeasurementTool with 12 elements"},
      {"array of 13", &tree_outcome<T>, array13, "error: invalid length 13, expected fewer elements in array"},
      {"tool type by variant name", &tree_outcome<T>, with_type(R"("EdgeDistance")"),
       std::string("error: unknown variant `EdgeDistance`, expected ") + tool_types},
      {"tool type in snake case", &tree_outcome<T>, with_type(R"("edge_distance")"),
       std::string("error: unknown variant `edge_distance`, expected ") + tool_types},
      {"edge-angle tool reads like any other", &tree_outcome<T>, with_type(R"("edge-angle")"),
       with_type(R"("edge-angle")")},
      {"evaluation mode unknown: two strings", &tree_outcome<T>,
       [&] {
         std::string s = kBareTool;
         // The 12 is the length of measure-only without quotes; the quotes around it stay in
         // place, so the replacement has none.
         return s.replace(s.find("measure-only"), 12, "measure");
       }(),
       "error: unknown variant `measure`, expected `measure-only` or `tolerance-check`"},
      {"search roi given as a string", &tree_outcome<T>,
       [&] {
         std::string s = kBareTool;
         // The 16 covers the whole pair, key, colon and null, so the replacement must write the
         // key again.
         return s.replace(s.find(R"("searchRoi":null)"), 16, R"("searchRoi":"sr")");
       }(),
       R"(error: invalid type: string "sr", expected struct AutoMeasurementSearchRoi)"},
      {"an error deep inside the search roi ends the read", &tree_outcome<T>,
       [&] {
         std::string s = kFullTool;
         // The first match is the x of the rectangle inside the search region. Its 6 characters
         // are replaced by a negative value, which a u32 member cannot hold.
         return s.replace(s.find(R"("x":10)"), 6, R"("x":-10)");
       }(),
       "error: invalid value: integer `-10`, expected u32"},
      {"not a record", &tree_outcome<T>, "7", "error: invalid type: integer `7`, expected struct AutoMeasurementTool"},
      {"last of repeated keys wins on a tree", &tree_outcome<T>,
       R"({"name":"first",)" + kBareTool.substr(1), kBareTool},
  });
}

// A required key can fail in two ways that must stay distinct: an absent key is a missing field,
// while a key holding null is a type error that states what was expected.
TEST(ToolReading, RequiredKeysMissingOrNull) {
  struct Row {
    const char* key;
    // The end of the type error for null. Enumerations expect "string or map" because of their
    // one-key object form, and a nested record is expected by its struct name.
    const char* null_expected;
  };
  const Row rows[] = {
      {"id", "a string"},
      {"name", "a string"},
      {"toolType", "string or map"},
      {"enabled", "a boolean"},
      {"edgeSettings", "struct AutoMeasurementEdgeSettings"},
      {"direction", "string or map"},
      {"polarity", "string or map"},
      {"evaluationMode", "string or map"},
  };
  // Works on the full tool so that every optional member is valid and filled, leaving the changed
  // key as the only cause of an error. The tree is parsed afresh for each row, so changes do not
  // build up.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(tree_value_outcome<AutoMeasurementTool>(without_key(kFullTool, row.key)),
              std::string("error: missing field `") + row.key + "`");
    json::Value nulled = parsed(kFullTool);
    nulled.set(row.key, json::Value{nullptr});
    EXPECT_EQ(tree_value_outcome<AutoMeasurementTool>(std::move(nulled)),
              std::string("error: invalid type: null, expected ") + row.null_expected);
  }
  // Both "direction" and "name" are removed; "name" is declared earlier and must be the one
  // reported, whichever was removed first.
  json::Value two = without_key(kFullTool, "direction");
  std::erase_if(two.as_object(), [](const json::Member& m) { return m.key == "name"; });
  EXPECT_EQ(tree_value_outcome<AutoMeasurementTool>(std::move(two)), "error: missing field `name`");

  // The five optional keys take an explicit null.
  json::Value nulls = parsed(kFullTool);
  for (const char* key : {"searchRoi", "tolerance", "widthTolerance", "heightTolerance"})
    nulls.set(key, json::Value{nullptr});
  auto r = json::read_tree<AutoMeasurementTool>(std::move(nulls));
  ASSERT_TRUE(r) << r.error().message;
  // Each optional converts to true when it holds a value, so the whole expression is false only if
  // all four are empty.
  EXPECT_FALSE(r->search_roi || r->tolerance || r->width_tolerance || r->height_tolerance);
}

// The configuration is read as plain data: the order of tools is kept, ids may repeat, and the
// selected id need not belong to a tool in the list. Code that uses the selection has to cope with
// an id that matches nothing.
TEST(ConfigurationReading, CaseTable) {
  using C = AutoMeasurementConfiguration;
  // An absent selection and an empty string are different results: the first is written as null,
  // the second as "". The tool list is required and null does not count as an empty list. One
  // unreadable tool fails the entire read, so a good tool before it is not returned. Array and
  // object forms may be mixed at any depth, as in the case with an array configuration, an array
  // tool and object edge settings.
  expect_read_cases({
      {"only tools: no selection", &tree_outcome<C>, R"({"tools":[]})", R"({"tools":[],"selectedToolId":null})"},
      {"selection as a number", &tree_outcome<C>, R"({"tools":[],"selectedToolId":5})",
       "error: invalid type: integer `5`, expected a string"},
      {"empty selection text is a value", &tree_outcome<C>, R"({"selectedToolId":"","tools":[]})",
       R"({"tools":[],"selectedToolId":""})"},
      {"no tools", &tree_outcome<C>, R"({"selectedToolId":null})", "error: missing field `tools`"},
      {"tools null", &tree_outcome<C>, R"({"tools":null})", "error: invalid type: null, expected a sequence"},
      {"tools as an object", &tree_outcome<C>, R"({"tools":{}})", "error: invalid type: map, expected a sequence"},
      {"order kept, repeated ids and a dangling selection read", &tree_outcome<C>,
       R"({"tools":[)" + kBareTool + "," + kFullTool + "," + kBareTool + R"(],"selectedToolId":"nowhere"})",
       R"({"tools":[)" + kBareTool + "," + kFullTool + "," + kBareTool + R"(],"selectedToolId":"nowhere"})"},
      {"array form mixed with object forms", &tree_outcome<C>,
       R"([[["tool-2","Width A","width",false,null,{"threshold":30,"smoothingEnabled":true,)"
       R"("maximumEdgePoints":200,"edgeBandRatio":0.25,"minimumEdgePointsPerBand":3},"any","any",)"
       R"("measure-only",null,null,null]],"tool-2"])",
       R"({"tools":[)" + kBareTool + R"(],"selectedToolId":"tool-2"})"},
      {"array of 1", &tree_outcome<C>, "[[]]",
       "error: invalid length 1, expected struct AutoMeasurementConfiguration with 2 elements"},
      {"array of 3", &tree_outcome<C>, "[[],null,null]", "error: invalid length 3, expected fewer elements in array"},
      {"not a record", &tree_outcome<C>, R"("tools")",
       R"(error: invalid type: string "tools", expected struct AutoMeasurementConfiguration)"},
      {"a bad tool fails the whole list", &tree_outcome<C>, R"({"tools":[)" + kBareTool + R"(,{}]})",
       "error: missing field `id`"},
  });
}

// A default configuration must still write both keys, and the pretty form keeps an empty list as
// [] on one line instead of opening a block for it.
TEST(ConfigurationWriting, EmptyConfigurationForms) {
  const AutoMeasurementConfiguration empty;
  EXPECT_EQ(json::write_compact(empty), R"({"tools":[],"selectedToolId":null})");
  EXPECT_EQ(json::write_pretty(empty), "{\n  \"tools\": [],\n  \"selectedToolId\": null\n}");
}

// Writing to a value tree has to follow the same rules as writing to text, and the tree must also
// record whether a number is an integer or floating point, which the text shows only through its
// decimal point.
TEST(ConfigurationWriting, ValueTreeKeepsNumberClassesAndNulls) {
  auto read = json::read_tree<AutoMeasurementTool>(parsed(kFullTool));
  ASSERT_TRUE(read) << read.error().message;
  // A copy to edit, which later also serves as the expected value when the tree is read back.
  AutoMeasurementTool tool = *read;
  // A whole value is chosen because it is the one that could slip into the integer class; 1.0 must
  // stay floating point.
  tool.edge_settings.edge_band_ratio = 1.0;
  // Dereferencing the optional is valid only because the full fixture fills the tolerance. The NaN
  // must turn into null in the tree, just as it does in text.
  tool.tolerance->tolerance_plus = std::numeric_limits<double>::quiet_NaN();
  const json::Value tree = json::write_tree(tool);
  const json::Value* edge = tree.find("edgeSettings");
  ASSERT_NE(edge, nullptr);
  const json::Value* ratio = edge->find("edgeBandRatio");
  ASSERT_NE(ratio, nullptr);
  ASSERT_EQ(ratio->kind(), json::Kind::Number);
  EXPECT_EQ(ratio->as_number().cls, json::Number::Class::Float);
  EXPECT_EQ(edge->find("threshold")->as_number().cls, json::Number::Class::Unsigned);
  EXPECT_TRUE(tree.find("tolerance")->find("tolerancePlus")->is_null());
  EXPECT_TRUE(tree.find("tolerance")->find("minimumValue")->is_null());
  // The tree holds the same record: reading it back gives the tool unchanged
  // apart from the non-finite limit, which is now empty.
  auto back = json::read_tree<AutoMeasurementTool>(tree);
  ASSERT_TRUE(back) << back.error().message;
  // Empties the limit to match what null reads back as. Without this the comparison would fail,
  // since a set limit differs from an empty one and NaN is not equal even to itself.
  tool.tolerance->tolerance_plus.reset();
  EXPECT_EQ(*back, tool);
}

// Members not set here show their defaults in the output: disabled, any direction, any polarity,
// measure-only, and null for the four optionals. A changed default therefore breaks this test as
// well as a changed layout.
TEST(ToolWriting, PrettyFormOfANestedTool) {
  AutoMeasurementTool tool;
  tool.id = "t";
  tool.name = "n";
  tool.tool_type = AutoMeasurementToolType::Gap;
  // Filled by position: threshold 255, no smoothing, 0 points at most, ratio 0.0, 0 points per
  // band. Reordering the members of the struct would change what these values mean. Zeros are
  // accepted and written like other values.
  tool.edge_settings = {255, false, 0, 0.0, 0};
  EXPECT_EQ(json::write_pretty(tool),
            "{\n"
            "  \"id\": \"t\",\n"
            "  \"name\": \"n\",\n"
            "  \"toolType\": \"gap\",\n"
            "  \"enabled\": false,\n"
            "  \"searchRoi\": null,\n"
            "  \"edgeSettings\": {\n"
            "    \"threshold\": 255,\n"
            "    \"smoothingEnabled\": false,\n"
            "    \"maximumEdgePoints\": 0,\n"
            "    \"edgeBandRatio\": 0.0,\n"
            "    \"minimumEdgePointsPerBand\": 0\n"
            "  },\n"
            "  \"direction\": \"any\",\n"
            "  \"polarity\": \"any\",\n"
            "  \"evaluationMode\": \"measure-only\",\n"
            "  \"tolerance\": null,\n"
            "  \"widthTolerance\": null,\n"
            "  \"heightTolerance\": null\n"
            "}");
}

// ---------------------------------------------------------------------------
// Enumerations: strings, variant names and lower-case names in declaration
// order, and the streaming path that result records read them on.

TEST(ToolEnumerations, StringsAndVariantNames) {
  // Each row gives the written string, the variant name and the lower-case name. The rows must
  // follow declaration order, which is also the order the strings have in error messages.
  expect_enum_table<AutoMeasurementDirection>(
      {{"horizontal", "Horizontal", "horizontal"}, {"vertical", "Vertical", "vertical"}, {"any", "Any", "any"}});
  // Here "any" comes first, while in the direction enumeration it comes last. The two lists are
  // not interchangeable, although both contain the same string.
  expect_enum_table<AutoMeasurementEdgePolarity>({{"any", "Any", "any"},
                                                  {"dark-to-light", "DarkToLight", "darktolight"},
                                                  {"light-to-dark", "LightToDark", "lighttodark"}});
  // Shares three strings with the tool types but not all: "circle" is valid only here, while the
  // tool types have "circle-diameter" along with "width", "height" and "gap".
  expect_enum_table<AutoMeasurementSearchRoiType>({{"edge-distance", "EdgeDistance", "edgedistance"},
                                                   {"circle", "Circle", "circle"},
                                                   {"edge-angle", "EdgeAngle", "edgeangle"},
                                                   {"rectangle-width-height", "RectangleWidthHeight",
                                                    "rectanglewidthheight"}});
  expect_enum_table<AutoMeasurementSearchAreaMode>(
      {{"search-roi", "SearchRoi", "searchroi"}, {"full-frame", "FullFrame", "fullframe"}});
  expect_enum_table<AutoMeasurementEvaluationMode>(
      {{"measure-only", "MeasureOnly", "measureonly"}, {"tolerance-check", "ToleranceCheck", "tolerancecheck"}});
  expect_enum_table<AutoMeasurementToleranceMode>(
      {{"target-plus-minus", "TargetPlusMinus", "targetplusminus"}, {"min-max", "MinMax", "minmax"}});
  expect_enum_table<AutoMeasurementToolType>({{"edge-distance", "EdgeDistance", "edgedistance"},
                                              {"width", "Width", "width"},
                                              {"height", "Height", "height"},
                                              {"gap", "Gap", "gap"},
                                              {"circle-diameter", "CircleDiameter", "circlediameter"},
                                              {"edge-angle", "EdgeAngle", "edgeangle"},
                                              {"rectangle-width-height", "RectangleWidthHeight",
                                               "rectanglewidthheight"}});
}

// Enumerations read straight from text accept the same forms as from a tree, but the errors
// differ. A wrong type gives a bare "expected value" instead of naming the type found, and each
// error ends with its position in the input.
TEST(ToolEnumerations, StreamingPath) {
  struct Row {
    const char* what;
    // A plain function pointer lets rows for different enumerations share one table, since every
    // instantiation has the same signature.
    std::string (*read)(std::string_view);
    const char* input;
    const char* expected_prefix;  // the position suffix follows an error
  };
  const Row rows[] = {
      {"tool type", &stream_outcome<AutoMeasurementToolType>, R"("circle-diameter")", R"("circle-diameter")"},
      {"one-key object", &stream_outcome<AutoMeasurementDirection>, R"({"vertical":null})", R"("vertical")"},
      {"tool type unknown", &stream_outcome<AutoMeasurementToolType>, R"("circle")",
       "error: unknown variant `circle`, expected one of `edge-distance`, `width`, `height`, `gap`, "
       "`circle-diameter`, `edge-angle`, `rectangle-width-height`"},
      {"evaluation mode unknown", &stream_outcome<AutoMeasurementEvaluationMode>, R"("MeasureOnly")",
       "error: unknown variant `MeasureOnly`, expected `measure-only` or `tolerance-check`"},
      {"tolerance mode unknown", &stream_outcome<AutoMeasurementToleranceMode>, R"("")",
       "error: unknown variant ``, expected `target-plus-minus` or `min-max`"},
      {"direction of the wrong type", &stream_outcome<AutoMeasurementDirection>, "1", "error: expected value"},
      {"polarity null", &stream_outcome<AutoMeasurementEdgePolarity>, "null", "error: expected value"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string got = row.read(row.input);
    const std::string prefix = row.expected_prefix;
    // The prefix decides how a row is checked: a failure is matched in two parts, the message and
    // then the position, while a success must match in full.
    if (prefix.starts_with("error: ")) {
      // This has to be an assertion that stops the test, because substr on the next line throws if
      // the text is shorter than the prefix.
      ASSERT_TRUE(got.starts_with(prefix)) << got;
      const std::string rest = got.substr(prefix.size());
      // Each input is a single line, so the line number is fixed at 1. The column is left open, so
      // a row does not depend on exactly where the reader stopped.
      EXPECT_TRUE(rest.starts_with(" at line 1 column ")) << got;
      EXPECT_EQ(rest.find_first_not_of("0123456789", 18), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, prefix);
    }
  }
}

}  // namespace
}  // namespace orvanel
