/*
 * Builds a small references library on real temporary folders and checks how a reference's files
 * travel between the global root and a document's portable copy. The tests mirror the files out
 * under a transaction that keeps or undoes the change, and on load call hydrate to settle the
 * content hash, then restore to bring damaged files back. Library supplies the shared starting
 * state, with A published and B waiting as the other content. Snapshots taken before and after an
 * operation prove what changed, and fault-injecting file systems stop it at single calls or record
 * which calls it made.
 */
#include "orvanel/app/reference_mirror.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fault_file_system.hpp"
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

// Built once and shared, so the stored files and the expected bytes come from the same buffer. It
// differs from raw_b() only in the last argument; the tests tell A's copy from B's by these bytes
// alone.
const std::vector<std::uint8_t>& raw_a() {
  static const auto bytes = test::gradient_jpeg(16, 8, 1);
  return bytes;
}
const std::vector<std::uint8_t>& raw_b() {
  static const auto bytes = test::gradient_jpeg(16, 8, 2);
  return bytes;
}

// A references root with references A and B and a document folder whose
// portable copy is A's.
struct Library {
  // Must stay declared above a and b: members are initialised in declaration order, and the first
  // constructor reads references while storing both assets.
  fs::path references;
  fs::path document;
  ReferenceAsset a;
  ReferenceAsset b;
  // Writes both assets to disk in the initialiser list, then the document and A's portable copy.
  // Publishing comes last because it reads the global files and both folder paths.
  explicit Library(const fs::path& base)
      : references(base / "references"),
        document(base / "doc"),
        a(test::store_global_reference(references, "ref-a", raw_a(), Size{16, 8})),
        b(test::store_global_reference(references, "ref-b", raw_b(), Size{16, 8})) {
    write_text(document / "project.json", "{}");
    publish_portable(a);
  }
  // The same library as already on disk.
  Library(const fs::path& base, std::nullopt_t)
      : references(base / "references"),
        document(base / "doc"),
        a(test::reference_for("ref-a", raw_a(), Size{16, 8})),
        b(test::reference_for("ref-b", raw_b(), Size{16, 8})) {}
  // Goes through the code under test rather than copying files by hand, so the starting state is
  // what a real save leaves. The commit is needed: a transaction that is merely dropped puts the
  // previous copy back.
  void publish_portable(const ReferenceAsset& asset) const {
    PosixFileSystem posix;
    auto transaction = mirror::mirror_reference_assets(posix, asset, document, references);
    std::move(transaction.value()).commit();
  }
  // Without a name the result is used as the portable folder itself, for whole-folder snapshots
  // and copies; with one it is a file inside that folder.
  fs::path portable(std::string_view name = "") const { return document / "reference" / std::string(name); }
};

// Keys are file names within the folder and values are the content behind a kind prefix, such as
// "file:meta ref-a", so one comparison covers names and contents together.
std::map<std::string, std::string> portable_copy(const Library& library) { return snapshot_tree(library.portable()); }

// Lists entries whose name starts with a dot, the form that parked copies take. An empty result
// shows that an operation left none of its working files behind.
std::vector<std::string> hidden_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().native().starts_with(".")) names.push_back(entry.path().filename());
  }
  // Directory iteration has no defined order; sorting lets a test compare the result with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// Follows one transaction through both endings: dropped at the end of a scope, then committed. The
// two transactions with nothing to copy come last, against a snapshot of the finished document.
TEST(ReferenceMirror, CommitKeepsTheNewCopyAndRollbackTheOld) {
  TemporaryFolder folder;
  const Library library(folder.path());
  const auto copy_a = portable_copy(library);
  EXPECT_EQ(copy_a.at("reference_raw.jpg"), "file:" + test::bytes_text(raw_a()));
  EXPECT_EQ(copy_a.at("reference_meta.json"), "file:meta ref-a");
  // The raw image, the annotated image and the metadata; a stray fourth file would fail here.
  EXPECT_EQ(copy_a.size(), 3u);
  PosixFileSystem posix;
  {
    // The inner block sets the transaction's lifetime. B's copy is already visible inside it, and
    // leaving the block without a commit must bring back A's.
    auto transaction = mirror::mirror_reference_assets(posix, library.b, library.document, library.references);
    ASSERT_TRUE(transaction);
    EXPECT_EQ(portable_copy(library).at("reference_raw.jpg"), "file:" + test::bytes_text(raw_b()));
  }
  EXPECT_EQ(portable_copy(library), copy_a);
  EXPECT_TRUE(hidden_in(library.document).empty());

  // The committed run must also remove the parked old copy, hence the second check for hidden
  // names.
  library.publish_portable(library.b);
  EXPECT_EQ(portable_copy(library).at("reference_annotated.jpg"), "file:annotated ref-b");
  EXPECT_TRUE(hidden_in(library.document).empty());

  // Nothing to copy: no reference, or no references root.
  const auto before = snapshot_tree(library.document);
  // Both calls succeed with an empty transaction instead of an error, so a caller need not treat a
  // document without a reference as a special case.
  auto none = mirror::mirror_reference_assets(posix, std::nullopt, library.document, library.references);
  auto rootless = mirror::mirror_reference_assets(posix, library.a, library.document, std::nullopt);
  ASSERT_TRUE(none && rootless);
  EXPECT_TRUE(none->empty() && rootless->empty());
  // Committing an empty transaction must leave the existing portable copy alone, not clear it.
  std::move(*none).commit();
  EXPECT_EQ(snapshot_tree(library.document), before);
}

