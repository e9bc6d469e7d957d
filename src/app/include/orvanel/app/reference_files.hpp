#pragma once

// The global reference store: one folder per reference under the references
// root, holding the raw JPEG as captured, the annotated JPEG and the
// metadata JSON. Every file is created exclusively, so a stored reference is
// never replaced. Folders are not synced.

#include <filesystem>
#include <mutex>
#include <span>
#include <string_view>

#include "orvanel/app/file_system.hpp"
#include "orvanel/application/reference.hpp"

namespace orvanel {

class FileReferenceRepository final : public ReferenceRepository {
 public:
  FileReferenceRepository(FileSystem& fs, std::filesystem::path root);

  ReferenceResult<void> save(const ReferenceAsset& asset, std::span<const std::uint8_t> raw_jpeg) override;
  // Reads only the raw image, which must prove it is the asset's.
  ReferenceResult<LoadedReference> load(const ReferenceAsset& asset) override;

  // The root joined with a relative path of plain names.
  ReferenceResult<std::filesystem::path> resolve(std::string_view relative) const;
  // The trimmed identity must be 64 hex digits and the bytes' SHA-256.
  static ReferenceResult<void> verify_raw_image_hash(std::string_view identity, std::span<const std::uint8_t> bytes);
  // "Unable to {action} '{path}': {cause}" under the code.
  static ReferenceFailure io_failure(std::string_view code, std::string_view action, const std::filesystem::path& path,
                                     const OsError& error);

 private:
  ReferenceResult<void> save_locked(const ReferenceAsset& asset, std::span<const std::uint8_t> raw_jpeg);
  FileSystem& fs_;
  std::filesystem::path root_;
  std::mutex mutex_;
};

}  // namespace orvanel
