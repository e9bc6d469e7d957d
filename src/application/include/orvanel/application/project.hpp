#pragma once

// The Project service: ids, revisions, timestamps and validation of Project
// documents, over any ProjectRepository.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "orvanel/application/document_id.hpp"
#include "orvanel/records/project.hpp"

namespace orvanel {

struct ProjectFailure {
  std::string code;
  std::string message;
  bool operator==(const ProjectFailure&) const = default;
};

template <class T>
using ProjectResult = std::expected<T, ProjectFailure>;

// Where Project documents are kept. `save` checks again, under the
// repository's own lock, that the document exists exactly when `is_update`
// and that its stored revision is `expected_revision` (updates only).
class ProjectRepository {
 public:
  virtual ~ProjectRepository() = default;
  virtual ProjectResult<std::vector<ProjectSummary>> list() = 0;
  virtual ProjectResult<ProjectDocument> load(const std::string& project_id) = 0;
  virtual ProjectResult<void> save(const ProjectDocument& document, bool is_update,
                                   std::uint64_t expected_revision) = 0;
};

class ProjectService {
 public:
  explicit ProjectService(std::shared_ptr<ProjectRepository> repository, WallClock clock = system_wall_clock(),
                          IdSource ids = random_id_source());

  ProjectResult<std::vector<ProjectSummary>> list();
  // The stored document with its draft normalised and validated.
  ProjectResult<ProjectDocument> load(const std::string& project_id);
  // Saves a new Project (no id) or an update of the expected revision.
  ProjectResult<ProjectDocument> save(const ProjectSaveRequest& request);

  static ProjectFailure revision_conflict(std::string_view project_id, std::uint64_t expected, std::uint64_t stored);

 private:
  std::shared_ptr<ProjectRepository> repository_;
  WallClock clock_;
  IdSource ids_;
};

}  // namespace orvanel
