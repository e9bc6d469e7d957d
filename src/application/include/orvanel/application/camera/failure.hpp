#pragma once

// The failure value of the camera layer.

#include <string>

namespace orvanel::camera {

struct CameraFailure {
  std::string code;     // fixed snake_case text
  std::string message;  // English sentence
  bool operator==(const CameraFailure&) const = default;
};

}  // namespace orvanel::camera
