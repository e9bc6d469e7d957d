/*
 * Tests the file-backed Project repository on real temporary folders: listing, loading, saving and
 * importing, with the exact failure codes and messages. A library is a projects folder, with one
 * project.json per Project folder and a portable copy of its reference image, beside a global
 * references folder that loads and imports can refill from such copies. Many tests take a snapshot
 * of a tree before a refused call and compare it afterwards, to prove that nothing was written.
 * The sweeps at the end run one save, load or import through a fault-injecting file system, then
 * reopen the library and check that it still holds a whole state.
 */
#include "orvanel/app/project_files.hpp"
#include "orvanel/app/reference_mirror.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "fault_file_system.hpp"
#include "orvanel/json/mapping.hpp"
#include "orvanel/json/text.hpp"
#include "storage_fixtures.hpp"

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

// The two images share their size but differ in content, so a test can tell which reference a file
// came from by its bytes alone. Each is built once, on first use, and returned by reference.
const std::vector<std::uint8_t>& raw_a() {
  static const auto bytes = test::gradient_jpeg(16, 8, 1);
  return bytes;
}
const std::vector<std::uint8_t>& raw_b() {
  static const auto bytes = test::gradient_jpeg(16, 8, 2);
  return bytes;
}

// The frame size matches the 16 by 8 test images, so a reference built from them fits the draft.
// Tests that go through ProjectService take just the draft from here, and the id passed in is then
// irrelevant.
ProjectDocument project(std::string id, std::string name, std::uint64_t revision = 1, std::uint64_t updated = 10) {
  ProjectDocument document;
  document.schema_version = 1;
  document.project_id = std::move(id);
  document.revision = revision;
  document.created_at_ms = 1;
  document.updated_at_ms = updated;
  document.draft.name = std::move(name);
  document.draft.frame_size = Size{16, 8};
  return document;
}

// Writes the same bytes as the repository's own save, pretty JSON plus a final newline, so later
// comparisons can be made on the file text.
void store(const fs::path& file, const ProjectDocument& document) { write_text(file, json::write_pretty(document) + "\n"); }

struct Library {
  fs::path base;
  fs::path projects() const { return base / "projects"; }
  fs::path references() const { return base / "references"; }
  // Takes a folder name, not a Project id. The two usually agree, but the repository must also
  // cope with a folder whose document carries another id.
  fs::path file(std::string_view folder) const { return projects() / std::string(folder) / "project.json"; }
};

class ProjectFiles : public ::testing::Test {
 protected:
  // Declaration order matters: the library path comes from the folder, and the repository is built
  // from the file system and the sink, so those must be constructed before it and destroyed after
  // it.
  TemporaryFolder folder;
  Library library{folder.path()};
  PosixFileSystem posix;
  std::ostringstream sink;
  FileProjectRepository repository{posix, library.projects(), library.references(), sink};
};

// Newest comes first, so p4 (time 9) leads the three with time 5. Among those, "Alpha" sorts
// before "alpha" and "alphabet" last, so p2 precedes p1 although its id is greater. The unreadable
// folder goes to the end. A folder without a project.json and a loose file in the root give no
// entry.
TEST_F(ProjectFiles, ListsReadableProjectsFirstByTimeThenNameAndReportsUnreadableOnes) {
  EXPECT_TRUE(repository.list().value().empty()) << "a missing root lists as empty";
  store(library.file("p1"), project("p1", "alpha", 1, 5));
  store(library.file("p2"), project("p2", "Alpha", 1, 5));
  store(library.file("p3"), project("p3", "alphabet", 1, 5));
  store(library.file("p4"), project("p4", "zeta", 1, 9));
  write_text(library.file("broken"), "{not json");
  fs::create_directories(library.projects() / "empty");
  write_text(library.projects() / "stray.json", "{}");
  const auto items = repository.list();
  ASSERT_TRUE(items);
  std::vector<std::string> ids;
  for (const ProjectSummary& item : *items) ids.push_back(item.project_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"p4", "p2", "p1", "p3", "unreadable:broken"}));
  EXPECT_EQ(items->back(), ProjectSummary::unreadable_folder("broken"));
  EXPECT_THAT(sink.str(), ::testing::MatchesRegex("Unreadable Project '" + library.file("broken").native() +
                                                  "': Project file '.*' is invalid: .*\n"));
  EXPECT_EQ(repository.load("broken").error().code, "project_json_invalid");
}

