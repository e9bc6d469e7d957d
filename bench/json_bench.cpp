// Writing and reading a large record tree in every form.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "mapping_fixtures.hpp"

namespace {
using namespace orvanel::json;
using namespace orvanel::json::fixture;

// Builds 2,000 sample records once and times turning them into text and back, both directly and
// through a value tree. The tree is made on first use; the readers first write it to text outside
// their timed loops.
std::vector<Sample> large_tree() {
  std::vector<Sample> samples;
  for (int i = 0; i < 2000; ++i) {
    Sample s;
    // Non-ASCII characters and quotes make the writers handle UTF-8 and escaping.
    s.id = "sample-" + std::to_string(i) + " \xE4\xB8\xAD \"quoted\"";
    s.count = static_cast<std::uint32_t>(i);
    s.mode = static_cast<Mode>(i % 4);
    // Mixes exact and endless fractions: i = 1, k = 1 gives 1.125 and -0.333...
    for (int k = 0; k < 20; ++k) s.points.push_back({i * 0.125 + k, -k / 3.0});
    if (i % 2) s.extra = Point{1e16 + i, 0.00025 * i};
    samples.push_back(std::move(s));
  }
  return samples;
}

const std::vector<Sample>& tree() {
  static const auto t = large_tree();
  return t;
}

void WriteCompact(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(write_compact(tree()));
}
void WritePretty(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(write_pretty(tree()));
}
void WriteValueTree(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(write_tree(tree()));
}
void ReadValueTree(benchmark::State& state) {
  const std::string text = write_compact(tree());
  for (auto _ : state) {
    auto v = parse(text);
    // The value is moved from, so every iteration has to parse again.
    benchmark::DoNotOptimize(read_tree<std::vector<Sample>>(std::move(*v)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
void ReadStream(benchmark::State& state) {
  // This text is pretty-printed while ReadValueTree reads compact text, so their byte rates refer
  // to different inputs.
  const std::string text = write_pretty(tree());
  for (auto _ : state) benchmark::DoNotOptimize(read_stream<std::vector<Sample>>(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(WriteCompact);
BENCHMARK(WritePretty);
BENCHMARK(WriteValueTree);
BENCHMARK(ReadValueTree);
BENCHMARK(ReadStream);

}  // namespace
