/*
 * Carries named ROIs across a change of frame size: a request comes in as JSON and a result goes
 * out as JSON. Each struct has a Record specialization that lists its keys, and the forms flags
 * make the request read-only (value tree) and the result write-only (compact). The structs hold
 * plain values and do no adapting themselves.
 */
#pragma once

// The argument and the answer of adapting a list of named ROIs to a new
// frame size.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvanel/json/mapping.hpp"
#include "orvanel/records/common.hpp"
#include "orvanel/records/project.hpp"

namespace orvanel {

struct RoiFrameSizeUpdateRequest {
  std::vector<NamedRoi> rois;
  std::optional<Size> previous_frame_size;  // empty when the caller knows none
  Size new_frame_size;
  bool operator==(const RoiFrameSizeUpdateRequest&) const = default;
};

struct RoiFrameSizeUpdateResult {
  std::vector<NamedRoi> rois;  // the kept ROIs in input order
  std::optional<Size> previous_frame_size;
  Size new_frame_size;
  bool frame_size_changed = false;
  // Vector sizes are wider than 32 bits on 64-bit platforms, so the count is clipped at the
  // maximum rather than wrapped.
  std::uint32_t cleared_roi_count = 0;  // fill with saturating_u32
  std::vector<std::string> removed_roi_ids;
  std::vector<std::string> clamped_roi_ids;
  std::string message;
  bool operator==(const RoiFrameSizeUpdateResult&) const = default;
};

}  // namespace orvanel

namespace orvanel::json {

template <>
struct Record<RoiFrameSizeUpdateRequest> {
  static constexpr std::string_view name = "RoiFrameSizeUpdateRequest";
  static constexpr unsigned forms = kReadTree;
  // The strings are the JSON names and the pointers the members, so a member can be renamed freely
  // while a changed string changes what callers must send.
  static constexpr auto fields = std::tuple{
      field("rois", &RoiFrameSizeUpdateRequest::rois),
      field("previousFrameSize", &RoiFrameSizeUpdateRequest::previous_frame_size),
      field("newFrameSize", &RoiFrameSizeUpdateRequest::new_frame_size),
  };
};
// Stops each including file from instantiating the codec; the program needs one matching explicit
// instantiation to link.
extern template struct Codec<RoiFrameSizeUpdateRequest>;

template <>
struct Record<RoiFrameSizeUpdateResult> {
  static constexpr std::string_view name = "RoiFrameSizeUpdateResult";
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("rois", &RoiFrameSizeUpdateResult::rois),
      field("previousFrameSize", &RoiFrameSizeUpdateResult::previous_frame_size),
      field("newFrameSize", &RoiFrameSizeUpdateResult::new_frame_size),
      field("frameSizeChanged", &RoiFrameSizeUpdateResult::frame_size_changed),
      field("clearedRoiCount", &RoiFrameSizeUpdateResult::cleared_roi_count),
      field("removedRoiIds", &RoiFrameSizeUpdateResult::removed_roi_ids),
      field("clampedRoiIds", &RoiFrameSizeUpdateResult::clamped_roi_ids),
      field("message", &RoiFrameSizeUpdateResult::message),
  };
};
extern template struct Codec<RoiFrameSizeUpdateResult>;

}  // namespace orvanel::json
