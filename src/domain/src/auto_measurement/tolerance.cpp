/*
 * Judges measured pixel lengths against configured tolerances and condenses the outcome into one
 * status and one message. build_value converts a length to millimetres where calibration allows
 * and calls judge, which picks the figure in the tolerance's unit, gets the limits from limits_of
 * and compares. result_status and composite_result_message read the finished values, so they run
 * after it, the status feeding the message.
 */
#include "orvanel/domain/auto_measurement/tolerance.hpp"

#include <cmath>
#include <variant>

#include "orvanel/domain/auto_measurement/support.hpp"

namespace orvanel::auto_measurement::tolerance {

// Accepts exactly two letters in either case, so px, PX and Px match. judge treats any other unit,
// an empty one included, as millimetres.
bool is_pixel_unit(std::string_view unit) {
  return unit.size() == 2 && (unit[0] == 'p' || unit[0] == 'P') && (unit[1] == 'x' || unit[1] == 'X');
}

namespace {

using Status = AutoMeasurementResultStatus;

// Leaves the limits unset; judge fills them in once a comparison has been made.
AutoMeasurementToleranceResult configured_result(const AutoMeasurementTolerance& t, Status status,
                                                 std::string message) {
  AutoMeasurementToleranceResult r;
  r.configured = true;
  r.status = status;
  r.mode = t.mode;
  r.unit = t.unit;
  r.message = std::move(message);
  return r;
}

struct Limits {
  double lower = 0.0;
  double upper = 0.0;
};

// The limits of a definition, or the text of what is wrong with it.
std::variant<Limits, const char*> limits_of(const AutoMeasurementTolerance& t) {
  if (t.mode == AutoMeasurementToleranceMode::MinMax) {
    if (!t.minimum_value || !t.maximum_value) return "Min/Max tolerance requires both minimum and maximum values.";
    const double lo = *t.minimum_value;
    const double hi = *t.maximum_value;
    // NaN would slip through lo > hi, as comparisons with it are false, hence the explicit finite
    // checks. Equal bounds are allowed.
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi)
      return "Minimum tolerance value must be less than or equal to maximum value.";
    return Limits{lo, hi};
  }
  if (!t.target_value || !t.tolerance_plus || !t.tolerance_minus)
    return "Target tolerance requires target, plus tolerance, and minus tolerance.";
  const double target = *t.target_value;
  const double plus = *t.tolerance_plus;
  const double minus = *t.tolerance_minus;
  // -0 compares equal to 0 and passes.
  if (!std::isfinite(target) || !std::isfinite(plus) || plus < 0.0 || !std::isfinite(minus) || minus < 0.0)
    return "Tolerance values must be finite; plus and minus must be non-negative.";
  // minus is a distance below the target, not a signed offset: target 10, plus 0.2 and minus 0.1
  // give 9.9 to 10.2.
  return Limits{target - minus, target + plus};
}

// Calibration is looked at before the definition, so a millimetre tolerance with invalid limits
// and no millimetre figure comes out as NotEvaluated, not Error. The limits themselves count as
// inside: 10.2 passes 9.9 to 10.2.
AutoMeasurementToleranceResult judge(const AutoMeasurementTolerance& t, std::optional<double> millimeters,
                                     double pixels) {
  double figure = pixels;
  if (!is_pixel_unit(t.unit)) {
    if (!millimeters) {
      return configured_result(t, Status::NotEvaluated, "Calibration is required to evaluate mm tolerance.");
    }
    figure = *millimeters;
  }
  const auto limits = limits_of(t);
  if (const auto* error = std::get_if<const char*>(&limits)) return configured_result(t, Status::Error, *error);
  const auto [lower, upper] = std::get<Limits>(limits);
  auto r = lower <= figure && figure <= upper
               ? configured_result(t, Status::Ok, "Measured value is inside tolerance.")
               : configured_result(t, Status::Ng,
                                   figure > upper ? "Measured value is above upper limit."
                                                  : "Measured value is below lower limit.");
  // A limit that overflowed is no figure to show; the judgement above stands.
  r.lower_limit = support::finite_or_absent(lower);
  r.upper_limit = support::finite_or_absent(upper);
  return r;
}

bool any_configured(const std::vector<AutoMeasurementValue>& values, Status status) {
  for (const auto& v : values)
    if (v.tolerance.configured && v.tolerance.status == status) return true;
  return false;
}

}  // namespace

