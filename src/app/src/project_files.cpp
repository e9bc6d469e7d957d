/*
 * Keeps each Project as a project.json in its own folder under the projects root and finds it by
 * the id stored inside the document, with the folder name only a first guess. The entry points for
 * listing, loading, saving and importing take the mutex, then work through helpers that take no
 * lock, so a lookup and the write that follows it form one step. Lookups run recovery on a file
 * before they test or read it. Load and import fill in the reference's content hash before they
 * restore its assets. Failures of the shared store layer are turned into ProjectFailure on the way
 * out.
 */
#include "orvanel/app/project_files.hpp"

#include "document_store.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/project.hpp"

namespace orvanel {
namespace {

using std::filesystem::path;
namespace store = document_store;

constexpr store::Words kWords{"project", "Project"};
constexpr std::string_view kFileName = "project.json";

std::unexpected<ProjectFailure> failure(std::string code, std::string message) {
  return std::unexpected(ProjectFailure{std::move(code), std::move(message)});
}

// For store results that did not go through to_result, such as the folder scan, so that the error
// type fits ProjectResult.
std::unexpected<ProjectFailure> passed_on(store::Failure failure) {
  return std::unexpected(store::to<ProjectFailure>(std::move(failure)));
}

// When there is no parent folder the current directory stands in, so the mirror calls still get a
// folder to work against.
path folder_of(const path& file) { return parent_folder(file).value_or(path(".")); }

}  // namespace

// A std::ostream cannot be copied, so the sink is held by reference and has to outlive the
// repository.
FileProjectRepository::FileProjectRepository(FileSystem& fs, path projects_root, std::optional<path> references_root,
                                             std::ostream& unreadable_sink)
    : fs_(fs), root_(std::move(projects_root)), references_root_(std::move(references_root)), sink_(unreadable_sink) {}

// Joins the parts without checking the id. Check it with is_valid_document_id first, because an id
// such as "../x" or an absolute path would lead out of the root.
path FileProjectRepository::project_path(const path& projects_root, std::string_view project_id) {
  return projects_root / std::string(project_id) / std::string(kFileName);
}

ProjectResult<ProjectDocument> FileProjectRepository::read_project(const path& file) {
  return store::to_result<ProjectFailure>(store::read_document<ProjectDocument>(fs_, file, kWords));
}

// Lookups call this before they ask whether the file exists, so that the answer reflects the state
// recovery leaves behind.
ProjectResult<void> FileProjectRepository::recover_project(const path& file) {
  return store::to_result<ProjectFailure>(store::recover_document(fs_, file, kWords));
}

// Checks neither revision nor existence; callers must settle both before they get here.
ProjectResult<void> FileProjectRepository::write_project(const ProjectDocument& document, const path& file) {
  return store::to_result<ProjectFailure>(store::write_document(fs_, file, kWords, document.draft.name,
                                                                json::write_pretty(document), document.draft.reference,
                                                                references_root_));
}

// Gives an error when the lookup itself failed, an empty optional when no Project has the id, and
// otherwise the path of its file. For id "p7", root/p7/project.json is tried first; if that is
// absent, a folder "old" whose document carries the id "p7" is still found by the scan. The caller
// must hold the mutex.
ProjectResult<std::optional<path>> FileProjectRepository::find_project_path(const std::string& project_id) {
  if (!is_valid_document_id(project_id)) return failure("project_id_invalid", "Project id contains unsupported characters.");
  const path direct = project_path(root_, project_id);
  // A failed recovery ends the lookup here, while in the scan below it is only reported, because
  // this folder is the one named after the wanted id.
  if (auto recovered = recover_project(direct); !recovered) return std::unexpected(recovered.error());
  if (store::is_regular_file(fs_, direct)) {
    auto document = read_project(direct);
    if (!document) return std::unexpected(document.error());
    // A file with another id inside is not the wanted Project, whatever its folder is called, so
    // the search goes on to the scan.
    if (document->project_id == project_id) return direct;
  }
  // A root that is not there yet means that nothing has been saved, which is an empty answer and
  // not a failure.
  if (!store::is_directory(fs_, root_)) return std::nullopt;
  std::optional<path> found;
  auto scanned = store::for_each_folder(
      fs_, root_, kWords,
      [](const OsError& error) { return fmt::format("Unable to read a Project entry: {}", error.text()); },
      [&](const std::string& name) {
        const path candidate = root_ / name / std::string(kFileName);
        // One broken folder must not hide a Project stored in another, so the trouble goes to the
        // sink and the scan moves on. Returning true continues with the next folder, false stops.
        if (auto recovered = recover_project(candidate); !recovered) {
          store::report_unreadable(sink_, kWords, candidate, recovered.error().message);
          return true;
        }
        if (!store::is_regular_file(fs_, candidate)) return true;
        auto document = read_project(candidate);
        // A document that cannot be read has no id to compare and is passed over without a report.
        if (document && document->project_id == project_id) {
          found = candidate;
          return false;
        }
        return true;
      });
  if (!scanned) return passed_on(scanned.error());
  return found;
}

// Turns "not found" into the place where a new Project of this id would be written. The returned
// path therefore need not exist, and callers have to test for that or let the read fail.
ProjectResult<path> FileProjectRepository::located_path(const std::string& project_id) {
  auto found = find_project_path(project_id);
  if (!found) return std::unexpected(found.error());
  return found->value_or(project_path(root_, project_id));
}

// The lock is held over the whole listing, so no save through this repository changes the folders
// halfway. The last callback builds a summary from a folder name alone, for a folder without a
// usable document.
ProjectResult<std::vector<ProjectSummary>> FileProjectRepository::list() {
  std::lock_guard lock(mutex_);
  return store::list_documents<ProjectFailure, ProjectSummary>(
      fs_, root_, kWords, kFileName, sink_, [&](const path& file) { return recover_project(file); },
      [&](const path& file) { return read_project(file); },
      [](const ProjectDocument& document) { return ProjectSummary::from(document); },
      [](const std::string& name) { return ProjectSummary::unreadable_folder(name); });
}

ProjectResult<ProjectDocument> FileProjectRepository::load(const std::string& project_id) {
  std::lock_guard lock(mutex_);
  auto file = located_path(project_id);
  if (!file) return std::unexpected(file.error());
  auto document = read_project(*file);
  if (!document) return document;
  // The fallback in located_path can point at a file with a different id. If folder "p7" holds a
  // document with id "p9" and no folder holds "p7", loading "p7" arrives here and fails instead of
  // handing out "p9".
  if (document->project_id != project_id) {
    return failure("project_not_found", "The selected Project ID does not match its saved file. Reload the Project list.");
  }
  const path folder = folder_of(*file);
  if (auto hydrated = mirror::hydrate_reference_content_hash(fs_, document->draft.reference, folder, references_root_);
      !hydrated) {
    return failure("project_reference_identity_failed", hydrated.error());
  }
  if (auto restored = mirror::restore_reference_assets(fs_, document->draft.reference, folder, references_root_);
      !restored) {
    return failure("project_reference_restore_failed", restored.error());
  }
  return document;
}

// With is_update false the Project must not exist yet; with is_update true it must exist at
// exactly expected_revision. If the caller expects 4 and the file holds 5, the save ends in a
// conflict and the file stays as it was.
ProjectResult<void> FileProjectRepository::save(const ProjectDocument& document, bool is_update,
                                                std::uint64_t expected_revision) {
  std::lock_guard lock(mutex_);
  auto file = located_path(document.project_id);
  if (!file) return std::unexpected(file.error());
  if (store::is_absent(fs_, *file)) {
    // An update whose file has gone is reported as a conflict, not written as new, so a Project
    // deleted meanwhile does not come back.
    if (is_update) {
      return failure("project_revision_conflict",
                     fmt::format("Project '{}' no longer exists. Reload the project list.", document.project_id));
    }
    return write_project(document, *file);
  }
  if (!is_update) return failure("project_already_exists", fmt::format("Project '{}' already exists.", document.project_id));
  auto stored = read_project(*file);
  if (!stored) return std::unexpected(stored.error());
  if (stored->revision != expected_revision) {
    return std::unexpected(ProjectService::revision_conflict(document.project_id, expected_revision, stored->revision));
  }
  return write_project(document, *file);
}

ProjectResult<ProjectDocument> FileProjectRepository::import_from_file(const path& picked) {
  std::lock_guard lock(mutex_);
  return import_locked(picked);
}

// The caller must hold the mutex. Returns the imported document when its id is new to the library,
// and the stored one when the same content is already there.
ProjectResult<ProjectDocument> FileProjectRepository::import_locked(const path& picked) {
  if (auto status = fs_.stat(picked); !status || status->type != FileType::regular) {
    return failure("project_import_not_file",
                   fmt::format("Selected Project file '{}' is not a regular file.", display_path(picked)));
  }
  const auto source_folder = parent_folder(picked);
  if (!source_folder) return failure("project_import_path_invalid", "Selected Project file does not have a parent directory.");
  auto imported = read_project(picked);
  if (!imported) return imported;
  // The id comes from a file chosen outside the library, so it is checked before it becomes part
  // of a target path.
  if (!is_valid_document_id(imported->project_id)) {
    return failure("project_id_invalid", "Project id contains unsupported characters.");
  }
  auto target = located_path(imported->project_id);
  if (!target) return std::unexpected(target.error());
  const path target_folder = folder_of(*target);

  // The Project file is written last, so a failed hash, validation or restore leaves no new
  // project.json in the library.
  if (store::is_absent(fs_, *target)) {
    if (auto hydrated = mirror::hydrate_import_reference_content_hash(fs_, imported->draft.reference, *source_folder,
                                                                      references_root_);
        !hydrated) {
      return failure("project_reference_identity_failed", hydrated.error());
    }
    if (auto valid = project::validate_project_draft(imported->draft); !valid) {
      return failure("project_content_invalid", valid.error().message);
    }
    if (auto restored = mirror::restore_reference_assets(fs_, imported->draft.reference, *source_folder,
                                                         references_root_, mirror::RestoreSource::import);
        !restored) {
      return failure("project_reference_restore_failed", restored.error());
    }
    if (auto written = write_project(*imported, *target); !written) return std::unexpected(written.error());
    return imported;
  }

  auto stored = read_project(*target);
  if (!stored) return stored;
  auto picked_real = fs_.realpath(picked);
  auto target_real = fs_.realpath(*target);
  // Real paths are compared so that picking the library's own file through a link is recognised.
  // If either path cannot be resolved, the files count as different and their contents are
  // compared.
  const bool same_file = picked_real && target_real && *picked_real == *target_real;
  if (!same_file) {
    // Both documents go through the same hash step, each against its own folder, so that a hash
    // filled in on one side only does not pass for a difference.
    if (auto hydrated = mirror::hydrate_import_reference_content_hash(fs_, imported->draft.reference, *source_folder,
                                                                      references_root_);
        !hydrated) {
      return failure("project_reference_identity_failed", hydrated.error());
    }
    if (auto hydrated = mirror::hydrate_import_reference_content_hash(fs_, stored->draft.reference, target_folder,
                                                                      references_root_);
        !hydrated) {
      return failure("project_reference_identity_failed", hydrated.error());
    }
    // The complete JSON trees are compared, so a difference outside the draft is a conflict too.
    if (json::write_tree(*imported) != json::write_tree(*stored)) {
      return failure("project_import_conflict",
                     fmt::format("Project '{}' already exists in the ORVANEL Studio library. The existing Project was "
                                 "left unchanged.",
                                 imported->draft.name));
    }
  }
  // Needed for the same-file case as well, which skipped the hash steps above. From here on the
  // stored document is checked and returned, and its project.json is not rewritten.
  if (auto hydrated = mirror::hydrate_reference_content_hash(fs_, stored->draft.reference, target_folder,
                                                             references_root_);
      !hydrated) {
    return failure("project_reference_identity_failed", hydrated.error());
  }
  if (auto valid = project::validate_project_draft(stored->draft); !valid) {
    return failure("project_content_invalid", valid.error().message);
  }
  if (auto restored = mirror::restore_reference_assets(fs_, stored->draft.reference, target_folder, references_root_);
      !restored) {
    return failure("project_reference_restore_failed", restored.error());
  }
  return stored;
}

}  // namespace orvanel
