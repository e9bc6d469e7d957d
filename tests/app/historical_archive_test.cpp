/*
 * Checks how recorded result folders are copied into an archive folder and how they are listed
 * with a creation time. The copy tests write a folder, record its manifest, read that manifest
 * back and pass it to copy_archive, then compare what stands on disk with the source. Fault
 * injecting file systems make chosen calls fail or stop, to show what a broken copy leaves behind.
 * The listing tests vary folder names, file times and birth times, because the creation time is
 * drawn from these.
 */
#include <set>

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
using test::snapshot_tree;
using test::TemporaryFolder;
using test::write_text;

// The code is the same for the refusals tested here, so the message is what tells them apart.
// Tests compare the whole error, wrapped in fail().
AppError invalid(std::string_view message) {
  return AppError::recoverable("historical_archive_invalid", std::string(message));
}

// A recorded result folder of three files.
fs::path recorded_folder(const fs::path& folder) {
  fs::create_directories(folder);
  write_text(folder / "result.json", "{\"ok\": true}\n");
  // The space after \xd8 ends the hex escape; a hex digit there would be read as part of it.
  write_text(folder / "current.jpg", "\xff\xd8 not quite a jpeg");
  write_text(folder / "report.pdf", "%PDF-1.7 three");
  PosixFileSystem posix;
  // Recording comes last, since the manifest describes files that must already be there. Tests
  // that need a mismatch change a file after this call.
  EXPECT_TRUE(ha::record_bundle(posix, folder, std::vector<std::string>{"result.json", "current.jpg", "report.pdf"}));
  return folder;
}

// A missing folder gives an empty list, so an emptiness check passes whether the copy never made
// the folder or cleaned it out. The names are sorted because directory_iterator promises no order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Picks the published copies by their prefix, in name order. Staging folders begin with a dot and
// are passed over here; has_staging() looks for those.
std::vector<fs::path> archive_folders(const fs::path& archives) {
  std::vector<fs::path> folders;
  for (const std::string& name : names_in(archives)) {
    if (name.starts_with("archive-")) folders.push_back(archives / name);
  }
  return folders;
}

bool has_staging(const fs::path& archives) {
  for (const std::string& name : names_in(archives)) {
    if (name.starts_with(".")) return true;
  }
  return false;
}

// Every archive copy in the folder reads with verification and equals the
// source: the same manifest and the same files.
void expect_archives_match(const fs::path& archives, const fs::path& source) {
  PosixFileSystem posix;
  const auto expected = ha::read_manifest(posix, source, true);
  ASSERT_TRUE(expected.has_value());
  // With no copies the loop body never runs and the check passes. A test that expects copies must
  // count them itself, as CopiesEveryListedFileAndTheManifest does.
  for (const fs::path& copy : archive_folders(archives)) {
    SCOPED_TRACE(copy.string());
    const auto manifest = ha::read_manifest(posix, copy, true);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
    EXPECT_EQ(*manifest, *expected);
    // The manifest is compared as text as well as by value, so a copy that wrote it anew with
    // other spacing would fail.
    EXPECT_EQ(read_text(copy / "result_manifest.json"), read_text(source / "result_manifest.json"));
    for (const auto& artifact : manifest->files) {
      EXPECT_EQ(read_text(copy / artifact.name), read_text(source / artifact.name));
    }
  }
}

TEST(ArchiveCopy, CopiesEveryListedFileAndTheManifest) {
  TemporaryFolder root;
  const fs::path source = recorded_folder(root.path() / "Inspections" / "inspection-1700000000000-0123abcd");
  const fs::path archives = root.path() / "Archives";
  PosixFileSystem posix;
  const auto manifest = ha::read_manifest(posix, source, false);
  ASSERT_TRUE(manifest.has_value());
  const auto before = snapshot_tree(source);
  // Taken before the first copy, so the time in the archive's name can't be earlier.
  const std::uint64_t start = unix_time_ms();
  const auto first = ha::copy_archive(posix, source, archives, *manifest);
  const auto second = ha::copy_archive(posix, source, archives, *manifest);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->file_count, 3u);
  // Copying the same source twice must give two archives, not replace the first.
  EXPECT_NE(first->output_folder, second->output_folder);

  const auto copies = archive_folders(archives);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_THAT(names_in(copies[0]),
              ::testing::ElementsAre("current.jpg", "report.pdf", "result.json", "result_manifest.json"));
  const std::string name = fs::path(first->output_folder).filename().string();
  EXPECT_EQ(first->output_folder, (archives / name).string());
  // "archive-{ms}-{uuid}"
  ASSERT_EQ(name.size(), std::string("archive-").size() + std::to_string(start).size() + 1 + 36);
  EXPECT_GE(std::stoull(name.substr(8, std::to_string(start).size())), start);
  EXPECT_EQ(name[8 + std::to_string(start).size()], '-');
  expect_archives_match(archives, source);
  EXPECT_FALSE(has_staging(archives));
  EXPECT_EQ(snapshot_tree(source), before);
}

