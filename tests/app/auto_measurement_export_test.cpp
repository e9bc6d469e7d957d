/*
 * Runs Auto Measurement exports as JSON and CSV in temporary folders and compares payloads,
 * receipts and manifests with expected text. An export writes one payload into a folder named
 * after the run and records its hash in result_manifest.json, which both formats share. Later
 * tests put a fault-injecting file system under the same call to stop it, fail it or hold it at a
 * chosen operation, and then examine what is on disk. The threaded test numbers file calls across
 * three file systems to show that exports and readers of one run take turns.
 */
#include <atomic>
#include <limits>
#include <cmath>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auto_measurement_fixtures.hpp"
#include "fault_file_system.hpp"
#include "orvanel/app/file_exports.hpp"
#include "orvanel/app/historical_archive.hpp"
#include "storage_fixtures.hpp"

namespace orvanel {
namespace {

namespace fs = std::filesystem;
namespace ha = historical_archive;
using test::Fault;
using test::FaultAction;
using test::FaultInjectingFileSystem;
using test::Primitive;
using test::read_text;
using test::sha256_of;
using test::TemporaryFolder;

constexpr AutoMeasurementExportFormat kJson = AutoMeasurementExportFormat::Json;
constexpr AutoMeasurementExportFormat kCsv = AutoMeasurementExportFormat::Csv;
// The UTF-8 byte order mark, which opens the CSV even when it has no rows.
const std::string kBom = "\xef\xbb\xbf";
// Cells are matched to these columns by position, so a tool without values still needs its empty
// cells for the later columns to line up.
const std::string kHeader =
    "RunId,TimestampMs,RecipeName,FrameSource,FrameWidth,FrameHeight,ToolId,ToolName,ToolType,EvaluationMode,"
    "ResultStatus,ValueLabel,ResultValue,Unit,Pixels,Millimeters,ToleranceStatus,LowerLimit,UpperLimit,"
    "ToleranceUnit,FeatureQuality,OverallScore,RoiQuality,ImageQuality,RoiGuidance,Confidence,Trustworthiness,"
    "RepeatabilityStatus,RepeatabilitySampleCount,RepeatabilityRange,RepeatabilityStdDev,RepeatabilityUnit,Message,"
    "MainIssue,NextAction\n";

// The golden file is found relative to this source file, so the source tree must be reachable at
// its compile-time path when the tests run.
std::string golden_export_json() {
  return read_text(fs::path(__FILE__).parent_path().parent_path() / "records" / "golden" / "auto_measurement" /
                   "export_request.pretty.json");
}

// The run ID carries spaces at both ends. The folder name and the receipt use the trimmed ID,
// while the CSV rows keep it as given, which is why the expected rows begin with two spaces.
AutoMeasurementExportRequest golden_request() {
  AutoMeasurementExportRequest request{"Bracket line 3", "Synthetic camera", fixtures::golden_batch()};
  request.result.run_id = "  run-20261218-0001 ";
  return request;
}

// The golden batch with a quote and a comma in a tool name, a value that is
// not a number and a value without millimeters.
AutoMeasurementExportRequest edited_request() {
  AutoMeasurementExportRequest request = golden_request();
  auto& results = request.result.results;
  // In the CSV this name becomes one quoted cell with its inner quotes doubled. The NaN below
  // becomes an empty ResultValue beside 150.50 pixels, and the missing millimeters leave an empty
  // cell beside 80.20 pixels.
  results[1].tool_name = "Gap, \"B\"";
  results[2].values[0].value = std::nan("");
  results[5].values[0].millimeters.reset();
  return request;
}

// Written cell by cell from the batch above.
const std::string kEditedCsv =
    kBom + kHeader +
    "  run-20261218-0001 ,1766050000000,Bracket line 3,Synthetic camera,1280,720,tool-width,Width,width,"
    "tolerance-check,ok,Width,12.53,mm,250.50,12.53,ok,12.40,12.60,mm,good,0.935,good,good,good,good,good,,,,,,"
    "Measured value is inside tolerance.,-,Continue or export results.\n"
    "  run-20261218-0001 ,1766050000000,Bracket line 3,Synthetic camera,1280,720,tool-gap,\"Gap, \"\"B\"\"\",gap,"
    "measure-only,warning,,,,,,,,,,invalid,0,poor,good,good,unknown,not-evaluated,,,,,,"
    "Only one edge was found. Adjust the Search ROI or lighting.,"
    "Only one edge was found. Adjust the Search ROI or lighting.,"
    "\"Check the Search ROI and current image, then run again.\"\n"
    "  run-20261218-0001 ,1766050000000,Bracket line 3,Synthetic camera,1280,720,tool-hole,Hole,circle-diameter,"
    "measure-only,measured,Diameter,,mm,150.50,7.53,not-evaluated,,,mm,fair,0.72,warning,good,good,check,warning,"
    ",,,,,Measured.,ROI quality needs attention.,Detected feature quality needs attention.\n"
    "  run-20261218-0001 ,1766050000000,Bracket line 3,Synthetic camera,1280,720,tool-body,Body,"
    "rectangle-width-height,tolerance-check,ng,Width,10.00,mm,200.00,10.00,ok,9.90,10.10,mm,good,0.91,good,good,"
    "good,good,good,,,,,,Measured value is below lower limit.,-,Continue or export results.\n"
    "  run-20261218-0001 ,1766050000000,Bracket line 3,Synthetic camera,1280,720,tool-body,Body,"
    "rectangle-width-height,tolerance-check,ng,Height,6.00,mm,120.00,6.00,ng,6.10,6.50,mm,good,0.91,good,good,"
    "good,good,good,,,,,,Measured value is below lower limit.,-,Continue or export results.\n"
    "  run-20261218-0001 ,1766050000000,Bracket line 3,Synthetic camera,1280,720,tool-angle,Chamfer angle,"
    "edge-angle,measure-only,not-supported,,,,,,,,,,poor,0,not-evaluated,not-evaluated,not-evaluated,unknown,"
    "not-evaluated,,,,,,Edge angle tools are not supported.,Supporting checks are incomplete.,"
    "Run the measurement and review details.\n"
    "  run-20261218-0001 ,1766050000000,Bracket line 3,Synthetic camera,1280,720,tool-height,Height,height,"
    "measure-only,measured,Height,4.01,mm,80.20,,not-evaluated,,,mm,good,0.97,good,good,good,good,good,good,5,0.02,"
    "0.01,mm,Measured.,-,Continue or export results.\n";

// Builds the expected manifest by hand rather than with the exporter's code, so a change in its
// layout shows up as a difference. Entries keep the order given, and names and hashes are inserted
// without JSON escaping, so callers must pass plain text.
std::string manifest_of(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string text = "{\n  \"schemaVersion\": 1,\n  \"files\": [";
  for (std::size_t i = 0; i < files.size(); ++i) {
    text += i == 0 ? "\n" : ",\n";
    text += "    {\n      \"name\": \"" + files[i].first + "\",\n      \"sha256\": \"" + files[i].second + "\"\n    }";
  }
  return text + "\n  ]\n}\n";
}

TEST(AutoMeasurementExport, JsonIsTheWholeRequestWithoutAFinalLineFeed) {
  TemporaryFolder root;
  PosixFileSystem posix;
  const fs::path exports = root.path() / "AutoMeasurements";
  // Taken before the export, so that the receipt's creation time can be bounded from below without
  // a fixed clock.
  const std::uint64_t before = unix_time_ms();
  const auto receipt = file_exports::export_auto_measurement(posix, exports, golden_request(), kJson);
  ASSERT_TRUE(receipt.has_value()) << receipt.error().message;
  const fs::path file = exports / "run-20261218-0001" / "auto_measurement_result.json";
  EXPECT_EQ(read_text(file), golden_export_json());
  EXPECT_EQ(receipt->format, kJson);
  EXPECT_EQ(receipt->path, file.string());
  EXPECT_EQ(receipt->filename, "auto_measurement_result.json");
  EXPECT_EQ(receipt->run_id, "run-20261218-0001");
  EXPECT_GE(receipt->created_at_ms, before);
  EXPECT_EQ(read_text(file.parent_path() / "result_manifest.json"),
            manifest_of({{"auto_measurement_result.json", sha256_of(golden_export_json())}}));
}

// Six tools give seven rows here. tool-body has two values and so two rows, which repeat the
// tool's columns and its ng result but carry their own tolerance status, ok for Width and ng for
// Height. tool-gap and tool-angle have no values and get one row each with the value cells empty.
TEST(AutoMeasurementExport, CsvHasOneRowPerValueOrPerToolWithoutValues) {
  const auto csv = file_exports::auto_measurement_csv(edited_request());
  EXPECT_EQ(std::string(csv.begin(), csv.end()), kEditedCsv);

  // A batch without tools is not an error: the file then holds just the mark and the header line.
  AutoMeasurementExportRequest empty = golden_request();
  empty.result.results.clear();
  const auto header_only = file_exports::auto_measurement_csv(empty);
  EXPECT_EQ(std::string(header_only.begin(), header_only.end()), kBom + kHeader);
}

TEST(AutoMeasurementExport, BothFormatsShareTheFolderAndTheManifest) {
  TemporaryFolder root;
  PosixFileSystem posix;
  const fs::path exports = root.path() / "AutoMeasurements";
  const fs::path folder = exports / "run-20261218-0001";
  ASSERT_TRUE(file_exports::export_auto_measurement(posix, exports, edited_request(), kCsv));
  // The second export must add its entry to the existing manifest. Writing a fresh one would drop
  // the CSV entry that the comparison below expects.
  ASSERT_TRUE(file_exports::export_auto_measurement(posix, exports, golden_request(), kJson));
  EXPECT_EQ(read_text(folder / "auto_measurement_result.csv"), kEditedCsv);
  EXPECT_EQ(read_text(folder / "result_manifest.json"),
            manifest_of({{"auto_measurement_result.csv", sha256_of(kEditedCsv)},
                         {"auto_measurement_result.json", sha256_of(golden_export_json())}}));

  // A re-export of one format replaces only its own file.
  const auto again = file_exports::export_auto_measurement(posix, exports, golden_request(), kCsv);
  ASSERT_TRUE(again.has_value());
  // The unedited batch gives different CSV text from the first export, so an old file or an old
  // hash left in the manifest would be noticed.
  const auto csv = file_exports::auto_measurement_csv(golden_request());
  const std::string plain_csv(csv.begin(), csv.end());
  EXPECT_EQ(read_text(folder / "auto_measurement_result.csv"), plain_csv);
  EXPECT_EQ(read_text(folder / "auto_measurement_result.json"), golden_export_json());
  EXPECT_EQ(read_text(folder / "result_manifest.json"),
            manifest_of({{"auto_measurement_result.csv", sha256_of(plain_csv)},
                         {"auto_measurement_result.json", sha256_of(golden_export_json())}}));
  EXPECT_EQ(ha::verify_recorded_bundle(posix, folder), true);
}

TEST(AutoMeasurementExport, ErrorsAreTheExportsOwn) {
  TemporaryFolder root;
  PosixFileSystem posix;
  AutoMeasurementExportRequest bad_id = golden_request();
  // A space inside the ID is refused, unlike the ones around it in golden_request, which are
  // trimmed away.
  bad_id.result.run_id = "run 1";
  EXPECT_EQ(file_exports::export_auto_measurement(posix, root.path(), bad_id, kJson).error().code,
            "auto_measurement_run_id_invalid");

  // A plain file stands where the exports folder should be, so the run folder below it cannot be
  // created. The expected message names the run folder, not the file that is in the way, and ends
  // with the system's own reason.
  test::write_text(root.path() / "AutoMeasurements", "a file");
  const auto no_folder = file_exports::export_auto_measurement(posix, root.path() / "AutoMeasurements",
                                                               golden_request(), kJson);
  const std::string folder = (root.path() / "AutoMeasurements" / "run-20261218-0001").string();
  EXPECT_EQ(no_folder, fail(AppError::recoverable("auto_measurement_export_directory_failed",
                                                  "Unable to create Auto Measurement export directory '" + folder +
                                                      "': Not a directory (os error 20)")));

  // A durable-layer failure is reworded with its message, whatever its code.
  FaultInjectingFileSystem failing;
  // The failure comes at the second rename, when the new payload is already durable. The message
  // must therefore say that it is committed, and not suggest that it was lost.
  failing.arm(Fault{.nth = 2, .primitive = Primitive::rename});
  const fs::path exports = root.path() / "Exports";
  const auto pending = file_exports::export_auto_measurement(failing, exports, golden_request(), kJson);
  ASSERT_FALSE(pending.has_value());
  EXPECT_EQ(pending.error().code, "auto_measurement_export_write_failed");
  EXPECT_TRUE(pending.error().is_recoverable);
  const std::string file = (exports / "run-20261218-0001" / "auto_measurement_result.json").string();
  EXPECT_THAT(pending.error().message,
              ::testing::StartsWith("Unable to write Auto Measurement export '" + file + "': The new payload for '" +
                                    file + "' is durably committed"));
}

// One kind for both files would complete the interrupted JSON commit onto
// the CSV file's name.
TEST(AutoMeasurementExport, AnInterruptedJsonExportIsNeverPublishedAsTheCsv) {
  TemporaryFolder root;
  const fs::path exports = root.path() / "AutoMeasurements";
  const fs::path folder = exports / "run-20261218-0001";
  {
    // The block destroys the stopped file system before a new one works on the same folder, as it
    // would be after a restart.
    FaultInjectingFileSystem stopping;
    stopping.arm(Fault{.nth = 2, .primitive = Primitive::rename, .action = FaultAction::stop});
    EXPECT_FALSE(file_exports::export_auto_measurement(stopping, exports, golden_request(), kJson).has_value());
  }
  // Confirms that the stop left a commit file behind; without one, the exports below would have no
  // interrupted work to deal with.
  ASSERT_TRUE(fs::exists(folder / ".auto_measurement_export_json.commit.bak"));
  PosixFileSystem posix;
  // The CSV export meets the leftover JSON commit first and must still end with its own bytes
  // under its own name. The JSON export after it has to succeed, and the leftover must be gone by
  // then.
  ASSERT_TRUE(file_exports::export_auto_measurement(posix, exports, edited_request(), kCsv));
  EXPECT_EQ(read_text(folder / "auto_measurement_result.csv"), kEditedCsv);
  ASSERT_TRUE(file_exports::export_auto_measurement(posix, exports, golden_request(), kJson));
  EXPECT_EQ(read_text(folder / "auto_measurement_result.json"), golden_export_json());
  EXPECT_FALSE(fs::exists(folder / ".auto_measurement_export_json.commit.bak"));
  EXPECT_EQ(ha::verify_recorded_bundle(posix, folder), true);
}

TEST(AutoMeasurementExport, AnExportsFolderWithInvalidUtf8IsRecordedInTheRealFolder) {
  TemporaryFolder root;
  PosixFileSystem posix;
  // The byte 0xff cannot occur in UTF-8. The receipt is text and shows the replacement character,
  // bytes ef bf bd, in its place, while the folder on disk keeps the raw byte. The receipt path
  // thus does not name the real folder, and the final check goes through exports instead. The file
  // system under the test must accept such a name.
  const fs::path exports = root.path() / std::string("Bilder\xff") / "AutoMeasurements";
  const auto receipt = file_exports::export_auto_measurement(posix, exports, golden_request(), kJson);
  ASSERT_TRUE(receipt.has_value()) << receipt.error().message;
  EXPECT_THAT(receipt->path, ::testing::HasSubstr("Bilder\xef\xbf\xbd/AutoMeasurements/run-20261218-0001/"));
  EXPECT_EQ(ha::verify_recorded_bundle(posix, exports / "run-20261218-0001"), true);
}

// The first export is held inside its manifest write; a second export of the
// same run and a manifest reader must wait for it, and the manifest lists
// both files.
TEST(AutoMeasurementExport, TwoExportsOfOneRunDoNotInterleave) {
  TemporaryFolder root;
  const fs::path exports = root.path() / "AutoMeasurements";
  const fs::path folder = exports / "run-20261218-0001";
  // The first promise reports that the first export has reached its manifest write, and the second
  // lets it go on.
  std::promise<void> inside;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Every file call of the three is numbered in the order it happens: the
  // second export and the reader may make their first call only after the
  // first export made its last.
  std::atomic<int> sequence = 0;
  // Minus one means that no call was seen. If it stays in the second or the reader slot, the
  // comparison at the end fails, so a thread that did nothing cannot pass.
  std::atomic<int> first_last_call = -1;
  std::atomic<int> second_first_call = -1;
  std::atomic<int> reader_first_call = -1;
  // This fault fires on call after call and overwrites the slot, which ends up with the number of
  // the last call. The shared atomic counter gives one order across all three file systems. The
  // slots are captured by reference, so the threads must be joined before they go out of scope.
  const auto numbered = [&sequence](std::atomic<int>& slot) {
    return Fault{.times = std::numeric_limits<std::size_t>::max() / 2,
                 .action = FaultAction::callback,
                 .callback = [&sequence, &slot](const test::TracedCall&) { slot = sequence++; }};
  };
  // Here the default count applies, so the slot is set once, by the first call, and later calls do
  // not move it.
  const auto first_numbered = [&sequence](std::atomic<int>& slot) {
    return Fault{.action = FaultAction::callback,
                 .callback = [&sequence, &slot](const test::TracedCall&) { slot = sequence++; }};
  };

  FaultInjectingFileSystem first_fs;
  // The hold triggers at an exclusive create whose path contains result_manifest. It must fire a
  // single time, because setting the promise again would throw.
  first_fs.arm(Fault{.primitive = Primitive::create_exclusive,
                     .path_pattern = "result_manifest",
                     .action = FaultAction::callback,
                     .callback = [&](const test::TracedCall&) {
                       inside.set_value();
                       released.wait();
                     }});
  first_fs.also_arm(numbered(first_last_call));
  std::thread first([&] {
    EXPECT_TRUE(file_exports::export_auto_measurement(first_fs, exports, golden_request(), kJson).has_value());
  });
  // The other two threads start only once the first export is known to be in its manifest write.
  // Started earlier, one of them could get ahead of it, and the order checks would fail even with
  // correct locking.
  inside.get_future().wait();

  FaultInjectingFileSystem second_fs;
  second_fs.arm(first_numbered(second_first_call));
  std::thread second([&] {
    EXPECT_TRUE(file_exports::export_auto_measurement(second_fs, exports, edited_request(), kCsv).has_value());
  });
  FaultInjectingFileSystem reader_fs;
  reader_fs.arm(first_numbered(reader_first_call));
  // The answer is dropped because only the moment of the reader's first file call matters here.
  std::thread reader([&] { (void)ha::read_manifest(reader_fs, folder, false); });
  // Give both a moment to reach the lock before the first goes on.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The pause before this cannot cause a false failure, since late threads simply run after the
  // first export. Too short a pause only makes a missing lock less likely to be noticed.
  release.set_value();
  first.join();
  second.join();
  reader.join();
  // If the first export made calls 0 to 40, for example, the first call of the second export and
  // of the reader must be numbered 41 or higher.
  EXPECT_GT(second_first_call.load(), first_last_call.load());
  EXPECT_GT(reader_first_call.load(), first_last_call.load());
  PosixFileSystem posix;
  // JSON was exported first here and CSV first in the earlier test, yet the CSV entry leads in
  // both, so the list does not follow the order of export.
  EXPECT_EQ(read_text(folder / "result_manifest.json"),
            manifest_of({{"auto_measurement_result.csv", sha256_of(kEditedCsv)},
                         {"auto_measurement_result.json", sha256_of(golden_export_json())}}));
  EXPECT_EQ(ha::verify_recorded_bundle(posix, folder), true);
}

// Stopped or failed at any call, the first export of a run leaves no file or
// the whole file, and a manifest that is absent or verifies.
TEST(AutoMeasurementExport, AnInterruptedExportLeavesWholeFiles) {
  const auto csv_bytes = file_exports::auto_measurement_csv(golden_request());
  const std::string new_csv(csv_bytes.begin(), csv_bytes.end());
  test::Sweep<Expected<AutoMeasurementExportReceipt>> sweep;
  // The fixture adds nothing, so the swept operation is the first export into its root, with no
  // older payload or manifest to fall back on.
  sweep.fixture = [](const fs::path&) {};
  sweep.operation = [](FileSystem& files, const fs::path& root) {
    return file_exports::export_auto_measurement(files, root / "AutoMeasurements", golden_request(), kCsv);
  };
  // An export may still succeed although one of its calls failed, so only an error is examined
  // here, and it must be marked recoverable.
  sweep.failed = [](const Expected<AutoMeasurementExportReceipt>& result, const test::TracedCall&, int) {
    if (!result) {
      EXPECT_TRUE(result.error().is_recoverable) << result.error().message;
    }
  };
  sweep.reopen = [](FileSystem& files, const fs::path& root) {
    const fs::path folder = root / "AutoMeasurements" / "run-20261218-0001";
    if (!fs::exists(folder / "result_manifest.json")) return;
    const auto read = ha::read_manifest(files, folder, true);
    EXPECT_TRUE(read.has_value()) << read.error().message;
  };
  sweep.invariant = [&](const fs::path& root) {
    const fs::path folder = root / "AutoMeasurements" / "run-20261218-0001";
    // A missing CSV passes, but one under its final name must hold all of new_csv. That text is
    // computed once before the sweep and captured by reference, so the sweep has to run within
    // this scope.
    if (fs::exists(folder / "auto_measurement_result.csv")) {
      EXPECT_EQ(read_text(folder / "auto_measurement_result.csv"), new_csv);
    }
  };
  // The returned count must exceed 20, so a sweep that reached hardly any calls cannot pass
  // unnoticed.
  EXPECT_GT(test::run_sweep(sweep), 20u);
}

}  // namespace
}  // namespace orvanel
