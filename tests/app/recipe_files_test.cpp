/*
 * Runs the recipe repository, the service on top of it and the folder naming rule against
 * temporary folders, and checks exact error values, folder names and bytes on disk. A Recipe lives
 * in its own folder as recipe.json and is normally found by the id inside that file, while
 * reference images sit in a sibling folder. Some tests plant files directly, others go through
 * save or import, and tree snapshots show what must stay unchanged. The two sweeps give run_sweep
 * a fixture, an operation, and checks for the failure, the reopened library and the disk.
 */
#include "orvanel/app/recipe_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "fault_file_system.hpp"
#include "orvanel/json/mapping.hpp"
#include "orvanel/json/text.hpp"
#include "storage_fixtures.hpp"

namespace orvanel {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::snapshot_tree;
using test::TemporaryFolder;
using test::write_text;

// Built once and shared, so the bytes a test writes to disk are the ones its reference record was
// made from. The size matches the frame size set in recipe.
const std::vector<std::uint8_t>& raw_a() {
  static const auto bytes = test::gradient_jpeg(16, 8, 1);
  return bytes;
}

RecipeDocument recipe(std::string id, std::string name, std::uint64_t revision = 1, std::uint64_t updated = 10) {
  RecipeDocument document;
  document.schema_version = 1;
  document.recipe_id = std::move(id);
  document.revision = revision;
  document.created_at_ms = 1;
  document.updated_at_ms = updated;
  document.software_version = "1.0.4";
  document.draft.name = std::move(name);
  document.draft.capture.frame_size = Size{16, 8};
  return document;
}

// Goes past the repository to plant files directly. The text must stay pretty JSON plus one
// newline, because the import tests compare the library's recipe.json with it byte for byte.
void store(const fs::path& file, const RecipeDocument& document) { write_text(file, json::write_pretty(document) + "\n"); }

std::vector<std::string> folders_in(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RecipeFolderName, MakesOneSafeNameFromAnyRecipeName) {
  const std::string three_byte = "\u20ac";  // €
  std::string eighty_euros;
  for (int i = 0; i < 80; ++i) eighty_euros += three_byte;
  // Eighty signs meet the limit of 80 characters but take 240 bytes. The cut to 195 bytes leaves
  // 65 whole signs, 65 * 3 = 195, and splits none.
  std::string sixty_five_euros;
  for (int i = 0; i < 65; ++i) sixty_five_euros += three_byte;
  // Runs of blanks and forbidden characters become one underscore, outer underscores go, and a
  // name with nothing left becomes Recipe. A reserved device name gets its underscore before the
  // first dot, while CONSOLE is no match and stays. In the last row the cut at 80 characters
  // leaves 79 c and a dot, and the dot then goes too, so trimming has to follow the cut. The
  // explicit length 3 keeps the embedded NUL in the string.
  const std::pair<std::string, std::string> cases[] = {
      {"  My Recipe: Rev 2?  ", "My_Recipe_Rev_2"},
      {"Line  A//B", "Line_A_B"},
      {"_x_", "x"},
      {"...", "Recipe"},
      {"a.b.c", "a.b.c"},
      {"con", "con_"},
      {"CON", "CON_"},
      {"Com1.backup", "Com1_.backup"},
      {"Nul.txt", "Nul_.txt"},
      {"nul.txt", "nul_.txt"},
      {"COM\u00b9", "COM\u00b9_"},
      {"lpt\u00b3.x.y", "lpt\u00b3_.x.y"},
      {"CONSOLE", "CONSOLE"},
      {"..", "Recipe"},
      {".", "Recipe"},
      {"/", "Recipe"},
      {"a/../b", "a_.._b"},
      {std::string("a\0b", 3), "a_b"},
      {"tab\there\u0085next\u00a0nbsp", "tab_here_next_nbsp"},
      {"q\"*:<>?\\|z", "q_z"},
      {"\u3000 \t\u2029", "Recipe"},
      {"Ümlaut café", "Ümlaut_café"},
      {std::string(100, 'a'), std::string(80, 'a')},
      {std::string(10'000, 'b'), std::string(80, 'b')},
      {eighty_euros, sixty_five_euros},
      {std::string(79, 'c') + "._x", std::string(79, 'c')},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name.substr(0, 40));
    const std::string folder = recipe_folder_name(name);
    EXPECT_EQ(folder, expected);
    EXPECT_LE(folder.size(), 195u);
    EXPECT_EQ(folder.find('/'), std::string::npos);
    EXPECT_EQ(folder.find('\0'), std::string::npos);
  }
}

// Members are initialised in the order they are declared: folder comes first because root and
// references derive from its path, and repository last because it is built from members above it.
class RecipeFiles : public ::testing::Test {
 protected:
  TemporaryFolder folder;
  fs::path root = folder.path() / "recipes";
  fs::path references = folder.path() / "references";
  PosixFileSystem posix;
  std::ostringstream sink;
  FileRecipeRepository repository{posix, root, references, sink};
};

TEST_F(RecipeFiles, NamesNewFoldersAfterTheRecipeAndKeepsThem) {
  // A new Recipe is saved with false and an expected revision of 0. An update passes true and the
  // revision it was based on, while the document already carries the next one.
  ASSERT_TRUE(repository.save(recipe("r1", "Line A"), false, 0));
  ASSERT_TRUE(repository.save(recipe("r2", "Line A"), false, 0));
  EXPECT_EQ(folders_in(root), (std::vector<std::string>{"Line_A", "Line_A_2"}));
  EXPECT_EQ(repository.recipe_directory("r2").value(), root / "Line_A_2");
  // A renamed Recipe stays in its folder.
  ASSERT_TRUE(repository.save(recipe("r1", "Renamed", 2), true, 1));
  EXPECT_EQ(folders_in(root), (std::vector<std::string>{"Line_A", "Line_A_2"}));
  EXPECT_EQ(repository.load("r1").value().draft.name, "Renamed");

  // Line_A and Line_A_2 exist, and this fills _3 to _1000. An empty folder holds its name as well,
  // so save runs out of candidates and has to report that.
  for (int i = 3; i <= 1000; ++i) fs::create_directory(root / ("Line_A_" + std::to_string(i)));
  const auto full = repository.save(recipe("r3", "Line A"), false, 0);
  EXPECT_EQ(full.error(), (RecipeFailure{"recipe_directory_failed", "Unable to create a unique Recipe folder named "
                                                                    "'Line_A' in '" + root.native() + "'."}));
}

TEST_F(RecipeFiles, LooksUpByIdentityAndListsUnreadableFolders) {
  EXPECT_TRUE(repository.list().value().empty());
  // Update times 5 and 7 put r2 before r1 in the list, against the order of ids and folder names.
  store(root / "Alpha" / "recipe.json", recipe("r1", "Alpha", 1, 5));
  store(root / "beta" / "recipe.json", recipe("r2", "beta", 1, 7));
  write_text(root / "r3" / "recipe.json", "not json");
  write_text(root / "broken" / "recipe.json", "{\"recipeId\": \"r4\"");
  fs::create_directories(root / "empty");
  const auto items = repository.list();
  ASSERT_TRUE(items);
  std::vector<std::string> ids;
  for (const RecipeSummary& item : *items) ids.push_back(item.recipe_id);
  // Readable Recipes come first, so the unreadable ones are the tail, sorted here because their
  // order is not checked. The offset is valid only with at least two items.
  std::vector<std::string> unreadable(ids.begin() + 2, ids.end());
  std::sort(unreadable.begin(), unreadable.end());
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 2), (std::vector<std::string>{"r2", "r1"}));
  EXPECT_EQ(unreadable, (std::vector<std::string>{"unreadable:broken", "unreadable:r3"}));
  EXPECT_EQ(items->back().unreadable, true);
  EXPECT_THAT(sink.str(), ::testing::HasSubstr("Unreadable Recipe '" + (root / "broken" / "recipe.json").native() + "': "));

