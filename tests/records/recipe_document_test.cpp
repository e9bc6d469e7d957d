// The Recipe document: step definitions, draft, document, save request and
// list item. Stored files are compared byte for byte with hand-written
// golden files.

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvanel/json/text.hpp"
#include "orvanel/records/recipe.hpp"
#include "record_checks.hpp"

namespace orvanel {
namespace {

using test::expect_enum_table;
using test::expect_read_cases;
using test::parsed;
using test::tree_outcome;
using test::tree_value_outcome;

// A golden file of the recipe folder.
std::string golden(std::string_view name) { return test::golden("recipe/" + std::string(name)); }

// Parses the text and hands the temporary tree to the reader as an rvalue, so this goes down the
// consuming path. A failed read records a test failure with the reader's message and yields a
// default-built T, which lets the caller's comparisons still run; T therefore has to be default
// constructible.
template <class T>
T read_owned(std::string_view text) {
  auto r = json::read_tree<T>(parsed(text));
  // EXPECT rather than ASSERT, because the fatal GoogleTest macros return without a value and do
  // not compile in a function that returns T.
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? std::move(*r) : T{};
}

// The node at a path such as "draft/autoMeasurement/tools/0/name".
json::Value& at(json::Value& root, std::string_view path) {
  // A pointer walks the tree because a reference cannot be reseated. An empty path skips the loop
  // and yields the root itself.
  json::Value* node = &root;
  while (!path.empty()) {
    // Cuts off the first step. For "draft/notes" the slash is at 5, so step is "draft" and path
    // becomes "notes"; in the next round find gives npos, substr takes the whole rest as the step,
    // and path becomes empty, which ends the loop.
    const auto slash = path.find('/');
    const std::string_view step = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    // Inside an array the step is a zero-based index written in decimal, as the 0 in
    // "tools/0/name". std::stoul throws on a step that does not start with a number, which fails
    // the running test with an exception.
    if (node->kind() == json::Kind::Array) {
      node = &node->as_array().at(std::stoul(std::string(step)));
      continue;
    }
    json::Value* next = nullptr;
    // The scan does not stop at the first match, so with a repeated key the last member is taken.
    // That agrees with the reader, for which the last duplicate wins as well.
    for (auto& m : node->as_object())
      if (m.key == step) next = &m.value;
    // A missing key is recorded as a failure, and the root is returned because the function must
    // give back a valid reference. An assignment through that result then replaces the whole tree,
    // so a mistyped path in an edit also shows up in the read that follows.
    if (next == nullptr) {
      ADD_FAILURE() << "no key " << step;
      return root;
    }
    node = next;
  }
  return *node;
}

// Reads a whole document from a tree it leaves untouched and writes the draft alone, so the fields
// around the draft cannot reach the result. A failed read gives an empty string, which no written
// draft can equal since a draft is a JSON object; callers must check for it before comparing.
std::string compact_draft(const json::Value& document_tree) {
  auto doc = json::read_tree<RecipeDocument>(document_tree);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().message);
  return doc ? json::write_compact(doc->draft) : std::string{};
}

// ---------------------------------------------------------------------------
// Stored documents

TEST(RecipeFile, GoldenDocumentsReadOnBothTreesAndWriteBackByteForByte) {
  // The trace names the file in the failure output, since both go through the same assertions.
  for (const char* name : {"recipe_full.json", "recipe_minimal.json"}) {
    SCOPED_TRACE(name);
    const std::string text = golden(name);
    const json::Value tree = parsed(text);
    // Passing the const tree makes the reader copy what it needs. The tree stays intact, which the
    // second read below depends on.
    auto borrowed = json::read_tree<RecipeDocument>(tree);
    ASSERT_TRUE(borrowed) << borrowed.error().message;
    // json::Value(tree) is a temporary copy, so this call selects the path that may take the tree
    // apart. Both paths must give equal documents.
    auto owned = json::read_tree<RecipeDocument>(json::Value(tree));
    ASSERT_TRUE(owned) << owned.error().message;
    EXPECT_EQ(*borrowed, *owned);
    // Comparing text and not trees also pins key order, indentation, escapes and the spelling of
    // numbers, for example 5.0 against 5.
    EXPECT_EQ(json::write_pretty(*owned), text);

    // The helper for file text must give the same bytes as write_pretty, so that a file on disk
    // and a document written in memory do not drift apart.
    EXPECT_EQ(test::pretty_file_text(*owned), text);
  }
}

// Checks the values in memory one by one. The round trip above would still pass if a reader and a
// writer made the same mistake in opposite directions, for example by exchanging two fields; here
// the expectation is written out by hand.
TEST(RecipeFile, FullDocumentHoldsWhatTheFileSays) {
  const RecipeDocument doc = read_owned<RecipeDocument>(golden("recipe_full.json"));
  const RecipeDraft& d = doc.draft;
  // The characters outside ASCII are given as UTF-8 bytes in hex escapes, so the expectation does
  // not depend on the encoding of this source file. The quotes around B-12 must arrive without
  // their JSON backslashes.
  EXPECT_EQ(d.name, "Bracket \"B-12\" \xC3\xA9 \xE6\xA3\x80\xE6\x9F\xA5");
  // Covers the JSON escapes: the two-character forms as well as control characters such as 0x01
  // and 0x1f. After reading, each must be a single byte in the string.
  EXPECT_EQ(d.description, std::string("Line 1\nLine 2\tTab \\ a/b \x01\x1f\b\f\r end"));
  EXPECT_EQ(d.mode, RecipeMode::Mixed);
  // Measure stands twice in a row and Capture returns at the end, so the steps must be kept as an
  // ordered list. A set, or a reader that drops repeats, would fail here.
  EXPECT_EQ(d.workflow_steps,
            (std::vector<WorkflowStepType>{WorkflowStepType::Capture, WorkflowStepType::Inspect,
                                           WorkflowStepType::Measure, WorkflowStepType::Measure,
                                           WorkflowStepType::Report, WorkflowStepType::Capture}));
  // ASSERT stops the test when the count is wrong, because the next line indexes elements 0 and 2
  // and would otherwise read past the end.
  ASSERT_EQ(d.inspection.rois.size(), 3u);
  // The first and third regions share an id. Reading accepts that, so code that looks a region up
  // by id cannot rely on the reader for uniqueness.
  EXPECT_EQ(d.inspection.rois[0].id, d.inspection.rois[2].id);
  ASSERT_TRUE(d.inspection.reference);
  // An optional that holds empty text is not the same as an empty optional. The file stores ""
  // here, and turning it into null would change the written draft.
  EXPECT_EQ(d.inspection.reference->metadata_relative_path, std::optional<std::string>(""));
  ASSERT_EQ(d.manual_measurement.measurements.size(), 6u);
  // The geometry is a variant, and the reader has to pick the right alternative for each
  // measurement. A wrong pick could still hold plausible numbers, so the alternative itself is
  // checked.
  EXPECT_TRUE(std::holds_alternative<LineGeometry>(d.manual_measurement.measurements[0].geometry));
  EXPECT_TRUE(std::holds_alternative<RectangleGeometry>(d.manual_measurement.measurements[1].geometry));
  EXPECT_TRUE(std::holds_alternative<AngleGeometry>(d.manual_measurement.measurements[2].geometry));
  EXPECT_TRUE(std::holds_alternative<CircleGeometry>(d.manual_measurement.measurements[3].geometry));
  EXPECT_TRUE(std::holds_alternative<PolygonGeometry>(d.manual_measurement.measurements[4].geometry));
  ASSERT_EQ(d.auto_measurement.tools.size(), 3u);
  const AutoMeasurementTool& box = d.auto_measurement.tools[0];
  EXPECT_EQ(box.tool_type, AutoMeasurementToolType::RectangleWidthHeight);
  // The optionals are dereferenced below, so their presence is asserted first; dereferencing an
  // empty std::optional is undefined behaviour.
  ASSERT_TRUE(box.tolerance && box.width_tolerance && box.height_tolerance && box.search_roi);
  // value_or(0) keeps the comparison defined when the limit is absent. Zero equals neither 1e-7
  // nor 1.5e20, so an absent limit still fails.
  EXPECT_EQ(box.tolerance->target_value.value_or(0), 1e-7);
  EXPECT_EQ(box.tolerance->maximum_value.value_or(0), 1.5e20);
  EXPECT_EQ(box.edge_settings.threshold, 255);
  const AutoMeasurementTool& angle = d.auto_measurement.tools[1];
  EXPECT_EQ(angle.tool_type, AutoMeasurementToolType::EdgeAngle);
  // The counterpart of the first tool: with the four optionals joined by ||, a single one that is
  // set makes the expression true and fails the check.
  EXPECT_FALSE(angle.search_roi || angle.tolerance || angle.width_tolerance || angle.height_tolerance);
  EXPECT_EQ(d.auto_measurement.selected_tool_id, std::optional<std::string>("tool-box"));
}

// Records can be given as objects with keys or as arrays in declaration order, and the two can be
// mixed within one file. Whatever the input form, the document and its written text must be those
// of the golden file, so the input form leaves no trace.
TEST(RecipeFile, ArrayAndMixedFormsReadToTheSameDocument) {
  struct Row {
    const char* input;
    const char* golden;
  };
  // Two inputs share one golden file, while the minimal input has its own. The input files are not
  // expected to write back to themselves, only to the golden text beside them.
  for (const Row& row : {Row{"recipe_full_array.json", "recipe_full.json"},
                         Row{"recipe_full_mixed.json", "recipe_full.json"},
                         Row{"recipe_minimal_input.json", "recipe_minimal.json"}}) {
    SCOPED_TRACE(row.input);
    const std::string expected_text = golden(row.golden);
    // The expected document is read from the golden file, whose own contents are checked in the
    // two tests above.
    const RecipeDocument expected = read_owned<RecipeDocument>(expected_text);
    const json::Value tree = parsed(golden(row.input));
    auto borrowed = json::read_tree<RecipeDocument>(tree);
    ASSERT_TRUE(borrowed) << borrowed.error().message;
    auto owned = json::read_tree<RecipeDocument>(json::Value(tree));
    ASSERT_TRUE(owned) << owned.error().message;
    EXPECT_EQ(*borrowed, expected);
    EXPECT_EQ(*owned, expected);
    // Equal documents could still be written differently if equality overlooked a field, so the
    // pretty text and the compact draft are compared too.
    EXPECT_EQ(json::write_pretty(*owned), expected_text);
    EXPECT_EQ(json::write_compact(owned->draft), json::write_compact(expected.draft));
  }
}

TEST(RecipeFile, ValueTreeMatchesTheParsedStoredFile) {
  // Import compares record-built trees: number classes are kept (a whole f64
  // stays an f64) and empty optionals are null, so the tree written from a
  // record read in any input form equals the parsed stored file.
  const json::Value stored = parsed(golden("recipe_full.json"));
  // The golden file goes through the same loop as the array and mixed forms. That separates a
  // fault in write_tree, which fails on the first input, from a fault in reading one of the other
  // forms.
  for (const char* input : {"recipe_full.json", "recipe_full_mixed.json", "recipe_full_array.json"}) {
    SCOPED_TRACE(input);
    EXPECT_EQ(json::write_tree(read_owned<RecipeDocument>(golden(input))), stored);
  }
  // The input file is read, but the result is compared with the stored form, because the written
  // tree has to hold the null members whether or not the input spelled them out.
  EXPECT_EQ(json::write_tree(read_owned<RecipeDocument>(golden("recipe_minimal_input.json"))),
            parsed(golden("recipe_minimal.json")));
}

TEST(RecipeDraftCompact, ExactBytesOfTheMinimalDraft) {
  const RecipeDocument doc = read_owned<RecipeDocument>(golden("recipe_minimal_input.json"));
  EXPECT_EQ(json::write_compact(doc.draft),
            R"({"name":"","mode":"draft","description":"","notes":"","workflowSteps":[],)"
            R"("capture":{"enabled":false,"requestedResolution":"","frameSize":{"width":0,"height":0}},)"
            R"("inspection":{"enabled":false,"rois":[],"reference":null,)"
            R"("comparison":{"differenceThresholdPercent":5.0,"pixelThreshold":0,"noiseReductionEnabled":false},)"
            R"("brightnessRule":null,"alignment":{"enabled":false,"alignmentRoiId":null,)"
            R"("maximumSearchRangePixels":0,"minimumScore":0.0,"localRefinementEnabled":false,)"
            R"("localSearchRangePixels":0,"minimumLocalMatchScore":0.0}},)"
            R"("manualMeasurement":{"enabled":false,"measurements":[],"calibration":null},)"
            R"("autoMeasurement":{"tools":[],"selectedToolId":null},)"
            R"("report":{"enabled":false,"includePdf":false,"includeCsv":false,"includeAnnotatedImage":false}})");
}

// Compact draft text can stand in for comparing drafts only if it differs when a value differs and
// stays the same when just the spelling of the input differs. The table covers both sides, with
// the flag in each row saying which one is expected.
TEST(RecipeDraftCompact, ChangesWithEveryValueAndNothingElse) {
  const json::Value base_tree = parsed(golden("recipe_full.json"));
  const std::string base = compact_draft(base_tree);
  ASSERT_FALSE(base.empty());

  // apply is a plain function pointer, which a lambda converts to only when it captures nothing.
  // An edit can therefore work on nothing but the tree it is given.
  struct Edit {
    const char* what;
    void (*apply)(json::Value&);
    bool changes;
  };
  const Edit edits[] = {
      {"notes", [](json::Value& v) { at(v, "draft/notes") = json::Value("Checked by QA"); }, true},
      {"tool order",
       [](json::Value& v) {
         // Nothing but the order of two tools changes; their contents stay as they were. The
         // written text must keep array order and may not sort the tools.
         auto& tools = at(v, "draft/autoMeasurement/tools").as_array();
         std::swap(tools[0], tools[1]);
       },
       true},
      {"a tool's search rectangle",
       [](json::Value& v) {
         at(v, "draft/autoMeasurement/tools/0/searchRoi/rect/x") = json::Value(json::Number::from_unsigned(301));
       },
       true},
      {"a calibration point",
       [](json::Value& v) {
         at(v, "draft/manualMeasurement/calibration/point1/x") = json::Value(json::Number::from_unsigned(11));
       },
       true},
      {"an enumeration", [](json::Value& v) { at(v, "draft/autoMeasurement/tools/2/polarity") = json::Value("any"); },
       true},
      {"the mode", [](json::Value& v) { at(v, "draft/mode") = json::Value("inspection"); }, true},
      {"an optional set to null",
       [](json::Value& v) { at(v, "draft/inspection/alignment/alignmentRoiId") = json::Value(nullptr); }, true},
      {"an empty optional text set to null",
       [](json::Value& v) { at(v, "draft/inspection/reference/metadataRelativePath") = json::Value(nullptr); },
       true},
      {"a repeated step removed",
       [](json::Value& v) {
         // Index 3 is the second of the two neighbouring measure steps: capture, inspect, measure,
         // measure, report, capture. Removing it leaves the same set of steps, so just the repeat
         // count shows the change.
         auto& steps = at(v, "draft/workflowSteps").as_array();
         steps.erase(steps.begin() + 3);
       },
       true},
      {"a tolerance limit in the last digit",
       [](json::Value& v) {
         // 0.05000000000000001 is the double next to 0.05. A writer that rounded to 15 significant
         // digits would print both as 0.05 and miss the difference, so numbers need enough digits
         // to read back exactly.
         at(v, "draft/autoMeasurement/tools/0/widthTolerance/tolerancePlus") =
             json::Value(json::Number::from_float(0.05000000000000001));
       },
       true},
      {"the selection", [](json::Value& v) { at(v, "draft/autoMeasurement/selectedToolId") = json::Value(nullptr); },
       true},
      {"document fields outside the draft",
       [](json::Value& v) {
         // These two keys sit beside the draft in the document and not inside it. Saving the same
         // draft under a new revision must not make it look edited.
         at(v, "revision") = json::Value(json::Number::from_unsigned(8));
         at(v, "softwareVersion") = json::Value("2.0.0");
       },
       false},
      {"unknown keys",
       [](json::Value& v) {
         // The reader drops keys it does not know, so they cannot reach the text. "Name" differs
         // from the known "name" in case alone, which shows that keys are matched with case and
         // that the tool's real name is not overwritten.
         at(v, "draft").set("legacyField", json::Value("x"));
         at(v, "draft/autoMeasurement/tools/1").set("Name", json::Value("y"));
       },
       false},
      {"an f64 spelled as an integer",
       [](json::Value& v) {
         // The targets are f64 fields, so the integer 16 is read as a double and written as 16.0,
         // the same text as for the stored value. The same goes for 400 and 400.0.
         at(v, "draft/autoMeasurement/tools/0/widthTolerance/targetValue") =
             json::Value(json::Number::from_unsigned(16));
         at(v, "draft/manualMeasurement/calibration/pixelDistance") = json::Value(json::Number::from_unsigned(400));
       },
       false},
      {"calibration points given as arrays",
       [](json::Value& v) {
         // A point and a size may be given as arrays in field order: [10,20] reads as x 10 and y
         // 20. The values equal those in the file, so just the form differs and the text must not.
         at(v, "draft/manualMeasurement/calibration/point1") = parsed("[10,20]");
         at(v, "draft/manualMeasurement/calibration/frameSize") = parsed("[1920,1080]");
       },
       false},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.what);
    // Every edit starts from a fresh copy. If edits piled up on one tree, a row that must change
    // nothing would be compared with an already changed draft.
    json::Value tree = base_tree;
    e.apply(tree);
    const std::string edited = compact_draft(tree);
    // Needed before the comparison: a failed read gives an empty string, which differs from the
    // base and would let a row that expects a change pass for the wrong reason.
    ASSERT_FALSE(edited.empty());
    if (e.changes) {
      EXPECT_NE(edited, base);
    } else {
      EXPECT_EQ(edited, base);
    }
  }
}