TEST(ReferenceMirror, AChangedGlobalImageIsRefusedAndTheCopyKept) {
  TemporaryFolder folder;
  const Library library(folder.path());
  const auto copy_a = portable_copy(library);
  // The asset still carries the hash of raw_b(), so the changed bytes no longer match its
  // identity. The mirror has to notice this without disturbing A's published copy.
  write_text(library.references / "ref-b/reference_raw.jpg", "tampered");
  PosixFileSystem posix;
  const auto transaction = mirror::mirror_reference_assets(posix, library.b, library.document, library.references);
  ASSERT_FALSE(transaction.has_value());
  EXPECT_EQ(transaction.error(), "Reference asset '" + (library.references / "ref-b/reference_raw.jpg").native() +
                                     "' does not match its SHA-256 content identity.");
  EXPECT_EQ(portable_copy(library), copy_a);
  EXPECT_TRUE(hidden_in(library.document).empty());
  // With B's metadata gone as well, the error is still the one about the raw image, which pins
  // which problem is reported first. A's own mirror is unaffected by B's damage.
  fs::remove(library.references / "ref-b/reference_meta.json");
  EXPECT_EQ(mirror::mirror_reference_assets(posix, library.a, library.document, library.references).has_value(), true);
  EXPECT_EQ(mirror::mirror_reference_assets(posix, library.b, library.document, library.references).error(),
            "Reference asset '" + (library.references / "ref-b/reference_raw.jpg").native() +
                "' does not match its SHA-256 content identity.");
}

// Feeds ids and paths that reach outside the reference's own folder to all four entry points. Each
// must give the same message, so a check added to one of them belongs in the others too.
TEST(ReferenceMirror, EveryOperationTouchesOnlyTheReferencesOwnFiles) {
  TemporaryFolder folder;
  const Library library(folder.path());
  struct Case {
    const char* name;
    // Spoils one field of a valid copy of A, so the expected message can only come from that
    // field. For example, the id "../ref-b" joined to the references root would lead to a folder
    // beside the root.
    std::function<void(ReferenceAsset&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"id with a separator", [](ReferenceAsset& a) { a.id = "../ref-b"; }, "Reference id contains unsupported characters."},
      {"empty id", [](ReferenceAsset& a) { a.id = ""; }, "Reference id contains unsupported characters."},
      {"raw image of another reference", [](ReferenceAsset& a) { a.raw_image_relative_path = "ref-b/reference_raw.jpg"; },
       "Reference asset path 'ref-b/reference_raw.jpg' does not belong to reference 'ref-a'."},
      {"metadata of another reference", [](ReferenceAsset& a) { a.metadata_relative_path = "ref-b/reference_meta.json"; },
       "Reference asset path 'ref-b/reference_meta.json' does not belong to reference 'ref-a'."},
      {"annotated spelled another way",
       [](ReferenceAsset& a) { a.annotated_image_relative_path = "ref-a//reference_annotated.jpg"; },
       "Reference asset path 'ref-a//reference_annotated.jpg' does not belong to reference 'ref-a'."},
  };
  // The last case names the same file as the valid path, since a doubled slash is equivalent on
  // POSIX. It is refused all the same: the path has to match in spelling, not just in target.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReferenceAsset crafted = library.a;
    c.change(crafted);
    std::optional<ReferenceAsset> reference = crafted;
    // A new recorder for each case keeps its trace free of calls from the case before.
    FaultInjectingFileSystem traced;
    const std::string expected = c.message;
    EXPECT_EQ(mirror::mirror_reference_assets(traced, reference, library.document, library.references).error(), expected);
    EXPECT_EQ(mirror::restore_reference_assets(traced, reference, library.document, library.references).error(), expected);
    EXPECT_EQ(mirror::hydrate_reference_content_hash(traced, reference, library.document, library.references).error(),
              expected);
    EXPECT_EQ(
        mirror::hydrate_import_reference_content_hash(traced, reference, library.document, library.references).error(),
        expected);
    // An empty trace proves that the checks come before the first file system call, so a bad path
    // is not even probed for existence.
    EXPECT_TRUE(traced.trace().empty());
  }
}

