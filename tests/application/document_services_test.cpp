/*
 * Drives the project, recipe and reference services against repositories held in memory, checking
 * both what a call returns and what reached the store. Each test shares one repository with its
 * service and passes in a Sources object for time and ids, so exact ids, times and revisions can
 * be expected. Call counters show whether a refusal came before the repository was touched.
 * Several tests edit the stored documents directly to set up states, such as a foreign schema
 * version, that the services would not save themselves. The Sources object has to outlive the
 * service, since the functions it hands out point back to it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "orvanel/application/project.hpp"
#include "orvanel/application/recipe.hpp"
#include "orvanel/application/reference.hpp"

namespace orvanel {
namespace {

// Documents kept in memory, with the same re-checks as the file stores.
template <class Document, class Summary, class Failure>
class MemoryRepository {
 public:
  // Public so that a test can change a stored document behind the service's back, without the
  // checks in save_document.
  std::map<std::string, Document> documents;
  // Counts list, load and save together, and counts failed calls too, so 0 means that the service
  // never reached the repository.
  int calls = 0;

  // The list is empty whatever the map holds, so it says nothing about stored documents.
  std::expected<std::vector<Summary>, Failure> list_documents() {
    ++calls;
    return std::vector<Summary>{};
  }
  // A hit returns a copy, so a test may go on editing the map without changing a result it already
  // holds. A miss carries the id as its message.
  std::expected<Document, Failure> load_document(const std::string& id) {
    ++calls;
    const auto found = documents.find(id);
    if (found == documents.end()) return std::unexpected(Failure{"not_found", id});
    return found->second;
  }
  // The caller states whether the document should already exist. The expected revision matters for
  // updates alone and is ignored for a new document.
  std::expected<void, Failure> save_document(const std::string& id, const Document& document, bool is_update,
                                             std::uint64_t expected) {
    ++calls;
    const auto found = documents.find(id);
    // One comparison covers both mismatches: creating over an id that exists and updating one that
    // does not.
    if (is_update != (found != documents.end())) return std::unexpected(Failure{"exists_mismatch", id});
    // Reading through found is valid here because an update that passed the check above has found
    // its document.
    if (is_update && found->second.revision != expected) return std::unexpected(Failure{"conflict", id});
    // The document is stored exactly as given. The revision is not advanced here, so the service
    // must have set the new one before saving.
    documents[id] = document;
    return {};
  }
};

// The key is the document's own project_id, so an entry written by save cannot sit under another
// document's id.
class MemoryProjects final : public ProjectRepository,
                             public MemoryRepository<ProjectDocument, ProjectSummary, ProjectFailure> {
 public:
  ProjectResult<std::vector<ProjectSummary>> list() override { return list_documents(); }
  ProjectResult<ProjectDocument> load(const std::string& id) override { return load_document(id); }
  ProjectResult<void> save(const ProjectDocument& d, bool is_update, std::uint64_t expected) override {
    return save_document(d.project_id, d, is_update, expected);
  }
};

class MemoryRecipes final : public RecipeRepository,
                            public MemoryRepository<RecipeDocument, RecipeSummary, RecipeFailure> {
 public:
  RecipeResult<std::vector<RecipeSummary>> list() override { return list_documents(); }
  RecipeResult<RecipeDocument> load(const std::string& id) override { return load_document(id); }
  RecipeResult<void> save(const RecipeDocument& d, bool is_update, std::uint64_t expected) override {
    return save_document(d.recipe_id, d, is_update, expected);
  }
};

// Records saves as a list, without looking for duplicates. A load answers with the same one-pixel
// black image for whatever asset it gets, so a successful load shows that the service let the
// request through, not that anything was stored.
class MemoryReferences final : public ReferenceRepository {
 public:
  // The bytes are copied into a vector because the span passed to save does not own them.
  std::vector<std::pair<ReferenceAsset, std::vector<std::uint8_t>>> saved;
  int loads = 0;
  ReferenceResult<void> save(const ReferenceAsset& asset, std::span<const std::uint8_t> raw) override {
    saved.emplace_back(asset, std::vector<std::uint8_t>(raw.begin(), raw.end()));
    return {};
  }
  ReferenceResult<LoadedReference> load(const ReferenceAsset& asset) override {
    ++loads;
    return LoadedReference{asset, RgbImage{1, 1, {0, 0, 0}}};
  }
};

// A clock that advances by one with every reading, and numbered ids.
struct Sources {
  // The first reading returns 1000 and later ones 1001, 1002 and so on. The capture test relies on
  // that first value.
  std::uint64_t now = 1'000;
  int next_id = 0;
  // Counts clock readings but not ids, which lets a test see whether a refused request got as far
  // as taking the time.
  int readings = 0;
  // The returned function captures this object by pointer, so the object must stay in place for as
  // long as a service may call it.
  WallClock clock() {
    return [this] {
      ++readings;
      return now++;
    };
  }
  IdSource ids() {
    return [this] {
      std::string hex = std::to_string(++next_id);
      // Pads the decimal counter with zeros to 32 characters: 1 becomes 31 zeros and "1", 12
      // becomes 30 zeros and "12". Decimal digits are also hex digits, so the result has the shape
      // of a UUID without hyphens.
      return std::string(32 - hex.size(), '0') + hex;
    };
  }
};

// The frame size is set because a project of 0 x 0 is refused as invalid content; with it, a
// usable name is enough for a save.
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

// Ids that all three services must refuse. The NUL case gives its length, since building the
// string from the bare literal would stop at the NUL and leave "a", which is a legal id. The last
// entry has 97 characters, one more than the longest id accepted below.
const std::vector<std::string>& hostile_ids() {
  static const std::vector<std::string> ids = {
      "", ".", "..", "a/b", "../a", std::string("a\0b", 3), "a b", "é", "\xff", std::string(97, 'a')};
  return ids;
}

TEST(ProjectService, RefusesHostileIdsBeforeTheRepository) {
  auto repository = std::make_shared<MemoryProjects>();
  Sources sources;
  ProjectService service(repository, sources.clock(), sources.ids());
  for (const std::string& id : hostile_ids()) {
    SCOPED_TRACE(id);
    const ProjectFailure expected{"project_id_invalid", "Project id contains unsupported characters."};
    EXPECT_EQ(service.load(id).error(), expected);
    // A revision is supplied so that the id is the one thing left to refuse.
    EXPECT_EQ(service.save(ProjectSaveRequest{id, 1, project_draft("P")}).error(), expected);
  }
  EXPECT_EQ(repository->calls, 0);
  // The ten ids give ten readings although each was both loaded and saved: a load takes no time,
  // and a save takes it before looking at the id.
  EXPECT_EQ(sources.readings, static_cast<int>(hostile_ids().size())) << "one reading per save, after validation";
  const std::string longest(96, 'Z');
  // The error not_found comes from the repository, which proves that an id of 96 characters passed
  // the check.
  EXPECT_EQ(service.load(longest).error().code, "not_found");
  EXPECT_EQ(service.load("A-z_09").error().code, "not_found");
}

TEST(ProjectService, NewProjectsAndUpdatesAdvanceRevisionsAndTimes) {
  auto repository = std::make_shared<MemoryProjects>();
  Sources sources;
  ProjectService service(repository, sources.clock(), sources.ids());
  // The name ends in a space followed by U+3000, the ideographic space. Both must go, so trimming
  // cannot stop at ASCII blanks.
  auto first = service.save(ProjectSaveRequest{std::nullopt, std::nullopt, project_draft("  Line A \u3000")});
  // After trimming, both names are equal. That is allowed: projects are told apart by id, and each
  // starts at revision 1.
  auto second = service.save(ProjectSaveRequest{std::nullopt, std::nullopt, project_draft("Line A")});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->project_id, "project-00000000000000000000000000000001");
  EXPECT_NE(first->project_id, second->project_id);
  EXPECT_EQ(first->draft.name, "Line A");
  EXPECT_EQ(first->revision, 1u);
  EXPECT_EQ(second->revision, 1u);
  EXPECT_EQ(first->schema_version, 1u);
  // The clock moves on with each reading, so equal times prove that a new project takes both from
  // a single reading.
  EXPECT_EQ(first->created_at_ms, first->updated_at_ms);
  EXPECT_EQ(repository->documents.at(first->project_id), *first);

  const auto updated = service.save(ProjectSaveRequest{first->project_id, 1, project_draft("Renamed")});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->revision, 2u);
  EXPECT_EQ(updated->created_at_ms, first->created_at_ms);
  EXPECT_GT(updated->updated_at_ms, first->updated_at_ms);
  EXPECT_EQ(updated->draft.name, "Renamed");

  // The store is at revision 2 by now, so sending 1 again is stale. The error has the service's
  // own code rather than the repository's "conflict", so the service compares revisions itself
  // before it saves.
  const auto stale = service.save(ProjectSaveRequest{first->project_id, 1, project_draft("Late")});
  EXPECT_EQ(stale.error(), (ProjectFailure{"project_revision_conflict",
                                           "Project '" + first->project_id +
                                               "' changed from revision 1 to 2. Reload it before saving."}));
  EXPECT_EQ(service.save(ProjectSaveRequest{first->project_id, std::nullopt, project_draft("P")}).error(),
            (ProjectFailure{"project_revision_required", "Saving an existing project requires its current revision."}));
  // Neither refused save may leave a trace in the stored document.
  EXPECT_EQ(repository->documents.at(first->project_id), *updated);

  // A revision at the largest value stays there.
  repository->documents.at(first->project_id).revision = std::numeric_limits<std::uint64_t>::max();
  const auto saturated = service.save(
      ProjectSaveRequest{first->project_id, std::numeric_limits<std::uint64_t>::max(), project_draft("Max")});
  ASSERT_TRUE(saturated);
  // Adding one would wrap an unsigned revision to 0, so the service holds it at the maximum
  // instead.
  EXPECT_EQ(saturated->revision, std::numeric_limits<std::uint64_t>::max());
}

TEST(ProjectService, ValidatesDraftsAndStoredDocuments) {
  auto repository = std::make_shared<MemoryProjects>();
  Sources sources;
  ProjectService service(repository, sources.clock(), sources.ids());
  // Spaces and a tab trim to nothing, so the name counts as missing.
  const auto blank = service.save(ProjectSaveRequest{std::nullopt, std::nullopt, project_draft(" \t ")});
  EXPECT_EQ(blank.error().code, "project_name_required");
  EXPECT_EQ(repository->calls, 0);
  // Draft validation comes first of all: a bad draft costs neither a repository call nor a clock
  // reading.
  EXPECT_EQ(sources.readings, 0);

  ProjectDocument stored{.schema_version = 2, .project_id = "p1", .revision = 4, .draft = project_draft("Old")};
  repository->documents["p1"] = stored;
  const ProjectFailure schema{"project_schema_unsupported",
                              "Project 'Old' uses schema version 2, but this application currently accepts version 1."};
  EXPECT_EQ(service.load("p1").error(), schema);
  // The revision matches and the new draft is valid, yet the save fails with the same text, naming
  // 'Old' rather than 'New'. An update therefore reads the stored document and checks its schema
  // before replacing it.
  EXPECT_EQ(service.save(ProjectSaveRequest{"p1", 4, project_draft("New")}).error(), schema);

  repository->documents["p1"].schema_version = 1;
  repository->documents["p1"].draft.frame_size = Size{0, 0};
  const auto invalid = service.load("p1");
  EXPECT_EQ(invalid.error(), (ProjectFailure{"project_content_invalid", "Project frame size must be greater than zero."}));
  // An update replaces a stored draft that no longer validates.
  const auto conflict = service.save(ProjectSaveRequest{"p1", 3, project_draft("New")});
  // The stored frame size is still 0 x 0 here, but the update reports the stale revision and not
  // the invalid content. The arguments are the id, the revision sent and the revision stored.
  EXPECT_EQ(conflict.error(), ProjectService::revision_conflict("p1", 3, 4));
  EXPECT_EQ(conflict.error().message, "Project 'p1' changed from revision 3 to 4. Reload it before saving.");
  EXPECT_TRUE(service.save(ProjectSaveRequest{"p1", 4, project_draft("New")}));
}

TEST(RecipeService, WritesItsVersionAndChecksIdsAndRevisions) {
  auto repository = std::make_shared<MemoryRecipes>();
  Sources sources;
  RecipeService service(repository, std::string(kAppVersion), sources.clock(), sources.ids());
  for (const std::string& id : hostile_ids()) {
    SCOPED_TRACE(id);
    const RecipeFailure expected{"recipe_id_invalid", "Recipe id contains unsupported characters."};
    EXPECT_EQ(service.load(id).error(), expected);
    EXPECT_EQ(service.save(RecipeSaveRequest{id, 1, recipe_draft("R")}).error(), expected);
  }
  EXPECT_EQ(repository->calls, 0);

  const auto created = service.save(RecipeSaveRequest{std::nullopt, std::nullopt, recipe_draft("  Line A ")});
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->recipe_id, "recipe-00000000000000000000000000000001");
  // The version is written out as text, here and after the update below, so both expectations must
  // follow a change of kAppVersion.
  EXPECT_EQ(created->software_version, "1.0.4");
  EXPECT_EQ(created->schema_version, 1u);
  EXPECT_EQ(created->draft.name, "Line A");

  // Makes the stored recipe look as if an older version had saved it; the update must write the
  // running version again and not carry this one over.
  repository->documents.at(created->recipe_id).software_version = "0.9";
  const auto updated = service.save(RecipeSaveRequest{created->recipe_id, 1, recipe_draft("Line B")});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->revision, 2u);
  EXPECT_EQ(updated->software_version, "1.0.4");
  EXPECT_EQ(updated->created_at_ms, created->created_at_ms);
  EXPECT_EQ(service.save(RecipeSaveRequest{created->recipe_id, 1, recipe_draft("C")}).error().message,
            "Recipe '" + created->recipe_id + "' changed from revision 1 to 2. Reload it before saving.");
  EXPECT_EQ(service.save(RecipeSaveRequest{created->recipe_id, std::nullopt, recipe_draft("C")}).error(),
            (RecipeFailure{"recipe_revision_required", "Saving an existing recipe requires its current revision."}));
  EXPECT_EQ(service.save(RecipeSaveRequest{std::nullopt, std::nullopt, recipe_draft("")}).error().code,
            "recipe_name_required");

  // Version 0 is refused here just as version 2 is for projects: a lower number is no more
  // acceptable than a higher one.
  repository->documents.at(created->recipe_id).schema_version = 0;
  EXPECT_EQ(service.load(created->recipe_id).error(),
            (RecipeFailure{"recipe_schema_unsupported",
                           "Recipe 'Line B' uses schema version 0, but this application currently accepts version 1."}));
  // A load validates the structure but keeps the stored text as it is.
  repository->documents.at(created->recipe_id).schema_version = 1;
  repository->documents.at(created->recipe_id).draft.name = " Padded ";
  const auto loaded = service.load(created->recipe_id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->draft.name, " Padded ");
  repository->documents.at(created->recipe_id).draft.name = "";
  // The same empty name has two codes: recipe_name_required when a caller submits it,
  // recipe_content_invalid when it is found in a stored recipe.
  EXPECT_EQ(service.load(created->recipe_id).error(),
            (RecipeFailure{"recipe_content_invalid", "Recipe name is required."}));
}

TEST(ReferenceService, CaptureChecksTheFrameThenStoresANewAsset) {
  auto repository = std::make_shared<MemoryReferences>();
  Sources sources;
  ReferenceService service(repository, sources.clock(), sources.ids());
  // These bytes are no JPEG, yet the capture further down succeeds with them. The service needs
  // them to be present and hashes them, but does not decode them.
  const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
  struct Case {
    const char* name;
    ReferenceFrame frame;
    const char* code;
  };
  // Each frame breaks one rule. In the case partly outside, the first ROI fits and the second
  // spans x = 630 to 650 in a frame 640 wide, so checking the first ROI alone would miss it. The
  // small ROI lies inside the frame and fails by its width of 4.
  const Case refused[] = {
      {"zero height", {"cam", "640x480", {}, abc, Size{640, 0}}, "reference_frame_size_invalid"},
      {"empty jpeg", {"cam", "640x480", {}, {}, Size{640, 480}}, "reference_frame_empty"},
      {"roi partly outside",
       {"cam", "640x480", {NamedRoi{"r1", "A", Roi{10, 10, 20, 20}}, NamedRoi{"r2", "B", Roi{630, 10, 20, 20}}}, abc,
        Size{640, 480}},
       "roi_out_of_bounds"},
      {"roi too small", {"cam", "640x480", {NamedRoi{"r1", "A", Roi{0, 0, 4, 10}}}, abc, Size{640, 480}},
       "roi_too_small"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(service.capture(c.frame).error().code, c.code);
  }
  EXPECT_TRUE(repository->saved.empty());
  EXPECT_EQ(sources.readings, 0);

  const std::vector<NamedRoi> rois = {NamedRoi{"r1", "A", Roi{10, 10, 20, 20}, true}};
  const auto asset = service.capture(ReferenceFrame{"  Cam 1 ", " 640x480\n", rois, abc, Size{640, 480}});
  ASSERT_TRUE(asset);
  // Number 1 also shows that the four refused captures drew no id, just as the time 1000 shows
  // that they took no reading.
  const std::string id = "reference-00000000000000000000000000000001";
  EXPECT_EQ(asset->id, id);
  EXPECT_EQ(asset->created_at_ms, 1'000u);
  EXPECT_EQ(asset->camera_name, "Cam 1");
  EXPECT_EQ(asset->requested_resolution, "640x480");
  EXPECT_EQ(asset->frame_size, (Size{640, 480}));
  // The three paths are relative and start with the id as their folder;
  // LoadRefusesForeignIdsAndPaths shows that a load insists on this form for the raw image.
  EXPECT_EQ(asset->raw_image_relative_path, id + "/reference_raw.jpg");
  EXPECT_EQ(asset->annotated_image_relative_path, id + "/reference_annotated.jpg");
  EXPECT_EQ(asset->metadata_relative_path, id + "/reference_meta.json");
  // sha256sum of "abc"
  EXPECT_EQ(asset->raw_image_sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(asset->rois, rois);
  ASSERT_EQ(repository->saved.size(), 1u);
  EXPECT_EQ(repository->saved[0].first, *asset);
  EXPECT_EQ(repository->saved[0].second, abc);
}

TEST(ReferenceService, LoadRefusesForeignIdsAndPaths) {
  auto repository = std::make_shared<MemoryReferences>();
  ReferenceService service(repository);
  ReferenceAsset asset;
  for (const std::string& id : hostile_ids()) {
    SCOPED_TRACE(id);
    asset.id = id;
    // The path is built from the bad id so that the two agree and the id check alone can refuse
    // the asset.
    asset.raw_image_relative_path = id + "/reference_raw.jpg";
    EXPECT_EQ(service.load(asset).error(),
              (ReferenceFailure{"reference_id_invalid", "Reference id contains unsupported characters."}));
  }
  asset.id = "ref-1";
  // The folder of another reference, the wrong file in the right folder, and a doubled slash. A
  // file system would usually resolve the last one to the right file, but the service compares the
  // text exactly.
  for (const char* path : {"ref-2/reference_raw.jpg", "ref-1/reference_meta.json", "ref-1//reference_raw.jpg"}) {
    asset.raw_image_relative_path = path;
    EXPECT_EQ(service.load(asset).error(),
              (ReferenceFailure{"reference_path_invalid", "Reference asset path '" + std::string(path) +
                                                              "' does not belong to reference 'ref-1'."}));
  }
  EXPECT_EQ(repository->loads, 0);
  asset.raw_image_relative_path = "ref-1/reference_raw.jpg";
  EXPECT_TRUE(service.load(asset));
  EXPECT_EQ(repository->loads, 1);
}

}  // namespace
}  // namespace orvanel
