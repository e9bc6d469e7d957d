/*
 * Checks durable::replace_document, which saves a text by writing and syncing a temporary file,
 * renaming the old document to a backup, renaming the temporary file into place and removing the
 * backup. A caller's preparation runs before the write and its result is handed to a completion
 * once the save succeeds; FakeTransaction records which of the two ends it met. Injected faults
 * hit single steps to check error codes, messages and clean-up, and a final sweep checks that the
 * document stays whole whichever call fails. recover_interrupted_document_save is the other half:
 * it brings back a backup that a failed swap left behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fault_file_system.hpp"
#include "orvanel/app/durable_file.hpp"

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

// Stands for the reference mirror's transaction: it notes whether it was
// committed or dropped uncommitted.
struct Outcome {
  // Both counts are written through the pointer in FakeTransaction, so an Outcome must outlive the
  // save. They add up when one Outcome serves several saves.
  int committed = 0;
  int rolled_back = 0;
};
class FakeTransaction {
 public:
  explicit FakeTransaction(Outcome* outcome) : outcome_(outcome) {}
  // Empties the source, so that of all the objects a transaction is moved through only the last
  // one counts, and it counts once.
  FakeTransaction(FakeTransaction&& other) noexcept : outcome_(std::exchange(other.outcome_, nullptr)) {}
  FakeTransaction& operator=(FakeTransaction&&) = delete;
  // A null pointer means moved from or already committed, and neither is a rollback.
  ~FakeTransaction() {
    if (outcome_ != nullptr) ++outcome_->rolled_back;
  }
  // Clears the pointer before counting, so the destructor that follows adds no rollback. It may be
  // called only once and not on a moved-from object, as the pointer is used unchecked.
  void commit() { ++std::exchange(outcome_, nullptr)->committed; }

 private:
  Outcome* outcome_;
};

// "project" goes into the error codes and "Line A" into some messages, which the tests below spell
// out. The parameter fs hides the namespace alias of that name except before ::, where variables
// are ignored, so fs::path still works.
durable::DocumentStatus replace(FileSystem& fs, const fs::path& document, std::string_view text, Outcome* outcome) {
  return durable::replace_document(
      fs, document, "project", "Line A", text,
      [&]() -> std::expected<FakeTransaction, durable::DocumentFailure> { return FakeTransaction(outcome); },
      [](FakeTransaction&& transaction) { transaction.commit(); });
}

// Folders are listed too, with paths relative to the given one, as in "p1" and "p1/project.json".
// A forgotten temporary or backup file would therefore show up.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& [name, content] : snapshot_tree(folder)) names.push_back(name);
  return names;
}

TEST(DocumentReplace, WritesTheTextAndOneNewlineThenCommits) {
  TemporaryFolder folder;
  const fs::path document = folder.path() / "p1" / "project.json";
  PosixFileSystem posix;
  Outcome outcome;
  // The first save has to create p1 and the document, the second replaces an existing one, so both
  // routes are taken.
  ASSERT_TRUE(replace(posix, document, "{\"a\": 1}", &outcome));
  EXPECT_EQ(read_text(document), "{\"a\": 1}\n");
  ASSERT_TRUE(replace(posix, document, "{\"a\": 2}", &outcome));
  EXPECT_EQ(read_text(document), "{\"a\": 2}\n");
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"p1", "p1/project.json"}));
  EXPECT_EQ(outcome.committed, 2);
  EXPECT_EQ(outcome.rolled_back, 0);
}

TEST(DocumentReplace, TheTraceSyncsTheTemporaryFileBeforeItsRenameAndNoFolder) {
  TemporaryFolder folder;
  const fs::path document = folder.path() / "project.json";
  // An existing document is needed here, since without one there is nothing to stage as a backup.
  write_text(document, "old\n");
  FaultInjectingFileSystem traced;
  Outcome outcome;
  ASSERT_TRUE(replace(traced, document, "new", &outcome));
  std::vector<std::string> steps;
  for (const test::TracedCall& call : traced.trace()) {
    EXPECT_NE(call.primitive, Primitive::open_directory) << "the protocol syncs no folder";
    // Temporary names contain random digits, so each path is reduced to the part it plays before
    // the steps are compared.
    const auto role = [](const std::string& path) -> std::string {
      const std::string name = fs::path(path).filename().native();
      return name == "project.json" ? "document" : name.ends_with(".tmp") ? "temporary" : name.ends_with(".bak") ? "backup" : name;
    };
    std::string step = std::string(test::primitive_name(call.primitive)) + " ";
    // A rename is traced as one string, "from -> to". The arrow with its spaces is four characters
    // long, hence the 4: "/t/project.json -> /t/x.bak" becomes "document -> backup".
    if (const auto arrow = call.path.find(" -> "); arrow != std::string::npos) {
      step += role(call.path.substr(0, arrow)) + " -> " + role(call.path.substr(arrow + 4));
    } else {
      step += role(call.path);
    }
    steps.push_back(step);
  }
  EXPECT_THAT(steps, ::testing::IsSupersetOf({"create_exclusive temporary", "write temporary", "sync temporary"}));
  // A step that is missing gets the position steps.size().
  const auto at = [&](const std::string& step) { return std::find(steps.begin(), steps.end(), step) - steps.begin(); };
  EXPECT_LT(at("sync temporary"), at("rename document -> backup"));
  EXPECT_LT(at("rename document -> backup"), at("rename temporary -> document"));
  EXPECT_LT(at("rename temporary -> document"), at("unlink backup"));
  // This last check also proves the ones before it: the backup's unlink was found, and the syncs
  // and renames lie below it, so they were found as well.
  EXPECT_LT(at("unlink backup"), static_cast<std::ptrdiff_t>(steps.size()));
}

TEST(DocumentReplace, TheBufferSizeDecidesWhichStepReportsAFailedWrite) {
  struct Case {
    std::size_t length;
    const char* code;
    const char* message_start;
  };
  // Text and newline pass through a buffer, so the error shows at the step that first empties it.
  // 8193 characters overflow while the text goes in. 8192 are still accepted and the newline after
  // them brings the error. 100 and the newline fit, and reach the file only at the flush.
  const Case cases[] = {
      {8193, "project_json_write_failed", "Unable to serialize project 'Line A': "},
      {8192, "project_write_failed", "Unable to finish temporary file '"},
      {100, "project_write_failed", "Unable to flush temporary file '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    TemporaryFolder folder;
    const fs::path document = folder.path() / "project.json";
    write_text(document, "old\n");
    FaultInjectingFileSystem failing;
    failing.arm(Fault{.primitive = Primitive::write, .error = ENOSPC});
    Outcome outcome;
    const auto result = replace(failing, document, std::string(c.length, 'x'), &outcome);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_THAT(result.error().message, ::testing::StartsWith(c.message_start));
    EXPECT_THAT(result.error().message, ::testing::EndsWith("No space left on device (os error 28)"));
    // The preparation had already run when the write failed, so its transaction must be dropped
    // uncommitted.
    EXPECT_EQ(outcome.rolled_back, 1);
    EXPECT_EQ(outcome.committed, 0);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"project.json"});
    EXPECT_EQ(read_text(document), "old\n");
  }
}

TEST(DocumentReplace, EachStepFailsWithItsCodeActionAndPath) {
  struct Case {
    const char* name;
    // The cases set no error, and the messages expected below show what is then injected: error 5,
    // an input/output error.
    Fault fault;
    bool existing;
    const char* code;
    const char* action;     // "Unable to {action} '{shown}': ..."
    const char* shown;      // "folder", "temporary" or "document"
  };
  // "publish" and "stage" both fail the first rename, and existing decides which one that is.
  // Without a document it is temporary to document; with one it is document to backup.
  const Case cases[] = {
      {"folder", {.primitive = Primitive::mkdir}, false, "project_directory_failed", "create directory", "folder"},
      {"create", {.primitive = Primitive::create_exclusive}, true, "project_write_failed", "create temporary file",
       "temporary"},
      {"sync", {.primitive = Primitive::sync}, true, "project_write_failed", "sync temporary file", "temporary"},
      {"publish", {.primitive = Primitive::rename}, false, "project_write_failed", "publish project file",
       "document"},
      {"stage", {.primitive = Primitive::rename}, true, "project_replace_failed", "stage existing project",
       "document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    const fs::path document = folder.path() / "p1" / "project.json";
    if (c.existing) write_text(document, "old\n");
    FaultInjectingFileSystem failing;
    failing.arm(c.fault);
    Outcome outcome;
    const auto result = replace(failing, document, "new", &outcome);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, c.code);
    // Stays empty for the temporary file, whose name is not known beforehand. Its message is
    // matched by a pattern with 32 lowercase hex digits instead.
    const std::string shown = std::string(c.shown) == "folder"   ? (folder.path() / "p1").native()
                              : std::string(c.shown) == "document" ? document.native()
                                                                   : std::string();
    if (!shown.empty()) {
      EXPECT_EQ(result.error().message,
                "Unable to " + std::string(c.action) + " '" + shown + "': Input/output error (os error 5)");
    } else {
      EXPECT_THAT(result.error().message,
                  ::testing::MatchesRegex("Unable to " + std::string(c.action) + " '.*/p1/project\\.[0-9a-f]{32}\\.tmp': "
                                          "Input/output error \\(os error 5\\)"));
    }
    // The folder failure comes before the preparation, so nothing to undo.
    EXPECT_EQ(outcome.rolled_back, std::string(c.name) == "folder" ? 0 : 1);
    if (c.existing) {
      EXPECT_EQ(read_text(document), "old\n");
      EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"p1", "p1/project.json"}));
    }
  }
}

