/*
 * Keeps one small JSON intent per Workflow operation on disk, so that after a restart it is known
 * whether a physical run may have happened. An intent is reserved, moved through Started and
 * CommitPending by compare-and-write transitions, and marked as awaiting acknowledgement once a
 * result is committed; acknowledgement deletes it. An operation without a known outcome is closed
 * by reconciliation instead. The functions keep no state in memory and take no lock: each reads
 * the intent, checks it and then writes, so callers must serialize changes under one root.
 * Unreadable state is an error, never absence, so it blocks new runs.
 */
#include "orvanel/app/workflow_operation/operation_journal.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "orvanel/app/durable_file.hpp"
#include "orvanel/app/file_exports.hpp"
#include "orvanel/app/workflow_operation/run_storage.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/numeric.hpp"
#include "orvanel/domain/text.hpp"
#include "orvanel/json/text.hpp"

namespace orvanel::workflow_operation {

namespace {

using std::filesystem::path;
using Phase = WorkflowOperationPhase;

// Used only to build the path handed to the output-path check; nothing in this file reads or
// writes the result file through it.
constexpr std::string_view kResultFileName = "workflow_run_result.json";

AppError error(std::string_view code, std::string message) {
  return AppError::recoverable(std::string(code), std::move(message));
}

AppError id_not_uuid() {
  return error("workflow_operation_id_invalid", "The Workflow operation identifier must be a UUID.");
}

AppError binding_invalid() {
  return error("workflow_operation_intent_invalid",
               "The pending Workflow operation binding is invalid. No new physical run was started.");
}

AppError directory_unreadable(const path& folder, const OsError& cause) {
  return error("workflow_operation_directory_read_failed",
               fmt::format("Unable to inspect durable Workflow operations '{}'. No new physical run was started: {}",
                           display_path(folder), cause.text()));
}

AppError state_unreadable(const path& file, const OsError& cause) {
  return error("workflow_operation_intent_read_failed",
               fmt::format("Unable to read Workflow operation state '{}': {}", display_path(file), cause.text()));
}

AppError already_committed(std::string_view id) {
  return error("workflow_operation_already_committed",
               fmt::format("Workflow operation '{}' already has a committed result and cannot be marked as an "
                           "unknown outcome.",
                           id));
}

// Gives 0 to 15 for a hex digit of either case, for instance 10 for 'a' and 15 for 'F', and -1 for
// anything else, so callers test for a negative value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True for empty text as well, so callers check the length themselves: 32 for a bare UUID, 64 for
// a fingerprint.
bool is_hex_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return hex_value(c) >= 0; });
}

// The 32 digits of a UUID in one of its four text forms, or none.
std::optional<std::string> uuid_digits(std::string_view text) {
  constexpr std::string_view kUrnPrefix = "urn:uuid:";
  // The bare form has no hyphens to check and is returned with its letter case unchanged;
  // canonical_workflow_operation_id lowers it later.
  if (text.size() == 32) return is_hex_text(text) ? std::optional<std::string>(text) : std::nullopt;
  // 38 is the 36-character hyphenated form plus two braces. Text of that length without braces
  // falls through and is refused by the size check below, as is a bare 32-digit UUID inside
  // braces, which has length 34.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  } else if (text.size() == kUrnPrefix.size() + 36 && text.starts_with(kUrnPrefix)) {
    // The prefix is 9 characters, so this form has 45 in all. It is matched case-sensitively: an
    // uppercase prefix is refused.
    text.remove_prefix(kUrnPrefix.size());
  }
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The hyphens of the 8-4-4-4-12 layout. These are positions in the text with hyphens, so they
    // differ from the digit positions used when the canonical form is built.
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place) {
      if (text[i] != '-') return std::nullopt;
    } else if (hex_value(text[i]) < 0) {
      return std::nullopt;
    } else {
      digits += text[i];
    }
  }
  return digits;
}

// The id becomes a folder name, so one operation must have exactly one spelling. A braced or
// uppercase UUID is a valid identifier but is refused here, because it would lead to a second
// folder for the same operation. Passing also proves that the id holds only hex digits and
// hyphens, so it cannot contain a path separator.
Checked require_canonical(std::string_view id) {
  auto canonical = canonical_workflow_operation_id(id);
  if (!canonical) return fail(std::move(canonical.error()));
  if (*canonical != id) {
    return fail(error("workflow_operation_id_invalid", "The Workflow operation identifier is not canonical."));
  }
  return {};
}

path operations_folder(const path& root) { return root / kOperationsFolderName; }
// Expects an id that has passed require_canonical; the read, write and remove functions check it
// before they build this path.
path operation_folder(const path& root, std::string_view id) { return operations_folder(root) / path(id); }

