// The Project and Recipe commands through the dispatcher, over the
// application's own state and folders.

#include "orvanel/app/commands/project_recipe.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "orvanel/app/tasks/test_hooks.hpp"
#include "orvanel/domain/recipe.hpp"
#include "orvanel/domain/recipe_setup.hpp"
#include "orvanel/domain/workflow.hpp"
#include "orvanel/json/reader.hpp"
#include "orvanel/json/writer.hpp"
#include "reply_printing.hpp"

namespace orvanel::testing {
namespace {

namespace fs = std::filesystem;
using commands::JsonReply;
using commands::Reply;
using commands::ShellText;

// Uses EXPECT because the ASSERT macros need a function returning void. A reply of another kind is
// recorded as a failure with its content printed, and the empty string lets the caller go on
// without touching a null pointer.
std::string json_of(const Reply& reply) {
  const auto* json = std::get_if<JsonReply>(&reply);
  EXPECT_NE(json, nullptr) << ::testing::PrintToString(reply);
  return json != nullptr ? json->json : std::string();
}

// Reads a reply in two steps, text to tree and tree to T, and records a failure at the step that
// breaks. It then returns a default T, so T must be default constructible and the later
// expectations run on empty values instead of crashing.
template <class T>
T read_reply(const Reply& reply) {
  auto tree = json::parse(json_of(reply));
  EXPECT_TRUE(tree.has_value());
  if (!tree) return T{};
  auto value = json::read_tree<T>(*tree);
  EXPECT_TRUE(value.has_value()) << json_of(reply);
  return value ? *value : T{};
}

// Expected replies are built with the same writer the application uses, so these comparisons check
// content. The literal replies such as "[]" and "null" are what pin the text itself.
template <class T>
std::string compact(const T& value) {
  return json::write_compact(value);
}

// Sets a frame size of 640 x 480, unlike the 1280 x 720 of the synthetic source, and leaves the
// other fields at their defaults.
ProjectDraft project_draft(std::string name) {
  ProjectDraft draft;
  draft.name = std::move(name);
  draft.frame_size = Size{640, 480};
  return draft;
}

RecipeDraft recipe_draft(std::string name) {
  RecipeDraft draft;
  draft.name = std::move(name);
  return draft;
}

// A save request's JSON: the id and the revision `null` when absent.
template <class Draft>
std::string save_body(std::string_view id_key, const std::optional<std::string>& id,
                      std::optional<std::uint64_t> revision, const Draft& draft) {
  // The id and the draft go through the JSON writer, so quotes, control characters and zero bytes
  // in them arrive escaped, while the key is inserted as it stands. With neither id nor revision a
  // Project body starts {"request":{"projectId":null,"expectedRevision":null,"draft": and then the
  // draft.
  return R"({"request":{")" + std::string(id_key) + "\":" + (id ? compact(*id) : std::string("null")) +
         R"(,"expectedRevision":)" + (revision ? std::to_string(*revision) : std::string("null")) +
         R"(,"draft":)" + compact(draft) + "}}";
}

// No id and no revision asks for a new document; an id with its current revision asks for an
// update. An id without a revision is a request the command must refuse.
std::string save_project_body(std::optional<std::string> id, std::optional<std::uint64_t> revision,
                              std::string name) {
  return save_body("projectId", id, revision, project_draft(std::move(name)));
}

std::string save_recipe_body(std::optional<std::string> id, std::optional<std::uint64_t> revision,
                             std::string name) {
  return save_body("recipeId", id, revision, recipe_draft(std::move(name)));
}

// The id is written as JSON, so hostile values reach the command whole, zero bytes included,
// instead of breaking the request's own syntax. The key is not escaped.
std::string id_body(std::string_view key, std::string_view id) {
  return "{\"" + std::string(key) + "\":" + compact(std::string(id)) + "}";
}

AppError recoverable(std::string code, std::string message) {
  return AppError::recoverable(std::move(code), std::move(message));
}

// Makes every blocking step of one area die with `what`.
struct DyingArea : tasks::testing::Hooks {
  tasks::TaskArea area;
  // How many more steps of the area are to die. It is atomic because the hook runs on the worker
  // while the test owns the object.
  std::atomic<int> remaining{1};
  explicit DyingArea(tasks::TaskArea a) : area(a) {}
  void before_step(tasks::TaskArea a) override {
    // The area is compared first, so steps of other areas do not use up the count. fetch_sub gives
    // the value before the subtraction: with 1 the first step sees 1 and throws, the second sees 0
    // and passes, and later ones see negative numbers and pass too.
    if (a == area && remaining.fetch_sub(1) > 0) throw std::runtime_error("worker lost");
  }
};

// The Project library through its five commands: an empty library, a new
// Project, a load, a listing, an update and the refused saves.
TEST(ProjectCommands, SaveLoadListAndRefusedSaves) {
  CommandHarness harness;
  EXPECT_EQ(harness.invoke("list_projects"), Reply(JsonReply{"[]"}));

  const Reply created = harness.invoke("save_project", save_project_body(std::nullopt, std::nullopt, "Line A"));
  const auto document = read_reply<ProjectDocument>(created);
  // regex_match has to cover the whole id, so this demands the prefix and exactly 32 lower-case
  // hex digits with nothing after them.
  EXPECT_TRUE(std::regex_match(document.project_id, std::regex("project-[0-9a-f]{32}"))) << document.project_id;
  EXPECT_EQ(document.revision, 1u);
  EXPECT_EQ(document.schema_version, 1u);
  EXPECT_GT(document.created_at_ms, 0u);
  EXPECT_EQ(document.updated_at_ms, document.created_at_ms);
  EXPECT_EQ(document.draft, project_draft("Line A"));
  // Writing the parsed document again must give the reply byte for byte. A key that the reader
  // skips or a value it changes would otherwise go unnoticed.
  EXPECT_EQ(json_of(created), compact(document));

  EXPECT_EQ(harness.invoke("load_project", id_body("projectId", document.project_id)), created);
  EXPECT_EQ(harness.invoke("list_projects"),
            Reply(JsonReply{compact(std::vector<ProjectSummary>{ProjectSummary::from(document)})}));

  // The expected revision 1 equals the stored one, so the save is accepted and stores revision 2.
  // The id and the creation time belong to the Project, not to the revision, and stay.
  const Reply updated = harness.invoke("save_project", save_project_body(document.project_id, 1, "Line B"));
  const auto second = read_reply<ProjectDocument>(updated);
  EXPECT_EQ(second.project_id, document.project_id);
  EXPECT_EQ(second.revision, 2u);
  EXPECT_EQ(second.created_at_ms, document.created_at_ms);
  EXPECT_EQ(second.draft.name, "Line B");

  struct Case {
    std::string what;
    std::string body;
    AppError expected;
  };
  // By now the stored revision is 2, so expecting 1 is stale. The hostile id comes with a
  // revision, so that the refusal is about the id and not about a missing revision.
  const std::vector<Case> refused = {
      {"id without revision", save_project_body(document.project_id, std::nullopt, "Line C"),
       recoverable("project_revision_required", "Saving an existing project requires its current revision.")},
      {"stale revision", save_project_body(document.project_id, 1, "Line C"),
       recoverable("project_revision_conflict", "Project '" + document.project_id +
                                                    "' changed from revision 1 to 2. Reload it before saving.")},
      {"hostile id", save_project_body("../x", 1, "Line C"),
       recoverable("project_id_invalid", "Project id contains unsupported characters.")},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(harness.invoke("save_project", c.body), Reply(c.expected));
  }
  // Loading still answers the text of the accepted update, which shows that the refused saves
  // changed neither the draft nor the revision.
  EXPECT_EQ(harness.invoke("load_project", id_body("projectId", document.project_id)), updated);
}

TEST(RecipeCommands, SaveLoadListAndRefusedSaves) {
  CommandHarness harness;
  EXPECT_EQ(harness.invoke("list_recipes"), Reply(JsonReply{"[]"}));

  const Reply created = harness.invoke("save_recipe", save_recipe_body(std::nullopt, std::nullopt, "Bracket"));
  const auto document = read_reply<RecipeDocument>(created);
  EXPECT_TRUE(std::regex_match(document.recipe_id, std::regex("recipe-[0-9a-f]{32}"))) << document.recipe_id;
  EXPECT_EQ(document.revision, 1u);
  EXPECT_EQ(document.draft.name, "Bracket");
  EXPECT_EQ(json_of(created), compact(document));
  EXPECT_EQ(harness.invoke("load_recipe", id_body("recipeId", document.recipe_id)), created);
  EXPECT_EQ(harness.invoke("list_recipes"),
            Reply(JsonReply{compact(std::vector<RecipeSummary>{recipe::build_recipe_summary(document)})}));

  EXPECT_EQ(harness.invoke("save_recipe", save_recipe_body(document.recipe_id, std::nullopt, "Bracket")),
            Reply(recoverable("recipe_revision_required", "Saving an existing recipe requires its current revision.")));
  // Revision 4 is ahead of the stored 1 and is refused just like an older one: the check is for
  // equality, not for being too old.
  EXPECT_EQ(harness.invoke("save_recipe", save_recipe_body(document.recipe_id, 4, "Bracket")),
            Reply(recoverable("recipe_revision_conflict", "Recipe '" + document.recipe_id +
                                                              "' changed from revision 4 to 1. Reload it before saving.")));
  // This id is well formed, so it passes the character check and reaches the lookup, which has its
  // own error.
  EXPECT_EQ(harness.invoke("load_recipe", id_body("recipeId", "recipe-missing")),
            Reply(recoverable("recipe_not_found", "Recipe 'recipe-missing' does not exist in the managed library.")));
  // Revision 1 is still accepted after the two refusals, so neither of them advanced the stored
  // Recipe.
  EXPECT_EQ(read_reply<RecipeDocument>(harness.invoke("save_recipe", save_recipe_body(document.recipe_id, 1, "B2")))
                .revision,
            2u);
}

// Hostile ids are refused before any disk access: nothing below the root
// changes, and the folder is never opened.
TEST(DocumentCommands, HostileIdsAreRefusedWithoutTouchingTheDisk) {
  CommandHarness harness;
  const auto before = test::snapshot_tree(harness.folders().root);
  // The last two ids consist of a letter that generated ids also use, so their length alone is the
  // reason to refuse them. The one with a zero byte gives its length of 3, or it would shrink to
  // the valid-looking "a".
  const std::vector<std::string> ids = {"",        ".",        "..",   "a/b",      "..\\a",   std::string("a\0b", 3),
                                        " a",      "a ",       "é",    std::string(97, 'a'),
                                        std::string(100000, 'a')};
  const AppError project = recoverable("project_id_invalid", "Project id contains unsupported characters.");
  const AppError recipe = recoverable("recipe_id_invalid", "Recipe id contains unsupported characters.");
  for (const std::string& id : ids) {
    // Cut to 20 characters so that a failure does not print the id of 100000 letters, and printed
    // escaped so that the zero byte stays visible.
    SCOPED_TRACE(::testing::PrintToString(id.substr(0, 20)));
    EXPECT_EQ(harness.invoke("load_project", id_body("projectId", id)), Reply(project));
    // A revision goes with the hostile id, so the id check has to be what refuses the save rather
    // than the missing-revision check.
    EXPECT_EQ(harness.invoke("save_project", save_project_body(id, 1, "P")), Reply(project));
    EXPECT_EQ(harness.invoke("load_recipe", id_body("recipeId", id)), Reply(recipe));
    EXPECT_EQ(harness.invoke("save_recipe", save_recipe_body(id, 1, "R")), Reply(recipe));
  }
  // Compares the whole tree under the root after the loads and saves, so even a leftover temporary
  // file or an empty folder would show.
  EXPECT_EQ(test::snapshot_tree(harness.folders().root), before);
  EXPECT_TRUE(harness.shell().opened().empty());
}

// The frame source changes after the call recorded its generation and
// before the worker compares it: nothing is written, and the retry on the
// new source saves.
TEST(RecipeCommands, ASourceChangeBeforeTheWorkerRefusesTheSaveAndARetrySaves) {
  struct SwitchSource : tasks::testing::Hooks {
    state::AppState* state = nullptr;
    std::atomic<int> remaining{1};
    void before_step(tasks::TaskArea area) override {
      // Acts on the first Recipe step alone: other areas return before the count is touched, and
      // later Recipe steps find it at 0 or below.
      if (area != tasks::TaskArea::Recipe || remaining.fetch_sub(1) <= 0) return;
      // The source is synthetic already and is selected again. The save is still refused, so what
      // counts is the new generation that a selection brings, not a different kind of source.
      runtime::select_frame_source_shared(*state->active_source, *state->preview_evidence,
                                          FrameSourceKind::Synthetic);
    }
  };
  CommandHarness harness;
  SwitchSource hooks;
  // The state has to be set before the hooks are installed, since a step would otherwise follow a
  // null pointer. The hooks object is declared before its installer and so outlives it.
  hooks.state = &harness.state();
  tasks::testing::ScopedHooks installed(hooks);
  const auto before = test::snapshot_tree(harness.folders().root);

  EXPECT_EQ(harness.invoke("save_recipe", save_recipe_body(std::nullopt, std::nullopt, "Bracket")),
            Reply(recoverable("frame_source_changed", "The frame source changed before the Recipe could be saved.")));
  EXPECT_EQ(test::snapshot_tree(harness.folders().root), before);

  // Sends the same body again. The hook's count is used up, so no selection comes between the
  // recorded generation and the worker's comparison, and the save goes through.
  const auto saved = read_reply<RecipeDocument>(
      harness.invoke("save_recipe", save_recipe_body(std::nullopt, std::nullopt, "Bracket")));
  EXPECT_EQ(saved.revision, 1u);
  // The list holds exactly the retried Recipe, so the refused attempt left no entry behind.
  EXPECT_EQ(harness.invoke("list_recipes"),
            Reply(JsonReply{compact(std::vector<RecipeSummary>{recipe::build_recipe_summary(saved)})}));
}

// A dead worker answers the area's non-recoverable error; the next request
// of the family works.
TEST(DocumentCommands, ADeadWorkerAnswersTheAreaErrorAndTheNextCallWorks) {
  struct Case {
    tasks::TaskArea area;
    std::string command;
    std::string body;
    AppError expected;
    // A listing of the same family, run while the hooks are still installed. It passes because the
    // single death has been used up.
    std::string next;
  };
  // The Recipe case names a file that does not exist. The worker dies before its step begins, so
  // the answer has to be the task error and not the one about the file.
  const std::vector<Case> cases = {
      {tasks::TaskArea::Project, "save_project", save_project_body(std::nullopt, std::nullopt, "P"),
       AppError::fatal("project_task_failed", "The project task stopped unexpectedly: worker lost"), "list_projects"},
      {tasks::TaskArea::Recipe, "import_recipe_file", id_body("recipePath", "/nowhere/recipe.json"),
       AppError::fatal("recipe_task_failed", "The recipe task stopped unexpectedly: worker lost"), "list_recipes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    CommandHarness harness;
    DyingArea dying(c.area);
    tasks::testing::ScopedHooks installed(dying);
    const auto before = test::snapshot_tree(harness.folders().root);
    EXPECT_EQ(harness.invoke(c.command, c.body), Reply(c.expected));
    // Taken together with the empty listing that follows, this shows that the dead save left
    // nothing on disk that a later call could mistake for a document.
    EXPECT_EQ(test::snapshot_tree(harness.folders().root), before);
    EXPECT_EQ(harness.invoke(c.next), Reply(JsonReply{"[]"}));
  }
}

// The folder of a stored Recipe is opened; an unknown or hostile id opens
// nothing; a failing open program answers its error.
TEST(RecipeCommands, OpensTheFolderOfAStoredRecipe) {
  CommandHarness harness;
  // The slash in the name is deliberate: used unchanged in a folder name it would create a nested
  // folder. The check of the parent path below fails if that happens.
  const auto recipe = read_reply<RecipeDocument>(
      harness.invoke("save_recipe", save_recipe_body(std::nullopt, std::nullopt, "Bracket / Left")));
  EXPECT_EQ(harness.invoke("open_recipe_folder", id_body("recipeId", "recipe-missing")),
            Reply(recoverable("recipe_not_found", "Recipe 'recipe-missing' does not exist in the managed library.")));
  // The path in this id would lead back to the library folder itself if it were joined to the
  // root, so it must be refused before any folder is looked up.
  EXPECT_EQ(harness.invoke("open_recipe_folder", id_body("recipeId", "../recipes")),
            Reply(recoverable("recipe_id_invalid", "Recipe id contains unsupported characters.")));
  EXPECT_TRUE(harness.shell().opened().empty());

  EXPECT_EQ(harness.invoke("open_recipe_folder", id_body("recipeId", recipe.recipe_id)), Reply(JsonReply{"null"}));
  // A copy of the record. It supplies the expected folder for the failure message further down,
  // after the shell has been asked to open again.
  const std::vector<fs::path> opened = harness.shell().opened();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].parent_path(), harness.folders().recipes);
  EXPECT_TRUE(fs::exists(opened[0] / "recipe.json")) << opened[0];

