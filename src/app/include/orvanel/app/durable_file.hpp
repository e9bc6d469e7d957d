#pragma once

// Durable single files and folders: a crash at any instant leaves the old or
// the new content under a file's name, or a backup from which the next access
// restores one of them.
//
// A kind is a short lower-case word given with every call. It prefixes the
// error codes and names the hidden files beside the canonical file, so within
// one folder one kind names exactly one canonical file, and two operations on
// the same folder and kind must never run at once.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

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

}  // namespace orvanel::durable
