#pragma once

// The reference service: turns a captured frame into a stored ReferenceAsset
// and loads references back, over any ReferenceRepository.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "orvanel/application/document_id.hpp"
#include "orvanel/application/rgb_image.hpp"
#include "orvanel/records/project.hpp"

namespace orvanel {

struct ReferenceFailure {
  std::string code;
  std::string message;
  bool operator==(const ReferenceFailure&) const = default;
};

template <class T>
using ReferenceResult = std::expected<T, ReferenceFailure>;

// A reference as loaded: the caller's asset record and its raw image.
struct LoadedReference {
  ReferenceAsset asset;
  RgbImage image;
  bool operator==(const LoadedReference&) const = default;
};

class ReferenceRepository {
 public:
  virtual ~ReferenceRepository() = default;
  virtual ReferenceResult<void> save(const ReferenceAsset& asset, std::span<const std::uint8_t> raw_jpeg) = 0;
  virtual ReferenceResult<LoadedReference> load(const ReferenceAsset& asset) = 0;
};

// The input of a capture, built from the request and the current frame.
struct ReferenceFrame {
  std::string camera_name;
  std::string requested_resolution;
  std::vector<NamedRoi> rois;
  std::vector<std::uint8_t> jpeg;
  Size size;
};

// The relative paths a reference's files have under the references root.
std::string reference_raw_path(std::string_view reference_id);
std::string reference_annotated_path(std::string_view reference_id);
std::string reference_metadata_path(std::string_view reference_id);
// "Reference asset path '{path}' does not belong to reference '{id}'."
std::string foreign_reference_path_message(std::string_view path, std::string_view reference_id);

class ReferenceService {
 public:
  explicit ReferenceService(std::shared_ptr<ReferenceRepository> repository, WallClock clock = system_wall_clock(),
                            IdSource ids = random_id_source());

  // The asset's id and raw path are checked before the repository is called.
  ReferenceResult<LoadedReference> load(const ReferenceAsset& asset);
  // Checks the frame and its ROIs, then stores a new reference.
  ReferenceResult<ReferenceAsset> capture(const ReferenceFrame& frame);

 private:
  std::shared_ptr<ReferenceRepository> repository_;
  WallClock clock_;
  IdSource ids_;
};

}  // namespace orvanel
