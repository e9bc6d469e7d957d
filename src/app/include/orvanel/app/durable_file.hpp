#pragma once

// Durable single files and folders: a crash at any instant leaves the old or
// the new content under a file's name, or a backup from which the next access
// restores one of them.
//
// A kind is a short lower-case word given with every call. It prefixes the
// error codes and names the hidden files beside the canonical file, so within
// one folder one kind names exactly one canonical file, and two operations on
// the same folder and kind must never run at once.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "orvanel/app/file_system.hpp"
#include "orvanel/domain/expected.hpp"

namespace orvanel::durable {

// Hidden names beside the canonical file.
std::string temporary_name(std::string_view kind, std::string_view phase, std::string_view uuid_hex);
std::string commit_backup_name(std::string_view kind);
std::string replace_backup_name(std::string_view kind);
std::string legacy_prefix(std::string_view kind);

// Replaces the canonical file with the payload: two synced temporary files,
// the commit one renamed onto the commit backup, then the canonical one onto
// the name, with a folder sync after each rename.
Checked write_bytes_atomic(FileSystem& fs, const std::filesystem::path& path, std::span<const std::uint8_t> payload,
                           std::string_view kind);
// Completes an interrupted write_bytes_atomic of that file; a no-op when
// nothing is pending or the folder cannot be inspected.
Checked recover_interrupted_replace(FileSystem& fs, const std::filesystem::path& path, std::string_view kind);
// Recovers, deletes the commit backup, then the canonical file, then syncs
// the folder, so a removed file never comes back through its backup.
Checked remove_committed_file(FileSystem& fs, const std::filesystem::path& path, std::string_view kind);
// Creates the folder and missing ancestors and syncs them, deepest first.
Checked ensure_directory_durable(FileSystem& fs, const std::filesystem::path& path, std::string_view kind);
// Deletes a folder tree (links are not followed) and syncs its parent.
Checked remove_directory_all_durable(FileSystem& fs, const std::filesystem::path& path, std::string_view kind);
// True for the codes whose outcome only recovery can settle.
bool requires_commit_recovery(const AppError& error);

// Restores a lone "{prefix}.{32 hex}.bak" onto a missing document.
OsStatus recover_interrupted_document_save(FileSystem& fs, const std::filesystem::path& path,
                                          std::string_view prefix);
// The exact document-backup shape: prefix, ".", 32 hex digits of either case, ".bak".
bool is_document_backup_name(std::string_view name, std::string_view prefix);

// The failure of a document save: a code and its message, which the
// repositories carry over into their own failure records.
struct DocumentFailure {
  std::string code;
  std::string message;
  bool operator==(const DocumentFailure&) const = default;
};
using DocumentStatus = std::expected<void, DocumentFailure>;

// Steps of replace_document; use that function.
DocumentStatus make_document_folder(FileSystem& fs, const std::filesystem::path& document, std::string_view prefix);
DocumentStatus publish_document(FileSystem& fs, const std::filesystem::path& document, std::string_view prefix,
                                std::string_view name, std::string_view json_text);

// Replaces a Project or Recipe document ("{prefix}.json" documents, prefix
// "project" or "recipe"), keeping one backup of the old file and syncing no
// folder:
//   1. make the document's folder;
//   2. `prepare()` gives a transaction (or a DocumentFailure, returned);
//   3. write the pretty JSON text and one "\n" through the 8192-byte buffer
//      into "{prefix}.{uuid}.tmp", sync it;
//   4. rename the old document onto "{prefix}.{uuid}.bak", the temporary file
//      onto the document, delete the backup;
//   5. `complete(transaction)`.
// A failure after step 2 drops the transaction uncommitted. A crash between
// the two renames leaves the lone backup that
// recover_interrupted_document_save puts back. `name` is the draft's name,
// shown when the JSON text cannot be written.
template <class Prepare, class Complete>
DocumentStatus replace_document(FileSystem& fs, const std::filesystem::path& document, std::string_view prefix,
                                std::string_view name, std::string_view json_text, Prepare&& prepare,
                                Complete&& complete) {
  if (auto made = make_document_folder(fs, document, prefix); !made) return made;
  auto transaction = prepare();
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  if (auto published = publish_document(fs, document, prefix, name, json_text); !published) return published;
  complete(std::move(*transaction));
  return {};
}

}  // namespace orvanel::durable