TEST_F(ProjectFiles, RefusesStoredFilesWithoutSchemaVersionOne) {
  // Shared by the cases where the version is missing or is not an unsigned integer that fits 64
  // bits. An integer that does fit but is not 1 gets the "unsupported" code and is quoted back in
  // the message.
  const std::string numeric = "' does not declare a numeric schemaVersion.";
  struct Case {
    const char* text;
    const char* code;
    std::string message_end;
  };
  // The JSON is assembled as text because a ProjectDocument could not express versions such as
  // 1.0, a quoted "1" or -1.
  const std::string body = R"(, "projectId": "p1", "revision": 1, "createdAtMs": 1, "updatedAtMs": 1, "draft": {}})";
  // The large values probe the width of the parsed number: 4294967296 is 2^32, which would turn
  // into 0 if cut to 32 bits, and must be reported in full. 18446744073709551616 is 2^64, one more
  // than an unsigned 64-bit integer can hold, so it counts as not numeric.
  const Case cases[] = {
      {"2", "project_schema_unsupported",
       "' uses schema version 2, but this application supports version 1. The file was left unchanged."},
      {"0", "project_schema_unsupported",
       "' uses schema version 0, but this application supports version 1. The file was left unchanged."},
      {"1.0", "project_json_invalid", numeric},
      {"\"1\"", "project_json_invalid", numeric},
      {"-1", "project_json_invalid", numeric},
      {"4294967296", "project_schema_unsupported",
       "' uses schema version 4294967296, but this application supports version 1. The file was left unchanged."},
      {"18446744073709551616", "project_json_invalid", numeric},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    store(library.file("p1"), project("p1", "P"));
    write_text(library.file("p1"), std::string(R"({"schemaVersion": )") + c.text + body);
    const auto before = snapshot_tree(library.base);
    const auto loaded = repository.load("p1");
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().code, c.code);
    EXPECT_EQ(loaded.error().message, "Project file '" + library.file("p1").native() + c.message_end);
    EXPECT_EQ(snapshot_tree(library.base), before);
  }
  // These are well-formed JSON, so the refusal comes from the missing version and not from the
  // parser. An array and a bare number must take the same path as an empty object.
  for (const char* text : {"[]", "{}", "3"}) {
    write_text(library.file("p1"), text);
    EXPECT_EQ(repository.load("p1").error().message, "Project file '" + library.file("p1").native() + numeric);
  }
  // The JSON layer's own refusal: a number that overflows its field.
  store(library.file("p1"), project("p1", "P"));
  std::string text = read_text(library.file("p1"));
  // The 13 characters replaced are exactly the key, colon, space and digit of the stored revision
  // 1. If the writer's spacing changed, find would return npos and replace would throw, so the
  // test cannot pass without the edit.
  text.replace(text.find("\"revision\": 1"), 13, "\"revision\": 18446744073709551616");
  write_text(library.file("p1"), text);
  const auto overflow = repository.load("p1");
  EXPECT_EQ(overflow.error().code, "project_json_invalid");
  EXPECT_THAT(overflow.error().message, ::testing::StartsWith("Project file '" + library.file("p1").native() + "' is invalid: "));
}

// The folder name is only the first guess for an id. Here p9 lives in "copied", so load has to
// look through the other folders, and the save that follows must write to the folder found and not
// create a second one named p9, which would leave two documents with one id.
TEST_F(ProjectFiles, FindsAProjectByScanAndKeepsItsFolder) {
  store(library.file("copied"), project("p9", "Moved"));
  const auto loaded = repository.load("p9");
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->draft.name, "Moved");
  ProjectDocument update = project("p9", "Moved again", 2);
  // The second argument says that the Project is expected to exist, the third is the revision the
  // caller last saw. Revision 2 is accepted because the stored document is still at 1.
  ASSERT_TRUE(repository.save(update, true, 1));
  EXPECT_EQ(read_text(library.file("copied")), json::write_pretty(update) + "\n");
  EXPECT_FALSE(fs::exists(library.projects() / "p9"));

  // A file in the id's folder that names another Project.
  store(library.file("p7"), project("other", "O"));
  // The two not-found cases differ in their message: a folder that exists under this id but holds
  // another Project asks for a reload of the list, while an id found nowhere names the path where
  // its file would be.
  EXPECT_EQ(repository.load("p7").error(),
            (ProjectFailure{"project_not_found",
                            "The selected Project ID does not match its saved file. Reload the Project list."}));
  EXPECT_EQ(repository.load("p8").error(),
            (ProjectFailure{"project_not_found", "Project file '" + library.file("p8").native() + "' does not exist."}));
}