  harness.shell().fail_open("no file browser");
  EXPECT_EQ(harness.invoke("open_recipe_folder", id_body("recipeId", recipe.recipe_id)),
            Reply(recoverable("open_output_failed", "Unable to open output folder '" + display_path(opened[0]) +
                                                        "': no file browser")));
}

// The folder found by the lookup is gone when it is to be opened: the
// opening's own check answers, and nothing is started.
TEST(RecipeCommands, AFolderGoneAfterTheLookupIsNotOpened) {
  // Shared between the test and the harness, so the test can read the trace and arm a fault on the
  // same file system the commands are using.
  auto files = std::make_shared<test::FaultInjectingFileSystem>();
  CommandHarnessOptions options;
  options.file_system = files;
  CommandHarness harness(options);
  const auto recipe = read_reply<RecipeDocument>(
      harness.invoke("save_recipe", save_recipe_body(std::nullopt, std::nullopt, "Bracket")));
  const std::string body = id_body("recipeId", recipe.recipe_id);
  // Counts the stat calls in the trace so far; each comparison adds 0 or 1.
  auto stat_calls = [&] {
    std::size_t count = 0;
    for (const test::TracedCall& call : files->trace()) count += call.primitive == test::Primitive::stat;
    return count;
  };
  const std::size_t before = stat_calls();
  ASSERT_EQ(harness.invoke("open_recipe_folder", body), Reply(JsonReply{"null"}));
  const fs::path folder = harness.shell().opened().at(0);
  // The number of stats in one successful opening is measured, not written down, so the test still
  // hits the right one when the lookup changes. If a call made 3 stats, the third would be made to
  // fail.
  const std::size_t per_call = stat_calls() - before;
  ASSERT_GT(per_call, 0u);
  // The last stat of a call is the opening's check of the folder.
  test::Fault gone;
  // The stats before this one succeed, so the lookup finds the Recipe and just the final folder
  // check sees ENOENT. The folder itself stays on disk throughout.
  gone.nth = per_call;
  gone.primitive = test::Primitive::stat;
  gone.error = ENOENT;
  files->arm(gone);
  EXPECT_EQ(harness.invoke("open_recipe_folder", body),
            Reply(recoverable("output_folder_not_found", "Output folder '" + display_path(folder) + "' does not exist.")));
  // Without this the test could pass on an error that had another cause, with the fault never
  // reached.
  EXPECT_TRUE(files->fired());
  // The one entry is from the successful first call; the second added none.
  EXPECT_EQ(harness.shell().opened().size(), 1u);
}

