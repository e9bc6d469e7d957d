/*
 * Checks how Project records and their parts are read from JSON and written back, and which error
 * text a wrong input gives. Most tests are tables: a text goes through a reader, and the result,
 * either the compact form of the record or the error, is compared as one string. Two builders, a
 * full document and a minimal one, supply the expected records and the base texts that other
 * helpers edit, so changing a builder also affects golden files and many tables. Stored documents
 * are compared byte for byte with golden files. The last tests derive list items from the same two
 * documents and from folder names that may not be valid UTF-8.
 */
#include "orvanel/records/project.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "record_checks.hpp"

namespace orvanel {
namespace {

using test::expect_enum_table;
using test::expect_reads;
using test::golden;
using test::pretty_file_text;
using test::via_stream_masked;
using test::via_tree;

// Both members are bare pointers, so a row built from a std::string needs that string to live
// until the table has been run.
struct Case {
  const char* input;
  const char* expected;  // compact form, or the whole error text
};

// A record that reads comes back as its compact text and a refused one as its error, so a single
// string comparison covers both and a row needs no flag for which is meant. Error texts must
// therefore match in full. The input is added to a failure because the rows have no labels.
template <class T>
void run_tree_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(via_tree<T>(c.input), c.expected) << c.input;
}

// The strings are taken by value and moved into the record, which keeps the builders below to one
// line for each ROI.
NamedRoi roi(std::string id, std::string name, Roi rect, bool alignment) {
  return NamedRoi{std::move(id), std::move(name), rect, alignment};
}

// The document of golden/project/project_full.json, built from its values.
ProjectDocument full_document() {
  // The reference id is also the folder part of the three asset paths, so it is kept in one place
  // and the paths cannot drift from the id.
  const std::string ref = "reference-0123456789abcdef0123456789abcdef";
  ProjectDocument d;
  d.schema_version = 1;
  d.project_id = "project-0123456789abcdef0123456789abcdef";
  d.revision = 7;
  d.created_at_ms = 1700000000000;
  d.updated_at_ms = 1700000123456;
  ProjectDraft& p = d.draft;
  // The name holds quotes, a backslash and non-ASCII UTF-8 bytes. The first two must be escaped in
  // the file, and the text must come back unchanged after reading.
  p.name = "Bracket \"B-7\" \\ \xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9";
  p.mode = ProjectMode::Mixed;
  p.requested_resolution = "1920x1080";
  p.frame_size = {1920, 1080};
  // The first name contains a tab, which JSON allows only as an escape, and the second is empty,
  // which is accepted. Exactly one ROI is flagged for alignment, and the alignment settings below
  // name the same id, though the reader checks no such link in these tests.
  p.rois = {roi("roi-1", "Hole\tleft", {10, 20, 300, 200}, true), roi("roi-2", "", {0, 0, 5, 5}, false)};
  // The members are given by position, in the order in which the keys are written: id, time,
  // camera, resolution, frame size, raw path, hash, annotated path, metadata path, ROIs. A new
  // member in the middle of the record would shift the values here.
  p.reference = ReferenceAsset{ref,
                               1700000000100,
                               "USB Camera / 2",
                               "1920x1080",
                               {1920, 1080},
                               ref + "/reference_raw.jpg",
                               "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
                               ref + "/reference_annotated.jpg",
                               ref + "/reference_meta.json",
                               {roi("roi-1", "Hole\tleft", {10, 20, 300, 200}, true)}};
  p.reference_comparison = {2.5, 255, true};
  // Small and large figures such as 1e-6, 2.5e-7 and 1e16 are used on purpose in this builder,
  // since the writer's choice between plain and exponent form has to match the golden file
  // exactly.
  p.brightness_rule = BrightnessInspectionSettings{30, 220, 1e-6};
  p.alignment = {true, "roi-1", 64, 0.85, true, 8, 2.5e-7};
  // The values are consistent: the points are 800 pixels apart, and 1e16 / 800 = 1.25e13. Both
  // large figures are whole numbers, yet must stay f64 in the file.
  p.calibration = CalibrationInfo{{100, 200}, {900, 200}, 1.25e13, 1e16, 800.0, {1920, 1080}, 1700000000500};
  // Each of the five geometry kinds appears, and the polygon twice. One polygon holds the largest
  // u32 as a coordinate and the other has no points, so both an extreme value and an empty list
  // pass through the stored form.
  p.manual_measurements = {
      {"m-line", "Length A", LineGeometry{{10, 20}, {30, 40}}},
      {"m-rect", "Pad", RectangleGeometry{{5, 6, 70, 80}}},
      {"m-angle", "Corner", AngleGeometry{{100, 0}, {0, 0}, {0, 100}}},
      {"m-circle", "Bore \xC3\x98", CircleGeometry{{50, 10}, {90, 50}, {50, 90}}},
      {"m-polygon", "Outline", PolygonGeometry{{{1, 1}, {4294967295u, 1}, {1, 9}}}},
      {"m-empty", "Not drawn yet", PolygonGeometry{}},
  };
  // The flag is true because false is its default: a reader that dropped the key would give false,
  // and the comparison would fail.
  p.has_auto_measurement = true;
  // The notes hold a line feed and a control character, which must be escaped, and a slash, which
  // JSON permits either way. The golden file fixes the spelling of all three.
  p.notes = "Line one\nline two / slash \x01 control";
  return d;
}

// Only the members set here differ from a default-constructed document, so the rest of the
// expected texts depends on the records' own defaults: times of 0, empty lists and texts, empty
// optionals. Many tables below start from this document, so a changed default shows up in all of
// them.
ProjectDocument minimal_document() {
  ProjectDocument d;
  d.schema_version = 1;
  d.project_id = "project-00000000000000000000000000000001";
  d.revision = 1;
  d.draft.name = "Empty";
  d.draft.mode = ProjectMode::Basic;
  d.draft.reference_comparison = {5.0, 0, false};
  return d;
}

// ---------------------------------------------------------------------------
// The stored document

TEST(ProjectFile, ReadsFromBothTreesAndWritesTheFileBackByteForByte) {
  // Each golden file is paired with the record built in code, and the check runs both ways: the
  // bytes must read to the record, and the record must write the bytes. Comparing with a built
  // record catches a member that is lost in reading and writing alike.
  const struct {
    const char* file;
    ProjectDocument expected;
  } files[] = {{"project/project_full.json", full_document()}, {"project/project_minimal.json", minimal_document()}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    const std::string bytes = golden(f.file);
    expect_reads(bytes, f.expected);
    // The storage adds the final line feed.
    EXPECT_EQ(json::write_pretty(f.expected) + "\n", bytes);
    // The second writer must give the same text as write_pretty, so a document saved through it
    // does not differ from one written in memory.
    EXPECT_EQ(pretty_file_text(f.expected) + "\n", bytes);
  }
}

TEST(ProjectFile, ArrayAndMixedFormsReadToTheSameDocument) {
  // The pretty file is the common target: array, mixed and sparse inputs must all read to the
  // record whose pretty form it is. After a load and a save, nothing of the input's own spelling
  // is left.
  const struct {
    const char* file;
    ProjectDocument expected;
    const char* pretty_file;
  } files[] = {
      {"project/project_full.array.json", full_document(), "project/project_full.json"},
      // Keys reordered, unknown keys, a repeated key (the last counts), \u
      // escapes, integer spellings of f64 values, arrays mixed in at every level.
      {"project/project_full.mixed.json", full_document(), "project/project_full.json"},
      {"project/project_minimal.array.json", minimal_document(), "project/project_minimal.json"},
      // Optional keys and the defaulted flag left out; f64 values as integers.
      {"project/project_minimal.sparse.json", minimal_document(), "project/project_minimal.json"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    expect_reads(golden(f.file), f.expected);
    // The text is written from the expected record. Together with the read above this ties the
    // unusual input to the normal file, since both are compared with the same record.
    EXPECT_EQ(json::write_pretty(f.expected) + "\n", golden(f.pretty_file));
  }
}

TEST(ProjectFile, CompactAnswerOfTheMinimalDocument) {
  // Whole f64 values are written with a fraction, as in 5.0 and 0.0, while integer members are
  // written without one. Empty optionals appear as null and empty lists as [], so no key is left
  // out of the answer.
  EXPECT_EQ(json::write_compact(minimal_document()),
            R"({"schemaVersion":1,"projectId":"project-00000000000000000000000000000001","revision":1,)"
            R"("createdAtMs":0,"updatedAtMs":0,"draft":{"name":"Empty","mode":"basic","requestedResolution":"",)"
            R"("frameSize":{"width":0,"height":0},"rois":[],"reference":null,)"
            R"("referenceComparison":{"differenceThresholdPercent":5.0,"pixelThreshold":0,"noiseReductionEnabled":false},)"
            R"("brightnessRule":null,"alignment":{"enabled":false,"alignmentRoiId":null,"maximumSearchRangePixels":0,)"
            R"("minimumScore":0.0,"localRefinementEnabled":false,"localSearchRangePixels":0,"minimumLocalMatchScore":0.0},)"
            R"("calibration":null,"manualMeasurements":[],"hasAutoMeasurement":false,"notes":""}})");
}

// The import compares an imported Project with the stored one by value trees
// built from the records.
TEST(ProjectFile, ValueTreesOfEqualDocumentsAreEqual) {
  // The trees are built from records and not from the input text, so key order, array form and
  // number spelling of an imported file cannot make two equal Projects look different.
  const ProjectDocument full = full_document();
  auto from_array = json::read_tree<ProjectDocument>(*json::parse(golden("project/project_full.array.json")));
  ASSERT_TRUE(from_array);
  EXPECT_EQ(json::write_tree(*from_array), json::write_tree(full));
  // A tree must also read back to the record it came from; equal trees alone would not show that
  // nothing was lost on the way into the tree.
  auto back = json::read_tree<ProjectDocument>(json::write_tree(full));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, full);

  // A single added space in the notes is enough to make the trees differ, which shows that the
  // comparison is not limited to identity or structure.
  ProjectDocument edited = full;
  edited.draft.notes += " ";
  EXPECT_FALSE(json::write_tree(edited) == json::write_tree(full));

  // Whole f64 values stay f64 nodes; empty optionals are null.
  const json::Value tree = json::write_tree(minimal_document());
  const json::Value* threshold = tree.find("draft")->find("referenceComparison")->find("differenceThresholdPercent");
  ASSERT_NE(threshold, nullptr);
  // The threshold is 5.0. Were it stored as an integer node because it is whole, a tree made from
  // a record and one parsed from "5.0" could differ in class for the same value.
  EXPECT_EQ(threshold->as_number().cls, json::Number::Class::Float);
  EXPECT_TRUE(tree.find("draft")->find("calibration")->is_null());
  // The tree prints its keys in alphabetical order, so alignmentRoiId comes before enabled. The
  // record writer keeps declaration order and puts enabled first, so texts from the two routes
  // must not be compared with each other.
  EXPECT_EQ(json::to_compact(*tree.find("draft")->find("alignment")),
            R"({"alignmentRoiId":null,"enabled":false,"localRefinementEnabled":false,"localSearchRangePixels":0,)"
            R"("maximumSearchRangePixels":0,"minimumLocalMatchScore":0.0,"minimumScore":0.0})");

  // NaN becomes null both in the tree and in the text. As minimumScore is not optional, a reader
  // refuses that null, the same outcome as for the metrics of a measurement.
  ProjectDocument nan = minimal_document();
  nan.draft.alignment.minimum_score = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(json::write_tree(nan).find("draft")->find("alignment")->find("minimumScore")->is_null());
  EXPECT_NE(json::write_compact(nan).find(R"("minimumScore":null)"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Points, named ROIs, calibration

TEST(PointRoiCalibrationReading, CaseTable) {
  // Coordinates are u32: -1 and 4294967296, one above the maximum, are integers of the wrong
  // value, while 1.5 is the wrong type. Unknown keys are ignored in an object, but a surplus
  // element in an array is refused, since an element has no name by which it could be passed over.
  run_tree_cases<ImagePoint>({
      {R"({"x":0,"y":0})", R"({"x":0,"y":0})"},
      {"[3,4]", R"({"x":3,"y":4})"},
      {R"({"x":1,"y":2,"z":3})", R"({"x":1,"y":2})"},
      {R"({"x":-1,"y":0})", "invalid value: integer `-1`, expected u32"},
      {R"({"x":1.5,"y":0})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"x":4294967296,"y":0})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"y":2})", "missing field `x`"},
      {"[3]", "invalid length 1, expected struct ImagePoint with 2 elements"},
      {"[3,4,5]", "invalid length 3, expected fewer elements in array"},
      {R"("3,4")", R"(invalid type: string "3,4", expected struct ImagePoint)"},
      {"null", "invalid type: null, expected struct ImagePoint"},
  });
  // No member has a default, so the alignment flag must be given and must be a real boolean: 0 and
  // "true" are not converted. Ids and names may be empty. A five-element rect inside a ROI is
  // reported in the same words as a five-element ROI, so the text does not tell which level was
  // too long.
  run_tree_cases<NamedRoi>({
      {R"({"id":"a","name":"A","rect":{"x":1,"y":2,"width":3,"height":4},"isAlignmentRoi":true})",
       R"({"id":"a","name":"A","rect":{"x":1,"y":2,"width":3,"height":4},"isAlignmentRoi":true})"},
      {R"(["","",[1,2,3,4],false])", R"({"id":"","name":"","rect":{"x":1,"y":2,"width":3,"height":4},"isAlignmentRoi":false})"},
      {R"({"id":"a","name":"A","rect":[0,0,5,5]})", "missing field `isAlignmentRoi`"},
      {R"({"id":"a","name":"A","rect":[0,0,5,5],"isAlignmentRoi":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"id":"a","name":"A","rect":[0,0,5,5],"isAlignmentRoi":"true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"name":"A","isAlignmentRoi":false})", "missing field `id`"},
      {R"({"id":null,"name":"A","rect":[0,0,5,5],"isAlignmentRoi":false})", "invalid type: null, expected a string"},
      {R"(["a","A",[0,0,5,5]])", "invalid length 3, expected struct NamedRoi with 4 elements"},
      {R"(["a","A",[0,0,5,5],true,1])", "invalid length 5, expected fewer elements in array"},
      {R"(["a","A",[0,0,5,5,6],true])", "invalid length 5, expected fewer elements in array"},
      {"[]", "invalid length 0, expected struct NamedRoi with 4 elements"},
      {"true", "invalid type: boolean `true`, expected struct NamedRoi"},
  });
  const std::string cal_tail = R"("frameSize":{"width":100,"height":100},"createdAtMs":5})";
  // Reading checks types and lengths only. The second row keeps values that contradict each other,
  // so code that needs a sensible scale or a non-empty frame has to check it after reading. The
  // f64 figures may be written as integers or with an exponent, 1e-3 coming back as 0.001, but the
  // time accepts no fraction.
  run_tree_cases<CalibrationInfo>({
      {R"({"point1":[1,2],"point2":[3,4],"millimetersPerPixel":2,"realDistanceMillimeters":1,"pixelDistance":3,)"
       R"("frameSize":{"width":100,"height":100},"createdAtMs":5})",
       R"({"point1":{"x":1,"y":2},"point2":{"x":3,"y":4},"millimetersPerPixel":2.0,"realDistanceMillimeters":1.0,)"
       R"("pixelDistance":3.0,"frameSize":{"width":100,"height":100},"createdAtMs":5})"},
      // No relation is checked: points outside the frame, a scale that is not
      // the distances' ratio, a 0 x 0 frame.
      {R"([[5000,1],[1,7000],0.5,10,1e-3,[0,0],0])",
       R"({"point1":{"x":5000,"y":1},"point2":{"x":1,"y":7000},"millimetersPerPixel":0.5,)"
       R"("realDistanceMillimeters":10.0,"pixelDistance":0.001,"frameSize":{"width":0,"height":0},"createdAtMs":0})"},
      {R"({"point1":[1,2],"point2":[3,4],"millimetersPerPixel":2,"realDistanceMillimeters":1,"pixelDistance":3,)"
       R"("frameSize":{"width":100,"height":100}})",
       "missing field `createdAtMs`"},
      {R"([[1,2],[3,4],2,1,3,[100,100],-1])", "invalid value: integer `-1`, expected u64"},
      {R"([[1,2],[3,4],2,1,3,[100,100],1.5])", "invalid type: floating point `1.5`, expected u64"},
      {R"([[1,2],[3,4],null,1,3,[100,100],1])", "invalid type: null, expected f64"},
      {R"([[1,2],[3,4],"2",1,3,[100,100],1])", R"(invalid type: string "2", expected f64)"},
      {R"([[1,2],[3,4],2,1,3,[100,100]])", "invalid length 6, expected struct CalibrationInfo with 7 elements"},
      {R"([[1,2],[3,4],2,1,3,[100,100],1,2])", "invalid length 8, expected fewer elements in array"},
      {"{}", "missing field `point1`"},
      {"[]", "invalid length 0, expected struct CalibrationInfo with 7 elements"},
      {"0", "invalid type: integer `0`, expected struct CalibrationInfo"},
  });
}

// The calibration fingerprint hashes the compact form, so it must not depend
// on how the calibration was given, and must change with every value.
TEST(CalibrationCompactForm, StableAcrossInputFormsAndSensitiveToEveryValue) {
  // This is the one text that each accepted spelling must lead to. It has declaration order,
  // points as objects and f64 values with a fraction.
  const std::string expected =
      R"({"point1":{"x":100,"y":200},"point2":{"x":900,"y":200},"millimetersPerPixel":0.0125,)"
      R"("realDistanceMillimeters":10.0,"pixelDistance":800.0,"frameSize":{"width":1920,"height":1080},)"
      R"("createdAtMs":1700000000500})";
  // The compact form is a fixed point: reading and writing it again changes nothing. Without that,
  // a fingerprint could change merely because a calibration had been saved and loaded.
  EXPECT_EQ(via_tree<CalibrationInfo>(expected), expected);
  // The spellings differ in key order, array or object form, unknown keys and number notation:
  // 1.25e-2, 125e-4 and 0.0125 are the same f64, as are 800 and 8e2. As the text is written from
  // the values, nothing of this remains in it.
  for (const char* same : {
           R"({"createdAtMs":1700000000500,"frameSize":{"height":1080,"width":1920},"pixelDistance":800,)"
           R"("realDistanceMillimeters":10,"millimetersPerPixel":1.25e-2,"point2":{"y":200,"x":900},"point1":[100,200]})",
           R"([[100,200],[900,200],0.0125,10,800,[1920,1080],1700000000500])",
           R"([{"x":100,"y":200,"note":"left"},[900,200],125e-4,10.000,8e2,{"width":1920,"height":1080},1700000000500])",
           R"({"point1":{"x":100,"y":200},"point2":{"x":900,"y":200},"millimetersPerPixel":0.0125,"extra":[1,{"a":null}],)"
           R"("realDistanceMillimeters":10.0,"pixelDistance":800.0,"frameSize":[1920,1080],"createdAtMs":1700000000500})",
       }) {
    EXPECT_EQ(via_tree<CalibrationInfo>(same), expected) << same;
  }
  const auto base = json::read_tree<CalibrationInfo>(*json::parse(expected));
  ASSERT_TRUE(base);
  // Each row changes one value, or swaps the points, through a lambda without captures, which
  // converts to the plain function pointer in the table. A member added to CalibrationInfo needs a
  // row of its own here, or its effect on the text goes unchecked.
  const struct {
    const char* what;
    void (*edit)(CalibrationInfo&);
  } edits[] = {
      {"point1.x", [](CalibrationInfo& c) { c.point1.x += 1; }},
      {"point1.y", [](CalibrationInfo& c) { c.point1.y += 1; }},
      {"point2.x", [](CalibrationInfo& c) { c.point2.x -= 1; }},
      {"point2.y", [](CalibrationInfo& c) { c.point2.y -= 1; }},
      {"swapped points", [](CalibrationInfo& c) { std::swap(c.point1, c.point2); }},
      {"millimetersPerPixel", [](CalibrationInfo& c) { c.millimeters_per_pixel = std::nextafter(0.0125, 1.0); }},
      {"realDistanceMillimeters", [](CalibrationInfo& c) { c.real_distance_millimeters = 10.5; }},
      {"pixelDistance", [](CalibrationInfo& c) { c.pixel_distance = 800.25; }},
      {"frameSize.width", [](CalibrationInfo& c) { c.frame_size.width = 1280; }},
      {"frameSize.height", [](CalibrationInfo& c) { c.frame_size.height = 720; }},
      {"createdAtMs", [](CalibrationInfo& c) { c.created_at_ms += 1; }},
  };
  for (const auto& e : edits) {
    // A fresh copy for each row keeps the edits from adding up, so a difference in the text comes
    // from this row's edit alone.
    CalibrationInfo changed = *base;
    e.edit(changed);
    EXPECT_NE(json::write_compact(changed), expected) << e.what;
  }
  // No calibration is the text null.
  EXPECT_EQ(json::write_compact(std::optional<CalibrationInfo>{}), "null");
  // A filled optional writes the same text as the bare value, with no wrapper around it, so both
  // can be hashed alike.
  EXPECT_EQ(json::write_compact(std::optional<CalibrationInfo>{*base}), expected);
}

TEST(ImagePointHash, FindsARepeatedPointInAHashSet) {
  // The list holds near misses as well as the real repeat: (1, 2) and (2, 1) have their
  // coordinates swapped, as do the two points with the largest u32. Only the second (2, 1), at
  // index 5, is equal to an earlier one.
  const std::vector<ImagePoint> points = {{1, 2}, {2, 1}, {0, 0}, {4294967295u, 0}, {0, 4294967295u}, {2, 1}};
  std::unordered_set<ImagePoint> seen;
  std::vector<std::size_t> repeats;
  // insert returns false in its second member when an equal element is already there, so the index
  // of the repeat is recorded and the set is left as it was.
  for (std::size_t i = 0; i < points.size(); ++i)
    if (!seen.insert(points[i]).second) repeats.push_back(i);
  // A collision of hashes would not break this, because the set falls back on equality. What it
  // needs is that equal points have equal hashes, which the last line checks directly.
  EXPECT_EQ(repeats, std::vector<std::size_t>{5});
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(std::hash<ImagePoint>{}({7, 9}), std::hash<ImagePoint>{}({7, 9}));
}

// ---------------------------------------------------------------------------
// Reference asset, capture request, comparison and alignment settings

constexpr const char* kAssetRequired =
    R"("id":"r","createdAtMs":1,"frameSize":{"width":2,"height":3},"rawImageRelativePath":"p")";

// The extra text goes after the four required keys and may hold several keys. With an empty text
// no comma is added, since a trailing comma is not valid JSON.
std::string asset(const std::string& extra) {
  return "{" + std::string(kAssetRequired) + (extra.empty() ? "" : "," + extra) + "}";
}

TEST(ReferenceAssetReading, DefaultsNullsAndMissingKeys) {
  // This is what the four required keys alone read to: the camera name, resolution and hash become
  // empty texts, the ROIs an empty list, and the annotated and metadata paths null.
  const std::string bare =
      R"({"id":"r","createdAtMs":1,"cameraName":"","requestedResolution":"","frameSize":{"width":2,"height":3},)"
      R"("rawImageRelativePath":"p","rawImageSha256":"","annotatedImageRelativePath":null,"metadataRelativePath":null,)"
      R"("rois":[]})";
  // Absent and null are different things here. A defaulted text or list may be left out but
  // refuses null; the two optional paths accept both, and keep an empty text as "" instead of
  // turning it into null. Values are stored as given, so " c " keeps its spaces and "ABC" is
  // accepted as a hash. The rows are std::string pairs because asset() builds the inputs.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {asset(""), bare},
      {asset(R"("metadataRelativePath":null,"annotatedImageRelativePath":null)"), bare},
      {asset(R"("cameraName":null)"), "invalid type: null, expected a string"},
      {asset(R"("requestedResolution":null)"), "invalid type: null, expected a string"},
      {asset(R"("rawImageSha256":null)"), "invalid type: null, expected a string"},
      {asset(R"("rois":null)"), "invalid type: null, expected a sequence"},
      {asset(R"("annotatedImageRelativePath":5)"), "invalid type: integer `5`, expected a string"},
      {asset(R"("metadataRelativePath":"","annotatedImageRelativePath":"","rawImageSha256":"ABC","cameraName":" c ")"),
       R"({"id":"r","createdAtMs":1,"cameraName":" c ","requestedResolution":"","frameSize":{"width":2,"height":3},)"
       R"("rawImageRelativePath":"p","rawImageSha256":"ABC","annotatedImageRelativePath":"","metadataRelativePath":"",)"
       R"("rois":[]})"},
      {R"({"id":"r","createdAtMs":1,"rawImageRelativePath":"p"})", "missing field `frameSize`"},
      {R"({"createdAtMs":1,"rawImageRelativePath":"p"})", "missing field `id`"},
      {R"({"id":"r","createdAtMs":1,"frameSize":[2,3]})", "missing field `rawImageRelativePath`"},
      {R"({"id":"r","createdAtMs":-5,"frameSize":[2,3],"rawImageRelativePath":"p"})",
       "invalid value: integer `-5`, expected u64"},
      {R"({"id":"r","createdAtMs":1.5,"frameSize":[2,3],"rawImageRelativePath":"p"})",
       "invalid type: floating point `1.5`, expected u64"},
      {"[]", "invalid length 0, expected struct ReferenceAsset with 10 elements"},
      {"null", "invalid type: null, expected struct ReferenceAsset"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(via_tree<ReferenceAsset>(input), expected) << input;
}

TEST(ReferenceAssetReading, ArrayFormLengthsPassOverTheDefaultedPositions) {
  // The ten members in array order, followed by one surplus element. Prefixes of this list give
  // each possible length from 0 to 11.
  const std::vector<std::string> elements = {
      R"("r")", "1", R"("cam")", R"("res")", "[2,3]", R"("p")", R"("sha")", R"("ann")", R"("meta")",
      R"([["a","A",[0,0,5,5],true]])", "0"};
  // The position reported for each length; -1 for a length that reads.
  const int reported[] = {0, 1, 4, 4, 4, 5, 7, 7, 8, -1, -1};
  // An array that ends early is reported at the first position that has no default, not at its own
  // length. With n = 2 the camera name (2) and the resolution (3) take their defaults, and the
  // frame size (4) cannot, so length 4 is reported. With n = 6 the hash (6) is passed over and the
  // annotated path gives 7: being optional allows a null in an array but not an absent element.
  for (std::size_t n = 0; n <= elements.size(); ++n) {
    std::string text = "[";
    // The comma goes before each element except the first, so n = 0 gives "[]" and no length ends
    // in a comma.
    for (std::size_t i = 0; i < n; ++i) text += (i ? "," : "") + elements[i];
    text += "]";
    std::string expected;
    // This case has to be tested first. The reported table has entries for lengths 0 to 10 only,
    // so length 11 must not reach the index below.
    if (n == elements.size()) {
      expected = "invalid length 11, expected fewer elements in array";
    } else if (reported[n] >= 0) {
      expected = "invalid length " + std::to_string(reported[n]) + ", expected struct ReferenceAsset with 10 elements";
    } else if (n == 9) {
      // Nine elements end just before the ROIs, the last member, which default to an empty list;
      // this is the shortest array that reads.
      expected = R"({"id":"r","createdAtMs":1,"cameraName":"cam","requestedResolution":"res",)"
                 R"("frameSize":{"width":2,"height":3},"rawImageRelativePath":"p","rawImageSha256":"sha",)"
                 R"("annotatedImageRelativePath":"ann","metadataRelativePath":"meta","rois":[]})";
    } else {
      expected = R"({"id":"r","createdAtMs":1,"cameraName":"cam","requestedResolution":"res",)"
                 R"("frameSize":{"width":2,"height":3},"rawImageRelativePath":"p","rawImageSha256":"sha",)"
                 R"("annotatedImageRelativePath":"ann","metadataRelativePath":"meta",)"
                 R"("rois":[{"id":"a","name":"A","rect":{"x":0,"y":0,"width":5,"height":5},"isAlignmentRoi":true}]})";
    }
    EXPECT_EQ(via_tree<ReferenceAsset>(text), expected) << text;
  }
  // The null stands where the camera name belongs. That member has a default, but the default
  // applies only when the array has ended, so the null is refused.
  EXPECT_EQ(via_tree<ReferenceAsset>(R"(["r",1,null,"res",[2,3],"p","sha",null,null])"),
            "invalid type: null, expected a string")
      << "null is no absent element";
  // The same length with nulls in places 7 and 8 reads, because the two paths are optional. Only
  // the ROIs are absent here.
  EXPECT_EQ(via_tree<ReferenceAsset>(R"(["r",1,"","",[2,3],"p","",null,null])"),
            R"({"id":"r","createdAtMs":1,"cameraName":"","requestedResolution":"","frameSize":{"width":2,"height":3},)"
            R"("rawImageRelativePath":"p","rawImageSha256":"","annotatedImageRelativePath":null,)"
            R"("metadataRelativePath":null,"rois":[]})");
}

TEST(ReferenceAssetWriting, MetadataFilePrettyForm) {
  // The members not set here are left at their defaults to show how these are written: empty texts
  // as "" and the unset annotated path as null, with their keys kept.
  ReferenceAsset a;
  a.id = "reference-1";
  a.created_at_ms = 1700000000100;
  a.frame_size = {640, 480};
  a.raw_image_relative_path = "reference-1/reference_raw.jpg";
  a.metadata_relative_path = "reference-1/reference_meta.json";
  a.rois = {roi("r", "R", {1, 2, 30, 40}, false)};
  // The indent is two spaces for each level, and the text ends at the closing brace without a line
  // feed, as in the Project file, where the storage adds it.
  EXPECT_EQ(json::write_pretty(a),
            "{\n"
            "  \"id\": \"reference-1\",\n"
            "  \"createdAtMs\": 1700000000100,\n"
            "  \"cameraName\": \"\",\n"
            "  \"requestedResolution\": \"\",\n"
            "  \"frameSize\": {\n"
            "    \"width\": 640,\n"
            "    \"height\": 480\n"
            "  },\n"
            "  \"rawImageRelativePath\": \"reference-1/reference_raw.jpg\",\n"
            "  \"rawImageSha256\": \"\",\n"
            "  \"annotatedImageRelativePath\": null,\n"
            "  \"metadataRelativePath\": \"reference-1/reference_meta.json\",\n"
            "  \"rois\": [\n"
            "    {\n"
            "      \"id\": \"r\",\n"
            "      \"name\": \"R\",\n"
            "      \"rect\": {\n"
            "        \"x\": 1,\n"
            "        \"y\": 2,\n"
            "        \"width\": 30,\n"
            "        \"height\": 40\n"
            "      },\n"
            "      \"isAlignmentRoi\": false\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(ReferenceSettingsReading, CaptureRequestAndAlignmentCaseTable) {
  // Unlike the asset, the capture request has no defaults: the camera name and the ROI list are
  // required even when empty. The name is not trimmed, so " Cam " keeps its spaces.
  run_tree_cases<ReferenceCaptureRequest>({
      {R"({"cameraName":" Cam ","requestedResolution":"","rois":[]})",
       R"({"cameraName":" Cam ","requestedResolution":"","rois":[]})"},
      {R"(["c","1280x720",[["a","A",[0,0,5,5],false]]])",
       R"({"cameraName":"c","requestedResolution":"1280x720",)"
       R"("rois":[{"id":"a","name":"A","rect":{"x":0,"y":0,"width":5,"height":5},"isAlignmentRoi":false}]})"},
      {R"({"requestedResolution":""})", "missing field `cameraName`"},
      {R"({"cameraName":"c","requestedResolution":""})", "missing field `rois`"},
      {R"({"cameraName":null,"requestedResolution":"","rois":[]})", "invalid type: null, expected a string"},
      {R"(["c","r"])", "invalid length 2, expected struct ReferenceCaptureRequest with 3 elements"},
      {R"(["c","r",[],1])", "invalid length 4, expected fewer elements in array"},
      {"1", "invalid type: integer `1`, expected struct ReferenceCaptureRequest"},
  });
  // Two rows share this text: leaving out the ROI id and giving null must both read to an empty
  // optional, written as null.
  const std::string none =
      R"({"enabled":true,"alignmentRoiId":null,"maximumSearchRangePixels":64,"minimumScore":1.0,)"
      R"("localRefinementEnabled":false,"localSearchRangePixels":8,"minimumLocalMatchScore":0.5})";
  // An empty id stays "" and is not the same as no id. In the array form the optional id must be
  // present as null: [true] is refused at length 1, the id's own place. A wrong value that is
  // present is reported before a later key that is absent, as the row with id 7 shows, where
  // minimumScore is not there either.
  run_tree_cases<AlignmentSettings>({
      {R"({"enabled":true,"maximumSearchRangePixels":64,"minimumScore":1,"localRefinementEnabled":false,)"
       R"("localSearchRangePixels":8,"minimumLocalMatchScore":0.5})",
       none.c_str()},
      {R"([true,null,64,1,false,8,0.5])", none.c_str()},
      {R"([true,"",64,1,false,8,0.5])",
       R"({"enabled":true,"alignmentRoiId":"","maximumSearchRangePixels":64,"minimumScore":1.0,)"
       R"("localRefinementEnabled":false,"localSearchRangePixels":8,"minimumLocalMatchScore":0.5})"},
      {R"([true,null,64,1,false,8])", "invalid length 6, expected struct AlignmentSettings with 7 elements"},
      {R"([true])", "invalid length 1, expected struct AlignmentSettings with 7 elements"},
      {R"([true,null,64,1,false,8,0.5,0])", "invalid length 8, expected fewer elements in array"},
      {R"({"alignmentRoiId":"a","maximumSearchRangePixels":64})", "missing field `enabled`"},
      {R"({"enabled":true,"minimumScore":1,"localRefinementEnabled":false,"localSearchRangePixels":8,)"
       R"("minimumLocalMatchScore":0.5})",
       "missing field `maximumSearchRangePixels`"},
      {R"({"enabled":true,"alignmentRoiId":7,"maximumSearchRangePixels":64})",
       "invalid type: integer `7`, expected a string"},
      {R"([true,null,-1,1,false,8,0.5])", "invalid value: integer `-1`, expected u32"},
      {R"([1,null,64,1,false,8,0.5])", "invalid type: integer `1`, expected a boolean"},
  });
}

// Comparison settings are also read back from stored results by the
// streaming reader, which refuses repeated keys and reports positions.
TEST(ReferenceSettingsReading, ComparisonSettingsOnEveryPath) {
  // Each row has one column for the value tree and one for the stream. They agree on values and
  // differ in three ways: the stream refuses a repeated key where the tree takes the last, so the
  // doubled pixelThreshold gives 2 on one side only; it calls a surplus element trailing
  // characters; and its errors end in a position, which the masked reader replaces by @pos. The
  // pixel threshold is a u8, so 255 reads and 256 does not, and 1e-400 underflows to 0.0 on both
  // paths.
  const struct {
    const char* input;
    const char* tree;
    const char* stream;
  } cases[] = {
      {R"({"differenceThresholdPercent":5,"pixelThreshold":65,"noiseReductionEnabled":true})",
       R"({"differenceThresholdPercent":5.0,"pixelThreshold":65,"noiseReductionEnabled":true})",
       R"({"differenceThresholdPercent":5.0,"pixelThreshold":65,"noiseReductionEnabled":true})"},
      {"[2.5e-7, 0, false]", R"({"differenceThresholdPercent":2.5e-7,"pixelThreshold":0,"noiseReductionEnabled":false})",
       R"({"differenceThresholdPercent":2.5e-7,"pixelThreshold":0,"noiseReductionEnabled":false})"},
      {R"({"x":{"y":[1,2]},"differenceThresholdPercent":1e-400,"pixelThreshold":255,"noiseReductionEnabled":true})",
       R"({"differenceThresholdPercent":0.0,"pixelThreshold":255,"noiseReductionEnabled":true})",
       R"({"differenceThresholdPercent":0.0,"pixelThreshold":255,"noiseReductionEnabled":true})"},
      {R"({"differenceThresholdPercent":5,"pixelThreshold":1,"pixelThreshold":2,"noiseReductionEnabled":true})",
       R"({"differenceThresholdPercent":5.0,"pixelThreshold":2,"noiseReductionEnabled":true})",
       "duplicate field `pixelThreshold` @pos"},
      {R"({"differenceThresholdPercent":5,"pixelThreshold":256,"noiseReductionEnabled":true})",
       "invalid value: integer `256`, expected u8", "invalid value: integer `256`, expected u8 @pos"},
      {R"({"differenceThresholdPercent":5,"pixelThreshold":-1,"noiseReductionEnabled":true})",
       "invalid value: integer `-1`, expected u8", "invalid value: integer `-1`, expected u8 @pos"},
      {R"({"differenceThresholdPercent":5,"pixelThreshold":4.0,"noiseReductionEnabled":true})",
       "invalid type: floating point `4.0`, expected u8", "invalid type: floating point `4.0`, expected u8 @pos"},
      {R"({"differenceThresholdPercent":"5","pixelThreshold":4,"noiseReductionEnabled":true})",
       R"(invalid type: string "5", expected f64)", R"(invalid type: string "5", expected f64 @pos)"},
      {R"({"differenceThresholdPercent":5,"pixelThreshold":4})", "missing field `noiseReductionEnabled`",
       "missing field `noiseReductionEnabled` @pos"},
      {"[5, 40]", "invalid length 2, expected struct ReferenceComparisonSettings with 3 elements",
       "invalid length 2, expected struct ReferenceComparisonSettings with 3 elements @pos"},
      {"[5, 40, true, 1]", "invalid length 4, expected fewer elements in array", "trailing characters @pos"},
      {R"("x")", R"(invalid type: string "x", expected struct ReferenceComparisonSettings)",
       R"(invalid type: string "x", expected struct ReferenceComparisonSettings @pos)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(via_tree<ReferenceComparisonSettings>(c.input), c.tree) << c.input;
    EXPECT_EQ(via_stream_masked<ReferenceComparisonSettings>(c.input), c.stream) << c.input;
  }
  // 0.00025 is written in plain notation, while 2.5e-7 in the table above keeps its exponent, so
  // the two values lie on either side of the writer's switch.
  const ReferenceComparisonSettings s{0.00025, 40, true};
  const std::string pretty =
      "{\n  \"differenceThresholdPercent\": 0.00025,\n  \"pixelThreshold\": 40,\n  \"noiseReductionEnabled\": true\n}";
  EXPECT_EQ(json::write_pretty(s), pretty);
  // The pretty text goes through the streaming reader as well, so line feeds and indents must not
  // disturb it.
  EXPECT_EQ(via_stream_masked<ReferenceComparisonSettings>(pretty),
            R"({"differenceThresholdPercent":0.00025,"pixelThreshold":40,"noiseReductionEnabled":true})");
}

// ---------------------------------------------------------------------------
// Manual measurement definitions

TEST(GeometryReading, CaseTable) {
  // The tag list is shared by the three messages for an unknown tag. The messages are built as
  // named strings so that the c_str() pointers in the table stay valid while it runs.
  constexpr const char* kTags = "one of `line`, `rectangle`, `angle`, `circle`, `polygon`";
  const std::string unknown_line = std::string("unknown variant `Line`, expected ") + kTags;
  const std::string unknown_caps = std::string("unknown variant `LINE`, expected ") + kTags;
  const std::string unknown_ellipse = std::string("unknown variant `ellipse`, expected ") + kTags;
  // The tag selects the variant before the fields are looked at, so an unknown tag is reported
  // even when the points are fine, and the keys of another variant count as unknown: a line with
  // pointA, vertex and pointC lacks point1. A polygon may be empty and keeps repeated points, so
  // nothing is checked beyond form. A surplus element inside a geometry says how many were
  // expected, unlike the wording for the same point read on its own.
  run_tree_cases<ManualMeasurementGeometry>({
      // Object form: `type` anywhere, written first.
      {R"({"point1":{"x":10,"y":20},"point2":{"x":30,"y":40},"type":"line"})",
       R"({"type":"line","point1":{"x":10,"y":20},"point2":{"x":30,"y":40}})"},
      {R"({"type":"rectangle","rect":[1,2,3,4],"points":[[1,1]]})",
       R"({"type":"rectangle","rect":{"x":1,"y":2,"width":3,"height":4}})"},
      {R"({"vertex":[0,0],"type":"angle","pointC":[0,9],"pointA":[9,0]})",
       R"({"type":"angle","pointA":{"x":9,"y":0},"vertex":{"x":0,"y":0},"pointC":{"x":0,"y":9}})"},
      {R"({"type":"polygon","points":[]})", R"({"type":"polygon","points":[]})"},
      {R"({"type":"polygon","points":[[1,2],{"x":3,"y":4},[1,2]]})",
       R"({"type":"polygon","points":[{"x":1,"y":2},{"x":3,"y":4},{"x":1,"y":2}]})"},
      {R"({"type":"Line","point1":[1,2],"point2":[3,4]})", unknown_line.c_str()},
      {R"({"type":"LINE","point1":[1,2],"point2":[3,4]})", unknown_caps.c_str()},
      {R"({"type":1,"point1":[1,2],"point2":[3,4]})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"type":null})", "invalid type: null, expected variant identifier"},
      {R"({"point1":[1,2],"point2":[3,4]})", "missing field `type`"},
      {R"({"type":"line","pointA":[1,2],"vertex":[3,4],"pointC":[5,6]})", "missing field `point1`"},
      {R"({"type":"line","point2":[1,2]})", "missing field `point1`"},
      {R"({"type":"circle","point1":[1,2],"point3":[3,4]})", "missing field `point2`"},
      {R"({"type":"polygon","points":{"x":1,"y":2}})", "invalid type: map, expected a sequence"},
      {R"({"type":"polygon","points":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"line","point1":"a","point2":[1,2]})", R"(invalid type: string "a", expected struct ImagePoint)"},
      // Array form: the tag, then the variant's fields.
      {R"(["circle",[50,10],[90,50],[50,90]])",
       R"({"type":"circle","point1":{"x":50,"y":10},"point2":{"x":90,"y":50},"point3":{"x":50,"y":90}})"},
      {R"(["polygon",[]])", R"({"type":"polygon","points":[]})"},
      {R"(["circle",[1,2],[3,4]])",
       "invalid length 2, expected struct variant ManualMeasurementGeometry::Circle with 3 elements"},
      {R"(["circle",[1,2],[3,4],[5,6],[7,8]])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["line",[1,2],[3,4],[5,6]])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["line"])", "invalid length 0, expected struct variant ManualMeasurementGeometry::Line with 2 elements"},
      {R"(["angle",[1,2]])", "invalid length 1, expected struct variant ManualMeasurementGeometry::Angle with 3 elements"},
      {R"(["rectangle"])",
       "invalid length 0, expected struct variant ManualMeasurementGeometry::Rectangle with 1 element"},
      {R"(["rectangle",[1,2,3,4],[5]])", "invalid length 2, expected 1 element in sequence"},
      {R"(["polygon"])", "invalid length 0, expected struct variant ManualMeasurementGeometry::Polygon with 1 element"},
      {R"(["polygon",[],[]])", "invalid length 2, expected 1 element in sequence"},
      {"[]", "missing field `type`"},
      {R"([1,[1,2],[3,4]])", "invalid type: integer `1`, expected variant identifier"},
      {R"(["ellipse"])", unknown_ellipse.c_str()},
      // Surplus elements of a point or a rectangle inside a geometry.
      {R"({"type":"line","point1":[1,2,3],"point2":[3,4]})", "invalid length 3, expected 2 elements in sequence"},
      {R"(["line",[1,2],[3,4,5]])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"rectangle","rect":[1,2,3,4,5]})", "invalid length 5, expected 4 elements in sequence"},
      {R"({"type":"polygon","points":[[1,2],[1,2,3]]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"line","point1":[1],"point2":[3,4]})", "invalid length 1, expected struct ImagePoint with 2 elements"},
      // Neither object nor array.
      {"null", "invalid type: null, expected internally tagged enum ManualMeasurementGeometry"},
      {R"("line")", R"(invalid type: string "line", expected internally tagged enum ManualMeasurementGeometry)"},
      {"5", "invalid type: integer `5`, expected internally tagged enum ManualMeasurementGeometry"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum ManualMeasurementGeometry"},
  });
  // The definition is an ordinary record around the tagged geometry, so its own surplus element
  // gives the ordinary wording, and a null geometry is refused by name. The empty id and label in
  // the second row are accepted.
  run_tree_cases<ManualMeasurementDefinition>({
      {R"(["m1","Gap",{"type":"line","point1":[1,2],"point2":[3,4]}])",
       R"({"id":"m1","label":"Gap","geometry":{"type":"line","point1":{"x":1,"y":2},"point2":{"x":3,"y":4}}})"},
      {R"({"geometry":["rectangle",[1,2,3,4]],"label":"","id":"","extra":1})",
       R"({"id":"","label":"","geometry":{"type":"rectangle","rect":{"x":1,"y":2,"width":3,"height":4}}})"},
      {R"({"id":"m1","label":"Gap"})", "missing field `geometry`"},
      {R"({"label":"Gap"})", "missing field `id`"},
      {R"({"id":"m1","label":"Gap","geometry":null})",
       "invalid type: null, expected internally tagged enum ManualMeasurementGeometry"},
      {R"(["m1","Gap"])", "invalid length 2, expected struct ManualMeasurementDefinition with 3 elements"},
      {R"(["m1","Gap",["polygon",[]],1])", "invalid length 4, expected fewer elements in array"},
      {R"(["m1","Gap",["polygon",[]]])",
       R"({"id":"m1","label":"Gap","geometry":{"type":"polygon","points":[]}})"},
  });
}

TEST(GeometryWriting, PrettyAndTreeFormsCarryTheTagFirst) {
  // With a single point the polygon shows each level of indentation: the list, the point in it and
  // the coordinates.
  const ManualMeasurementGeometry g = PolygonGeometry{{{1, 2}}};
  EXPECT_EQ(json::write_pretty(g),
            "{\n  \"type\": \"polygon\",\n  \"points\": [\n    {\n      \"x\": 1,\n      \"y\": 2\n    }\n  ]\n}");
  // An empty list stays on one line as [], with no line feed between the brackets.
  const ManualMeasurementGeometry empty = PolygonGeometry{};
  EXPECT_EQ(json::write_pretty(empty), "{\n  \"type\": \"polygon\",\n  \"points\": []\n}");
  // Printed from the tree, the keys are in alphabetical order, so type comes third, after pointA
  // and pointC. The tree still reads back below, because an object's tag is found wherever it
  // stands.
  const json::Value tree = json::write_tree(ManualMeasurementGeometry{AngleGeometry{{1, 2}, {3, 4}, {5, 6}}});
  EXPECT_EQ(json::to_compact(tree),
            R"({"pointA":{"x":1,"y":2},"pointC":{"x":5,"y":6},"type":"angle","vertex":{"x":3,"y":4}})");
  auto back = json::read_tree<ManualMeasurementGeometry>(tree);
  ASSERT_TRUE(back);
  // The extra parentheses are needed because the macro would otherwise split its argument at the
  // commas inside the braces.
  EXPECT_EQ(*back, (ManualMeasurementGeometry{AngleGeometry{{1, 2}, {3, 4}, {5, 6}}}));
}

// ---------------------------------------------------------------------------
// The Project draft, document and save request

// The minimal draft with one key replaced (or removed, when `value` is
// nullptr), as compact JSON text.
std::string draft_with(std::string_view key, const char* value) {
  // The edit is made on the value tree, so the result has the tree's key order and not the
  // declaration order. It serves as input for a reader; expected texts come from
  // minimal_draft_compact instead.
  json::Value tree = json::write_tree(minimal_document().draft);
  if (value == nullptr) {
    auto& members = tree.as_object();
    // Erasing the member makes the key absent, which the readers treat differently from a key
    // holding null. To get null, a caller passes the text "null".
    std::erase_if(members, [&](const json::Member& m) { return m.key == key; });
  } else {
    // The value is parsed first, so it must be complete JSON text: a string needs its own quotes,
    // as in "\"mixed\"".
    tree.set(std::string(key), *json::parse(value));
  }
  return json::to_compact(tree);
}

// The compact minimal draft with one key's text replaced.
std::string minimal_draft_compact(std::string_view key, std::string_view value) {
  // The replacement is made in the text, which keeps declaration order and places the given value
  // unchanged. The value must already be in the writer's own form when the result serves as an
  // expected text, for example 3.0 and not 3 for an f64.
  std::string text = json::write_compact(minimal_document().draft);
  // The quotes and the colon are part of the search, so a key is not found inside a longer one or
  // in a value. The first match is used, which is the draft's own key for the keys passed here.
  const std::string needle = "\"" + std::string(key) + "\":";
  const auto at = text.find(needle);
  EXPECT_NE(at, std::string::npos) << key;
  const auto start = at + needle.size();
  // The scan looks for the end of the old value. For frameSize the value is
  // {"width":0,"height":0}: the brace raises the depth to 1, the comma inside is passed over, the
  // closing brace brings it back to 0, and the next comma ends the value. Strings are not treated
  // specially; this works because the strings of the minimal draft contain no brackets or commas.
  auto end = start;
  int depth = 0;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      // At depth 0 a closing brace belongs to the draft itself, so the value was the last one, as
      // with notes. The test has to come before the decrement, or the depth would fall below 0 and
      // the scan would run on.
      if (depth == 0) break;
      --depth;
    }
    if (c == ',' && depth == 0) break;
  }
  return text.replace(start, end - start, value);
}

TEST(ProjectDraftReading, DefaultsNullsEnumerationsAndMissingKeys) {
  // The unedited draft is the expected text for several rows: leaving out a defaulted or optional
  // key, or adding an unknown one, must read to the same record.
  const std::string base = json::write_compact(minimal_document().draft);
  const std::string mode_list = "one of `inspection`, `measurement`, `mixed`, `basic`";
  // Three kinds of key behave differently. The auto measurement flag has a default but refuses
  // null; reference, brightness rule and calibration may be absent; the others are required even
  // when empty. The mode also accepts an object with one key, and none or two keys are refused
  // before any name is looked at. Mode names are compared with case, so "Mixed" is unknown.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {draft_with("hasAutoMeasurement", nullptr), base},
      {draft_with("hasAutoMeasurement", "true"), minimal_draft_compact("hasAutoMeasurement", "true")},
      {draft_with("hasAutoMeasurement", "null"), "invalid type: null, expected a boolean"},
      {draft_with("hasAutoMeasurement", "\"yes\""), R"(invalid type: string "yes", expected a boolean)"},
      {draft_with("notes", nullptr), "missing field `notes`"},
      {draft_with("notes", "null"), "invalid type: null, expected a string"},
      {draft_with("requestedResolution", "null"), "invalid type: null, expected a string"},
      {draft_with("requestedResolution", nullptr), "missing field `requestedResolution`"},
      {draft_with("name", nullptr), "missing field `name`"},
      {draft_with("rois", nullptr), "missing field `rois`"},
      {draft_with("rois", "null"), "invalid type: null, expected a sequence"},
      {draft_with("manualMeasurements", nullptr), "missing field `manualMeasurements`"},
      {draft_with("referenceComparison", nullptr), "missing field `referenceComparison`"},
      {draft_with("referenceComparison", "null"), "invalid type: null, expected struct ReferenceComparisonSettings"},
      {draft_with("alignment", nullptr), "missing field `alignment`"},
      {draft_with("frameSize", "[640,480]"), minimal_draft_compact("frameSize", R"({"width":640,"height":480})")},
      {draft_with("reference", nullptr), base},
      {draft_with("brightnessRule", nullptr), base},
      {draft_with("calibration", nullptr), base},
      {draft_with("calibration", "{}"), "missing field `point1`"},
      {draft_with("brightnessRule", "[1,2,3]"),
       minimal_draft_compact("brightnessRule",
                             R"({"minimumBrightness":1,"maximumBrightness":2,"maximumAffectedPercent":3.0})")},
      {draft_with("mode", "\"mixed\""), minimal_draft_compact("mode", "\"mixed\"")},
      {draft_with("mode", "\"Mixed\""), "unknown variant `Mixed`, expected " + mode_list},
      {draft_with("mode", "\"\""), "unknown variant ``, expected " + mode_list},
      {draft_with("mode", R"({"measurement":null})"), minimal_draft_compact("mode", "\"measurement\"")},
      {draft_with("mode", "{}"), "invalid value: map, expected map with a single key"},
      {draft_with("mode", R"({"mixed":null,"basic":null})"), "invalid value: map, expected map with a single key"},
      {draft_with("mode", R"({"Mixed":null})"), "unknown variant `Mixed`, expected " + mode_list},
      {draft_with("mode", "3"), "invalid type: integer `3`, expected string or map"},
      {draft_with("mode", "null"), "invalid type: null, expected string or map"},
      {draft_with("mode", nullptr), "missing field `mode`"},
      {draft_with("unknownKey", R"({"a":[1,2]})"), base},
      // Reported in declaration order; a wrong present value before a missing key.
      {R"({"notes":"","mode":"basic"})", "missing field `name`"},
      {R"({"mode":"bad"})", "unknown variant `bad`, expected " + mode_list},
      {"[]", "invalid length 0, expected struct ProjectDraft with 13 elements"},
      {"\"draft\"", R"(invalid type: string "draft", expected struct ProjectDraft)"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(via_tree<ProjectDraft>(input), expected) << input;
  // An enumeration given as a one-key object never comes back as one.
  EXPECT_EQ(via_tree<ProjectDraft>(draft_with("mode", R"({"mixed":null})")), minimal_draft_compact("mode", "\"mixed\""));
  // Keys are compared on their decoded text, byte for byte.
  std::string escaped_key = base;
  escaped_key.replace(escaped_key.find("\"name\""), 6, "\"na\\u006de\"");
  EXPECT_EQ(via_tree<ProjectDraft>(escaped_key), base) << escaped_key;
  std::string capital_key = base;
  // With a capital letter the key is just an unknown one and is ignored, so the refusal is for the
  // absent name and does not mention Name.
  capital_key.replace(capital_key.find("\"name\""), 6, "\"Name\"");
  EXPECT_EQ(via_tree<ProjectDraft>(capital_key), "missing field `name`");
  // A one-key object must hold null.
  EXPECT_FALSE(json::read_tree<ProjectDraft>(*json::parse(draft_with("mode", R"({"mixed":1})"))));
  // A value tree keeps the last of repeated keys.
  const std::string repeated = "{\"notes\":\"first\"," + base.substr(1);
  // The text starts with notes set to "first" and has the draft's own empty notes later, so the
  // empty value must win.
  EXPECT_EQ(via_tree<ProjectDraft>(repeated), base);
}

TEST(ProjectDraftReading, ArrayFormLengths) {
  // The thirteen members in array order and one surplus element at the end. Index 11 is the auto
  // measurement flag, the only defaulted member here, and index 12 the notes.
  const std::vector<std::string> elements = {R"("n")",
                                             R"("inspection")",
                                             R"("")",
                                             "[1,2]",
                                             "[]",
                                             "null",
                                             "[5,0,false]",
                                             "null",
                                             "[false,null,0,0,false,0,0]",
                                             "null",
                                             "[]",
                                             "true",
                                             R"("notes")",
                                             "0"};
  // Builds the array of the first n elements. The optional argument replaces the element at index
  // 11, so a test can put a value of the wrong type in the flag's place; it has no effect when n
  // is 11 or less.
  const auto array_of = [&](std::size_t n, const char* twelfth = nullptr) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += (i ? "," : "") + (i == 11 && twelfth ? std::string(twelfth) : elements[i]);
    return text + "]";
  };
  const std::string read =
      R"({"name":"n","mode":"inspection","requestedResolution":"","frameSize":{"width":1,"height":2},"rois":[],)"
      R"("reference":null,"referenceComparison":{"differenceThresholdPercent":5.0,"pixelThreshold":0,)"
      R"("noiseReductionEnabled":false},"brightnessRule":null,"alignment":{"enabled":false,"alignmentRoiId":null,)"
      R"("maximumSearchRangePixels":0,"minimumScore":0.0,"localRefinementEnabled":false,"localSearchRangePixels":0,)"
      R"("minimumLocalMatchScore":0.0},"calibration":null,"manualMeasurements":[],"hasAutoMeasurement":true,)"
      R"("notes":"notes"})";
  // With 11 elements the flag at index 11 takes its default, and the reader goes on to the notes
  // at index 12, so the length reported is 12 and not 11. With 12 elements it stops at the same
  // place.
  const std::string short12 = "invalid length 12, expected struct ProjectDraft with 13 elements";
  // Leaving the flag out and giving the notes does not work in an array: the notes then land in
  // the flag's place and are refused as no boolean. Optional members do not help either, as five
  // elements end before the reference and are refused at length 5.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {array_of(13), read},
      // The default of the twelfth element does not save an array that ends
      // before `notes`.
      {array_of(11), short12},
      {array_of(12), short12},
      {array_of(12, R"("notes")"), R"(invalid type: string "notes", expected a boolean)"},
      {array_of(10), "invalid length 10, expected struct ProjectDraft with 13 elements"},
      {array_of(5), "invalid length 5, expected struct ProjectDraft with 13 elements"},
      {array_of(14), "invalid length 14, expected fewer elements in array"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(via_tree<ProjectDraft>(input), expected) << input;
}

TEST(ProjectDocumentReading, DocumentAndSaveRequestCaseTable) {
  const std::string draft = json::write_compact(minimal_document().draft);
  // The reader accepts any schema version that fits a u32, 2 as well as 1, and also an empty
  // project id. Whether a version is supported has to be decided by the code that uses the record.
  // The type is strict, though: 1.0 is refused even though it is whole.
  const std::vector<std::pair<std::string, std::string>> documents = {
      {R"({"schemaVersion":2,"projectId":"","revision":0,"createdAtMs":0,"updatedAtMs":0,"draft":)" + draft + "}",
       R"({"schemaVersion":2,"projectId":"","revision":0,"createdAtMs":0,"updatedAtMs":0,"draft":)" + draft + "}"},
      {R"({"schemaVersion":-1,"projectId":"p","revision":0,"createdAtMs":0,"updatedAtMs":0,"draft":)" + draft + "}",
       "invalid value: integer `-1`, expected u32"},
      {R"({"schemaVersion":4294967296,"projectId":"p","revision":0,"createdAtMs":0,"updatedAtMs":0,"draft":)" + draft +
           "}",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"schemaVersion":1.0,"projectId":"p","revision":0,"createdAtMs":0,"updatedAtMs":0,"draft":)" + draft + "}",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"schemaVersion":1,"projectId":"p","revision":1,"createdAtMs":0,"updatedAtMs":0})", "missing field `draft`"},
      {R"({"draft":)" + draft + "}", "missing field `schemaVersion`"},
      {R"({"schemaVersion":1,"projectId":null,"revision":1,"createdAtMs":0,"updatedAtMs":0,"draft":)" + draft + "}",
       "invalid type: null, expected a string"},
      {R"([1,"p",1,0,0])", "invalid length 5, expected struct ProjectDocument with 6 elements"},
      {R"([1,"p",1,0,0,)" + draft + ",1]", "invalid length 7, expected fewer elements in array"},
      {R"("project")", R"(invalid type: string "project", expected struct ProjectDocument)"},
  };
  for (const auto& [input, expected] : documents) EXPECT_EQ(via_tree<ProjectDocument>(input), expected) << input;

  // The id and the expected revision are optional and are both written as null when absent. An
  // empty id stays an empty text. The largest u64 is kept to its last digit, which an f64 could
  // not do. In an array both nulls must be spelled out: a draft put in first place is refused as
  // no string, in second place as no u64.
  const std::vector<std::pair<std::string, std::string>> requests = {
      {R"({"draft":)" + draft + "}", R"({"projectId":null,"expectedRevision":null,"draft":)" + draft + "}"},
      {"[null,null," + draft + "]", R"({"projectId":null,"expectedRevision":null,"draft":)" + draft + "}"},
      {R"({"projectId":"","expectedRevision":18446744073709551615,"other":true,"draft":)" + draft + "}",
       R"({"projectId":"","expectedRevision":18446744073709551615,"draft":)" + draft + "}"},
      {R"({"projectId":"p","expectedRevision":-1,"draft":)" + draft + "}", "invalid value: integer `-1`, expected u64"},
      {R"({"projectId":"p","expectedRevision":"3","draft":)" + draft + "}", R"(invalid type: string "3", expected u64)"},
      {R"({"projectId":"p","expectedRevision":3})", "missing field `draft`"},
      {"{}", "missing field `draft`"},
      {"[null]", "invalid length 1, expected struct ProjectSaveRequest with 3 elements"},
      {"[" + draft + "]", "invalid type: map, expected a string"},
      {"[null," + draft + "]", "invalid type: map, expected u64"},
      {"[null,null," + draft + ",null]", "invalid length 4, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct ProjectSaveRequest"},
  };
  for (const auto& [input, expected] : requests) EXPECT_EQ(via_tree<ProjectSaveRequest>(input), expected) << input;
}

// A figure that does not fit a finite f64 must never get into a saved
// Project: it would be written back as null and the file would not read again.
TEST(ProjectDocumentReading, SaveRequestWithAnOverflowingFigureIsRefused) {
  // Each row puts one figure beyond the f64 range into a different part of the draft: 1e400,
  // -1e400, and 1.8e308, which is just above the maximum of about 1.798e308.
  for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
           {"brightnessRule", R"({"minimumBrightness":0,"maximumBrightness":255,"maximumAffectedPercent":1e400})"},
           {"calibration", R"([[0,0],[10,0],1,10,-1e400,[100,100],0])"},
           {"referenceComparison", R"([1.8e308,0,false])"},
       }) {
    const std::string text = R"({"projectId":null,"draft":)" + minimal_draft_compact(key, value) + "}";
    // The refusal comes from parsing the text, before any record is built, so no reader can
    // receive an infinite value from such input.
    auto tree = json::parse(text);
    ASSERT_FALSE(tree) << key;
    // rfind with position 0 matches only at the start, so this checks the beginning of the message
    // and leaves the rest of it open.
    EXPECT_EQ(tree.error().message.rfind("number out of range", 0), 0u) << tree.error().message;
  }
  // An underflowing figure reads as 0.0.
  const std::string tiny = R"({"draft":)" +
                           minimal_draft_compact("brightnessRule", R"([0,255,1e-400])") + "}";
  // The request has neither id nor revision, and the brightness rule is in array form. 1e-400 is
  // too small for an f64, but unlike an overflow it is accepted, and the figure becomes zero.
  auto read = json::read_tree<ProjectSaveRequest>(*json::parse(tiny));
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_TRUE(read->draft.brightness_rule);
  EXPECT_EQ(read->draft.brightness_rule->maximum_affected_percent, 0.0);
}

TEST(ProjectModeNames, StringsVariantNamesAndLowerCaseNames) {
  // Each row gives the value, its JSON string, its variant name and its lower-case name. The
  // variant name has a capital and is not accepted as input, as the draft tests above show for
  // "Mixed".
  expect_enum_table<ProjectMode>({
      {ProjectMode::Inspection, "inspection", "Inspection", "inspection"},
      {ProjectMode::Measurement, "measurement", "Measurement", "measurement"},
      {ProjectMode::Mixed, "mixed", "Mixed", "mixed"},
      {ProjectMode::Basic, "basic", "Basic", "basic"},
  });
}

// ---------------------------------------------------------------------------
// The Project list

TEST(ProjectSummaryFrom, CopiesCountsAndFlags) {
  // The lists are reduced to counts, 2 ROIs and 6 measurements, and the optionals to flags. The
  // second line uses an ordinary literal because a raw one would not turn the \x escapes into
  // bytes.
  EXPECT_EQ(json::write_compact(ProjectSummary::from(full_document())),
            R"({"projectId":"project-0123456789abcdef0123456789abcdef",)"
            "\"name\":\"Bracket \\\"B-7\\\" \\\\ \xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9\","
            R"("mode":"mixed","revision":7,"updatedAtMs":1700000123456,"frameSize":{"width":1920,"height":1080},)"
            R"("roiCount":2,"hasReference":true,"hasCalibration":true,"manualMeasurementCount":6,"unreadable":false})");
  // With nothing set, the counts are 0 and the flags false. The unreadable flag is false as well,
  // since the item was made from a document.
  EXPECT_EQ(json::write_compact(ProjectSummary::from(minimal_document())),
            R"({"projectId":"project-00000000000000000000000000000001","name":"Empty","mode":"basic","revision":1,)"
            R"("updatedAtMs":0,"frameSize":{"width":0,"height":0},"roiCount":0,"hasReference":false,)"
            R"("hasCalibration":false,"manualMeasurementCount":0,"unreadable":false})");

  // The mode is copied as stored, not derived; the settings, notes,
  // creation time and requested resolution leave the item unchanged.
  ProjectDocument d = full_document();
  // The document still has measurements and a ROI, so a mode worked out from its contents could
  // come out differently; the item must show Basic as stored.
  d.draft.mode = ProjectMode::Basic;
  // Only the reference is removed, so the two flags must now differ, which would show a mix-up
  // between them. Cutting the ROIs to one moves the count in the same way.
  d.draft.reference.reset();
  d.draft.rois.resize(1);
  const ProjectSummary s = ProjectSummary::from(d);
  EXPECT_EQ(s.mode, ProjectMode::Basic);
  EXPECT_FALSE(s.has_reference);
  EXPECT_TRUE(s.has_calibration);
  EXPECT_EQ(s.roi_count, 1u);
  // The copy changes only members that the list item does not carry, so both items must be equal.
  // A member added to the item later may have to be taken out of this list.
  ProjectDocument other = d;
  other.created_at_ms = 1;
  other.draft.requested_resolution = "640x480";
  other.draft.notes = "changed";
  other.draft.has_auto_measurement = false;
  other.draft.alignment.enabled = false;
  EXPECT_EQ(ProjectSummary::from(other), s);
}

TEST(ProjectSummaryUnreadable, FolderNameBytesFillIdAndName) {
  // These three bytes are the UTF-8 form of U+FFFD, the replacement character, which stands in for
  // bytes that are not valid text.
  const std::string fffd = "\xEF\xBF\xBD";
  // A folder name can hold arbitrary bytes, but JSON text must be valid UTF-8. The start of a
  // valid sequence that is cut short becomes one replacement, so \xF0\x9F\x98 gives one. Bytes
  // that cannot belong to a sequence are replaced one by one: \xED must be followed by a byte up
  // to \x9F, so \xED\xA0\x80 gives three. Valid names, and the empty one, pass unchanged.
  const struct {
    std::string folder;
    std::string name;
  } cases[] = {
      {"broken-project", "broken-project"},
      {"", ""},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"bad\xFFname", "bad" + fffd + "name"},
      {"cut\xE4\xB8", "cut" + fffd},              // a truncated sequence is one replacement
      {"\xF0\x9F\x98-x", fffd + "-x"},
      {"\xC0\xAF", fffd + fffd},                   // an overlong lead byte never starts a sequence
      {"\xED\xA0\x80", fffd + fffd + fffd},        // an encoded surrogate
      {"a\x80\x80z", "a" + fffd + fffd + "z"},     // lone continuation bytes
  };
  for (const auto& c : cases) {
    const ProjectSummary s = ProjectSummary::unreadable_folder(c.folder);
    EXPECT_EQ(s.name, c.name);
    // The id is the repaired name behind a fixed prefix, and the replacement is not reversible:
    // two folders with different bad bytes can get the same id, so the folder cannot be found from
    // it.
    EXPECT_EQ(s.project_id, "unreadable:" + c.name);
  }
  // An item for an unreadable folder has the same keys as any other. The mode is basic and the
  // numbers are 0 as fillers, so only the unreadable flag tells it from an empty Project.
  EXPECT_EQ(json::write_compact(ProjectSummary::unreadable_folder("bad\xFFname")),
            "{\"projectId\":\"unreadable:bad" + fffd + "name\",\"name\":\"bad" + fffd +
                R"(name","mode":"basic","revision":0,"updatedAtMs":0,"frameSize":{"width":0,"height":0},)"
                R"("roiCount":0,"hasReference":false,"hasCalibration":false,"manualMeasurementCount":0,)"
                R"("unreadable":true})");
}

TEST(ProjectSummaryList, ListAnswers) {
  // No Projects gives an empty array and not null.
  EXPECT_EQ(json::write_compact(std::vector<ProjectSummary>{}), "[]");
  const std::vector<ProjectSummary> list = {ProjectSummary::from(minimal_document()),
                                            ProjectSummary::unreadable_folder("x")};
  // The list adds nothing but brackets and commas to its items and keeps their order, and readable
  // and unreadable items stand side by side.
  EXPECT_EQ(json::write_compact(list), "[" + json::write_compact(list[0]) + "," + json::write_compact(list[1]) + "]");
}

}  // namespace
}  // namespace orvanel
