/*
 * Keeps at most one batch open under a root directory, with a ledger file per batch as the
 * authority and the session files and root marker as copies that can be rewritten from it. open()
 * runs recovery first, and an error it leaves behind makes start, add_run and workspace refuse.
 * Changes are made on a copy of the ledger, written to disk and only then taken into memory, with
 * marker and projections following. end() commits the completed ledger before the marker is
 * removed, so an interrupted end can be finished later by another end() or by the next open().
 * Older batches without a ledger can only be ended.
 */
#include <algorithm>

#include "orvanel/app/batch_files.hpp"
#include "orvanel/app/durable_file.hpp"
#include "orvanel/domain/batch.hpp"
#include "orvanel/domain/format.hpp"

namespace orvanel::batch_files {
namespace {

using std::filesystem::path;

// Consecutive unreadable entries after which a scan that skips them ends.
constexpr int kMaxSkippedEntries = 16;

AppError recoverable(std::string code, std::string message) {
  return AppError::recoverable(std::move(code), std::move(message));
}

// The action is spliced in after "Unable to", so it must be a verb phrase such as "claim Batch
// initialization".
AppError file_error(std::string code, std::string_view action, const path& shown, const OsError& cause) {
  return recoverable(std::move(code), fmt::format("Unable to {} '{}': {}", action, display_path(shown), cause.text()));
}

AppError already_active(const std::string& batch_id) {
  return recoverable("batch_already_active",
                     fmt::format("Batch '{}' is already active. End it before starting another batch.", batch_id));
}

// True when something (of any type, links not followed) is at the path; a
// failed inspection other than "missing" counts as present, so the caller
// refuses rather than overwrites.
bool something_at(FileSystem& fs, const path& at) {
  auto status = fs.lstat(at);
  return status || !status.error().not_found();
}

// Three outcomes: true for a regular file, false when the path is missing or holds something else
// such as a directory or link, and an error when the path cannot be inspected. Callers must not
// read the error as "no file".
OsResult<bool> regular_file_at(FileSystem& fs, const path& file) {
  auto status = fs.lstat(file);
  if (!status) {
    if (status.error().not_found()) return false;
    return std::unexpected(status.error());
  }
  return status->type == FileType::regular;
}

// The marker holds the whole session, not just an id, so recovery can check its location, schema
// version and status before it opens the ledger.
Checked write_marker(FileSystem& fs, const path& root, const BatchSessionInfo& session) {
  return write_json_atomic(fs, root / kActiveMarkerFileName, session, kActiveMarkerKind);
}

// A listing that closes itself.
class Listing {
 public:
  // Takes over an open handle, which must not be closed anywhere else. The file system object has
  // to outlive the listing, as the destructor calls it.
  Listing(FileSystem& fs, ListingHandle handle) : fs_(fs), handle_(handle) {}
  ~Listing() { fs_.close_listing(handle_); }
  // A copy would close the same handle a second time.
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  // An error means this read failed, an empty optional marks the end of the directory, and a value
  // is an entry. The scans below must tell the first two apart.
  OsResult<std::optional<DirectoryEntry>> next() { return fs_.next_entry(handle_); }

