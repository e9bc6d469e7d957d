#pragma once

// domain_echo: runs one domain operation on files. The arguments come on
// standard input as JSON, read as a command argument is (parsed to a value
// tree, then the record's value-tree reader); frames come as binary PPM files.
// Each domain module registers its operations in domain_echo/<module>.cpp
// with ORV_DOMAIN_OP.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "orvanel/domain/expected.hpp"
#include "orvanel/json/mapping.hpp"

namespace orvanel::domain_echo {

struct Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;  // every byte after the header, as many as the file has

  std::span<const std::uint8_t> span() const { return bytes; }
};

// What an operation printed and its exit code: 0 success, 1 an AppError, 2 a
// usage fault (the text then goes to standard error).
struct Outcome {
  int code = 0;
  std::string text;
};

using OperationFn = std::function<Outcome(const std::vector<Frame>& frames, const json::Value& arguments)>;

struct Operation {
  std::size_t frame_count = 0;
  OperationFn run;
};

std::map<std::string, Operation, std::less<>>& registry();

// The argument text exactly as it came on standard input.
std::string& argument_text();

struct Registrar {
  Registrar(std::string name, std::size_t frame_count, OperationFn run) {
    registry().emplace(std::move(name), Operation{frame_count, std::move(run)});
  }
};

template <class T>
std::string compact(const T& value) {
  if constexpr (json::offers<T>(json::kWriteCompact)) {
    return json::write_compact(value);
  } else {
    return json::testing::compact_text(value);
  }
}

// Reads the argument record, or returns the usage outcome.
template <class T>
std::expected<T, Outcome> arguments_as(const json::Value& arguments) {
  auto read = json::read_tree<T>(arguments);
  if (!read) return std::unexpected(Outcome{2, "arguments: " + read.error().message});
  return std::move(*read);
}

// Reads a record the system reads only from its own files with the streaming
// reader, as those files are read (a repeated key is refused with its
// position), or returns the usage outcome.
template <class T>
std::expected<T, Outcome> stream_arguments_as() {
  auto read = json::read_stream<T>(argument_text());
  if (!read) return std::unexpected(Outcome{2, "arguments: " + read.error().message});
  return std::move(*read);
}

template <class T>
Outcome success(const T& value) {
  return Outcome{0, compact(value)};
}

template <class T>
Outcome result(const Expected<T>& r) {
  if (!r) return Outcome{1, compact(r.error())};
  if constexpr (std::is_void_v<T>) {
    return Outcome{0, "null"};
  } else {
    return success(*r);
  }
}

}  // namespace orvanel::domain_echo

#define ORV_DOMAIN_OP_CAT_(a, b) a##b
#define ORV_DOMAIN_OP_CAT(a, b) ORV_DOMAIN_OP_CAT_(a, b)
// ORV_DOMAIN_OP(name, frame_count, fn): fn(frames, arguments) -> Outcome.
#define ORV_DOMAIN_OP(NAME, FRAMES, FN) \
  static const ::orvanel::domain_echo::Registrar ORV_DOMAIN_OP_CAT(orv_domain_op_, __COUNTER__)(NAME, FRAMES, FN)
