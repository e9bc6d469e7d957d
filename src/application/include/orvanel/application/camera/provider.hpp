#pragma once

// The camera backend seen by the controller: a provider that lists and opens
// cameras, and the stream of one open camera.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvanel/application/camera/failure.hpp"
#include "orvanel/records/common.hpp"

namespace orvanel::camera {

// Shared immutable bytes: copies of a frame share them, nobody changes them.
using FrameBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

inline FrameBytes share_bytes(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// A frame as the stream delivers it: JPEG bytes, packed 8-bit RGB bytes.
struct EncodedFrame {
  FrameBytes jpeg;
  FrameBytes rgb;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A published frame.
struct CapturedFrame {
  FrameBytes jpeg;
  FrameBytes rgb;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t sequence = 0;
  std::uint64_t captured_at_ms = 0;
};

template <class T>
using CameraResult = std::expected<T, CameraFailure>;

// One open camera. Used by one thread at a time; releasing it closes the camera.
class CameraStream {
 public:
  virtual ~CameraStream() = default;
  virtual const CameraDescriptor& descriptor() const = 0;
  virtual const CameraFormatDescriptor& negotiated_format() const = 0;
  // A frame; no value when none came within the stream's bounded wait; or a
  // failed read.
  virtual CameraResult<std::optional<EncodedFrame>> next_frame() = 0;
  virtual CameraResult<std::vector<CameraControlDescriptor>> controls() = 0;
  virtual CameraResult<CameraControlDescriptor> set_control(const CameraControlUpdate& update) = 0;
  virtual CameraResult<void> stop() = 0;
};

// The camera backend. Safe to call from any thread.
class CameraProvider {
 public:
  virtual ~CameraProvider() = default;
  virtual bool access_granted() = 0;
  virtual CameraResult<void> request_access(std::function<void(bool)> completion) = 0;
  virtual CameraResult<std::vector<CameraDescriptor>> enumerate() = 0;
  virtual CameraResult<std::vector<CameraFormatDescriptor>> formats(const std::string& camera_id) = 0;
  virtual CameraResult<std::unique_ptr<CameraStream>> open(const CameraRequest& request) = 0;
};

}  // namespace orvanel::camera
