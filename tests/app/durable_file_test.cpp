/*
 * Checks the atomic write of one ledger file, and the recovery after an interrupted one, on real
 * temporary folders. Tests arm a fault-injecting file system at a chosen call, run the write, then
 * look at the error code, the canonical file and the commit backup beside it. The write renames
 * twice, first the backup into place and then the canonical file, so the outcome depends on which
 * rename or folder sync failed. Where a backup may be left over, recovery through a plain POSIX
 * file system must end with the new payload and no backup.
 */
#include "orvanel/app/durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fault_file_system.hpp"

namespace orvanel {
namespace {

namespace fs = std::filesystem;
using test::Fault;
using test::FaultAction;
using test::FaultInjectingFileSystem;
using test::Primitive;
using test::read_text;
using test::snapshot_tree;
using test::TemporaryFolder;
using test::write_text;
using ::testing::HasSubstr;

constexpr std::string_view kKind = "ledger";
// The two payloads differ in text and in length, so a cut or mixed file equals neither and the
// comparisons below notice it.
constexpr std::string_view kOld = "old payload\n";
constexpr std::string_view kNew = "the new payload, longer than the old one\n";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

fs::path canonical_in(const fs::path& root) { return root / "data" / "ledger.json"; }
fs::path commit_backup_in(const fs::path& root) { return root / "data" / ".ledger.commit.bak"; }

// What a failed call must leave in the error: the injected cause, unless the
// step's failure is one the layer ignores or settles by recovery.
void expect_cause_or_recovery(const Checked& result, int error) {
  // An injected fault may still end in success, as when only the backup's folder sync fails and
  // the canonical one is confirmed.
  if (result) return;
  if (durable::requires_commit_recovery(result.error())) return;
  EXPECT_THAT(result.error().code, ::testing::StartsWith("ledger_"));
  EXPECT_THAT(result.error().message, HasSubstr(os_error_cause(error)));
  EXPECT_TRUE(result.error().is_recoverable);
}

TEST(DurableFile, ErrorCauseAndDisplayPath) {
  EXPECT_EQ(os_error_cause(EIO), "Input/output error (os error 5)");
  EXPECT_EQ(os_error_cause(ENOSPC), "No space left on device (os error 28)");
  // The byte 0xff cannot occur in UTF-8 and is shown as U+FFFD, the bytes ef bf bd. The literals
  // are split because the hex escape would otherwise take the b as another digit.
  EXPECT_EQ(display_path(fs::path(std::string("a\xff" "b"))), "a\xef\xbf\xbd" "b");
}

TEST(DurableFile, RefusesAPathWithANulByteBeforeAnyCall) {
  PosixFileSystem posix;
  // The length 8 keeps the NUL inside the path. A C call would stop there and create /tmp/a
  // instead, so the path has to be refused before mkdir is reached.
  const auto made = posix.mkdir(fs::path(std::string("/tmp/a\0b", 8)));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().code, EINVAL);
}

TEST(DurableFile, PathsWithoutParentFailBeforeAnyFileWork) {
  FaultInjectingFileSystem fs;
  // The parent of "/" is "/" itself in std::filesystem, so a test for an empty parent alone would
  // let it pass.
  for (const fs::path& path : {fs::path(""), fs::path("/")}) {
    for (const Checked& result :
         {durable::write_bytes_atomic(fs, path, bytes_of(kNew), kKind), durable::recover_interrupted_replace(fs, path, kKind),
          durable::remove_committed_file(fs, path, kKind), durable::remove_directory_all_durable(fs, path, kKind)}) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code, "ledger_path_invalid");
      EXPECT_EQ(result.error().message, "Output '" + path.native() + "' has no parent directory.");
      EXPECT_FALSE(result.error().is_recoverable);
    }
  }
  // One trace covers both paths and all four functions, so an empty trace shows that none of them
  // reached the file system.
  EXPECT_TRUE(fs.trace().empty());
}

