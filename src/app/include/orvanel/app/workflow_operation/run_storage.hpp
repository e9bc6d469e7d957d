#pragma once

// Run folders, their result files and the run history under the workflow
// root. A run folder is "{start ms}_{operation id}" directly in the root and
// holds the run's result, its inspection and auto-measurement results, the
// report files and the result manifest; "workflow_run_history.json" keeps the
// latest runs. Nothing here takes a lock: writers run inside a commit, under
// the workflow commit lock and the Batch repository's mutex.
//
// Only "not found" means absent: any other failure to inspect a file or the
// root is that step's read or lookup error, so a failed look is never taken
// for "no saved result".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanel/app/file_system.hpp"
#include "orvanel/domain/expected.hpp"
#include "orvanel/records/workflow.hpp"

namespace orvanel::workflow_operation {

inline constexpr std::string_view kRunResultFileName = "workflow_run_result.json";
inline constexpr std::string_view kInspectionResultFileName = "inspection_result.json";
inline constexpr std::string_view kAutoMeasurementResultFileName = "auto_measurement_result.json";
inline constexpr std::string_view kHistoryFileName = "workflow_run_history.json";

inline constexpr std::string_view kRunResultKind = "workflow_result";
inline constexpr std::string_view kInspectionResultKind = "workflow_inspection";
inline constexpr std::string_view kAutoMeasurementResultKind = "workflow_auto_measurement";
inline constexpr std::string_view kHistoryKind = "workflow_history";

// Readers return at most this many history entries, and appends keep as many.
inline constexpr std::size_t kHistoryLimit = 50;

// "{started_at_ms}_{operation_id}": the name of a run folder in the root.
std::string run_folder_name(std::uint64_t started_at_ms, std::string_view operation_id);

// Paths compared as stored paths compare: component by component, with empty
// and "." components dropped and nothing resolved.
bool same_workflow_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Checks that a stored run folder lies directly in the root and belongs to
// the id, and that the result file is the folder's "workflow_run_result.json".
// Pure path text: nothing is read, resolved or made canonical (empty and "."
// components are dropped, ".." is compared as it stands).
Expected<std::filesystem::path> validate_workflow_output_path(const std::filesystem::path& root,
                                                              std::string_view operation_id,
                                                              std::string_view run_folder,
                                                              std::string_view result_file);

// Creates the run folder and writes the auto-measurement result, the
// inspection result and the run result, in that order; records the result
// manifest unless one verifies already (a replayed commit keeps it). The
// first failure ends it; files written before stay.
Checked write_workflow_result_bundle(FileSystem& fs, const std::filesystem::path& run_folder,
                                     const WorkflowRunResult& result);

// The saved result of the operation in that run folder, checked against the
// id, its schema and its own stored paths.
Expected<WorkflowRunResult> read_workflow_result_for_operation(FileSystem& fs, const std::filesystem::path& root,
                                                               std::string_view operation_id,
                                                               const std::filesystem::path& run_folder,
                                                               const std::filesystem::path& result_file);

// The saved result of the id: from the one run folder of the root ending in
// "_{id}", else from the folder the newest history entry of the id names;
// none when neither exists.
Expected<std::optional<WorkflowRunResult>> find_workflow_result_by_operation_id(FileSystem& fs,
                                                                               const std::filesystem::path& root,
                                                                               std::string_view operation_id);

// The history, newest first (stable by start time), at most 50 entries,
// without entries whose run id is blank.
Expected<std::vector<WorkflowRunHistoryItem>> read_workflow_history(FileSystem& fs,
                                                                    const std::filesystem::path& root);

// Puts the result's entry first, replacing any entry of the same run id, and
// keeps 50. An unreadable or invalid history blocks the append untouched.
Checked append_workflow_history(FileSystem& fs, const std::filesystem::path& root, const WorkflowRunResult& result);

}  // namespace orvanel::workflow_operation