// The stored revision is 4. An update based on 3 is stale, a create finds the id taken, and an
// update of p2 finds nothing to update. The last one is reported as a revision conflict and not as
// a missing Project, so callers can treat a Project deleted meanwhile like one changed meanwhile.
TEST_F(ProjectFiles, SaveRechecksExistenceAndRevisionUnderTheLock) {
  store(library.file("p1"), project("p1", "P", 4));
  const auto before = snapshot_tree(library.base);
  EXPECT_EQ(repository.save(project("p1", "Q", 4), true, 3).error(),
            (ProjectFailure{"project_revision_conflict",
                            "Project 'p1' changed from revision 3 to 4. Reload it before saving."}));
  EXPECT_EQ(repository.save(project("p1", "Q", 1), false, 0).error(),
            (ProjectFailure{"project_already_exists", "Project 'p1' already exists."}));
  EXPECT_EQ(repository.save(project("p2", "Q", 2), true, 1).error(),
            (ProjectFailure{"project_revision_conflict", "Project 'p2' no longer exists. Reload the project list."}));
  EXPECT_EQ(snapshot_tree(library.base), before);
}

TEST_F(ProjectFiles, RefusesHostileIdsWithoutTouchingTheDisk) {
  // The explicit length 3 keeps the embedded NUL, which would otherwise end the string after "a".
  // The 97-character id is one over the limit; the line after the loop shows that 96 passes the id
  // check and fails just because no such Project exists.
  for (const std::string& id : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                               std::string("../a"), std::string("a\0b", 3), std::string("a b"), std::string("é"),
                               std::string("\xff"), std::string(97, 'a')}) {
    SCOPED_TRACE(id);
    FaultInjectingFileSystem traced;
    FileProjectRepository watched(traced, library.projects(), library.references(), sink);
    const ProjectFailure invalid{"project_id_invalid", "Project id contains unsupported characters."};
    EXPECT_EQ(watched.load(id).error(), invalid);
    EXPECT_EQ(watched.save(project(id, "P"), false, 0).error(), invalid);
    // An empty trace shows that the id was checked before any file system call, so no path was
    // ever built from it and used.
    EXPECT_TRUE(traced.trace().empty());
    store(folder.path() / "import" / "project.json", project(id, "P"));
    const auto imported = watched.import_from_file(folder.path() / "import" / "project.json");
    // An id that is not UTF-8 cannot be stored in JSON at all.
    EXPECT_EQ(imported.error().code, json::is_valid_utf8(id) ? "project_id_invalid" : "project_json_invalid");
    // An import has to read the selected file before it can know the id, so some calls are
    // expected here. None of them may reach into the projects folder.
    for (const test::TracedCall& call : traced.trace()) {
      EXPECT_THAT(call.path, ::testing::Not(::testing::HasSubstr(library.projects().native())));
    }
  }
  EXPECT_EQ(repository.load(std::string(96, 'a')).error().code, "project_not_found");
}

TEST_F(ProjectFiles, RecoversAParkedDocumentOrReportsTwo) {
  const ProjectDocument document = project("p1", "P");
  // An interrupted save can leave the document under a parked name, with 32 hex digits in either
  // case, and no project.json. With one such file the choice is clear, and listing alone puts it
  // back in place.
  store(library.projects() / "p1" / "project.0123456789ABCDEF0123456789abcdef.bak", document);
  const auto items = repository.list();
  ASSERT_EQ(items.value().size(), 1u);
  EXPECT_EQ(items->front(), ProjectSummary::from(document));
  EXPECT_EQ(read_text(library.file("p1")), json::write_pretty(document) + "\n");

  fs::remove(library.file("p1"));
  // With two parked files the repository cannot tell which is current, so it restores neither.
  // Listing still succeeds and shows the folder as unreadable, while loading the Project returns
  // the failure itself.
  store(library.projects() / "p1" / "project.00000000000000000000000000000001.bak", document);
  store(library.projects() / "p1" / "project.00000000000000000000000000000002.bak", document);
  ASSERT_EQ(repository.list().value(), std::vector<ProjectSummary>{ProjectSummary::unreadable_folder("p1")});
  EXPECT_THAT(sink.str(), ::testing::HasSubstr("Multiple interrupted document backups need manual recovery"));
  EXPECT_EQ(repository.load("p1").error(),
            (ProjectFailure{"project_recovery_failed", "Unable to recover interrupted Project save '" +
                                                           library.file("p1").native() +
                                                           "': Multiple interrupted document backups need manual "
                                                           "recovery"}));
}

