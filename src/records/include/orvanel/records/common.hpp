#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>

#include "orvanel/json/mapping.hpp"

namespace orvanel {

// A list length or a count as u32; anything above 4294967295 is 4294967295.
constexpr std::uint32_t saturating_u32(std::size_t n) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  return n > kMax ? kMax : static_cast<std::uint32_t>(n);
}
// a + b, or 4294967295 when the sum does not fit.
constexpr std::uint32_t saturating_add_u32(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t s = a + b;
  return s < a ? std::numeric_limits<std::uint32_t>::max() : s;
}
// a + b, or 18446744073709551615 when the sum does not fit.
constexpr std::uint64_t saturating_add_u64(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t s = a + b;
  return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

// The error value of every command body and of the layers below it. The JSON
// key of `is_recoverable` is "recoverable" (the name of the constructor).
struct AppError {
  std::string code;
  std::string message;
  bool is_recoverable = false;

  // The user can remove the cause and run the operation again.
  static AppError recoverable(std::string code, std::string message) {
    return AppError{std::move(code), std::move(message), true};
  }
  // A fault that no input can fix.
  static AppError fatal(std::string code, std::string message) {
    return AppError{std::move(code), std::move(message), false};
  }

  bool operator==(const AppError&) const = default;
};

// Frame size in pixels.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// Axis-aligned rectangle of frame pixels: columns x .. x+width-1, rows
// y .. y+height-1, origin at the top-left pixel.
struct Roi {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Roi&) const = default;
};

// The rule of the single-ROI brightness check.
struct BrightnessInspectionSettings {
  std::uint8_t minimum_brightness = 0;
  std::uint8_t maximum_brightness = 0;
  double maximum_affected_percent = 0.0;
  bool operator==(const BrightnessInspectionSettings&) const = default;
};

}  // namespace orvanel

namespace orvanel::json {

template <>
struct Record<AppError> {
  static constexpr std::string_view name = "AppError";
  static constexpr auto fields = std::tuple{
      field("code", &AppError::code),
      field("message", &AppError::message),
      field("recoverable", &AppError::is_recoverable),
  };
};

template <>
struct Record<Size> {
  static constexpr std::string_view name = "Size";
  static constexpr auto fields = std::tuple{
      field("width", &Size::width),
      field("height", &Size::height),
  };
};

template <>
struct Record<Roi> {
  static constexpr std::string_view name = "Roi";
  static constexpr auto fields = std::tuple{
      field("x", &Roi::x),
      field("y", &Roi::y),
      field("width", &Roi::width),
      field("height", &Roi::height),
  };
};

template <>
struct Record<BrightnessInspectionSettings> {
  static constexpr std::string_view name = "BrightnessInspectionSettings";
  static constexpr auto fields = std::tuple{
      field("minimumBrightness", &BrightnessInspectionSettings::minimum_brightness),
      field("maximumBrightness", &BrightnessInspectionSettings::maximum_brightness),
      field("maximumAffectedPercent", &BrightnessInspectionSettings::maximum_affected_percent),
  };
};

}  // namespace orvanel::json

namespace orvanel {

// The application's version text: the system status reports it and a Recipe
// save writes it as the Recipe's software version.
inline constexpr std::string_view kAppVersion = "1.0.4";

}  // namespace orvanel
