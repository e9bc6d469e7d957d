// Operations of the Project and Recipe rules, the manual measurement and
// calibration, the setup checks, the workflow overview and the Batch
// statistics.

#include <optional>

#include "orvanel/domain/batch.hpp"
#include "orvanel/domain/measurement.hpp"
#include "orvanel/domain/project.hpp"
#include "orvanel/domain/recipe.hpp"
#include "orvanel/domain/recipe_setup.hpp"
#include "orvanel/domain/workflow.hpp"
#include "registry.hpp"

namespace orvanel::domain_echo {

// Both inputs may be absent and are handed on unchanged, so the domain function, not this wrapper,
// decides what a missing calibration or frame size means.
struct CalibrationQualityArguments {
  std::optional<CalibrationInfo> calibration;
  std::optional<Size> current_frame_size;
};

// Shared by the setup check and the execution preview, so a change of a field or its JSON key
// affects both operations.
struct SetupArguments {
  RecipeDraft draft;
  std::optional<Size> current_frame_size;
};

struct OverviewArguments {
  RecipeDocument recipe;
  std::optional<Size> frame_size;
  bool latest_result_is_stale = false;
};

struct StartBatchArguments {
  std::string batch_id;
  RecipeDocument recipe;
  std::uint64_t started_at_ms = 0;
  std::string output_folder;
};

// The session is working state as well as input: add_run lets the batch code change it in place
// and then returns it.
struct AddRunArguments {
  BatchSessionInfo session;
  WorkflowRunResult run_result;
};

// The batch call reports only whether something changed and leaves its effect in the session, so
// the answer carries both the flag and the updated session.
struct AddRunAnswer {
  bool changed = false;
  BatchSessionInfo session;
};

}  // namespace orvanel::domain_echo

namespace orvanel::json {

// These Record specializations tie each JSON key to a member; the camelCase key is the external
// name and can differ from the C++ one. The kReadTree form goes with handlers that decode an
// already parsed json::Value through arguments_as. They must stand in orvanel::json and come
// before the handlers that use them.
template <>
struct Record<domain_echo::CalibrationQualityArguments> {
  static constexpr std::string_view name = "CalibrationQualityArguments";
  static constexpr unsigned forms = kReadTree;
  static constexpr auto fields = std::tuple{
      field("calibration", &domain_echo::CalibrationQualityArguments::calibration),
      field("currentFrameSize", &domain_echo::CalibrationQualityArguments::current_frame_size),
  };
};

template <>
struct Record<domain_echo::SetupArguments> {
  static constexpr std::string_view name = "SetupArguments";
  static constexpr unsigned forms = kReadTree;
  static constexpr auto fields = std::tuple{
      field("draft", &domain_echo::SetupArguments::draft),
      field("currentFrameSize", &domain_echo::SetupArguments::current_frame_size),
  };
};

template <>
struct Record<domain_echo::OverviewArguments> {
  static constexpr std::string_view name = "OverviewArguments";
  static constexpr unsigned forms = kReadTree;
  static constexpr auto fields = std::tuple{
      field("recipe", &domain_echo::OverviewArguments::recipe),
      field("frameSize", &domain_echo::OverviewArguments::frame_size),
      field("latestResultIsStale", &domain_echo::OverviewArguments::latest_result_is_stale),
  };
};

template <>
struct Record<domain_echo::StartBatchArguments> {
  static constexpr std::string_view name = "StartBatchArguments";
  static constexpr unsigned forms = kReadTree;
  static constexpr auto fields = std::tuple{
      field("batchId", &domain_echo::StartBatchArguments::batch_id),
      field("recipe", &domain_echo::StartBatchArguments::recipe),
      field("startedAtMs", &domain_echo::StartBatchArguments::started_at_ms),
      field("outputFolder", &domain_echo::StartBatchArguments::output_folder),
  };
};

// Declared for stream reading because add_run obtains it through stream_arguments_as; the tree
// form used by the records above would not match that call.
template <>
struct Record<domain_echo::AddRunArguments> {
  static constexpr std::string_view name = "AddRunArguments";
  static constexpr unsigned forms = kReadStream;
  static constexpr auto fields = std::tuple{
      field("session", &domain_echo::AddRunArguments::session),
      field("runResult", &domain_echo::AddRunArguments::run_result),
  };
};

// This type is only ever written as an answer here, so it declares the compact writing form and no
// reading form.
template <>
struct Record<domain_echo::AddRunAnswer> {
  static constexpr std::string_view name = "AddRunAnswer";
  static constexpr unsigned forms = kWriteCompact;
  static constexpr auto fields = std::tuple{
      field("changed", &domain_echo::AddRunAnswer::changed),
      field("session", &domain_echo::AddRunAnswer::session),
  };
};

}  // namespace orvanel::json