TEST_F(ProjectFiles, ImportsNewEqualAndConflictingDocuments) {
  const fs::path picked_folder = folder.path() / "usb";
  const ReferenceAsset reference = test::reference_for("ref-a", raw_a(), Size{16, 8});
  ProjectDocument imported = project("p1", "Imported", 7, 70);
  imported.draft.reference = reference;
  store(picked_folder / "project.json", imported);
  // The picked folder carries the portable copy; the global store is empty.
  test::write_bytes(picked_folder / "reference" / "reference_raw.jpg", raw_a());
  write_text(picked_folder / "reference" / "reference_annotated.jpg", "annotated");
  write_text(picked_folder / "reference" / "reference_meta.json", "meta");
  const auto picked_before = snapshot_tree(picked_folder);

  // Selecting the folder instead of the file inside it is refused with its own code, before
  // anything is imported.
  EXPECT_EQ(repository.import_from_file(picked_folder).error(),
            (ProjectFailure{"project_import_not_file",
                            "Selected Project file '" + picked_folder.native() + "' is not a regular file."}));
  const auto first = repository.import_from_file(picked_folder / "project.json");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, imported) << "returned unchanged in revision and times";
  // The byte comparison holds because the picked file was already in the repository's own format.
  // Revision 7 and time 70 stay as they were; an import does not count as an edit.
  EXPECT_EQ(read_text(library.file("p1")), read_text(picked_folder / "project.json"));
  // The global store held nothing, so this file can only have come from the portable copy beside
  // the picked document. The Project's own folder gets a portable copy as well, checked on the
  // next line by its metadata.
  EXPECT_EQ(read_text(library.references() / "ref-a/reference_raw.jpg"), test::bytes_text(raw_a()));
  EXPECT_EQ(read_text(library.projects() / "p1" / "reference" / "reference_meta.json"), "meta");
  EXPECT_EQ(snapshot_tree(picked_folder), picked_before);

  // The library's own file, and an equal copy, write nothing.
  const auto library_before = snapshot_tree(library.base);
  EXPECT_EQ(repository.import_from_file(library.file("p1")).value(), imported);
  EXPECT_EQ(repository.import_from_file(picked_folder / "project.json").value(), imported);
  EXPECT_EQ(snapshot_tree(library.base), library_before);
  const auto projects_before = snapshot_tree(library.projects());

  // A copy that differs in any field is refused under the imported name.
  ProjectDocument changed = imported;
  changed.draft.name = "Changed";
  changed.draft.notes = "n";
  store(picked_folder / "project.json", changed);
  EXPECT_EQ(repository.import_from_file(picked_folder / "project.json").error(),
            (ProjectFailure{"project_import_conflict", "Project 'Changed' already exists in the ORVANEL Studio library. "
                                                       "The existing Project was left unchanged."}));
  EXPECT_EQ(snapshot_tree(library.projects()), projects_before);
}

TEST_F(ProjectFiles, ACraftedImportChangesNoGlobalFile) {
  // Another reference already in the library.
  test::store_global_reference(library.references(), "ref-victim", raw_b(), Size{16, 8});
  const auto global_before = snapshot_tree(library.references());
  const fs::path picked_folder = folder.path() / "usb";
  test::write_bytes(picked_folder / "reference" / "reference_raw.jpg", raw_a());
  write_text(picked_folder / "reference" / "reference_meta.json", "evil");
  // Each case starts from a valid reference and bends it with craft, so that the field changed is
  // what causes the refusal.
  struct Case {
    const char* name;
    std::function<void(ReferenceAsset&)> craft;
    const char* code;
    std::string message;
  };
  // The first case keeps the id ref-x but points its paths at ref-victim, so the paths fail the
  // ownership check. The second makes id and paths agree, which passes that check, and is stopped
  // later because the stored image (raw_b) differs from the imported one (raw_a). Both checks are
  // needed: neither alone refuses both documents.
  const Case cases[] = {
      {"paths of another reference",
       [](ReferenceAsset& r) {
         r.raw_image_relative_path = "ref-victim/reference_raw.jpg";
         r.metadata_relative_path = "ref-victim/reference_meta.json";
       },
       "project_reference_identity_failed",
       "Reference asset path 'ref-victim/reference_raw.jpg' does not belong to reference 'ref-x'."},
      {"the other reference's id with different content", [](ReferenceAsset& r) {
         r.id = "ref-victim";
         r.raw_image_relative_path = "ref-victim/reference_raw.jpg";
         r.annotated_image_relative_path.reset();
         r.metadata_relative_path = "ref-victim/reference_meta.json";
       },
       "project_reference_restore_failed",
       "Reference asset '" + (library.references() / "ref-victim/reference_raw.jpg").native() +
           "' already exists with different content; the import was refused and the existing file was left "
           "unchanged."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectDocument imported = project("p1", "Imported");
    ReferenceAsset reference = test::reference_for("ref-x", raw_a(), Size{16, 8});
    reference.annotated_image_relative_path.reset();
    c.craft(reference);
    imported.draft.reference = reference;
    store(picked_folder / "project.json", imported);
    const auto result = repository.import_from_file(picked_folder / "project.json");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (ProjectFailure{c.code, c.message}));
    EXPECT_EQ(snapshot_tree(library.references()), global_before);
    // The projects folder does not exist even after the refusal, so the reference is checked
    // before any part of the Project is written.
    EXPECT_FALSE(fs::exists(library.projects()));
  }
}

