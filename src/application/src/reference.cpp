/*
 * Captures reference images and loads them back, tying each image to its id, its file paths and a
 * hash of its bytes. Capture validates the frame and its regions, builds the asset record around a
 * fresh id and hands record and image to the repository together. Loading accepts an asset only if
 * its raw image path is the one derived from its id. Both sides use the same path function, so a
 * change to the layout makes previously stored paths fail that comparison.
 */
#include "orvanel/application/reference.hpp"

#include "orvanel/domain/format.hpp"
#include "orvanel/domain/roi.hpp"
#include "orvanel/domain/sha256.hpp"
#include "orvanel/domain/text.hpp"

namespace orvanel {
namespace {

std::unexpected<ReferenceFailure> failure(std::string code, std::string message) {
  return std::unexpected(ReferenceFailure{std::move(code), std::move(message)});
}

}  // namespace

// Relative path with the id as its folder: "reference-7" gives "reference-7/reference_raw.jpg".
// load() compares against this exact string, so the format is part of the stored data.
std::string reference_raw_path(std::string_view reference_id) {
  return fmt::format("{}/reference_raw.jpg", reference_id);
}
std::string reference_annotated_path(std::string_view reference_id) {
  return fmt::format("{}/reference_annotated.jpg", reference_id);
}
std::string reference_metadata_path(std::string_view reference_id) {
  return fmt::format("{}/reference_meta.json", reference_id);
}
std::string foreign_reference_path_message(std::string_view path, std::string_view reference_id) {
  return fmt::format("Reference asset path '{}' does not belong to reference '{}'.", path, reference_id);
}

ReferenceService::ReferenceService(std::shared_ptr<ReferenceRepository> repository, WallClock clock, IdSource ids)
    : repository_(std::move(repository)), clock_(std::move(clock)), ids_(std::move(ids)) {}

ReferenceResult<LoadedReference> ReferenceService::load(const ReferenceAsset& asset) {
  // The id has to pass first because it becomes a folder name in the path compared next.
  if (!is_valid_document_id(asset.id)) {
    return failure("reference_id_invalid", "Reference id contains unsupported characters.");
  }
  // Only the reference's own raw image is read, never a file of another one.
  if (asset.raw_image_relative_path != reference_raw_path(asset.id)) {
    return failure("reference_path_invalid", foreign_reference_path_message(asset.raw_image_relative_path, asset.id));
  }
  return repository_->load(asset);
}

ReferenceResult<ReferenceAsset> ReferenceService::capture(const ReferenceFrame& frame) {
  if (frame.size.width == 0 || frame.size.height == 0) {
    return failure("reference_frame_size_invalid", "Reference frame size must be greater than zero.");
  }
  if (frame.jpeg.empty()) return failure("reference_frame_empty", "Reference frame image is empty.");
  ReferenceAsset asset;
  asset.camera_name = std::string(text::trim(frame.camera_name));
  asset.requested_resolution = std::string(text::trim(frame.requested_resolution));
  // The first region that fails against the frame size ends the capture with the validator's own
  // code. This runs before an id is drawn, so a rejected frame leaves nothing behind.
  for (const NamedRoi& roi : frame.rois) {
    if (auto valid = roi::validate_roi(roi.rect, frame.size.width, frame.size.height); !valid) {
      return failure(valid.error().code, valid.error().message);
    }
  }
  asset.id = "reference-" + ids_();
  asset.created_at_ms = clock_();
  asset.frame_size = frame.size;
  asset.raw_image_relative_path = reference_raw_path(asset.id);
  asset.annotated_image_relative_path = reference_annotated_path(asset.id);
  asset.metadata_relative_path = reference_metadata_path(asset.id);
  // Hashes the encoded JPEG bytes, the same ones passed to save(), not decoded pixels. Re-encoding
  // the picture would therefore change its identity.
  auto identity = digest::sha256_hex(std::span<const std::uint8_t>(frame.jpeg));
  if (!identity) return failure("reference_hash_missing", identity.error().cause);
  asset.raw_image_sha256 = std::move(*identity);
  asset.rois = frame.rois;
  if (auto saved = repository_->save(asset, frame.jpeg); !saved) return std::unexpected(saved.error());
  return asset;
}

}  // namespace orvanel
