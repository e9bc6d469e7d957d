/*
 * Runs recovery, removal and folder creation over prepared folders and compares what is left on
 * disk. One rule runs through the ledger cases: a commit backup outranks the canonical file, while
 * other backups count only when the canonical file is missing. The sweeps repeat an operation with
 * a failure or a stop at each call and then recover again, so they show that no stop loses a
 * payload or brings a removed file back. The document recovery at the end follows a stricter rule
 * and restores only a lone backup with an exact name.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

#include "fault_file_system.hpp"
#include "orvanel/app/durable_file.hpp"

namespace orvanel {
namespace {

namespace fs = std::filesystem;
using test::Fault;
using test::FaultInjectingFileSystem;
using test::Primitive;
using test::read_text;
using test::snapshot_tree;
using test::TemporaryFolder;
using test::write_text;

constexpr std::string_view kKind = "ledger";

void set_mtime(const fs::path& file, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(DurableRecovery, SettlesEveryShapeOfLeftoverFiles) {
  struct File {
    std::string name;
    std::string content;
    // One fixed time serves the cases where age plays no part, so the result does not depend on
    // when the files were written.
    std::time_t mtime = 1'600'000'000;
  };
  struct Case {
    const char* name;
    std::vector<File> files;
    std::string expected_canonical;  // empty: no canonical file
    // Compared in the order snapshot_tree yields, so names with a leading dot stand before
    // ledger.json.
    std::vector<std::string> expected_names;
  };
  // The sort of backup is decided before its age: the replacement backup from 1'000 wins over the
  // legacy one from 2'000'000'000. Among legacy backups the age decides, so b at 3'000 beats a at
  // 1'000 and c at 2'000. In .ledger.bak one dot both ends the prefix .ledger. and begins the
  // suffix .bak, and the name still counts.
  const Case cases[] = {
      {"commit backup beats the canonical content",
       {{"ledger.json", "old"}, {".ledger.commit.bak", "new"}},
       "new",
       {"ledger.json"}},
      {"commit backup alone is republished",
       {{".ledger.commit.bak", "new"}, {".ledger.replace.bak", "older"}},
       "new",
       {".ledger.replace.bak", "ledger.json"}},
      {"canonical present: only the replacement backup goes",
       {{"ledger.json", "current"}, {".ledger.replace.bak", "r"}, {".ledger.1.bak", "l"}},
       "current",
       {".ledger.1.bak", "ledger.json"}},
      {"replacement backup preferred over a newer legacy one",
       {{".ledger.replace.bak", "replace", 1'000}, {".ledger.9.bak", "legacy", 2'000'000'000}},
       "replace",
       {".ledger.9.bak", "ledger.json"}},
      {"newest legacy backup wins, the others stay",
       {{".ledger.a.bak", "a", 1'000}, {".ledger.b.bak", "b", 3'000}, {".ledger.c.bak", "c", 2'000}},
       "b",
       {".ledger.a.bak", ".ledger.c.bak", "ledger.json"}},
      {"the prefix and suffix may share the dot",
       {{".ledger.bak", "shared dot"}},
       "shared dot",
       {"ledger.json"}},
      {"other kinds, temporaries and plain names are no backups",
       {{".other.commit.bak", "x"}, {".ledger.canonical.0123.tmp", "t"}, {"ledger.bak", "y"}, {".ledgerx.bak", "z"}},
       "",
       {".ledger.canonical.0123.tmp", ".ledgerx.bak", ".other.commit.bak", "ledger.bak"}},
      {"nothing pending", {}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    for (const File& file : c.files) {
      write_text(folder.path() / file.name, file.content);
      // Set after the write, which would otherwise move the time to now.
      set_mtime(folder.path() / file.name, file.mtime);
    }
    PosixFileSystem posix;
    ASSERT_TRUE(durable::recover_interrupted_replace(posix, folder.path() / "ledger.json", kKind));
    if (c.expected_canonical.empty()) {
      EXPECT_FALSE(fs::exists(folder.path() / "ledger.json"));
    } else {
      EXPECT_EQ(read_text(folder.path() / "ledger.json"), c.expected_canonical);
    }
    // The full list of names shows both a file deleted by mistake and one left behind.
    std::vector<std::string> names;
    for (const auto& [name, content] : snapshot_tree(folder.path())) names.push_back(name);
    EXPECT_EQ(names, c.expected_names);
  }
}

TEST(DurableRecovery, LinksAndFoldersAsBackups) {
  TemporaryFolder folder;
  write_text(folder.path() / "target", "secret");
  // A link as a legacy backup is not followed and does not count.
  fs::create_symlink(folder.path() / "target", folder.path() / ".ledger.1.bak");
  PosixFileSystem posix;
  // Passing over the link counts as nothing pending, so the call succeeds without creating the
  // ledger.
  ASSERT_TRUE(durable::recover_interrupted_replace(posix, folder.path() / "ledger.json", kKind));
  EXPECT_FALSE(fs::exists(folder.path() / "ledger.json"));
  // A link or a folder as the commit backup is refused, never read through.
  fs::create_symlink(folder.path() / "target", folder.path() / ".ledger.commit.bak");
  // This time the call must fail instead of skipping the link: the commit name outranks all other
  // content, and treating it as absent would report a finished recovery with the commit unsettled.
  const Checked result = durable::recover_interrupted_replace(posix, folder.path() / "ledger.json", kKind);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "ledger_recovery_invalid");
  EXPECT_EQ(result.error().message, "Durable replacement backup '" + (folder.path() / ".ledger.commit.bak").native() +
                                        "' is not a regular file.");
  EXPECT_FALSE(fs::exists(folder.path() / "ledger.json"));
}

TEST(DurableRecovery, AMissingFolderIsANoOp) {
  TemporaryFolder folder;
  PosixFileSystem posix;
  ASSERT_TRUE(durable::recover_interrupted_replace(posix, folder.path() / "absent" / "ledger.json", kKind));
  EXPECT_TRUE(snapshot_tree(folder.path()).empty());
  // Removing a file that never existed succeeds.
  ASSERT_TRUE(durable::remove_committed_file(posix, folder.path() / "ledger.json", kKind));
}

TEST(DurableRecovery, RequiresCommitRecoveryLooksAtTheCodeEnd) {
  // The leading underscore belongs to the ending: commit_uncertain alone does not match, and
  // _commit_uncertain with nothing before it does. Text after the ending, as in
  // ledger_commit_uncertain_x, breaks the match.
  const std::pair<const char*, bool> cases[] = {
      {"ledger_commit_uncertain", true},          {"_commit_uncertain", true},
      {"ledger_commit_recovery_pending", true},   {"ledger_commit_uncertain_x", false},
      {"ledger_replace_failed", false},           {"commit_uncertain", false},
  };
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(durable::requires_commit_recovery(AppError::recoverable(code, "m")), expected) << code;
  }
}

TEST(DurableRecovery, RemovedFileNeverReturnsThroughItsBackup) {
  // A commit backup that survived its clean-up: the removal must take it
  // first, or a stop between the two deletes would bring the file back.
  auto fixture = [](const fs::path& root) {
    write_text(root / "data" / "ledger.json", "payload");
    write_text(root / "data" / ".ledger.commit.bak", "payload");
  };
  const std::size_t calls = test::run_sweep(test::Sweep<Checked>{
      .fixture = fixture,
      .operation = [](FileSystem& fs, const fs::path& root) {
        return durable::remove_committed_file(fs, root / "data" / "ledger.json", kKind);
      },
      .failed = [](const Checked& result, const test::TracedCall&, int error) {
        // A commit error describes the state of the commit rather than the system cause, so only
        // other errors are searched for it.
        if (result || durable::requires_commit_recovery(result.error())) return;
        EXPECT_THAT(result.error().message, ::testing::HasSubstr(os_error_cause(error)));
      },
      .reopen = [](FileSystem& fs, const fs::path& root) {
        // Taken before recovery, since afterwards it could no longer be told whether recovery
        // itself brought the file back.
        const bool removed = !fs::exists(root / "data" / "ledger.json");
        ASSERT_TRUE(durable::recover_interrupted_replace(fs, root / "data" / "ledger.json", kKind));
        if (removed) {
          EXPECT_FALSE(fs::exists(root / "data" / "ledger.json")) << "the removed file came back";
        }
      },
      .invariant = [](const fs::path& root) {
        if (fs::exists(root / "data" / "ledger.json")) {
          EXPECT_EQ(read_text(root / "data" / "ledger.json"), "payload");
        }
      },
  });
  EXPECT_GT(calls, 5u);

  TemporaryFolder folder;
  fixture(folder.path());
  PosixFileSystem posix;
  ASSERT_TRUE(durable::remove_committed_file(posix, folder.path() / "data" / "ledger.json", kKind));
  EXPECT_EQ(snapshot_tree(folder.path()).size(), 1u);  // data/ only
  FaultInjectingFileSystem failing;
  write_text(folder.path() / "data" / "ledger.json", "payload");
  // The pattern matches the canonical name but not .ledger.commit.bak, so only the delete of the
  // ledger itself fails. No error is given, and the message below shows that the default is EIO.
  failing.arm(Fault{.primitive = Primitive::unlink, .path_pattern = "ledger.json"});
  const Checked result = durable::remove_committed_file(failing, folder.path() / "data" / "ledger.json", kKind);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "ledger_replace_failed");
  EXPECT_EQ(result.error().message, "Unable to durably remove committed file '" +
                                        (folder.path() / "data" / "ledger.json").native() +
                                        "': Input/output error (os error 5)");
}

TEST(DurableRecovery, RecoverySurvivesAFailureOrAStopAtEveryCall) {
  const std::size_t calls = test::run_sweep(test::Sweep<Checked>{
      .fixture = [](const fs::path& root) {
        write_text(root / "data" / "ledger.json", "old");
        write_text(root / "data" / ".ledger.commit.bak", "new");
      },
      .operation = [](FileSystem& fs, const fs::path& root) {
        return durable::recover_interrupted_replace(fs, root / "data" / "ledger.json", kKind);
      },
      .failed = [](const Checked& result, const test::TracedCall&, int error) {
        if (result || durable::requires_commit_recovery(result.error())) return;
        EXPECT_THAT(result.error().message, ::testing::HasSubstr(os_error_cause(error)));
      },
      .reopen = [](FileSystem& fs, const fs::path& root) {
        // The backup is in place from the start, so unlike in a write there is no uncommitted
        // outcome: each stop must end in new.
        ASSERT_TRUE(durable::recover_interrupted_replace(fs, root / "data" / "ledger.json", kKind));
        EXPECT_EQ(read_text(root / "data" / "ledger.json"), "new");
        EXPECT_FALSE(fs::exists(root / "data" / ".ledger.commit.bak"));
      },
      .invariant = [](const fs::path& root) {
        // Read without an existence test: recovery has to swap the file in one step, and a moment
        // without a ledger would fail here.
        const std::string text = read_text(root / "data" / "ledger.json");
        EXPECT_TRUE(text == "old" || text == "new") << text;
      },
  });
  EXPECT_GT(calls, 8u);
}

TEST(DurableDirectory, CreatesDeepestFirstThenSyncsTheAncestor) {
  TemporaryFolder folder;
  FaultInjectingFileSystem fs;
  const fs::path deep = folder.path() / "a" / "b" / "c";
  ASSERT_TRUE(durable::ensure_directory_durable(fs, deep, kKind));
  EXPECT_TRUE(fs::is_directory(deep));
  std::vector<std::string> opened;
  // Opening a folder is the first half of syncing it, so the opens tell which folders were synced
  // and in what order.
  for (const auto& call : fs.trace()) {
    if (call.primitive == Primitive::open_directory) opened.push_back(call.path);
  }
  // Three folders are new, and the existing one above them is synced last because it gained the
  // entry for a.
  EXPECT_EQ(opened, (std::vector<std::string>{deep.native(), (folder.path() / "a" / "b").native(),
                                              (folder.path() / "a").native(), folder.path().native()}));

  // A second instance starts with an empty trace. For a folder that exists, the folder and its
  // parent are still synced, which also covers one that was created earlier but never synced.
  FaultInjectingFileSystem again;
  ASSERT_TRUE(durable::ensure_directory_durable(again, deep, kKind));
  opened.clear();
  for (const auto& call : again.trace()) {
    if (call.primitive == Primitive::open_directory) opened.push_back(call.path);
    EXPECT_NE(call.primitive, Primitive::mkdir);
  }
  EXPECT_EQ(opened, (std::vector<std::string>{deep.native(), (folder.path() / "a" / "b").native()}));

  write_text(folder.path() / "file", "x");
  // The error names the file that blocks the way, not the deeper folder that was asked for.
  const Checked blocked = durable::ensure_directory_durable(again, folder.path() / "file" / "sub", kKind);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().code, "ledger_directory_invalid");
  EXPECT_EQ(blocked.error().message, "Durable directory path '" + (folder.path() / "file").native() +
                                         "' is not a directory.");

  FaultInjectingFileSystem failing;
  failing.arm(Fault{.primitive = Primitive::sync, .error = EIO});
  const Checked unsynced = durable::ensure_directory_durable(failing, folder.path() / "new", kKind);
  ASSERT_FALSE(unsynced.has_value());
  EXPECT_EQ(unsynced.error().message, "Unable to sync created output directory '" + (folder.path() / "new").native() +
                                          "': Input/output error (os error 5)");
}

TEST(DocumentRecovery, RestoresOnlyALoneBackupOfTheExactShape) {
  // Exactly 32 digits, with both letter cases in use.
  const std::string hex = "0123456789abcdef0123456789ABCDEF";
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool restored;
    // Empty when the call must succeed, even if it restores nothing.
    std::string error;
  };
  // Each refused name breaks one condition. Dropping the first digit leaves 31, adding a 0 gives
  // 33, and the g and the byte 0xff each take the place of one digit so that the length stays at
  // 32.
  const Case cases[] = {
      {"one backup, upper-case digits too", {"project." + hex + ".bak"}, true, ""},
      {"31 digits", {"project." + hex.substr(1) + ".bak"}, false, ""},
      {"33 digits", {"project." + hex + "0.bak"}, false, ""},
      {"a letter outside hex", {"project." + hex.substr(1) + "g.bak"}, false, ""},
      {"another prefix", {"recipe." + hex + ".bak"}, false, ""},
      {"two backups",
       {"project." + hex + ".bak", "project." + std::string(32, 'a') + ".bak"},
       false,
       "Multiple interrupted document backups need manual recovery"},
      {"a name that is not UTF-8", {"project." + hex.substr(0, 31) + "\xff.bak"}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    for (const std::string& name : c.files) write_text(folder.path() / name, "backup " + name);
    const auto before = snapshot_tree(folder.path());
    PosixFileSystem posix;
    const OsStatus result = durable::recover_interrupted_document_save(posix, folder.path() / "project.json", "project");
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text(), c.error);
      // With two candidates nothing is chosen or moved; both stay as they were.
      EXPECT_EQ(snapshot_tree(folder.path()), before);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(fs::exists(folder.path() / "project.json"), c.restored);
    if (c.restored) {
      EXPECT_EQ(read_text(folder.path() / "project.json"), "backup " + c.files[0]);
    } else {
      // A name of the wrong shape is no error, but the file must stay untouched.
      EXPECT_EQ(snapshot_tree(folder.path()), before);
    }
  }
  // With the document present nothing is touched, whatever lies beside it.
  TemporaryFolder folder;
  write_text(folder.path() / "project.json", "current");
  write_text(folder.path() / ("project." + hex + ".bak"), "old");
  FaultInjectingFileSystem fs;
  ASSERT_TRUE(durable::recover_interrupted_document_save(fs, folder.path() / "project.json", "project"));
  // The single call is enough to find the document present, so the folder is not even listed.
  EXPECT_EQ(fs.trace().size(), 1u);
  EXPECT_EQ(read_text(folder.path() / "project.json"), "current");
}

}  // namespace
}  // namespace orvanel