// ---------------------------------------------------------------------------
// Case tables of the records

const std::string kComparison = R"({"differenceThresholdPercent":5.0,"pixelThreshold":10,"noiseReductionEnabled":true})";
// alignmentRoiId is an empty string here and not null, so the cases built on this text also check
// that empty optional text survives reading and writing.
const std::string kAlignment =
    R"({"enabled":false,"alignmentRoiId":"","maximumSearchRangePixels":16,"minimumScore":0.5,)"
    R"("localRefinementEnabled":false,"localSearchRangePixels":4,"minimumLocalMatchScore":0.5})";
// One flag is true and three are false, so a reader that mixed up enabled with one of the others
// would be noticed in the written text.
const std::string kReport = R"({"enabled":true,"includePdf":false,"includeCsv":false,"includeAnnotatedImage":false})";
const std::string kCapture = R"({"enabled":false,"requestedResolution":"","frameSize":{"width":0,"height":0}})";
// Built from the constants above. Within one source file, globals of this kind are initialized in
// the order they are defined, so a part must stay above the text that uses it; moved below, it
// would be used before it is constructed.
const std::string kInspection = R"({"enabled":true,"rois":[],"reference":null,"comparison":)" + kComparison +
                                R"(,"brightnessRule":null,"alignment":)" + kAlignment + "}";