// In these two phases the physical run may have taken place while no committed result is recorded,
// so starting another one could repeat it.
bool is_unresolved(Phase phase) { return phase == Phase::Started || phase == Phase::CommitPending; }
// Adds the phase where the result is committed but the caller has not accepted it yet. Reserved
// and Reconciled do not block. ensure_committed_workflow_operation_intent uses the same set as the
// phases a commit may arrive in.
bool blocks_batch_transition(Phase phase) { return is_unresolved(phase) || phase == Phase::CommittedAwaitingCallerAck; }

// The unresolved intents of the Recipe other than `excluded`, in list order.
std::vector<WorkflowOperationIntent> unresolved_matches(const std::vector<WorkflowOperationIntent>& intents,
                                                        std::string_view recipe_id,
                                                        std::optional<std::string_view> excluded) {
  std::vector<WorkflowOperationIntent> matches;
  for (const WorkflowOperationIntent& intent : intents) {
    // Lets an operation ask about the others without tripping over its own intent.
    if (excluded && intent.operation_id == *excluded) continue;
    if (intent.recipe_id == recipe_id && is_unresolved(intent.phase)) matches.push_back(intent);
  }
  return matches;
}

// Fails naming the Recipe's first unresolved operation other than `excluded`.
Checked ensure_no_unresolved_match(FileSystem& fs, const path& root, std::string_view recipe_id,
                                   std::optional<std::string_view> excluded) {
  auto intents = read_all_workflow_operation_intents(fs, root);
  if (!intents) return fail(std::move(intents.error()));
  const auto matches = unresolved_matches(*intents, recipe_id, excluded);
  // The list is sorted by start time, so the operation named is the one that started earliest.
  if (!matches.empty()) return fail(workflow_operation_outcome_ambiguous(matches.front().operation_id));
  return {};
}

// The run folder's result file as text, as the output-path check takes it.
std::string result_file_text(const path& run_folder) { return display_path(run_folder / kResultFileName); }

Checked check_output_path(const path& root, std::string_view id, const std::string& output_folder) {
  // The result path is derived from the folder itself, so the two always agree and the check
  // decides only whether the folder is valid for this id.
  auto valid = validate_workflow_output_path(root, id, output_folder, result_file_text(path(output_folder)));
  if (!valid) return fail(std::move(valid.error()));
  return {};
}

// The receipt of an operation reconciled already: its first time, or now.
WorkflowOperationReconciliationReceipt receipt_of(const WorkflowOperationIntent& intent, std::uint64_t now_ms) {
  return WorkflowOperationReconciliationReceipt{intent.operation_id, intent.reconciled_at_ms.value_or(now_ms)};
}

// A committed result stands for its intent: schema 3 with a known Batch
// binding, and the same operation, Recipe, revision, configuration, Batch and
// run folder.
bool result_matches_intent(const WorkflowRunResult& result, const WorkflowOperationIntent& intent) {
  // output_folder is compared as stored text, so two spellings of the same folder count as
  // different.
  return result.schema_version == kWorkflowRunResultSchemaVersion && result.batch_binding_known &&
         result.operation_id == intent.operation_id &&
         result.configuration_fingerprint == intent.configuration_fingerprint &&
         result.recipe_id == intent.recipe_id && result.recipe_revision == intent.recipe_revision &&
         result.active_batch_id == intent.active_batch_id && result.output_folder == intent.output_folder;
}

// Closes a listing however its loop ends.
class ListingGuard {
 public:
  // Takes over an open handle and closes it on every way out of the scope, including the early
  // error returns in the loop. The file system object must outlive the guard.
  ListingGuard(FileSystem& fs, ListingHandle handle) : fs_(fs), handle_(handle) {}
  ~ListingGuard() { fs_.close_listing(handle_); }
  // A copy would close the same handle a second time.
  ListingGuard(const ListingGuard&) = delete;
  ListingGuard& operator=(const ListingGuard&) = delete;

 private:
  FileSystem& fs_;
  ListingHandle handle_;
};

}  // namespace

// Compares what the run would execute and for which Batch. The id, start time and folder are left
// out, so a retried reservation that arrives with a later start time still matches the stored one.
bool same_binding(const WorkflowOperationIntent& a, const WorkflowOperationIntent& b) {
  return a.recipe_id == b.recipe_id && a.recipe_revision == b.recipe_revision &&
         a.configuration_fingerprint == b.configuration_fingerprint && a.active_batch_id == b.active_batch_id;
}