TEST_F(ProjectFiles, ConcurrentUpdatesOfOneRevisionLetOneWin) {
  // The writers share one repository object through one service, so the revision check and the
  // write must happen as one step inside it. If they did not, two threads could both see revision
  // 1 and both succeed.
  auto shared = std::make_shared<FileProjectRepository>(posix, library.projects(), library.references(), sink);
  ProjectService service(shared);
  const auto created = service.save(ProjectSaveRequest{std::nullopt, std::nullopt, project("x", "P").draft});
  ASSERT_TRUE(created);
  constexpr int kWriters = 8;
  // Every slot starts as a failure and is filled by the one thread with that index, so the threads
  // need no lock, and the results are read after the joins.
  std::vector<ProjectResult<ProjectDocument>> results(kWriters, std::unexpected(ProjectFailure{}));
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // The index is captured by value because the loop changes it while earlier threads may still
    // be running.
    writers.emplace_back([&, i] {
      results[static_cast<std::size_t>(i)] =
          service.save(ProjectSaveRequest{created->project_id, 1, project("x", "Writer " + std::to_string(i)).draft});
    });
  }
  for (std::thread& writer : writers) writer.join();
  int won = 0;
  for (const auto& result : results) {
    if (result) {
      ++won;
    } else {
      EXPECT_EQ(result.error().code, "project_revision_conflict");
    }
  }
  EXPECT_EQ(won, 1);
  // Eight saves were based on revision 1; one moved it to 2 and the other seven were refused, so
  // the number must be exactly 2.
  EXPECT_EQ(shared->load(created->project_id).value().revision, 2u);
}

// The Project saves a sweep runs, each from its own fixture.
struct SaveCase {
  const char* name;
  bool existing;                               // an earlier revision is stored
  std::optional<std::string> old_reference;    // its reference
  std::optional<std::string> new_reference;    // the saved draft's reference
};

ProjectDraft draft_with(const std::optional<std::string>& reference_id, std::string name) {
  ProjectDraft draft = project("x", std::move(name)).draft;
  // The id also selects the image: ref-a goes with raw_a, any other id with raw_b. The sweep's
  // fixture stores the global references with the same pairing, and the checks after reopening
  // rely on it.
  if (reference_id) draft.reference = test::reference_for(*reference_id, *reference_id == "ref-a" ? raw_a() : raw_b(), Size{16, 8});
  return draft;
}

