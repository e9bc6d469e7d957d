/*
 * Stores a batch as a ledger file with a set of files derived from it, and reads them back.
 * Persisting checks the runs, writes the ledger first and then projects it into session and
 * summary JSON and three CSV tables, so these can be rebuilt from the ledger. Finishing a batch
 * projects it once more and only then removes the active marker. Reading checks the location, the
 * run schemas and the pairing of run items with runs before a ledger is handed out. Disk access
 * goes through the FileSystem passed in, and failures come back as values.
 */
#include "orvanel/app/batch_files.hpp"

#include <algorithm>
#include <array>

#include "orvanel/app/durable_file.hpp"
#include "orvanel/app/report_files.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/numeric.hpp"
#include "orvanel/domain/text.hpp"

namespace orvanel {

// Takes over the totals and leaves the run items out. A field that is not assigned here would keep
// its default in the summary file without any error.
BatchSummaryExport BatchSummaryExport::from(const BatchSessionInfo& session) {
  BatchSummaryExport e;
  e.schema_version = session.schema_version;
  e.batch_id = session.batch_id;
  e.recipe_name = session.recipe_name;
  e.recipe_mode = session.recipe_mode;
  e.started_at_ms = session.started_at_ms;
  e.finished_at_ms = session.finished_at_ms;
  e.status = session.status;
  e.output_folder = session.output_folder;
  e.total_count = session.total_count;
  e.pass_count = session.pass_count;
  e.fail_count = session.fail_count;
  e.warning_count = session.warning_count;
  e.error_count = session.error_count;
  e.pass_rate = session.pass_rate;
  e.auto_measurement = session.auto_measurement_summary;
  return e;
}

}  // namespace orvanel