// Also pins the id, start time and folder, which do not change once an operation is reserved. The
// phase is not compared; callers check it separately, since it is the part that moves.
bool same_position(const WorkflowOperationIntent& a, const WorkflowOperationIntent& b) {
  return same_binding(a, b) && a.operation_id == b.operation_id && a.started_at_ms == b.started_at_ms &&
         a.output_folder == b.output_folder;
}

// Accepts the four text forms with surrounding whitespace and gives the lowercase hyphenated one:
// 0A1B2C3D4E5F60718293A4B5C6D7E8F9 becomes 0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9. Only the shape is
// checked, not the version or variant digits.
Expected<std::string> canonical_workflow_operation_id(std::string_view text) {
  const auto digits = uuid_digits(text::trim(text));
  if (!digits) return fail(id_not_uuid());
  std::string canonical;
  canonical.reserve(36);
  for (std::size_t i = 0; i < digits->size(); ++i) {
    // Positions among the 32 digits, before which a hyphen goes. They are the text positions 8,
    // 13, 18 and 23 less the hyphens already passed: 13 - 1 = 12, 18 - 2 = 16, 23 - 3 = 20. The
    // result has 32 + 4 = 36 characters.
    if (i == 8 || i == 12 || i == 16 || i == 20) canonical += '-';
    const char c = (*digits)[i];
    canonical += c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return canonical;
}

// Returns an empty optional when no intent exists, the intent when it passes every check, and an
// error otherwise. The other functions here read intents through this one, so they can rely on a
// supported schema, a matching id and a checked output folder.
Expected<std::optional<WorkflowOperationIntent>> read_workflow_operation_intent(FileSystem& fs, const path& root,
                                                                               std::string_view id) {
  if (auto canonical = require_canonical(id); !canonical) return fail(std::move(canonical.error()));
  const path file = operation_folder(root, id) / kIntentFileName;
  // Settles a replace that was cut off before the file is looked up, so an intent caught in the
  // middle of a phase change is not taken for a missing one.
  if (auto recovered = durable::recover_interrupted_replace(fs, file, kIntentKind); !recovered) {
    return fail(std::move(recovered.error()));
  }
  // Only a missing path is absence: any other failure to look is an error,
  // so a caller never takes an unreadable intent for no intent.
  auto status = fs.stat(file);
  if (!status) {
    if (status.error().not_found()) return std::nullopt;
    return fail(state_unreadable(file, status.error()));
  }
  if (status->type != FileType::regular) return std::nullopt;
  auto bytes = read_whole_file(fs, file);
  if (!bytes) return fail(state_unreadable(file, bytes.error()));
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto intent = json::read_stream<WorkflowOperationIntent>(text);
  if (!intent) {
    return fail(error("workflow_operation_intent_invalid",
                      fmt::format("Workflow operation state '{}' is invalid. No new physical run was started: {}",
                                  display_path(file), intent.error().message)));
  }
  if (intent->schema_version != kWorkflowOperationIntentSchemaVersion) {
    return fail(error("workflow_operation_intent_version_unsupported",
                      "The pending Workflow operation uses an unsupported schema version. No new physical run was "
                      "started."));
  }
  // The id inside the file must equal the id of its folder, so an intent copied into another
  // operation's folder is refused. The fingerprint must be 64 hex digits, the length of a SHA-256
  // digest: 256 bits at 4 bits per digit.
  if (intent->operation_id != id || intent->configuration_fingerprint.size() != 64 ||
      !is_hex_text(intent->configuration_fingerprint)) {
    return fail(binding_invalid());
  }
  // Checked on every read, because the folder comes from the file and later code compares it and
  // passes it on.
  if (auto valid = check_output_path(root, id, intent->output_folder); !valid) return fail(std::move(valid.error()));
  return std::optional<WorkflowOperationIntent>(std::move(*intent));
}

// Replaces the whole intent and checks only its id. Whether the phase change is allowed is for the
// caller to decide before it gets here.
Checked write_workflow_operation_intent(FileSystem& fs, const path& root, const WorkflowOperationIntent& intent) {
  if (auto canonical = require_canonical(intent.operation_id); !canonical) return canonical;
  const path folder = operation_folder(root, intent.operation_id);
  // The folder has to exist durably before the file goes into it; otherwise a crash could lose the
  // folder together with an intent already reported as written.
  if (auto made = durable::ensure_directory_durable(fs, folder, kOperationFolderKind); !made) return made;
  return file_exports::write_json_atomic(fs, folder / kIntentFileName, intent, kIntentKind);
}

Checked remove_workflow_operation_intent(FileSystem& fs, const path& root, std::string_view id) {
  if (auto canonical = require_canonical(id); !canonical) return canonical;
  const path folder = operation_folder(root, id);
  if (auto status = fs.lstat(folder); !status) {
    // Removing an operation that is already gone succeeds, so an acknowledgement interrupted after
    // the deletion can be repeated.
    if (status.error().not_found()) return {};
    return fail(state_unreadable(folder, status.error()));
  }
  return durable::remove_directory_all_durable(fs, folder, kOperationFolderKind);
}

// One bad entry fails the whole read. The callers use the list to decide whether a new run or a
// Batch change may go ahead, and a skipped entry could be the very one that should stop it.
Expected<std::vector<WorkflowOperationIntent>> read_all_workflow_operation_intents(FileSystem& fs,
                                                                                  const path& root) {
  const path folder = operations_folder(root);
  if (auto status = fs.stat(folder); !status) {
    // The folder is created with the first reservation, so its absence simply means there are no
    // operations.
    if (status.error().not_found()) return std::vector<WorkflowOperationIntent>{};
    return fail(directory_unreadable(folder, status.error()));
  }
  auto listing = fs.open_listing(folder);
  if (!listing) return fail(directory_unreadable(folder, listing.error()));
  std::vector<WorkflowOperationIntent> intents;
  {
    const ListingGuard guard(fs, *listing);
    while (true) {
      auto entry = fs.next_entry(*listing);
      if (!entry) {
        return fail(error("workflow_operation_directory_read_failed",
                          fmt::format("Unable to inspect a durable Workflow operation. No new physical run was "
                                      "started: {}",
                                      entry.error().text())));
      }
      // An entry without a value marks the end of the listing; an error was handled above.
      if (!entry->has_value()) break;
      const DirectoryEntry& found = **entry;
      const path entry_path = folder / path(found.name);
      auto type = fs.entry_type(folder, found);
      if (!type) {
        return fail(error("workflow_operation_directory_read_failed",
                          fmt::format("Unable to identify durable Workflow operation '{}'. No new physical run was "
                                      "started: {}",
                                      display_path(entry_path), type.error().text())));
      }
      // Plain files next to the operation folders are ignored. Directories are not: from here on,
      // a name that is no canonical UUID is an error.
      if (*type != FileType::directory) continue;
      if (!json::is_valid_utf8(found.name)) {
        return fail(error("workflow_operation_intent_invalid",
                          "A durable Workflow operation has a non-Unicode identifier. No new physical run was "
                          "started."));
      }
      auto canonical = canonical_workflow_operation_id(found.name);
      if (!canonical || *canonical != found.name) {
        return fail(error("workflow_operation_intent_invalid",
                          fmt::format("Durable Workflow operation directory '{}' is invalid. No new physical run was "
                                      "started.",
                                      display_path(entry_path))));
      }
      auto intent = read_workflow_operation_intent(fs, root, found.name);
      if (!intent) return fail(std::move(intent.error()));
      // An operation folder without an intent file, as when a reservation stopped between creating
      // the folder and writing the file, counts as no operation and is skipped.
      if (*intent) intents.push_back(std::move(**intent));
    }
  }
  // The order of a directory listing is not defined, so the list is sorted by start time and then
  // by id. Starts 200/b, 100/c and 100/a come out as 100/a, 100/c, 200/b, and the "first"
  // operation in an error message stays the same between calls.
  numeric::stable_sort(intents.begin(), intents.end(),
                       [](const WorkflowOperationIntent& a, const WorkflowOperationIntent& b) {
                         if (a.started_at_ms != b.started_at_ms) return a.started_at_ms < b.started_at_ms;
                         return a.operation_id < b.operation_id;
                       });
  return intents;
}

// Claims an id for one run before anything physical starts. A new id is written as Reserved; an id
// already reserved with the same binding gives back its stored intent, so a retry after an
// interruption continues the same operation. Any later phase is refused with an error that says
// how to proceed.
Expected<WorkflowOperationIntent> reserve_workflow_operation(FileSystem& fs, const path& root, std::string_view id,
                                                             const RecipeDocument& recipe,
                                                             std::string_view fingerprint,
                                                             const std::optional<std::string>& active_batch_id,
                                                             std::uint64_t started_at_ms, const path& run_folder) {
  // An unreadable intent stops the reservation here, before the id could be overwritten as if it
  // were new.
  auto stored = read_workflow_operation_intent(fs, root, id);
  if (!stored) return fail(std::move(stored.error()));
  WorkflowOperationIntent request;
  request.operation_id = std::string(id);
  request.recipe_id = recipe.recipe_id;
  request.recipe_revision = recipe.revision;
  request.configuration_fingerprint = std::string(fingerprint);
  request.active_batch_id = active_batch_id;
  request.started_at_ms = started_at_ms;
  request.output_folder = display_path(run_folder);
  request.phase = Phase::Reserved;

  if (!*stored) {
    // Checked before anything is written, so a refused request leaves no Reserved intent behind.
    if (auto clear = ensure_no_unresolved_match(fs, root, recipe.recipe_id, id); !clear) {
      return fail(std::move(clear.error()));
    }
    auto valid = validate_workflow_output_path(root, id, request.output_folder, result_file_text(run_folder));
    if (!valid) return fail(std::move(valid.error()));
    if (auto written = write_workflow_operation_intent(fs, root, request); !written) {
      return fail(std::move(written.error()));
    }
    return request;
  }

  const WorkflowOperationIntent& intent = **stored;
  // Repeating an id is only allowed for the same Recipe, revision, configuration and Batch. A
  // different start time or run folder is no conflict, because the stored values win.
  if (!same_binding(intent, request)) {
    return fail(error("workflow_operation_request_conflict",
                      fmt::format("Workflow operation '{}' is already bound to a different Recipe revision, "
                                  "configuration, or Batch.",
                                  id)));
  }
  switch (intent.phase) {
    case Phase::CommittedAwaitingCallerAck:
      return fail(error("workflow_operation_committed_awaiting_acknowledgement",
                        fmt::format("Workflow operation '{}' is committed and is waiting for caller acknowledgement. "
                                    "Its committed result must be accepted before another physical run can start.",
                                    id)));
    case Phase::Reconciled:
      return fail(error("workflow_operation_already_reconciled",
                        fmt::format("Workflow operation '{}' was explicitly reconciled. Create a new operation "
                                    "identifier before starting another physical run.",
                                    id)));
    case Phase::Started:
    case Phase::CommitPending:
      // The earlier attempt may have reached the hardware, so its outcome must be reconciled
      // before anything runs again.
      return fail(workflow_operation_outcome_ambiguous(id));
    case Phase::Reserved:
      break;
  }
  // Checked again for a reused reservation, since another operation of the same Recipe may have
  // started after this one was first reserved.
  if (auto clear = ensure_no_unresolved_match(fs, root, recipe.recipe_id, id); !clear) {
    return fail(std::move(clear.error()));
  }
  // The stored intent is returned, not the request: its start time and folder may differ from this
  // call's arguments. Callers must go on with the returned values, because
  // transition_workflow_operation_phase compares them with the file.
  return intent;
}

// Moves an intent on only if the file still holds the expected operation in phase `from`. If two
// callers both try Reserved to Started, the second finds Started and fails instead of starting a
// second run. Which pairs of phases make sense is not checked here; the caller chooses them.
Checked transition_workflow_operation_phase(FileSystem& fs, const path& root, const WorkflowOperationIntent& expected,
                                            WorkflowOperationPhase from, WorkflowOperationPhase to) {
  auto stored = read_workflow_operation_intent(fs, root, expected.operation_id);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) {
    return fail(error("workflow_operation_intent_missing",
                      fmt::format("Workflow operation '{}' lost its durable reservation. No physical run was started.",
                                  expected.operation_id)));
  }
  WorkflowOperationIntent intent = std::move(**stored);
  if (!same_position(intent, expected) || intent.phase != from) {
    return fail(error("workflow_operation_intent_conflict",
                      fmt::format("Workflow operation '{}' changed unexpectedly. No physical run was started.",
                                  expected.operation_id)));
  }
  // Only the phase changes; the rest is written back as it was read, including times that
  // `expected` may not carry.
  intent.phase = to;
  return write_workflow_operation_intent(fs, root, intent);
}