// Import paths that do not name a regular file; a FIFO is never opened (the
// call would block).
TEST(DocumentCommands, ImportPathsThatAreNoFileAreRefused) {
  CommandHarness harness;
  const fs::path root = harness.folders().root;
  fs::create_directory(root / "folder");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  fs::create_symlink(root / "gone.json", root / "dangling");
  // Taken after the folder, the FIFO and the link are in place, and over the data folder, where an
  // import would leave its document.
  const auto before = test::snapshot_tree(harness.folders().data);
  // The last path continues after a zero byte, and its length of 8 keeps that byte and the text
  // behind it. A system call would stop at the zero and see the existing folder, while the message
  // must still show the whole path.
  const std::vector<std::string> paths = {"", (root / "folder").string(), (root / "fifo").string(),
                                          (root / "dangling").string(),
                                          (root / "folder").string() + std::string("\0/x.json", 8)};
  for (const std::string& path : paths) {
    SCOPED_TRACE(::testing::PrintToString(path));
    const std::string shown = display_path(fs::path(path));
    EXPECT_EQ(harness.invoke("import_project_file", id_body("projectPath", path)),
              Reply(recoverable("project_import_not_file", "Selected Project file '" + shown +
                                                               "' is not a regular file.")));
    EXPECT_EQ(harness.invoke("import_recipe_file", id_body("recipePath", path)),
              Reply(recoverable("recipe_import_not_file", "Selected Recipe file '" + shown +
                                                              "' is not a regular file.")));
  }
  EXPECT_EQ(test::snapshot_tree(harness.folders().data), before);
}

