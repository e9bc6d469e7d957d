/*
 * Offers the edge preview of a measuring tool as an operation on one frame.
 */
#include "orvanel/domain/auto_measurement/preview.hpp"

#include "registry.hpp"

namespace orvanel::domain_echo {
namespace {

Outcome preview_edges(const std::vector<Frame>& frames, const json::Value& arguments) {
  auto request = arguments_as<AutoMeasurementEdgePreviewRequest>(arguments);
  if (!request) return request.error();
  const Frame& frame = frames.front();
  // Only the tool is taken from the request, and it can be moved because the request isn't used
  // again.
  return result(auto_measurement::preview::preview_auto_measurement_edges(frame.span(), frame.width, frame.height,
                                                                          std::move(request->tool)));
}

}  // namespace

ORV_DOMAIN_OP("preview_auto_measurement_edges", 1, preview_edges);

}  // namespace orvanel::domain_echo
