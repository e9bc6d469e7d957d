/*
 * Checks two ways of exporting a file. JSON goes through the durable write, so a failure comes
 * back with that layer's code under the caller's kind, and a commit may still be pending. A
 * snapshot is simpler: the folder is created, the file is opened as a new one and the bytes are
 * written, and a failed write leaves the file where it is. The remaining tests cover the names
 * used on the way: run ids, enum texts and snapshot file names.
 */
#include "orvanel/app/file_exports.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fault_file_system.hpp"
#include "orvanel/records/auto_measurement.hpp"
#include "orvanel/records/workflow.hpp"

namespace orvanel {
namespace {

namespace fs = std::filesystem;
using test::Fault;
using test::FaultAction;
using test::FaultInjectingFileSystem;
using test::Primitive;
using test::read_text;
using test::TemporaryFolder;
using test::write_text;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(FileExports, JsonFilesArePrettyWithOneFinalLineFeed) {
  TemporaryFolder root;
  PosixFileSystem posix;
  const std::vector<WorkflowRunHistoryItem> empty_history;
  ASSERT_TRUE(file_exports::write_json_atomic(posix, root.path() / "runs" / "history.json", empty_history,
                                              "workflow_history"));
  // An empty list stays on one line, while the receipt below is spread out with two spaces of
  // indent.
  EXPECT_EQ(read_text(root.path() / "runs" / "history.json"), "[]\n");

  ASSERT_TRUE(file_exports::write_json_atomic(posix, root.path() / "error.json", ReportArtifactReceipt{}, "receipt"));
  const std::string text = read_text(root.path() / "error.json");
  EXPECT_THAT(text, ::testing::StartsWith("{\n  \"schemaVersion\": 0,\n"));
  EXPECT_THAT(text, ::testing::EndsWith("\n}\n"));
}

TEST(FileExports, DurableErrorsPassThroughWithTheirOwnCodes) {
  struct Case {
    std::string what;
    Fault fault;
    std::string code;
  };
  // The second rename publishes the canonical file; the first the commit backup.
  const std::vector<Case> cases = {
      {"temporary file", Fault{.primitive = Primitive::create_exclusive}, "workflow_result_replace_failed"},
      {"publication", Fault{.nth = 2, .primitive = Primitive::rename}, "workflow_result_commit_recovery_pending"},
  };
  // The failed create stops the write before anything is committed, so the plain failure code
  // comes back. At the second rename the backup already holds the payload, so the code calls for
  // recovery instead.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolder root;
    FaultInjectingFileSystem fs;
    fs.arm(c.fault);
    const Checked written =
        file_exports::write_json_atomic(fs, root.path() / "workflow_run_result.json", WorkflowRunResult{},
                                        "workflow_result");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, c.code);
  }
  // Whatever the commit's state, a code of the commit is recognised.
  for (const char* code : {"workflow_result_commit_uncertain", "workflow_result_commit_recovery_pending"}) {
    EXPECT_TRUE(durable::requires_commit_recovery(AppError::recoverable(code, "")));
  }
}

TEST(FileExports, SafeRunIdTrimsAndAdmitsOnlyAsciiNameCharacters) {
  // Unicode White_Space is cut from both ends only, so a space in the middle still refuses the id.
  // U+3000 and U+00A0 are trimmed, while the control character 0x1c is not White_Space and stays
  // to be refused. The dot is not admitted at all, which rules out .. as an id.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"run-20261218_0001", "run-20261218_0001"},
      {"  run-1 ", "run-1"},
      {"\t\u3000run-1\u00a0\n", "run-1"},  // White_Space beyond ASCII
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"run 1", std::nullopt},
      {"run/1", std::nullopt},
      {"..", std::nullopt},
      {"run.1", std::nullopt},
      {"r\u00e9sultat", std::nullopt},
      {"run\x1c", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    const auto id = file_exports::safe_run_id(input);
    if (expected) {
      EXPECT_EQ(id, *expected);
    } else {
      EXPECT_EQ(id, fail(AppError::recoverable(
                        "auto_measurement_run_id_invalid",
                        "Auto Measurement run id may contain only letters, numbers, '-' and '_'.")));
    }
  }
}

TEST(FileExports, EnumTextIsTheJsonString) {
  // The value comes without the quotes that surround it in JSON.
  EXPECT_EQ(file_exports::enum_text(AutoMeasurementResultStatus::NotEvaluated), "not-evaluated");
  EXPECT_EQ(file_exports::enum_text(AutoMeasurementEvaluationMode::ToleranceCheck), "tolerance-check");
  EXPECT_EQ(file_exports::enum_text(ReferenceInspectionDecision::Ng), "ng");
}

TEST(FileExports, SnapshotNamesPadTheSequenceToSixDigits) {
  EXPECT_EQ(file_exports::snapshot_file_name(1700000000123, 42), "orvanel-1700000000123-000042.jpg");
  // Six digits are a minimum: 1234567 keeps all seven, and the first number is not padded.
  EXPECT_EQ(file_exports::snapshot_file_name(0, 1234567), "orvanel-0-1234567.jpg");
}

TEST(FileExports, ASnapshotIsANewFileAndNeverReplacesOne) {
  TemporaryFolder root;
  PosixFileSystem posix;
  const fs::path file = root.path() / "Pictures" / "ORVANEL Studio" / "orvanel-1-000001.jpg";
  ASSERT_TRUE(file_exports::write_snapshot(posix, file, bytes_of("\xff\xd8jpeg")));
  EXPECT_EQ(read_text(file), "\xff\xd8jpeg");

  // The file has to be created as a new one, so a second snapshot fails with EEXIST, number 17,
  // and the first one keeps its bytes.
  const auto again = file_exports::write_snapshot(posix, file, bytes_of("other"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), AppError::recoverable("snapshot_write_failed",
                                                 "Unable to create snapshot '" + file.string() +
                                                     "': File exists (os error 17)"));
  EXPECT_EQ(read_text(file), "\xff\xd8jpeg");

  // Fatal rather than recoverable, as repeating the call with the same path cannot succeed.
  EXPECT_EQ(file_exports::write_snapshot(posix, "/", bytes_of("x")),
            fail(AppError::fatal("invalid_snapshot_path", "The snapshot path has no parent directory.")));

  write_text(root.path() / "plain", "a file");
  // A plain file stands where a folder is needed, so creating the folders fails before the
  // snapshot is opened.
  const auto below_file = file_exports::write_snapshot(posix, root.path() / "plain" / "x" / "s.jpg", bytes_of("x"));
  ASSERT_FALSE(below_file.has_value());
  EXPECT_EQ(below_file.error().code, "snapshot_directory_failed");
  EXPECT_THAT(below_file.error().message,
              ::testing::StartsWith("Unable to create snapshot directory '" + (root.path() / "plain" / "x").string()));

  FaultInjectingFileSystem failing;
  // Creation succeeds and only the write fails, so the file exists afterwards and the caller must
  // expect an incomplete snapshot at that path.
  failing.arm(Fault{.primitive = Primitive::write, .error = ENOSPC});
  const fs::path second = root.path() / "s2.jpg";
  EXPECT_EQ(file_exports::write_snapshot(failing, second, bytes_of("jpeg")),
            fail(AppError::recoverable("snapshot_write_failed", "Unable to write snapshot '" + second.string() +
                                                                    "': No space left on device (os error 28)")));
  EXPECT_TRUE(fs::exists(second));  // no cleanup
  for (const auto& call : failing.trace()) EXPECT_NE(call.primitive, Primitive::sync);
}

}  // namespace
}  // namespace orvanel