 private:
  FileSystem& fs_;
  ListingHandle handle_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Checks and lookups

Checked FileBatchRepository::ensure_recovered() const {
  // None of the methods here clears recovery_error_, so once set it blocks for the life of the
  // object. A pending completion is different: a successful end() lifts it.
  if (recovery_error_) return fail(*recovery_error_);
  if (pending_completion_) {
    return fail(recoverable("batch_completion_repair_pending",
                            fmt::format("Batch '{}' is completed, but its projections or active marker still require "
                                        "repair. Retry End Batch.",
                                        pending_completion_->session.batch_id)));
  }
  return {};
}

// Only errors that requires_commit_recovery picks out become a lasting block. After any other
// write failure the repository stays usable and the call can be repeated.
void FileBatchRepository::store_if_uncertain(const AppError& error) {
  if (durable::requires_commit_recovery(error)) recovery_error_ = error;
}

// An empty optional means that no batch is open. A legacy batch gives an error instead of its id,
// so a caller cannot go on to bind a new run to it.
Expected<std::optional<std::string>> FileBatchRepository::active_batch_id() const {
  if (auto checked = ensure_recovered(); !checked) return fail(checked.error());
  if (legacy_end_only_) {
    return fail(recoverable("batch_legacy_end_required",
                            fmt::format("Recovered legacy Batch '{}' is End-only. End it before running another "
                                        "Workflow.",
                                        legacy_end_only_->batch_id)));
  }
  if (!active_ledger_) return std::optional<std::string>();
  return std::optional<std::string>(active_ledger_->session.batch_id);
}

Expected<std::optional<std::string>> FileBatchRepository::active_batch_id_for_recipe(
    const RecipeDocument& recipe, std::string_view fingerprint) const {
  auto id = active_batch_id();
  // Past this point an id was returned, which active_batch_id does only when active_ledger_ is
  // set, so the dereference below holds.
  if (!id || !*id) return id;
  const BatchSessionInfo& session = active_ledger_->session;
  // All three values must match. A recipe with the same id and revision 3 but another fingerprint
  // is refused too, and the message then shows identical ids and revisions on both sides.
  if (session.recipe_id != recipe.recipe_id || session.recipe_revision != recipe.revision ||
      session.configuration_fingerprint != fingerprint) {
    return fail(recoverable("batch_recipe_mismatch",
                            fmt::format("Workflow Recipe {} revision {} does not match active Batch Recipe {} revision "
                                        "{}. No physical run was started.",
                                        recipe.recipe_id, recipe.revision, session.recipe_id,
                                        session.recipe_revision)));
  }
  return id;
}

// Does not call ensure_recovered, so stored batches can still be read while recovery or a pending
// completion blocks changes.
Expected<BatchSessionInfo> FileBatchRepository::load_batch(std::string_view batch_id) const {
  // The id becomes a folder name below. One that safe_folder_token would alter is refused rather
  // than mapped to a different folder than the caller asked for.
  if (safe_folder_token(batch_id) != batch_id) {
    return fail(recoverable("invalid_batch_id", "The batch identifier contains unsupported path characters."));
  }
  const path folder = root_ / std::string(batch_id);
  auto session = read_json(fs_, folder / kSessionFileName);
  if (!session) return session;
  if (auto located = validate_batch_location(root_, *session); !located) return fail(located.error());
  const path ledger_file = folder / kLedgerFileName;
  auto has_ledger = regular_file_at(fs_, ledger_file);
  if (!has_ledger) return fail(file_error("batch_read_failed", "inspect batch file", ledger_file, has_ledger.error()));
  // When a ledger exists its session replaces the one just read, because the session file can lag
  // behind: add_run ignores a failed projection once the ledger is written.
  if (*has_ledger) {
    auto ledger = read_batch_ledger(fs_, *session);
    if (!ledger) return fail(ledger.error());
    *session = std::move(ledger->session);
  }
  // Compared after the ledger has been applied, so the check covers whichever session is about to
  // be returned.
  if (session->batch_id != batch_id) {
    return fail(recoverable("batch_id_mismatch", "The batch folder does not match its session identifier."));
  }
  return session;
}

Expected<BatchRunItem> FileBatchRepository::run_item(std::string_view batch_id, std::string_view run_id) const {
  auto session = load_batch(batch_id);
  if (!session) return fail(session.error());
  for (const BatchRunItem& item : session->run_items) {
    if (item.run_id == run_id) return item;
  }
  return fail(recoverable("batch_run_not_found", fmt::format("Run '{}' was not found in batch '{}'.", run_id, batch_id)));
}

Expected<BatchWorkspace> FileBatchRepository::workspace() const {
  if (auto checked = ensure_recovered(); !checked) return fail(checked.error());
  BatchWorkspace workspace;
  // The active and last batch come from memory, while the recent list is read from disk on each
  // call. If that read fails the whole call fails, even though the active batch is known.
  if (active_ledger_) {
    workspace.active_batch = active_ledger_->session;
  } else if (legacy_end_only_) {
    workspace.active_batch = *legacy_end_only_;
  }
  workspace.last_batch = last_batch_;
  auto recent = read_recent_batches(fs_, root_);
  if (!recent) return fail(recent.error());
  for (const BatchSessionInfo& session : *recent) workspace.recent_batches.push_back(BatchSessionSummary::from(session));
  return workspace;
}

// ---------------------------------------------------------------------------
// Start, add, end

Expected<BatchSessionInfo> FileBatchRepository::start(std::string_view proposed_id, const RecipeDocument& recipe,
                                                      std::uint64_t started_at_ms) {
  if (auto checked = ensure_recovered(); !checked) return fail(checked.error());
  if (active_ledger_) return fail(already_active(active_ledger_->session.batch_id));
  if (legacy_end_only_) return fail(already_active(legacy_end_only_->batch_id));

  // The cleaned token, not the proposed id, becomes both folder name and batch id, so the returned
  // session may carry a different id from the one passed in.
  const std::string token = safe_folder_token(proposed_id);
  const path folder = root_ / token;
  // Any object at the path blocks the id, including a plain file or a dangling link.
  if (something_at(fs_, folder)) {
    return fail(recoverable("batch_id_conflict", fmt::format("Batch output '{}' already exists.", display_path(folder))));
  }
  const std::string folder_text = display_path(folder);
  // Built before anything is written, so a rejected recipe leaves neither a root directory nor a
  // claim file behind.
  auto session = batch::start_batch_session(token, recipe, started_at_ms, folder_text);
  if (!session) return fail(session.error());
  BatchLedger ledger;
  ledger.session = std::move(*session);

  // The claim file is created inside the root, which may not exist yet on first use.
  if (auto durable_root = durable::ensure_directory_durable(fs_, root_, kInitializationKind); !durable_root) {
    return fail(durable_root.error());
  }
  const path claim_file = root_ / kClaimFileName;
  // Exclusive creation lets one caller succeed and gives the others EEXIST, which is how starts
  // from separate repositories on the same root are kept apart.
  auto fd = fs_.create_exclusive(claim_file);
  if (!fd) {
    if (fd.error().fixed_message.empty() && fd.error().code == EEXIST) {
      return fail(recoverable("batch_initialization_in_progress", "Another Batch initialization is already in progress."));
    }
    return fail(file_error("batch_initialization_claim_failed", "claim Batch initialization", claim_file, fd.error()));
  }
  auto synced = fs_.sync(*fd);
  // Closed before the sync result is examined, so the descriptor is released on the failure path
  // as well.
  fs_.close(*fd);
  // The claim object does not exist yet, so this path unlinks the file by hand. Left in place, it
  // would make further starts report an initialization in progress until recover() removes it.
  if (!synced) {
    (void)fs_.unlink(claim_file);
    return fail(
        file_error("batch_initialization_claim_failed", "sync Batch initialization claim", claim_file, synced.error()));
  }
  // Has to be a named local. A temporary would be destroyed at the end of this statement, before
  // the ledger and marker are written.
  const BatchInitializationClaim claim(fs_, claim_file);

  // The checks at the top know only this object's batches; the marker on disk shows one started
  // through another repository. It is inspected after the claim is made, as an earlier holder of
  // the claim may have written it meanwhile.
  if (something_at(fs_, root_ / kActiveMarkerFileName)) {
    return fail(recoverable("batch_already_active",
                            "Another ORVANEL Studio repository acquired Batch ownership. Use the active Batch."));
  }
  // The ledger goes first. If the process stops between the two writes, recovery finds the active
  // ledger by scanning folders; a marker without a ledger would make recovery fail with
  // active_batch_ledger_missing.
  Checked written = persist_batch_ledger(fs_, ledger);
  if (written) written = write_marker(fs_, root_, ledger.session);
  if (written) {
    // Copied before the move on the next line empties the ledger.
    last_batch_ = ledger.session;
    active_ledger_ = std::move(ledger);
    return active_ledger_->session;
  }

  // The ledger may still have become durable: adopt it when it reads back.
  const AppError failure = written.error();
  const path ledger_file = folder / kLedgerFileName;
  // An interrupted replacement has to be settled before the ledger is read, or the read could
  // judge a state that is still going to change.
  if (durable::recover_interrupted_replace(fs_, ledger_file, kLedgerKind)) {
    auto stored = read_batch_ledger_path(fs_, root_, ledger_file);
    // Status, id and folder must all be those of this attempt. Anything else is not adopted and
    // falls through to the failure handling below.
    if (stored && stored->session.status == BatchSessionStatus::Active && stored->session.batch_id == token &&
        stored->session.output_folder == folder_text) {
      (void)project_batch_ledger(fs_, *stored);
      (void)write_marker(fs_, root_, stored->session);
      // The call now succeeds although a write reported an error. The ledger is what counts, and
      // the next open() writes the projections and marker again if the attempts above failed.
      last_batch_ = stored->session;
      active_ledger_ = std::move(*stored);
      return active_ledger_->session;
    }
  }
  // The folder is kept here, since the outcome of the write is in doubt and removal could destroy
  // a committed ledger. The block stays until a new open() runs recovery.
  if (durable::requires_commit_recovery(failure)) {
    recovery_error_ = failure;
    return fail(failure);
  }
  // With no folder there is nothing to clean up and the original error is enough. Any other
  // inspection failure goes on to the removal.
  if (auto status = fs_.lstat(folder); !status && status.error().not_found()) return fail(failure);
  // A leftover folder would make a retry with the same id fail as a conflict, and an active ledger
  // inside it could be adopted by the next open() although this call reported failure.
  if (auto removed = durable::remove_directory_all_durable(fs_, folder, kInitializationKind); !removed) {
    recovery_error_ = recoverable(
        "batch_initialization_cleanup_failed",
        fmt::format("{} Cleanup of '{}' also failed: {}. Batch creation is blocked until restart recovery resolves "
                    "the directory.",
                    failure.message, display_path(folder), removed.error().message));
    return fail(*recovery_error_);
  }
  return fail(failure);
}

// Can be repeated with the same result: the second call adds nothing and returns the current
// session. An empty optional means that the run belongs to no batch.
Expected<std::optional<BatchSessionInfo>> FileBatchRepository::add_run(const WorkflowRunResult& result) {
  if (auto checked = ensure_recovered(); !checked) return fail(checked.error());
  if (legacy_end_only_) {
    return fail(recoverable("batch_legacy_end_required",
                            fmt::format("Recovered legacy Batch '{}' cannot accept new Workflow runs. End it and start "
                                        "a new Batch.",
                                        legacy_end_only_->batch_id)));
  }
  if (!active_ledger_) {
    // Without an open batch, only a result that states its binding and names no batch passes
    // quietly. An unknown binding, or a named batch, is an error, so that a run meant for a batch
    // is not silently dropped.
    if (result.batch_binding_known && !result.active_batch_id) return std::optional<BatchSessionInfo>();
    return fail(recoverable("batch_workflow_binding_mismatch",
                            fmt::format("Workflow operation '{}' declares a Batch binding, but no compatible Active "
                                        "Batch exists.",
                                        result.operation_id)));
  }
  const auto& runs = active_ledger_->runs;
  const auto existing = std::find_if(runs.begin(), runs.end(), [&](const WorkflowRunResult& run) {
    // Empty operation ids are not compared, otherwise two separate runs without one would count as
    // duplicates. Runs r1 and r2 that share operation op5 do match, despite their different run
    // ids.
    return run.run_id == result.run_id || (!result.operation_id.empty() && run.operation_id == result.operation_id);
  });
  const bool exists = existing != runs.end();
  // Work on a copy, so that an early return leaves the ledger in memory exactly as it was.
  BatchLedger candidate = *active_ledger_;
  auto added = batch::add_workflow_run(candidate.session, result);
  if (!added) return fail(added.error());
  // The ledger's run list and the session must agree on whether the run is new. Found in the list
  // but newly added to the session is an error here; absent from the list but not added is the
  // error further down. The two remaining combinations are a repeat and a new run.
  if (exists && *added) {
    return fail(
        recoverable("batch_ledger_projection_inconsistent", "The Batch ledger result set and session projection disagree."));
  }
  if (exists) {
    if (!(*existing == result)) {
      return fail(recoverable("batch_duplicate_result_conflict",
                              fmt::format("Batch '{}' already contains operation '{}' with a different committed "
                                          "result. The authoritative ledger was left unchanged.",
                                          active_ledger_->session.batch_id, result.operation_id)));
    }
    // A repeated delivery also retries the projection, whose failure was ignored when the run was
    // first stored. This time the failure is returned, and the unchanged candidate is dropped.
    if (auto projected = project_batch_ledger(fs_, *active_ledger_); !projected) return fail(projected.error());
    return std::optional<BatchSessionInfo>(active_ledger_->session);
  }
  if (!*added) {
    return fail(recoverable("batch_ledger_projection_inconsistent",
                            "The Batch session contains a Workflow run that is missing from its authoritative result "
                            "set."));
  }
  candidate.runs.push_back(result);
  // This write is the commit point. On failure memory keeps the old run list; if the outcome is
  // uncertain, later calls are blocked too, because the disk may already hold the new run.
  if (auto written = write_batch_ledger(fs_, candidate); !written) {
    store_if_uncertain(written.error());
    return fail(written.error());
  }
  // The run is committed by now, so failures of the marker and projection writes below are
  // ignored. Returning them would tell the caller that a stored run was lost.
  active_ledger_ = std::move(candidate);
  last_batch_ = active_ledger_->session;
  (void)write_marker(fs_, root_, active_ledger_->session);
  (void)project_batch_ledger(fs_, *active_ledger_);
  return std::optional<BatchSessionInfo>(active_ledger_->session);
}

Expected<std::optional<BatchSessionInfo>> FileBatchRepository::end(std::uint64_t finished_at_ms) {
  // Handled ahead of ensure_recovered, which would refuse because of this very state. The new time
  // is not used: a batch ended at 1000 whose finalizing failed keeps 1000 when the retry passes
  // 5000.
  if (pending_completion_) {
    BatchLedger pending = std::move(*pending_completion_);
    pending_completion_.reset();
    if (auto finished = finalize_completed_batch(fs_, root_, pending); !finished) {
      // Put back so that End can be tried again. Otherwise this object would forget the batch
      // while its marker may still be on disk.
      pending_completion_ = std::move(pending);
      return fail(finished.error());
    }
    last_batch_ = pending.session;
    return last_batch_;
  }
  if (auto checked = ensure_recovered(); !checked) return fail(checked.error());
  if (legacy_end_only_) {
    // There is no ledger to commit here, so the completed session is projected first and the
    // marker removed after it. If either step fails, legacy_end_only_ stays set and the next End
    // repeats both, with the time passed then.
    BatchSessionInfo completed = *legacy_end_only_;
    completed.finished_at_ms = finished_at_ms;
    completed.status = BatchSessionStatus::Completed;
    Checked done = project_legacy_batch(fs_, completed);
    if (done) done = durable::remove_committed_file(fs_, root_ / kActiveMarkerFileName, kActiveMarkerKind);
    if (!done) return fail(done.error());
    legacy_end_only_.reset();
    last_batch_ = completed;
    return last_batch_;
  }
  // With nothing open, the last known batch is returned, so a second End after a successful one
  // gives the same session. The result is empty if there has been none.
  if (!active_ledger_) return last_batch_;
  BatchLedger completed = *active_ledger_;
  completed.session.finished_at_ms = finished_at_ms;
  completed.session.status = BatchSessionStatus::Completed;
  // Commit point of the end. Until it succeeds the batch stays active in memory, and an uncertain
  // failure blocks further calls.
  if (auto written = write_batch_ledger(fs_, completed); !written) {
    store_if_uncertain(written.error());
    return fail(written.error());
  }
  // Released before finalizing, because the ledger on disk already says Completed and must not
  // take more runs. If finalizing fails, the batch moves to pending_completion_, which blocks a
  // new start until End succeeds.
  active_ledger_.reset();
  if (auto finished = finalize_completed_batch(fs_, root_, completed); !finished) {
    pending_completion_ = std::move(completed);
    return fail(finished.error());
  }
  last_batch_ = completed.session;
  return last_batch_;
}

// ---------------------------------------------------------------------------
// Start-up recovery

FileBatchRepository FileBatchRepository::open(FileSystem& fs, std::filesystem::path root) {
  FileBatchRepository repository(fs, std::move(root));
  // A failed recovery does not prevent opening. The error is held in the object and returned by
  // the guarded calls, while load_batch keeps working.
  if (auto recovered = repository.recover(); !recovered) {
    repository.recovery_error_ = recovered.error();
    repository.active_ledger_.reset();
    repository.legacy_end_only_.reset();
  }
  auto recent = read_recent_batches(fs, repository.root_);
  // The first error wins, so a failed read of the recent list does not hide the recovery error
  // that came before it.
  if (!recent && !repository.recovery_error_) repository.recovery_error_ = recent.error();
  if (repository.active_ledger_) {
    repository.last_batch_ = repository.active_ledger_->session;
  } else if (repository.legacy_end_only_) {
    repository.last_batch_ = repository.legacy_end_only_;
  } else if (recent && !recent->empty()) {
    repository.last_batch_ = recent->front();
  }
  return repository;
}

// The steps depend on their order: interrupted replacements are settled before ledgers are read,
// and projections are repaired before recover_ownership reads session files.
Checked FileBatchRepository::recover() {
  // 1. An abandoned creation claim.
  const path claim_file = root_ / kClaimFileName;
  // A missing claim counts as cleared, so only a failure that may have left the file in place
  // stops recovery.
  if (auto removed = fs_.unlink(claim_file); !removed && !removed.error().not_found()) {
    return fail(file_error("batch_initialization_recovery_failed", "clear abandoned Batch initialization", claim_file,
                           removed.error()));
  }

  // 2. Interrupted ledger writes; unreadable entries are skipped.
  if (auto handle = fs_.open_listing(root_); !handle) {
    // A root that does not exist yet holds no batches and is not an error.
    if (!handle.error().not_found()) {
      return fail(file_error("batch_ledger_recovery_scan_failed", "scan Batch ledgers for interrupted replacement",
                             root_, handle.error()));
    }
  } else {
    Listing listing(fs_, *handle);
    // Without a limit, a listing that fails on each read would loop forever. Fifteen failures
    // followed by a good entry start the count again at zero, while sixteen in a row end this scan
    // without an error. Step 3 reads the same root and does fail on an unreadable entry.
    for (int skipped = 0; skipped < kMaxSkippedEntries;) {
      auto entry = listing.next();
      if (!entry) {
        ++skipped;
        continue;
      }
      skipped = 0;
      if (!entry->has_value()) break;
      auto type = fs_.entry_type(root_, **entry);
      if (!type || *type != FileType::directory) continue;
      // Unlike an unreadable entry, a replacement that cannot be settled stops recovery, since the
      // later steps would read a ledger in an unknown state.
      if (auto recovered = durable::recover_interrupted_replace(fs_, root_ / (*entry)->name / kLedgerFileName,
                                                                kLedgerKind);
          !recovered) {
        return recovered;
      }
    }
  }

  // 3. Every Batch with a ledger projected again, completed ones included.
  if (auto handle = fs_.open_listing(root_); !handle) {
    if (!handle.error().not_found()) {
      return fail(file_error("batch_projection_scan_failed", "scan Batch ledgers for projection repair", root_,
                             handle.error()));
    }
  } else {
    Listing listing(fs_, *handle);
    for (;;) {
      auto entry = listing.next();
      // No skipping here: an entry that cannot be read might be a batch whose ledger and
      // projections disagree.
      if (!entry) return fail(file_error("batch_projection_scan_failed", "read a Batch directory entry", root_, entry.error()));
      if (!entry->has_value()) break;
      const path folder = root_ / (*entry)->name;
      auto type = fs_.entry_type(root_, **entry);
      if (!type) return fail(file_error("batch_projection_scan_failed", "identify a Batch directory entry", folder, type.error()));
      if (*type != FileType::directory) continue;
      const path ledger_file = folder / kLedgerFileName;
      auto has_ledger = regular_file_at(fs_, ledger_file);
      if (!has_ledger) {
        return fail(file_error("batch_projection_scan_failed", "identify a Batch directory entry", ledger_file,
                               has_ledger.error()));
      }
      // Folders without a ledger, such as those of legacy batches, are left for recover_ownership
      // to judge.
      if (!*has_ledger) continue;
      auto ledger = read_batch_ledger_path(fs_, root_, ledger_file);
      if (!ledger) return fail(ledger.error());
      if (auto projected = project_batch_ledger(fs_, *ledger); !projected) return projected;
    }
  }

  // 4. Ownership.
  return recover_ownership();
}

// An existing marker decides ownership, and folders are searched only when there is none. Doubtful
// states return an error, which open() stores, so no second batch can start beside one that may
// still be active.
Checked FileBatchRepository::recover_ownership() {
  const path marker_file = root_ / kActiveMarkerFileName;
  auto inspect_failed = [](const path& entry, const OsError& cause) {
    return fail(recoverable("batch_recovery_scan_failed",
                            fmt::format("Unable to inspect Batch entry '{}' while recovering active ownership: {}",
                                        display_path(entry), cause.text())));
  };
  auto marker_status = fs_.lstat(marker_file);
  if (marker_status && marker_status->type != FileType::regular) {
    return fail(recoverable("active_batch_marker_invalid",
                            fmt::format("Active Batch marker '{}' is not a regular file. Batch ownership recovery is "
                                        "blocked.",
                                        display_path(marker_file))));
  }
  // Only a marker known to be missing may lead to the folder scan. One that cannot be inspected
  // might still name an owner.
  if (!marker_status && !marker_status.error().not_found()) return inspect_failed(marker_file, marker_status.error());

  if (marker_status) {
    auto marker = read_json(fs_, marker_file);
    if (!marker) return fail(marker.error());
    if (auto located = validate_batch_location(root_, *marker); !located) return located;
    // Schema versions below the constant are handled without a ledger. An active session is kept
    // only to be ended; a completed one is projected before its marker is removed, so a failed
    // projection leaves the marker for the next open().
    if (marker->schema_version < kBatchSessionSchemaVersion) {
      if (marker->status == BatchSessionStatus::Active) {
        legacy_end_only_ = std::move(*marker);
        return {};
      }
      if (auto projected = project_legacy_batch(fs_, *marker); !projected) return projected;
      return durable::remove_committed_file(fs_, marker_file, kActiveMarkerKind);
    }
    const path ledger_file = path(marker->output_folder) / kLedgerFileName;
    auto has_ledger = regular_file_at(fs_, ledger_file);
    if (!has_ledger) return inspect_failed(ledger_file, has_ledger.error());
    if (!*has_ledger) {
      return fail(recoverable("active_batch_ledger_missing",
                              fmt::format("Active Batch marker '{}' has no authoritative ledger. Batch ownership was "
                                          "preserved; repair or end it before starting another Batch.",
                                          display_path(marker_file))));
    }
    auto ledger = read_batch_ledger(fs_, *marker);
    if (!ledger) return fail(ledger.error());
    // This is the state left when end() stops after its ledger write but before the marker is
    // gone. The ledger outranks the marker, so the remaining work is finished here and no batch
    // becomes active.
    if (ledger->session.status == BatchSessionStatus::Completed) {
      if (auto projected = project_batch_ledger(fs_, *ledger); !projected) return projected;
      return durable::remove_committed_file(fs_, marker_file, kActiveMarkerKind);
    }
    // The reverse case does not come from an interrupted end(), which commits the ledger first, so
    // neither file is taken as right.
    if (marker->status == BatchSessionStatus::Completed) {
      return fail(recoverable("active_batch_state_mismatch",
                              "The active Batch marker is completed while its authoritative ledger is still active. "
                              "Batch ownership was preserved."));
    }
    if (auto projected = project_batch_ledger(fs_, *ledger); !projected) return projected;
    // The marker may be behind, for example holding 4 runs while the ledger has 5, because add_run
    // ignores a failed marker write. Memory is set last, so an error here leaves no batch active.
    if (auto written = write_marker(fs_, root_, ledger->session); !written) return written;
    active_ledger_ = std::move(*ledger);
    return {};
  }

  // No marker: every folder is classified.
  auto handle = fs_.open_listing(root_);
  if (!handle) {
    if (handle.error().not_found()) return {};
    return fail(file_error("batch_recovery_scan_failed", "scan the Batch root for active ownership", root_,
                           handle.error()));
  }
  // Candidates are collected rather than adopted at first sight, since ownership depends on how
  // many there are in total.
  std::vector<BatchLedger> ledger_candidates;
  std::vector<BatchSessionInfo> legacy_candidates;
  {
    // The enclosing block closes the listing before projections and the marker are written under
    // the same root.
    Listing listing(fs_, *handle);
    for (;;) {
      auto entry = listing.next();
      if (!entry) {
        return fail(recoverable("batch_recovery_scan_failed",
                                fmt::format("Unable to inspect an entry under '{}' while recovering active Batch "
                                            "ownership: {}",
                                            display_path(root_), entry.error().text())));
      }
      if (!entry->has_value()) break;
      const path folder = root_ / (*entry)->name;
      auto type = fs_.entry_type(root_, **entry);
      if (!type) return inspect_failed(folder, type.error());
      if (*type != FileType::directory) continue;
      const path ledger_file = folder / kLedgerFileName;
      const path session_file = folder / kSessionFileName;
      auto has_ledger = regular_file_at(fs_, ledger_file);
      if (!has_ledger) return inspect_failed(ledger_file, has_ledger.error());
      if (*has_ledger) {
        auto ledger = read_batch_ledger_path(fs_, root_, ledger_file);
        if (ledger) {
          // A ledger that reads well settles the folder by itself: active makes it a candidate,
          // completed rules it out, and the session file is not consulted.
          if (ledger->session.status == BatchSessionStatus::Active) ledger_candidates.push_back(std::move(*ledger));
          continue;
        }
        auto session = read_json(fs_, session_file);
        if (session && validate_batch_location(root_, *session) &&
            session->status == BatchSessionStatus::Completed) {
          continue;
        }
        return fail(recoverable("batch_ledger_recovery_ambiguous",
                                fmt::format("Batch ledger '{}' cannot be classified during ownership recovery: {}",
                                            display_path(ledger_file), ledger.error().message)));
      }
      auto session = read_json(fs_, session_file);
      // With neither a ledger nor a readable session file, the folder is passed over as not being
      // a batch.
      if (!session) continue;
      if (auto located = validate_batch_location(root_, *session); !located) return located;
      if (session->status == BatchSessionStatus::Completed) continue;
      // From this schema version on, an active session needs its ledger. The session file is just
      // a projection, so the batch is not resumed from it.
      if (session->schema_version >= kBatchSessionSchemaVersion) {
        return fail(recoverable("active_batch_ledger_missing",
                                fmt::format("Active Batch session '{}' has no authoritative ledger. Batch ownership "
                                            "was preserved.",
                                            display_path(session_file))));
      }
      legacy_candidates.push_back(std::move(*session));
    }
  }
  // Both kinds count together, so one active ledger plus one legacy session makes 2 and is
  // refused. Choosing either would leave the other active with no owner.
  if (ledger_candidates.size() + legacy_candidates.size() > 1) {
    return fail(recoverable("multiple_active_batches_recovered",
                            "More than one active Batch was discovered without an active marker. No new Batch may "
                            "start until ownership is repaired."));
  }
  if (!ledger_candidates.empty()) {
    BatchLedger& ledger = ledger_candidates.front();
    // Writing the marker again lets the next open() take the direct path instead of this scan.
    if (auto projected = project_batch_ledger(fs_, ledger); !projected) return projected;
    if (auto written = write_marker(fs_, root_, ledger.session); !written) return written;
    active_ledger_ = std::move(ledger);
  } else if (!legacy_candidates.empty()) {
    // No marker is written for a legacy batch found this way, so until it is ended a later open()
    // has to find it by scanning again.
    legacy_end_only_ = std::move(legacy_candidates.front());
  }
  return {};
}

}  // namespace orvanel::batch_files