  // The folder named by the id is taken even when its file is not JSON.
  EXPECT_EQ(repository.load("r3").error().code, "recipe_json_invalid");
  // A broken file elsewhere is skipped by the lookup.
  EXPECT_EQ(repository.load("r4").error(),
            (RecipeFailure{"recipe_not_found", "Recipe 'r4' does not exist in the managed library."}));
  EXPECT_EQ(repository.load("r1").value().draft.name, "Alpha");
  // The caller worked from revision 2 but 1 is stored. A stored revision below the expected one is
  // a conflict too.
  EXPECT_EQ(repository.save(recipe("r1", "A", 3), true, 2).error(),
            (RecipeFailure{"recipe_revision_conflict", "Recipe 'r1' changed from revision 2 to 1. Reload it before saving."}));
  EXPECT_EQ(repository.save(recipe("r1", "A"), false, 0).error(),
            (RecipeFailure{"recipe_already_exists", "Recipe 'r1' already exists."}));
  EXPECT_EQ(repository.save(recipe("r9", "A", 2), true, 1).error(),
            (RecipeFailure{"recipe_revision_conflict", "Recipe 'r9' no longer exists. Reload the recipe list."}));
}

TEST_F(RecipeFiles, RefusesHostileIdsWithoutTouchingTheDisk) {
  for (const std::string& id : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                std::string("../a"), std::string("a\0b", 3), std::string("a b"), std::string("é"),
                                std::string("\xff"), std::string(97, 'a')}) {
    SCOPED_TRACE(id);
    // A new tracing file system per id starts with an empty trace, so a single recorded call shows
    // that the id check came too late.
    test::FaultInjectingFileSystem traced;
    FileRecipeRepository watched(traced, root, references, sink);
    const RecipeFailure invalid{"recipe_id_invalid", "Recipe id contains unsupported characters."};
    EXPECT_EQ(watched.load(id).error(), invalid);
    EXPECT_EQ(watched.recipe_directory(id).error(), invalid);
    EXPECT_EQ(watched.save(recipe(id, "R"), false, 0).error(), invalid);
    EXPECT_TRUE(traced.trace().empty());
    // An imported file naming such an id: only the picked file is read.
    if (!json::is_valid_utf8(id)) continue;
    // store writes outside the traced file system, so the trace holds just the calls of the
    // import. The id is known only once the picked file has been read, which is why calls are
    // allowed here but none below root.
    store(folder.path() / "usb" / "recipe.json", recipe(id, "R"));
    EXPECT_EQ(watched.import_from_file(folder.path() / "usb" / "recipe.json").error(), invalid);
    for (const test::TracedCall& call : traced.trace()) {
      EXPECT_THAT(call.path, ::testing::Not(::testing::HasSubstr(root.native())));
    }
  }
}

