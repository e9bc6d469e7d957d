/*
 * Runs one registered operation named on the command line, or lists the names. The map of
 * operations is filled by static registrars, and main only looks names up in it. The name, the
 * frame count, the frame files and the JSON on standard input are checked in that order, and the
 * first failure ends the program with code 2 before the operation runs.
 */
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "registry.hpp"

namespace orvanel::domain_echo {

// The map is created on the first call, so registrars in other source files can use it whatever
// the order of static initialisation. A plain global could still be unconstructed at that point.
std::map<std::string, Operation, std::less<>>& registry() {
  static std::map<std::string, Operation, std::less<>> r;
  return r;
}

// Filled by main before the operation runs, so that stream_arguments_as() can read the raw text
// again.
std::string& argument_text() {
  static std::string text;
  return text;
}

namespace {

// Reads a binary PPM: P6, width, height and maxval 255 separated by white
// space (comments allowed), exactly one white-space byte, then the payload.
std::optional<Frame> read_ppm(const std::string& path, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot read " + path;
    return std::nullopt;
  }
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t pos = 0;
  auto skip_space = [&] {
    while (pos < data.size()) {
      if (std::isspace(static_cast<unsigned char>(data[pos]))) {
        ++pos;
      } else if (data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else {
        break;
      }
    }
  };
  // Stops after ten digits, enough for 4294967295, so the sum can't overflow 64 bits. A value such
  // as 9999999999 still fits and is refused by the caller's range check. Returns false if there is
  // no digit.
  auto number = [&](std::uint64_t& out) {
    skip_space();
    const std::size_t start = pos;
    out = 0;
    while (pos < data.size() && std::isdigit(static_cast<unsigned char>(data[pos])) && pos - start < 10) {
      out = out * 10 + static_cast<std::uint64_t>(data[pos] - '0');
      ++pos;
    }
    return pos > start;
  };
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t maxval = 0;
  if (data.compare(0, 2, "P6") != 0) {
    why = path + " is not a binary PPM (P6)";
    return std::nullopt;
  }
  pos = 2;
  if (!number(width) || !number(height) || !number(maxval) || width > UINT32_MAX || height > UINT32_MAX ||
      maxval != 255 || pos >= data.size() || !std::isspace(static_cast<unsigned char>(data[pos]))) {
    why = path + " has a malformed PPM header";
    return std::nullopt;
  }
  // Steps over one byte only: calling skip_space() here would also swallow leading pixel bytes
  // that happen to equal white space, such as 10 or 32.
  ++pos;
  Frame frame;
  frame.width = static_cast<std::uint32_t>(width);
  frame.height = static_cast<std::uint32_t>(height);
  frame.bytes.assign(data.begin() + static_cast<std::ptrdiff_t>(pos), data.end());
  return frame;
}

}  // namespace

}  // namespace orvanel::domain_echo

int main(int argc, char** argv) {
  using namespace orvanel::domain_echo;
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const auto& [name, op] : registry()) std::cout << name << '\n';
    return 0;
  }
  if (argc < 2) {
    std::cerr << "usage: domain_echo OPERATION [FRAME.ppm ...] < ARGUMENTS.json   (domain_echo --list)\n";
    return 2;
  }
  const auto it = registry().find(argv[1]);
  if (it == registry().end()) {
    std::cerr << "unknown operation " << argv[1] << '\n';
    return 2;
  }
  // argc is at least 2 here, so the subtraction can't go below zero before the cast.
  const std::size_t given = static_cast<std::size_t>(argc - 2);
  if (given != it->second.frame_count) {
    std::cerr << argv[1] << " takes " << it->second.frame_count << " frame(s), " << given << " given\n";
    return 2;
  }
  std::vector<Frame> frames;
  for (int i = 2; i < argc; ++i) {
    std::string why;
    auto frame = read_ppm(argv[i], why);
    if (!frame) {
      std::cerr << why << '\n';
      return 2;
    }
    frames.push_back(std::move(*frame));
  }
  std::string& input = argument_text();
  input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  auto arguments = orvanel::json::parse(input);
  if (!arguments) {
    std::cerr << "arguments: " << arguments.error().message << '\n';
    return 2;
  }
  const Outcome outcome = it->second.run(frames, *arguments);
  (outcome.code == 2 ? std::cerr : std::cout) << outcome.text << '\n';
  return outcome.code;
}
