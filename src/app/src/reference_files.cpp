/*
 * Stores a reference as a raw JPEG, an optional annotated JPEG and a JSON metadata file in one
 * asset folder, and loads the raw image back for a given asset. A SHA-256 value in the asset ties
 * it to the image bytes and is checked before the first write and again after reading. Saving
 * resolves and compares all paths before it touches the disk, then writes raw image, annotated
 * image and metadata in that order, each to a file that must not exist yet. One mutex covers both
 * saving and loading.
 */
#include "orvanel/app/reference_files.hpp"

#include "orvanel/app/reference_mirror.hpp"
#include "orvanel/app/report_files.hpp"
#include "orvanel/application/jpeg.hpp"
#include "orvanel/domain/format.hpp"
#include "orvanel/domain/sha256.hpp"
#include "orvanel/domain/text.hpp"
#include "orvanel/json/mapping.hpp"

namespace orvanel {
namespace {

using std::filesystem::path;

std::unexpected<ReferenceFailure> failure(std::string code, std::string message) {
  return std::unexpected(ReferenceFailure{std::move(code), std::move(message)});
}

// The folder part of a relative path, by component; nullopt for a path
// that is refused.
std::optional<std::vector<std::string>> folder_components(std::string_view relative) {
  auto components = mirror::split_relative_path(relative);
  if (!components) return std::nullopt;
  // Drops the file name: "a/b/raw.jpg" leaves {"a", "b"}, and a bare file name leaves an empty
  // list. Relies on a successful split giving at least one component.
  components->pop_back();
  return components;
}

// Creates the file exclusively, writes the bytes and syncs it; the failing
// step's action is given back with its error. With `remove_on_failure` a
// file created here whose writing failed is deleted again.
struct WriteFailure {
  // A view, so the text passed as an action must outlive the failure; string literals do.
  std::string_view action;
  OsError error;
};
std::expected<void, WriteFailure> write_new_file(FileSystem& fs, const path& file, std::span<const std::uint8_t> bytes,
                                                 bool remove_on_failure, std::string_view create_action = "create",
                                                 std::string_view write_action = "write",
                                                 std::string_view sync_action = "sync") {
  // Fails when the file already exists. Nothing is deleted in that case, because the file was not
  // made by this call.
  auto fd = fs.create_exclusive(file);
  if (!fd) return std::unexpected(WriteFailure{create_action, fd.error()});
  // The error is kept aside instead of returned at once, so that the descriptor is closed whether
  // writing worked or not.
  std::optional<WriteFailure> failed;
  if (auto written = write_all(fs, *fd, bytes); !written) {
    failed = WriteFailure{write_action, written.error()};
  } else if (auto synced = fs.sync(*fd); !synced) {
    failed = WriteFailure{sync_action, synced.error()};
  }
  fs.close(*fd);
  if (failed) {
    // Comes after the close, since some systems refuse to delete an open file.
    if (remove_on_failure) (void)fs.unlink(file);
    return std::unexpected(*failed);
  }
  return {};
}

// Borrows the text, which must stay alive until the bytes are written.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

FileReferenceRepository::FileReferenceRepository(FileSystem& fs, path root) : fs_(fs), root_(std::move(root)) {}

ReferenceResult<path> FileReferenceRepository::resolve(std::string_view relative) const {
  auto resolved = mirror::resolve_safe(root_, relative);
  if (!resolved) return failure("reference_path_invalid", resolved.error());
  return *resolved;
}

// Compares the SHA-256 of the bytes with the stored hex text, ignoring white space around it and
// the case of its letters.
ReferenceResult<void> FileReferenceRepository::verify_raw_image_hash(std::string_view identity,
                                                                     std::span<const std::uint8_t> bytes) {
  const std::string_view trimmed = text::trim(identity);
  // Besides refusing a missing hash, this ensures 64 hex digits, so the loop below stays within
  // the computed digest.
  if (!digest::is_sha256_hex(trimmed)) {
    return failure("reference_hash_missing", "Reference metadata does not contain a valid SHA-256 content identity.");
  }
  auto actual = digest::sha256_hex(bytes);
  // If the digest could not be computed, the loop is skipped and the result is a mismatch, so
  // unverified bytes are not accepted.
  bool same = actual.has_value();
  for (std::size_t i = 0; same && i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    // Only the stored digit is lowered before the comparison, so a stored "AB" matches a computed
    // "ab".
    same = (*actual)[i] == (c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (!same) {
    return failure("reference_hash_mismatch", "Reference image bytes do not match the content identity stored in metadata.");
  }
  return {};
}

// The action completes the sentence "Unable to ...", so pass it as a verb phrase such as "read
// reference image".
ReferenceFailure FileReferenceRepository::io_failure(std::string_view code, std::string_view action, const path& file,
                                                     const OsError& error) {
  return ReferenceFailure{std::string(code),
                          fmt::format("Unable to {} '{}': {}", action, display_path(file), error.text())};
}

ReferenceResult<void> FileReferenceRepository::save(const ReferenceAsset& asset, std::span<const std::uint8_t> raw_jpeg) {
  std::lock_guard lock(mutex_);
  return save_locked(asset, raw_jpeg);
}

// The caller must hold the mutex. Everything that can be refused from the asset's hash and paths
// is refused before a folder or file is made.
ReferenceResult<void> FileReferenceRepository::save_locked(const ReferenceAsset& asset,
                                                           std::span<const std::uint8_t> raw_jpeg) {
  if (auto verified = verify_raw_image_hash(asset.raw_image_sha256, raw_jpeg); !verified) return verified;
  auto raw = resolve(asset.raw_image_relative_path);
  if (!raw) return std::unexpected(raw.error());
  if (!asset.metadata_relative_path) {
    return failure("reference_metadata_path_missing", "Reference metadata path is missing.");
  }
  auto metadata = resolve(*asset.metadata_relative_path);
  if (!metadata) return std::unexpected(metadata.error());
  auto folder = parent_folder(*raw);
  if (!folder) return failure("reference_path_invalid", "Reference image path has no parent directory.");
  const auto raw_folder = folder_components(asset.raw_image_relative_path);
  // Only the raw image's folder is created below, so the other files have to lie in it.
  // "r1/raw.jpg" goes with "r1/meta.json", while "r2/meta.json" is refused.
  if (folder_components(*asset.metadata_relative_path) != raw_folder) {
    return failure("reference_path_invalid", "Reference image and metadata must share one asset directory.");
  }
  std::optional<path> annotated;
  if (asset.annotated_image_relative_path) {
    auto resolved = resolve(*asset.annotated_image_relative_path);
    if (!resolved) return std::unexpected(resolved.error());
    if (folder_components(*asset.annotated_image_relative_path) != raw_folder) {
      return failure("reference_path_invalid", "Reference images and metadata must share one asset directory.");
    }
    annotated = *resolved;
  }

  if (auto made = create_directories(fs_, *folder); !made) {
    return std::unexpected(io_failure("reference_directory_failed", "create reference directory", *folder, made.error()));
  }
  // Creation is exclusive, so saving to a path already in use fails and leaves the earlier image
  // as it was.
  if (auto written = write_new_file(fs_, *raw, raw_jpeg, false, "create reference image", "write reference image",
                                    "sync reference image");
      !written) {
    return std::unexpected(io_failure("reference_write_failed", written.error().action, *raw, written.error().error));
  }
  // The raw image stays on its own failure; a later file that cannot be
  // written takes itself and the files before it away.
  if (annotated) {
    // Drawn from the raw bytes in memory and the asset's rois; the raw file just written is not
    // read back.
    auto jpeg = report_files::annotated_reference_jpeg(raw_jpeg, asset.rois);
    if (!jpeg) return failure(jpeg.error().code, jpeg.error().message);
    if (auto written = write_new_file(fs_, *annotated, *jpeg, true); !written) {
      (void)fs_.unlink(*raw);
      return std::unexpected(
          io_failure("reference_write_failed", "write annotated reference image", *annotated, written.error().error));
    }
  }
  // The JSON writer works in memory and cannot fail; only the disk can.
  const std::string text = json::write_pretty(asset) + "\n";
  // Metadata comes last, so by the time it is written the image files it describes are already
  // written and synced.
  if (auto written = write_new_file(fs_, *metadata, bytes_of(text), true); !written) {
    (void)fs_.unlink(*raw);
    if (annotated) (void)fs_.unlink(*annotated);
    return std::unexpected(
        io_failure("reference_write_failed", "write reference metadata", *metadata, written.error().error));
  }
  return {};
}

// Reads only the raw image; the annotated image and the metadata file are not opened, as the
// caller supplies the asset.
ReferenceResult<LoadedReference> FileReferenceRepository::load(const ReferenceAsset& asset) {
  std::lock_guard lock(mutex_);
  auto raw = resolve(asset.raw_image_relative_path);
  if (!raw) return std::unexpected(raw.error());
  auto bytes = read_whole_file(fs_, *raw);
  if (!bytes) return std::unexpected(io_failure("reference_read_failed", "read reference image", *raw, bytes.error()));
  // Checked before decoding, so a changed file is reported as a hash mismatch and not as a bad
  // image.
  if (auto verified = verify_raw_image_hash(asset.raw_image_sha256, *bytes); !verified) {
    return std::unexpected(verified.error());
  }
  auto image = jpeg::decode_rgb(*bytes);
  if (!image) {
    return failure("reference_image_invalid", fmt::format("Reference image '{}' cannot be decoded: {}", display_path(*raw),
                                                          image.error().message));
  }
  // Both sides must agree exactly: a 1280 × 720 image with metadata for 640 × 480 is refused, not
  // scaled.
  if (image->width != asset.frame_size.width || image->height != asset.frame_size.height) {
    return failure("reference_frame_mismatch",
                   fmt::format("Reference image is {} × {}, but metadata expects {} × {}.", image->width,
                               image->height, asset.frame_size.width, asset.frame_size.height));
  }
  return LoadedReference{asset, std::move(*image)};
}

}  // namespace orvanel
