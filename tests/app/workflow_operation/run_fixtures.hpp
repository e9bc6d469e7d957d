#pragma once

// Workflow roots in a temporary folder and results that belong in them.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "fault_file_system.hpp"
#include "orvanel/app/file_system.hpp"
#include "orvanel/app/workflow_operation/run_storage.hpp"
#include "workflow_fixtures.hpp"

namespace orvanel::test {

inline constexpr std::string_view kOperationA = "0b7e4f1c-9a52-4d0e-8f3b-2c6d1e9a7b40";
inline constexpr std::string_view kOperationB = "5d1c2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e";

// The whole fixture result, committed-ready for the id in the root: its
// folders are the run folder's display text, and it has no report.
inline WorkflowRunResult run_in(const std::filesystem::path& root, std::string_view id,
                                std::uint64_t started_at_ms = 1700000000000) {
  WorkflowRunResult r = full_run_result();
  r.operation_id = std::string(id);
  r.run_id = std::string(id);
  r.started_at_ms = started_at_ms;
  const std::filesystem::path folder = root / workflow_operation::run_folder_name(started_at_ms, id);
  r.output_folder = display_path(folder);
  r.result_json_path = display_path(folder / workflow_operation::kRunResultFileName);
  r.report_artifacts.reset();
  r.error_message.reset();
  return r;
}

inline std::filesystem::path folder_of(const WorkflowRunResult& result) {
  return std::filesystem::path(result.output_folder);
}

inline std::string file_text_of(const auto& record) { return json::write_pretty(record) + "\n"; }

class WorkflowRoot : public ::testing::Test {
 public:
  std::filesystem::path root() const { return folder_.path() / "WorkflowRuns"; }
  std::filesystem::path history_file() const { return root() / workflow_operation::kHistoryFileName; }

 protected:
  TemporaryFolder folder_;
  PosixFileSystem posix_;
};

}  // namespace orvanel::test