TEST(ArchiveCopy, AChangedSourceIsNotArchived) {
  TemporaryFolder root;
  const fs::path source = recorded_folder(root.path() / "WorkflowRuns" / "1700000000000_run");
  const fs::path archives = root.path() / "Archives";
  PosixFileSystem posix;
  const auto manifest = ha::read_manifest(posix, source, false);
  ASSERT_TRUE(manifest.has_value());
  // The new text has the same 14 bytes in length as the old, so comparing sizes alone would not
  // show the change. The manifest was read before it and still describes the old content.
  write_text(source / "report.pdf", "%PDF-1.7 thref");
  EXPECT_EQ(ha::copy_archive(posix, source, archives, *manifest), fail(invalid(ha::kSourceChanged)));
  // Neither a published copy nor a staging folder may remain after the refusal.
  EXPECT_TRUE(names_in(archives).empty());
}

TEST(ArchiveCopy, AFailedSyncAfterPublishingWithdrawsTheCopy) {
  TemporaryFolder root;
  const fs::path source = recorded_folder(root.path() / "JobReports" / "job-1700000000000-0123abcd");
  const fs::path archives = root.path() / "Archives";
  PosixFileSystem posix;
  const auto manifest = ha::read_manifest(posix, source, false);
  ASSERT_TRUE(manifest.has_value());
  // The last folder sync of a copy is the one of "Archives" after the rename.
  std::size_t syncs = 0;
  {
    // A full copy is traced first to learn how many times it opens a directory. If it does so five
    // times, the fifth open is the one made to fail below.
    FaultInjectingFileSystem counting;
    ASSERT_TRUE(ha::copy_archive(counting, source, archives, *manifest));
    for (const auto& call : counting.trace()) syncs += call.primitive == Primitive::open_directory;
    // A directory that was opened for the last sync must also be closed, and nothing may follow.
    ASSERT_EQ(counting.trace().back().primitive, Primitive::close);
  }
  // The second run must start without the archive folder, as the counted one did, or its calls
  // could differ in number and the fault would hit another step.
  fs::remove_all(archives);
  FaultInjectingFileSystem failing;
  failing.arm(Fault{.nth = syncs, .primitive = Primitive::open_directory});
  EXPECT_EQ(ha::copy_archive(failing, source, archives, *manifest), fail(ha::io(OsError::from_errno(EIO))));
  // The rename had already made the copy visible when the sync failed, so an empty folder shows
  // that the published copy was taken back.
  EXPECT_TRUE(names_in(archives).empty());
}