TEST_F(RecipeFiles, ImportsIntoANewFolderOrMatchesTheStoredRecipe) {
  const fs::path usb = folder.path() / "usb";
  RecipeDocument imported = recipe("r1", "Line A", 4, 40);
  imported.draft.inspection.reference = test::reference_for("ref-a", raw_a(), Size{16, 8});
  store(usb / "recipe.json", imported);
  test::write_bytes(usb / "reference" / "reference_raw.jpg", raw_a());
  // Neither text is a real image or real metadata, and the import still succeeds, so their content
  // is no condition for it.
  write_text(usb / "reference" / "reference_annotated.jpg", "annotated");
  write_text(usb / "reference" / "reference_meta.json", "meta");
  const auto usb_before = snapshot_tree(usb);
  // Another Recipe already holds the folder named after "Line A".
  store(root / "Line_A" / "recipe.json", recipe("r0", "Line A"));

  const auto first = repository.import_from_file(usb / "recipe.json");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, imported);
  EXPECT_EQ(read_text(root / "Line_A_2" / "recipe.json"), read_text(usb / "recipe.json"));
  EXPECT_EQ(read_text(references / "ref-a" / "reference_raw.jpg"), test::bytes_text(raw_a()));
  EXPECT_EQ(snapshot_tree(usb), usb_before);

  // Covers the library and the picked folder together. Importing a file from inside the library,
  // or the same content again, must return the stored Recipe and write nothing.
  const auto library_before = snapshot_tree(folder.path());
  EXPECT_EQ(repository.import_from_file(root / "Line_A_2" / "recipe.json").value(), imported);
  EXPECT_EQ(repository.import_from_file(usb / "recipe.json").value(), imported);
  EXPECT_EQ(snapshot_tree(folder.path()), library_before);

  RecipeDocument changed = imported;
  // The id stays r1 while the content differs, so this is neither a new Recipe nor a match. The
  // message carries the picked file's name for it.
  changed.draft.name = "Other name";
  store(usb / "recipe.json", changed);
  const auto recipes_before = snapshot_tree(root);
  EXPECT_EQ(repository.import_from_file(usb / "recipe.json").error(),
            (RecipeFailure{"recipe_import_conflict", "Recipe 'Other name' already exists in the ORVANEL Studio library. "
                                                     "The existing Recipe was left unchanged."}));
  EXPECT_EQ(snapshot_tree(root), recipes_before);
  EXPECT_EQ(repository.import_from_file(usb).error(),
            (RecipeFailure{"recipe_import_not_file", "Selected Recipe file '" + usb.native() + "' is not a regular file."}));
}

