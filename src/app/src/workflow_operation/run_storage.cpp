/*
 * Keeps workflow run results on disk, one folder per run under a root, and finds them again by
 * operation id. A folder is named from the start time and the id, so a lookup can match names
 * before it opens any file. Writing a bundle puts the run result file last, and reading treats a
 * folder without that file as a run whose outcome is unknown. Lookup scans the folders first and
 * falls back to the history list, and both routes end in the same checked read. Writing a bundle
 * and appending to the history are separate calls, and neither triggers the other.
 */
#include "orvanel/app/workflow_operation/run_storage.hpp"

#include <utility>

#include "orvanel/app/durable_file.hpp"
#include "orvanel/app/file_exports.hpp"
#include "orvanel/app/historical_archive.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/numeric.hpp"
#include "orvanel/domain/text.hpp"
#include "orvanel/json/text.hpp"

namespace orvanel::workflow_operation {
namespace {

using std::filesystem::path;

AppError recoverable(std::string_view code, std::string message) {
  return AppError::recoverable(std::string(code), std::move(message));
}

AppError output_path_invalid() {
  return recoverable("workflow_output_path_invalid",
                     "The saved workflow output path is outside the WorkflowRuns directory.");
}

// The components of a path as they compare here: empty and "." ones dropped.
std::vector<std::string> components(const path& p) {
  // ".." is kept as an ordinary component and nothing is resolved on disk. "/data/./runs/" gives
  // "/", "data", "runs", the same as "/data/runs", while "/data/runs/../runs" stays different.
  std::vector<std::string> parts;
  for (const path& part : p) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    parts.push_back(text);
  }
  return parts;
}

// Separators and dots are refused, so an accepted id can never add a path component or form "..".
bool is_plain_id(std::string_view id) {
  if (id.empty()) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The folder name ends with "_" and the id.
bool claims(std::string_view name, std::string_view id) {
  // The strict size test comes first because the index would wrap below zero for a name equal to
  // the id. With "17_ab", id "ab" looks at index 2 and finds "_", while id "b" looks at index 3,
  // finds "a" and fails.
  return name.size() > id.size() && name.ends_with(id) && name[name.size() - id.size() - 1] == '_';
}

// The view borrows the vector's storage, so the vector must outlive it and stay unmodified.
std::string_view text_of(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

bool same_workflow_path(const path& a, const path& b) { return components(a) == components(b); }

// The id goes last because claims() matches on the ending: 1700 and "ab" give "1700_ab". The id is
// not checked here; validate_workflow_output_path() does that when the path is used.
std::string run_folder_name(std::uint64_t started_at_ms, std::string_view operation_id) {
  return std::to_string(started_at_ms) + "_" + std::string(operation_id);
}

// Compares text only and never touches the disk, so it also works for folders that do not exist.
// For root "/data/runs" and id "ab", "/data/runs/17_ab" passes; "/data/runs/x/17_ab" fails because
// its parent is not exactly the root. On success the folder comes back as it was given, not
// normalized.
Expected<path> validate_workflow_output_path(const path& root, std::string_view operation_id,
                                             std::string_view run_folder, std::string_view result_file) {
  if (!is_plain_id(operation_id)) return fail(output_path_invalid());
  const path folder(run_folder);
  std::vector<std::string> parts = components(folder);
  // Guarantees that back() has an element and that a parent remains after the pop. Without it a
  // bare "17_ab" would match a root of ".", since both leave an empty list.
  if (parts.size() < 2) return fail(output_path_invalid());
  const std::string last = parts.back();
  parts.pop_back();
  if (parts != components(root)) return fail(output_path_invalid());
  if (!json::is_valid_utf8(last) || !claims(last, operation_id)) return fail(output_path_invalid());
  // The result file must sit directly in the folder under the fixed name, so a caller cannot pair
  // a valid folder with some other file.
  if (!same_workflow_path(path(result_file), folder / kRunResultFileName)) return fail(output_path_invalid());
  return folder;
}

Checked write_workflow_result_bundle(FileSystem& fs, const path& run_folder, const WorkflowRunResult& result) {
  if (auto made = create_directories(fs, run_folder); !made) {
    return fail(recoverable("workflow_output_directory_failed",
                            fmt::format("Unable to create workflow output directory '{}': {}",
                                        display_path(run_folder), made.error().text())));
  }
  // Runs before any file is written, so a folder that fails verification keeps its contents. The
  // value also decides at the end whether the bundle still has to be recorded.
  auto verified = historical_archive::verify_recorded_bundle(fs, run_folder);
  if (!verified) return fail(std::move(verified.error()));
  // The optional parts are written before the run result, and a failed write returns at once. The
  // run result file therefore appears only after the parts it accompanies.
  if (result.auto_measurement_result) {
    if (auto written = file_exports::write_json_atomic(fs, run_folder / kAutoMeasurementResultFileName,
                                                       *result.auto_measurement_result, kAutoMeasurementResultKind);
        !written) {
      return written;
    }
  }
  if (result.inspection_result) {
    if (auto written = file_exports::write_json_atomic(fs, run_folder / kInspectionResultFileName,
                                                       *result.inspection_result, kInspectionResultKind);
        !written) {
      return written;
    }
  }
  if (auto written = file_exports::write_json_atomic(fs, run_folder / kRunResultFileName, result, kRunResultKind);
      !written) {
    return written;
  }
  // A true value from the earlier verification skips recording; otherwise the bundle is recorded
  // now that all its files exist.
  if (*verified) return {};
  return historical_archive::record_workflow_bundle(fs, run_folder, result, kRunResultFileName);
}

Expected<WorkflowRunResult> read_workflow_result_for_operation(FileSystem& fs, const path& root,
                                                               std::string_view operation_id, const path& run_folder,
                                                               const path& result_file) {
  // The caller's paths are checked before any disk access, because the recovery step below may
  // already act on the file.
  if (auto valid = validate_workflow_output_path(root, operation_id, display_path(run_folder),
                                                 display_path(result_file));
      !valid) {
    return fail(std::move(valid.error()));
  }
  // Must precede the lstat, so that a replace cut short earlier is settled before a missing file
  // is taken to mean there is no result.
  if (auto recovered = durable::recover_interrupted_replace(fs, result_file, kRunResultKind); !recovered) {
    return fail(std::move(recovered.error()));
  }
  const std::string shown = display_path(result_file);
  auto read_failed = [&](const OsError& cause) {
    return recoverable("workflow_result_read_failed",
                       fmt::format("Unable to read Workflow result '{}': {}", shown, cause.text()));
  };
  auto status = fs.lstat(result_file);
  if (!status && !status.error().not_found()) return fail(read_failed(status.error()));
  // lstat does not follow links, so a symbolic link counts as no committed result, just like a
  // missing file or a directory. The caller gets an error rather than an empty answer, since the
  // run may have physically started.
  if (!status || status->type != FileType::regular) {
    return fail(recoverable("workflow_operation_outcome_ambiguous",
                            fmt::format("Workflow operation '{}' has an output directory but no committed result. "
                                        "No new physical run was started.",
                                        operation_id)));
  }
  auto bytes = read_whole_file(fs, result_file);
  if (!bytes) return fail(read_failed(bytes.error()));
  auto result = json::read_stream<WorkflowRunResult>(text_of(*bytes));
  if (!result) {
    return fail(recoverable("workflow_result_invalid",
                            fmt::format("Workflow result '{}' is invalid: {}", shown, result.error().message)));
  }
  // Only newer versions are refused here; older ones go on to the remaining checks.
  if (result->schema_version > kWorkflowRunResultSchemaVersion) {
    return fail(recoverable("workflow_result_schema_unsupported",
                            fmt::format("Workflow result '{}' uses unsupported schema version {}.", shown,
                                        result->schema_version)));
  }
  // The Batch binding is demanded only at the current version, so an older file that lacks it is
  // still accepted.
  if (result->schema_version == kWorkflowRunResultSchemaVersion && !result->batch_binding_known) {
    return fail(recoverable("workflow_result_invalid",
                            fmt::format("Workflow result '{}' does not declare its Batch binding.", shown)));
  }
  // Both ids stored in the file must equal the requested one; a matching folder name alone is not
  // enough.
  if (result->operation_id != operation_id || result->run_id != operation_id) {
    return fail(recoverable("workflow_operation_result_mismatch",
                            fmt::format("Workflow output '{}' does not belong to operation '{}'. No new physical run "
                                        "was started.",
                                        display_path(run_folder), operation_id)));
  }
  // The paths stored inside the file get the same check as the arguments, so a returned result
  // never points outside the root or at a folder of another id.
  if (auto valid = validate_workflow_output_path(root, operation_id, result->output_folder, result->result_json_path);
      !valid) {
    return fail(std::move(valid.error()));
  }
  return std::move(*result);
}

// An empty optional means that no trace of the operation was found. Anything found but unreadable,
// duplicated or inconsistent is an error, so a caller can tell "never ran" from "cannot tell".
Expected<std::optional<WorkflowRunResult>> find_workflow_result_by_operation_id(FileSystem& fs, const path& root,
                                                                               std::string_view operation_id) {
  const std::string shown_root = display_path(root);
  auto lookup_failed = [&](std::string message) { return recoverable("workflow_operation_lookup_failed", message); };
  if (auto status = fs.stat(root); !status) {
    // A missing root ends the lookup here, without consulting the history, whose file lives in
    // that same root.
    if (status.error().not_found()) return std::optional<WorkflowRunResult>{};
    return fail(lookup_failed(
        fmt::format("Unable to inspect Workflow outputs '{}': {}", shown_root, status.error().text())));
  }
  auto listing = fs.open_listing(root);
  if (!listing) {
    return fail(lookup_failed(
        fmt::format("Unable to inspect Workflow outputs '{}': {}", shown_root, listing.error().text())));
  }
  // Closes the listing on every return below; it is created only once opening has succeeded.
  struct Close {
    FileSystem& fs;
    ListingHandle handle;
    ~Close() { fs.close_listing(handle); }
  } close{fs, *listing};
  std::optional<path> matched;
  for (;;) {
    auto entry = fs.next_entry(*listing);
    if (!entry) {
      return fail(lookup_failed(
          fmt::format("Unable to inspect a Workflow output under '{}': {}", shown_root, entry.error().text())));
    }
    if (!*entry) break;
    auto type = fs.entry_type(root, **entry);
    if (!type) {
      // One entry that cannot be inspected fails the whole lookup, because it might be the folder
      // being sought.
      return fail(lookup_failed(fmt::format("Unable to inspect Workflow output '{}': {}",
                                            display_path(root / (*entry)->name), type.error().text())));
    }
    const std::string& name = (*entry)->name;
    if (*type != FileType::directory || !json::is_valid_utf8(name) || !claims(name, operation_id)) continue;
    // The scan continues after the first match so that a second claimant is noticed. With "17_ab"
    // and "18_ab", id "ab" is an error rather than a choice between them.
    if (matched) {
      return fail(recoverable("workflow_operation_ambiguous",
                              fmt::format("More than one Workflow output claims operation '{}'. No new physical run "
                                          "was started.",
                                          operation_id)));
    }
    matched = root / name;
  }
  if (matched) {
    auto result = read_workflow_result_for_operation(fs, root, operation_id, *matched, *matched / kRunResultFileName);
    if (!result) return fail(std::move(result.error()));
    return std::optional<WorkflowRunResult>(std::move(*result));
  }
  // Reached only when no folder claims the id. An entry listed here whose folder has vanished
  // yields an error from the read, not an empty answer, so a remembered run is not mistaken for
  // one that never happened.
  auto history = read_workflow_history(fs, root);
  if (!history) return fail(std::move(history.error()));
  for (const WorkflowRunHistoryItem& item : *history) {
    if (item.operation_id != operation_id) continue;
    auto result =
        read_workflow_result_for_operation(fs, root, operation_id, path(item.output_folder), path(item.result_json_path));
    if (!result) return fail(std::move(result.error()));
    return std::optional<WorkflowRunResult>(std::move(*result));
  }
  return std::optional<WorkflowRunResult>{};
}

Expected<std::vector<WorkflowRunHistoryItem>> read_workflow_history(FileSystem& fs, const path& root) {
  const path file = root / kHistoryFileName;
  if (auto recovered = durable::recover_interrupted_replace(fs, file, kHistoryKind); !recovered) {
    return fail(std::move(recovered.error()));
  }
  const std::string shown = display_path(file);
  auto read_failed = [&](const OsError& cause) {
    return recoverable("workflow_history_read_failed",
                       fmt::format("Unable to read workflow history '{}': {}", shown, cause.text()));
  };
  if (auto status = fs.lstat(file); !status) {
    // No file yet means an empty history, which lets the first append start from nothing.
    if (status.error().not_found()) return std::vector<WorkflowRunHistoryItem>{};
    return fail(read_failed(status.error()));
  }
  auto bytes = read_whole_file(fs, file);
  if (!bytes) return fail(read_failed(bytes.error()));
  auto items = json::read_stream<std::vector<WorkflowRunHistoryItem>>(text_of(*bytes));
  if (!items) {
    // Failing here also stops append_workflow_history() before it writes, which is what leaves the
    // invalid file unchanged.
    return fail(recoverable("workflow_history_invalid",
                            fmt::format("Workflow history '{}' is invalid and was left unchanged: {}", shown,
                                        items.error().message)));
  }
  std::vector<WorkflowRunHistoryItem> kept;
  kept.reserve(items->size());
  for (WorkflowRunHistoryItem& item : *items) {
    if (!text::is_blank(item.run_id)) kept.push_back(std::move(item));
  }
  // Newest first, and entries with equal start times keep their file order. Sorting must come
  // before the cut below, so that the oldest entries are the ones dropped.
  numeric::stable_sort(kept.begin(), kept.end(), [](const WorkflowRunHistoryItem& a, const WorkflowRunHistoryItem& b) {
    return a.started_at_ms > b.started_at_ms;
  });
  if (kept.size() > kHistoryLimit) kept.resize(kHistoryLimit);
  return kept;
}

Checked append_workflow_history(FileSystem& fs, const path& root, const WorkflowRunResult& result) {
  if (auto made = create_directories(fs, root); !made) {
    return fail(recoverable("workflow_history_directory_failed",
                            fmt::format("Unable to create workflow history directory '{}': {}", display_path(root),
                                        made.error().text())));
  }
  auto history = read_workflow_history(fs, root);
  if (!history) return fail(std::move(history.error()));
  std::vector<WorkflowRunHistoryItem> items;
  items.reserve(history->size() + 1);
  // The new entry goes first and any older entry with the same run id is skipped, so appending a
  // run again replaces its entry instead of duplicating it.
  items.push_back(WorkflowRunHistoryItem::from(result));
  for (WorkflowRunHistoryItem& item : *history) {
    if (item.run_id != result.run_id) items.push_back(std::move(item));
  }
  // The history read is already within the limit, so at most one entry, the last, is cut here.
  if (items.size() > kHistoryLimit) items.resize(kHistoryLimit);
  return file_exports::write_json_atomic(fs, root / kHistoryFileName, items, kHistoryKind);
}

}  // namespace orvanel::workflow_operation