// The preparation's own failure must come back unchanged, the completion must not run, and no
// temporary file may remain. The plain int shows that replace_document does not depend on one
// transaction type.
TEST(DocumentReplace, AFailedPreparationEndsTheSave) {
  TemporaryFolder folder;
  const fs::path document = folder.path() / "project.json";
  write_text(document, "old\n");
  PosixFileSystem posix;
  bool completed = false;
  const auto result = durable::replace_document(
      posix, document, "recipe", "n", "new",
      []() -> std::expected<int, durable::DocumentFailure> {
        return std::unexpected(durable::DocumentFailure{"recipe_reference_mirror_failed", "no copy"});
      },
      [&](int) { completed = true; });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (durable::DocumentFailure{"recipe_reference_mirror_failed", "no copy"}));
  EXPECT_FALSE(completed);
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"project.json"});
}

TEST(DocumentReplace, AFailedSwapRestoresTheBackupOrLeavesItForRecovery) {
  const std::string cause = "Input/output error (os error 5)";
  // The fault starts at the second rename, so the old document is already staged as the backup.
  // Failing once breaks only the publishing and the restore works; failing twice breaks the
  // restore too.
  for (const bool restore_fails : {false, true}) {
    SCOPED_TRACE(restore_fails);
    TemporaryFolder folder;
    const fs::path document = folder.path() / "project.json";
    write_text(document, "old\n");
    FaultInjectingFileSystem failing;
    // The renames are: document -> backup, temporary -> document, backup -> document.
    failing.arm(Fault{.nth = 2, .times = restore_fails ? 2u : 1u, .primitive = Primitive::rename});
    Outcome outcome;
    const auto result = replace(failing, document, "new", &outcome);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "project_replace_failed");
    EXPECT_EQ(result.error().message, "Unable to replace project file '" + document.native() + "': " + cause + "." +
                                          (restore_fails ? " Restore also failed: " + cause + "." : ""));
    EXPECT_EQ(outcome.rolled_back, 1);
    PosixFileSystem posix;
    // The backup is now the only copy of the old text. Recovery runs on a plain file system and
    // must put it back under the document's name, leaving no other file.
    if (restore_fails) {
      EXPECT_FALSE(fs::exists(document));
      ASSERT_TRUE(durable::recover_interrupted_document_save(posix, document, "project"));
    }
    EXPECT_EQ(read_text(document), "old\n");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"project.json"});
  }
}

