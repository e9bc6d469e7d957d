// The archive commands through the dispatcher, over result folders below the
// harness's results root.

#include "orvanel/app/commands/archive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "orvanel/app/historical_archive.hpp"
#include "orvanel/app/tasks/test_hooks.hpp"
#include "reply_printing.hpp"

namespace orvanel::testing {
namespace {

namespace fs = std::filesystem;
using commands::JsonReply;
using commands::Reply;
using commands::ShellText;

// Builds the error the archive commands are expected to give for storage problems, so the cases
// state only the message.
AppError invalid(std::string message) { return AppError::recoverable("historical_archive_invalid", std::move(message)); }
const AppError kIdInvalid = AppError::recoverable(
    "auto_measurement_run_id_invalid", "Auto Measurement run id may contain only letters, numbers, '-' and '_'.");

// The id goes through the JSON writer, so tabs, backslashes, NUL bytes and quotes arrive at the
// command intact. The kind is inserted as it is and must need no escaping.
std::string archive_body(std::string_view kind, std::string_view id) {
  return R"({"kind":")" + std::string(kind) + R"(","id":)" + json::write_compact(std::string(id)) + "}";
}

// A recorded result folder holding `files` (name, content).
fs::path record_result(CommandHarness& harness, std::string_view kind_folder, std::string_view id,
                       const std::vector<std::pair<std::string, std::string>>& files) {
  const fs::path folder = harness.folders().results / kind_folder / id;
  fs::create_directories(folder);
  std::vector<std::string> names;
  for (const auto& [name, content] : files) {
    test::write_text(folder / name, content);
    names.push_back(name);
  }
  // Recording writes the manifest over the named files, and the manifest is what makes a folder a
  // result. EXPECT is used because ASSERT cannot return from a function with a value.
  EXPECT_TRUE(historical_archive::record_bundle(harness.file_system(), folder, names).has_value());
  return folder;
}

// A missing folder gives an empty list, so callers need not care whether Archives was ever
// created. Sorting is needed since directory iteration has no defined order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<std::pair<std::string, std::string>> kRunFiles = {{"result.json", "{\"ok\":true}\n"},
                                                                    {"report.pdf", "%PDF-1.7 tiny"}};

// Lists what is recorded, newest first by the time in each kind's folder
// name; archives a result under its trimmed id, a second time into a second
// folder; the Archives folder is never listed.
TEST(ArchiveCommands, ListsAndArchivesRecordedResults) {
  CommandHarness harness;
  // No result has been recorded yet, and that is an empty list, not an error.
  EXPECT_EQ(harness.invoke("list_historical_archives"), Reply(JsonReply{"[]"}));
  const fs::path run = record_result(harness, "WorkflowRuns", "1700000000000_run", kRunFiles);
  record_result(harness, "Inspections", "inspection-1700000000500-0123abcd", {{"inspection.pdf", "pdf"}});
  record_result(harness, "AutoMeasurements", "auto-1600000000000", {{"auto.csv", "a,b\n"}});
  // The order differs from the order of recording. The inspection's name carries a time 500 ms
  // after the workflow run's, so it comes first, and the 1600000000000 result comes last.
  const std::string listing =
      R"([{"kind":"inspection","id":"inspection-1700000000500-0123abcd","createdAtMs":1700000000500},)"
      R"({"kind":"workflow","id":"1700000000000_run","createdAtMs":1700000000000},)"
      R"({"kind":"auto_measurement","id":"auto-1600000000000","createdAtMs":1600000000000}])";
  EXPECT_EQ(harness.invoke("list_historical_archives"), Reply(JsonReply{listing}));

  const fs::path archives = harness.folders().results / "Archives";
  // The count covers the two data files only, although the archive folder also receives the
  // manifest and so holds three names.
  const std::regex receipt_form(R"re(\{"outputFolder":"(.*)","fileCount":2\})re");
  // After the 13 digits comes an identifier in the form of a version 4 UUID. It keeps two archives
  // of the same result apart even if their digits are equal.
  const std::regex folder_form(
      R"(archive-[0-9]{13}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  std::vector<std::string> outputs;
  // Both ids mean the same result once the outer blanks and the tab are trimmed.
  for (const std::string id : {"  1700000000000_run\t", "1700000000000_run"}) {
    const Reply reply = harness.invoke("archive_historical_result", archive_body("workflow", id));
    const auto* json = std::get_if<JsonReply>(&reply);
    ASSERT_NE(json, nullptr) << ::testing::PrintToString(reply);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(json->json, match, receipt_form)) << json->json;
    const fs::path output = match[1].str();
    EXPECT_EQ(output.parent_path(), archives);
    EXPECT_TRUE(std::regex_match(output.filename().string(), folder_form)) << output;
    EXPECT_EQ(names_in(output), (std::vector<std::string>{"report.pdf", "result.json", "result_manifest.json"}));
    for (const std::string name : {"report.pdf", "result.json", "result_manifest.json"}) {
      // The manifest is compared too: the archive carries an exact copy of it, not one written
      // anew for the new place.
      EXPECT_EQ(test::read_text(output / name), test::read_text(run / name)) << name;
    }
    outputs.push_back(output.string());
  }
  EXPECT_NE(outputs[0], outputs[1]);
  EXPECT_EQ(names_in(archives).size(), 2u);
  // Two archives exist by now, yet the listing is the same as before.
  EXPECT_EQ(harness.invoke("list_historical_archives"), Reply(JsonReply{listing}));
}

// Every refusal of the archive command, whole; none leaves a folder in
// Archives or changes anything else.
TEST(ArchiveCommands, RefusalsLeaveNoArchive) {
  CommandHarness harness;
  const fs::path results = harness.folders().results;
  const fs::path run = record_result(harness, "WorkflowRuns", "1700000000000_run", kRunFiles);
  record_result(harness, "Inspections", "inspection-1-0123abcd", {{"a.pdf", "a"}});
  fs::create_directories(results / "WorkflowRuns" / "unrecorded");
  // The target is a valid recorded result, so the refusal can only come from the link itself. The
  // linked kind folder on the next line is built on the same idea, with a real inspection behind
  // it.
  fs::create_directory_symlink(run, results / "WorkflowRuns" / "linked");
  fs::create_directory_symlink(results / "Inspections", results / "JobReports");
  // Taken from the error number and not spelled out, so the expected text follows the system's own
  // wording.
  const std::string missing = os_error_cause(ENOENT);

  struct Case {
    std::string what;
    std::string kind;
    std::string id;
    AppError expected;
  };
  // An id with a forbidden character is refused by its text alone; the rest reach the file system,
  // whose cause becomes the message. The id check sets no length limit: 97 letters end in a
  // missing folder and 100,000 in a name that is too long. The NUL case passes a length of 18, 17
  // visible characters plus the NUL, since without it the string would stop early and name the
  // existing run.
  const std::vector<Case> cases = {
      {"empty id", "workflow", "", kIdInvalid},
      {"blank id", "workflow", " \t ", kIdInvalid},
      {"dot", "workflow", ".", kIdInvalid},
      {"parent", "workflow", "..", kIdInvalid},
      {"slash", "workflow", "../WorkflowRuns/1700000000000_run", kIdInvalid},
      {"backslash", "workflow", "a\\b", kIdInvalid},
      {"nul", "workflow", std::string("1700000000000_run\0", 18), kIdInvalid},
      {"inner blank", "workflow", "1700000000000 run", kIdInvalid},
      {"non-ASCII letter", "workflow", "r\xc3\xa9sultat", kIdInvalid},
      {"97 characters, no such folder", "workflow", std::string(97, 'a'), invalid(missing)},
      {"100,000 characters", "workflow", std::string(100000, 'a'), invalid(os_error_cause(ENAMETOOLONG))},
      {"no kind folder", "measurement", "m1", invalid(missing)},
      {"kind folder is a link", "job", "inspection-1-0123abcd",
       invalid(std::string(historical_archive::kNotRegularDirectory))},
      {"result folder is a link", "workflow", "linked", invalid(std::string(historical_archive::kNotRegularDirectory))},
      {"no manifest", "workflow", "unrecorded", invalid(missing)},
  };
  // Covers the harness's whole root, so even an empty Archives folder left by a refusal would show
  // up.
  const auto before = test::snapshot_tree(harness.folders().root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(harness.invoke("archive_historical_result", archive_body(c.kind, c.id)), Reply(c.expected));
  }
  EXPECT_EQ(test::snapshot_tree(harness.folders().root), before);

  // A listed file that changed after it was recorded, or became a link.
  const std::string original = test::read_text(run / "report.pdf");
  // Only the last letter changes and the length stays the same, so comparing sizes would miss it;
  // the content itself has to be checked against the manifest.
  test::write_text(run / "report.pdf", "%PDF-1.7 tinY");
  EXPECT_EQ(harness.invoke("archive_historical_result", archive_body("workflow", "1700000000000_run")),
            Reply(invalid(std::string(historical_archive::kSourceChanged))));
  EXPECT_EQ(names_in(results / "Archives"), std::vector<std::string>{});
  fs::remove(run / "report.pdf");
  // The link leads to the original bytes, so the content would match the manifest. The refusal is
  // about the file being a link.
  test::write_text(results / "elsewhere.pdf", original);
  fs::create_symlink(results / "elsewhere.pdf", run / "report.pdf");
  EXPECT_EQ(harness.invoke("archive_historical_result", archive_body("workflow", "1700000000000_run")),
            Reply(invalid(std::string(historical_archive::kNotRegularFile))));
  EXPECT_EQ(names_in(results / "Archives"), std::vector<std::string>{});

  // Without a parent of the workflow root there is no results root.
  harness.state().workflow_root = "/";
  const Reply unavailable = invalid("Result storage is unavailable.");
  EXPECT_EQ(harness.invoke("archive_historical_result", archive_body("workflow", "1700000000000_run")), unavailable);
  EXPECT_EQ(harness.invoke("list_historical_archives"), unavailable);
}

// The kind is read before the id, as its exact JSON string.
TEST(ArchiveCommands, TheKindIsReadFirstAndExactly) {
  CommandHarness harness;
  const std::string prefix = "invalid args `kind` for command `archive_historical_result`: ";
  // One kind in the wrong case, one unknown and one that is no string. The second body also lacks
  // an id, yet the error is still about the kind, which shows the order of reading.
  for (const std::string body : {R"({"kind":"Workflow","id":"x"})", R"({"kind":"jobs"})", R"({"kind":2,"id":"x"})"}) {
    SCOPED_TRACE(body);
    const Reply reply = harness.invoke("archive_historical_result", body);
    const auto* text = std::get_if<ShellText>(&reply);
    ASSERT_NE(text, nullptr) << ::testing::PrintToString(reply);
    // Only the prefix is compared, because the remainder differs with the kind of mistake.
    EXPECT_TRUE(text->text.starts_with(prefix)) << text->text;
  }
  // With a valid kind, reading gets as far as the id. Argument mistakes are answered as shell
  // text, unlike the application errors for a bad id.
  EXPECT_EQ(harness.invoke("archive_historical_result", R"({"kind":"workflow"})"),
            Reply(ShellText{"invalid args `id` for command `archive_historical_result`: command "
                            "archive_historical_result missing required key id"}));
}

TEST(ArchiveCommands, ADeadCopyAnswersTheArchiveErrorAndTheNextCopyWorks) {
  // Throws once and then lets everything pass: the counter goes from 1 to 0 on the first archive
  // step, and later steps find 0 or less. The area is tested first, so steps of other tasks do not
  // use up the one failure.
  struct Dying : tasks::testing::Hooks {
    std::atomic<int> remaining{1};
    void before_step(tasks::TaskArea area) override {
      if (area == tasks::TaskArea::HistoricalArchive && remaining.fetch_sub(1) > 0) {
        throw std::runtime_error("worker lost");
      }
    }
  };
  CommandHarness harness;
  record_result(harness, "WorkflowRuns", "1700000000000_run", kRunFiles);
  Dying dying;
  // Declared after the hook object and therefore destroyed before it, so the hooks are uninstalled
  // while the object still exists.
  tasks::testing::ScopedHooks installed(dying);
  const std::string body = archive_body("workflow", "1700000000000_run");
  EXPECT_EQ(harness.invoke("archive_historical_result", body),
            Reply(invalid("Historical archive task failed: worker lost")));
  // The failed copy must leave nothing in Archives, neither a finished folder nor a staging one.
  EXPECT_TRUE(names_in(harness.folders().results / "Archives").empty());
  // The counter is used up, so this call runs undisturbed and shows that the lost worker did not
  // block later archives.
  const Reply retried = harness.invoke("archive_historical_result", body);
  EXPECT_NE(std::get_if<JsonReply>(&retried), nullptr) << ::testing::PrintToString(retried);
}

// What the listing leaves out, and what makes it fail.
TEST(ArchiveCommands, TheListingSkipsWhatIsNotARecordedResult) {
  CommandHarness harness;
  const fs::path results = harness.folders().results;
  const fs::path run = record_result(harness, "WorkflowRuns", "1700000000000_run", kRunFiles);
  fs::create_directories(results / "WorkflowRuns" / "unrecorded");
  fs::create_directory_symlink(run, results / "WorkflowRuns" / "linked");
  const fs::path odd = record_result(harness, "WorkflowRuns", "odd", kRunFiles);
  // The manifest is valid, but the new name contains a blank. Such an id would be refused by the
  // archive command, so the listing must not offer it.
  fs::rename(odd, results / "WorkflowRuns" / "odd name");
  // An unreadable manifest costs only its own entry; the remaining results are still listed.
  test::write_text(results / "WorkflowRuns" / "broken" / "result_manifest.json", "{");
  test::write_text(results / "WorkflowRuns" / "plain_file", "x");
  // Named like a workflow result on purpose, to show that the Archives folder is passed over
  // whatever its subfolders are called.
  fs::create_directories(results / "Archives" / "1700000000001_run");
  const std::string only = R"([{"kind":"workflow","id":"1700000000000_run","createdAtMs":1700000000000}])";
  EXPECT_EQ(harness.invoke("list_historical_archives"), Reply(JsonReply{only}));

  // A kind folder that is a link fails the whole listing; a dangling one is
  // left out.
  fs::create_directory_symlink(results / "missing", results / "Measurements");
  // The dangling link counts as a missing kind folder, so the same single entry comes back. The
  // next link leads to a real folder and turns the whole listing into an error.
  EXPECT_EQ(harness.invoke("list_historical_archives"), Reply(JsonReply{only}));
  fs::create_directory_symlink(results / "WorkflowRuns", results / "JobReports");
  EXPECT_EQ(harness.invoke("list_historical_archives"),
            Reply(invalid(std::string(historical_archive::kNotRegularDirectory))));
}

// A result whose name carries no time keeps the time it was first listed
// with when a later export re-records its manifest.
TEST(ArchiveCommands, TheCreationTimeStaysWhenTheManifestIsReRecorded) {
  CommandHarness harness;
  const fs::path run = record_result(harness, "AutoMeasurements", "run-7", {{"auto.csv", "a\n"}});
  const Reply first = harness.invoke("list_historical_archives");
  // The name run-7 holds no time to predict, so the pattern only asks for a number that is not
  // zero.
  const std::regex item(R"(\[\{"kind":"auto_measurement","id":"run-7","createdAtMs":([1-9][0-9]*)\}\])");
  ASSERT_TRUE(std::regex_match(std::get<JsonReply>(first).json, item)) << std::get<JsonReply>(first).json;

  // One hour ahead, so a listing that took its time from the files would visibly change.
  const auto later = fs::file_time_type::clock::now() + std::chrono::hours(1);
  test::write_text(run / "auto.json", "{}");
  const std::vector<std::string> names = {"auto.json"};
  // Records the added file alone, as a later export into the same folder would, which rewrites the
  // manifest of a result that was already listed.
  ASSERT_TRUE(historical_archive::record_bundle(harness.file_system(), run, names).has_value());
  fs::last_write_time(run / "result_manifest.json", later);
  fs::last_write_time(run / "auto.json", later);
  // The whole reply is compared, so the time must be the very number given the first time.
  EXPECT_EQ(harness.invoke("list_historical_archives"), first);
}

// A staging folder left by an interrupted copy is gone after the next one.
TEST(ArchiveCommands, AStaleStagingFolderGoesWithTheNextArchive) {
  CommandHarness harness;
  record_result(harness, "WorkflowRuns", "1700000000000_run", kRunFiles);
  const fs::path archives = harness.folders().results / "Archives";
  // Hidden name and .tmp ending mark this as a staging folder, as opposed to the archive- prefix
  // of finished ones.
  const fs::path stale = archives / ".0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.tmp";
  test::write_text(stale / "result.json", "half");
  const Reply reply = harness.invoke("archive_historical_result", archive_body("workflow", "1700000000000_run"));
  ASSERT_NE(std::get_if<JsonReply>(&reply), nullptr) << ::testing::PrintToString(reply);
  const std::vector<std::string> left = names_in(archives);
  // Exactly one name may be left. Two would mean the old staging folder survived or the new copy
  // left its own behind.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("archive-")) << left[0];
}

}  // namespace
}  // namespace orvanel::testing