AppError workflow_operation_outcome_ambiguous(std::string_view id) {
  return error("workflow_operation_outcome_ambiguous",
               fmt::format("Workflow operation '{}' crossed the physical execution boundary without a committed "
                           "result. Reconcile its physical outcome before starting another run.",
                           id));
}

Checked ensure_no_unresolved_workflow_operation(FileSystem& fs, const path& root, std::string_view recipe_id) {
  // Nothing is excluded, so an unresolved operation of this Recipe fails the check whatever its
  // id.
  return ensure_no_unresolved_match(fs, root, recipe_id, std::nullopt);
}

// Wider than the check for a single Recipe: it looks at the operations of all Recipes and also
// stops for results not yet acknowledged, because an intent is bound to the Batch it started under
// and could no longer be matched after a change.
Checked ensure_batch_transition_unblocked(FileSystem& fs, const path& root) {
  auto intents = read_all_workflow_operation_intents(fs, root);
  if (!intents) return fail(std::move(intents.error()));
  for (const WorkflowOperationIntent& intent : *intents) {
    if (!blocks_batch_transition(intent.phase)) continue;
    return fail(error("workflow_operation_blocks_batch_transition",
                      fmt::format("Workflow operation '{}' still requires outcome reconciliation or caller "
                                  "acknowledgement. The Batch context was left unchanged.",
                                  intent.operation_id)));
  }
  return {};
}