TEST(DocumentReplace, SurvivesAFailureOrAStopAtEveryCall) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replace" : "create");
    // The fixture lays out the folders, the operation saves once, and the callbacks after it judge
    // a failed call, recover, and check what is on disk.
    const std::size_t calls = test::run_sweep(test::Sweep<durable::DocumentStatus>{
        .fixture = [&](const fs::path& root) {
          // When creating, p1 is left out as well, so the sweep also covers making the folder.
          if (existing) write_text(root / "p1" / "project.json", "old\n");
          // A neighbouring document that the save must never touch.
          write_text(root / "p2" / "project.json", "other\n");
        },
        .operation = [](FileSystem& fs, const fs::path& root) {
          Outcome outcome;
          auto result = replace(fs, root / "p1" / "project.json", "new", &outcome);
          // The sum may be 0, because a save that fails before its preparation has no transaction
          // to end.
          EXPECT_LE(outcome.committed + outcome.rolled_back, 1);
          EXPECT_EQ(outcome.committed, result ? 1 : 0);
          return result;
        },
        .failed = [](const durable::DocumentStatus& result, const test::TracedCall& call, int error) {
          // A failed call need not fail the save, so success is accepted here and left to the
          // invariant to judge.
          if (result) return;
          // A document that cannot be inspected is staged, never overwritten:
          // with none there, staging names the missing file.
          if (call.primitive == Primitive::lstat) {
            EXPECT_THAT(result.error().message, ::testing::StartsWith("Unable to stage existing project"));
            return;
          }
          EXPECT_THAT(result.error().message, ::testing::HasSubstr(os_error_cause(error)));
        },
        .reopen = [](FileSystem& fs, const fs::path& root) {
          // Recovery must also succeed when there is nothing to recover, as after a save that
          // failed early.
          ASSERT_TRUE(durable::recover_interrupted_document_save(fs, root / "p1" / "project.json", "project"));
        },
        .invariant = [&](const fs::path& root) {
          EXPECT_EQ(read_text(root / "p2" / "project.json"), "other\n");
          const fs::path document = root / "p1" / "project.json";
          // No document is a valid end only if there was none before; an old one must never be
          // lost.
          if (!existing && !fs::exists(document)) return;
          const std::string text = read_text(document);
          // Either text must be there in full, so an empty or half-written document fails.
          EXPECT_TRUE(text == "old\n" || text == "new\n") << text;
        },
    });
    // Guards against a sweep that passes because it hardly reached any calls.
    EXPECT_GT(calls, 6u);
  }
}

}  // namespace
}  // namespace orvanel