const std::string kManual = R"({"enabled":false,"measurements":[],"calibration":null})";
const std::string kAuto = R"({"tools":[],"selectedToolId":null})";
const std::string kDraft = R"({"name":"R","mode":"draft","description":"","notes":"","workflowSteps":["capture"],)"
                           R"("capture":)" + kCapture + R"(,"inspection":)" + kInspection +
                           R"(,"manualMeasurement":)" + kManual + R"(,"autoMeasurement":)" + kAuto +
                           R"(,"report":)" + kReport + "}";
// These texts are in written form: keys in declaration order, no spaces, null for empty optionals
// and a fraction on f64 values. That is why the same constant can serve as the input and as the
// expected output of a case.
const std::string kDocument =
    R"({"schemaVersion":1,"recipeId":"recipe-1","revision":3,"createdAtMs":10,"updatedAtMs":20,)"
    R"("softwareVersion":"1.0.4","draft":)" + kDraft + "}";

// Replaces the first occurrence and leaves later ones alone, so the search text must be long
// enough to hit the intended place first. For instance, "enabled" occurs in several parts of the
// draft. A text that is not found is recorded as a failure; without that, an error case would
// quietly run on unchanged input.
std::string replaced(std::string s, std::string_view from, std::string_view to) {
  const auto pos = s.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) s.replace(pos, from.size(), to);
  return s;
}