// The last step of a commit before its journal goes, also used by recovery and by repeated
// requests. A second call with the same result writes the same content again, which is what makes
// a replay possible.
Expected<WorkflowOperationIntent> ensure_committed_workflow_operation_intent(FileSystem& fs, const path& root,
                                                                             const WorkflowRunResult& result) {
  auto stored = read_workflow_operation_intent(fs, root, result.operation_id);
  if (!stored) return fail(std::move(stored.error()));
  // A result without a finish time uses its start time, so the commit time is always set and does
  // not depend on when a replay happens.
  const std::uint64_t committed_at_ms = result.finished_at_ms.value_or(result.started_at_ms);
  WorkflowOperationIntent intent;
  if (*stored) {
    intent = std::move(**stored);
  } else {
    // Without a stored intent, one is rebuilt from the result, so a committed run is still offered
    // for acknowledgement. It passes the comparison below by construction.
    intent.operation_id = result.operation_id;
    intent.recipe_id = result.recipe_id;
    intent.recipe_revision = result.recipe_revision;
    intent.configuration_fingerprint = result.configuration_fingerprint;
    intent.active_batch_id = result.active_batch_id;
    intent.started_at_ms = result.started_at_ms;
    intent.output_folder = result.output_folder;
    intent.phase = Phase::CommittedAwaitingCallerAck;
  }
  const bool matches = intent.operation_id == result.operation_id && intent.recipe_id == result.recipe_id &&
                       intent.recipe_revision == result.recipe_revision &&
                       intent.configuration_fingerprint == result.configuration_fingerprint &&
                       intent.active_batch_id == result.active_batch_id &&
                       intent.started_at_ms == result.started_at_ms && intent.output_folder == result.output_folder;
  // Started, CommitPending and CommittedAwaitingCallerAck may take a commit. Reserved is refused
  // because no run was recorded as started, and Reconciled because the operation was already
  // closed without a result.
  if (!matches || !blocks_batch_transition(intent.phase)) {
    return fail(error("workflow_operation_intent_conflict",
                      fmt::format("Committed Workflow operation '{}' conflicts with its durable "
                                  "caller-acknowledgement state.",
                                  result.operation_id)));
  }
  intent.phase = Phase::CommittedAwaitingCallerAck;
  intent.committed_at_ms = committed_at_ms;
  intent.reconciled_at_ms = std::nullopt;
  if (auto written = write_workflow_operation_intent(fs, root, intent); !written) {
    return fail(std::move(written.error()));
  }
  return intent;
}

