/*
 * Pairs plain structs with the descriptions the JSON engine reads them by. Specializations of
 * Record, Enum and VariantRecord bind keys and strings to members and values; the engine takes
 * names, defaults and error wording from them. The order of a fields tuple is also the order of
 * written keys and of elements in the array form, so moving an entry changes both. A member
 * initializer serves C++ code alone: what a missing key reads as is set by the field entry.
 */
#pragma once

// Small records declared only for the engine's own tests: every marking, an
// enumeration of two and of many strings, and a variant record.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvanel/json/mapping.hpp"

namespace orvanel::json::fixture {

// The defaulted comparison follows double rules: -0.0 equals 0.0, and a point holding NaN does not
// equal itself.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

enum class Mode { Inspection, Measurement, Mixed, Basic };
enum class Pair { Json, Csv };

struct Sample {
  std::string id;                        // required
  std::optional<std::uint32_t> count;    // optional
  std::string source = "MJPEG";          // defaulted "MJPEG"
  // A text without `mode` is refused in spite of this initializer, because its field entry gives
  // no default.
  Mode mode = Mode::Basic;               // required enumeration
  std::vector<Point> points;             // required list
  std::optional<Point> extra;            // optional, left out when empty, may end the array
  bool operator==(const Sample&) const = default;
};

// A default in first place cannot shorten the array form: `[]` is still refused for lack of
// `level`. The one in last place can, so three elements are enough and `flag` reads false.
struct LeadingDefault {
  std::string context;  // defaulted "", first
  std::uint8_t level = 0;
  std::int32_t offset = 0;
  bool flag = false;  // defaulted false, last
  bool operator==(const LeadingDefault&) const = default;
};

struct Line {
  Point start;
  Point end;
  bool operator==(const Line&) const = default;
};
struct Rect {
  Point corner;
  bool operator==(const Rect&) const = default;
};
struct Edge {
  double score = 0;
  std::optional<Point> first;  // left out when empty; its element is still required
  std::optional<Point> second;
  bool operator==(const Edge&) const = default;
};
struct Nothing {
  bool operator==(const Nothing&) const = default;
};
using Shape = std::variant<Line, Rect, Edge, Nothing>;

// Nests a variant record and a two-value enumeration inside an ordinary record, which shows whose
// error texts apply at which depth.
struct Holder {
  Shape shape;
  Pair format = Pair::Json;
  bool operator==(const Holder&) const = default;
};

// Keys of the sizes the stream reader compares in different ways.
struct KeySizes {
  // The member names say nothing about the keys; those are given in the Record specialization
  // below.
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
  std::uint32_t d = 0;
  std::uint32_t e = 0;
  bool operator==(const KeySizes&) const = default;
};

}  // namespace orvanel::json::fixture

namespace orvanel::json {

// Accepts both {"x":1,"y":2} and [1,2], and is written in the first form.
template <>
struct Record<fixture::Point> {
  static constexpr std::string_view name = "Point";
  static constexpr auto fields = std::tuple{
      field("x", &fixture::Point::x),
      field("y", &fixture::Point::y),
  };
};

template <>
struct Enum<fixture::Mode> {
  static constexpr std::string_view name = "Mode";
  // The first string is the JSON text, matched case-sensitively; the second is the name
  // variant_name() returns. Refusals list the JSON texts in this order.
  static constexpr std::array values = {
      EnumValue<fixture::Mode>{fixture::Mode::Inspection, "inspection", "Inspection"},
      EnumValue<fixture::Mode>{fixture::Mode::Measurement, "measurement", "Measurement"},
      EnumValue<fixture::Mode>{fixture::Mode::Mixed, "mixed", "Mixed"},
      EnumValue<fixture::Mode>{fixture::Mode::Basic, "basic", "Basic"},
  };
};

template <>
struct Enum<fixture::Pair> {
  static constexpr std::string_view name = "Pair";
  // With two values a refusal reads "expected `json` or `csv`" instead of "expected one of".
  static constexpr std::array values = {
      EnumValue<fixture::Pair>{fixture::Pair::Json, "json", "Json"},
      EnumValue<fixture::Pair>{fixture::Pair::Csv, "csv", "Csv"},
  };
};

template <>
struct Record<fixture::Sample> {
  static constexpr std::string_view name = "Sample";
  // The array form reports the first missing field that has no default. For ["a",null] that is
  // `mode` at index 3, as `sourceFormat` at index 2 can be filled in, so the error says length 3.
  // A null for `sourceFormat` is refused; its default covers absence alone.
  static constexpr auto fields = std::tuple{
      field("id", &fixture::Sample::id),
      field("count", &fixture::Sample::count),
      field("sourceFormat", &fixture::Sample::source, defaults_to("MJPEG")),
      field("mode", &fixture::Sample::mode),
      field("points", &fixture::Sample::points),
      field("extra", &fixture::Sample::extra, defaults_to()).omitted_when_empty(),
  };
};

template <>
struct Record<fixture::LeadingDefault> {
  static constexpr std::string_view name = "LeadingDefault";
  static constexpr auto fields = std::tuple{
      field("context", &fixture::LeadingDefault::context, defaults_to()),
      field("level", &fixture::LeadingDefault::level),
      field("offset", &fixture::LeadingDefault::offset),
      field("flag", &fixture::LeadingDefault::flag, defaults_to(false)),
  };
};

template <>
struct Record<fixture::KeySizes> {
  static constexpr std::string_view name = "KeySizes";
  // The keys are 1, 13, 14, 29 and 30 bytes long. Renaming one to another length would lose the
  // size it is there to test.
  static constexpr auto fields = std::tuple{
      field("k", &fixture::KeySizes::a),
      field("thirteen_char", &fixture::KeySizes::b),
      field("fourteen_chars", &fixture::KeySizes::c),
      field("twenty_nine_characters_key_xy", &fixture::KeySizes::d),
      field("thirty_characters_in_this_key_", &fixture::KeySizes::e),
  };
};

template <>
struct VariantRecord<fixture::Shape> {
  static constexpr std::string_view name = "Shape";
  // The first string is the value of the `type` tag, the second the name in errors such as
  // Shape::Edge. In the array form the tag is the first element and is not counted in reported
  // lengths. Edge's optional points have no defaults_to, so {"type":"edge","score":1} reads but
  // ["edge",1] is refused with length 1.
  static constexpr auto alternatives = std::tuple{
      alternative<fixture::Line>("line", "Line",
                                 std::tuple{field("start", &fixture::Line::start), field("end", &fixture::Line::end)}),
      alternative<fixture::Rect>("rect", "Rect", std::tuple{field("corner", &fixture::Rect::corner)}),
      alternative<fixture::Edge>("edge", "Edge",
                                 std::tuple{field("score", &fixture::Edge::score),
                                            field("first", &fixture::Edge::first).omitted_when_empty(),
                                            field("second", &fixture::Edge::second).omitted_when_empty()}),
      alternative<fixture::Nothing>("none", "Nothing", std::tuple{}),
  };
};

template <>
struct Record<fixture::Holder> {
  static constexpr std::string_view name = "Holder";
  // Neither entry has a default, so both are required.
  static constexpr auto fields = std::tuple{
      field("shape", &fixture::Holder::shape),
      field("format", &fixture::Holder::format),
  };
};

}  // namespace orvanel::json
