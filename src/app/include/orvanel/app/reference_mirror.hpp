#pragma once

// The portable copy of a document's reference files: the folder `reference`
// beside `project.json` or `recipe.json`, holding "reference_raw.jpg",
// "reference_annotated.jpg" and "reference_meta.json".
//
// Every operation returns success or a message; the document repositories
// attach their own codes. Folders are not synced here: only file contents.
// The document-level operations succeed and do nothing when the reference
// or the references root is absent, and otherwise touch only the files of
// the reference they are given: its id must pass the document id rule and
// its paths must be the reference's own three.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanel/app/file_system.hpp"
#include "orvanel/records/project.hpp"

namespace orvanel::mirror {

using MirrorStatus = std::expected<void, std::string>;
template <class T>
using MirrorResult = std::expected<T, std::string>;

inline constexpr std::string_view kPortableFolder = "reference";
inline constexpr std::string_view kRawName = "reference_raw.jpg";
inline constexpr std::string_view kAnnotatedName = "reference_annotated.jpg";
inline constexpr std::string_view kMetadataName = "reference_meta.json";

// The components of a relative reference path: nullopt for an empty or
// absolute path, one holding a NUL byte or "..", or one whose first
// component is "."; repeated and trailing "/" and inner "." are dropped.
std::optional<std::vector<std::string>> split_relative_path(std::string_view relative);
// root joined with the components, or "Reference asset path must be a
// non-empty relative path.".
MirrorResult<std::filesystem::path> resolve_safe(const std::filesystem::path& root, std::string_view relative);

// The lower-case SHA-256 of a file's content.
MirrorResult<std::string> sha256_file(FileSystem& fs, const std::filesystem::path& path);
// The expected identity must be exactly 64 hex digits (nothing trimmed);
// compared without regard to case.
MirrorStatus verify_file_hash(FileSystem& fs, const std::filesystem::path& path, std::string_view expected);
// Replaces the target with the source's bytes through a synced temporary
// file; an existing target is parked until the new one is in place.
MirrorStatus copy_atomic(FileSystem& fs, const std::filesystem::path& source, const std::filesystem::path& target);

// A published portable copy that the document save commits once its file is
// in place. Dropped uncommitted, it deletes the new copy and puts the
// previous one back. An empty transaction does nothing either way.
class ReferenceMirrorTransaction {
 public:
  ReferenceMirrorTransaction() = default;
  ReferenceMirrorTransaction(FileSystem& fs, std::filesystem::path published,
                             std::optional<std::filesystem::path> parked);
  ReferenceMirrorTransaction(ReferenceMirrorTransaction&& other) noexcept;
  ReferenceMirrorTransaction& operator=(ReferenceMirrorTransaction&& other) noexcept;
  ReferenceMirrorTransaction(const ReferenceMirrorTransaction&) = delete;
  ReferenceMirrorTransaction& operator=(const ReferenceMirrorTransaction&) = delete;
  ~ReferenceMirrorTransaction();

  // Deletes the parked previous copy (errors ignored).
  void commit() &&;
  bool empty() const { return !published_; }

 private:
  void roll_back() noexcept;
  FileSystem* fs_ = nullptr;
  std::optional<std::filesystem::path> published_;
  std::optional<std::filesystem::path> parked_;
  bool committed_ = false;
};

// Assembles a fresh portable copy from the global files (the raw image
// verified) in a staging folder and swaps it in.
MirrorResult<ReferenceMirrorTransaction> mirror_reference_assets(FileSystem& fs,
                                                                 const std::optional<ReferenceAsset>& reference,
                                                                 const std::filesystem::path& document_folder,
                                                                 const std::optional<std::filesystem::path>& root);

enum class RestoreSource {
  // A library document: a global raw image that does not match is healed.
  library,
  // A picked file being imported: nothing in the global store is replaced;
  // a global file that differs refuses the import.
  import,
};

// Restores missing global files (raw, annotated, metadata) from the portable
// copy in `document_folder`.
MirrorStatus restore_reference_assets(FileSystem& fs, const std::optional<ReferenceAsset>& reference,
                                      const std::filesystem::path& document_folder,
                                      const std::optional<std::filesystem::path>& root,
                                      RestoreSource source = RestoreSource::library);

// Checks the identity of an imported document's reference against the copies
// it can be read from, or computes a missing one when every copy agrees.
MirrorStatus hydrate_import_reference_content_hash(FileSystem& fs, std::optional<ReferenceAsset>& reference,
                                                   const std::filesystem::path& source_folder,
                                                   const std::optional<std::filesystem::path>& root);

// The identity of a stored document's reference, completed when missing; a
// portable copy left parked by an interrupted save is brought back, and the
// raw image is healed in both places.
MirrorStatus hydrate_reference_content_hash(FileSystem& fs, std::optional<ReferenceAsset>& reference,
                                            const std::filesystem::path& document_folder,
                                            const std::optional<std::filesystem::path>& root);

// The parked-folder steps of hydrate_reference_content_hash: rebuilds the
// portable copy from the first parked folder whose raw image has the
// expected identity and, once the rebuilt raw image verifies, deletes every
// matching parked folder.
MirrorStatus recover_interrupted_reference_mirror(FileSystem& fs, const ReferenceAsset& reference,
                                                  const std::filesystem::path& document_folder,
                                                  const std::filesystem::path& root, std::string_view expected);

}  // namespace orvanel::mirror
