// Operations of the reference comparison and the single-ROI checks.

#include "orvanel/domain/reference_inspection.hpp"
#include "orvanel/domain/single_roi_checks.hpp"
#include "registry.hpp"

namespace orvanel::domain_echo {

// The two arguments of a brightness check, under the names the ROI
// evaluation command gives them.
struct BrightnessRoiArguments {
  Roi roi;
  BrightnessInspectionSettings settings;
};

}  // namespace orvanel::domain_echo

namespace orvanel::json {

template <>
struct Record<domain_echo::BrightnessRoiArguments> {
  static constexpr std::string_view name = "BrightnessRoiArguments";
  static constexpr unsigned forms = kReadTree;
  static constexpr auto fields = std::tuple{
      field("roi", &domain_echo::BrightnessRoiArguments::roi),
      field("settings", &domain_echo::BrightnessRoiArguments::settings),
  };
};

}  // namespace orvanel::json

namespace orvanel::domain_echo {
namespace {

// REFERENCE.ppm CURRENT.ppm < ReferenceInspectionRequest. The request's
// reference asset names the stored image; here the first frame is it.
Outcome reference_inspection(const std::vector<Frame>& frames, const json::Value& arguments) {
  auto request = arguments_as<ReferenceInspectionRequest>(arguments);
  if (!request) return request.error();
  const Frame& reference = frames[0];
  const Frame& current = frames[1];
  if (reference.width != current.width || reference.height != current.height) {
    return Outcome{2, "the reference and current frames differ in size"};
  }
  return result(reference_inspection::evaluate_reference_inspection(reference.span(), current.span(), reference.width,
                                                                    reference.height, request->rois,
                                                                    request->comparison, request->alignment));
}

Outcome brightness_roi(const std::vector<Frame>& frames, const json::Value& arguments) {
  auto args = arguments_as<BrightnessRoiArguments>(arguments);
  if (!args) return args.error();
  const Frame& frame = frames[0];
  return result(evaluate_brightness_roi(frame.span(), frame.width, frame.height, args->roi, args->settings));
}

Outcome synthetic_roi(const std::vector<Frame>&, const json::Value& arguments) {
  auto roi = arguments_as<Roi>(arguments);
  if (!roi) return roi.error();
  return result(evaluate_synthetic_roi(*roi));
}

}  // namespace

ORV_DOMAIN_OP("evaluate_reference_inspection", 2, reference_inspection);
ORV_DOMAIN_OP("evaluate_brightness_roi", 1, brightness_roi);
ORV_DOMAIN_OP("evaluate_synthetic_roi", 0, synthetic_roi);

}  // namespace orvanel::domain_echo
