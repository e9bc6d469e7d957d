// Recipe validation and execution-preview records: read back by the streaming
// readers from stored run results, written compact and pretty, compared with
// an ordered structural equality.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvanel/records/recipe.hpp"
#include "record_checks.hpp"

namespace orvanel {
namespace {

using test::expect_enum_table;
using test::expect_stream_cases;
using test::stream_outcome;

// Runs stored JSON texts for validation results and execution previews through the stream reader,
// then checks the written form, equality and enumeration strings. The constants below are both
// inputs and expected outputs: a case table feeds in a text, often one edited by `replaced`, and
// compares the compact form that comes back, or the error text, character by character. The
// equality tests instead parse a constant into a record through `read`, change a copy and compare
// it with the original. Key order and spacing in the constants therefore have to match what the
// compact writer produces.
const std::string kIssue =
    R"({"severity":"failed","category":"inspection","code":"inspection_roi_missing",)"
    R"("message":"No ROI is defined for inspection.","nextAction":"Draw at least one inspection ROI."})";
// The issue whose next action is null. It is also the expected output for inputs that leave the
// key out or pass the issue as an array, since the writer puts an explicit null in both cases.
const std::string kIssueNoAction =
    R"({"severity":"warning","category":"capture","code":"capture_frame_mismatch",)"
    R"("message":"The current frame size differs.","nextAction":null})";
// Built from the two issues above, so it has to stay below them: strings at namespace scope in one
// source file are initialised in order of definition. The equality test relies on its shape, with
// two different issues, the first with a next action and the second without, and two different
// summary lines.
const std::string kResult =
    R"({"severity":"failed","issues":[)" + kIssue + "," + kIssueNoAction +
    R"(],"summaryLines":["Mode: Mixed","Steps: Capture, Inspect"]})";
// Has two detail lines so that the equality test can swap them, and index 0, which the number
// cases replace with values at and beyond the limits.
const std::string kStep =
    R"({"stepIndex":0,"stepType":"capture","title":"Capture current frame","detailLines":["1920x1080","MJPEG"],)"
    R"("severity":"ready","statusText":"Ready"})";
// Differs from the first step in every field, and its empty detail list lets the equality test
// show that adding even an empty line counts as a change.
const std::string kBlockedStep =
    R"({"stepIndex":1,"stepType":"inspect","title":"Inspect ROIs","detailLines":[],"severity":"blocked",)"
    R"("statusText":"Blocked"})";
// Step 0 comes before step 1, so a replacement of `"stepIndex":1` lands in the second step and
// tests an error raised inside a nested record.
const std::string kPreview =
    R"({"severity":"blocked","steps":[)" + kStep + "," + kBlockedStep + R"(],"summaryLines":["1 step blocked"]})";

// Changes only the first occurrence of `from`, so the pattern has to be specific enough to land in
// the intended place. In `kResult`, for example, `"severity":"warning"` first occurs in the second
// issue, because the result and its first issue are both `failed`. Quotes matter too:
// `"inspection"` with its closing quote matches the category but not the code
// `inspection_roi_missing`.
std::string replaced(std::string s, std::string_view from, std::string_view to) {
  const auto pos = s.find(from);
  // A pattern that is not found fails the test but does not stop it, and the text comes back
  // unchanged. Without this check, a case could go on to test the unedited constant after someone
  // rewords it.
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) s.replace(pos, from.size(), to);
  return s;
}

// Covers the issue first and then the result that contains it, so a failure in the nested cases
// can be told apart from one in the issue reader itself.
TEST(ValidationStreamReading, CaseTable) {
  using I = RecipeValidationIssue;
  using R = RecipeValidationResult;
  // The tail shared by the unknown-severity errors. The names appear in declaration order.
  // `blocked` and `ready` are refused here although a preview accepts them, while `warning` is
  // valid in both enumerations.
  const std::string severities = "expected one of `passed`, `warning`, `failed`";
  // Each row is read from bytes and from a temporary file, which must agree. Expected errors are
  // written without their position, but the table check still requires one to be there. Array
  // length is strict in both directions with different errors: four elements for an issue give
  // `invalid length 4`, while a sixth is reported as trailing characters once the five fields are
  // filled. A repeated key is refused even when its first value was null, so null does not count
  // as "not seen yet". When several keys are missing, the first in field order is named.
  expect_stream_cases({
      {"issue in its written form", &stream_outcome<I>, kIssue, kIssue},
      {"issue without next action: written as null", &stream_outcome<I>,
       R"({"severity":"warning","category":"capture","code":"capture_frame_mismatch",)"
       R"("message":"The current frame size differs."})",
       kIssueNoAction},
      {"issue with an empty next action", &stream_outcome<I>, replaced(kIssueNoAction, "null", R"("")"),
       replaced(kIssueNoAction, "null", R"("")")},
      {"issue keys in any order, unknown keys skipped", &stream_outcome<I>,
       "{\n  \"nextAction\": null,\n  \"extra\": {\"a\": [1, 2.5, null]},\n  \"message\": "
       "\"The current frame size differs.\",\n  \"code\": \"capture_frame_mismatch\",\n  \"category\": "
       "\"capture\",\n  \"severity\": \"warning\"\n}",
       kIssueNoAction},
      {"issue array of 5 with a null last element", &stream_outcome<I>,
       R"(["warning","capture","capture_frame_mismatch","The current frame size differs.",null])", kIssueNoAction},
      {"issue array of 4", &stream_outcome<I>,
       R"(["warning","capture","capture_frame_mismatch","The current frame size differs."])",
       "error: invalid length 4, expected struct RecipeValidationIssue with 5 elements"},
      {"issue array of 6", &stream_outcome<I>, R"(["warning","capture","c","m",null,null])",
       "error: trailing characters"},
      {"issue without code", &stream_outcome<I>, R"({"severity":"passed","category":"general","message":"m"})",
       "error: missing field `code`"},
      {"issue missing several keys names the first", &stream_outcome<I>, R"({"message":"m","nextAction":"a"})",
       "error: missing field `severity`"},
      {"issue repeating a key", &stream_outcome<I>, replaced(kIssue, R"("code":)", R"("code":"x","code":)"),
       "error: duplicate field `code`"},
      {"issue repeating the next action", &stream_outcome<I>,
       replaced(kIssue, R"("nextAction":)", R"("nextAction":null,"nextAction":)"),
       "error: duplicate field `nextAction`"},
      {"issue category by variant name", &stream_outcome<I>, replaced(kIssue, R"("inspection")", R"("Capture")"),
       "error: unknown variant `Capture`, expected one of `general`, `capture`, `inspection`, `measurement`, "
       "`calibration`, `report`"},
      {"issue category of the wrong type", &stream_outcome<I>, replaced(kIssue, R"("inspection")", "3"),
       "error: expected value"},
      {"issue category in the one-key object form", &stream_outcome<I>,
       replaced(kIssue, R"("inspection")", R"({"calibration":null})"),
       replaced(kIssue, R"("inspection")", R"("calibration")")},
      {"issue message null", &stream_outcome<I>, replaced(kIssue, R"("No ROI is defined for inspection.")", "null"),
       "error: invalid type: null, expected a string"},
      {"issue of the wrong type", &stream_outcome<I>, R"("issue")",
       R"(error: invalid type: string "issue", expected struct RecipeValidationIssue)"},

      {"result in its written form", &stream_outcome<R>, kResult, kResult},
      {"result with empty lists", &stream_outcome<R>, R"({"severity":"passed","issues":[],"summaryLines":[]})",
       R"({"severity":"passed","issues":[],"summaryLines":[]})"},
      {"result severity warning", &stream_outcome<R>, R"({"severity":"warning","issues":[],"summaryLines":[]})",
       R"({"severity":"warning","issues":[],"summaryLines":[]})"},
      {"result severity of a preview", &stream_outcome<R>, R"({"severity":"blocked","issues":[],"summaryLines":[]})",
       "error: unknown variant `blocked`, " + severities},
      {"result array of 3 with issues in both forms", &stream_outcome<R>,
       R"(["failed",[)" + kIssue +
           R"(,["warning","capture","capture_frame_mismatch","The current frame size differs.",null]],)"
           R"(["Mode: Mixed","Steps: Capture, Inspect"]])",
       kResult},
      {"result array of 2", &stream_outcome<R>, R"(["passed",[]])",
       "error: invalid length 2, expected struct RecipeValidationResult with 3 elements"},
      {"result without summary lines", &stream_outcome<R>, R"({"severity":"passed","issues":[]})",
       "error: missing field `summaryLines`"},
      {"result summary line null", &stream_outcome<R>, R"({"severity":"passed","issues":[],"summaryLines":[null]})",
       "error: invalid type: null, expected a string"},
      {"a bad nested issue fails the result with the issue's own text", &stream_outcome<R>,
       replaced(kResult, R"("severity":"warning")", R"("severity":"ready")"),
       "error: unknown variant `ready`, " + severities},
      {"a duplicate inside a nested issue", &stream_outcome<R>,
       replaced(kResult, R"("category":"capture")", R"("category":"capture","category":"capture")"),
       "error: duplicate field `category`"},
      {"a duplicate at the outer level", &stream_outcome<R>,
       replaced(kResult, R"("summaryLines":)", R"("issues":[],"summaryLines":)"), "error: duplicate field `issues`"},
      {"issues not a list", &stream_outcome<R>, R"({"severity":"passed","issues":{},"summaryLines":[]})",
       "error: invalid type: map, expected a sequence"},
      {"result of the wrong type", &stream_outcome<R>, "7",
       "error: invalid type: integer `7`, expected struct RecipeValidationResult"},
      {"result followed by more text", &stream_outcome<R>, kResult + " {}", "error: trailing characters"},
  });
}

// The same approach for steps and the preview around them, with the step index adding the numeric
// limits that the validation records do not have.
TEST(PreviewStreamReading, CaseTable) {
  using S = RecipeExecutionPreviewStep;
  using P = RecipeExecutionPreview;
  // Here `failed` is the refused name, the mirror image of the validation table, so the two
  // severities cannot be exchanged unnoticed.
  const std::string severities = "expected one of `ready`, `warning`, `blocked`";
  // The index must be an integer literal within 32 unsigned bits: 4294967295 is kept, while
  // 4294967296 and -1 are refused as invalid values. The way a number is written decides its type,
  // so `1e0` is refused as the floating point `1.0` although it equals 1, and a quoted `"1"` is
  // not converted. An empty array reports length 0 against 3 elements, whereas a fourth element is
  // reported as trailing characters.
  expect_stream_cases({
      {"step in its written form", &stream_outcome<S>, kStep, kStep},
      {"step index at the u32 maximum", &stream_outcome<S>, replaced(kStep, R"("stepIndex":0)", R"("stepIndex":4294967295)"),
       replaced(kStep, R"("stepIndex":0)", R"("stepIndex":4294967295)")},
      {"step index beyond u32", &stream_outcome<S>, replaced(kStep, R"("stepIndex":0)", R"("stepIndex":4294967296)"),
       "error: invalid value: integer `4294967296`, expected u32"},
      {"step index negative", &stream_outcome<S>, replaced(kStep, R"("stepIndex":0)", R"("stepIndex":-1)"),
       "error: invalid value: integer `-1`, expected u32"},
      {"step index fractional", &stream_outcome<S>, replaced(kStep, R"("stepIndex":0)", R"("stepIndex":0.5)"),
       "error: invalid type: floating point `0.5`, expected u32"},
      {"step index in exponent form", &stream_outcome<S>, replaced(kStep, R"("stepIndex":0)", R"("stepIndex":1e0)"),
       "error: invalid type: floating point `1.0`, expected u32"},
      {"step type near spelling", &stream_outcome<S>, replaced(kStep, R"("capture")", R"("inspection")"),
       "error: unknown variant `inspection`, expected one of `capture`, `inspect`, `measure`, `report`"},
      {"step severity of a validation", &stream_outcome<S>, replaced(kStep, R"("ready")", R"("failed")"),
       "error: unknown variant `failed`, " + severities},
      {"step severity warning", &stream_outcome<S>, replaced(kStep, R"("ready")", R"("warning")"),
       replaced(kStep, R"("ready")", R"("warning")")},
      {"step without status text", &stream_outcome<S>,
       R"({"stepIndex":0,"stepType":"capture","title":"t","detailLines":[],"severity":"ready"})",
       "error: missing field `statusText`"},
      {"step array of 6", &stream_outcome<S>, R"([0,"capture","Capture current frame",["1920x1080","MJPEG"],"ready","Ready"])",
       kStep},
      {"step array of 5", &stream_outcome<S>, R"([0,"capture","Capture current frame",["1920x1080","MJPEG"],"ready"])",
       "error: invalid length 5, expected struct RecipeExecutionPreviewStep with 6 elements"},
      {"step repeating the title", &stream_outcome<S>, replaced(kStep, R"("title":)", R"("title":"a","title":)"),
       "error: duplicate field `title`"},
      {"step of the wrong type", &stream_outcome<S>, "null",
       "error: invalid type: null, expected struct RecipeExecutionPreviewStep"},

      {"preview in its written form", &stream_outcome<P>, kPreview, kPreview},
      {"preview severity warning", &stream_outcome<P>, R"({"severity":"warning","steps":[],"summaryLines":[]})",
       R"({"severity":"warning","steps":[],"summaryLines":[]})"},
      {"preview severity of a validation", &stream_outcome<P>,
       R"({"severity":"failed","steps":[],"summaryLines":[]})", "error: unknown variant `failed`, " + severities},
      {"preview array of 3, steps as arrays", &stream_outcome<P>,
       R"(["blocked",[[0,"capture","Capture current frame",["1920x1080","MJPEG"],"ready","Ready"],)"
       R"([1,"inspect","Inspect ROIs",[],"blocked","Blocked"]],["1 step blocked"]])",
       kPreview},
      {"preview array of 4", &stream_outcome<P>, R"(["ready",[],[],[]])", "error: trailing characters"},
      {"preview array of 0", &stream_outcome<P>, "[]",
       "error: invalid length 0, expected struct RecipeExecutionPreview with 3 elements"},
      {"a bad nested step fails the preview", &stream_outcome<P>,
       replaced(kPreview, R"("stepIndex":1)", R"("stepIndex":"1")"),
       R"(error: invalid type: string "1", expected u32)"},
      {"preview of the wrong type", &stream_outcome<P>, "true",
       "error: invalid type: boolean `true`, expected struct RecipeExecutionPreview"},
  });
}

// The faulty value sits in an issue inside a result, so two record readers pass the error
// outwards. The position may be added only once on the way.
TEST(ValidationStreamReading, PositionIsAppendedOnceAtTheOuterLevel) {
  const std::string text = "{\n  \"severity\": \"passed\",\n  \"issues\": [\n    [\"passed\", \"general\", 5";
  auto r = json::read_stream<RecipeValidationResult>(text + ", \"m\", null]\n  ],\n  \"summaryLines\": []\n}");
  // Has to be fatal, because the next check reads the error, which exists only when the read has
  // failed.
  ASSERT_FALSE(r);
  // `regex_match` has to cover the whole message, so a second position suffix or any other
  // trailing text fails the test. The line is fixed at 4, but the column may be any number.
  EXPECT_TRUE(std::regex_match(r.error().message,
                               std::regex("invalid type: integer `5`, expected a string at line 4 column [0-9]+")))
      << r.error().message;
}

// Fixes the layout of the pretty form: two spaces per level, one array element per line, an empty
// array kept as `[]` on the line of its key, and no line break after the last brace.
TEST(ValidationWriting, PrettyForm) {
  RecipeValidationResult result;
  result.severity = RecipeValidationSeverity::Warning;
  // The values are given by position, so this line depends on the order of the issue's fields. The
  // two adjacent strings, code and message, could be exchanged without a compile error, and only
  // the expected text would show it.
  result.issues.push_back({RecipeValidationSeverity::Warning, RecipeValidationCategory::Calibration,
                           "calibration_missing", "No calibration is available.", std::nullopt});
  EXPECT_EQ(json::write_pretty(result),
            "{\n"
            "  \"severity\": \"warning\",\n"
            "  \"issues\": [\n"
            "    {\n"
            "      \"severity\": \"warning\",\n"
            "      \"category\": \"calibration\",\n"
            "      \"code\": \"calibration_missing\",\n"
            "      \"message\": \"No calibration is available.\",\n"
            "      \"nextAction\": null\n"
            "    }\n"
            "  ],\n"
            "  \"summaryLines\": []\n"
            "}");
  // The severity is deliberately left unset: the expected `ready` checks the default value, and
  // also that the warning on the step below does not raise the severity of the preview.
  RecipeExecutionPreview preview;
  // Index 2 on the only step shows that the stored number is written, not the step's place in the
  // list.
  preview.steps.push_back({2, WorkflowStepType::Report, "Write report", {"PDF", "CSV"},
                           RecipeExecutionPreviewSeverity::Warning, "Warning"});
  EXPECT_EQ(json::write_pretty(preview),
            "{\n"
            "  \"severity\": \"ready\",\n"
            "  \"steps\": [\n"
            "    {\n"
            "      \"stepIndex\": 2,\n"
            "      \"stepType\": \"report\",\n"
            "      \"title\": \"Write report\",\n"
            "      \"detailLines\": [\n"
            "        \"PDF\",\n"
            "        \"CSV\"\n"
            "      ],\n"
            "      \"severity\": \"warning\",\n"
            "      \"statusText\": \"Warning\"\n"
            "    }\n"
            "  ],\n"
            "  \"summaryLines\": []\n"
            "}");
}

// ---------------------------------------------------------------------------
// Equality

template <class T>
T read(std::string_view text) {
  // The result is checked without stopping the test, since the fatal gtest assertions cannot be
  // used in a function that returns a value. After a failed read the caller gets a default `T`, so
  // `T` must be default constructible, and later comparisons may fail as a consequence of the
  // first error.
  auto r = json::read_stream<T>(text);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? *r : T{};
}

// A missing key and an explicit null both mean that there is no next action, while an empty string
// is a value of its own. Treating empty as absent would make two different stored records compare
// equal.
TEST(ValidationEquality, NextActionAbsentNullAndEmpty) {
  // Contains a single closing brace, so replacing `}` appends the next action as the last key.
  const std::string without = R"({"severity":"passed","category":"general","code":"c","message":"m"})";
  const auto absent = read<RecipeValidationIssue>(without);
  const auto null = read<RecipeValidationIssue>(replaced(without, "}", R"(,"nextAction":null})"));
  const auto empty = read<RecipeValidationIssue>(replaced(without, "}", R"(,"nextAction":""})"));
  const auto text = read<RecipeValidationIssue>(replaced(without, "}", R"(,"nextAction":"a"})"));
  EXPECT_EQ(absent, null);
  EXPECT_NE(absent, empty);
  EXPECT_NE(empty, text);
  EXPECT_EQ(empty, read<RecipeValidationIssue>(replaced(without, "}", R"(,"nextAction":""})")));
}

// Each edit alters one thing in a copy of the parsed result, and the copy must then differ from
// the original. A field left out of the comparison shows up as the one edit that still compares
// equal.
TEST(ValidationEquality, EveryFieldAndTheOrderOfLists) {
  const auto base = read<RecipeValidationResult>(kResult);
  // Compares two separate reads, so equality has to follow from the contents of the lists and
  // strings, not from sharing one object.
  EXPECT_EQ(base, read<RecipeValidationResult>(kResult));
  // The edits are lambdas without captures, which convert to plain function pointers, so an edit
  // can reach nothing but the record it is given.
  struct Edit {
    const char* what;
    void (*apply)(RecipeValidationResult&);
  };
  // Every edit has to make a real change to `kResult`. That is why the next action is emptied on
  // issue 1, where it was null, and removed on issue 0, where it had text. The message edit drops
  // only the final full stop. A new field in either record needs a row here.
  const Edit edits[] = {
      {"severity", [](RecipeValidationResult& r) { r.severity = RecipeValidationSeverity::Warning; }},
      {"issues swapped", [](RecipeValidationResult& r) { std::swap(r.issues[0], r.issues[1]); }},
      {"an issue dropped", [](RecipeValidationResult& r) { r.issues.pop_back(); }},
      {"summary lines swapped", [](RecipeValidationResult& r) { std::swap(r.summary_lines[0], r.summary_lines[1]); }},
      {"a summary line added", [](RecipeValidationResult& r) { r.summary_lines.emplace_back(); }},
      {"issue severity", [](RecipeValidationResult& r) { r.issues[0].severity = RecipeValidationSeverity::Passed; }},
      {"issue category", [](RecipeValidationResult& r) { r.issues[0].category = RecipeValidationCategory::Report; }},
      {"issue code", [](RecipeValidationResult& r) { r.issues[0].code += "_"; }},
      {"issue message", [](RecipeValidationResult& r) { r.issues[0].message = "No ROI is defined for inspection"; }},
      {"issue next action emptied", [](RecipeValidationResult& r) { r.issues[1].next_action = ""; }},
      {"issue next action removed", [](RecipeValidationResult& r) { r.issues[0].next_action.reset(); }},
  };
  for (const auto& e : edits) {
    // All edits share the same two checks, so the label is what tells which one failed.
    SCOPED_TRACE(e.what);
    // A fresh copy for each edit keeps changes from adding up; otherwise an earlier difference
    // would hide a field that the comparison ignores.
    RecipeValidationResult edited = base;
    e.apply(edited);
    EXPECT_NE(edited, base);
    // Checked with the operands exchanged as well, so that the comparison is shown to be
    // symmetric.
    EXPECT_NE(base, edited);
  }
}

TEST(PreviewEquality, EveryFieldAndTheOrderOfLists) {
  const auto base = read<RecipeExecutionPreview>(kPreview);
  EXPECT_EQ(base, read<RecipeExecutionPreview>(kPreview));
  struct Edit {
    const char* what;
    void (*apply)(RecipeExecutionPreview&);
  };
  // The title and status text edits change only the case of one letter, so the comparison must be
  // case sensitive. The swap needs the two detail lines of step 0, and the added empty line goes
  // into the empty list of step 1, where only the list length changes.
  const Edit edits[] = {
      {"severity", [](RecipeExecutionPreview& p) { p.severity = RecipeExecutionPreviewSeverity::Warning; }},
      {"steps swapped", [](RecipeExecutionPreview& p) { std::swap(p.steps[0], p.steps[1]); }},
      {"a summary line changed", [](RecipeExecutionPreview& p) { p.summary_lines[0] += " "; }},
      {"summary lines emptied", [](RecipeExecutionPreview& p) { p.summary_lines.clear(); }},
      {"step index", [](RecipeExecutionPreview& p) { p.steps[0].step_index = 5; }},
      {"step type", [](RecipeExecutionPreview& p) { p.steps[0].step_type = WorkflowStepType::Measure; }},
      {"step title", [](RecipeExecutionPreview& p) { p.steps[0].title = "capture current frame"; }},
      {"step detail lines swapped",
       [](RecipeExecutionPreview& p) { std::swap(p.steps[0].detail_lines[0], p.steps[0].detail_lines[1]); }},
      {"step detail line added", [](RecipeExecutionPreview& p) { p.steps[1].detail_lines.emplace_back(""); }},
      {"step severity", [](RecipeExecutionPreview& p) { p.steps[1].severity = RecipeExecutionPreviewSeverity::Ready; }},
      {"step status text", [](RecipeExecutionPreview& p) { p.steps[1].status_text = "blocked"; }},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.what);
    RecipeExecutionPreview edited = base;
    e.apply(edited);
    EXPECT_NE(edited, base);
  }
  // An absent preview equals only another absent one.
  const std::optional<RecipeExecutionPreview> none;
  EXPECT_EQ(none, std::optional<RecipeExecutionPreview>{});
  EXPECT_NE(none, std::optional<RecipeExecutionPreview>{base});
}

// ---------------------------------------------------------------------------
// Enumerations

TEST(ValidationEnumerations, StringsAndVariantNames) {
  // Rows hold the JSON string, the variant name and its lower-case form, and must follow
  // declaration order: row `i` is checked against the value whose underlying number is `i`, and
  // the row count must equal the number of values. A new or moved enumerator therefore needs the
  // same change here. For `passed`, both `"passed"` and `{"passed":null}` must read back as
  // `"passed"` on the paths the type offers.
  expect_enum_table<RecipeValidationSeverity>(
      {{"passed", "Passed", "passed"}, {"warning", "Warning", "warning"}, {"failed", "Failed", "failed"}});
  expect_enum_table<RecipeValidationCategory>({{"general", "General", "general"},
                                               {"capture", "Capture", "capture"},
                                               {"inspection", "Inspection", "inspection"},
                                               {"measurement", "Measurement", "measurement"},
                                               {"calibration", "Calibration", "calibration"},
                                               {"report", "Report", "report"}});
  expect_enum_table<RecipeExecutionPreviewSeverity>(
      {{"ready", "Ready", "ready"}, {"warning", "Warning", "warning"}, {"blocked", "Blocked", "blocked"}});
}

}  // namespace
}  // namespace orvanel
