// Operations of the automatic measurement: a run over one frame, the
// repeatability summary over sample results, and folding a summary into the
// latest result.

#include <cstdint>
#include <string>
#include <vector>

#include "orvanel/domain/auto_measurement.hpp"
#include "orvanel/domain/auto_measurement_repeatability.hpp"
#include "registry.hpp"

namespace orvanel::domain_echo {

// One field for each parameter of the evaluator. The requested run count is given on its own and
// isn't derived from the number of tool results.
struct RepeatabilityArguments {
  AutoMeasurementTool tool;
  std::string source_text;
  std::uint32_t runs_requested = 0;
  std::uint64_t timestamp = 0;  // milliseconds
  std::vector<AutoMeasurementToolResult> tool_results;
};

// The tool result is both input and output: it is edited in place and then printed.
struct ApplyRepeatabilityArguments {
  AutoMeasurementToolResult latest_tool_result;
  AutoMeasurementRepeatabilitySummary summary;
};

}  // namespace orvanel::domain_echo

namespace orvanel::json {

// This specialisation has to come before the functions below that read the record, so the echo
// namespace is closed here and reopened afterwards.
template <>
struct Record<domain_echo::RepeatabilityArguments> {
  static constexpr std::string_view name = "RepeatabilityArguments";
  static constexpr unsigned forms = kReadTree;
  // Pairs each JSON key with the member it fills, for example "sourceText" with source_text.
  static constexpr auto fields = std::tuple{
      field("tool", &domain_echo::RepeatabilityArguments::tool),
      field("sourceText", &domain_echo::RepeatabilityArguments::source_text),
      field("runsRequested", &domain_echo::RepeatabilityArguments::runs_requested),
      field("timestamp", &domain_echo::RepeatabilityArguments::timestamp),
      field("toolResults", &domain_echo::RepeatabilityArguments::tool_results),
  };
};

template <>
struct Record<domain_echo::ApplyRepeatabilityArguments> {
  static constexpr std::string_view name = "ApplyRepeatabilityArguments";
  static constexpr unsigned forms = kReadTree;
  static constexpr auto fields = std::tuple{
      field("latestToolResult", &domain_echo::ApplyRepeatabilityArguments::latest_tool_result),
      field("summary", &domain_echo::ApplyRepeatabilityArguments::summary),
  };
};

}  // namespace orvanel::json

namespace orvanel::domain_echo {
namespace {

Outcome evaluate_run(const std::vector<Frame>& frames, const json::Value& arguments) {
  auto request = arguments_as<AutoMeasurementRunRequest>(arguments);
  if (!request) return request.error();
  // The frame exists because main compares the number of files with the registered count of 1
  // before it runs the operation.
  const Frame& frame = frames.at(0);
  return result(
      auto_measurement::evaluate_auto_measurements(frame.span(), frame.width, frame.height, std::move(*request)));
}

// The evaluator returns a plain summary and not an Expected, so success() is used: once the
// arguments are read, the exit code is 0, even for a summary that is not evaluated.
Outcome repeatability(const std::vector<Frame>&, const json::Value& arguments) {
  auto args = arguments_as<RepeatabilityArguments>(arguments);
  if (!args) return args.error();
  return success(auto_measurement_repeatability::evaluate_auto_measurement_repeatability(
      args->tool, args->source_text, args->runs_requested, args->timestamp, args->tool_results));
}

Outcome apply_repeatability(const std::vector<Frame>&, const json::Value& arguments) {
  auto args = arguments_as<ApplyRepeatabilityArguments>(arguments);
  if (!args) return args.error();
  auto_measurement_repeatability::apply_repeatability_to_result(args->latest_tool_result, args->summary);
  return success(args->latest_tool_result);
}

}  // namespace

// Each line defines a static object whose constructor adds the operation to the registry. The
// string is the name typed on the command line, and the number is how many frame files must follow
// it.
ORV_DOMAIN_OP("evaluate_auto_measurements", 1, evaluate_run);
ORV_DOMAIN_OP("evaluate_auto_measurement_repeatability", 0, repeatability);
ORV_DOMAIN_OP("apply_repeatability_to_result", 0, apply_repeatability);

}  // namespace orvanel::domain_echo
