/*
 * Checks the CSV tables of a Batch down to the byte: the session summary, the rows for runs and
 * the rows for tool results. Small ledger builders feed the three table functions, whose text is
 * compared with golden files or searched for single cells. The byte order mark is not part of that
 * text; write_csv_atomic adds it, so a separate test looks at the file on disk. The last two tests
 * pin the rules for numbers, quoted fields and whole rows.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "batch_fixtures.hpp"
#include "fault_file_system.hpp"
#include "orvanel/app/batch_files.hpp"
#include "orvanel/app/report_files.hpp"

namespace orvanel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path kRoot = "/home/op/Pictures/ORVANEL Studio/Batches";

// Binary mode keeps the golden bytes as stored, which an exact comparison needs. A file that
// cannot be opened records a failure and gives an empty string, so the caller still goes on to its
// own comparison.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(ORVANEL_BATCH_GOLDEN_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open golden " << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits at every line feed, even one inside a quoted cell, so the result counts rows only where
// no cell holds a line break. "a\nb\n" gives "a" and "b" and leaves from at 4, the size of the
// text; a last line without its line feed leaves from short of the end and fails the check.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
    lines.push_back(text.substr(from, at - from));
  }
  EXPECT_EQ(from, text.size()) << "text does not end with a line feed";
  return lines;
}

// An active Batch without runs.
BatchLedger empty_ledger() {
  BatchLedger l = test::ledger_with(kRoot, "empty", {}, false);
  return l;
}

// One run with an inspection and no auto-measurement; texts that need quoting.
BatchLedger inspection_ledger() {
  WorkflowRunResult run = test::bound_run("run-1", "insp");
  run.auto_measurement_result.reset();
  run.recipe_name = "Bracket, left";
  BatchLedger l = test::ledger_with(kRoot, "insp", {run});
  l.session.recipe_name = "Bracket, left";
  // Set on the item after ledger_with has derived it from the run. The quotes and the line feed
  // force this cell to be quoted.
  l.session.run_items[0].message = "Operator said \"fine\"\nsecond line";
  return l;
}

// One run of three tool results and no inspection.
BatchLedger tools_ledger() {
  WorkflowRunResult run = test::bound_run("run-1", "tools");
  run.inspection_result.reset();
  run.auto_measurement_result->results = {fixtures::width_ok(), fixtures::gap_warning(),
                                          fixtures::height_with_repeatability()};
  // With no values left, this tool's cell becomes a bare [], which needs no quotes, unlike the
  // JSON list of the first tool.
  run.auto_measurement_result->results[1].values.clear();
  return test::ledger_with(kRoot, "tools", {run});
}

TEST(BatchCsv, TablesHaveTheirExactBytes) {
  const struct {
    const char* name;
    BatchLedger ledger;
  } cases[] = {{"empty", empty_ledger()}, {"inspection", inspection_ledger()}, {"tools", tools_ledger()}};
  for (const auto& c : cases) {
    const std::string base = std::string("csv_") + c.name;
    EXPECT_EQ(batch_files::summary_csv(c.ledger.session), golden(base + "_summary.csv")) << c.name;
    EXPECT_EQ(batch_files::runs_csv(c.ledger), golden(base + "_runs.csv")) << c.name;
    auto tools = batch_files::tool_results_csv(c.ledger);
    ASSERT_TRUE(tools) << tools.error().message;
    EXPECT_EQ(*tools, golden(base + "_tools.csv")) << c.name;
    for (const std::string& text : {batch_files::summary_csv(c.ledger.session), batch_files::runs_csv(c.ledger), *tools}) {
      // A golden file that held carriage returns itself would match a table that held them too, so
      // line ends are checked apart from the comparison.
      EXPECT_EQ(text.find('\r'), std::string::npos);
      EXPECT_EQ(text.back(), '\n');
    }
  }
}

TEST(BatchCsv, CellsFollowTheTableRules) {
  // Headers and column counts.
  const auto summary = lines_of(batch_files::summary_csv(empty_ledger().session));
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_EQ(std::count(summary[0].begin(), summary[0].end(), ','), 24);
  // Active: empty finish time, "active", empty rates.
  EXPECT_THAT(summary[1], HasSubstr(",measurement,1700000000000,,active,0,0,0,0,0,0,0,0,0,0,0,0,,,,,,,/home/"));
  EXPECT_EQ(lines_of(batch_files::runs_csv(empty_ledger())).size(), 1u);
  EXPECT_EQ(lines_of(*batch_files::tool_results_csv(empty_ledger())).size(), 1u);

  // A run with an inspection only: one runs row, no tool row.
  const BatchLedger inspected = inspection_ledger();
  const std::string runs = batch_files::runs_csv(inspected);
  EXPECT_THAT(runs, HasSubstr("\n1,insp,run-1,"));
  EXPECT_THAT(runs, HasSubstr(",\"Bracket, left\",mixed,warning,"));
  // The cell keeps its line feed inside the quotes, so the search runs over the whole text;
  // lines_of would cut this row in two.
  EXPECT_THAT(runs, HasSubstr(",\"Operator said \"\"fine\"\"\nsecond line\","));
  EXPECT_EQ(lines_of(*batch_files::tool_results_csv(inspected)).size(), 1u);
  // OutputFolder and ResultJsonPath are the run result's, not the item's.
  BatchLedger moved = inspected;
  moved.session.run_items[0].output_folder = "/item/folder";
  EXPECT_EQ(batch_files::runs_csv(moved), runs);

  // Three tools without an inspection: ToolIndex 1-3, empty inspection, 0 NG.
  const auto tools = lines_of(*batch_files::tool_results_csv(tools_ledger()));
  ASSERT_EQ(tools.size(), 4u);
  for (std::size_t i = 1; i < tools.size(); ++i) {
    EXPECT_THAT(tools[i], HasSubstr(",mixed,warning,,0," + std::to_string(i) + ",")) << i;
  }
  EXPECT_THAT(tools[1], HasSubstr(",width,tolerancecheck,ok,good,0.935,96,0.9375,"));
  EXPECT_THAT(tools[1], HasSubstr(",\"[{\"\"label\"\":\"\"Width\"\","));
  EXPECT_THAT(tools[1], HasSubstr(",null,/home/op/"));
  EXPECT_THAT(tools[2], HasSubstr(",[],\"{"));
  EXPECT_THAT(tools[3], ::testing::Not(HasSubstr(",null,/home/op/")));

  // Runs and items pair up to the shorter list.
  BatchLedger uneven = tools_ledger();
  // Two runs now face one item, so a single row follows the header.
  uneven.runs.push_back(uneven.runs[0]);
  EXPECT_EQ(lines_of(batch_files::runs_csv(uneven)).size(), 2u);
}

TEST(BatchCsv, WrittenTablesCarryTheByteOrderMark) {
  test::TemporaryFolder folder;
  PosixFileSystem posix;
  const fs::path file = folder.path() / "t.csv";
  ASSERT_TRUE(batch_files::write_csv_atomic(posix, file, "A,B\n1,2\n", "batch_runs_csv"));
  // The literal is split after \xbf because a hex escape takes in every hex digit that follows,
  // and the A would become part of it.
  EXPECT_EQ(test::read_text(file), "\xef\xbb\xbf" "A,B\n1,2\n");
  test::FaultInjectingFileSystem faults;
  // The rewrite fails when it first creates a file, so the old content must still be there
  // afterwards, and the error code must start with the label passed in.
  faults.arm({.nth = 1, .primitive = test::Primitive::create_exclusive});
  auto failed = batch_files::write_csv_atomic(faults, file, "new\n", "batch_runs_csv");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().code, ::testing::StartsWith("batch_runs_csv_"));
  EXPECT_EQ(test::read_text(file), "\xef\xbb\xbf" "A,B\n1,2\n");
}

TEST(ReportText, FormatNumber) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::optional<double> value;
    std::string_view text;
  } cases[] = {
      {std::nullopt, ""},
      {std::nan(""), ""},
      {inf, ""},
      {-inf, ""},
      {2.0, "2"},
      {2.5, "2.5"},
      {100.0, "100"},
      {0.1, "0.1"},
      {1.23456789, "1.234568"},
      {0.1234567, "0.123457"},
      {1e-7, "0"},
      {0.0000004, "0"},
      {-1.5, "-1.5"},
      {-1e-9, "-0"},
      {-0.0, "-0"},
      {1e21, "1000000000000000000000"},
      {0.0000005, "0"},         // below the tie in binary: rounds down
      {0.0000015, "0.000002"},  // above the tie in binary
      {2.0000005, "2.000001"},  // binary value lies above ...0005
      {0.125, "0.125"},
      {12.5, "12.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(report_files::format_number(c.value), c.text);
}

// A comma, a double quote, a line feed or a carriage return puts the field in quotes, and inner
// quotes are doubled. Tabs and outer spaces do not. A row without fields is still one line feed.
TEST(ReportText, CsvFieldsAndRows) {
  const struct {
    std::string_view text;
    std::string_view field;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"  spaced  ", "  spaced  "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"tab\tstays", "tab\tstays"},
  };
  for (const auto& c : cases) EXPECT_EQ(report_files::csv_field(c.text), c.field) << c.text;
  const std::vector<std::string> row = {"plain", "with, comma", ""};
  EXPECT_EQ(report_files::csv_row(row), "plain,\"with, comma\",\n");
  EXPECT_EQ(report_files::csv_row(std::vector<std::string>{}), "\n");
}

}  // namespace
}  // namespace orvanel