// A Project and a Recipe exported elsewhere come into the library.
TEST(DocumentCommands, ImportsAPickedFileIntoTheLibrary) {
  CommandHarness harness;
  const auto project = read_reply<ProjectDocument>(
      harness.invoke("save_project", save_project_body(std::nullopt, std::nullopt, "Line A")));
  const auto recipe = read_reply<RecipeDocument>(
      harness.invoke("save_recipe", save_recipe_body(std::nullopt, std::nullopt, "Bracket")));
  const fs::path picked = harness.folders().root / "picked";
  fs::create_directories(picked);
  // The picked files are written in the pretty layout, whereas replies are compact, so the import
  // has to read the content and cannot depend on the layout.
  test::write_text(picked / "project.json", json::write_pretty(project));
  test::write_text(picked / "recipe.json", json::write_pretty(recipe));
  // Removes the originals. The loads at the end can then succeed just from what the import stored,
  // and the import meets no document with the same id.
  fs::remove_all(harness.folders().projects);
  fs::remove_all(harness.folders().recipes);
  fs::create_directories(harness.folders().projects);
  fs::create_directories(harness.folders().recipes);

  // The whole document is compared, so an import has to keep the id, the revision and the times
  // instead of creating a new Project with the same draft.
  EXPECT_EQ(read_reply<ProjectDocument>(
                harness.invoke("import_project_file", id_body("projectPath", (picked / "project.json").string()))),
            project);
  EXPECT_EQ(read_reply<RecipeDocument>(
                harness.invoke("import_recipe_file", id_body("recipePath", (picked / "recipe.json").string()))),
            recipe);
  // The import's reply alone could come from the picked file. Loading by id shows that the
  // document really is in the library.
  EXPECT_EQ(harness.invoke("load_project", id_body("projectId", project.project_id)),
            Reply(JsonReply{compact(project)}));
  EXPECT_EQ(harness.invoke("load_recipe", id_body("recipeId", recipe.recipe_id)), Reply(JsonReply{compact(recipe)}));
}