// The failure names its cause, except where the storage reads a failed
// look as "not there": an inspection, a Recipe identity that cannot be read
// (no identity), or a raw image that cannot be read to verify it (no match).
void read_failure_checked(const RecipeResult<RecipeDocument>& result, const test::TracedCall& call, int error) {
  if (result || test::only_inspects(call)) return;
  const bool read = call.primitive == test::Primitive::open_read || call.primitive == test::Primitive::read;
  const std::string& message = result.error().message;
  // The exceptions are tied to failed reads. If a failed write or sync ended in one of these
  // messages, its cause would be lost, and the check below must catch that.
  if (read && (result.error().code == "recipe_not_found" || message.ends_with("Reload the recipe list.") ||
               message == "No stored reference raw image matches its SHA-256 content identity.")) {
    return;
  }
  EXPECT_THAT(message, ::testing::HasSubstr(os_error_cause(error)));
}

TEST(RecipeSaveSweep, ANewRecipeIsAbsentEmptyOrWholeAndARetrySucceeds) {
  for (const bool update : {false, true}) {
    SCOPED_TRACE(update ? "update" : "new");
    // Clock and id source are fixed, so a retry asks for the same id and the checks can name it
    // beforehand.
    const auto service_over = [](FileSystem& fs, const fs::path& base) {
      // Static because the repository inside the returned service may still write to the stream
      // after this lambda has ended.
      static std::ostringstream quiet;
      return RecipeService(std::make_shared<FileRecipeRepository>(fs, base / "recipes", base / "references", quiet),
                           "1.0.4", [] { return std::uint64_t{50}; }, [] { return std::string(32, 'a'); });
    };
    const std::string id = "recipe-" + std::string(32, 'a');
    const auto draft = [](std::string name) {
      RecipeDocument document = recipe("x", std::move(name));
      document.draft.inspection.reference = test::reference_for("ref-a", raw_a(), Size{16, 8});
      return document.draft;
    };
    test::run_sweep(test::Sweep<RecipeResult<RecipeDocument>>{
        .fixture = [&](const fs::path& base) {
          test::store_global_reference(base / "references", "ref-a", raw_a(), Size{16, 8});
          store(base / "recipes" / "Other" / "recipe.json", recipe("other", "Other"));
          if (update) {
            RecipeDocument old = recipe(id, "Line A");
            old.draft = draft("Line A");
            PosixFileSystem posix;
            FileRecipeRepository(posix, base / "recipes", base / "references").write_recipe(old, std::nullopt).value();
          }
        },
        .operation = [&](FileSystem& fs, const fs::path& base) {
          auto service = service_over(fs, base);
          // Revision 1 is what the fixture stored. The new name Line B leaves the folder at
          // Line_A, which is why the invariant looks there in both rounds.
          if (update) return service.save(RecipeSaveRequest{id, 1, draft("Line B")});
          return service.save(RecipeSaveRequest{std::nullopt, std::nullopt, draft("Line A")});
        },
        .failed = read_failure_checked,
        .reopen = [&](FileSystem& fs, const fs::path& base) {
          auto service = service_over(fs, base);
          const auto items = service.list();
          ASSERT_TRUE(items) << items.error().message;
          for (const RecipeSummary& item : *items) EXPECT_FALSE(item.unreadable) << item.recipe_id;
          auto loaded = service.load(id);
          // A new Recipe may be missing after a stop. In the update round a missing one falls
          // through to the assertion below, since the old or the new version must survive.
          if (!update && !loaded) {
            // Absent: a retry succeeds.
            EXPECT_EQ(loaded.error().code, "recipe_not_found");
            ASSERT_TRUE(service.save(RecipeSaveRequest{std::nullopt, std::nullopt, draft("Line A")}));
            loaded = service.load(id);
          }
          ASSERT_TRUE(loaded) << loaded.error().message;
          EXPECT_EQ(read_text(base / "references" / "ref-a" / "reference_raw.jpg"), test::bytes_text(raw_a()));
        },
        .invariant = [&](const fs::path& base) {
          const fs::path line_a = base / "recipes" / "Line_A";
          // recipe.json marks a finished folder: once it exists, its text is whole and the
          // reference image is already beside it. A save that wrote the JSON first would break
          // this at a stop between the two.
          if (fs::exists(line_a / "recipe.json")) {
            const std::string text = read_text(line_a / "recipe.json");
            EXPECT_TRUE(text.ends_with("}\n"));
            EXPECT_TRUE(fs::exists(line_a / "reference" / "reference_raw.jpg"));
          }
          EXPECT_EQ(read_text(base / "references" / "ref-a" / "reference_raw.jpg"), test::bytes_text(raw_a()));
        },
    });
  }
}