TEST(DurableFile, WritesTwoSyncedTemporariesAndSyncsTheFolderAfterEachRename) {
  TemporaryFolder folder;
  FaultInjectingFileSystem fs;
  const fs::path file = canonical_in(folder.path());
  ASSERT_TRUE(durable::write_bytes_atomic(fs, file, bytes_of(kNew), kKind));
  EXPECT_EQ(read_text(file), kNew);
  EXPECT_FALSE(fs::exists(commit_backup_in(folder.path())));
  EXPECT_EQ(snapshot_tree(folder.path()).size(), 2u);  // data/ and the file

  const auto& trace = fs.trace();
  std::vector<std::string> synced;
  int renames = 0;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].primitive == Primitive::sync) synced.push_back(trace[i].path);
    if (trace[i].primitive != Primitive::rename) continue;
    ++renames;
    // The trace writes a rename as source, arrow, target. The source must already be among the
    // synced paths, or a power cut could leave the new name pointing at incomplete content.
    const std::string from = trace[i].path.substr(0, trace[i].path.find(" -> "));
    EXPECT_NE(std::find(synced.begin(), synced.end(), from), synced.end()) << from << " renamed before its sync";
    ASSERT_LT(i + 2, trace.size());
    EXPECT_EQ(trace[i + 1].primitive, Primitive::open_directory);
    EXPECT_EQ(trace[i + 1].path, file.parent_path().native());
    EXPECT_EQ(trace[i + 2].primitive, Primitive::sync);
  }
  // Without this count a write that never renamed would pass the loop unchecked.
  EXPECT_EQ(renames, 2);
}

TEST(DurableFile, EveryDescriptorHeldOpenIsCloseOnExec) {
  TemporaryFolder folder;
  std::size_t checked = 0;
  // Each round runs a full write and inspects the descriptors at its nth sync. Once nth exceeds
  // the number of syncs the callback stays silent, fired remains false and the loop ends.
  for (std::size_t nth = 1;; ++nth) {
    FaultInjectingFileSystem fs;
    bool fired = false;
    fs.arm(Fault{.nth = nth, .primitive = Primitive::sync, .action = FaultAction::callback,
                 .callback = [&](const test::TracedCall&) {
                   fired = true;
                   for (const Descriptor fd : fs.open_descriptors()) {
                     ++checked;
                     EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
                   }
                 }});
    ASSERT_TRUE(durable::write_bytes_atomic(fs, canonical_in(folder.path()), bytes_of(kNew), kKind));
    if (!fired) break;
  }
  EXPECT_GT(checked, 4u);
}

TEST(DurableFile, UnconfirmedFolderSyncsAfterTheRenames) {
  // The folder exists, so the write first syncs it and its parent; the
  // folder is opened a 2nd time after the backup rename and a 3rd after the
  // canonical rename. An open that fails leaves the rename unconfirmed.
  struct Case {
    const char* name;
    // first and times choose the failing opens: 3 and 1 fail only the third, 2 and 2 fail the
    // second and third.
    std::size_t first;
    std::size_t times;
    std::string expected_code;  // empty: success
    bool backup_kept;
  };
  const Case cases[] = {
      {"canonical unconfirmed, backup confirmed", 3, 1, "", true},
      {"both unconfirmed", 2, 2, "ledger_commit_uncertain", true},
      {"backup unconfirmed only", 2, 1, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    const fs::path file = canonical_in(folder.path());
    write_text(file, kOld);
    FaultInjectingFileSystem fs;
    fs.arm(Fault{.nth = c.first, .times = c.times, .primitive = Primitive::open_directory,
                 .path_pattern = file.parent_path().native()});
    const Checked result = durable::write_bytes_atomic(fs, file, bytes_of(kNew), kKind);
    if (c.expected_code.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code, c.expected_code);
      EXPECT_EQ(result.error().message,
                "The durable commit outcome for '" + file.native() +
                    "' is uncertain. Neither the canonical name nor its recovery backup has a confirmed durable "
                    "directory entry. Rollback and retry are blocked until recovery confirms one authoritative name.");
      EXPECT_TRUE(durable::requires_commit_recovery(result.error()));
    }
    // Both renames took place in each case; only their durability is in doubt, so the new payload
    // is readable at once.
    EXPECT_EQ(read_text(file), kNew);
    // The backup goes only after the canonical name is confirmed, since until then it may be the
    // one durable copy.
    EXPECT_EQ(fs::exists(commit_backup_in(folder.path())), c.backup_kept);
    PosixFileSystem clean;
    ASSERT_TRUE(durable::recover_interrupted_replace(clean, file, kKind));
    EXPECT_EQ(read_text(file), kNew);
    EXPECT_FALSE(fs::exists(commit_backup_in(folder.path())));
  }
}