// The roots as text, bytes that are not UTF-8 replaced, without a look at
// the disk: the folders need not exist.
TEST(DocumentCommands, PickerRootsAnswerTheRootsAsText) {
  CommandHarness harness;
  EXPECT_EQ(harness.invoke("project_file_picker_root"), Reply(JsonReply{compact(harness.folders().projects.string())}));
  EXPECT_EQ(harness.invoke("recipe_file_picker_root"), Reply(JsonReply{compact(harness.folders().recipes.string())}));

  // Set in the state alone, to folders that do not exist. ff can occur nowhere in UTF-8, and c3
  // needs a following byte that the slash is not, so both roots hold one invalid byte.
  harness.state().projects_root = "/nowhere/caf\xff/projects";
  harness.state().recipes_root = "/nowhere/r\xc3/recipes";
  // One invalid byte becomes one replacement character, the bytes ef bf bd, and the text around it
  // stays. The slash after c3 must not be swallowed as part of a broken sequence.
  EXPECT_EQ(harness.invoke("project_file_picker_root"), Reply(JsonReply{"\"/nowhere/caf\xef\xbf\xbd/projects\""}));
  EXPECT_EQ(harness.invoke("recipe_file_picker_root"), Reply(JsonReply{"\"/nowhere/r\xef\xbf\xbd/recipes\""}));
}