TEST(StepDefinitionReading, CaseTable) {
  // The reference and brightnessRule keys are left out, not set to null. Its case expects
  // kInspection, where both are written as null.
  const std::string inspection_without_optionals =
      R"({"enabled":true,"rois":[],"comparison":)" + kComparison + R"(,"alignment":)" + kAlignment + "}";
  // The f64 fields are given as integers and the frame size as an array, so the text below differs
  // from this one in exactly those spots: 2 becomes 2.0 and [640,480] becomes an object. The
  // figures agree with each other: the points (0,0) and (3,4) are 5 pixels apart, and 5 times 2 is
  // 10 millimeters.
  const std::string calibration =
      R"({"point1":{"x":0,"y":0},"point2":{"x":3,"y":4},"millimetersPerPixel":2,"realDistanceMillimeters":10,)"
      R"("pixelDistance":5,"frameSize":[640,480],"createdAtMs":1})";
  const std::string calibration_out =
      R"({"point1":{"x":0,"y":0},"point2":{"x":3,"y":4},"millimetersPerPixel":2.0,"realDistanceMillimeters":10.0,)"
      R"("pixelDistance":5.0,"frameSize":{"width":640,"height":480},"createdAtMs":1})";
  // A row gives a label, the reader to run, the input, and the expected text, which is either the
  // record written back or "error: " with the message. A short array reports the struct and its
  // element count, a long one asks for fewer elements. Elements are checked before the length:
  // "[[]]" has one element where capture needs three, yet the error is about the sequence standing
  // in place of the boolean.
  expect_read_cases({
      {"capture in its written form", &tree_outcome<CaptureDefinition>, kCapture, kCapture},
      {"capture frame size as an array", &tree_outcome<CaptureDefinition>,
       R"({"enabled":true,"requestedResolution":"640x480","frameSize":[640,480]})",
       R"({"enabled":true,"requestedResolution":"640x480","frameSize":{"width":640,"height":480}})"},
      {"capture resolution null", &tree_outcome<CaptureDefinition>,
       R"({"enabled":true,"requestedResolution":null,"frameSize":[640,480]})",
       "error: invalid type: null, expected a string"},
      {"capture array of 3", &tree_outcome<CaptureDefinition>, R"([false,"",[0,0]])", kCapture},
      {"capture array of 2", &tree_outcome<CaptureDefinition>, R"([false,""])",
       "error: invalid length 2, expected struct CaptureDefinition with 3 elements"},
      {"capture array of 4", &tree_outcome<CaptureDefinition>, R"([false,"",[0,0],0])",
       "error: invalid length 4, expected fewer elements in array"},
      {"capture array with a wrong element", &tree_outcome<CaptureDefinition>, "[[]]",
       "error: invalid type: sequence, expected a boolean"},
      {"capture of the wrong type", &tree_outcome<CaptureDefinition>, "1",
       "error: invalid type: integer `1`, expected struct CaptureDefinition"},

      {"inspection without reference and brightness rule: null in their places",
       &tree_outcome<InspectionDefinition>, inspection_without_optionals, kInspection},
      {"inspection without alignment", &tree_outcome<InspectionDefinition>,
       R"({"enabled":true,"rois":[],"comparison":)" + kComparison + "}", "error: missing field `alignment`"},
      {"inspection without comparison", &tree_outcome<InspectionDefinition>,
       R"({"enabled":true,"rois":[],"alignment":)" + kAlignment + "}", "error: missing field `comparison`"},
      {"inspection without rois", &tree_outcome<InspectionDefinition>,
       R"({"enabled":true,"comparison":)" + kComparison + R"(,"alignment":)" + kAlignment + "}",
       "error: missing field `rois`"},
      {"inspection comparison integer threshold", &tree_outcome<InspectionDefinition>,
       replaced(kInspection, "5.0", "5"), kInspection},
      {"inspection array of 6", &tree_outcome<InspectionDefinition>,
       "[true,[],null," + kComparison + ",null," + kAlignment + "]", kInspection},
      {"inspection array of 5", &tree_outcome<InspectionDefinition>, "[true,[],null," + kComparison + ",null]",
       "error: invalid length 5, expected struct InspectionDefinition with 6 elements"},
      {"inspection of the wrong type", &tree_outcome<InspectionDefinition>, "null",
       "error: invalid type: null, expected struct InspectionDefinition"},

      {"manual measurement with calibration null", &tree_outcome<ManualMeasurementConfiguration>, kManual,
       kManual},
      {"manual measurement without calibration key", &tree_outcome<ManualMeasurementConfiguration>,
       R"({"measurements":[],"enabled":false})", kManual},
      {"manual measurement with calibration", &tree_outcome<ManualMeasurementConfiguration>,
       R"({"enabled":true,"measurements":[],"calibration":)" + calibration + "}",
       R"({"enabled":true,"measurements":[],"calibration":)" + calibration_out + "}"},
      {"manual measurement without measurements", &tree_outcome<ManualMeasurementConfiguration>,
       R"({"enabled":false,"calibration":null})", "error: missing field `measurements`"},
      {"manual measurement array of 3", &tree_outcome<ManualMeasurementConfiguration>, "[false,[],null]",
       kManual},
      {"manual measurement array of 2", &tree_outcome<ManualMeasurementConfiguration>, "[false,[]]",
       "error: invalid length 2, expected struct ManualMeasurementConfiguration with 3 elements"},
      {"manual measurement of the wrong type", &tree_outcome<ManualMeasurementConfiguration>, R"("x")",
       R"(error: invalid type: string "x", expected struct ManualMeasurementConfiguration)"},

      {"report in its written form", &tree_outcome<ReportDefinition>, kReport, kReport},
      {"report pdf flag as text", &tree_outcome<ReportDefinition>, replaced(kReport, "\"includePdf\":false",
                                                                                 "\"includePdf\":\"true\""),
       R"(error: invalid type: string "true", expected a boolean)"},
      {"report pdf flag as 1", &tree_outcome<ReportDefinition>,
       replaced(kReport, "\"includePdf\":false", "\"includePdf\":1"),
       "error: invalid type: integer `1`, expected a boolean"},
      {"report array of 4", &tree_outcome<ReportDefinition>, "[true,false,false,false]", kReport},
      {"report array of 3", &tree_outcome<ReportDefinition>, "[true,false,false]",
       "error: invalid length 3, expected struct ReportDefinition with 4 elements"},
      {"report array of 5", &tree_outcome<ReportDefinition>, "[true,false,false,false,false]",
       "error: invalid length 5, expected fewer elements in array"},
      {"report of the wrong type", &tree_outcome<ReportDefinition>, "true",
       "error: invalid type: boolean `true`, expected struct ReportDefinition"},
  });
}

