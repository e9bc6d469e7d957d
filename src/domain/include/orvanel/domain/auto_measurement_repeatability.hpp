#pragma once

// How much one tool's result scatters over repeated samples of the same part,
// and what that does to the latest sample's confidence and trustworthiness.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanel/records/auto_measurement.hpp"
#include "orvanel/records/recipe.hpp"

namespace orvanel::auto_measurement_repeatability {

struct Statistics {
  double mean = 0.0;
  double minimum = 0.0;
  double maximum = 0.0;
  double range = 0.0;
  double standard_deviation = 0.0;  // population form

  // Nothing for fewer than 2 values.
  static std::optional<Statistics> from_values(const std::vector<double>& values);
};

AutoMeasurementRepeatabilitySummary evaluate_auto_measurement_repeatability(
    const AutoMeasurementTool& tool, std::string_view source, std::uint32_t runs_requested, std::uint64_t timestamp_ms,
    const std::vector<AutoMeasurementToolResult>& tool_results);

// The width-and-height tool's path: two figures per sample.
AutoMeasurementRepeatabilitySummary evaluate_width_height(const AutoMeasurementTool& tool, std::string_view source,
                                                          std::uint32_t runs_requested, std::uint64_t timestamp_ms,
                                                          const std::vector<AutoMeasurementToolResult>& tool_results);

// A not-evaluated summary.
AutoMeasurementRepeatabilitySummary empty_summary(const AutoMeasurementTool& tool, std::string_view source,
                                                  std::uint32_t runs_requested, std::size_t result_count,
                                                  std::vector<double> values, std::string unit,
                                                  std::uint64_t timestamp_ms, std::string message);

AutoMeasurementDiagnosticStatus repeatability_quality(std::string_view unit, std::size_t values_used,
                                                      std::uint32_t runs_requested, double range);

// Stores the summary in the result's diagnostics and lowers its confidence and
// trustworthiness when the scatter is too large.
void apply_repeatability_to_result(AutoMeasurementToolResult& latest, const AutoMeasurementRepeatabilitySummary& summary);

}  // namespace orvanel::auto_measurement_repeatability
