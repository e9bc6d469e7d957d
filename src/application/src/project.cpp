/*
 * Loads and saves projects through a repository and guards what passes in either direction.
 * Loading checks the id, the schema version and the draft before the caller gets a document.
 * Saving cleans and validates the draft, then either creates revision 1 under a fresh id or
 * updates a stored project whose revision equals the one the caller names. Failures come back as
 * values with a code and a message, and repository failures pass through unchanged.
 */
#include "orvanel/application/project.hpp"

#include "orvanel/domain/format.hpp"
#include "orvanel/domain/project.hpp"
#include "orvanel/domain/text.hpp"

namespace orvanel {
namespace {

constexpr std::uint32_t kSchemaVersion = 1;

std::unexpected<ProjectFailure> failure(std::string code, std::string message) {
  return std::unexpected(ProjectFailure{std::move(code), std::move(message)});
}

std::unexpected<ProjectFailure> passed_on(const AppError& error) { return failure(error.code, error.message); }

std::unexpected<ProjectFailure> invalid_id() {
  return failure("project_id_invalid", "Project id contains unsupported characters.");
}

// Demands an exact match, so an older version is refused just like a newer one; nothing is
// migrated here.
ProjectResult<void> check_schema(const ProjectDocument& document) {
  if (document.schema_version == kSchemaVersion) return {};
  return failure("project_schema_unsupported",
                 fmt::format("Project '{}' uses schema version {}, but this application currently accepts version {}.",
                             document.draft.name, document.schema_version, kSchemaVersion));
}

}  // namespace

ProjectService::ProjectService(std::shared_ptr<ProjectRepository> repository, WallClock clock, IdSource ids)
    : repository_(std::move(repository)), clock_(std::move(clock)), ids_(std::move(ids)) {}

// Reads from the caller's revision to the stored one: expected 3 and stored 5 give "from revision
// 3 to 5". Both are the same type, so swapped arguments would compile and reverse the message.
ProjectFailure ProjectService::revision_conflict(std::string_view project_id, std::uint64_t expected,
                                                 std::uint64_t stored) {
  return ProjectFailure{"project_revision_conflict",
                        fmt::format("Project '{}' changed from revision {} to {}. Reload it before saving.",
                                    project_id, expected, stored)};
}

ProjectResult<std::vector<ProjectSummary>> ProjectService::list() { return repository_->list(); }

ProjectResult<ProjectDocument> ProjectService::load(const std::string& project_id) {
  if (!is_valid_document_id(project_id)) return invalid_id();
  auto document = repository_->load(project_id);
  if (!document) return document;
  // Checked before the draft is touched, so content of another schema version is not normalized or
  // judged by the current rules.
  if (auto schema = check_schema(*document); !schema) return std::unexpected(schema.error());
  project::normalize_project_draft(document->draft);
  if (auto valid = project::validate_project_draft(document->draft); !valid) {
    // One fixed code marks a bad stored project, while save() keeps the validator's own code for a
    // bad draft.
    return failure("project_content_invalid", valid.error().message);
  }
  return document;
}

ProjectResult<ProjectDocument> ProjectService::save(const ProjectSaveRequest& request) {
  ProjectDraft draft = request.draft;
  draft.name = std::string(text::trim(draft.name));
  project::normalize_project_draft(draft);
  if (auto valid = project::validate_project_draft(draft); !valid) return passed_on(valid.error());
  // A single reading serves both timestamps, so a new project has equal creation and update times.
  const std::uint64_t now = clock_();

  ProjectDocument document;
  document.schema_version = kSchemaVersion;
  bool is_update = false;
  std::uint64_t expected_revision = 0;
  if (!request.project_id) {
    document.project_id = "project-" + ids_();
    document.revision = 1;
    document.created_at_ms = now;
  } else {
    const std::string& id = *request.project_id;
    if (!is_valid_document_id(id)) return invalid_id();
    if (!request.expected_revision) {
      return failure("project_revision_required", "Saving an existing project requires its current revision.");
    }
    auto stored = repository_->load(id);
    if (!stored) return std::unexpected(stored.error());
    if (auto schema = check_schema(*stored); !schema) return std::unexpected(schema.error());
    if (stored->revision != *request.expected_revision) {
      return std::unexpected(revision_conflict(id, *request.expected_revision, stored->revision));
    }
    document.project_id = id;
    // With stored and expected revision both 4, the saved document carries 5. The creation time is
    // carried over from the stored copy.
    document.revision = saturating_add_u64(stored->revision, 1);
    document.created_at_ms = stored->created_at_ms;
    is_update = true;
    expected_revision = *request.expected_revision;
  }
  document.updated_at_ms = now;
  document.draft = std::move(draft);
  // The comparison above saw only the loaded copy. Passing the flag and the expected revision lets
  // the repository compare again when it writes.
  if (auto saved = repository_->save(document, is_update, expected_revision); !saved) {
    return std::unexpected(saved.error());
  }
  return document;
}

}  // namespace orvanel