// A missing flag is an error and does not count as false. A default would silently switch off part
// of a report when a file is damaged or a key is misspelled.
TEST(StepDefinitionReading, ReportFlagsHaveNoDefault) {
  for (const char* key : {"enabled", "includePdf", "includeCsv", "includeAnnotatedImage"}) {
    SCOPED_TRACE(key);
    json::Value tree = parsed(kReport);
    // Removes the member from the tree and not from the text, so no comma or brace has to be
    // repaired.
    std::erase_if(tree.as_object(), [&](const json::Member& m) { return m.key == key; });
    EXPECT_EQ(tree_value_outcome<ReportDefinition>(std::move(tree)), std::string("error: missing field `") + key + "`");
  }
}

TEST(RecipeDocumentReading, CaseTable) {
  // The braces are a placeholder that the lambda below fills with the rejected word through
  // replaced, not a std::format argument.
  const std::string steps_error = "unknown variant `{}`, expected one of `capture`, `inspect`, `measure`, `report`";
  auto steps = [&](std::string_view s) { return replaced(steps_error, "{}", s); };
  // The ten draft fields by position, with the nested records still as objects. It must follow
  // declaration order, because a position is all that tells one field from another in an array.
  const std::string draft_array = R"(["R","draft","","",["capture"],)" + kCapture + "," + kInspection + "," +
                                  kManual + "," + kAuto + "," + kReport + "]";
  // The number cases sit on the edges: 4294967295 is the largest u32 and is read, 4294967296 is
  // refused. For the duplicate case, kDocument.substr(1) drops the opening brace so that an extra
  // revision 1 can go in front; the revision 3 that follows wins. An enumeration may be a string
  // or a map with that one key, so {"measure":null} is written back as "measure". In a save
  // request, absent recipeId and expectedRevision become null, while the draft is required.
  expect_read_cases({
      {"document in its written form", &tree_outcome<RecipeDocument>, kDocument, kDocument},
      {"any schema version and software version read", &tree_outcome<RecipeDocument>,
       replaced(replaced(kDocument, "\"schemaVersion\":1", "\"schemaVersion\":4294967295"), "\"1.0.4\"",
                "\"  \""),
       replaced(replaced(kDocument, "\"schemaVersion\":1", "\"schemaVersion\":4294967295"), "\"1.0.4\"",
                "\"  \"")},
      {"schema version beyond u32", &tree_outcome<RecipeDocument>,
       replaced(kDocument, "\"schemaVersion\":1", "\"schemaVersion\":4294967296"),
       "error: invalid value: integer `4294967296`, expected u32"},
      {"revision negative", &tree_outcome<RecipeDocument>, replaced(kDocument, "\"revision\":3", "\"revision\":-3"),
       "error: invalid value: integer `-3`, expected u64"},
      {"software version null", &tree_outcome<RecipeDocument>, replaced(kDocument, "\"1.0.4\"", "null"),
       "error: invalid type: null, expected a string"},
      {"document array of 7", &tree_outcome<RecipeDocument>,
       R"([1,"recipe-1",3,10,20,"1.0.4",)" + kDraft + "]", kDocument},
      {"document array of 6", &tree_outcome<RecipeDocument>, R"([1,"recipe-1",3,10,20,"1.0.4"])",
       "error: invalid length 6, expected struct RecipeDocument with 7 elements"},
      {"document array of 8", &tree_outcome<RecipeDocument>, R"([1,"recipe-1",3,10,20,"1.0.4",)" + kDraft + ",{}]",
       "error: invalid length 8, expected fewer elements in array"},
      {"document of the wrong type", &tree_outcome<RecipeDocument>, R"("recipe")",
       R"(error: invalid type: string "recipe", expected struct RecipeDocument)"},
      {"a nested error fails the document", &tree_outcome<RecipeDocument>,
       replaced(kDocument, "\"includeCsv\":false", "\"includeCsv\":null"),
       "error: invalid type: null, expected a boolean"},
      {"unknown keys dropped, last duplicate wins", &tree_outcome<RecipeDocument>,
       R"({"revision":1,"legacy":{"a":[1,2]},)" + kDocument.substr(1), kDocument},

      {"draft array of 10", &tree_outcome<RecipeDraft>, draft_array, kDraft},
      {"draft array of 9", &tree_outcome<RecipeDraft>,
       R"(["R","draft","","",["capture"],)" + kCapture + "," + kInspection + "," + kManual + "," + kAuto + "]",
       "error: invalid length 9, expected struct RecipeDraft with 10 elements"},
      {"draft array with a wrong element", &tree_outcome<RecipeDraft>, "[[]]",
       "error: invalid type: sequence, expected a string"},
      {"draft description null", &tree_outcome<RecipeDraft>,
       replaced(kDraft, "\"description\":\"\"", "\"description\":null"), "error: invalid type: null, expected a string"},
      {"draft notes null", &tree_outcome<RecipeDraft>, replaced(kDraft, "\"notes\":\"\"", "\"notes\":null"),
       "error: invalid type: null, expected a string"},
      {"draft step by a near spelling", &tree_outcome<RecipeDraft>,
       replaced(kDraft, "[\"capture\"]", "[\"capture\",\"inspection\"]"), "error: " + steps("inspection")},
      {"draft step by variant name", &tree_outcome<RecipeDraft>, replaced(kDraft, "[\"capture\"]", "[\"Capture\"]"),
       "error: " + steps("Capture")},
      {"draft steps repeat and keep their order", &tree_outcome<RecipeDraft>,
       replaced(kDraft, "[\"capture\"]", R"(["report",{"measure":null},"report","capture"])"),
       replaced(kDraft, "[\"capture\"]", R"(["report","measure","report","capture"])")},
      {"draft steps not a list", &tree_outcome<RecipeDraft>, replaced(kDraft, "[\"capture\"]", "\"capture\""),
       R"(error: invalid type: string "capture", expected a sequence)"},
      {"draft mode by variant name", &tree_outcome<RecipeDraft>,
       replaced(kDraft, "\"mode\":\"draft\"", "\"mode\":\"Draft\""),
       "error: unknown variant `Draft`, expected one of `draft`, `inspection`, `measurement`, `mixed`"},
      {"draft mode of the project kind", &tree_outcome<RecipeDraft>,
       replaced(kDraft, "\"mode\":\"draft\"", "\"mode\":\"basic\""),
       "error: unknown variant `basic`, expected one of `draft`, `inspection`, `measurement`, `mixed`"},
      {"draft mode as a number", &tree_outcome<RecipeDraft>, replaced(kDraft, "\"mode\":\"draft\"", "\"mode\":0"),
       "error: invalid type: integer `0`, expected string or map"},
      {"draft mode as an object of two keys", &tree_outcome<RecipeDraft>,
       replaced(kDraft, "\"mode\":\"draft\"", R"("mode":{"draft":null,"mixed":null})"),
       "error: invalid value: map, expected map with a single key"},

      {"save request holding only a draft", &tree_outcome<RecipeSaveRequest>, R"({"draft":)" + kDraft + "}",
       R"({"recipeId":null,"expectedRevision":null,"draft":)" + kDraft + "}"},
      {"save request array of 3", &tree_outcome<RecipeSaveRequest>, "[null,null," + draft_array + "]",
       R"({"recipeId":null,"expectedRevision":null,"draft":)" + kDraft + "}"},
      {"save request replacing a recipe", &tree_outcome<RecipeSaveRequest>,
       R"({"expectedRevision":18446744073709551615,"recipeId":"recipe-1","draft":)" + kDraft + "}",
       R"({"recipeId":"recipe-1","expectedRevision":18446744073709551615,"draft":)" + kDraft + "}"},
      {"save request array of 2", &tree_outcome<RecipeSaveRequest>, "[null,null]",
       "error: invalid length 2, expected struct RecipeSaveRequest with 3 elements"},
      {"save request without draft", &tree_outcome<RecipeSaveRequest>, R"({"recipeId":"r"})",
       "error: missing field `draft`"},
      {"save request revision as text", &tree_outcome<RecipeSaveRequest>,
       R"({"expectedRevision":"3","draft":)" + kDraft + "}", R"(error: invalid type: string "3", expected u64)"},
      {"save request of the wrong type", &tree_outcome<RecipeSaveRequest>, "false",
       "error: invalid type: boolean `false`, expected struct RecipeSaveRequest"},
  });
}

