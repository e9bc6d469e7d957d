#pragma once

// What the storage benchmarks share: an active Batch seeded with runs, and
// the calls one operation makes, counted on an unarmed fault-injecting file
// system.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "batch_repository_fixtures.hpp"
#include "fault_file_system.hpp"
#include "orvanel/app/batch_files.hpp"
#include "orvanel/domain/workflow.hpp"

namespace orvanel::test {

// An active Batch of `runs` runs of the Batch Recipe, its ledger written
// once at the end.
inline BatchSessionInfo seed_active(FileSystem& fs, const std::filesystem::path& root, const std::string& id,
                                    int runs, std::uint64_t started_at_ms) {
  auto repo = batch_files::FileBatchRepository::open(fs, root);
  auto session = repo.start(id, batch_recipe(), started_at_ms);
  if (!session) return {};
  BatchLedger ledger = *repo.active_ledger();
  for (int i = 0; i < runs; ++i) {
    ledger.runs.push_back(batch_run(*session, id + "-" + std::to_string(i)));
    (void)batch::add_workflow_run(ledger.session, ledger.runs.back());
  }
  (void)batch_files::persist_batch_ledger(fs, ledger);
  (void)batch_files::write_json_atomic(fs, root / "active_batch.json", ledger.session, "active_batch");
  return ledger.session;
}

// The fsyncs and write calls of the trace from `from` on, as counters; with
// `files`, also the files created and the bytes written.
inline void report_calls(benchmark::State& state, const FaultInjectingFileSystem& traced, std::size_t from = 0,
                         bool files = false) {
  std::size_t syncs = 0, writes = 0, created = 0, bytes = 0;
  for (std::size_t i = from; i < traced.trace().size(); ++i) {
    const auto& call = traced.trace()[i];
    if (call.primitive == Primitive::sync) ++syncs;
    if (call.primitive == Primitive::write) ++writes, bytes += call.bytes;
    if (call.primitive == Primitive::create_exclusive) ++created;
  }
  state.counters["fsyncs"] = static_cast<double>(syncs);
  state.counters["write_calls"] = static_cast<double>(writes);
  if (files) {
    state.counters["files"] = static_cast<double>(created);
    state.counters["bytes"] = static_cast<double>(bytes);
  }
}

}  // namespace orvanel::test
