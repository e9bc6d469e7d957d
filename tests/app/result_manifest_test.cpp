/*
 * Drives the recording, reading and verifying of result_manifest.json against real folders in a
 * temporary root. Most tests build the same three-file folder, record some of it, disturb a file,
 * the manifest or a path, and then compare the error or the exact manifest text with one built by
 * hand. Recording comes first where a test needs an earlier manifest, because a new recording
 * checks and keeps the entries that are already there. PosixFileSystem does the work on disk, a
 * fault-injecting file system stands in where a call must fail, and the last test sweeps such
 * failures over a whole recording.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fault_file_system.hpp"
#include "orvanel/app/durable_file.hpp"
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
using test::snapshot_tree;
using test::TemporaryFolder;
using test::write_text;

// Also used as an entry name below, to show that a manifest may not list itself.
const std::string kManifest = "result_manifest.json";

// Gives the expected error for a refusal by the manifest rules. Failures of the system are
// expected through ha::io instead, so the two kinds stay distinct in the tables.
AppError invalid(std::string_view message) {
  return AppError::recoverable("historical_archive_invalid", std::string(message));
}

// Builds the exact bytes a recording must produce, so indentation and the final newline count.
// Entries keep the order given, so callers list them already sorted, and names are inserted
// without JSON escaping, so they must need none. Other schema numbers serve the refusal tests.
std::string manifest_text(const std::vector<std::pair<std::string, std::string>>& files, int schema = 1) {
  std::string text = "{\n  \"schemaVersion\": " + std::to_string(schema) + ",\n  \"files\": [";
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The separator goes before an entry, so the last one has no comma after it: two files give a
    // newline, an object, a comma with newline, an object.
    text += i == 0 ? "\n" : ",\n";
    text += "    {\n      \"name\": \"" + files[i].first + "\",\n      \"sha256\": \"" + files[i].second + "\"\n    }";
  }
  // An empty list closes on its own line as [], while a filled one puts the bracket on a new line.
  text += files.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return text;
}

// A result folder holding three small files and no manifest.
fs::path result_folder(const fs::path& root) {
  const fs::path folder = root / "result";
  fs::create_directories(folder);
  write_text(folder / "a.json", "alpha");
  write_text(folder / "b.csv", "beta");
  write_text(folder / "c.jpg", "gamma");
  return folder;
}

TEST(ResultManifest, SafeNameRefusesEverythingButPlainNames) {
  // The accented and control cases are UTF-8 bytes. U+009F is C2 9F and U+00A0 is C2 A0, so they
  // test both sides of the end of the control range. The literal before "b" is split because b is
  // a hex digit and would otherwise be read as part of the escape.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"result.json", true},
      {"Prüfung bericht.pdf", true},
      {"a\xc2\xa0" "b", true},       // U+00A0 is no control
      {"", false},
      {".hidden", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"c:d", false},
      {"tab\there", false},
      {"del\x7f", false},
      {"c1\xc2\x85", false},          // U+0085
      {"c1\xc2\x9f" "x", false},      // U+009F
  };
  for (const auto& [name, plain] : cases) {
    SCOPED_TRACE(name);
    const Checked result = ha::safe_name(name);
    EXPECT_EQ(result.has_value(), plain);
    // error() may be read only from a failed result; a wrongly accepted name has already been
    // reported by the check above.
    if (!plain && !result) {
      EXPECT_EQ(result.error(), invalid(ha::kNameNotPlain));
    }
  }
}

TEST(ResultManifest, ReportNamesTakeTheLastComponentInKeyOrder) {
  // The fields are filled in another order than the one expected back, so the order must come from
  // the receipt's keys. The trailing slash and the trailing "/." must not hide the last component:
  // "table.csv/." still gives table.csv.
  ReportArtifactReceipt receipt;
  receipt.result_json_path = "/r/inspection-1-abcdef01/result.json";
  receipt.pdf_path = "/r/inspection-1-abcdef01/report.pdf/";
  receipt.csv_path = "/r/inspection-1-abcdef01/table.csv/.";
  receipt.current_raw_image_path = "current.jpg";
  EXPECT_EQ(ha::report_names(receipt),
            (std::vector<std::string>{"result.json", "current.jpg", "table.csv", "report.pdf"}));

  // The first five paths have no file name to take, and the last one is not valid UTF-8.
  for (const std::string& bad : std::vector<std::string>{"", "/", "/r/..", "..", ".", "/r/\xff.jpg"}) {
    SCOPED_TRACE(bad);
    ReportArtifactReceipt broken;
    // A good path stands beside the bad one, so a single bad path must fail the whole call and not
    // just drop out of the list.
    broken.result_json_path = "/r/result.json";
    broken.annotated_image_path = bad;
    EXPECT_EQ(ha::report_names(broken), fail(invalid(ha::kNoReportFileName)));
  }
}

TEST(ResultManifest, RecordingWritesSortedEntriesAndMergesReRecordings) {
  TemporaryFolder root;
  const fs::path folder = result_folder(root.path());
  PosixFileSystem posix;
  // The names are given as c, a and must be stored as a, c. b.csv lies in the folder but is not
  // named, so it stays out.
  ASSERT_TRUE(ha::record_bundle(posix, folder, std::vector<std::string>{"c.jpg", "a.json"}));
  EXPECT_EQ(read_text(folder / kManifest),
            manifest_text({{"a.json", sha256_of("alpha")}, {"c.jpg", sha256_of("gamma")}}));

  // Re-recording one file rehashes it, re-checks the other and adds the new one.
  write_text(folder / "c.jpg", "gamma 2");
  // The changed c.jpg is accepted because it is named here; a changed file that is only listed
  // earlier makes a recording fail. a.json is not named and must keep its entry, and the repeated
  // c.jpg must give one.
  ASSERT_TRUE(ha::record_bundle(posix, folder, std::vector<std::string>{"c.jpg", "b.csv", "c.jpg"}));
  EXPECT_EQ(read_text(folder / kManifest), manifest_text({{"a.json", sha256_of("alpha")},
                                                          {"b.csv", sha256_of("beta")},
                                                          {"c.jpg", sha256_of("gamma 2")}}));
  // A finished commit leaves no backup behind.
  EXPECT_FALSE(fs::exists(folder / ".result_manifest.commit.bak"));
  EXPECT_EQ(ha::verify_recorded_bundle(posix, folder), true);
}

TEST(ResultManifest, NamesAreSortedByBytesAndRepeatsRecordOnce) {
  TemporaryFolder root;
  const fs::path folder = result_folder(root.path());
  write_text(folder / "workflow_run_result.json", "run");
  write_text(folder / "inspection_result.json", "inspection");
  write_text(folder / "\xc3\xa9.txt", "e acute");
  write_text(folder / "Z.txt", "upper z");
  PosixFileSystem posix;
  // Byte order puts Z (5A) before i (69), w (77) and the accented letter (C3). A case-insensitive
  // order would move Z.txt behind inspection_result.json, and comparing bytes as signed values
  // would put the accented name first.
  ASSERT_TRUE(ha::record_bundle(posix, folder,
                                std::vector<std::string>{"workflow_run_result.json", "\xc3\xa9.txt",
                                                         "inspection_result.json", "Z.txt",
                                                         "workflow_run_result.json"}));
  EXPECT_EQ(read_text(folder / kManifest), manifest_text({{"Z.txt", sha256_of("upper z")},
                                                          {"inspection_result.json", sha256_of("inspection")},
                                                          {"workflow_run_result.json", sha256_of("run")},
                                                          {"\xc3\xa9.txt", sha256_of("e acute")}}));
}

TEST(ResultManifest, AFailedRecordingWritesNothing) {
  struct Case {
    std::string what;
    // Runs after a.json has been recorded, so "earlier file" in the table means a.json.
    std::function<void(const fs::path& folder)> change;
    std::vector<std::string> names;
    AppError expected;
  };
  // Where an earlier file is at fault, the named b.csv is sound, so the failure must come from
  // checking the old entry. "alphA" has the length of "alpha", so a comparison of sizes would miss
  // the change. In the missing-file case a sound name comes first and must still not reach the
  // manifest.
  const std::vector<Case> cases = {
      {"earlier file deleted", [](const fs::path& f) { fs::remove(f / "a.json"); }, {"b.csv"},
       ha::io(OsError::from_errno(ENOENT))},
      {"earlier file changed", [](const fs::path& f) { write_text(f / "a.json", "alphA"); }, {"b.csv"},
       invalid(ha::kEarlierArtifactChanged)},
      {"named file missing", [](const fs::path&) {}, {"b.csv", "missing.txt"}, ha::io(OsError::from_errno(ENOENT))},
      {"name with a parent step", [](const fs::path&) {}, {"../a.json"}, invalid(ha::kNameNotPlain)},
      {"named file is a link", [](const fs::path& f) { fs::create_symlink("b.csv", f / "link.csv"); }, {"link.csv"},
       invalid(ha::kNotRegularFile)},
      {"nothing named, nothing earlier", [](const fs::path& f) { fs::remove(f / kManifest); }, {},
       invalid(ha::kNothingToRecord)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolder root;
    const fs::path folder = result_folder(root.path());
    PosixFileSystem posix;
    ASSERT_TRUE(ha::record_bundle(posix, folder, std::vector<std::string>{"a.json"}));
    c.change(folder);
    // Taken after the change, so any difference found later comes from the failed recording alone.
    const auto before = snapshot_tree(folder);
    EXPECT_EQ(ha::record_bundle(posix, folder, c.names), fail(c.expected));
    EXPECT_EQ(snapshot_tree(folder), before);
  }
}

TEST(ResultManifest, ReadingRefusesBadManifests) {
  const std::string good = sha256_of("alpha");
  std::string upper = good;
  // The cast matters because toupper is defined only for values of unsigned char and EOF, while
  // char may be negative.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string what;
    std::string manifest;
    // Passed to read_manifest. With true the listed files are hashed and compared; with false only
    // the manifest's own content is judged.
    bool verify;
    std::optional<AppError> expected;  // absent: reads
  };
  // The upper-case digest appears twice to separate the two modes: digests are compared as text,
  // so it fails against the file but reads when nothing is compared. The entries for the manifest
  // itself and for a hidden name are refused even without hashing.
  const std::vector<Case> cases = {
      {"well formed", manifest_text({{"a.json", good}}), true, std::nullopt},
      {"schema 2", manifest_text({{"a.json", good}}, 2), false, invalid(ha::kManifestUnsupported)},
      {"no files", manifest_text({}), false, invalid(ha::kManifestUnsupported)},
      {"upper-case digest", manifest_text({{"a.json", upper}}), true, invalid(ha::kArtifactChanged)},
      {"upper-case digest unverified", manifest_text({{"a.json", upper}}), false, std::nullopt},
      {"wrong digest", manifest_text({{"a.json", sha256_of("other")}}), true, invalid(ha::kArtifactChanged)},
      {"lists itself", manifest_text({{"a.json", good}, {kManifest, good}}), false, invalid(ha::kArtifactChanged)},
      {"hidden entry", manifest_text({{".a", good}}), false, invalid(ha::kNameNotPlain)},
      {"listed file missing", manifest_text({{"gone.json", good}}), true, ha::io(OsError::from_errno(ENOENT))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolder root;
    const fs::path folder = result_folder(root.path());
    write_text(folder / kManifest, c.manifest);
    PosixFileSystem posix;
    const auto read = ha::read_manifest(posix, folder, c.verify);
    if (c.expected) {
      EXPECT_EQ(read, fail(*c.expected));
    } else {
      // The streamed message is evaluated only if the check fails, so error() is not called on a
      // successful read.
      EXPECT_TRUE(read.has_value()) << read.error().message;
    }
  }
}

TEST(ResultManifest, AParseErrorBecomesTheMessage) {
  TemporaryFolder root;
  const fs::path folder = result_folder(root.path());
  // This is well-formed JSON that lacks the "files" key, so the failure lies in the expected
  // structure and not in the syntax.
  write_text(folder / kManifest, "{\"schemaVersion\": 1}");
  PosixFileSystem posix;
  const auto read = ha::read_manifest(posix, folder, false);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, "historical_archive_invalid");
  EXPECT_TRUE(read.error().is_recoverable);
  // Only the name of the missing key is required, which leaves the parser's wording free.
  EXPECT_THAT(read.error().message, ::testing::HasSubstr("files"));
  // A missing manifest is the system's text.
  fs::remove(folder / kManifest);
  EXPECT_EQ(ha::read_manifest(posix, folder, false), fail(ha::io(OsError::from_errno(ENOENT))));
}

TEST(ResultManifest, VerifyAnswersFalseOnlyWithoutAManifest) {
  TemporaryFolder root;
  const fs::path folder = result_folder(root.path());
  PosixFileSystem posix;
  // No manifest has been recorded yet, which is an answer and not an error. The later steps show
  // the other outcomes: true for matching files and an error for a changed one.
  EXPECT_EQ(ha::verify_recorded_bundle(posix, folder), false);
  ASSERT_TRUE(ha::record_bundle(posix, folder, std::vector<std::string>{"a.json"}));
  EXPECT_EQ(ha::verify_recorded_bundle(posix, folder), true);
  write_text(folder / "a.json", "alphA");
  EXPECT_EQ(ha::verify_recorded_bundle(posix, folder), fail(invalid(ha::kArtifactChanged)));
  // A manifest that cannot be looked at is not a missing one: the changed
  // file is not passed over.
  FaultInjectingFileSystem faulty;
  faulty.arm(Fault{.primitive = Primitive::lstat, .path_pattern = "/" + kManifest});
  EXPECT_EQ(ha::verify_recorded_bundle(faulty, folder), fail(ha::io(OsError::from_errno(EIO))));
  // Without this check the test could pass for another reason if the lstat call were no longer
  // made.
  EXPECT_TRUE(faulty.fired());
}

TEST(ResultManifest, ASymbolicLinkIsRefusedWhereverItStands) {
  struct Case {
    std::string what;
    // Each plant keeps the rest of the folder valid, so the link itself must be the cause of the
    // refusal.
    std::function<fs::path(const fs::path& root, const fs::path& folder)> plant;  // gives the folder to use
    AppError expected;
  };
  const std::vector<Case> cases = {
      {"folder",
       [](const fs::path& r, const fs::path& f) {
         // The link leads to the real folder with a matching manifest, so following it would
         // verify.
         fs::create_directory_symlink(f, r / "linked");
         return r / "linked";
       },
       invalid(ha::kNotRegularDirectory)},
      {"manifest",
       [](const fs::path& r, const fs::path& f) {
         // The manifest keeps its content outside the folder; reading through the link would find
         // nothing wrong.
         fs::rename(f / kManifest, r / "elsewhere.json");
         fs::create_symlink(r / "elsewhere.json", f / kManifest);
         return f;
       },
       invalid(ha::kManifestNotRegular)},
      {"commit backup",
       [](const fs::path& r, const fs::path& f) {
         // The target does not exist. A test that follows links would report the backup as absent,
         // so the link itself has to be looked at.
         fs::create_symlink(r / "nowhere", f / ".result_manifest.commit.bak");
         return f;
       },
       invalid(ha::kManifestNotRegular)},
      {"replace backup",
       [](const fs::path&, const fs::path& f) {
         fs::create_symlink(f / kManifest, f / ".result_manifest.replace.bak");
         return f;
       },
       invalid(ha::kManifestNotRegular)},
      {"listed file",
       [](const fs::path& r, const fs::path& f) {
         // The digest would still match through the link, so hashing alone cannot detect this
         // case.
         fs::rename(f / "a.json", r / "a.json");
         fs::create_symlink(r / "a.json", f / "a.json");
         return f;
       },
       invalid(ha::kNotRegularFile)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolder root;
    const fs::path folder = result_folder(root.path());
    PosixFileSystem posix;
    ASSERT_TRUE(ha::record_bundle(posix, folder, std::vector<std::string>{"a.json"}));
    const fs::path used = c.plant(root.path(), folder);
    EXPECT_EQ(ha::verify_recorded_bundle(posix, used), fail(c.expected));
    // Recording names the untouched b.csv and must still give the same error as verifying, since
    // it checks the folder, the manifest, its backups and the earlier entry too.
    EXPECT_EQ(ha::record_bundle(posix, used, std::vector<std::string>{"b.csv"}), fail(c.expected));
  }
}

TEST(ResultManifest, AReportFolderWithAnInvalidUtf8PathIsRecorded) {
  TemporaryFolder root;
  const fs::path folder = root.path() / std::string("Bilder\xff") / "inspection-1700000000000-0123abcd";
  fs::create_directories(folder);
  write_text(folder / "result.json", "{}");
  write_text(folder / "report.pdf", "%PDF");
  ReportArtifactReceipt receipt;
  receipt.output_folder = display_path(folder);
  receipt.result_json_path = display_path(folder / "result.json");
  receipt.pdf_path = display_path(folder / "report.pdf");
  // Makes sure that the display form has lost the real path. The receipt's paths then do not lead
  // to the files, and recording must open them under the folder argument, taking only the names
  // from the receipt.
  ASSERT_NE(receipt.output_folder, folder.string());
  PosixFileSystem posix;
  ASSERT_TRUE(ha::record_report_bundle(posix, folder, receipt));
  EXPECT_EQ(read_text(folder / kManifest),
            manifest_text({{"report.pdf", sha256_of("%PDF")}, {"result.json", sha256_of("{}")}}));
}

TEST(ResultManifest, AWorkflowBundleListsItsResultFiles) {
  TemporaryFolder root;
  const fs::path folder = root.path() / "1700000000000_run";
  fs::create_directories(folder);
  for (const char* name : {"workflow_run_result.json", "inspection_result.json", "auto_measurement_result.json",
                           "report.pdf"}) {
    // Each file holds its own name, so every digest differs and a mix-up between entries would
    // show.
    write_text(folder / name, name);
  }
  WorkflowRunResult result;
  // The automatic measurement result is left unset although its file exists, so that file must
  // stay out of the manifest. inspection_result.json is also named by the receipt below and must
  // still be listed once.
  result.inspection_result = ReferenceInspectionResult{};
  result.report_artifacts = ReportArtifactReceipt{};
  result.report_artifacts->result_json_path = (folder / "inspection_result.json").string();
  result.report_artifacts->pdf_path = (folder / "report.pdf").string();
  PosixFileSystem posix;
  ASSERT_TRUE(ha::record_workflow_bundle(posix, folder, result, "workflow_run_result.json"));
  EXPECT_EQ(read_text(folder / kManifest), manifest_text({{"inspection_result.json", sha256_of("inspection_result.json")},
                                                          {"report.pdf", sha256_of("report.pdf")},
                                                          {"workflow_run_result.json",
                                                           sha256_of("workflow_run_result.json")}}));
}

// A manifest write stopped or failed at any call: the next read or write
// finds the old or the new manifest whole and no commit backup.
TEST(ResultManifest, AnInterruptedRecordingLeavesTheOldOrTheNewManifest) {
  const std::string old_manifest = manifest_text({{"a.json", sha256_of("alpha")}});
  const std::string new_manifest = manifest_text({{"a.json", sha256_of("alpha")}, {"b.csv", sha256_of("beta")}});
  // Both kinds of next access must cope with what an interruption left, so the whole sweep runs
  // once for each.
  for (const bool next_is_read : {true, false}) {
    SCOPED_TRACE(next_is_read ? "next access reads" : "next access records");
    test::Sweep<Checked> sweep;
    sweep.fixture = [&](const fs::path& root) {
      const fs::path folder = result_folder(root);
      // The old manifest is written directly, so the swept operation holds just the one recording
      // that adds b.csv.
      write_text(folder / kManifest, old_manifest);
    };
    sweep.operation = [](FileSystem& files, const fs::path& root) {
      return ha::record_bundle(files, root / "result", std::vector<std::string>{"b.csv"});
    };
    // Decides which answers are acceptable when a call fails. Success is allowed, an error that
    // asks for commit recovery carries its own message, and a failed inspecting call may be
    // reported in other words. Otherwise the message must contain the system's cause.
    sweep.failed = [](const Checked& result, const test::TracedCall& call, int error) {
      if (result) return;
      if (durable::requires_commit_recovery(result.error())) return;
      if (test::only_inspects(call)) return;
      EXPECT_THAT(result.error().message, ::testing::HasSubstr(os_error_cause(error)));
    };
    sweep.reopen = [next_is_read](FileSystem& files, const fs::path& root) {
      if (next_is_read) {
        // Reading with verification also hashes the listed files, so a manifest that is whole but
        // does not match them fails here.
        EXPECT_TRUE(ha::read_manifest(files, root / "result", true).has_value());
      } else {
        EXPECT_TRUE(ha::record_bundle(files, root / "result", std::vector<std::string>{"c.jpg"}).has_value());
      }
      EXPECT_FALSE(fs::exists(root / "result" / ".result_manifest.commit.bak"));
    };
    sweep.invariant = [&](const fs::path& root) {
      const fs::path folder = root / "result";
      const std::string text = read_text(folder / kManifest);
      const std::string newest =
          manifest_text({{"a.json", sha256_of("alpha")}, {"b.csv", sha256_of("beta")}, {"c.jpg", sha256_of("gamma")}});
      const std::string old_plus_c =
          manifest_text({{"a.json", sha256_of("alpha")}, {"c.jpg", sha256_of("gamma")}});
      // Allows the outcomes of both rounds. A next recording of c.jpg turns the old manifest into
      // a.json with c.jpg, and the new one into all three; a text cut short equals none of the
      // four.
      EXPECT_THAT(text, ::testing::AnyOf(old_manifest, new_manifest, newest, old_plus_c));
    };
    // A sweep that hardly covered anything would pass without proving much, so a minimum is
    // required of its result.
    EXPECT_GT(test::run_sweep(sweep), 10u);
  }
}

}  // namespace
}  // namespace orvanel