TEST(ArchiveCopy, StaleStagingFoldersAreRemovedButNotThoseInFlight) {
  TemporaryFolder root;
  const fs::path source = recorded_folder(root.path() / "Measurements" / "measurement-1700000000000-0123abcd");
  const fs::path archives = root.path() / "Archives";
  const std::string stale = ".0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.tmp";
  const std::string in_flight = ".11111111-2222-4333-8444-555555555555.tmp";
  const std::vector<std::string> kept = {
      ".0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.tmp",  // upper case: not a staging name
      ".0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.tmp.x",
      "notes.tmp",
  };
  // The stale folder has a nested file, so removing it takes a recursive delete.
  fs::create_directories(archives / stale / "inner");
  write_text(archives / stale / "inner" / "half.json", "{");
  fs::create_directories(archives / in_flight);
  for (const std::string& name : kept) fs::create_directories(archives / name);
  write_text(root.path() / "target", "x");
  // The name fits the staging pattern, so only its being a link keeps it from removal. Following
  // the link would put the file outside the archive folder at risk.
  const std::string stale_link = ".99999999-2222-4333-8444-555555555555.tmp";
  fs::create_symlink(root.path() / "target", archives / stale_link);

  PosixFileSystem posix;
  const auto manifest = ha::read_manifest(posix, source, false);
  ASSERT_TRUE(manifest.has_value());
  // The uuid is registered bare, without the leading dot and the .tmp that its folder name
  // carries. The folder stays because of this entry, as its name looks just like the stale one's.
  ha::enter_copy_in_flight("11111111-2222-4333-8444-555555555555");
  ASSERT_TRUE(ha::copy_archive(posix, source, archives, *manifest));
  ha::leave_copy_in_flight("11111111-2222-4333-8444-555555555555");
  EXPECT_FALSE(fs::exists(archives / stale));
  EXPECT_TRUE(fs::exists(archives / in_flight));
  EXPECT_TRUE(fs::is_symlink(archives / stale_link));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(archives / name)) << name;
  EXPECT_EQ(read_text(root.path() / "target"), "x");
}

// Failed or stopped at any call, a copy never leaves a visible archive whose
// manifest does not verify, and never touches the source.
TEST(ArchiveCopy, AnInterruptedCopyNeverShowsAnUnverifiedArchive) {
  auto source_in = [](const fs::path& root) { return root / "Inspections" / "inspection-1700000000000-0123abcd"; };
  auto archives_in = [](const fs::path& root) { return root / "Archives"; };
  std::map<std::string, std::string> source_before;
  {
    // The snapshot comes from a separate root and is later compared with sources under other
    // roots, each built by the same helper from the same bytes.
    TemporaryFolder probe;
    source_before = snapshot_tree(recorded_folder(source_in(probe.path())));
  }
  std::set<fs::path> copied_again;
  // The sweep is given a fixture that builds the source, an operation to disturb, and checks for
  // afterwards. The lambdas take the root as a parameter because it can differ between runs.
  test::Sweep<Expected<HistoricalArchiveReceipt>> sweep;
  sweep.fixture = [&](const fs::path& root) { recorded_folder(source_in(root)); };
  sweep.operation = [&](FileSystem& files, const fs::path& root) {
    // The manifest is read through a plain file system, so the injected faults fall on the copy
    // alone.
    PosixFileSystem posix;
    const auto manifest = ha::read_manifest(posix, source_in(root), false);
    EXPECT_TRUE(manifest.has_value());
    auto result = ha::copy_archive(files, source_in(root), archives_in(root), *manifest);
    const auto* faulty = dynamic_cast<FaultInjectingFileSystem*>(&files);
    // After a fault that only failed one call the copy could still clean up, so neither staging
    // nor an archive may be left. After a stop it could not run on, and leftovers are left to the
    // reopen step.
    if (!result && faulty != nullptr && !faulty->stopped()) {
      EXPECT_FALSE(has_staging(archives_in(root)));
      EXPECT_TRUE(archive_folders(archives_in(root)).empty());
    }
    return result;
  };
  sweep.failed = [](const Expected<HistoricalArchiveReceipt>& result, const test::TracedCall&, int) {
    // A faulted call need not fail the copy, so success is accepted here. Where an error does come
    // back, it must be a recoverable one.
    if (!result) {
      EXPECT_TRUE(result.error().is_recoverable);
    }
  };
  sweep.reopen = [&](FileSystem& files, const fs::path& root) {
    // An archive that is visible after the interruption must verify before a new copy is made,
    // since the new one could hide a bad state.
    for (const fs::path& copy : archive_folders(archives_in(root))) {
      EXPECT_TRUE(ha::read_manifest(files, copy, true).has_value()) << copy;
    }
    // insert() reports false for a root seen before, so a repeated reopen checks the archives but
    // makes no further copy there.
    if (!copied_again.insert(root).second) return;
    const auto manifest = ha::read_manifest(files, source_in(root), false);
    ASSERT_TRUE(manifest.has_value());
    EXPECT_TRUE(ha::copy_archive(files, source_in(root), archives_in(root), *manifest).has_value());
    // The new copy also has to clear the staging folder that a stopped one left behind.
    EXPECT_FALSE(has_staging(archives_in(root)));
  };
  sweep.invariant = [&](const fs::path& root) {
    expect_archives_match(archives_in(root), source_in(root));
    EXPECT_EQ(snapshot_tree(source_in(root)), source_before);
  };
  // The lower bound keeps the test from passing when the sweep disturbs next to nothing.
  EXPECT_GT(test::run_sweep(sweep), 30u);
}