// A length of 200 pixels at 0.05 mm per pixel gives value 10 in mm; without calibration it stays
// 200 in px. value and unit follow the calibration, not the tolerance, so a pixel tolerance is
// judged on pixels even while value holds millimetres.
AutoMeasurementValue build_value(std::string_view label, const std::optional<CalibrationInfo>& calibration,
                                 bool tolerance_check, const std::optional<AutoMeasurementTolerance>& tolerance,
                                 double pixels) {
  AutoMeasurementValue v;
  v.label = std::string(label);
  v.pixels = pixels;
  std::optional<double> millimeters;
  if (calibration) {
    // A scale that overflows is no usable calibration.
    const double mm = pixels * calibration->millimeters_per_pixel;
    if (std::isfinite(mm)) millimeters = mm;
  }
  v.millimeters = millimeters;
  v.value = millimeters.value_or(pixels);
  v.unit = millimeters ? "mm" : "px";
  // A definition that is disabled or not being checked is still handed on; a null pointer marks
  // that there is none.
  if (!tolerance || !tolerance_check || !tolerance->enabled) {
    v.tolerance = AutoMeasurementToleranceResult::not_configured(tolerance ? &*tolerance : nullptr);
    return v;
  }
  v.tolerance = judge(*tolerance, millimeters, pixels);
  return v;
}

// Unconfigured values are ignored and Error outranks Ng. Width Ng with Height Error gives Error,
// Width Ok with Height NotEvaluated gives Measured, and Width Ok with Height unconfigured gives
// Ok.
AutoMeasurementResultStatus result_status(const std::vector<AutoMeasurementValue>& values) {
  bool configured = false;
  bool all_ok = true;
  for (const auto& v : values) {
    if (!v.tolerance.configured) continue;
    configured = true;
    all_ok = all_ok && v.tolerance.status == Status::Ok;
  }
  if (!configured) return Status::Measured;
  if (any_configured(values, Status::Error)) return Status::Error;
  if (any_configured(values, Status::Ng)) return Status::Ng;
  if (any_configured(values, Status::NotEvaluated)) return Status::Measured;
  // Warning remains for a configured status outside those tested above.
  return all_ok ? Status::Ok : Status::Warning;
}

// Works on a single tolerance. One that could not be evaluated supplies the text whatever the
// overall status, since result_status reports that case as Measured.
std::string result_message(AutoMeasurementResultStatus status, const AutoMeasurementToleranceResult& tolerance,
                           AutoMeasurementQualityLevel quality) {
  if (tolerance.configured && (tolerance.status == Status::NotEvaluated || status == Status::Ok ||
                               status == Status::Ng || status == Status::Error)) {
    return tolerance.message;
  }
  if (quality == AutoMeasurementQualityLevel::Fair) {
    return "Measured with a quality warning. Check ROI, focus, lighting, and background.";
  }
  return "Tolerance is not configured.";
}

std::string composite_result_message(AutoMeasurementResultStatus status, const std::vector<AutoMeasurementValue>& values,
                                     bool quality_warning) {
  switch (status) {
    case Status::Ok:
      return "Configured Width / Height tolerances are OK.";
    case Status::Ng: {
      std::string labels;
      for (const auto& v : values) {
        // Two failing values give "Width and Height outside tolerance."; values that passed are
        // left out.
        if (!v.tolerance.configured || v.tolerance.status != Status::Ng) continue;
        if (!labels.empty()) labels += " and ";
        labels += v.label;
      }
      return labels + " outside tolerance.";
    }
    case Status::Error:
      // When several definitions are invalid, only the first one's text is shown.
      for (const auto& v : values)
        if (v.tolerance.configured && v.tolerance.status == Status::Error) return v.tolerance.message;
      return "Width / Height tolerance could not be evaluated.";
    default:
      break;
  }
  if (any_configured(values, Status::NotEvaluated)) return "Calibration is required to evaluate mm tolerance.";
  return quality_warning ? "Width / Height measured with a quality warning." : "Tolerance is not configured.";
}

}  // namespace orvanel::auto_measurement::tolerance