std::string recipe_body(const RecipeDocument& recipe) { return R"({"recipe":)" + compact(recipe) + "}"; }

// A Recipe whose capture size differs from 1280 x 720, so the size used
// shows in the answer.
RecipeDocument sized_recipe() {
  RecipeDocument recipe;
  recipe.schema_version = 1;
  // This id is not saved anywhere. The checks work on the Recipe in the request, so a draft can be
  // validated before it is in the library.
  recipe.recipe_id = "recipe-draft";
  recipe.draft = recipe_draft("Bracket");
  recipe.draft.workflow_steps = {WorkflowStepType::Capture, WorkflowStepType::Measure};
  recipe.draft.capture = {true, "640 × 480", {640, 480}};
  recipe.draft.manual_measurement.enabled = true;
  return recipe;
}

// The validation and the preview use the active frame size (1280 x 720 for
// the synthetic source, else the negotiated size); the overview uses the
// size available now (none before a camera's first frame).
TEST(RecipeChecks, UseTheActiveOrTheAvailableFrameSize) {
  CommandHarness harness;
  const RecipeDocument recipe = sized_recipe();
  const Size hd{1280, 720};
  const auto validation = recipe_setup::validate_recipe_setup(recipe.draft, hd);
  const auto preview = recipe_setup::build_recipe_execution_preview(recipe.draft, hd);
  // Both results are dereferenced below, so the test stops here if either is an error.
  ASSERT_TRUE(validation && preview);
  // Guards the test itself: if 640 x 480 gave the same validation as 1280 x 720, the comparisons
  // below could not tell which size the command had used.
  ASSERT_NE(compact(*validation), compact(*recipe_setup::validate_recipe_setup(recipe.draft, Size{640, 480})));

  EXPECT_EQ(harness.invoke("validate_recipe_setup", recipe_body(recipe)), Reply(JsonReply{compact(*validation)}));
  EXPECT_EQ(harness.invoke("preview_recipe_execution", recipe_body(recipe)), Reply(JsonReply{compact(*preview)}));
  const std::string overview_body = R"({"recipe":)" + compact(recipe) + R"(,"latestResultIsStale":true})";
  EXPECT_EQ(harness.invoke("get_workflow_overview", overview_body),
            Reply(JsonReply{compact(*workflow::build_workflow_overview(recipe, hd, true))}));

  // The camera selected before it has negotiated anything or delivered a
  // frame.
  runtime::select_frame_source_shared(*harness.state().active_source, *harness.state().preview_evidence,
                                      FrameSourceKind::NativeCamera);
  // With no negotiated size the validation falls back to 1280 x 720 and its answer stays the same,
  // while the overview must report no size at all. The two commands deliberately part here.
  EXPECT_EQ(harness.invoke("validate_recipe_setup", recipe_body(recipe)), Reply(JsonReply{compact(*validation)}));
  EXPECT_EQ(harness.invoke("get_workflow_overview", overview_body),
            Reply(JsonReply{compact(*workflow::build_workflow_overview(recipe, std::nullopt, true))}));

  // A running camera at 32 x 24.
  auto camera = harness.fake_camera();
  // 32 x 24 differs both from the Recipe's 640 x 480 and from the fallback of 1280 x 720, so an
  // answer left over from the earlier source would be noticed.
  camera->frame_width = 32;
  camera->frame_height = 24;
  camera->frame_delay = std::chrono::milliseconds(5);
  CameraRequest request;
  request.camera_id = camera->descriptor.id;
  request.width = 32;
  request.height = 24;
  request.fps = 30;
  // No wait follows, so the checks below rely on start_camera returning with the size already
  // negotiated and available.
  const auto started = runtime::start_camera(harness.state().runtime_fields(), request);
  ASSERT_TRUE(started.has_value()) << started.error().message;
  EXPECT_EQ(harness.invoke("validate_recipe_setup", recipe_body(recipe)),
            Reply(JsonReply{compact(*recipe_setup::validate_recipe_setup(recipe.draft, Size{32, 24}))}));
  EXPECT_EQ(harness.invoke("preview_recipe_execution", recipe_body(recipe)),
            Reply(JsonReply{compact(*recipe_setup::build_recipe_execution_preview(recipe.draft, Size{32, 24}))}));
  EXPECT_EQ(harness.invoke("get_workflow_overview", overview_body),
            Reply(JsonReply{compact(*workflow::build_workflow_overview(recipe, Size{32, 24}, true))}));
}

