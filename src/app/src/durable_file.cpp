/*
 * Writes, recovers and removes files so that an interrupted replacement leaves a copy on disk that
 * recovery can finish from. write_bytes_atomic syncs two temporary copies of the payload, renames
 * one to a commit backup and then the other to the real name, and drops the backup once the real
 * name is confirmed on disk. recover_interrupted_replace runs before write_bytes_atomic and
 * remove_committed_file touch the file and republishes a leftover backup. The state shared between
 * runs is therefore the folder itself, under names built from kind. The document functions use a
 * lighter scheme: the old document is renamed to a backup with a random name, and
 * recover_interrupted_document_save renames it back when the document is missing.
 */
#include "orvanel/app/durable_file.hpp"

#include <optional>
#include <vector>

#include "orvanel/application/uuid.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/json/text.hpp"

namespace orvanel::durable {
namespace {

using std::filesystem::path;

// Failed reads in a row after which the legacy scan gives up. Without a bound, a listing that
// fails on each call would keep that loop running forever.
constexpr int kMaxListingFailures = 16;

std::string code(std::string_view kind, std::string_view suffix) { return std::string(kind) + std::string(suffix); }

// The code ends in "_replace_failed" whatever step failed, so only the action text in the message
// tells a failed create from a failed rename or sync. requires_commit_recovery does not match this
// suffix.
AppError io_error(std::string_view kind, std::string_view action, const path& shown, const OsError& cause) {
  return AppError::recoverable(code(kind, "_replace_failed"),
                               fmt::format("Unable to {} '{}': {}", action, display_path(shown), cause.text()));
}

// For the case where a rename took effect but no directory sync confirmed it, so a crash could
// still bring back the earlier state. requires_commit_recovery recognises the code by its suffix,
// so the two must change together.
AppError commit_uncertain_error(std::string_view kind, const path& shown, std::string_view detail) {
  return AppError::recoverable(
      code(kind, "_commit_uncertain"),
      fmt::format("The durable commit outcome for '{}' is uncertain. {} Rollback and retry are blocked until "
                  "recovery confirms one authoritative name.",
                  display_path(shown), detail));
}

// For the case where the commit backup is confirmed on disk but the rename onto the real name
// failed. The next recovery will publish the new payload, so the write must not be treated as
// undone.
AppError commit_recovery_pending_error(std::string_view kind, const path& shown) {
  return AppError::recoverable(
      code(kind, "_commit_recovery_pending"),
      fmt::format("The new payload for '{}' is durably committed in its recovery backup, but the canonical name "
                  "could not be published. Retry recovery before treating the operation as complete.",
                  display_path(shown)));
}

Expected<path> parent_of(const path& file, std::string_view kind) {
  auto parent = parent_folder(file);
  if (!parent) {
    return fail(AppError::fatal(code(kind, "_path_invalid"),
                                fmt::format("Output '{}' has no parent directory.", display_path(file))));
  }
  return *parent;
}

// Creates the file exclusively, writes, flushes and syncs it. A file whose
// own writing failed is deleted: nothing reads it back.
Checked write_synced_file(FileSystem& fs, const path& temporary, std::span<const std::uint8_t> payload,
                          std::string_view kind) {
  // Exclusive creation fails on an existing name instead of truncating it, so a file that was not
  // made here is neither overwritten nor deleted by the cleanup below.
  auto fd = fs.create_exclusive(temporary);
  if (!fd) return fail(io_error(kind, "create temporary file", temporary, fd.error()));
  BufferedWriter writer(fs, *fd);
  OsStatus done = writer.write(payload);
  // Each step runs only if the one before succeeded, so done keeps the first error. The sync has
  // to come before the caller's rename, otherwise the final name could survive a crash while its
  // contents do not.
  if (done) done = writer.flush();
  if (done) done = fs.sync(*fd);
  fs.close(*fd);
  if (!done) {
    (void)fs.unlink(temporary);
    return fail(io_error(kind, "write temporary file", temporary, done.error()));
  }
  return {};
}

// Renames onto the final name and syncs its folder. The value is true when
// the folder entry is not confirmed durable (the rename itself succeeded).
Expected<bool> publish_file(FileSystem& fs, const path& temporary, const path& final_path, std::string_view kind) {
  auto folder = parent_of(final_path, kind);
  if (!folder) return fail(folder.error());
  if (auto renamed = fs.rename(temporary, final_path); !renamed) {
    return fail(io_error(kind, "publish output file", final_path, renamed.error()));
  }
  // There are three outcomes. An error means that the final name is unchanged and the temporary
  // file is still there, false means that the new name is confirmed on disk, and true means that
  // the name is in place but a crash might undo it.
  return !sync_directory(fs, *folder).has_value();
}

void sync_directory_cleanup(FileSystem& fs, const path& folder) { (void)sync_directory(fs, folder); }

// Failure is ignored because a backup that stays behind holds the same bytes as the file just
// published, so a later recovery merely publishes them again. The folder is synced only when there
// was a removal to record.
void cleanup_committed_backup(FileSystem& fs, const path& backup, const path& folder) {
  if (fs.unlink(backup)) sync_directory_cleanup(fs, folder);
}

// The temporary file sits in the target's own folder because rename cannot move a file across file
// systems. The random part keeps two writers of the same kind from colliding on exclusive
// creation.
path temporary_path(const path& folder, std::string_view kind, std::string_view phase) {
  return folder / temporary_name(kind, phase, Uuid::random_v4().hex());
}

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the suffix and substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The legacy candidate: the replacement backup, else the newest regular
// ".{kind}." … ".bak" file (no readable time ranks lowest; a tie goes to the
// later-listed one). nullopt when there is none.
Expected<std::optional<path>> legacy_candidate(FileSystem& fs, const path& folder, std::string_view kind) {
  const path replace_backup = folder / replace_backup_name(kind);
  // lstat does not follow links, so a symbolic link under this name is not taken as a backup and
  // the scan below runs instead.
  if (auto status = fs.lstat(replace_backup); status && status->type == FileType::regular) return {replace_backup};
  auto listing = fs.open_listing(folder);
  if (!listing) return fail(io_error(kind, "scan interrupted replacement backups", folder, listing.error()));
  const std::string prefix = legacy_prefix(kind);
  // A file without a readable time ranks below every file with one.
  struct Rank {
    bool known = false;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    auto operator<=>(const Rank&) const = default;
  };
  std::optional<path> best;
  Rank best_rank;
  // An entry that cannot be read is skipped; a listing that keeps failing
  // ends the scan.
  int failures_in_a_row = 0;
  for (;;) {
    auto entry = fs.next_entry(*listing);
    if (!entry) {
      // Fifteen failures followed by a good entry start the count again, while the sixteenth in a
      // row ends the scan. The best file found so far is still returned, not an error.
      if (++failures_in_a_row == kMaxListingFailures) break;
      continue;
    }
    failures_in_a_row = 0;
    if (!entry->has_value()) break;
    const std::string& name = (*entry)->name;
    // The prefix ends in the dot that ".bak" starts with, so the two may overlap by one character.
    // For kind "cfg" the prefix ".cfg." has 5 characters and the shortest match, ".cfg.bak", has 5
    // + 3 = 8.
    if (!json::is_valid_utf8(name) || name.size() < prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        !ends_with(name, ".bak") || name.size() < prefix.size() + 3) {
      continue;
    }
    auto type = fs.entry_type(folder, **entry);
    if (!type || *type != FileType::regular) continue;
    Rank rank;
    if (auto status = fs.lstat(folder / name); status) rank = Rank{true, status->mtime_seconds, status->mtime_nanoseconds};
    // ">=": of equal times the later-listed file wins.
    if (!best || rank >= best_rank) {
      best = folder / name;
      best_rank = rank;
    }
  }
  fs.close_listing(*listing);
  return best;
}

// Copies source onto the canonical name through a synced temporary file and leaves source alone,
// so a failure at any step keeps the backup for another attempt. The caller deletes source only
// after success. The unconfirmed pointer must not be null and is written only once the rename has
// succeeded.
Checked republish(FileSystem& fs, const path& source, const path& canonical, const path& folder,
                  std::string_view kind, std::string_view phase, std::string_view read_action,
                  std::string_view unconfirmed_detail, bool* unconfirmed) {
  auto bytes = read_whole_file(fs, source);
  if (!bytes) return fail(io_error(kind, read_action, source, bytes.error()));
  const path temporary = temporary_path(folder, kind, phase);
  if (auto written = write_synced_file(fs, temporary, *bytes, kind); !written) return written;
  auto published = publish_file(fs, temporary, canonical, kind);
  if (!published) return fail(published.error());
  *unconfirmed = *published;
  // The rename worked, but the folder sync did not, so this counts as a failure and the caller
  // keeps its backup.
  if (*published) return fail(commit_uncertain_error(kind, canonical, unconfirmed_detail));
  return {};
}

}  // namespace

// The ".tmp" ending keeps these files out of the legacy scan, which shares their ".kind." prefix
// but accepts only names ending in ".bak".
std::string temporary_name(std::string_view kind, std::string_view phase, std::string_view uuid_hex) {
  return fmt::format(".{}.{}.{}.tmp", kind, phase, uuid_hex);
}
// Fixed for each kind, with no random part, because recovery has to find the file by name alone.
// Two files of the same kind in one folder would therefore share this backup.
std::string commit_backup_name(std::string_view kind) { return fmt::format(".{}.commit.bak", kind); }
std::string replace_backup_name(std::string_view kind) { return fmt::format(".{}.replace.bak", kind); }
std::string legacy_prefix(std::string_view kind) { return fmt::format(".{}.", kind); }

// Brings the file back to one settled state before anything else touches it. A commit backup wins
// over an existing file, because it holds the payload of a write that was not confirmed. Older
// backup forms are used only when the file itself is missing. Having nothing to recover is
// success.
Checked recover_interrupted_replace(FileSystem& fs, const path& file, std::string_view kind) {
  auto folder = parent_of(file, kind);
  if (!folder) return fail(folder.error());
  // Without a folder there can be no backup in it, so there is nothing to recover.
  if (auto status = fs.stat(*folder); !status || status->type != FileType::directory) return {};

  const path commit_backup = *folder / commit_backup_name(kind);
  // lstat reports a link as a link, so a symbolic link with the backup's name is refused below
  // instead of having its target published.
  auto backup = fs.lstat(commit_backup);
  if (backup) {
    if (backup->type != FileType::regular) {
      return fail(AppError::recoverable(
          code(kind, "_recovery_invalid"),
          fmt::format("Durable replacement backup '{}' is not a regular file.", display_path(commit_backup))));
    }
    bool unconfirmed = false;
    auto done = republish(fs, commit_backup, file, *folder, kind, "recovery", "read durable replacement backup",
                          "Recovery republished the canonical name, but its directory entry is not confirmed durable.",
                          &unconfirmed);
    if (!done) return done;
    // Must follow the confirmed republish. Removing the backup earlier would discard the one copy
    // known to be complete while the real name was still in doubt.
    cleanup_committed_backup(fs, commit_backup, *folder);
    return {};
  }
  // Only a missing backup lets recovery move on. If it cannot be inspected, a committed payload
  // may be waiting there, and carrying on could keep the older file in its place.
  if (!backup.error().not_found()) return fail(io_error(kind, "read durable replacement backup", commit_backup, backup.error()));

  // An existing regular file outranks the legacy backups, so the fixed-name replacement backup is
  // dropped. Otherwise it would be restored if the file went missing later on.
  if (auto canonical = fs.stat(file); canonical && canonical->type == FileType::regular) {
    (void)fs.unlink(*folder / replace_backup_name(kind));
    return {};
  }
  auto candidate = legacy_candidate(fs, *folder, kind);
  if (!candidate) return fail(candidate.error());
  if (!candidate->has_value()) return {};
  bool unconfirmed = false;
  auto done = republish(fs, **candidate, file, *folder, kind, "legacy-recovery", "read legacy replacement backup",
                        "Legacy recovery republished the canonical name, but its directory entry is not confirmed "
                        "durable.",
                        &unconfirmed);
  if (!done) return done;
  (void)fs.unlink(**candidate);
  // Runs after the legacy backup is unlinked so that the removal reaches the disk too. The result
  // is ignored because the republished file is already confirmed.
  sync_directory_cleanup(fs, *folder);
  return {};
}

// Both copies are synced before either rename, and the backup is published before the real name.
// From the moment the backup is confirmed, a crash can no longer lose the payload, since recovery
// copies it over whatever the real name holds. Success means that at least one of the two names is
// confirmed on disk.
Checked write_bytes_atomic(FileSystem& fs, const path& file, std::span<const std::uint8_t> payload,
                           std::string_view kind) {
  auto folder = parent_of(file, kind);
  if (!folder) return fail(folder.error());
  if (auto made = ensure_directory_durable(fs, *folder, kind); !made) return made;
  // An earlier write may have left a payload in the commit backup, whose name this write is about
  // to reuse. Settling it first also means that a failed recovery stops the new write.
  if (auto recovered = recover_interrupted_replace(fs, file, kind); !recovered) return recovered;

  const path canonical_temporary = temporary_path(*folder, kind, "canonical");
  if (auto written = write_synced_file(fs, canonical_temporary, payload, kind); !written) return written;
  const path commit_temporary = temporary_path(*folder, kind, "commit");
  if (auto written = write_synced_file(fs, commit_temporary, payload, kind); !written) return written;

  const path commit_backup = *folder / commit_backup_name(kind);
  auto backup = publish_file(fs, commit_temporary, commit_backup, kind);
  if (!backup) {
    (void)fs.unlink(commit_temporary);
    (void)fs.unlink(canonical_temporary);
    return fail(backup.error());
  }
  // Not an error yet, because a confirmed rename of the real name makes the backup unnecessary.
  // The flag decides the result only if that second step fails or stays unconfirmed.
  const bool backup_unconfirmed = *backup;
  auto canonical = publish_file(fs, canonical_temporary, file, kind);
  // The backup is deliberately kept here, since it now holds the new payload under a name that
  // recovery looks for. Which error is returned depends on whether that name is confirmed.
  if (!canonical) {
    (void)fs.unlink(canonical_temporary);
    if (backup_unconfirmed) {
      return fail(commit_uncertain_error(
          kind, file, "Canonical publication failed and the recovery backup directory entry is not confirmed durable."));
    }
    return fail(commit_recovery_pending_error(kind, file));
  }
  if (!*canonical) {
    cleanup_committed_backup(fs, commit_backup, *folder);
    return {};
  }
  if (backup_unconfirmed) {
    return fail(commit_uncertain_error(
        kind, file, "Neither the canonical name nor its recovery backup has a confirmed durable directory entry."));
  }
  // The real name is unconfirmed but the backup is confirmed, so the write counts as done. The
  // backup stays, and the next recovery publishes it again and then removes it.
  return {};
}

Checked remove_committed_file(FileSystem& fs, const path& file, std::string_view kind) {
  auto folder = parent_of(file, kind);
  if (!folder) return fail(folder.error());
  // Settling a pending backup first means that a recovery problem is reported before anything is
  // deleted.
  if (auto recovered = recover_interrupted_replace(fs, file, kind); !recovered) return recovered;
  // The backup goes first: a backup left behind would bring the file back.
  for (const path& victim : {*folder / commit_backup_name(kind), file}) {
    // A name that is already gone counts as removed, so repeating the call after an interruption
    // can finish the job.
    if (auto removed = fs.unlink(victim); !removed && !removed.error().not_found()) {
      return fail(io_error(kind, "durably remove committed file", file, removed.error()));
    }
  }
  if (auto synced = sync_directory(fs, *folder); !synced) {
    return fail(io_error(kind, "durably remove committed file", file, synced.error()));
  }
  return {};
}

// Syncing a folder records the names inside it, not its own name in its parent, so each new level
// needs its parent synced as well. With /a present and /a/b/c requested, created holds /a/b/c then
// /a/b, ancestor is /a, and the syncs run in that order.
Checked ensure_directory_durable(FileSystem& fs, const path& folder, std::string_view kind) {
  std::vector<path> created;
  path current = folder;
  path ancestor;
  for (;;) {
    auto status = fs.stat(current);
    if (status) {
      if (status->type != FileType::directory) {
        return fail(AppError::recoverable(
            code(kind, "_directory_invalid"),
            fmt::format("Durable directory path '{}' is not a directory.", display_path(current))));
      }
      ancestor = current;
      break;
    }
    // ENOTDIR: an ancestor is not a folder; the walk goes on to name it.
    if (!status.error().not_found() && status.error().code != ENOTDIR) {
      return fail(io_error(kind, "inspect output directory ancestry", current, status.error()));
    }
    created.push_back(current);
    auto parent = parent_folder(current);
    // Stops the walk at the top: "/" has no parent, and "." is its own parent.
    if (!parent || *parent == current) {
      return fail(AppError::fatal(code(kind, "_path_invalid"),
                                  fmt::format("Durable directory '{}' has no existing ancestor.", display_path(folder))));
    }
    current = *parent;
  }
  if (auto made = create_directories(fs, folder); !made) {
    return fail(io_error(kind, "create output directory", folder, made.error()));
  }
  for (const path& made : created) {
    if (auto synced = sync_directory(fs, made); !synced) {
      return fail(io_error(kind, "sync created output directory", made, synced.error()));
    }
  }
  if (auto synced = sync_directory(fs, ancestor); !synced) {
    return fail(io_error(kind, "sync existing output directory ancestor", ancestor, synced.error()));
  }
  // The folder already existed, so ancestor is the folder itself and its own name has not been
  // synced. Its parent is synced here in case whoever created it did not do so.
  if (created.empty()) {
    if (auto parent = parent_folder(folder)) {
      if (auto synced = sync_directory(fs, *parent); !synced) {
        return fail(io_error(kind, "sync output directory parent", *parent, synced.error()));
      }
    }
  }
  return {};
}

Checked remove_directory_all_durable(FileSystem& fs, const path& folder, std::string_view kind) {
  auto parent = parent_of(folder, kind);
  if (!parent) return fail(parent.error());
  // A folder that is already gone still goes on to the sync below, which makes an earlier unsynced
  // removal durable.
  if (auto removed = remove_tree(fs, folder); !removed && !removed.error().not_found()) {
    return fail(io_error(kind, "remove directory", folder, removed.error()));
  }
  if (auto synced = sync_directory(fs, *parent); !synced) {
    return fail(io_error(kind, "sync removed directory parent", *parent, synced.error()));
  }
  return {};
}

// True for failures after which a new payload may already be in place or waiting in the backup.
// Both suffixes must match the codes built by the two commit error helpers.
bool requires_commit_recovery(const AppError& error) {
  return ends_with(error.code, "_commit_uncertain") || ends_with(error.code, "_commit_recovery_pending");
}

// Accepts the prefix, a dot, 32 hexadecimal digits and ".bak". For prefix "doc" that is 3 + 1 + 32
// + 4 = 40 characters. The exact length is checked first, which keeps the indexing and substr
// calls below in range.
bool is_document_backup_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 1 + 32 + 4) return false;
  if (name.substr(0, prefix.size()) != prefix || name[prefix.size()] != '.' || !ends_with(name, ".bak")) return false;
  for (const char c : name.substr(prefix.size() + 1, 32)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Undoes a save that stopped after the old document was moved aside and before the new one took
// its name. It acts only when the document is missing and exactly one backup matches.
OsStatus recover_interrupted_document_save(FileSystem& fs, const path& document, std::string_view prefix) {
  if (fs.lstat(document)) return {};
  auto folder = parent_folder(document);
  if (!folder) return std::unexpected(OsError::message("Document path has no parent directory"));
  if (auto status = fs.stat(*folder); !status || status->type != FileType::directory) return {};
  auto listing = fs.open_listing(*folder);
  if (!listing) return std::unexpected(listing.error());
  std::optional<path> backup;
  for (;;) {
    auto entry = fs.next_entry(*listing);
    // Unlike the legacy scan, a single unreadable entry ends the search with an error, because the
    // skipped entry might be a second backup and the choice would no longer be certain.
    if (!entry) {
      fs.close_listing(*listing);
      return std::unexpected(entry.error());
    }
    if (!entry->has_value()) break;
    const std::string& name = (*entry)->name;
    if (!json::is_valid_utf8(name) || !is_document_backup_name(name, prefix)) continue;
    auto type = fs.entry_type(*folder, **entry);
    if (!type) {
      fs.close_listing(*listing);
      return std::unexpected(type.error());
    }
    if (*type != FileType::regular) continue;
    // Nothing here ranks the backups by age, so two candidates are reported and both left in
    // place.
    if (backup) {
      fs.close_listing(*listing);
      return std::unexpected(OsError::message("Multiple interrupted document backups need manual recovery"));
    }
    backup = *folder / name;
  }
  fs.close_listing(*listing);
  if (!backup) return {};
  if (auto renamed = fs.rename(*backup, document); !renamed) return renamed;
  return sync_directory(fs, *folder);
}

namespace {

DocumentFailure document_failure(std::string_view prefix, std::string_view suffix, std::string message) {
  return DocumentFailure{std::string(prefix) + std::string(suffix), std::move(message)};
}

std::unexpected<DocumentFailure> document_io_failure(std::string_view prefix, std::string_view suffix,
                                                      std::string_view action, const path& shown,
                                                      const OsError& cause) {
  return std::unexpected(document_failure(
      prefix, suffix, fmt::format("Unable to {} '{}': {}", action, display_path(shown), cause.text())));
}

path document_folder(const path& document) { return parent_folder(document).value_or(path(".")); }

// Writes the JSON text and the closing newline into the new temporary file;
// which step failed decides the error. The file is deleted on failure.
DocumentStatus write_document_temporary(FileSystem& fs, const path& temporary, std::string_view prefix,
                                        std::string_view name, std::string_view json_text) {
  auto fd = fs.create_exclusive(temporary);
  if (!fd) return document_io_failure(prefix, "_write_failed", "create temporary file", temporary, fd.error());
  BufferedWriter writer(fs, *fd);
  std::optional<DocumentFailure> failure;
  // Small texts may stay in the writer's buffer, so a disk error can first appear at the newline
  // or the flush and then carries "_write_failed" instead of "_json_write_failed".
  if (auto written = writer.write(json_text); !written) {
    failure = document_failure(prefix, "_json_write_failed",
                               fmt::format("Unable to serialize {} '{}': {}", prefix, name, written.error().text()));
  } else if (auto finished = writer.write(std::string_view("\n")); !finished) {
    failure = document_io_failure(prefix, "_write_failed", "finish temporary file", temporary, finished.error()).error();
  } else if (auto flushed = writer.flush(); !flushed) {
    failure = document_io_failure(prefix, "_write_failed", "flush temporary file", temporary, flushed.error()).error();
  } else if (auto synced = fs.sync(*fd); !synced) {
    failure = document_io_failure(prefix, "_write_failed", "sync temporary file", temporary, synced.error()).error();
  }
  fs.close(*fd);
  if (failure) {
    (void)fs.unlink(temporary);
    return std::unexpected(std::move(*failure));
  }
  return {};
}

}  // namespace

DocumentStatus make_document_folder(FileSystem& fs, const path& document, std::string_view prefix) {
  const path folder = document_folder(document);
  if (auto made = create_directories(fs, folder); !made) {
    return document_io_failure(prefix, "_directory_failed", "create directory", folder, made.error());
  }
  return {};
}

// The new text is complete and synced in a temporary file before the old document is touched. An
// existing document is then renamed to the backup, the new file takes its name, and the backup is
// deleted. Between the two renames the document is absent, which is the state
// recover_interrupted_document_save repairs.
DocumentStatus publish_document(FileSystem& fs, const path& document, std::string_view prefix, std::string_view name,
                                std::string_view json_text) {
  const path folder = document_folder(document);
  const std::string uuid = Uuid::random_v4().hex();
  const path temporary = folder / fmt::format("{}.{}.tmp", prefix, uuid);
  const path backup = folder / fmt::format("{}.{}.bak", prefix, uuid);
  if (auto written = write_document_temporary(fs, temporary, prefix, name, json_text); !written) return written;

  // Only a document known to be absent is published without a backup: one
  // that cannot be inspected goes through staging, which cannot overwrite.
  auto existing = fs.lstat(document);
  if (!existing && existing.error().not_found()) {
    if (auto renamed = fs.rename(temporary, document); !renamed) {
      (void)fs.unlink(temporary);
      return document_io_failure(prefix, "_write_failed", fmt::format("publish {} file", prefix), document,
                                 renamed.error());
    }
    return {};
  }
  if (auto staged = fs.rename(document, backup); !staged) {
    (void)fs.unlink(temporary);
    return document_io_failure(prefix, "_replace_failed", fmt::format("stage existing {}", prefix), document,
                               staged.error());
  }
  // On failure the old document is renamed back. If that fails as well, the message says so and
  // the old content remains under the backup name.
  if (auto replaced = fs.rename(temporary, document); !replaced) {
    (void)fs.unlink(temporary);
    std::string restore_note;
    if (auto restored = fs.rename(backup, document); !restored) {
      restore_note = fmt::format(" Restore also failed: {}.", restored.error().text());
    }
    return std::unexpected(document_failure(prefix, "_replace_failed",
                                            fmt::format("Unable to replace {} file '{}': {}.{}", prefix,
                                                        display_path(document), replaced.error().text(),
                                                        restore_note)));
  }
  (void)fs.unlink(backup);
  return {};
}

}  // namespace orvanel::durable