// For each kind of save, the fixture builds a library, the operation saves through the file system
// it is handed, and the reopen step loads what is left. The name "Old" or "New" then tells which
// document survived. An unrelated Project and both global references must come through unchanged.
TEST(ProjectSaveSweep, LeavesTheOldOrTheNewDocumentWhole) {
  const SaveCase cases[] = {
      {"new", false, std::nullopt, std::nullopt},
      {"new with a reference", false, std::nullopt, "ref-a"},
      {"update", true, std::nullopt, std::nullopt},
      {"update adding a reference", true, std::nullopt, "ref-a"},
      {"update changing the reference", true, "ref-a", "ref-b"},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto repository_over = [](FileSystem& fs, const fs::path& base) {
      // Static because the repository goes on using the stream after this lambda has returned.
      static std::ostringstream quiet;
      return std::make_shared<FileProjectRepository>(fs, base / "projects", base / "references", quiet);
    };
    const std::string other_text = json::write_pretty(project("other", "Other")) + "\n";
    test::run_sweep(test::Sweep<ProjectResult<ProjectDocument>>{
        .fixture = [&](const fs::path& base) {
          test::store_global_reference(base / "references", "ref-a", raw_a(), Size{16, 8});
          test::store_global_reference(base / "references", "ref-b", raw_b(), Size{16, 8});
          write_text(base / "projects" / "other" / "project.json", other_text);
          if (!c.existing) return;
          PosixFileSystem posix;
          ProjectDocument old = project("p1", "Old");
          old.draft = draft_with(c.old_reference, "Old");
          // Calling value() makes a failed setup throw here, so the sweep cannot run against a
          // half-built library.
          FileProjectRepository(posix, base / "projects", base / "references").write_project(old, base / "projects/p1/project.json").value();
        },
        .operation = [&](FileSystem& fs, const fs::path& base) {
          std::uint64_t id = 0;
          // A fixed clock and a counter make each run repeatable. The counter is local to the
          // operation, so a new Project gets the id "project-" plus 31 zeros and "1" every time,
          // which the reopen step relies on to find it.
          ProjectService service(repository_over(fs, base), [] { return std::uint64_t{50}; },
                                 [&] { return std::string(31, '0') + std::to_string(++id); });
          if (!c.existing) return service.save(ProjectSaveRequest{std::nullopt, std::nullopt, draft_with(c.new_reference, "New")});
          return service.save(ProjectSaveRequest{"p1", 1, draft_with(c.new_reference, "New")});
        },
        .failed = [](const ProjectResult<ProjectDocument>& result, const test::TracedCall& call, int error) {
          // An operation may succeed despite a fault, and a fault in a call that merely inspects
          // may surface in another form. Otherwise the message must carry the operating system's
          // cause for the injected error.
          if (result || test::only_inspects(call)) return;
          EXPECT_THAT(result.error().message, ::testing::HasSubstr(os_error_cause(error)));
        },
        .reopen = [&](FileSystem& fs, const fs::path& base) {
          auto repository = repository_over(fs, base);
          const auto items = repository->list();
          ASSERT_TRUE(items) << items.error().message;
          for (const ProjectSummary& item : *items) EXPECT_FALSE(item.unreadable) << item.project_id;
          const std::string id = c.existing ? "p1" : "project-" + std::string(31, '0') + "1";
          const auto loaded = repository->load(id);
          // A new Project may be missing altogether, as the save may have stopped before storing
          // it. Any other failure counts, and an existing p1 must always load, as either the old
          // or the new document.
          if (!c.existing && !loaded && loaded.error().code == "project_not_found") return;
          ASSERT_TRUE(loaded) << loaded.error().message;
          const std::string name = loaded->draft.name;
          EXPECT_TRUE(name == "Old" || name == "New") << name;
          // The reference must belong to the same side as the name. A document named "New" with
          // the old reference, or the reverse, would be a mixed state and fails here.
          const auto& expected_reference = name == "Old" ? c.old_reference : c.new_reference;
          ASSERT_EQ(loaded->draft.reference.has_value(), expected_reference.has_value());
          if (expected_reference) {
            const auto& raw = *expected_reference == "ref-a" ? raw_a() : raw_b();
            const fs::path folder = fs::path(base / "projects") / (c.existing ? "p1" : id);
            // Checked after the load, so both the Project's portable copy and the global file must
            // hold the image that the surviving document names, even where the interrupted save
            // had switched just one of them.
            EXPECT_EQ(read_text(folder / "reference" / "reference_raw.jpg"), test::bytes_text(raw));
            EXPECT_EQ(read_text(base / "references" / *expected_reference / "reference_raw.jpg"), test::bytes_text(raw));
          }
        },
        .invariant = [&](const fs::path& base) {
          EXPECT_EQ(read_text(base / "projects" / "other" / "project.json"), other_text);
          EXPECT_EQ(read_text(base / "references" / "ref-a" / "reference_raw.jpg"), test::bytes_text(raw_a()));
          EXPECT_EQ(read_text(base / "references" / "ref-b" / "reference_raw.jpg"), test::bytes_text(raw_b()));
          // Looks at the raw file without going through the repository, so no recovery can hide a
          // damaged document. The file may be absent at this point, but if it is there it must end
          // in a closing brace and newline, which a truncated write would lack.
          if (c.existing && fs::exists(base / "projects/p1/project.json")) {
            const std::string text = read_text(base / "projects/p1/project.json");
            EXPECT_TRUE(text.ends_with("}\n")) << text;
          }
        },
    });
  }
}

}  // namespace
}  // namespace orvanel