// Closes an operation whose outcome was settled outside the program. It reads the intent again and
// compares it with what the caller saw, so a run that moved on or committed in the meantime is not
// overwritten as Reconciled.
Expected<WorkflowOperationReconciliationReceipt> reconcile_workflow_operation_intent(
    FileSystem& fs, const path& root, const WorkflowOperationIntent& found, std::uint64_t now_ms) {
  auto stored = read_workflow_operation_intent(fs, root, found.operation_id);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) {
    return fail(error("workflow_operation_intent_missing",
                      fmt::format("Workflow operation '{}' no longer has durable state.", found.operation_id)));
  }
  WorkflowOperationIntent intent = std::move(**stored);
  if (!same_position(intent, found) || intent.phase != found.phase || !is_unresolved(intent.phase)) {
    return fail(error("workflow_operation_intent_conflict",
                      fmt::format("Workflow operation '{}' changed while it was being reconciled.",
                                  found.operation_id)));
  }
  // The intent stays on disk in this phase, so its id cannot be reserved again until the intent is
  // acknowledged and removed.
  intent.phase = Phase::Reconciled;
  intent.reconciled_at_ms = now_ms;
  if (auto written = write_workflow_operation_intent(fs, root, intent); !written) {
    return fail(std::move(written.error()));
  }
  return WorkflowOperationReconciliationReceipt{intent.operation_id, now_ms};
}