TEST(RecipeImportSweep, TheLibraryHoldsNothingOrTheWholeImportAndThePickedFolderStays) {
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present ? "present target" : "new target");
    const auto repository_over = [](FileSystem& fs, const fs::path& base) {
      static std::ostringstream quiet;
      return std::make_unique<FileRecipeRepository>(fs, base / "recipes", base / "references", quiet);
    };
    RecipeDocument imported = recipe("r1", "Line A");
    imported.draft.inspection.reference = test::reference_for("ref-a", raw_a(), Size{16, 8});
    // The picked folder; with a present target the Recipe is already in the
    // library and its global metadata file has gone missing.
    const auto fixture = [&](const fs::path& base) {
      store(base / "usb" / "recipe.json", imported);
      test::write_bytes(base / "usb" / "reference" / "reference_raw.jpg", raw_a());
      write_text(base / "usb" / "reference" / "reference_meta.json", "meta");
      write_text(base / "usb" / "reference" / "reference_annotated.jpg", "annotated");
      if (present) {
        PosixFileSystem posix;
        FileRecipeRepository(posix, base / "recipes", base / "references").import_from_file(base / "usb" / "recipe.json").value();
        fs::remove(base / "references/ref-a/reference_meta.json");
      }
    };
    // The invariant receives just the base folder, so the expected content is recorded beforehand
    // from a scratch run of the same fixture. Snapshot paths are relative, so trees under
    // different base folders can be compared.
    std::map<std::string, std::string> usb_snapshot;
    {
      TemporaryFolder scratch;
      fixture(scratch.path());
      usb_snapshot = snapshot_tree(scratch.path() / "usb");
    }
    test::run_sweep(test::Sweep<RecipeResult<RecipeDocument>>{
        .fixture = fixture,
        .operation = [&](FileSystem& fs, const fs::path& base) {
          return repository_over(fs, base)->import_from_file(base / "usb" / "recipe.json");
        },
        .failed = read_failure_checked,
        .reopen = [&](FileSystem& fs, const fs::path& base) {
          auto repository = repository_over(fs, base);
          const auto found = repository->load("r1");
          // If the Recipe is absent, one more import has to succeed. If load finds it, no import
          // is repeated and the checks below apply all the same, including the one for the
          // metadata file.
          if (!found) {
            EXPECT_EQ(found.error().code, "recipe_not_found");
            ASSERT_TRUE(repository->import_from_file(base / "usb" / "recipe.json"));
          }
          EXPECT_EQ(repository->load("r1").value(), imported);
          EXPECT_EQ(read_text(base / "references/ref-a/reference_meta.json"), "meta");
          // A folder a stop left before its recipe.json is unlisted; the retry
          // then took the next name.
          int holding = 0;
          // A bool adds 0 or 1, so this counts folders with a recipe.json. Two would mean that a
          // retry stored the Recipe twice.
          for (const std::string& name : folders_in(base / "recipes")) holding += fs::exists(base / "recipes" / name / "recipe.json");
          EXPECT_EQ(holding, 1);
        },
        .invariant = [&](const fs::path& base) {
          EXPECT_EQ(snapshot_tree(base / "usb"), usb_snapshot);
          const fs::path global = base / "references" / "ref-a" / "reference_raw.jpg";
          if (fs::exists(global)) {
            EXPECT_EQ(read_text(global), test::bytes_text(raw_a()));
          }
          if (fs::exists(base / "recipes/Line_A/recipe.json")) {
            EXPECT_EQ(read_text(base / "recipes/Line_A/recipe.json"), json::write_pretty(imported) + "\n");
          }
        },
    });
  }
}

}  // namespace
}  // namespace orvanel