// Pins the choice of the error when keys are missing: it follows the declaration order of the
// struct, not the order in the input. The message therefore stays the same for the same set of
// missing keys.
TEST(RecipeDocumentReading, EveryRequiredKeyIsReportedInDeclarationOrder) {
  struct Row {
    const std::string* text;
    std::string (*read)(json::Value);  // both value-tree paths
    std::vector<const char*> keys;
  };
  // The keys must be listed in declaration order, since the loop below treats those after the
  // current one as later. For the inspection, reference and brightnessRule are not listed because
  // their absence is no error; it reads as null.
  const Row rows[] = {
      {&kDocument,
       &tree_value_outcome<RecipeDocument>,
       {"schemaVersion", "recipeId", "revision", "createdAtMs", "updatedAtMs", "softwareVersion", "draft"}},
      {&kDraft,
       &tree_value_outcome<RecipeDraft>,
       {"name", "mode", "description", "notes", "workflowSteps", "capture", "inspection", "manualMeasurement",
        "autoMeasurement", "report"}},
      {&kCapture, &tree_value_outcome<CaptureDefinition>, {"enabled", "requestedResolution", "frameSize"}},
      {&kInspection, &tree_value_outcome<InspectionDefinition>, {"enabled", "rois", "comparison", "alignment"}},
  };
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.keys.size(); ++i) {
      SCOPED_TRACE(row.keys[i]);
      // Each round parses the text again, because the reader takes the tree by value and the
      // previous one has been moved away.
      json::Value alone = parsed(*row.text);
      std::erase_if(alone.as_object(), [&](const json::Member& m) { return m.key == row.keys[i]; });
      EXPECT_EQ(row.read(std::move(alone)), std::string("error: missing field `") + row.keys[i] + "`");
      // With every later key missing too, this one is still named first.
      json::Value tail = parsed(*row.text);
      // Starts at i, so the current key goes too. For updatedAtMs, index 4 of the document,
      // softwareVersion and draft are removed with it, and the error must still name updatedAtMs.
      for (std::size_t j = i; j < row.keys.size(); ++j)
        std::erase_if(tail.as_object(), [&](const json::Member& m) { return m.key == row.keys[j]; });
      EXPECT_EQ(row.read(std::move(tail)), std::string("error: missing field `") + row.keys[i] + "`");
    }
  }
}

