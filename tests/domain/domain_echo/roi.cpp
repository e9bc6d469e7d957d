/*
 * Exposes a single operation that decodes a frame-size update request from JSON and answers with
 * the domain function's ROIs or the decoding error.
 */
#include "orvanel/domain/roi.hpp"

#include "registry.hpp"

namespace orvanel::domain_echo {
namespace {

Outcome update_rois(const std::vector<Frame>&, const json::Value& arguments) {
  auto request = arguments_as<RoiFrameSizeUpdateRequest>(arguments);
  if (!request) return request.error();
  return success(roi::update_rois_for_frame_size(std::move(*request)));
}

}  // namespace

ORV_DOMAIN_OP("update_rois_for_frame_size", 0, update_rois);

}  // namespace orvanel::domain_echo
