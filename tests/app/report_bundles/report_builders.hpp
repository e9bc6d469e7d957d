#pragma once

// Small auto-measurement results for the report tests.

#include <string>
#include <utility>
#include <vector>

#include "orvanel/records/auto_measurement.hpp"

namespace orvanel::test {

// A value whose pixel and calibrated figures are the same.
inline AutoMeasurementValue plain_value(std::string label, double v, std::string unit) {
  AutoMeasurementValue out;
  out.label = std::move(label);
  out.pixels = v;
  out.value = v;
  out.unit = std::move(unit);
  return out;
}

inline AutoMeasurementToolResult tool_result(std::string id, std::string name, AutoMeasurementResultStatus status,
                                             std::vector<AutoMeasurementValue> values, std::string message = {}) {
  AutoMeasurementToolResult t;
  t.tool_id = std::move(id);
  t.tool_name = std::move(name);
  t.status = status;
  t.values = std::move(values);
  t.message = std::move(message);
  return t;
}

}  // namespace orvanel::test