TEST(RecipeSaveRequestReading, NumberOverflowAnywhereRefusesTheRequest) {
  // The JSON layer refuses a number beyond the f64 range when the argument
  // tree is built, so such a request never reaches a save; an underflow reads
  // as zero.
  const std::string with_rule = replaced(R"({"recipeId":null,"draft":)" + kDraft + "}", "\"brightnessRule\":null",
                                         R"("brightnessRule":{"minimumBrightness":1,"maximumBrightness":2,)"
                                         R"("maximumAffectedPercent":PCT})");
  // number is a std::string because two of the rows are put together at run time from a run of
  // zeros.
  struct Row {
    std::string number;
    const char* outcome;  // "refused" or the percent written back
  };
  // The largest finite double is about 1.7976931348623157e308. The row "18" with 308 zeros is
  // 1.8e309 and too large, while 17976931348623157 has 17 digits, so with 292 zeros it is exactly
  // 1.7976931348623157e308 and passes. The limit thus depends on the value, not on the count of
  // digits. 1e-400 is below the smallest positive double and becomes zero without an error.
  const Row rows[] = {
      {"1e400", "refused"},
      {"-1e400", "refused"},
      {"1.8e308", "refused"},
      {"18" + std::string(308, '0'), "refused"},
      {"17976931348623157" + std::string(292, '0'), "1.7976931348623157e+308"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"1e-400", "0.0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.number);
    // PCT is no valid JSON, so the text parses only after the number has been put in its place.
    const std::string text = replaced(with_rule, "PCT", row.number);
    // Calls json::parse directly, because a refusal is an expected result here and has to be
    // inspected.
    auto tree = json::parse(text);
    if (std::string_view(row.outcome) == "refused") {
      ASSERT_FALSE(tree);
      // Just the start of the message is compared, so what follows it is left open.
      EXPECT_TRUE(tree.error().message.starts_with("number out of range")) << tree.error().message;
      continue;
    }
    ASSERT_TRUE(tree) << tree.error().message;
    auto request = json::read_tree<RecipeSaveRequest>(std::move(*tree));
    ASSERT_TRUE(request) << request.error().message;
    // The rule is optional and is dereferenced on the next line, so its presence has to be
    // asserted first.
    ASSERT_TRUE(request->draft.inspection.brightness_rule);
    EXPECT_EQ(json::format_f64(request->draft.inspection.brightness_rule->maximum_affected_percent), row.outcome);
  }
  // The same refusal deep inside a tool's tolerance.
  const std::string tolerance_request = replaced(
      R"({"draft":)" + kDraft + "}", R"("tools":[])",
      R"("tools":[["t","n","width",true,null,[1,true,2,0.5,3],"any","any","tolerance-check",)"
      R"([true,"min-max",null,null,null,0,1e309,"mm"],null,null]])");
  // The tool and its tolerance are given as arrays, and 1e309 is nested several levels down. The
  // parser itself fails, before a record reader sees the request, so the refusal does not depend
  // on the field or on the form of the record.
  auto tree = json::parse(tolerance_request);
  ASSERT_FALSE(tree);
  EXPECT_TRUE(tree.error().message.starts_with("number out of range")) << tree.error().message;
}

// ---------------------------------------------------------------------------
// The list item

TEST(RecipeSummaryWriting, UnreadableFolderItems) {
  // folder holds the raw bytes of a folder name, which need not be valid UTF-8. JSON text must be,
  // so the summary carries the converted name.
  struct Row {
    std::string folder;
    std::string name;  // after the lossy conversion
  };
  const Row rows[] = {
      {"broken recipe", "broken recipe"},
      {"caf\xC3\xA9 \"q\"", "caf\xC3\xA9 \"q\""},
      {"bad\xFF\xFE", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},                 // two invalid bytes, two U+FFFD
      {"cut\xE6\xA3", "cut\xEF\xBF\xBD"},                             // a truncated sequence is one U+FFFD
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Builds the list item from the folder name alone. The id is the converted name behind
    // "unreadable:", so an empty name gives just the prefix. The remaining fields hold neutral
    // values, and the unreadable flag is what tells such an item from a real, empty draft.
    const RecipeSummary s = RecipeSummary::unreadable_folder(row.folder);
    EXPECT_EQ(s.recipe_id, "unreadable:" + row.name);
    EXPECT_EQ(s.name, row.name);
    EXPECT_EQ(s.mode, RecipeMode::Draft);
    EXPECT_EQ(s.automation_role, RecipeAutomationRole::Empty);
    EXPECT_EQ(s.revision, 0u);
    EXPECT_EQ(s.updated_at_ms, 0u);
    EXPECT_EQ(s.frame_size, (Size{0, 0}));
    EXPECT_EQ(s.inspection_roi_count, 0u);
    EXPECT_FALSE(s.has_reference);
    EXPECT_EQ(s.manual_measurement_count, 0u);
    EXPECT_EQ(s.auto_measurement_tool_count, 0u);
    EXPECT_TRUE(s.unreadable);
  }
  EXPECT_EQ(json::write_compact(RecipeSummary::unreadable_folder("bad\xFF")),
            "{\"recipeId\":\"unreadable:bad\xEF\xBF\xBD\",\"name\":\"bad\xEF\xBF\xBD\",\"mode\":\"draft\","
            "\"automationRole\":\"empty\",\"revision\":0,\"updatedAtMs\":0,\"frameSize\":{\"width\":0,\"height\":0},"
            "\"inspectionRoiCount\":0,\"hasReference\":false,\"manualMeasurementCount\":0,"
            "\"autoMeasurementToolCount\":0,\"unreadable\":true}");
  EXPECT_EQ(json::write_compact(RecipeSummary::unreadable_folder("a\x01\"")),
            R"({"recipeId":"unreadable:a\u0001\"","name":"a\u0001\"",)"
            R"("mode":"draft","automationRole":"empty","revision":0,"updatedAtMs":0,)"
            R"("frameSize":{"width":0,"height":0},"inspectionRoiCount":0,"hasReference":false,)"
            R"("manualMeasurementCount":0,"autoMeasurementToolCount":0,"unreadable":true})");
}

