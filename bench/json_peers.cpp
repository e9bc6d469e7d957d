// The JSON layer against general-purpose C++ JSON libraries on one document:
// 400 copies of a full workflow run result in one array (about 10 MB). Every
// row reports bytes per second; the summary printed after the run gives each
// row of this project as a ratio to the peer it is compared with, so the
// ratios come from one process and one run.
//
// Readers count the bytes of the document; writers count the bytes they
// produce.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvanel/json/mapping.hpp"
#include "orvanel/records/workflow.hpp"

namespace {

namespace json = orvanel::json;
using Results = std::vector<orvanel::WorkflowRunResult>;

// Compares this project's JSON reading and writing with three other libraries on a single shared
// document. A stored run result is repeated into one large array, from which typed records and a
// value tree are built once and kept as input for the writers. Each benchmark sets a byte count,
// from which the library derives a rate; a custom reporter collects those rates by function name
// while the rows are printed. When all benchmarks are done, the summary looks the names up again
// and prints speeds and ratios as a table.
constexpr int kCopies = 400;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Thrown while document() builds its static, so it reaches main through records(), which catches
  // it and exits with 1.
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string& document() {
  static const std::string doc = [] {
    const std::string one = read_file(std::string(ORVANEL_GOLDEN_DIR) + "/workflow/run_result_full.pretty.json");
    std::string d = "[\n";
    for (int i = 0; i < kCopies; ++i) {
      // Commas go between copies only, since JSON does not allow one before the closing bracket.
      if (i > 0) d += ",\n";
      d += one;
    }
    d += "\n]";
    return d;
  }();
  return doc;
}

// The input of the record writers. It is read by the reader under test, so a document that the
// reader refuses stops the program before anything is measured.
const Results& records() {
  static const Results r = [] {
    auto v = json::read_stream<Results>(document());
    if (!v) throw std::runtime_error("the document does not read: " + v.error().message);
    // *v is not a plain local variable, so a bare return would copy all 400 results; the move
    // hands them over.
    return std::move(*v);
  }();
  return r;
}

const json::Value& tree() {
  static const json::Value t = [] {
    auto v = json::parse(document());
    if (!v) throw std::runtime_error("the document does not parse: " + v.error().message);
    return std::move(*v);
  }();
  return t;
}

void count_bytes(benchmark::State& state, std::size_t bytes) {
  // Both factors are widened to 64 bits before multiplying, because ten megabytes times a few
  // hundred iterations would overflow 32 bits.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

// ---- this project ----

void Orvanel_TreeParse(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::parse(document());
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
  count_bytes(state, document().size());
}

void Orvanel_StreamReadBytes(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::read_stream<Results>(document());
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
  count_bytes(state, document().size());
}

void Orvanel_StreamReadFile(benchmark::State& state) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr || std::fwrite(document().data(), 1, document().size(), f) != document().size()) {
    state.SkipWithError("cannot write the temporary file");
    return;
  }
  for (auto _ : state) {
    // The previous read left the position at the end, so without this the next iteration would
    // find no data. It also provides the repositioning that C requires between writing to a stream
    // and reading from it, which the first iteration needs.
    std::rewind(f);
    auto v = json::read_stream<Results>(f);
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
  std::fclose(f);
  count_bytes(state, document().size());
}

void Orvanel_WriteCompactRecords(benchmark::State& state) {
  // Set in the loop and used after it. The input never changes, so the length of the last output
  // holds for every iteration.
  std::size_t n = 0;
  for (auto _ : state) {
    std::string out = json::write_compact(records());
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  count_bytes(state, n);
}

void Orvanel_WritePrettyRecords(benchmark::State& state) {
  std::size_t n = 0;
  for (auto _ : state) {
    std::string out = json::write_pretty(records());
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  count_bytes(state, n);
}

void Orvanel_WriteCompactTree(benchmark::State& state) {
  std::size_t n = 0;
  for (auto _ : state) {
    // Starts from the generic tree instead of the typed records, which makes this the closer match
    // to the peers, whose writers also walk a parsed document.
    std::string out = json::to_compact(tree());
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  count_bytes(state, n);
}

void Orvanel_WritePrettyTree(benchmark::State& state) {
  std::size_t n = 0;
  for (auto _ : state) {
    std::string out = json::to_pretty(tree());
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  count_bytes(state, n);
}

// ---- RapidJSON ----

void RapidJSON_Parse(benchmark::State& state) {
  for (auto _ : state) {
    // A new Document per iteration, so allocating and freeing its memory is part of the measured
    // time.
    rapidjson::Document d;
    d.Parse(document().data(), document().size());
    if (d.HasParseError()) state.SkipWithError("RapidJSON refused the document");
    benchmark::DoNotOptimize(d);
  }
  count_bytes(state, document().size());
}

// One body serves both RapidJSON writers. The document is parsed before the loop, so only the
// output is timed.
template <class W>
void rapidjson_write(benchmark::State& state) {
  rapidjson::Document d;
  d.Parse(document().data(), document().size());
  std::size_t n = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buf;
    W w(buf);
    // PrettyWriter has SetIndent and Writer does not, so the compiler drops the call for the
    // compact case. Two spaces match the indent given to nlohmann.
    if constexpr (requires { w.SetIndent(' ', 2); }) w.SetIndent(' ', 2);
    // Accept walks the document and sends each value to the writer as an event, which appends its
    // text to the buffer.
    d.Accept(w);
    n = buf.GetSize();
    benchmark::DoNotOptimize(buf.GetString());
  }
  count_bytes(state, n);
}
void RapidJSON_WriteCompact(benchmark::State& state) {
  rapidjson_write<rapidjson::Writer<rapidjson::StringBuffer>>(state);
}
void RapidJSON_WritePretty(benchmark::State& state) {
  rapidjson_write<rapidjson::PrettyWriter<rapidjson::StringBuffer>>(state);
}

// ---- simdjson (DOM) ----

void Simdjson_Parse(benchmark::State& state) {
  // simdjson reads some bytes past the end of its input, so it needs a padded copy. That copy is
  // made once and is not in the measured time.
  const simdjson::padded_string padded(document());
  // The parser lives across iterations and reuses its buffers, which is how simdjson is meant to
  // be used; the other parsers build a new document each time. The element refers to memory in the
  // parser and is valid only until the next parse.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element e;
    if (parser.parse(padded).get(e) != simdjson::SUCCESS) state.SkipWithError("simdjson refused the document");
    benchmark::DoNotOptimize(e);
  }
  count_bytes(state, document().size());
}

// ---- nlohmann-json ----

void Nlohmann_Parse(benchmark::State& state) {
  for (auto _ : state) {
    // By default this parse reports errors by throwing, so there is no status to test here.
    auto j = nlohmann::json::parse(document());
    benchmark::DoNotOptimize(j);
  }
  count_bytes(state, document().size());
}

// A negative indent makes dump write everything on one line; 0 or more starts new lines with that
// many spaces per level.
void nlohmann_write(benchmark::State& state, int indent) {
  const auto j = nlohmann::json::parse(document());
  std::size_t n = 0;
  for (auto _ : state) {
    std::string out = j.dump(indent);
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  count_bytes(state, n);
}
void Nlohmann_WriteCompact(benchmark::State& state) { nlohmann_write(state, -1); }
void Nlohmann_WritePretty(benchmark::State& state) { nlohmann_write(state, 2); }

// Collects bytes per second of every row (the median when repeated).
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // A failed benchmark has no usable rate; leaving it out makes the summary show a gap instead
      // of a wrong number.
      if (r.error_occurred) continue;
      const auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      // With repetitions the library also reports mean, standard deviation and others. Of these
      // aggregates only the median is kept, while plain runs pass through.
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      auto& slot = rates_[r.run_name.function_name];
      // A median always replaces what is stored, and a plain run does so only while no median is
      // there. Repetitions at 100, 110 and 105 MB/s leave 105, the last, and the median that
      // follows stores 105 as final. Without repetitions the single run stays.
      if (median || !slot.median) slot = {it->second.value, median};
    }
  }
  // Returns 0 for a name that has no rate, for example when a filter left that benchmark out. The
  // summary treats 0 as missing.
  double rate(const std::string& name) const {
    const auto it = rates_.find(name);
    return it == rates_.end() ? 0.0 : it->second.value;
  }

 private:
  struct Rate {
    double value = 0.0;
    bool median = false;
  };
  std::map<std::string, Rate> rates_;
};

void print_summary(const Collector& c) {
  struct Row {
    const char* operation;
    const char* ours;
    const char* rapidjson;
    const char* simdjson;
    const char* nlohmann;
  };
  // These strings must equal the function names of the benchmarks exactly, as they are the keys of
  // the collector. A misspelt name compiles and simply shows as having no rate. The typed readers
  // are set against the peers' plain parses, and simdjson has no entry for writing.
  const Row rows[] = {
      {"parse to a value tree", "Orvanel_TreeParse", "RapidJSON_Parse", "Simdjson_Parse", "Nlohmann_Parse"},
      {"typed stream read (bytes)", "Orvanel_StreamReadBytes", "RapidJSON_Parse", "Simdjson_Parse",
       "Nlohmann_Parse"},
      {"typed stream read (FILE*)", "Orvanel_StreamReadFile", "RapidJSON_Parse", "Simdjson_Parse", "Nlohmann_Parse"},
      {"compact write (records)", "Orvanel_WriteCompactRecords", "RapidJSON_WriteCompact", nullptr,
       "Nlohmann_WriteCompact"},
      {"compact write (tree)", "Orvanel_WriteCompactTree", "RapidJSON_WriteCompact", nullptr,
       "Nlohmann_WriteCompact"},
      {"pretty write (records)", "Orvanel_WritePrettyRecords", "RapidJSON_WritePretty", nullptr,
       "Nlohmann_WritePretty"},
      {"pretty write (tree)", "Orvanel_WritePrettyTree", "RapidJSON_WritePretty", nullptr, "Nlohmann_WritePretty"},
  };
  auto mbs = [&](const char* name) -> std::string {
    // A dash means that there is nothing to compare, a question mark that the benchmark exists but
    // gave no rate.
    if (name == nullptr) return "-";
    const double r = c.rate(name);
    if (r <= 0.0) return "?";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f MB/s", r / 1e6);
    return buf;
  };
  auto ratio = [&](const char* ours, const char* peer) -> std::string {
    // Also protects the division: a peer without a rate gives a dash. If only our own rate is
    // missing, the result is 0.00x. With 600 MB/s against 400 MB/s it prints 1.50x, so above 1
    // means this project is faster.
    if (peer == nullptr || c.rate(peer) <= 0.0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fx", c.rate(ours) / c.rate(peer));
    return buf;
  };
  std::printf("\ndocument: %zu bytes (%d run results)\n", document().size(), kCopies);
  std::printf("| operation | this project | RapidJSON | simdjson | nlohmann | vs RapidJSON | vs simdjson |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", r.operation, mbs(r.ours).c_str(), mbs(r.rapidjson).c_str(),
                mbs(r.simdjson).c_str(), mbs(r.nlohmann).c_str(), ratio(r.ours, r.rapidjson).c_str(),
                ratio(r.ours, r.simdjson).c_str());
  }
}

}  // namespace

BENCHMARK(Orvanel_TreeParse)->Unit(benchmark::kMillisecond);
BENCHMARK(Orvanel_StreamReadBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(Orvanel_StreamReadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(Orvanel_WriteCompactRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(Orvanel_WritePrettyRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(Orvanel_WriteCompactTree)->Unit(benchmark::kMillisecond);
BENCHMARK(Orvanel_WritePrettyTree)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJSON_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJSON_WriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJSON_WritePretty)->Unit(benchmark::kMillisecond);
BENCHMARK(Simdjson_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(Nlohmann_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(Nlohmann_WriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(Nlohmann_WritePretty)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Takes the library's own flags out of argv, so whatever the next check still finds is an
  // unknown argument.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Builds the document, the records and the tree before any timing. A missing or unreadable input
  // then ends in a message and exit code 1, and no benchmark pays for the setup in its first
  // iteration.
  try {
    (void)records();
    (void)tree();
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  Collector collector;
  // Passing a reporter replaces the default console output, which is why Collector calls its base
  // class to print the rows.
  benchmark::RunSpecifiedBenchmarks(&collector);
  print_summary(collector);
  benchmark::Shutdown();
  return 0;
}
