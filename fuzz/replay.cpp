// Runs inputs through a fuzz target's entry point without libFuzzer, so the
// kept inputs and the seeds run under CTest with every compiler.
//
//   fuzz_NAME_replay PATH...
//       each file as one input (a folder: its files in name order; names
//       starting with "." are passed over)
//   fuzz_NAME_replay --documents PATH...
//       each file as a document: a target that picks a record type by the
//       first byte gets it once for every type
//   fuzz_NAME_replay --write-seeds OUT PATH...
//       writes those document inputs to the folder OUT instead of running them

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Defined by targets that pick a record type by the first byte.
extern "C" __attribute__((weak)) std::size_t orvanel_fuzz_kinds();

namespace {
namespace fs = std::filesystem;

std::vector<fs::path> files_of(const std::vector<std::string>& paths) {
  std::vector<fs::path> out;
  for (const std::string& p : paths) {
    if (!fs::is_directory(p)) {
      out.emplace_back(p);
      continue;
    }
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(p)) {
      if (e.is_regular_file() && !e.path().filename().string().starts_with('.')) found.push_back(e.path());
    }
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool documents = false;
  std::string seeds_out;
  if (!args.empty() && args[0] == "--documents") {
    documents = true;
    args.erase(args.begin());
  } else if (args.size() >= 2 && args[0] == "--write-seeds") {
    documents = true;
    seeds_out = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) {
    std::fprintf(stderr, "usage: %s [--documents | --write-seeds OUT] PATH...\n", argv[0]);
    return 2;
  }
  const std::size_t kinds = documents && orvanel_fuzz_kinds ? orvanel_fuzz_kinds() : 0;
  if (!seeds_out.empty()) fs::create_directories(seeds_out);

  std::size_t count = 0;
  for (const fs::path& file : files_of(args)) {
    std::string bytes;
    if (!read_file(file, bytes)) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      return 1;
    }
    std::vector<std::string> inputs;
    if (kinds == 0) {
      inputs.push_back(std::move(bytes));
    } else {
      for (std::size_t k = 0; k < kinds; ++k) inputs.push_back(static_cast<char>(k) + bytes);
    }
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      const std::string& input = inputs[k];
      if (!seeds_out.empty()) {
        const std::string name = std::to_string(count) + "_" + file.filename().string();
        std::ofstream(fs::path(seeds_out) / name, std::ios::binary) << input;
      } else {
        std::fprintf(stderr, "%s%s\n", file.c_str(), kinds ? (" as kind " + std::to_string(k)).c_str() : "");
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
      }
      ++count;
    }
  }
  std::fprintf(stderr, "%zu inputs %s\n", count, seeds_out.empty() ? "replayed" : "written");
  return 0;
}