namespace orvanel::batch_files {
namespace {

using std::filesystem::path;

// The action completes the sentence "Unable to ...", so it has to be a verb phrase such as "open
// batch file".
AppError file_error(std::string code, std::string_view action, const path& shown, const OsError& cause) {
  return AppError::recoverable(std::move(code),
                               fmt::format("Unable to {} '{}': {}", action, display_path(shown), cause.text()));
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The record writers build the text in memory and have no failing path; a
// valid JSON text is never empty, so an empty one is a serialiser fault.
Checked write_text_atomic(FileSystem& fs, const path& file, std::string text, std::string_view kind) {
  if (text.empty()) {
    return fail(AppError::fatal(std::string(kind) + "_json_failed",
                                fmt::format("Unable to serialize {}: {}", kind, "empty JSON text")));
  }
  // The newline is added after the emptiness check; added earlier, it would keep that check from
  // firing.
  text += '\n';
  const auto bytes = bytes_of(text);
  return durable::write_bytes_atomic(fs, file, bytes, kind);
}

// The bytes of a file, opened and read through the seam.
Expected<std::vector<std::uint8_t>> read_batch_file(FileSystem& fs, const path& file) {
  auto fd = fs.open_read(file);
  if (!fd) return fail(file_error("batch_read_failed", "open batch file", file, fd.error()));
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 8192> chunk{};
  for (;;) {
    auto got = fs.read(*fd, chunk);
    if (!got) {
      // EINTR counts as an interrupted read only if the error carries no fixed message. The same
      // read is then repeated, with the bytes gathered so far kept.
      if (got.error().code == EINTR && got.error().fixed_message.empty()) continue;
      // No guard owns the descriptor: this error path and the end of the loop each close it, and a
      // new return in the loop would have to do so as well.
      fs.close(*fd);
      return fail(file_error("batch_read_failed", "read batch file", file, got.error()));
    }
    // A read of zero bytes marks the end of the file, so an empty file gives an empty vector and
    // not an error.
    if (*got == 0) break;
    // Only the first *got bytes are new; the rest of the chunk may still hold an earlier read. A
    // file of 10000 bytes can arrive as 8192 and then 1808.
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
  }
  fs.close(*fd);
  return bytes;
}

// Reads the whole file and then parses it. The error code tells the two steps apart:
// batch_read_failed for the disk, batch_json_invalid for the content.
template <class T>
Expected<T> parse_batch_file(FileSystem& fs, const path& file) {
  auto bytes = read_batch_file(fs, file);
  if (!bytes) return fail(bytes.error());
  // The view borrows from bytes, which therefore has to live until the parse is done.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto value = json::read_stream<T>(text);
  if (!value) {
    return fail(AppError::recoverable(
        "batch_json_invalid", fmt::format("Batch file '{}' is invalid: {}", display_path(file), value.error().message)));
  }
  return std::move(*value);
}

// The caller supplies the action, so a ledger batch and a legacy batch report a failed folder in
// different words.
Checked create_output_folder(FileSystem& fs, const path& folder, std::string_view action) {
  if (auto made = create_directories(fs, folder); !made) {
    return fail(file_error("batch_directory_failed", action, folder, made.error()));
  }
  return {};
}

// A regular file at the path (links not followed): true, false when
// missing or of another type, the OS error otherwise.
OsResult<bool> is_regular_file(FileSystem& fs, const path& file) {
  auto status = fs.lstat(file);
  if (!status) {
    if (status.error().not_found()) return false;
    return std::unexpected(status.error());
  }
  return status->type == FileType::regular;
}

std::string count(std::uint64_t value) { return std::to_string(value); }

// Any status other than Active is written as "completed".
std::string status_text(BatchSessionStatus status) {
  return status == BatchSessionStatus::Active ? "active" : "completed";
}

// A batch without a finish time gets an empty cell, not a 0 that would read as a time.
std::string optional_time(const std::optional<std::uint64_t>& value) { return value ? count(*value) : std::string(); }

AppError csv_json_failed(std::string_view cause) {
  return AppError::fatal("batch_csv_json_failed", fmt::format("Unable to serialize batch tool detail: {}", cause));
}

}  // namespace

// Turns an id into a folder name of ASCII letters, digits, "-" and "_". " A/1 " becomes "A_1", and
// a blank id becomes "Batch". Applying it to its own result changes nothing, which
// validate_batch_location relies on. The result is not unique: "a/b" and "a b" both give "a_b".
std::string safe_folder_token(std::string_view id) {
  const std::string_view trimmed = text::trim(id);
  std::string token;
  for (std::size_t i = 0; i < trimmed.size();) {
    const auto byte = static_cast<unsigned char>(trimmed[i]);
    if (byte < 0x80) {
      // Dots and slashes are not kept, so ".." turns into "__" and a token cannot lead to another
      // folder.
      const bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                        byte == '-';
      token += keep ? static_cast<char>(byte) : '_';
      ++i;
      continue;
    }
    // One "_" for the whole character: its lead byte and continuation bytes.
    std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
    std::size_t next = i + 1;
    // Stops at the end of the text or at a byte that is no continuation, so a cut-off character
    // does not swallow its neighbour. A two-byte character gives one "_", and a stray continuation
    // byte gets one of its own. The index moves on by at least one byte, so the loop ends.
    while (next < trimmed.size() && next < i + length &&
           (static_cast<unsigned char>(trimmed[next]) & 0xc0) == 0x80) {
      ++next;
    }
    token += '_';
    i = next;
  }
  return token.empty() ? std::string("Batch") : token;
}

// Checks a session read from disk before its folder is used. The tests work on the values alone
// and do not touch the disk.
Checked validate_batch_location(const path& root, const BatchSessionInfo& session) {
  // Only newer versions are refused here; an older one passes.
  if (session.schema_version > kHighestSessionSchemaVersion) {
    return fail(AppError::recoverable("batch_schema_version_unsupported",
                                      fmt::format("Batch schema version {} is newer than supported version {}.",
                                                  session.schema_version, kHighestSessionSchemaVersion)));
  }
  // The id must already be a finished token, and the folder must be the root plus that id. Paths
  // are compared element by element without being resolved, so a detour through ".." is refused
  // even where it ends in the same place.
  if (session.batch_id.empty() || safe_folder_token(session.batch_id) != session.batch_id ||
      path(session.output_folder) != root / session.batch_id) {
    return fail(AppError::recoverable(
        "batch_location_invalid", "The recovered batch identifier or output folder is outside the managed Batch root."));
  }
  return {};
}

// Strict, used for writing, demands the exact run schema. Lenient, used for reading, also lets
// older runs through, so an old ledger can be read but not written again by write_batch_ledger.
// The first run that fails ends the check.
Checked validate_batch_ledger_run_schemas(const BatchLedger& ledger, RunSchemaCheck check) {
  const std::string& batch_id = ledger.session.batch_id;
  for (const WorkflowRunResult& run : ledger.runs) {
    const bool schema_refused = check == RunSchemaCheck::strict ? run.schema_version != kLedgerRunSchemaVersion
                                                                : run.schema_version > kLedgerRunSchemaVersion;
    if (schema_refused) {
      return fail(AppError::recoverable(
          "batch_workflow_result_schema_unsupported",
          fmt::format("Batch '{}' contains Workflow result schema {}, but this operation requires schema {}. The "
                      "authoritative ledger was not rewritten.",
                      batch_id, run.schema_version, kLedgerRunSchemaVersion)));
    }
    // Only a lenient check gets here with an older run, and such a run is accepted without the
    // test of its batch binding.
    if (run.schema_version < kLedgerRunSchemaVersion) continue;
    // A run of the current schema must name this very batch, which catches runs that were put into
    // the wrong ledger.
    if (!run.batch_binding_known || run.active_batch_id != batch_id) {
      return fail(AppError::recoverable(
          "batch_ledger_invalid",
          fmt::format("Batch '{}' contains a Workflow result with inconsistent Batch provenance.", batch_id)));
    }
  }
  return {};
}

// Parses only. Whether the session belongs to a given root is for the caller to check, as
// read_recent_batches does.
Expected<BatchSessionInfo> read_json(FileSystem& fs, const path& file) {
  return parse_batch_file<BatchSessionInfo>(fs, file);
}

Checked write_json_atomic(FileSystem& fs, const path& file, const BatchSessionInfo& value, std::string_view kind) {
  return write_text_atomic(fs, file, json::write_pretty(value), kind);
}

Checked write_json_atomic(FileSystem& fs, const path& file, const BatchSummaryExport& value, std::string_view kind) {
  return write_text_atomic(fs, file, json::write_pretty(value), kind);
}

// Returns a ledger only when its location, its runs and the pairing of items with runs have all
// been checked. Callers can then use one index for both lists.
Expected<BatchLedger> read_batch_ledger_path(FileSystem& fs, const path& root, const path& file) {
  // An interrupted replace is settled before the file is opened, since that can decide what the
  // parse finds at the path.
  if (auto recovered = durable::recover_interrupted_replace(fs, file, kLedgerKind); !recovered) {
    return fail(recovered.error());
  }
  auto ledger = parse_batch_file<BatchLedger>(fs, file);
  if (!ledger) return ledger;
  if (auto located = validate_batch_location(root, ledger->session); !located) return fail(located.error());
  // Lenient, because reading must still accept ledgers with older runs.
  if (auto runs = validate_batch_ledger_run_schemas(*ledger, RunSchemaCheck::lenient); !runs) {
    return fail(runs.error());
  }
  // The sizes are compared first; the loop below indexes run_items by a position in runs and runs
  // only if they agree.
  bool consistent = ledger->schema_version == kBatchLedgerSchemaVersion &&
                    ledger->session.run_items.size() == ledger->runs.size();
  // Item i must describe run i. The condition includes the flag, so the first mismatch ends the
  // loop.
  for (std::size_t i = 0; consistent && i < ledger->runs.size(); ++i) {
    consistent = ledger->session.run_items[i].run_id == ledger->runs[i].run_id;
  }
  if (!consistent) {
    return fail(AppError::recoverable(
        "batch_ledger_invalid", fmt::format("Batch ledger '{}' is internally inconsistent.", display_path(file))));
  }
  return ledger;
}

// The session passed in states which ledger is expected, and the ledger's own copy of it must
// agree.
Expected<BatchLedger> read_batch_ledger(FileSystem& fs, const BatchSessionInfo& session) {
  const path folder(session.output_folder);
  const path file = folder / kLedgerFileName;
  // The root is taken from the session's own folder, so the location check in the next call is
  // relative to that. A caller that knows the real root has to check the session against it
  // beforehand.
  auto root = parent_folder(folder);
  if (!root) {
    return fail(AppError::recoverable("batch_ledger_location_invalid",
                                      "The Batch ledger output folder has no managed root."));
  }
  auto ledger = read_batch_ledger_path(fs, *root, file);
  if (!ledger) return ledger;
  // The id and the folder must match. Counts and status may differ, because the session passed in
  // can be older than the ledger.
  if (ledger->session.batch_id != session.batch_id || ledger->session.output_folder != session.output_folder) {
    return fail(AppError::recoverable(
        "batch_ledger_invalid",
        fmt::format("Batch ledger '{}' does not match its active marker.", display_path(file))));
  }
  return ledger;
}

// Writes the ledger alone and none of the derived files.
Checked write_batch_ledger(FileSystem& fs, const BatchLedger& ledger) {
  // The check runs before anything on disk is touched, so a refused ledger leaves the stored one
  // as it was.
  if (auto runs = validate_batch_ledger_run_schemas(ledger, RunSchemaCheck::strict); !runs) return runs;
  const path folder(ledger.session.output_folder);
  if (auto made = create_output_folder(fs, folder, "create batch output directory"); !made) return made;
  return write_text_atomic(fs, folder / kLedgerFileName, json::write_pretty(ledger), kLedgerKind);
}

namespace {

// The session, summary and summary table; the full projection adds the two
// run tables.
Checked project_session(FileSystem& fs, const BatchSessionInfo& session, std::string_view folder_action) {
  // The files are written one by one, and the first failure ends the sequence with the earlier
  // ones already renewed. A later call writes them all again from the same session.
  const path folder(session.output_folder);
  if (auto made = create_output_folder(fs, folder, folder_action); !made) return made;
  if (auto written = write_json_atomic(fs, folder / kSessionFileName, session, kSessionKind); !written) {
    return written;
  }
  if (auto written = write_json_atomic(fs, folder / kSummaryFileName, BatchSummaryExport::from(session), kSummaryKind);
      !written) {
    return written;
  }
  return write_csv_atomic(fs, folder / kSummaryCsvFileName, summary_csv(session), kSummaryCsvKind);
}

}  // namespace

// Derives its files from the ledger in memory without storing the ledger itself, so a repeated
// call with the same ledger is a way to complete an unfinished projection.
Checked project_batch_ledger(FileSystem& fs, const BatchLedger& ledger) {
  if (auto projected = project_session(fs, ledger.session, "create batch output directory"); !projected) {
    return projected;
  }
  const path folder(ledger.session.output_folder);
  if (auto written = write_csv_atomic(fs, folder / kRunsCsvFileName, runs_csv(ledger), kRunsCsvKind); !written) {
    return written;
  }
  // Building this table can fail, unlike the runs table, so the error is dealt with before the
  // file is written.
  auto tools = tool_results_csv(ledger);
  if (!tools) return fail(tools.error());
  return write_csv_atomic(fs, folder / kToolResultsCsvFileName, *tools, kToolResultsCsvKind);
}

// For a batch that has a session but no ledger. Without the runs, the run and tool tables cannot
// be made and are left out.
Checked project_legacy_batch(FileSystem& fs, const BatchSessionInfo& session) {
  return project_session(fs, session, "create legacy batch output directory");
}

// The ledger comes first because the other files derive from it. An error can therefore also mean
// that the ledger is stored and only the projection is incomplete.
Checked persist_batch_ledger(FileSystem& fs, const BatchLedger& ledger) {
  if (auto written = write_batch_ledger(fs, ledger); !written) return written;
  return project_batch_ledger(fs, ledger);
}

// Does not write the ledger, so that must have been done before. The marker goes last: if the
// projection fails, it stays and the batch still counts as active on disk.
Checked finalize_completed_batch(FileSystem& fs, const path& root, const BatchLedger& ledger) {
  if (auto projected = project_batch_ledger(fs, ledger); !projected) return projected;
  return durable::remove_committed_file(fs, root / kActiveMarkerFileName, kActiveMarkerKind);
}

// Stray files and folders without a session file are passed over. A session or ledger that is
// present but fails its checks ends the whole call with an error, even if its batch would have
// been too old for the result.
Expected<std::vector<BatchSessionInfo>> read_recent_batches(FileSystem& fs, const path& root) {
  auto scan_failed = [](std::string_view action, const path& shown, const OsError& cause) {
    return fail(file_error("batch_recent_scan_failed", action, shown, cause));
  };
  std::vector<BatchSessionInfo> sessions;
  auto listing = fs.open_listing(root);
  if (!listing) {
    // A missing root means that there are no batches, so the result is an empty list.
    if (listing.error().not_found()) return sessions;
    return scan_failed("scan recent Batch directories", root, listing.error());
  }
  // Closes the listing on each of the many returns below. It is declared only after the open
  // succeeded, so the handle it holds is a real one.
  struct Close {
    FileSystem& fs;
    ListingHandle handle;
    ~Close() { fs.close_listing(handle); }
  } close{fs, *listing};
  for (;;) {
    auto entry = fs.next_entry(*listing);
    if (!entry) return scan_failed("read a recent Batch directory entry", root, entry.error());
    if (!entry->has_value()) break;
    const path folder = root / (*entry)->name;
    auto type = fs.entry_type(root, **entry);
    if (!type) return scan_failed("identify a recent Batch directory entry", folder, type.error());
    if (*type != FileType::directory) continue;
    const path session_file = folder / kSessionFileName;
    auto has_session = is_regular_file(fs, session_file);
    if (!has_session) return scan_failed("identify a recent Batch directory entry", session_file, has_session.error());
    if (!*has_session) continue;
    auto session = read_json(fs, session_file);
    if (!session) return fail(session.error());
    // Checked against the real root before the session's folder is used to find the ledger.
    if (auto located = validate_batch_location(root, *session); !located) return fail(located.error());
    const path ledger_file = folder / kLedgerFileName;
    auto has_ledger = is_regular_file(fs, ledger_file);
    if (!has_ledger) return scan_failed("identify a recent Batch directory entry", ledger_file, has_ledger.error());
    // Where a ledger exists, its session replaces the one from the session file, which is only a
    // projection and can lag behind if a write was interrupted.
    if (*has_ledger) {
      auto ledger = read_batch_ledger(fs, *session);
      if (!ledger) return fail(ledger.error());
      *session = std::move(ledger->session);
    }
    sessions.push_back(std::move(*session));
  }
  // Newest first; batches with the same start time keep their listing order.
  numeric::stable_sort(sessions.begin(), sessions.end(), [](const BatchSessionInfo& a, const BatchSessionInfo& b) {
    return a.started_at_ms > b.started_at_ms;
  });
  // The cut comes after the sort, because the order of a folder listing says nothing about age.
  if (sessions.size() > kRecentBatchCount) sessions.resize(kRecentBatchCount);
  return sessions;
}

// Gives two lines, the header and one row. The 25 names and the 25 cells are matched by position
// only, so a change to one list needs the same change in the other.
std::string summary_csv(const BatchSessionInfo& session) {
  static const std::vector<std::string> header = {
      "BatchId",         "RecipeName",         "RecipeMode",  "StartedAtMs",      "FinishedAtMs",
      "Status",          "TotalCount",         "PassCount",   "FailCount",        "WarningCount",
      "ErrorCount",      "PassRate",           "AutoMeasurementRunCount",         "AutoMeasuredCount",
      "AutoOkCount",     "AutoNgCount",        "AutoWarningCount",                "AutoErrorCount",
      "AutoOkRate",      "AutoNgRate",         "AutoAverageValue",                "AutoMinValue",
      "AutoMaxValue",    "AutoUnit",           "OutputFolder",
  };
  const BatchAutoMeasurementSummary& a = session.auto_measurement_summary;
  const std::vector<std::string> row = {
      session.batch_id,
      session.recipe_name,
      std::string(json::json_string(session.recipe_mode)),
      count(session.started_at_ms),
      optional_time(session.finished_at_ms),
      status_text(session.status),
      count(session.total_count),
      count(session.pass_count),
      count(session.fail_count),
      count(session.warning_count),
      count(session.error_count),
      report_files::format_number(session.pass_rate),
      count(a.run_count),
      count(a.measured_count),
      count(a.ok_count),
      count(a.ng_count),
      count(a.warning_count),
      count(a.error_count),
      report_files::format_number(a.ok_rate),
      report_files::format_number(a.ng_rate),
      report_files::format_number(a.average_value),
      report_files::format_number(a.minimum_value),
      report_files::format_number(a.maximum_value),
      a.unit,
      session.output_folder,
  };
  return report_files::csv_row(header) + report_files::csv_row(row);
}

// Gives one row per run, numbered from 1. The 24 names and cells are matched by position, as in
// the summary table.
std::string runs_csv(const BatchLedger& ledger) {
  static const std::vector<std::string> header = {
      "Index",
      "BatchId",
      "RunId",
      "StartedAtMs",
      "RecipeName",
      "RecipeMode",
      "WorkflowStatus",
      "InspectionResult",
      "RoiCount",
      "NgCount",
      "AutoToolCount",
      "AutoMeasuredCount",
      "AutoOkCount",
      "AutoNgCount",
      "AutoWarningCount",
      "AutoErrorCount",
      "FirstToolName",
      "FirstMeasurementValue",
      "FirstMeasurementUnit",
      "FirstMeasurementStatus",
      "FirstMeasurementQuality",
      "Message",
      "OutputFolder",
      "ResultJsonPath",
  };
  std::string text = report_files::csv_row(header);
  const auto& items = ledger.session.run_items;
  // The lists are paired by index, and a ledger built in memory has not passed the pairing check
  // of a read one. With 3 items and 2 runs the table gets 2 rows, and no index runs past an end.
  const std::size_t rows = std::min(items.size(), ledger.runs.size());
  for (std::size_t i = 0; i < rows; ++i) {
    // The cells come from the item, apart from the output folder and the JSON path, which are
    // taken from the run.
    const BatchRunItem& item = items[i];
    const WorkflowRunResult& run = ledger.runs[i];
    const std::vector<std::string> row = {
        count(i + 1),
        ledger.session.batch_id,
        item.run_id,
        count(item.started_at_ms),
        item.recipe_name,
        std::string(json::json_string(item.recipe_mode)),
        std::string(json::json_string(item.workflow_status)),
        item.inspection_result,
        count(item.roi_count),
        count(item.ng_count),
        count(item.auto_measurement_tool_count),
        count(item.auto_measurement_measured_count),
        count(item.auto_measurement_ok_count),
        count(item.auto_measurement_ng_count),
        count(item.auto_measurement_warning_count),
        count(item.auto_measurement_error_count),
        item.first_tool_name,
        report_files::format_number(item.first_measurement_value),
        item.first_measurement_unit,
        item.first_measurement_status,
        item.first_measurement_quality,
        item.message,
        run.output_folder,
        run.result_json_path,
    };
    text += report_files::csv_row(row);
  }
  return text;
}

// Puts a whole tool into one row, with its values and geometry as JSON text inside single cells. A
// tool with 3 values thus takes one row here, where the auto-measurement export would write three.
Expected<std::string> tool_result_csv_row(const BatchLedger& ledger, const WorkflowRunResult& run,
                                          const AutoMeasurementToolResult& tool, std::uint32_t tool_index,
                                          std::string_view inspection_decision, std::uint32_t inspection_ng_count) {
  // As for the JSON files, an empty text is a serialiser fault.
  const std::string values = json::write_compact(tool.values);
  const std::string geometry = json::write_compact(tool.geometry);
  const auto& d = tool.diagnostics;
  // Missing repeatability is written as the JSON word null, not as an empty cell, so the column
  // holds JSON in each row.
  const std::string repeatability = d.repeatability ? json::write_compact(*d.repeatability) : std::string("null");
  if (values.empty() || geometry.empty() || repeatability.empty()) return fail(csv_json_failed("empty JSON text"));
  const std::vector<std::string> row = {
      ledger.session.batch_id,
      run.run_id,
      count(run.started_at_ms),
      run.recipe_name,
      std::string(json::json_string(run.recipe_mode)),
      std::string(json::json_string(run.overall_status)),
      std::string(inspection_decision),
      count(inspection_ng_count),
      count(tool_index),
      tool.tool_id,
      tool.tool_name,
      json::lower_variant_name(tool.tool_type),
      json::lower_variant_name(tool.evaluation_mode),
      json::lower_variant_name(tool.status),
      json::lower_variant_name(tool.quality.level),
      report_files::format_number(tool.quality.score),
      count(tool.quality.point_count),
      report_files::format_number(tool.quality.support_ratio),
      tool.message,
      values,
      geometry,
      json::lower_variant_name(d.roi_quality.status),
      json::lower_variant_name(d.image_quality.status),
      json::lower_variant_name(d.roi_guidance.status),
      json::lower_variant_name(d.confidence.level),
      json::lower_variant_name(d.trustworthiness.status),
      repeatability,
      run.output_folder,
      run.result_json_path,
  };
  return report_files::csv_row(row);
}

// Goes through the runs in ledger order and gives one row per tool. The first row that cannot be
// built fails the whole table, so no partial text is returned.
Expected<std::string> tool_results_csv(const BatchLedger& ledger) {
  static const std::vector<std::string> header = {
      "BatchId",       "RunId",         "RunStartedAtMs", "RecipeName",      "RecipeMode",   "WorkflowStatus",
      "InspectionResult",              "InspectionNgCount",                "ToolIndex",    "ToolId",
      "ToolName",      "ToolType",      "EvaluationMode", "ResultStatus",    "Quality",      "QualityScore",
      "PointCount",    "SupportRatio",  "Message",        "ValuesJson",      "GeometryJson", "RoiQuality",
      "ImageQuality",  "RoiGuidance",   "Confidence",     "Trustworthiness", "RepeatabilityJson",
      "OutputFolder",  "ResultJsonPath",
  };
  std::string text = report_files::csv_row(header);
  for (const WorkflowRunResult& run : ledger.runs) {
    // A run without auto-measurement adds no row, so the table can hold fewer runs than the
    // ledger.
    if (!run.auto_measurement_result) continue;
    // Without an inspection the decision stays empty beside a count of 0. The empty text is what
    // sets this apart from an inspection that found nothing.
    std::string decision;
    std::uint32_t ng_count = 0;
    if (run.inspection_result) {
      decision = json::lower_variant_name(run.inspection_result->decision);
      ng_count = run.inspection_result->ng_count;
    }
    // Starts anew for each run and is raised before use, so the tools of a run are numbered 1, 2,
    // 3.
    std::uint32_t index = 0;
    for (const AutoMeasurementToolResult& tool : run.auto_measurement_result->results) {
      auto row = tool_result_csv_row(ledger, run, tool, ++index, decision, ng_count);
      if (!row) return fail(row.error());
      text += *row;
    }
  }
  return text;
}

// Expects the plain text of a table builder: the document step happens here, once, and must not
// have been applied by the caller.
Checked write_csv_atomic(FileSystem& fs, const path& file, std::string_view text, std::string_view kind) {
  const auto document = report_files::csv_document(text);
  return durable::write_bytes_atomic(fs, file, document, kind);
}

}  // namespace orvanel::batch_files

namespace orvanel::json {

// Explicit instantiation emits the codec's members in this unit, so units that see only their
// declarations can link against them.
template struct Codec<BatchLedger>;
template struct Codec<BatchSummaryExport>;

}  // namespace orvanel::json
