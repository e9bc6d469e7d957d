// Operations of the Project and Recipe rules, the manual measurement and
// calibration, the setup checks, the workflow overview and the Batch
// statistics.

#include <optional>

#include "orvanel/domain/measurement.hpp"
#include "orvanel/domain/project.hpp"
#include "orvanel/domain/recipe.hpp"
#include "orvanel/domain/workflow.hpp"
#include "registry.hpp"

namespace orvanel::domain_echo {

struct CalibrationQualityArguments {
  std::optional<CalibrationInfo> calibration;
  std::optional<Size> current_frame_size;
};

}  // namespace orvanel::domain_echo

namespace orvanel::json {

template <>
struct Record<domain_echo::CalibrationQualityArguments> {
  static constexpr std::string_view name = "CalibrationQualityArguments";
  static constexpr unsigned forms = kReadTree;
  static constexpr auto fields = std::tuple{
      field("calibration", &domain_echo::CalibrationQualityArguments::calibration),
      field("currentFrameSize", &domain_echo::CalibrationQualityArguments::current_frame_size),
  };
};

}  // namespace orvanel::json

namespace orvanel::domain_echo {
namespace {

Outcome validate_project(const std::vector<Frame>&, const json::Value& arguments) {
  auto draft = arguments_as<ProjectDraft>(arguments);
  if (!draft) return draft.error();
  return result(project::validate_project_draft(*draft));
}

Outcome normalize_project(const std::vector<Frame>&, const json::Value& arguments) {
  auto draft = arguments_as<ProjectDraft>(arguments);
  if (!draft) return draft.error();
  return success(project::normalize_project_draft(*draft));
}

Outcome calibrate(const std::vector<Frame>&, const json::Value& arguments) {
  auto request = arguments_as<CalibrationRequest>(arguments);
  if (!request) return request.error();
  return result(measurement::calibrate_measurement(*request));
}

Outcome evaluate_manual(const std::vector<Frame>&, const json::Value& arguments) {
  auto request = arguments_as<ManualMeasurementEvaluationRequest>(arguments);
  if (!request) return request.error();
  return result(measurement::evaluate_manual_measurement(*request));
}

Outcome calibration_quality(const std::vector<Frame>&, const json::Value& arguments) {
  auto args = arguments_as<CalibrationQualityArguments>(arguments);
  if (!args) return args.error();
  return success(measurement::evaluate_calibration_quality(args->calibration, args->current_frame_size));
}

Outcome validate_recipe(const std::vector<Frame>&, const json::Value& arguments) {
  auto draft = arguments_as<RecipeDraft>(arguments);
  if (!draft) return draft.error();
  return result(recipe::validate_recipe_structure(*draft));
}

Outcome normalize_recipe(const std::vector<Frame>&, const json::Value& arguments) {
  auto draft = arguments_as<RecipeDraft>(arguments);
  if (!draft) return draft.error();
  return result(recipe::normalize_recipe_draft(std::move(*draft)));
}

Outcome fingerprint(const std::vector<Frame>&, const json::Value& arguments) {
  auto recipe = arguments_as<RecipeDocument>(arguments);
  if (!recipe) return recipe.error();
  auto hex = workflow::workflow_configuration_fingerprint(*recipe);
  if (!hex) return Outcome{1, compact(hex.error())};
  return Outcome{0, '"' + *hex + '"'};
}

}  // namespace

ORV_DOMAIN_OP("workflow_configuration_fingerprint", 0, fingerprint);
ORV_DOMAIN_OP("validate_recipe_structure", 0, validate_recipe);
ORV_DOMAIN_OP("normalize_recipe_draft", 0, normalize_recipe);
ORV_DOMAIN_OP("validate_project_draft", 0, validate_project);
ORV_DOMAIN_OP("normalize_project_draft", 0, normalize_project);
ORV_DOMAIN_OP("calibrate_measurement", 0, calibrate);
ORV_DOMAIN_OP("evaluate_manual_measurement", 0, evaluate_manual);
ORV_DOMAIN_OP("evaluate_calibration_quality", 0, calibration_quality);

}  // namespace orvanel::domain_echo
