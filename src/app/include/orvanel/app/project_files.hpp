#pragma once

// Project documents as files: `<projects root>/<folder>/project.json`, the
// folder normally named by the Project's id, beside the portable copy of the
// Project's reference. One mutex serialises every public operation.

#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <ostream>

#include "orvanel/app/file_system.hpp"
#include "orvanel/application/project.hpp"

namespace orvanel {

class FileProjectRepository final : public ProjectRepository {
 public:
  // Lines about unreadable Projects go to `unreadable_sink`.
  FileProjectRepository(FileSystem& fs, std::filesystem::path projects_root,
                        std::optional<std::filesystem::path> references_root,
                        std::ostream& unreadable_sink = std::cerr);

  ProjectResult<std::vector<ProjectSummary>> list() override;
  ProjectResult<ProjectDocument> load(const std::string& project_id) override;
  ProjectResult<void> save(const ProjectDocument& document, bool is_update, std::uint64_t expected_revision) override;

  // Brings a `project.json` picked anywhere into the library.
  ProjectResult<ProjectDocument> import_from_file(const std::filesystem::path& picked);

  // The following run inside the public operations, without the lock.
  ProjectResult<std::optional<std::filesystem::path>> find_project_path(const std::string& project_id);
  static std::filesystem::path project_path(const std::filesystem::path& projects_root, std::string_view project_id);
  ProjectResult<ProjectDocument> read_project(const std::filesystem::path& file);
  ProjectResult<void> write_project(const ProjectDocument& document, const std::filesystem::path& file);
  ProjectResult<void> recover_project(const std::filesystem::path& file);

 private:
  ProjectResult<std::filesystem::path> located_path(const std::string& project_id);
  ProjectResult<ProjectDocument> import_locked(const std::filesystem::path& picked);

  FileSystem& fs_;
  std::filesystem::path root_;
  std::optional<std::filesystem::path> references_root_;
  std::ostream& sink_;
  std::mutex mutex_;
};

}  // namespace orvanel