namespace orvanel::domain_echo {
namespace {

// Follows the pattern of the handlers here: decode into a typed value, return the decoding error
// at once if that fails, and only then dereference the value and call the domain function. The
// frames are ignored because the rule needs no images.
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

// The draft is moved into the normalizer, which hands back its own version, so it must not be read
// after this call.
Outcome normalize_recipe(const std::vector<Frame>&, const json::Value& arguments) {
  auto draft = arguments_as<RecipeDraft>(arguments);
  if (!draft) return draft.error();
  return result(recipe::normalize_recipe_draft(std::move(*draft)));
}

// Builds its Outcome by hand because the answer is a bare string rather than a record.
Outcome fingerprint(const std::vector<Frame>&, const json::Value& arguments) {
  auto recipe = arguments_as<RecipeDocument>(arguments);
  if (!recipe) return recipe.error();
  auto hex = workflow::workflow_configuration_fingerprint(*recipe);
  // Status 1 goes with the domain error as compact JSON, and status 0 below with an answer; the
  // two must not be mixed up, as the status is what tells them apart.
  if (!hex) return Outcome{1, compact(hex.error())};
  // The quotes turn the text into a JSON string without any escaping. That holds only while the
  // fingerprint has no quote, backslash or control character in it.
  return Outcome{0, '"' + *hex + '"'};
}

Outcome validate_setup(const std::vector<Frame>&, const json::Value& arguments) {
  auto args = arguments_as<SetupArguments>(arguments);
  if (!args) return args.error();
  return result(recipe_setup::validate_recipe_setup(args->draft, args->current_frame_size));
}

// Takes the same arguments as validate_setup, so one JSON input can be given to both operations.
Outcome execution_preview(const std::vector<Frame>&, const json::Value& arguments) {
  auto args = arguments_as<SetupArguments>(arguments);
  if (!args) return args.error();
  return result(recipe_setup::build_recipe_execution_preview(args->draft, args->current_frame_size));
}

Outcome workflow_overview(const std::vector<Frame>&, const json::Value& arguments) {
  auto args = arguments_as<OverviewArguments>(arguments);
  if (!args) return args.error();
  return result(workflow::build_workflow_overview(args->recipe, args->frame_size, args->latest_result_is_stale));
}

// The id, the recipe and the folder are moved out of args, which must not be read afterwards. The
// start time comes from the caller instead of a clock, so the same input can be repeated.
Outcome start_batch(const std::vector<Frame>&, const json::Value& arguments) {
  auto args = arguments_as<StartBatchArguments>(arguments);
  if (!args) return args.error();
  return result(batch::start_batch_session(std::move(args->batch_id), std::move(args->recipe), args->started_at_ms,
                                           std::move(args->output_folder)));
}

// The JSON parameter has no name because the arguments come from stream_arguments_as, which takes
// none. A failed decode returns before the session is touched.
Outcome add_run(const std::vector<Frame>&, const json::Value&) {
  auto args = stream_arguments_as<AddRunArguments>();
  if (!args) return args.error();
  // Changes args->session in place, so it has to run before the session is moved into the answer.
  // Its return value is checked first because it holds either the flag or an error.
  auto changed = batch::add_workflow_run(args->session, args->run_result);
  if (!changed) return Outcome{1, compact(changed.error())};
  // The flag is sent along even when it is false, so a caller can tell an unchanged session from
  // an updated one without comparing them.
  return success(AddRunAnswer{*changed, std::move(args->session)});
}

Outcome run_item(const std::vector<Frame>&, const json::Value&) {
  auto run = stream_arguments_as<WorkflowRunResult>();
  if (!run) return run.error();
  return success(batch::workflow_run_item(*run));
}

// The recalculation returns nothing and writes into the decoded session, so the answer must be
// built from that same object after the call.
Outcome recalculate(const std::vector<Frame>&, const json::Value&) {
  auto session = stream_arguments_as<BatchSessionInfo>();
  if (!session) return session.error();
  batch::recalculate_batch_statistics(*session);
  return success(*session);
}

// Here the streamed input is a bare list of run items, with no session or other wrapper around it.
Outcome summary(const std::vector<Frame>&, const json::Value&) {
  auto items = stream_arguments_as<std::vector<BatchRunItem>>();
  if (!items) return items.error();
  return success(batch::auto_measurement_summary(*items));
}

}  // namespace

// The string is the operation's public name and the last argument is its handler. They often
// differ, as with validate_recipe_setup and validate_setup, so renaming a handler needs no change
// in callers, while changing the string does.
ORV_DOMAIN_OP("validate_recipe_setup", 0, validate_setup);
ORV_DOMAIN_OP("build_recipe_execution_preview", 0, execution_preview);
ORV_DOMAIN_OP("build_workflow_overview", 0, workflow_overview);
ORV_DOMAIN_OP("start_batch_session", 0, start_batch);
ORV_DOMAIN_OP("add_workflow_run", 0, add_run);
ORV_DOMAIN_OP("workflow_run_item", 0, run_item);
ORV_DOMAIN_OP("recalculate_batch_statistics", 0, recalculate);
ORV_DOMAIN_OP("auto_measurement_summary", 0, summary);
ORV_DOMAIN_OP("workflow_configuration_fingerprint", 0, fingerprint);
ORV_DOMAIN_OP("validate_recipe_structure", 0, validate_recipe);
ORV_DOMAIN_OP("normalize_recipe_draft", 0, normalize_recipe);
ORV_DOMAIN_OP("validate_project_draft", 0, validate_project);
ORV_DOMAIN_OP("normalize_project_draft", 0, normalize_project);
ORV_DOMAIN_OP("calibrate_measurement", 0, calibrate);
ORV_DOMAIN_OP("evaluate_manual_measurement", 0, evaluate_manual);
ORV_DOMAIN_OP("evaluate_calibration_quality", 0, calibration_quality);

}  // namespace orvanel::domain_echo