TEST(DurableFile, FailedCanonicalRenameIsPendingOrUncertainByTheBackup) {
  for (const bool backup_unconfirmed : {false, true}) {
    TemporaryFolder folder;
    const fs::path file = canonical_in(folder.path());
    write_text(file, kOld);
    FaultInjectingFileSystem fs;
    fs.arm(Fault{.nth = 2, .primitive = Primitive::rename});
    // The folder's 2nd open is its sync after the backup rename.
    if (backup_unconfirmed) {
      fs.also_arm(Fault{.nth = 2, .primitive = Primitive::open_directory, .path_pattern = file.parent_path().native()});
    }
    const Checked result = durable::write_bytes_atomic(fs, file, bytes_of(kNew), kKind);
    ASSERT_FALSE(result.has_value());
    // With a confirmed backup the new payload is durable and merely unpublished, hence pending;
    // without it neither name is certain.
    EXPECT_EQ(result.error().code, backup_unconfirmed ? "ledger_commit_uncertain" : "ledger_commit_recovery_pending");
    if (!backup_unconfirmed) {
      EXPECT_EQ(result.error().message,
                "The new payload for '" + file.native() +
                    "' is durably committed in its recovery backup, but the canonical name could not be published. "
                    "Retry recovery before treating the operation as complete.");
    }
    EXPECT_EQ(read_text(file), kOld);
    EXPECT_EQ(read_text(commit_backup_in(folder.path())), kNew);
    PosixFileSystem clean;
    ASSERT_TRUE(durable::recover_interrupted_replace(clean, file, kKind));
    EXPECT_EQ(read_text(file), kNew);
    EXPECT_FALSE(fs::exists(commit_backup_in(folder.path())));
  }
}

// Describes one scenario for run_sweep. The lambdas capture replacing by value because they run
// after this function has returned.
test::Sweep<Checked> write_sweep(bool replacing) {
  return test::Sweep<Checked>{
      .fixture = [replacing](const fs::path& root) {
        fs::create_directories(root / "data");
        if (replacing) write_text(canonical_in(root), kOld);
        write_text(root / "data" / "neighbour.json", "neighbour");
      },
      .operation = [](FileSystem& fs, const fs::path& root) {
        return durable::write_bytes_atomic(fs, canonical_in(root), bytes_of(kNew), kKind);
      },
      .failed = [](const Checked& result, const test::TracedCall&, int error) { expect_cause_or_recovery(result, error); },
      .reopen = [](FileSystem& fs, const fs::path& root) {
        // Read before recovery runs, because recovery removes the backup and may rewrite the
        // canonical file. Either sign of the new payload means that recovery must not fall back to
        // the old one.
        const bool committed = fs::exists(commit_backup_in(root)) || (fs::exists(canonical_in(root)) &&
                                                                     read_text(canonical_in(root)) == kNew);
        ASSERT_TRUE(durable::recover_interrupted_replace(fs, canonical_in(root), kKind));
        EXPECT_FALSE(fs::exists(commit_backup_in(root))) << "a confirmed recovery keeps no backup";
        if (committed) {
          EXPECT_EQ(read_text(canonical_in(root)), kNew);
        }
      },
      .invariant = [replacing](const fs::path& root) {
        const fs::path file = canonical_in(root);
        // A new file may be absent after a stop, but a file that exists must hold one whole
        // payload. A replaced file may never vanish, as the rename swaps it in one step.
        if (fs::exists(file)) {
          const std::string text = read_text(file);
          EXPECT_TRUE(text == kOld || text == kNew) << text;
          if (!replacing) {
            EXPECT_EQ(text, kNew);
          }
        } else {
          EXPECT_FALSE(replacing) << "the replaced file went missing";
        }
        EXPECT_EQ(read_text(root / "data" / "neighbour.json"), "neighbour");
      },
  };
}

TEST(DurableFile, WriteSurvivesAFailureOrAStopAtEveryCall) {
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "creating");
    EXPECT_GT(test::run_sweep(write_sweep(replacing)), 15u);
  }
}

}  // namespace
}  // namespace orvanel