// Finds the operation to close in two ways: by its own id if that has gone past Reserved,
// otherwise as the single unresolved operation of the Recipe. The second way serves a caller that
// holds a new id while an older operation blocks it.
Expected<WorkflowOperationReconciliationReceipt> reconcile_matching_workflow_operation(
    FileSystem& fs, const path& root, std::string_view id, std::string_view recipe_id, std::string_view fingerprint,
    std::uint64_t now_ms) {
  auto stored = read_workflow_operation_intent(fs, root, id);
  if (!stored) return fail(std::move(stored.error()));
  WorkflowOperationIntent target;
  // A Reserved intent has not started, so there is nothing to reconcile in it, and the search goes
  // on to the operation that is really in the way.
  if (*stored && (*stored)->phase != Phase::Reserved) {
    target = std::move(**stored);
    if (target.recipe_id != recipe_id || target.configuration_fingerprint != fingerprint) {
      return fail(error("workflow_operation_request_conflict",
                        fmt::format("Workflow operation '{}' belongs to a different Recipe identity or configuration.",
                                    id)));
    }
  } else {
    auto intents = read_all_workflow_operation_intents(fs, root);
    if (!intents) return fail(std::move(intents.error()));
    auto matches = unresolved_matches(*intents, recipe_id, std::nullopt);
    if (matches.empty()) {
      return fail(error("workflow_operation_reconciliation_not_found",
                        "No unresolved Workflow operation matches the current configuration."));
    }
    // With two candidates the code cannot know which outcome the caller means, so it changes
    // neither.
    if (matches.size() > 1) {
      return fail(error("workflow_operation_reconciliation_conflict",
                        "Multiple unresolved Workflow operations match the current configuration. No state was "
                        "changed."));
    }
    target = std::move(matches.front());
  }
  // A stored result outranks the phase. If a commit saved its result but stopped before updating
  // the intent, the phase may still read CommitPending, and marking it Reconciled would deny a run
  // that did finish.
  auto saved = find_workflow_result_by_operation_id(fs, root, target.operation_id);
  if (!saved) return fail(std::move(saved.error()));
  if (*saved) return fail(already_committed(target.operation_id));
  switch (target.phase) {
    case Phase::Started:
    case Phase::CommitPending:
      return reconcile_workflow_operation_intent(fs, root, target, now_ms);
    case Phase::Reconciled:
      // Repeating a reconciliation succeeds and writes nothing; the receipt carries the time of
      // the first one if it was stored.
      return receipt_of(target, now_ms);
    case Phase::CommittedAwaitingCallerAck:
    case Phase::Reserved:
      // Reserved cannot get here, since both ways of choosing a target leave it out. An operation
      // awaiting acknowledgement is reported as committed even though the lookup above found no
      // result.
      break;
  }
  return fail(already_committed(target.operation_id));
}

// Gives back a committed result whose caller never confirmed it, for example after a restart
// between commit and reply. An empty optional means nothing is waiting for this Recipe.
Expected<std::optional<WorkflowRunResult>> find_unacknowledged_committed_workflow_operation(
    FileSystem& fs, const path& root, std::string_view recipe_id, const std::optional<std::string>& active_batch_id,
    batch_files::FileBatchRepository& batches) {
  auto intents = read_all_workflow_operation_intents(fs, root);
  if (!intents) return fail(std::move(intents.error()));
  std::vector<WorkflowOperationIntent> committed;
  for (WorkflowOperationIntent& intent : *intents) {
    if (intent.recipe_id == recipe_id && intent.phase == Phase::CommittedAwaitingCallerAck) {
      committed.push_back(std::move(intent));
    }
  }
  if (committed.empty()) return std::optional<WorkflowRunResult>();
  if (committed.size() > 1) {
    return fail(error("workflow_operation_acknowledgement_ambiguous",
                      "Multiple committed Workflow operations await acknowledgement for this Recipe. No new physical "
                      "run was started."));
  }
  const WorkflowOperationIntent& intent = committed.front();
  auto saved = find_workflow_result_by_operation_id(fs, root, intent.operation_id);
  if (!saved) return fail(std::move(saved.error()));
  // The intent claims a commit, so a result that cannot be found is an error. Returning nothing
  // would tell the caller that a new run may start.
  if (!*saved) {
    return fail(error("workflow_operation_committed_result_missing",
                      fmt::format("Workflow operation '{}' is marked committed but its result cannot be found. No new "
                                  "physical run was started.",
                                  intent.operation_id)));
  }
  WorkflowRunResult& result = **saved;
  if (!result_matches_intent(result, intent)) {
    return fail(error("workflow_operation_result_mismatch",
                      fmt::format("Committed Workflow operation '{}' does not match its caller-acknowledgement state. "
                                  "No new physical run was started.",
                                  intent.operation_id)));
  }
  // The result itself is sound, but it belongs to another Batch. It has to be acknowledged under
  // its own Batch before work goes on in this one.
  if (result.active_batch_id != active_batch_id) {
    return fail(error("workflow_operation_batch_binding_conflict",
                      fmt::format("Workflow operation '{}' is committed for Batch '{}' and must be acknowledged "
                                  "before changing to Batch '{}'. No new physical run was started.",
                                  intent.operation_id, result.active_batch_id.value_or("none"),
                                  active_batch_id.value_or("none"))));
  }
  if (active_batch_id) {
    // Repeats the Batch step of the commit, so the Batch holds the run before the caller receives
    // the result.
    if (auto added = batches.add_run(result); !added) return fail(std::move(added.error()));
  }
  // `result` refers into this object, so the move comes after its last use.
  return std::move(*saved);
}