// Damages one place at a time while the other still holds a good file. Recovery must work in both
// directions: global from portable and portable from global.
TEST(ReferenceMirror, LoadHealsBothPlacesFromTheGoodCopy) {
  struct Case {
    const char* name;
    std::function<void(const Library&)> damage;
  };
  const Case cases[] = {
      {"global raw deleted", [](const Library& l) { fs::remove(l.references / "ref-a/reference_raw.jpg"); }},
      {"global raw changed", [](const Library& l) { write_text(l.references / "ref-a/reference_raw.jpg", "x"); }},
      {"global metadata deleted", [](const Library& l) { fs::remove(l.references / "ref-a/reference_meta.json"); }},
      {"portable raw wrong", [](const Library& l) { write_text(l.portable("reference_raw.jpg"), "wrong"); }},
      {"portable raw missing", [](const Library& l) { fs::remove(l.portable("reference_raw.jpg")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    const Library library(folder.path());
    // Taken before the damage, so the healed global tree is compared with its original state, B's
    // files included.
    const auto global_before = snapshot_tree(library.references);
    c.damage(library);
    PosixFileSystem posix;
    std::optional<ReferenceAsset> reference = library.a;
    // Hydrate runs before restore, the order of a load. The reference already has a valid hash
    // here, and the comparison below checks that neither call alters it.
    ASSERT_TRUE(mirror::hydrate_reference_content_hash(posix, reference, library.document, library.references));
    ASSERT_TRUE(mirror::restore_reference_assets(posix, reference, library.document, library.references));
    EXPECT_EQ(reference, library.a);
    EXPECT_EQ(snapshot_tree(library.references), global_before);
    EXPECT_EQ(read_text(library.portable("reference_raw.jpg")), test::bytes_text(raw_a()));
  }
}

// Covers a reference saved without a content hash. It may be computed from the images on disk, but
// only if nothing contradicts them.
TEST(ReferenceMirror, ComputesALegacyIdentityOnlyWhenTheCopiesAgree) {
  TemporaryFolder folder;
  const Library library(folder.path());
  PosixFileSystem posix;
  std::optional<ReferenceAsset> legacy = library.a;
  // A hash of blanks counts as absent and is computed afresh, not rejected as malformed.
  legacy->raw_image_sha256 = " ";
  ASSERT_TRUE(mirror::hydrate_reference_content_hash(posix, legacy, library.document, library.references));
  EXPECT_EQ(legacy->raw_image_sha256, test::sha256_of(raw_a()));

  // Now the global image holds raw_a() and the portable one other text. With no hash to say which
  // is right, choosing either could fix a wrong identity for good, so the call must fail.
  write_text(library.portable("reference_raw.jpg"), "differs");
  const auto before = snapshot_tree(folder.path());
  legacy->raw_image_sha256 = "";
  EXPECT_EQ(mirror::hydrate_import_reference_content_hash(posix, legacy, library.document, library.references).error(),
            "Legacy global and portable reference images disagree; content identity cannot be migrated safely.");
  // The failed call must leave the reference as it was, and the next line checks the same for the
  // files on disk.
  EXPECT_EQ(legacy->raw_image_sha256, "");
  EXPECT_EQ(snapshot_tree(folder.path()), before);

  fs::remove(library.portable("reference_raw.jpg"));
  fs::remove(library.references / "ref-a/reference_raw.jpg");
  EXPECT_EQ(mirror::hydrate_import_reference_content_hash(posix, legacy, library.document, library.references).error(),
            "Reference raw image is missing from both global and portable storage.");
  // "abc" is neither blank nor a SHA-256 value. It is reported as invalid instead of being
  // replaced, and ahead of the raw images that are missing at this point.
  std::optional<ReferenceAsset> bad = library.a;
  bad->raw_image_sha256 = "abc";
  EXPECT_EQ(mirror::hydrate_reference_content_hash(posix, bad, library.document, library.references).error(),
            "Reference metadata does not contain a valid SHA-256 content identity.");
}

// The good annotated image survives only in parked folders, so the load has to find them, use one
// and then clear every folder that holds A's copy.
TEST(ReferenceMirror, RebuildsFromParkedCopiesAndRemovesEveryMatchingOne) {
  TemporaryFolder folder;
  const Library library(folder.path());
  const auto copy_a = portable_copy(library);
  // Two interrupted saves parked A's copy twice; the portable copy is B's.
  fs::copy(library.portable(), library.document / ".reference.0123456789abcdef0123456789abcdef.bak",
           fs::copy_options::recursive);
  // The same digits in upper case: hexadecimal letters of either case make a valid parked name.
  fs::copy(library.portable(), library.document / ".reference.0123456789ABCDEF0123456789ABCDEF.bak",
           fs::copy_options::recursive);
  // The order of this setup matters. The portable folder holds A's files for the two copies above
  // and B's from here on, so the "ffff" folder below is well named but has the wrong content.
  library.publish_portable(library.b);
  // Not parked copies: another reference's, a short name, a plain file.
  fs::copy(library.portable(), library.document / ".reference.ffffffffffffffffffffffffffffffff.bak",
           fs::copy_options::recursive);
  // This name has 31 hexadecimal digits where a parked folder has 32. Its content is A's, so the
  // name alone must rule it out.
  fs::copy(library.document / ".reference.0123456789abcdef0123456789abcdef.bak",
           library.document / ".reference.0123456789abcdef0123456789abcde.bak", fs::copy_options::recursive);
  write_text(library.document / ".reference.11111111111111111111111111111111.bak", "a file");
  // After this neither the global root nor the portable folder has A's annotated image; the
  // restore below can take it only from a parked copy.
  fs::remove(library.references / "ref-a/reference_annotated.jpg");

  PosixFileSystem posix;
  std::optional<ReferenceAsset> reference = library.a;
  ASSERT_TRUE(mirror::hydrate_reference_content_hash(posix, reference, library.document, library.references));
  ASSERT_TRUE(mirror::restore_reference_assets(posix, reference, library.document, library.references));
  EXPECT_EQ(portable_copy(library), copy_a);
  EXPECT_EQ(read_text(library.references / "ref-a/reference_annotated.jpg"), "annotated ref-a");
  EXPECT_EQ(hidden_in(library.document),
            (std::vector<std::string>{".reference.0123456789abcdef0123456789abcde.bak",
                                      ".reference.11111111111111111111111111111111.bak",
                                      ".reference.ffffffffffffffffffffffffffffffff.bak"}))
      << "only the matching parked folders go";
}

TEST(ReferenceMirror, AnInterruptedSaveLeavesACopyTheNextLoadRebuilds) {
  // The save of a document that still names A publishes B's copy and then
  // fails (the transaction is dropped); a stop anywhere leaves a state from
  // which the next load restores A's copy.
  test::run_sweep(test::Sweep<bool>{
      .fixture = [](const fs::path& base) { Library library(base); },
      .operation = [](FileSystem& fs, const fs::path& base) {
        // Uses the constructor for a library already on disk. The first one would write the files
        // again inside the swept operation and hide what an interruption left behind.
        const Library library{base, std::nullopt};
        auto transaction = mirror::mirror_reference_assets(fs, library.b, library.document, library.references);
        // Returning drops the transaction, so the rollback runs as part of the operation and its
        // file calls are swept as well.
        return transaction.has_value();
      },
      .failed = [](const bool&, const test::TracedCall&, int) {},
      .reopen = [](FileSystem& fs, const fs::path& base) {
        const Library library{base, std::nullopt};
        std::optional<ReferenceAsset> reference = library.a;
        ASSERT_TRUE(mirror::hydrate_reference_content_hash(fs, reference, library.document, library.references));
        ASSERT_TRUE(mirror::restore_reference_assets(fs, reference, library.document, library.references));
      },
      .invariant = [](const fs::path& base) {
        const Library library{base, std::nullopt};
        EXPECT_EQ(read_text(library.references / "ref-a/reference_raw.jpg"), test::bytes_text(raw_a()));
        EXPECT_EQ(read_text(library.references / "ref-b/reference_raw.jpg"), test::bytes_text(raw_b()));
        // The old copy is in place, or parked whole for the next load.
        bool recoverable = fs::exists(library.portable("reference_raw.jpg")) &&
                           read_text(library.portable("reference_raw.jpg")) == test::bytes_text(raw_a());
        // The flag is only ever raised in this loop, so other hidden leftovers do no harm as long
        // as one parked folder holds A's raw image.
        for (const std::string& name : hidden_in(library.document)) {
          const fs::path raw = library.document / name / "reference_raw.jpg";
          if (name.ends_with(".bak") && fs::exists(raw) && read_text(raw) == test::bytes_text(raw_a())) recoverable = true;
        }
        EXPECT_TRUE(recoverable);
      },
  });
}

// Sweeps a replacement of an existing file, then arranges by hand the case where both publishing
// and putting back the old file fail.
TEST(ReferenceMirror, CopyAtomicLeavesTheOldOrTheNewContent) {
  test::run_sweep(test::Sweep<mirror::MirrorStatus>{
      .fixture = [](const fs::path& base) {
        write_text(base / "source.jpg", "new");
        write_text(base / "out" / "target.jpg", "old");
      },
      .operation = [](FileSystem& fs, const fs::path& base) {
        return mirror::copy_atomic(fs, base / "source.jpg", base / "out" / "target.jpg");
      },
      .failed = [](const mirror::MirrorStatus& result, const test::TracedCall&, int error) {
        // A failed call need not fail the copy, so success is accepted here. When an error is
        // reported, it must carry the system's own cause.
        if (!result) {
          EXPECT_THAT(result.error(), ::testing::HasSubstr(os_error_cause(error)));
        }
      },
      .reopen = [](FileSystem&, const fs::path&) {},
      .invariant = [](const fs::path& base) {
        EXPECT_EQ(read_text(base / "source.jpg"), "new");
        const fs::path target = base / "out" / "target.jpg";
        if (fs::exists(target)) {
          const std::string text = read_text(target);
          EXPECT_TRUE(text == "old" || text == "new") << text;
          // A whole file under the final name settles the matter; the search for a parked one
          // applies only when the target is absent.
          return;
        }
        // Only between the two renames: the old content waits parked.
        bool parked = false;
        for (const auto& entry : fs::directory_iterator(base / "out")) {
          // The suffix matters: the new content may also sit under a hidden temporary name, and
          // that would not prove the old content survived.
          if (entry.path().filename().native().starts_with(".target.jpg.") && entry.path().extension() == ".bak") {
            parked = read_text(entry.path()) == "old";
          }
        }
        EXPECT_TRUE(parked);
      },
  });

  TemporaryFolder folder;
  write_text(folder.path() / "source.jpg", "new");
  write_text(folder.path() / "target.jpg", "old");
  FaultInjectingFileSystem failing;
  // The first rename parks the old target and succeeds. The second, which publishes, and the
  // third, which restores, both fail, so the message has to give two causes.
  failing.arm(Fault{.nth = 2, .times = 2, .primitive = Primitive::rename});
  const auto result = mirror::copy_atomic(failing, folder.path() / "source.jpg", folder.path() / "target.jpg");
  const std::string cause = "Input/output error (os error 5)";
  EXPECT_EQ(result.error(), "Unable to publish reference asset '" + (folder.path() / "target.jpg").native() + "': " +
                                cause + ". Restore also failed: " + cause + ".");
  EXPECT_FALSE(fs::exists(folder.path() / "target.jpg"));
  // Exactly one hidden file may remain: the parked old content, from which the target can still be
  // recovered. The temporary copy of the new content must be gone.
  EXPECT_THAT(hidden_in(folder.path()), ::testing::ElementsAre(::testing::MatchesRegex("\\.target\\.jpg\\.[0-9a-f]{32}\\.bak")));
}

}  // namespace
}  // namespace orvanel

namespace orvanel {
namespace {

TEST(ReferenceMirror, SyncsFileContentsButNoFolder) {
  TemporaryFolder folder;
  const Library library(folder.path());
  // Removed so that the later restore has one global file to bring back, which accounts for the
  // fourth sync.
  fs::remove(library.references / "ref-a/reference_meta.json");
  FaultInjectingFileSystem traced;
  auto transaction = mirror::mirror_reference_assets(traced, library.b, library.document, library.references);
  ASSERT_TRUE(transaction);
  std::move(*transaction).commit();
  std::optional<ReferenceAsset> reference = library.a;
  // After the commit the portable folder holds B's files. Writing A's metadata there gives the
  // restore a source for the file removed above.
  write_text(library.portable("reference_meta.json"), "meta ref-a");
  ASSERT_TRUE(mirror::restore_reference_assets(traced, reference, library.document, library.references));
  std::size_t syncs = 0;
  for (const test::TracedCall& call : traced.trace()) {
    // Opening a folder is the step before syncing it, so a folder sync added anywhere in these two
    // operations would show up here.
    EXPECT_NE(call.primitive, Primitive::open_directory) << call.path;
    if (call.primitive == Primitive::sync) ++syncs;
  }
  EXPECT_EQ(syncs, 4u) << "three copied files and one restored file, each synced";
}

}  // namespace
}  // namespace orvanel
