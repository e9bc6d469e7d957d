/*
 * Checks the archive records where they meet JSON text: one test reads kind strings through the
 * value tree, the other writes an item list, an empty list and a receipt in compact form. In the
 * first, accepted and refused input share one comparison, because `via_tree` gives back either the
 * rewritten JSON or the error text. The second compares whole strings, so key order and spelling
 * count. The tests share no state.
 */
#include "orvanel/records/archive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_checks.hpp"

namespace orvanel {
namespace {

using test::via_tree;

TEST(HistoricalResultKindText, ReadsItsFiveSnakeCaseStringsAsACommandArgument) {
  // Two rows append this tail to their own prefix, so a kind added or reordered means changing the
  // text just here.
  constexpr const char* kList =
      "expected one of `workflow`, `inspection`, `measurement`, `auto_measurement`, `job`";
  struct Case {
    const char* input;
    std::string expected;
  };
  const Case cases[] = {
      {R"("workflow")", R"("workflow")"},
      {R"("inspection")", R"("inspection")"},
      {R"("measurement")", R"("measurement")"},
      {R"("auto_measurement")", R"("auto_measurement")"},
      {R"("job")", R"("job")"},
      // The value tree also takes the one-key object form of a unit variant.
      {R"({"job":null})", R"("job")"},
      // A kebab-case spelling, a variant name and a wrong JSON type are refused.
      {R"("auto-measurement")", std::string("unknown variant `auto-measurement`, ") + kList},
      {R"("AutoMeasurement")", std::string("unknown variant `AutoMeasurement`, ") + kList},
      {R"(3)", "invalid type: integer `3`, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(via_tree<HistoricalResultKind>(c.input), c.expected);
  }
  EXPECT_EQ(json::variant_name(HistoricalResultKind::AutoMeasurement), "AutoMeasurement");
}

TEST(ArchiveAnswers, WriteCompactly) {
  // The expected array keeps this order, so writing does not sort by time.
  const std::vector<HistoricalArchiveItem> items = {
      {HistoricalResultKind::AutoMeasurement, "auto-1700000000123", 1700000000123},
      {HistoricalResultKind::Workflow, "1699999999000_0b7e4f1c", 1699999999000},
  };
  EXPECT_EQ(json::write_compact(items),
            R"([{"kind":"auto_measurement","id":"auto-1700000000123","createdAtMs":1700000000123},)"
            R"({"kind":"workflow","id":"1699999999000_0b7e4f1c","createdAtMs":1699999999000}])");
  EXPECT_EQ(json::write_compact(std::vector<HistoricalArchiveItem>{}), "[]");
  // The bytes EF BF BD are U+FFFD in UTF-8; they are expected back unescaped.
  EXPECT_EQ(json::write_compact(HistoricalArchiveReceipt{"/home/op/Pictures/ORVANEL Studio/Archive/job-1\xEF\xBF\xBD", 3}),
            "{\"outputFolder\":\"/home/op/Pictures/ORVANEL Studio/Archive/job-1\xEF\xBF\xBD\",\"fileCount\":3}");
}

}  // namespace
}  // namespace orvanel