// Decides which operation an acknowledgement is meant for. An intent stored under the given id
// wins in any phase, provided it belongs to the Recipe; otherwise the Recipe's single committed
// operation is taken.
Expected<std::string> resolve_workflow_acknowledgement_operation_id(FileSystem& fs, const path& root,
                                                                     std::string_view id,
                                                                     std::string_view recipe_id) {
  auto stored = read_workflow_operation_intent(fs, root, id);
  if (!stored) return fail(std::move(stored.error()));
  if (*stored) {
    if ((*stored)->recipe_id != recipe_id) {
      return fail(error("workflow_operation_acknowledgement_identity_mismatch",
                        fmt::format("Workflow operation '{}' belongs to a different Recipe identity. Its "
                                    "acknowledgement state was preserved.",
                                    id)));
    }
    return std::string(id);
  }
  auto intents = read_all_workflow_operation_intents(fs, root);
  if (!intents) return fail(std::move(intents.error()));
  std::optional<std::string> committed;
  for (const WorkflowOperationIntent& intent : *intents) {
    if (intent.recipe_id != recipe_id || intent.phase != Phase::CommittedAwaitingCallerAck) continue;
    // A second match ends the search with an error, since acknowledging the wrong one would delete
    // the state of a result nobody has accepted.
    if (committed) {
      return fail(error("workflow_operation_acknowledgement_ambiguous",
                        "Multiple committed Workflow operations match this Recipe. Their acknowledgement state was "
                        "preserved."));
    }
    committed = intent.operation_id;
  }
  // With no match the given id is returned unchanged. acknowledge_workflow_operation_intent then
  // finds no intent and succeeds, so acknowledging twice does no harm.
  return committed.value_or(std::string(id));
}

// Deletes the intent once its outcome is settled, which frees the Recipe and the Batch for further
// work. An error before the removal leaves the intent as it was.
Checked acknowledge_workflow_operation_intent(FileSystem& fs, const path& root, std::string_view id) {
  auto stored = read_workflow_operation_intent(fs, root, id);
  if (!stored) return fail(std::move(stored.error()));
  // No intent means it was acknowledged before or never reserved; both count as done.
  if (!*stored) return {};
  const WorkflowOperationIntent& intent = **stored;
  switch (intent.phase) {
    case Phase::Reserved:
      return fail(error("workflow_operation_not_started",
                        fmt::format("Workflow operation '{}' has not started and cannot be acknowledged.", id)));
    case Phase::Started:
    case Phase::CommitPending:
      return fail(workflow_operation_outcome_ambiguous(id));
    case Phase::Reconciled:
      // A reconciled operation has no committed result to look for, so it goes without the checks
      // below.
      return remove_workflow_operation_intent(fs, root, id);
    case Phase::CommittedAwaitingCallerAck:
      break;
  }
  // The intent is the last reminder that a result awaits its caller, so it is deleted only after
  // the result has been found and shown to belong to it.
  auto saved = find_workflow_result_by_operation_id(fs, root, id);
  if (!saved) return fail(std::move(saved.error()));
  if (!*saved) {
    return fail(error("workflow_operation_committed_result_missing",
                      fmt::format("Workflow operation '{}' is marked committed but its result cannot be found. Its "
                                  "acknowledgement state was preserved.",
                                  id)));
  }
  if (!result_matches_intent(**saved, intent)) {
    return fail(error("workflow_operation_result_mismatch",
                      fmt::format("Committed Workflow operation '{}' does not match its acknowledgement state. The "
                                  "state was preserved.",
                                  id)));
  }
  return remove_workflow_operation_intent(fs, root, id);
}

}  // namespace orvanel::workflow_operation

namespace orvanel::json {

template struct Codec<workflow_operation::WorkflowOperationIntent>;

}  // namespace orvanel::json