namespace orvanel {
namespace {

TEST_F(RecipeFiles, HostileNamesMakeFoldersDirectlyUnderTheRoot) {
  // Four of these ten names, the three made of dots or a slash and the blank one, reduce to
  // Recipe. They still need separate folders, so three of them get a number.
  const std::string names[] = {"..", ".", "/", "a/../b", std::string("x\0y", 3), "CON", "nul.txt", "COM\u00b9",
                               std::string(10'000, 'l'), "\u3000\u2003 "};
  int i = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 20));
    const std::string id = "hostile-" + std::to_string(++i);
    RecipeDocument document = recipe(id, name);
    ASSERT_TRUE(repository.save(document, false, 0));
    const fs::path folder = repository.recipe_directory(id).value();
    // A separator that survived in the name would give another parent. The name .. would not,
    // since parent_path works on the text alone, so . and .. are excluded separately below.
    EXPECT_EQ(folder.parent_path(), root);
    const std::string leaf = folder.filename();
    // The rule's name, or the same with a suffix once "Recipe" is taken.
    EXPECT_THAT(leaf, ::testing::StartsWith(recipe_folder_name(name)));
    EXPECT_NE(leaf, ".");
    EXPECT_NE(leaf, "..");
    EXPECT_TRUE(fs::is_regular_file(folder / "recipe.json"));
  }
  EXPECT_EQ(folders_in(root).size(), std::size(names));
}

}  // namespace
}  // namespace orvanel