TEST(RecipeChecks, AStructurallyBrokenRecipeAnswersItsError) {
  CommandHarness harness;
  RecipeDocument recipe = sized_recipe();
  // The empty name breaks the Recipe before any frame size matters, so the three commands must
  // give the same error rather than a result that lists the problem.
  recipe.draft.name = "";
  const Reply expected = recoverable("recipe_name_required", "Recipe name is required.");
  EXPECT_EQ(harness.invoke("validate_recipe_setup", recipe_body(recipe)), expected);
  EXPECT_EQ(harness.invoke("preview_recipe_execution", recipe_body(recipe)), expected);
  // The stale flag is included here because a body without it would be refused for its arguments
  // before the Recipe was looked at.
  EXPECT_EQ(harness.invoke("get_workflow_overview",
                           R"({"recipe":)" + compact(recipe) + R"(,"latestResultIsStale":false})"),
            expected);
}

// The shell's argument texts of the keys these commands read that the
// table-wide check cannot know: an absent boolean.
TEST(RecipeChecks, TheOverviewNeedsTheStaleFlag) {
  CommandHarness harness;
  // The body holds the Recipe alone. The answer is a ShellText and not an AppError, because the
  // request fails while its arguments are read, and its wording is compared in full.
  EXPECT_EQ(harness.invoke("get_workflow_overview", recipe_body(sized_recipe())),
            Reply(ShellText{"invalid args `latestResultIsStale` for command `get_workflow_overview`: command "
                            "get_workflow_overview missing required key latestResultIsStale"}));
}

}  // namespace
}  // namespace orvanel::testing