namespace orvanel {
namespace {

// The files of a folder without the temporary and parked files that a stop
// or an ignored failed delete inside a copy leaves (never read again).
std::map<std::string, std::string> without_temporaries(const fs::path& folder) {
  auto tree = snapshot_tree(folder);
  std::erase_if(tree, [](const auto& item) {
    const std::string name = fs::path(item.first).filename();
    return name.starts_with(".") && (name.ends_with(".tmp") || name.ends_with(".bak"));
  });
  return tree;
}

TEST(ProjectLoadSweep, AnInterruptedSaveIsHealedByTheNextLoad) {
  // An interrupted save of p1 (which names reference A) left A's good copy
  // parked and B's copy in the portable folder; A's global annotated image is
  // gone too. Every load, however it ends, keeps a way back to A's copy.
  const auto repository_over = [](FileSystem& fs, const fs::path& base) {
    static std::ostringstream quiet;
    return std::make_unique<FileProjectRepository>(fs, base / "projects", base / "references", quiet);
  };
  const fs::path folder_name = "projects/p1";
  const std::string parked = ".reference.0123456789abcdef0123456789abcdef.bak";
  std::map<std::string, std::string> good_copy;
  // The order of steps builds the interrupted state. Writing the Project creates A's portable
  // copy, the rename parks it, and only then is B mirrored into the now free place; mirroring
  // first would replace the copy that has to be parked. Removing A's annotated image last leaves
  // the parked folder as the one place here that still has it.
  const auto fixture = [&](const fs::path& base) {
    const ReferenceAsset a = test::store_global_reference(base / "references", "ref-a", raw_a(), Size{16, 8});
    const ReferenceAsset b = test::store_global_reference(base / "references", "ref-b", raw_b(), Size{16, 8});
    PosixFileSystem posix;
    ProjectDocument document = project("p1", "P");
    document.draft.reference = a;
    FileProjectRepository repository(posix, base / "projects", base / "references");
    repository.write_project(document, base / folder_name / "project.json").value();
    fs::rename(base / folder_name / "reference", base / folder_name / parked);
    auto stale = mirror::mirror_reference_assets(posix, b, base / folder_name, base / "references");
    std::move(stale.value()).commit();
    fs::remove(base / "references/ref-a/reference_annotated.jpg");
  };
  {
    TemporaryFolder scratch;
    fixture(scratch.path());
    good_copy = snapshot_tree(scratch.path() / folder_name / parked);
  }
  test::run_sweep(test::Sweep<ProjectResult<ProjectDocument>>{
      .fixture = fixture,
      .operation = [&](FileSystem& fs, const fs::path& base) { return repository_over(fs, base)->load("p1"); },
      .failed = [](const ProjectResult<ProjectDocument>& result, const test::TracedCall& call, int error) {
        if (result || test::only_inspects(call)) return;
        // A raw image that cannot be read to verify it is no match.
        if (result.error().message.find("matches its SHA-256") != std::string::npos) return;
        EXPECT_THAT(result.error().message, ::testing::HasSubstr(os_error_cause(error)));
      },
      .reopen = [&](FileSystem& fs, const fs::path& base) {
        const auto loaded = repository_over(fs, base)->load("p1");
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(without_temporaries(base / folder_name / "reference"), good_copy);
        EXPECT_EQ(read_text(base / "references/ref-a/reference_annotated.jpg"), "annotated ref-a");
        // The parked folder goes once the rebuilt copy verified; a stop
        // while deleting it may leave part of it, which nothing reads.
      },
      .invariant = [&](const fs::path& base) {
        EXPECT_EQ(read_text(base / "references/ref-b/reference_raw.jpg"), test::bytes_text(raw_b()));
        // Existence is tested first so that no snapshot is taken of a folder that is gone.
        // Comparing the content as well matters because a partly deleted parked folder still
        // exists but is no longer a way back.
        const bool parked_whole = fs::exists(base / folder_name / parked) &&
                                  snapshot_tree(base / folder_name / parked) == good_copy;
        const bool rebuilt = fs::exists(base / folder_name / "reference") &&
                             without_temporaries(base / folder_name / "reference") == good_copy;
        EXPECT_TRUE(parked_whole || rebuilt) << "the parked copy went before the rebuilt one verified";
      },
  });
}

// Runs the import against an empty library and against one that already holds the Project. In the
// second case the global metadata file is removed after the first import, so repeating it still
// has a file to restore and does not end as an equal copy with nothing to write.
TEST(ProjectImportSweep, TheLibraryHoldsNothingOrTheWholeImport) {
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present ? "present target" : "new target");
    const auto repository_over = [](FileSystem& fs, const fs::path& base) {
      static std::ostringstream quiet;
      return std::make_unique<FileProjectRepository>(fs, base / "projects", base / "references", quiet);
    };
    ProjectDocument imported = project("p1", "Imported");
    imported.draft.reference = test::reference_for("ref-a", raw_a(), Size{16, 8});
    const auto fixture = [&](const fs::path& base) {
      store(base / "usb" / "project.json", imported);
      test::write_bytes(base / "usb" / "reference" / "reference_raw.jpg", raw_a());
      write_text(base / "usb" / "reference" / "reference_meta.json", "meta");
      write_text(base / "usb" / "reference" / "reference_annotated.jpg", "annotated");
      if (present) {
        PosixFileSystem posix;
        FileProjectRepository(posix, base / "projects", base / "references").import_from_file(base / "usb" / "project.json").value();
        fs::remove(base / "references/ref-a/reference_meta.json");
      }
    };
    // Taken from an undisturbed fixture and compared in the invariant: whatever fails during an
    // import, the source folder must keep its files byte for byte.
    std::map<std::string, std::string> usb_snapshot;
    {
      TemporaryFolder scratch;
      fixture(scratch.path());
      usb_snapshot = snapshot_tree(scratch.path() / "usb");
    }
    test::run_sweep(test::Sweep<ProjectResult<ProjectDocument>>{
        .fixture = fixture,
        .operation = [&](FileSystem& fs, const fs::path& base) {
          return repository_over(fs, base)->import_from_file(base / "usb" / "project.json");
        },
        .failed = [](const ProjectResult<ProjectDocument>& result, const test::TracedCall& call, int error) {
          if (result || test::only_inspects(call)) return;
          if (result.error().message.find("matches its SHA-256") != std::string::npos) return;
          EXPECT_THAT(result.error().message, ::testing::HasSubstr(os_error_cause(error)));
        },
        .reopen = [&](FileSystem& fs, const fs::path& base) {
          auto repository = repository_over(fs, base);
          auto loaded = repository->load("p1");
          // If the import did not take hold, the Project must be plainly absent and not damaged,
          // and a second import must succeed. This shows that leftovers of the failed attempt
          // neither block a retry nor count as a conflict.
          if (!loaded) {
            EXPECT_EQ(loaded.error().code, "project_not_found");
            ASSERT_TRUE(repository->import_from_file(base / "usb" / "project.json"));
            loaded = repository->load("p1");
          }
          ASSERT_TRUE(loaded) << loaded.error().message;
          EXPECT_EQ(*loaded, imported);
          EXPECT_EQ(read_text(base / "references/ref-a/reference_raw.jpg"), test::bytes_text(raw_a()));
          // The metadata has to be back in both variants: from the first import when the target
          // was new, or from the repeated one when the fixture had deleted it.
          EXPECT_EQ(read_text(base / "references/ref-a/reference_meta.json"), "meta");
        },
        .invariant = [&](const fs::path& base) {
          EXPECT_EQ(snapshot_tree(base / "usb"), usb_snapshot);
          // Unlike the save sweep, there is just one valid content here, since the import stores
          // the document unchanged. The file is therefore either absent or equal to the imported
          // document in full.
          if (fs::exists(base / "projects/p1/project.json")) {
            EXPECT_EQ(read_text(base / "projects/p1/project.json"), json::write_pretty(imported) + "\n");
          }
        },
    });
  }
}

TEST_F(ProjectFiles, NamesThatAreNotUtf8ShowAsReplacementCharacters) {
  // File names on POSIX are plain bytes, so a folder can carry the byte FF, which is never valid
  // in UTF-8. It has to be replaced in the summary and in the log line, where it becomes U+FFFD,
  // encoded as EF BF BD. The lone brace is incomplete JSON and makes the Project unreadable.
  write_text(library.projects() / "bad\xff" / "project.json", "{");
  const auto items = repository.list();
  ASSERT_EQ(items.value().size(), 1u);
  EXPECT_EQ(items->front().project_id, "unreadable:bad\xef\xbf\xbd");
  EXPECT_EQ(items->front().name, "bad\xef\xbf\xbd");
  EXPECT_THAT(sink.str(), ::testing::StartsWith("Unreadable Project '" + library.projects().native() + "/bad\xef\xbf\xbd/"));
}

}  // namespace
}  // namespace orvanel