TEST(RecipeSummaryWriting, ListAnswers) {
  // An empty list is written as an empty array, not as null, so a reader of the answer can go
  // through it without a special case.
  EXPECT_EQ(json::write_compact(std::vector<RecipeSummary>{}), "[]");
  // The unreadable flag is not set below, yet the expected text has it as false, so this also
  // checks the default.
  RecipeSummary item;
  item.recipe_id = "recipe-1";
  item.name = "Bracket";
  item.mode = RecipeMode::Measurement;
  item.automation_role = RecipeAutomationRole::AutoMeasurementAutomation;
  // 18446744073709551615 needs all 64 bits. Passing it through a double would round it to
  // 18446744073709551616, so the writer has to treat it as an integer.
  item.revision = std::numeric_limits<std::uint64_t>::max();
  item.updated_at_ms = 1765000123456;
  item.frame_size = {1920, 1080};
  // 1 << 32 is 4294967296, one more than a u32 can hold. Saturation gives 4294967295; a plain cast
  // would give 0 and report an empty recipe. The shift needs a 64-bit std::size_t.
  item.inspection_roi_count = saturating_u32(std::size_t{1} << 32);
  item.has_reference = true;
  item.manual_measurement_count = 2;
  item.auto_measurement_tool_count = saturating_u32(std::numeric_limits<std::size_t>::max());
  const std::string one =
      R"({"recipeId":"recipe-1","name":"Bracket","mode":"measurement","automationRole":"auto-measurement-automation",)"
      R"("revision":18446744073709551615,"updatedAtMs":1765000123456,"frameSize":{"width":1920,"height":1080},)"
      R"("inspectionRoiCount":4294967295,"hasReference":true,"manualMeasurementCount":2,)"
      R"("autoMeasurementToolCount":4294967295,"unreadable":false})";
  EXPECT_EQ(json::write_compact(item), one);
  const RecipeSummary broken = RecipeSummary::unreadable_folder("x");
  // The list must be the compact items joined by a comma, in the order given. An unreadable item
  // stands among the others and does not end the list or drop out of it.
  EXPECT_EQ(json::write_compact(std::vector<RecipeSummary>{item, broken}),
            "[" + one + "," + json::write_compact(broken) + "]");
}

// ---------------------------------------------------------------------------
// Enumerations

TEST(RecipeEnumerations, StringsAndVariantNames) {
  // A row holds the stored string, the variant name, and that name in lower case. The rows stand
  // in the order in which the error message for an unknown variant lists the strings.
  expect_enum_table<RecipeMode>({{"draft", "Draft", "draft"},
                                 {"inspection", "Inspection", "inspection"},
                                 {"measurement", "Measurement", "measurement"},
                                 {"mixed", "Mixed", "mixed"}});
  // The steps are verbs, inspect and measure, while the modes are nouns, inspection and
  // measurement. A step spelled like a mode is refused, so the two sets of strings must not be
  // merged.
  expect_enum_table<WorkflowStepType>({{"capture", "Capture", "capture"},
                                       {"inspect", "Inspect", "inspect"},
                                       {"measure", "Measure", "measure"},
                                       {"report", "Report", "report"}});
  // Only the strings and their order matter here; nothing prints the names.
  expect_enum_table<RecipeAutomationRole>({{"empty", "Empty", "empty"},
                                           {"inspection-automation", "InspectionAutomation", "inspectionautomation"},
                                           {"auto-measurement-automation", "AutoMeasurementAutomation",
                                            "automeasurementautomation"},
                                           {"mixed-automation", "MixedAutomation", "mixedautomation"},
                                           {"manual-measurement-legacy", "ManualMeasurementLegacy",
                                            "manualmeasurementlegacy"}});
}

// The streaming reader works on the text without building a tree first, so the enumeration needs
// its own check there. The spaces around the string must be skipped.
TEST(RecipeEnumerations, StepTypeReadsOnTheStreamingPath) {
  auto ok = json::read_stream<WorkflowStepType>(R"( "measure" )");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, WorkflowStepType::Measure);
  auto bad = json::read_stream<WorkflowStepType>(R"("inspection")");
  ASSERT_FALSE(bad);
  // On this path the message also ends with a position in the text. The comparison stops after
  // "column ", so the exact column is left open.
  EXPECT_TRUE(bad.error().message.starts_with(
      "unknown variant `inspection`, expected one of `capture`, `inspect`, `measure`, `report` at line 1 column "))
      << bad.error().message;
  // The form with a single key and null is accepted on this path too, as it is when reading from a
  // tree.
  auto mode = json::read_stream<RecipeMode>(R"({"mixed":null})");
  ASSERT_TRUE(mode) << mode.error().message;
  EXPECT_EQ(*mode, RecipeMode::Mixed);
}

}  // namespace
}  // namespace orvanel
