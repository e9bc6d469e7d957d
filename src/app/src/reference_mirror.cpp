/*
 * Keeps a reference's raw image, annotated image and metadata in two places, a shared root and a
 * portable folder inside a document, and repairs one from the other. Mirroring into a document
 * builds a hidden staging folder, swaps it in by rename and returns a transaction that undoes the
 * swap unless it is committed. Restoring copies portable files back to the root, while hydration
 * fills in or checks the raw image's SHA-256 and then makes both raw copies agree. That digest is
 * the only content check; the other two files are judged by presence. Folders parked by an
 * interrupted swap are found by name and reused.
 */
#include "orvanel/app/reference_mirror.hpp"

#include <algorithm>

#include "orvanel/application/document_id.hpp"
#include "orvanel/application/reference.hpp"
#include "orvanel/application/uuid.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/sha256.hpp"
#include "orvanel/domain/text.hpp"
#include "orvanel/json/text.hpp"

namespace orvanel::mirror {
namespace {

using std::filesystem::path;

constexpr std::string_view kInvalidPath = "Reference asset path must be a non-empty relative path.";
constexpr std::string_view kInvalidIdentity = "Reference metadata does not contain a valid SHA-256 content identity.";
constexpr std::string_view kNoMatch = "No stored reference raw image matches its SHA-256 content identity.";

std::unexpected<std::string> failure(std::string message) { return std::unexpected(std::move(message)); }

// Uses lstat, so a symbolic link does not count as regular even when it points at a regular file.
// A failed lookup also gives false, which callers treat the same as a missing file.
bool is_regular(FileSystem& fs, const path& file) {
  auto status = fs.lstat(file);
  return status && status->type == FileType::regular;
}

bool is_directory(FileSystem& fs, const path& folder) {
  auto status = fs.lstat(folder);
  return status && status->type == FileType::directory;
}

// Hex digests may be stored in either case, so "AB12" and "ab12" count as the same identity. Only
// A to Z are folded, by hand, which keeps the result independent of the locale.
bool same_identity(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// One of the reference's three files: where it lives under the references
// root, and its fixed name in the portable copy.
struct AssetFile {
  std::string relative;
  std::string_view portable_name;
  // Set for the raw image alone, the one file with a recorded digest; it decides whether a copy is
  // checked by hash or by presence.
  bool is_raw = false;
};

// The raw image is always present and always first. recover_interrupted_reference_mirror relies on
// that position when it rotates the list, so keep the order if a file is added.
std::vector<AssetFile> asset_files(const ReferenceAsset& reference) {
  std::vector<AssetFile> files{{reference.raw_image_relative_path, kRawName, true}};
  if (reference.annotated_image_relative_path) files.push_back({*reference.annotated_image_relative_path, kAnnotatedName});
  if (reference.metadata_relative_path) files.push_back({*reference.metadata_relative_path, kMetadataName});
  return files;
}

// A document may name only its own reference's files: the id passes the
// document id rule and every path is one of the reference's three.
MirrorStatus check_ownership(const ReferenceAsset& reference) {
  if (!is_valid_document_id(reference.id)) return failure("Reference id contains unsupported characters.");
  // The comparison is exact text, without normalising: a path that reaches the same file through
  // an extra "./" is still refused as foreign.
  const auto check = [&](const std::string& relative, const std::string& own) -> MirrorStatus {
    if (relative == own) return {};
    return failure(foreign_reference_path_message(relative, reference.id));
  };
  if (auto ok = check(reference.raw_image_relative_path, reference_raw_path(reference.id)); !ok) return ok;
  if (reference.annotated_image_relative_path) {
    if (auto ok = check(*reference.annotated_image_relative_path, reference_annotated_path(reference.id)); !ok) {
      return ok;
    }
  }
  if (reference.metadata_relative_path) {
    if (auto ok = check(*reference.metadata_relative_path, reference_metadata_path(reference.id)); !ok) return ok;
  }
  return {};
}

// Builds a sibling name such as ".reference.<hex>.bak". The random part keeps leftovers of earlier
// runs from colliding with new ones. is_parked_folder_name recognises this layout, so the two must
// change together.
std::string hidden_name(std::string_view name, std::string_view suffix) {
  return fmt::format(".{}.{}.{}", name, Uuid::random_v4().hex(), suffix);
}

path portable_folder(const path& document_folder) { return document_folder / std::string(kPortableFolder); }

bool is_parked_folder_name(std::string_view name) {
  constexpr std::string_view prefix = ".reference.";
  constexpr std::string_view suffix = ".bak";
  // 47 is the 11 characters of the prefix, 32 hex digits and the 4 characters of the suffix. The
  // length test comes first, so the iterator arithmetic below stays inside the name.
  if (name.size() != 47 || !name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  return std::all_of(name.begin() + prefix.size(), name.end() - suffix.size(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Cleanup runs mostly on paths that already have an error to report, so its own result is dropped
// rather than replacing that error.
void remove_quietly(FileSystem& fs, const path& target) { (void)remove_tree(fs, target); }

}  // namespace

// Splits on '/' and drops empty and inner "." parts: "a//b/./c" gives a, b, c. It refuses an empty
// path, a leading '/', an embedded NUL, a leading "." and ".." at any position, so joining the
// parts to a root cannot climb out of it by name.
std::optional<std::vector<std::string>> split_relative_path(std::string_view relative) {
  if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> components;
  bool first = true;
  std::size_t start = 0;
  while (start <= relative.size()) {
    // With no further '/', find returns npos and min turns it into the length. For "a/" the passes
    // see "a", then an empty part at start 2, and then start becomes 3, which ends the loop.
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    const std::string_view component = relative.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    if (component == "..") return std::nullopt;
    if (component == ".") {
      if (first) return std::nullopt;
      continue;
    }
    first = false;
    components.emplace_back(component);
  }
  if (components.empty()) return std::nullopt;
  return components;
}

// Joins by name only and does not touch the file system, so a returned path may not exist. Callers
// check the file type themselves.
MirrorResult<path> resolve_safe(const path& root, std::string_view relative) {
  auto components = split_relative_path(relative);
  if (!components) return failure(std::string(kInvalidPath));
  path joined = root;
  for (const std::string& component : *components) joined /= component;
  return joined;
}

// Reads the whole file into memory before hashing. The digest is returned as hex text, and both
// read and digest errors name the file.
MirrorResult<std::string> sha256_file(FileSystem& fs, const path& file) {
  auto bytes = read_whole_file(fs, file);
  if (!bytes) {
    return failure(fmt::format("Unable to read reference asset '{}' for identity verification: {}", display_path(file),
                               bytes.error().text()));
  }
  auto digest = digest::sha256_hex(std::span<const std::uint8_t>(*bytes));
  if (!digest) {
    return failure(fmt::format("Unable to read reference asset '{}' for identity verification: {}", display_path(file),
                               digest.error().cause));
  }
  return *digest;
}

// Success means the file was readable and its digest equals the expected one. Callers that use the
// result as a plain condition therefore treat an unreadable file like a mismatch.
MirrorStatus verify_file_hash(FileSystem& fs, const path& file, std::string_view expected) {
  // A malformed identity is refused before any reading, so it is reported as bad metadata and not
  // as a file that differs.
  if (!digest::is_sha256_hex(expected)) return failure(std::string(kInvalidIdentity));
  auto actual = sha256_file(fs, file);
  if (!actual) return std::unexpected(actual.error());
  if (!same_identity(*actual, expected)) {
    return failure(fmt::format("Reference asset '{}' does not match its SHA-256 content identity.", display_path(file)));
  }
  return {};
}

// Replaces target with the bytes of source by writing a temporary file beside it and renaming it
// into place. Readers of target see the old file, the new file or, for the moment between two
// renames, no file, but not a half-written one. Missing parent folders are created, and the source
// is read completely before anything is written.
MirrorStatus copy_atomic(FileSystem& fs, const path& source, const path& target) {
  auto folder = parent_folder(target);
  if (!folder) return failure(fmt::format("Reference target '{}' has no parent.", display_path(target)));
  if (auto made = create_directories(fs, *folder); !made) {
    return failure(fmt::format("Unable to create reference target directory '{}': {}", display_path(*folder),
                               made.error().text()));
  }
  auto fd = fs.open_read(source);
  if (!fd) return failure(fmt::format("Unable to open reference asset '{}': {}", display_path(source), fd.error().text()));
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> chunk(65536);
  for (;;) {
    auto got = fs.read(*fd, chunk);
    // A read interrupted by a signal is retried with nothing lost, since bytes are appended only
    // after a successful read. An error that carries its own fixed message is not retried, even
    // with the same code.
    if (!got && got.error().code == EINTR && got.error().fixed_message.empty()) continue;
    if (!got) {
      fs.close(*fd);
      return failure(fmt::format("Unable to read reference asset '{}': {}", display_path(source), got.error().text()));
    }
    if (*got == 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
  }
  fs.close(*fd);

  const std::string name = target.filename().native();
  // The stem goes into a formatted name, so a file name that is empty or not valid UTF-8 is
  // replaced by a plain word. Only the hidden names are affected; the target keeps its own.
  const std::string stem = !name.empty() && json::is_valid_utf8(name) ? name : "reference";
  // The temporary file sits in the target's own folder because a rename is atomic only within one
  // file system.
  const path temporary = *folder / hidden_name(stem, "tmp");
  auto out = fs.create_exclusive(temporary);
  if (!out) {
    return failure(fmt::format("Unable to create temporary reference asset '{}': {}", display_path(temporary),
                               out.error().text()));
  }
  OsStatus written = write_all(fs, *out, bytes);
  // Syncing before the rename keeps a crash from leaving the final name on a file whose data had
  // not reached the disk.
  if (written) written = fs.sync(*out);
  fs.close(*out);
  if (!written) {
    (void)fs.unlink(temporary);
    return failure(fmt::format("Unable to write temporary reference asset '{}': {}", display_path(temporary),
                               written.error().text()));
  }

  // Only a definite "not found" takes the short route. Any other lookup error falls through to
  // parking, where the rename either works or reports the real cause.
  auto existing = fs.lstat(target);
  if (!existing && existing.error().not_found()) {
    if (auto renamed = fs.rename(temporary, target); !renamed) {
      (void)fs.unlink(temporary);
      return failure(
          fmt::format("Unable to publish reference asset '{}': {}", display_path(target), renamed.error().text()));
    }
    return {};
  }
  const path parked = *folder / hidden_name(stem, "bak");
  if (auto staged = fs.rename(target, parked); !staged) {
    (void)fs.unlink(temporary);
    return failure(fmt::format("Unable to stage reference asset '{}': {}", display_path(target), staged.error().text()));
  }
  // The old file is parked at this point. If publishing fails it is renamed back, and a failed
  // restore is added to the message because the old content then remains only under the hidden
  // ".bak" name.
  if (auto renamed = fs.rename(temporary, target); !renamed) {
    (void)fs.unlink(temporary);
    std::string note;
    if (auto restored = fs.rename(parked, target); !restored) {
      note = fmt::format(" Restore also failed: {}.", restored.error().text());
    }
    return failure(fmt::format("Unable to publish reference asset '{}': {}.{}", display_path(target),
                               renamed.error().text(), note));
  }
  (void)fs.unlink(parked);
  return {};
}

// Takes charge of a swap that has already happened: published is the new folder and parked the
// previous one, or nothing if there was none.
ReferenceMirrorTransaction::ReferenceMirrorTransaction(FileSystem& fs, path published, std::optional<path> parked)
    : fs_(&fs), published_(std::move(published)), parked_(std::move(parked)) {}

// Emptying the source's paths is what makes its destructor do nothing. Without that, the
// moved-from object would delete the mirror the new owner still holds.
ReferenceMirrorTransaction::ReferenceMirrorTransaction(ReferenceMirrorTransaction&& other) noexcept
    : fs_(other.fs_),
      published_(std::exchange(other.published_, std::nullopt)),
      parked_(std::exchange(other.parked_, std::nullopt)),
      committed_(other.committed_) {}

ReferenceMirrorTransaction& ReferenceMirrorTransaction::operator=(ReferenceMirrorTransaction&& other) noexcept {
  if (this != &other) {
    // An uncommitted mirror held here is undone before the other one is taken over. The
    // self-assignment test above matters for this reason: without it the object would roll back
    // its own mirror.
    roll_back();
    fs_ = other.fs_;
    published_ = std::exchange(other.published_, std::nullopt);
    parked_ = std::exchange(other.parked_, std::nullopt);
    committed_ = other.committed_;
  }
  return *this;
}

// Leaving scope without commit, by an early return or an exception, restores the previous portable
// folder.
ReferenceMirrorTransaction::~ReferenceMirrorTransaction() { roll_back(); }

// Makes the new folder final by deleting the parked one. published_ stays set afterwards, so it is
// committed_ that stops the destructor from rolling back. With nothing published the call has no
// effect.
void ReferenceMirrorTransaction::commit() && {
  if (!published_) return;
  if (parked_) remove_quietly(*fs_, *parked_);
  committed_ = true;
}

// Removes the new folder first, because a rename cannot replace a directory that still has
// content, and then moves the parked one back. Clearing published_ makes a second call harmless.
void ReferenceMirrorTransaction::roll_back() noexcept {
  if (!published_ || committed_) return;
  remove_quietly(*fs_, *published_);
  if (parked_) (void)fs_->rename(*parked_, *published_);
  published_.reset();
}

// Copies the reference's files from the root into the document's portable folder. The caller must
// keep the returned transaction until the rest of its save has succeeded and then commit it;
// dropping it undoes the mirror. With no reference or no root, nothing is touched and the
// transaction is empty.
MirrorResult<ReferenceMirrorTransaction> mirror_reference_assets(FileSystem& fs,
                                                                 const std::optional<ReferenceAsset>& reference,
                                                                 const path& document_folder,
                                                                 const std::optional<path>& root) {
  if (!reference || !root) return ReferenceMirrorTransaction();
  if (auto owned = check_ownership(*reference); !owned) return std::unexpected(owned.error());
  // All copying happens in this hidden folder, so a missing file or a wrong hash leaves the
  // existing portable folder as it was.
  const path staging = document_folder / hidden_name(kPortableFolder, "tmp");
  if (auto made = create_directories(fs, staging); !made) {
    return failure(fmt::format("Unable to create portable reference directory '{}': {}", display_path(staging),
                               made.error().text()));
  }
  for (const AssetFile& file : asset_files(*reference)) {
    MirrorStatus copied = [&]() -> MirrorStatus {
      auto global = resolve_safe(*root, file.relative);
      if (!global) return std::unexpected(global.error());
      if (!is_regular(fs, *global)) {
        return failure(
            fmt::format("Reference asset '{}' is missing and cannot be copied into the document.", display_path(*global)));
      }
      // The hash is checked at the source, so a damaged raw image in the root does not replace a
      // good portable copy.
      if (file.is_raw) {
        if (auto verified = verify_file_hash(fs, *global, reference->raw_image_sha256); !verified) return verified;
      }
      return copy_atomic(fs, *global, staging / std::string(file.portable_name));
    }();
    if (!copied) {
      remove_quietly(fs, staging);
      return std::unexpected(copied.error());
    }
  }
  const path portable = portable_folder(document_folder);
  if (!parent_folder(portable)) {
    remove_quietly(fs, staging);
    return failure(fmt::format("Reference directory '{}' has no parent.", display_path(portable)));
  }
  auto existing = fs.lstat(portable);
  if (!existing && existing.error().not_found()) {
    if (auto renamed = fs.rename(staging, portable); !renamed) {
      remove_quietly(fs, staging);
      return failure(fmt::format("Unable to publish portable reference directory '{}': {}", display_path(portable),
                                 renamed.error().text()));
    }
    return ReferenceMirrorTransaction(fs, portable, std::nullopt);
  }
  // A filled directory cannot be overwritten by rename, hence two steps: old folder aside, staging
  // into place. A crash before commit leaves this ".bak" folder behind, which
  // recover_interrupted_reference_mirror looks for.
  const path parked = document_folder / hidden_name(kPortableFolder, "bak");
  if (auto staged = fs.rename(portable, parked); !staged) {
    remove_quietly(fs, staging);
    return failure(fmt::format("Unable to stage portable reference directory '{}': {}", display_path(portable),
                               staged.error().text()));
  }
  if (auto renamed = fs.rename(staging, portable); !renamed) {
    remove_quietly(fs, staging);
    std::string note;
    if (auto restored = fs.rename(parked, portable); !restored) {
      note = fmt::format(" Restore also failed: {}.", restored.error().text());
    }
    return failure(fmt::format("Unable to publish portable reference directory '{}': {}.{}", display_path(portable),
                               renamed.error().text(), note));
  }
  // The parked folder is handed over rather than deleted, since it is what a rollback needs.
  return ReferenceMirrorTransaction(fs, portable, parked);
}

// Brings the root up to date from the portable folder, file by file. Files that already match are
// left alone, so a repeated call copies nothing new.
MirrorStatus restore_reference_assets(FileSystem& fs, const std::optional<ReferenceAsset>& reference,
                                      const path& document_folder, const std::optional<path>& root,
                                      RestoreSource source) {
  if (!reference || !root) return {};
  if (auto owned = check_ownership(*reference); !owned) return owned;
  for (const AssetFile& file : asset_files(*reference)) {
    auto global = resolve_safe(*root, file.relative);
    if (!global) return std::unexpected(global.error());
    auto status = fs.lstat(*global);
    // An lstat error other than "not found" counts as present. On import, a path that cannot be
    // inspected is thus refused instead of overwritten.
    const bool present = status || !status.error().not_found();
    const bool regular = status && status->type == FileType::regular;
    // A regular annotated image or metadata file matches whatever its content; the raw image must
    // also have the recorded hash.
    const bool matches = regular && (!file.is_raw || verify_file_hash(fs, *global, reference->raw_image_sha256));
    if (matches) continue;
    if (present && source == RestoreSource::import) {
      return failure(fmt::format("Reference asset '{}' already exists with different content; the import was refused "
                                 "and the existing file was left unchanged.",
                                 display_path(*global)));
    }
    const path portable = portable_folder(document_folder) / std::string(file.portable_name);
    if (!is_regular(fs, portable)) {
      return failure(fmt::format("Reference asset '{}' is missing, and portable copy '{}' is unavailable.",
                                 display_path(*global), display_path(portable)));
    }
    // Checked before copying, so a damaged portable image is not spread to the root.
    if (file.is_raw) {
      if (auto verified = verify_file_hash(fs, portable, reference->raw_image_sha256); !verified) return verified;
    }
    if (auto copied = copy_atomic(fs, portable, *global); !copied) return copied;
  }
  return {};
}

// Makes sure the raw image has a usable digest. A recorded one needs a single matching copy,
// portable or global; an empty one is computed from the copies found and written into reference.
// No file is changed.
MirrorStatus hydrate_import_reference_content_hash(FileSystem& fs, std::optional<ReferenceAsset>& reference,
                                                   const path& source_folder, const std::optional<path>& root) {
  if (!reference || !root) return {};
  if (auto owned = check_ownership(*reference); !owned) return owned;
  auto global = resolve_safe(*root, reference->raw_image_relative_path);
  if (!global) return std::unexpected(global.error());
  const path portable = portable_folder(source_folder) / std::string(kRawName);
  std::vector<path> candidates;
  for (const path& candidate : {portable, *global}) {
    if (is_regular(fs, candidate)) candidates.push_back(candidate);
  }
  if (candidates.empty()) return failure("Reference raw image is missing from both global and portable storage.");
  const std::string_view identity = text::trim(reference->raw_image_sha256);
  if (!identity.empty()) {
    if (!digest::is_sha256_hex(identity)) return failure(std::string(kInvalidIdentity));
    for (const path& candidate : candidates) {
      // An unreadable or differing copy is passed over here, because the other candidate may still
      // match.
      if (verify_file_hash(fs, candidate, identity)) return {};
    }
    return failure(std::string(kNoMatch));
  }
  std::vector<std::string> identities;
  for (const path& candidate : candidates) {
    auto computed = sha256_file(fs, candidate);
    if (!computed) return std::unexpected(computed.error());
    identities.push_back(std::move(*computed));
  }
  // With no recorded digest there is nothing to tell which of two different images is right, so
  // they must agree. With one candidate the loop compares it with itself and passes.
  for (const std::string& other : identities) {
    if (!same_identity(other, identities.front())) {
      return failure(
          "Legacy global and portable reference images disagree; content identity cannot be migrated safely.");
    }
  }
  reference->raw_image_sha256 = identities.front();
  return {};
}

// Looks for parked folders whose raw image has the expected digest and rebuilds the portable
// folder from one of them. Finding none is success, not an error, and the caller goes on with the
// copies it has.
MirrorStatus recover_interrupted_reference_mirror(FileSystem& fs, const ReferenceAsset& reference,
                                                  const path& document_folder, const path& root,
                                                  std::string_view expected) {
  auto listing = fs.open_listing(document_folder);
  if (!listing) return failure(fmt::format("Unable to inspect interrupted reference mirrors: {}", listing.error().text()));
  std::vector<path> matching;
  for (;;) {
    auto entry = fs.next_entry(*listing);
    if (!entry) {
      fs.close_listing(*listing);
      return failure(fmt::format("Unable to read reference mirror entry: {}", entry.error().text()));
    }
    // An empty entry marks the end of the listing, as opposed to a failed read above.
    if (!entry->has_value()) break;
    if (!is_parked_folder_name((*entry)->name)) continue;
    const path parked = document_folder / (*entry)->name;
    auto status = fs.lstat(parked);
    if (!status) {
      fs.close_listing(*listing);
      return failure(status.error().text());
    }
    if (status->type != FileType::directory) continue;
    if (verify_file_hash(fs, parked / std::string(kRawName), expected)) matching.push_back(parked);
  }
  fs.close_listing(*listing);
  if (matching.empty()) return {};

  // Rebuild from the first match; the raw image goes last, so a portable raw
  // image that verifies means the copy is whole.
  const path& source_folder = matching.front();
  const path portable = portable_folder(document_folder);
  std::vector<AssetFile> files = asset_files(reference);
  // Moves the first element to the end: raw, annotated, metadata becomes annotated, metadata, raw.
  // A list with the raw image alone stays unchanged.
  std::rotate(files.begin(), files.begin() + 1, files.end());
  for (const AssetFile& file : files) {
    auto global = resolve_safe(root, file.relative);
    if (!global) return std::unexpected(global.error());
    const path backup = source_folder / std::string(file.portable_name);
    path source;
    // The parked copy is preferred over the root's because it was stored together with the raw
    // image that has just been verified.
    if (is_regular(fs, backup)) {
      source = backup;
    } else if (is_regular(fs, *global)) {
      source = *global;
    } else {
      return failure(fmt::format("Reference asset '{}' is missing from both its backup and global storage.",
                                 file.portable_name));
    }
    if (auto copied = copy_atomic(fs, source, portable / std::string(file.portable_name)); !copied) return copied;
  }
  // Parked folders are deleted only once the rebuilt raw image verifies; until then they may be
  // the last good copy.
  if (verify_file_hash(fs, portable / std::string(kRawName), expected)) {
    for (const path& parked : matching) remove_quietly(fs, parked);
  }
  return {};
}

// Runs in a fixed order: find the expected digest, recover an interrupted mirror, settle the
// recorded digest, then repair whichever raw copy is missing or differs. Recovery comes first
// because the later steps read the portable folder it may rebuild.
MirrorStatus hydrate_reference_content_hash(FileSystem& fs, std::optional<ReferenceAsset>& reference,
                                            const path& document_folder, const std::optional<path>& root) {
  if (!reference || !root) return {};
  if (auto owned = check_ownership(*reference); !owned) return owned;
  auto global = resolve_safe(*root, reference->raw_image_relative_path);
  if (!global) return std::unexpected(global.error());
  const path portable_raw = portable_folder(document_folder) / std::string(kRawName);

  std::optional<std::string> expected;
  if (!text::is_blank(reference->raw_image_sha256)) {
    if (!digest::is_sha256_hex(reference->raw_image_sha256)) return failure(std::string(kInvalidIdentity));
    expected = reference->raw_image_sha256;
  } else if (is_regular(fs, *global)) {
    auto computed = sha256_file(fs, *global);
    if (!computed) return std::unexpected(computed.error());
    expected = std::move(*computed);
  }
  if (expected && !(is_regular(fs, portable_raw) && verify_file_hash(fs, portable_raw, *expected)) &&
      is_directory(fs, document_folder)) {
    if (auto recovered = recover_interrupted_reference_mirror(fs, *reference, document_folder, *root, *expected);
        !recovered) {
      return recovered;
    }
  }

  if (auto hydrated = hydrate_import_reference_content_hash(fs, reference, document_folder, root); !hydrated) {
    return hydrated;
  }
  // Read only now, because the call above may have just filled it in.
  const std::string identity = reference->raw_image_sha256;
  const auto good_at = [&](const path& file) { return is_regular(fs, file) && verify_file_hash(fs, file, identity); };
  path good;
  // When both copies are good the portable one is chosen, and the loop below then finds the other
  // already verified and copies nothing.
  if (good_at(portable_raw)) {
    good = portable_raw;
  } else if (good_at(*global)) {
    good = *global;
  } else {
    return failure(std::string(kNoMatch));
  }
  for (const path& place : {portable_raw, *global}) {
    if (place == good) continue;
    // A missing place is filled and a regular file with a different hash is replaced, but a
    // directory or link there is an error, so it is not moved aside by the copy.
    auto status = fs.lstat(place);
    if (status && status->type != FileType::regular) {
      return failure(fmt::format("Reference mirror '{}' is not a regular file.", display_path(place)));
    }
    if (status && verify_file_hash(fs, place, identity)) continue;
    if (auto copied = copy_atomic(fs, good, place); !copied) return copied;
    // Hashes the new copy from disk again, so success means both places hold the identified image.
    if (auto verified = verify_file_hash(fs, place, identity); !verified) return verified;
  }
  return {};
}

}  // namespace orvanel::mirror
