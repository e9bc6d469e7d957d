/*
 * Turns two picked points and a known length into a millimetre-per-pixel scale, applies that scale
 * to five kinds of manual measurement, and rates how far a stored calibration can be relied on.
 * calibrate_measurement derives the scale, and evaluate_manual_measurement later reads it back
 * from its request, since nothing is kept between calls. Geometry is first checked against the
 * frame by the project validators, then std::visit picks the metrics helper for the shape.
 * Failures travel back as AppError values, while the quality rating has no error path and answers
 * Unknown when there is no usable scale.
 */
#include "orvanel/domain/measurement.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "orvanel/domain/format.hpp"
#include "orvanel/domain/project.hpp"
#include "orvanel/domain/text.hpp"

namespace orvanel::measurement {

namespace {

AppError error(const char* code, std::string message) { return AppError::recoverable(code, std::move(message)); }

// Converted to f64 before subtracting: the unsigned difference would wrap.
double distance(const ImagePoint& p, const ImagePoint& q) {
  return std::hypot(static_cast<double>(p.x) - static_cast<double>(q.x),
                    static_cast<double>(p.y) - static_cast<double>(q.y));
}

// A stored scale can be NaN, infinite, zero or negative, so having a calibration is not enough. A
// true result also means the optional may be dereferenced, which both callers rely on.
bool usable(const std::optional<CalibrationInfo>& calibration) {
  return calibration && std::isfinite(calibration->millimeters_per_pixel) && calibration->millimeters_per_pixel > 0.0;
}

bool all_finite(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Also returned when a usable scale is so large that a product overflows, so this code does not
// prove that the calibration was absent.
AppError calibration_required(const char* variant) {
  return error("measurement_calibration_required", fmt::format("Calibrate before measuring {} dimensions.", variant));
}

// The table is indexed by the variant's active alternative, so its order must follow the
// alternatives of ManualMeasurementGeometry. A new or moved shape needs the same change here, or
// messages name the wrong one.
const char* variant_name(const ManualMeasurementGeometry& geometry) {
  static constexpr const char* kNames[] = {"line", "rectangle", "angle", "circle", "polygon"};
  return kNames[geometry.index()];
}

// Each returns the metrics, or the variant's own error. `k` is the scale of a
// usable calibration (unused by the angle).
Expected<ManualMeasurementMetrics> line_metrics(const LineGeometry& g, double k) {
  ManualLineMetrics m;
  m.pixel_distance = distance(g.point2, g.point1);
  m.length_millimeters = k * m.pixel_distance;
  // With k = 1e308 and 20 pixels the product exceeds the range of a double and becomes infinite;
  // such a result is refused rather than returned.
  if (!all_finite({m.length_millimeters})) return fail(calibration_required("line"));
  return m;
}

Expected<ManualMeasurementMetrics> rectangle_metrics(const RectangleGeometry& g, double k) {
  ManualRectangleMetrics m;
  m.width_pixels = g.rect.width;
  m.height_pixels = g.rect.height;
  // Widened before multiplying: 70000 × 70000 is 4,900,000,000, which does not fit in 32 bits.
  m.area_pixels_squared = std::uint64_t{g.rect.width} * g.rect.height;
  m.width_millimeters = k * g.rect.width;
  m.height_millimeters = k * g.rect.height;
  m.area_millimeters_squared = m.width_millimeters * m.height_millimeters;
  if (!all_finite({m.width_millimeters, m.height_millimeters, m.area_millimeters_squared})) {
    return fail(calibration_required("rectangle"));
  }
  return m;
}

// Uses the dot product of the two arms running from the vertex. The result lies between 0 and 180
// degrees and has no direction, so swapping point_a and point_c changes nothing. With arms (10, 0)
// and (0, 10) the dot product is 0, acos gives half of pi, and the result is 90 degrees.
Expected<ManualMeasurementMetrics> angle_metrics(const AngleGeometry& g) {
  const double av = distance(g.point_a, g.vertex);
  const double cv = distance(g.point_c, g.vertex);
  // Whole-pixel points that passed the geometry check are a pixel apart or
  // more; the guard keeps the division defined whatever the caller passes.
  if (av < 1.0 || cv < 1.0) {
    return fail(error("measurement_angle_invalid", "Invalid angle measurement. Select three distinct points."));
  }
  const double ax = static_cast<double>(g.point_a.x) - g.vertex.x;
  const double ay = static_cast<double>(g.point_a.y) - g.vertex.y;
  const double cx = static_cast<double>(g.point_c.x) - g.vertex.x;
  const double cy = static_cast<double>(g.point_c.y) - g.vertex.y;
  // Rounding can push the quotient of nearly parallel arms slightly past 1 or -1, where acos would
  // return NaN; the clamp keeps it in the domain.
  const double c = std::clamp((ax * cx + ay * cy) / (av * cv), -1.0, 1.0);
  return ManualAngleMetrics{std::acos(c) * 57.29577951308232};
}

// Finds the one circle through three points from the closed formula for a circumcentre. For (0,
// 0), (4, 0) and (0, 4), d is 32, the centre is (64 / 32, 64 / 32) = (2, 2) and the radius is the
// square root of 8, about 2.83 pixels.
Expected<ManualMeasurementMetrics> circle_metrics(const CircleGeometry& g, double k) {
  const AppError distinct = error("measurement_circle_invalid", "Select three distinct points on the circle.");
  // Stricter than the geometry check, which refuses only equal points: (0, 0) and (1, 1) are about
  // 1.41 pixels apart, pass there and fail here.
  if (distance(g.point2, g.point1) < 2.0 || distance(g.point3, g.point2) < 2.0 || distance(g.point3, g.point1) < 2.0) {
    return fail(distinct);
  }
  const double x1 = g.point1.x, y1 = g.point1.y;
  const double x2 = g.point2.x, y2 = g.point2.y;
  const double x3 = g.point3.x, y3 = g.point3.y;
  // This is four times the signed area of the triangle, so it is zero when the points lie on a
  // line. It is the divisor for both centre coordinates and must be tested before they are
  // computed.
  const double d = 2.0 * (x1 * (y2 - y3) + x2 * (y3 - y1) + x3 * (y1 - y2));
  if (std::abs(d) < 1e-6) {
    return fail(error("measurement_circle_collinear",
                      "The selected circle points are collinear or too close to collinear."));
  }
  const double s1 = x1 * x1 + y1 * y1;
  const double s2 = x2 * x2 + y2 * y2;
  const double s3 = x3 * x3 + y3 * y3;
  const double cx = (s1 * (y2 - y3) + s2 * (y3 - y1) + s3 * (y1 - y2)) / d;
  const double cy = (s1 * (x3 - x2) + s2 * (x1 - x3) + s3 * (x2 - x1)) / d;
  const double r = std::hypot(x1 - cx, y1 - cy);
  // Nearly straight points can pass the test on d and still give a huge circle, so the radius is
  // also held between 1 and 1,000,000 pixels.
  if (!all_finite({cx, cy, r}) || r < 1.0 || r > 1000000.0) {
    return fail(error("measurement_circle_invalid", "Invalid circle measurement."));
  }
  ManualCircleMetrics m;
  m.center_x = cx;
  m.center_y = cy;
  m.radius_pixels = r;
  m.radius_millimeters = k * r;
  m.diameter_millimeters = 2.0 * m.radius_millimeters;
  m.circumference_millimeters = 2.0 * std::numbers::pi * m.radius_millimeters;
  m.area_millimeters_squared = std::numbers::pi * (m.radius_millimeters * m.radius_millimeters);
  if (!all_finite({m.radius_millimeters, m.diameter_millimeters, m.circumference_millimeters,
                   m.area_millimeters_squared})) {
    return fail(calibration_required("circle"));
  }
  return m;
}

// Walks the edges once, adding up their lengths and the shoelace cross products. For (0, 0), (4,
// 0), (4, 3) the cross products are 0, 12 and 0, so the area is 6 and the perimeter 4 + 3 + 5 =
// 12. The points must be in outline order, because they are joined as given.
Expected<ManualMeasurementMetrics> polygon_metrics(const PolygonGeometry& g, double k) {
  const auto& p = g.points;
  const std::size_t n = p.size();
  double perimeter = 0.0;
  double twice_area = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const ImagePoint& a = p[i];
    // The modulo joins the last point back to the first, so callers do not repeat the starting
    // point.
    const ImagePoint& b = p[(i + 1) % n];
    perimeter += distance(b, a);
    twice_area += static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x;
  }
  // The sum is negative for one winding direction and positive for the other; the absolute value
  // makes the order of travel irrelevant.
  const double area = std::abs(twice_area) * 0.5;
  // Half a square pixel is itself refused, so the triangle (0, 0), (1, 0), (0, 1) fails, as do
  // points on one line.
  if (area <= 0.5) return fail(error("measurement_polygon_invalid", "Invalid polygon measurement."));
  ManualPolygonMetrics m;
  m.point_count = saturating_u32(n);
  m.perimeter_pixels = perimeter;
  m.area_pixels_squared = area;
  m.perimeter_millimeters = k * perimeter;
  // An area scales with the square of k: at 0.5 mm per pixel, 6 square pixels become 1.5 square
  // millimetres.
  m.area_millimeters_squared = k * k * area;
  if (!all_finite({m.perimeter_millimeters, m.area_millimeters_squared})) return fail(calibration_required("polygon"));
  return m;
}

}  // namespace

// Divides the real length by the pixel length. Points (0, 0) and (30, 40) are 50 pixels apart, so
// a real distance of 25 mm gives 0.5 mm per pixel.
Expected<CalibrationInfo> calibrate_measurement(const CalibrationRequest& request) {
  if (!std::isfinite(request.real_distance_millimeters) || !(request.real_distance_millimeters > 0.0)) {
    return fail(error("calibration_real_distance_invalid", "Calibration distance must be finite and greater than zero."));
  }
  const double d = distance(request.point2, request.point1);
  if (d < 1.0) return fail(error("calibration_points_too_close", "Calibration points are too close."));
  CalibrationInfo calibration{request.point1,
                              request.point2,
                              request.real_distance_millimeters / d,
                              request.real_distance_millimeters,
                              d,
                              request.frame_size,
                              request.created_at_ms};
  // Runs on the finished value because it also tests the derived scale: a tiny real distance can
  // divide down to zero. It is also where points outside the frame are caught.
  if (auto r = project::validate_calibration(calibration, request.frame_size.width, request.frame_size.height); !r) {
    return fail(r.error());
  }
  return calibration;
}

Expected<ManualMeasurementResult> evaluate_manual_measurement(const ManualMeasurementEvaluationRequest& request) {
  const auto& definition = request.definition;
  if (text::is_blank(definition.id) || text::is_blank(definition.label)) {
    return fail(error("measurement_identity_invalid", "Measurement id and label are required."));
  }
  if (auto r = project::validate_measurement_geometry(definition.geometry, request.frame_size.width,
                                                      request.frame_size.height);
      !r) {
    return fail(r.error());
  }
  const bool is_angle = std::holds_alternative<AngleGeometry>(definition.geometry);
  // An angle does not depend on scale and is measured without calibration. For the other shapes
  // this test must precede the dereference below.
  if (!is_angle && !usable(request.calibration)) return fail(calibration_required(variant_name(definition.geometry)));
  const double k = is_angle ? 0.0 : request.calibration->millimeters_per_pixel;

  struct Visitor {
    double k;
    Expected<ManualMeasurementMetrics> operator()(const LineGeometry& g) const { return line_metrics(g, k); }
    Expected<ManualMeasurementMetrics> operator()(const RectangleGeometry& g) const { return rectangle_metrics(g, k); }
    Expected<ManualMeasurementMetrics> operator()(const AngleGeometry& g) const { return angle_metrics(g); }
    Expected<ManualMeasurementMetrics> operator()(const CircleGeometry& g) const { return circle_metrics(g, k); }
    Expected<ManualMeasurementMetrics> operator()(const PolygonGeometry& g) const { return polygon_metrics(g, k); }
  };
  auto metrics = std::visit(Visitor{k}, definition.geometry);
  if (!metrics) return fail(metrics.error());

  ManualMeasurementResult result;
  result.measurement_id = definition.id;
  result.label = definition.label;
  result.geometry = definition.geometry;
  result.metrics = std::move(*metrics);
  return result;
}

// Rates the length of the calibration line and whether the frame size still matches. With a
// matching frame, 80 pixels or more is Good, 40 up to 80 is Check and less is Poor. With a
// different or unknown frame size the best rating is Check, so a 100 pixel line drops from Good to
// Check.
CalibrationQualityInfo evaluate_calibration_quality(const std::optional<CalibrationInfo>& calibration,
                                                    const std::optional<Size>& current_frame_size) {
  CalibrationQualityInfo info;
  info.current_frame_size = current_frame_size;
  if (!usable(calibration)) {
    info.quality = CalibrationQualityLevel::Unknown;
    info.message = "Not calibrated.";
    info.reason = "Not calibrated.";
    return info;
  }
  // A pixel distance that is not finite tells nothing about the line: it is
  // rated as a short one and not reported.
  const double d = calibration->pixel_distance;
  const bool known = std::isfinite(d);
  const bool long_enough = known && d >= 40.0;
  info.pixel_distance = known ? std::optional<double>(d) : std::nullopt;
  info.millimeters_per_pixel = calibration->millimeters_per_pixel;
  info.saved_frame_size = calibration->frame_size;

  if (current_frame_size && *current_frame_size == calibration->frame_size) {
    info.is_frame_size_matched = true;
    if (known && d >= 80.0) {
      info.quality = CalibrationQualityLevel::Good;
      info.message = "Calibration is usable.";
      info.reason = "Calibration line length is good.";
    } else if (long_enough) {
      info.quality = CalibrationQualityLevel::Check;
      info.message = "Calibration should be checked.";
      info.reason = "Calibration line is short. A longer line is recommended.";
    } else {
      info.quality = CalibrationQualityLevel::Poor;
      info.message = "Calibration line is too short.";
      info.reason = "Calibration line is too short. Use a longer calibration line.";
    }
    return info;
  }
  info.quality = long_enough ? CalibrationQualityLevel::Check : CalibrationQualityLevel::Poor;
  if (current_frame_size) {
    info.message = "Frame size changed.";
    info.reason = "Frame size changed. Recheck calibration.";
  } else {
    info.message = "Calibration should be checked.";
    info.reason = "Frame size is not available. Recheck calibration if the camera setup changed.";
  }
  return info;
}

}  // namespace orvanel::measurement