// The seconds count from the Unix epoch. They go through from_sys because the file clock may have
// another epoch.
void set_mtime(const fs::path& file, std::int64_t seconds) {
  fs::last_write_time(file, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

// A result folder recorded with files of the given modification times.
void recorded_with_times(const fs::path& folder, std::int64_t first, std::int64_t second) {
  fs::create_directories(folder);
  write_text(folder / "a.json", "a");
  write_text(folder / "b.json", "b");
  PosixFileSystem posix;
  ASSERT_TRUE(ha::record_bundle(posix, folder, std::vector<std::string>{"a.json", "b.json"}));
  // Times are set after the writes, which would reset them. The manifest keeps its real, recent
  // time, so the older of the two given times is the oldest in the folder.
  set_mtime(folder / "a.json", first);
  set_mtime(folder / "b.json", second);
}

TEST(ArchiveListing, ListsRecordedResultsNewestFirst) {
  TemporaryFolder root;
  const fs::path results = root.path() / "ORVANEL Studio";
  const fs::path workflows = results / "WorkflowRuns";
  // The name holds a time, so the file times of 1 and 2 seconds must not appear in the result.
  recorded_with_times(workflows / "1700000000005_line-3", 1, 2);
  recorded_with_times(workflows / "late", 1600000100, 1600000200);  // no time in the name
  fs::create_directories(workflows / "workflow_operations" / "op-1");
  write_text(workflows / "workflow_run_history.json", "[]\n");
  // A link to a good result is not listed, else the same result would show twice.
  fs::create_directory_symlink(workflows / "1700000000005_line-3", workflows / "1800000000000_linked");
  // A dot or an inner space in the part after the time keeps this folder and the next out of the
  // list, though both are properly recorded.
  recorded_with_times(workflows / "1800000000000_a.b", 1, 1);
  recorded_with_times(workflows / "1800000000000_a b", 1, 1);
  recorded_with_times(workflows / "  1650000000000_padded ", 1, 1);  // trimmed only for the check
  // Without a manifest, or with an unreadable one as below, a folder is left out and the listing
  // still succeeds.
  fs::create_directories(workflows / "1800000000000_empty");
  recorded_with_times(workflows / "1800000000000_broken", 1, 1);
  write_text(workflows / "1800000000000_broken" / "result_manifest.json", "{");
  recorded_with_times(results / "Measurements" / "measurement-1700000000003-0123abcd", 1, 1);
  recorded_with_times(results / "AutoMeasurements" / "auto-1700000000005", 1, 1);
  recorded_with_times(results / "AutoMeasurements" / "auto-1700000000005x", 1600000000, 1600000050);
  recorded_with_times(results / "JobReports" / "job-1700000000005-DEADbeef", 1, 1);
  // Twenty nines exceed the largest 64 bit value, about 1.8e19, so the digits can't serve as a
  // time. The oldest file gives 1500000000 s, or 1500000000000 ms.
  recorded_with_times(results / "JobReports" / "job-99999999999999999999-deadbeef", 1500000000, 1500000001);
  // Seven hex digits instead of eight miss the job pattern, so the file time is used here too.
  recorded_with_times(results / "JobReports" / "job-1700000000009-deadbee", 1400000000, 1400000001);

  FaultInjectingFileSystem files;
  // Birth times of folders made just now would differ in each run; hiding them makes the oldest
  // file time the fallback.
  files.hide_birth_times(true);
  // Only the workflow folder is passed in; the other kinds are found in folders beside it.
  const auto listed = ha::list_historical_archives(files, workflows);
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  using K = HistoricalResultKind;
  // Equal times keep the kind order; the padded name fails the workflow
  // pattern, so its oldest file gives the time.
  const std::vector<HistoricalArchiveItem> expected = {
      {K::Workflow, "1700000000005_line-3", 1700000000005},
      {K::AutoMeasurement, "auto-1700000000005", 1700000000005},
      {K::Job, "job-1700000000005-DEADbeef", 1700000000005},
      {K::Measurement, "measurement-1700000000003-0123abcd", 1700000000003},
      {K::Workflow, "late", 1600000100000},
      {K::AutoMeasurement, "auto-1700000000005x", 1600000000000},
      {K::Job, "job-99999999999999999999-deadbeef", 1500000000000},
      {K::Job, "job-1700000000009-deadbee", 1400000000000},
      {K::Workflow, "  1650000000000_padded ", 1000},
  };
  EXPECT_EQ(*listed, expected);
}

TEST(ArchiveListing, FailuresOfTheWholeListing) {
  TemporaryFolder root;
  const fs::path results = root.path() / "ORVANEL Studio";
  recorded_with_times(results / "WorkflowRuns" / "1700000000000_run", 1, 1);
  fs::create_directories(root.path() / "elsewhere");
  // A link in place of a whole kind's folder fails the listing, while a linked single result is
  // merely skipped.
  fs::create_directory_symlink(root.path() / "elsewhere", results / "Inspections");
  PosixFileSystem posix;
  EXPECT_EQ(ha::list_historical_archives(posix, results / "WorkflowRuns"), fail(invalid(ha::kNotRegularDirectory)));
  // The root has no folder above it in which the other kinds could be found.
  EXPECT_EQ(ha::list_historical_archives(posix, "/"), fail(invalid(ha::kStorageUnavailable)));

  // This removes the link and not its target, so the armed fault is the only cause of failure
  // left.
  fs::remove(results / "Inspections");
  FaultInjectingFileSystem failing;
  failing.arm(Fault{.primitive = Primitive::next_entry, .error = EIO});
  EXPECT_EQ(ha::list_historical_archives(failing, results / "WorkflowRuns"), fail(ha::io(OsError::from_errno(EIO))));
  // A listing that breaks off in the middle must still close the directories it opened.
  EXPECT_TRUE(failing.open_descriptors().empty());
}

TEST(ArchiveListing, CreationTimeComesFromTheBirthTimeAndStaysPut) {
  TemporaryFolder root;
  const fs::path results = root.path() / "ORVANEL Studio";
  const fs::path exports = results / "AutoMeasurements";
  AutoMeasurementExportRequest request{"Recipe", "Camera", fixtures::golden_batch()};
  PosixFileSystem posix;
  ASSERT_TRUE(file_exports::export_auto_measurement(posix, exports, request, AutoMeasurementExportFormat::Json));
  const fs::path folder = exports / "run-20261218-0001";
  // This makes the JSON file the oldest in the folder, far older than the folder itself. The
  // folder's name holds no time in milliseconds, so the two sources can be told apart.
  set_mtime(folder / "auto_measurement_result.json", 1600000000);

  FaultInjectingFileSystem without_birth;
  without_birth.hide_birth_times(true);
  const auto before = ha::list_historical_archives(without_birth, results / "WorkflowRuns");
  ASSERT_TRUE(before.has_value());
  ASSERT_EQ(before->size(), 1u);
  EXPECT_EQ(before->front().created_at_ms, 1600000000000u);
  // The second format rewrites the manifest; the time stays.
  ASSERT_TRUE(file_exports::export_auto_measurement(posix, exports, request, AutoMeasurementExportFormat::Csv));
  EXPECT_EQ(ha::list_historical_archives(without_birth, results / "WorkflowRuns"), before);

  const auto born = posix.birth_time(folder);
  ASSERT_TRUE(born.has_value());
  // A successful call can still hold no time, which is a trait of the file system and no failure.
  if (!*born) GTEST_SKIP() << "this file system records no birth time";
  const auto with_birth = ha::list_historical_archives(posix, results / "WorkflowRuns");
  ASSERT_TRUE(with_birth.has_value());
  ASSERT_EQ(with_birth->size(), 1u);
  // The birth time wins over the file time of 1600000000 s, although that is earlier.
  EXPECT_EQ(with_birth->front().created_at_ms, unix_ms_from_timespec((*born)->seconds, (*born)->nanoseconds));
}

}  // namespace
}  // namespace orvanel
