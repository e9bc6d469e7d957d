#pragma once

// The smoke run of a benchmark program proves that it runs: with
// ORVANEL_BENCH_SMOKE set (as the test entries set it), each case runs once,
// at its smallest size and over its smallest fixture. Without it the cases
// run at every size, for as long as the benchmark library decides.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

namespace orvanel::bench {

inline bool smoke_run() {
  static const bool smoke = std::getenv("ORVANEL_BENCH_SMOKE") != nullptr;
  return smoke;
}

// `full` in a real run, `small` in a smoke run.
template <class N>
N fixture_size(N full, N small) {
  return smoke_run() ? small : full;
}

// A case without sizes: once in a smoke run; otherwise for at least
// `min_seconds` when given.
inline void once_when_smoke(benchmark::internal::Benchmark* b, double min_seconds = 0) {
  if (smoke_run()) {
    b->Iterations(1);
  } else if (min_seconds > 0) {
    b->MinTime(min_seconds);
  }
}

// The sizes of a case, the smallest first; a smoke run takes that one, once.
inline void sizes(benchmark::internal::Benchmark* b, std::initializer_list<std::int64_t> args,
                  double min_seconds = 0) {
  once_when_smoke(b, min_seconds);
  for (std::int64_t a : args) {
    b->Arg(a);
    if (smoke_run()) break;
  }
}

}  // namespace orvanel::bench
