/*
 * Loads and saves recipes with the same revision scheme as projects: the caller must name the
 * revision it edited, and a mismatch with the stored one stops the save. Drafts are normalized on
 * the way in, and a stored recipe has its structure validated on the way out. Each saved recipe is
 * also stamped with the software version given to the service. Failures are returned as values,
 * and the stored recipe is not written until the checks have passed.
 */
#include "orvanel/application/recipe.hpp"

#include "orvanel/domain/format.hpp"
#include "orvanel/domain/recipe.hpp"

namespace orvanel {
namespace {

constexpr std::uint32_t kSchemaVersion = 1;

std::unexpected<RecipeFailure> failure(std::string code, std::string message) {
  return std::unexpected(RecipeFailure{std::move(code), std::move(message)});
}

std::unexpected<RecipeFailure> invalid_id() {
  return failure("recipe_id_invalid", "Recipe id contains unsupported characters.");
}

// Names the recipe and both versions in the message. With the accepted version at 1, a document
// marked 0 or 2 is refused.
RecipeResult<void> check_schema(const RecipeDocument& document) {
  if (document.schema_version == kSchemaVersion) return {};
  return failure("recipe_schema_unsupported",
                 fmt::format("Recipe '{}' uses schema version {}, but this application currently accepts version {}.",
                             document.draft.name, document.schema_version, kSchemaVersion));
}

}  // namespace

RecipeService::RecipeService(std::shared_ptr<RecipeRepository> repository, std::string software_version,
                             WallClock clock, IdSource ids)
    : repository_(std::move(repository)),
      software_version_(std::move(software_version)),
      clock_(std::move(clock)),
      ids_(std::move(ids)) {}

RecipeFailure RecipeService::revision_conflict(std::string_view recipe_id, std::uint64_t expected,
                                               std::uint64_t stored) {
  return RecipeFailure{"recipe_revision_conflict",
                       fmt::format("Recipe '{}' changed from revision {} to {}. Reload it before saving.", recipe_id,
                                   expected, stored)};
}

RecipeResult<std::vector<RecipeSummary>> RecipeService::list() { return repository_->list(); }

// Unlike the project counterpart, this returns the draft as the repository delivered it; the
// structure is validated but not normalized, so a caller sees the stored values.
RecipeResult<RecipeDocument> RecipeService::load(const std::string& recipe_id) {
  if (!is_valid_document_id(recipe_id)) return invalid_id();
  auto document = repository_->load(recipe_id);
  if (!document) return document;
  if (auto schema = check_schema(*document); !schema) return std::unexpected(schema.error());
  if (auto valid = recipe::validate_recipe_structure(document->draft); !valid) {
    return failure("recipe_content_invalid", valid.error().message);
  }
  return document;
}

RecipeResult<RecipeDocument> RecipeService::save(const RecipeSaveRequest& request) {
  // Normalization yields a new draft or an error, so it also serves as the validation step.
  // Failing here uses up no id and no clock reading.
  auto draft = recipe::normalize_recipe_draft(request.draft);
  if (!draft) return failure(draft.error().code, draft.error().message);
  const std::uint64_t now = clock_();

  RecipeDocument document;
  document.schema_version = kSchemaVersion;
  bool is_update = false;
  std::uint64_t expected_revision = 0;
  // Without an id this is a creation, and an expected revision in the request is ignored.
  if (!request.recipe_id) {
    document.recipe_id = "recipe-" + ids_();
    document.revision = 1;
    document.created_at_ms = now;
  } else {
    const std::string& id = *request.recipe_id;
    if (!is_valid_document_id(id)) return invalid_id();
    if (!request.expected_revision) {
      return failure("recipe_revision_required", "Saving an existing recipe requires its current revision.");
    }
    auto stored = repository_->load(id);
    if (!stored) return std::unexpected(stored.error());
    if (auto schema = check_schema(*stored); !schema) return std::unexpected(schema.error());
    if (stored->revision != *request.expected_revision) {
      return std::unexpected(revision_conflict(id, *request.expected_revision, stored->revision));
    }
    document.recipe_id = id;
    // The test above has just shown the expected and stored revisions to be equal, so either could
    // be the base: 7 becomes 8.
    document.revision = saturating_add_u64(*request.expected_revision, 1);
    document.created_at_ms = stored->created_at_ms;
    is_update = true;
    expected_revision = *request.expected_revision;
  }
  document.updated_at_ms = now;
  // Set on updates too, so the field tells which software saved the recipe last, not which created
  // it.
  document.software_version = software_version_;
  // Moved only here, after the last early return that could still need the draft's error.
  document.draft = std::move(*draft);
  if (auto saved = repository_->save(document, is_update, expected_revision); !saved) {
    return std::unexpected(saved.error());
  }
  return document;
}

}  // namespace orvanel
