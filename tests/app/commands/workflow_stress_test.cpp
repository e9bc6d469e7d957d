// Several workflow runs interleaved with the Batch, settling, history, Recipe,
// job report and camera commands, while the frame source changes between the
// steps of the runs, bounded in rounds and time. Runs under ThreadSanitizer
// too. Every request must get one answer, every run must end committed once
// or refused, and the files must agree with the answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "operation_lock_trace.hpp"
#include "orvanel/app/commands/workflow.hpp"
#include "orvanel/application/uuid.hpp"
#include "orvanel/records/batch.hpp"
#include "reply_records.hpp"
#include "workflow_fixture.hpp"

namespace orvanel::testing {
namespace {

namespace fs = std::filesystem;
using commands::JsonReply;
using commands::Reply;
using commands::workflow::testing::RunHooks;
using commands::workflow::testing::RunPoint;
using commands::workflow::testing::ScopedRunHooks;
using namespace std::chrono_literals;

struct Sent {
  std::string command;
  std::string operation_id;  // run_workflow only: the id asked for
  PendingReply reply;
};

// The codes each command may be refused with here: the frame source changes
// between the steps of a run, a run left past its start boundary blocks the
// next one and the Batch transitions until it is reconciled, and a camera
// just started has no frame yet. (A run on the scripted camera's small frames
// commits with an error status.)
const std::map<std::string, std::set<std::string>, std::less<>> kRefusals = {
    {"run_workflow",
     {"frame_source_changed", "workflow_operation_outcome_ambiguous", "camera_frame_pending"}},
    {"start_batch", {"batch_already_active", "workflow_operation_blocks_batch_transition", "frame_source_changed"}},
    {"end_batch", {"workflow_operation_blocks_batch_transition"}},
    {"get_batch_workspace", {}},
    {"open_batch_output", {}},
    {"open_batch_run_output", {"batch_run_not_found"}},
    {"acknowledge_workflow_operation", {"workflow_operation_acknowledgement_ambiguous"}},
    {"reconcile_workflow_operation", {"workflow_operation_reconciliation_not_found"}},
    {"list_workflow_run_history", {}},
    {"save_recipe", {"frame_source_changed"}},
    {"export_job_report", {}},
    {"start_camera", {}},
    {"set_camera_control", {"camera_control_batch_active", "camera_not_running"}},
    {"use_synthetic_source", {}},
};

class WorkflowStress : public WorkflowCommands {
 public:
  std::string fresh_id() { return Uuid::random_v4().hyphenated(); }

  std::string batch_body() const {
    return R"({"request":{"recipe":)" + json::write_compact(recipe_) + "}}";
  }
  std::string save_body() const {
    RecipeDraft draft = recipe_.draft;
    draft.name = "Stress copy";
    return R"({"request":{"recipeId":null,"expectedRevision":null,"draft":)" + json::write_compact(draft) + "}}";
  }
  static std::string job_body(std::size_t round) {
    return R"({"request":{"projectName":"Stress","frameSource":"Synthetic camera","manualMeasurementResults":[],)"
           R"("workflowResult":{"runId":"run-)" +
           std::to_string(round) +
           R"(","recipeName":"Part check","overallStatus":"passed","outputFolder":"out","reportId":null},)"
           R"("includePdf":false,"includeCsv":true}})";
  }
  static std::string open_body(const std::string& batch_id, const std::optional<std::string>& run_id) {
    std::string body = R"({"batchId":)" + json_text(batch_id);
    if (run_id) body += R"(,"runId":)" + json_text(*run_id);
    return body + "}";
  }

  // The Batch every folder under the Batches root holds.
  std::vector<BatchSessionInfo> stored_batches() {
    std::vector<BatchSessionInfo> batches;
    const auto repository = runtime::mutex_lock(*state().batch_repository);
    for (const auto& entry : fs::directory_iterator(harness_.folders().batches)) {
      if (!entry.is_directory()) continue;
      auto loaded = repository->load_batch(entry.path().filename().string());
      EXPECT_TRUE(loaded) << entry.path() << ": " << (loaded ? "" : loaded.error().message);
      if (loaded) batches.push_back(std::move(*loaded));
    }
    return batches;
  }
};

TEST_F(WorkflowStress, InterleavedRunsEndCommittedOnceOrRefusedAndTheFilesAgree) {
  FaultRecordingTrace trace;
  tasks::testing::ScopedHooks installed(trace);
  // Now and then, at a point of a run that moves along the steps, the frame
  // source changes under the run.
  std::atomic<unsigned> points{0};
  RunHooks run_hooks;
  run_hooks.at = [&](RunPoint) {
    if (points.fetch_add(1) % 23 == 11) {
      runtime::select_frame_source_shared(*state().active_source, *state().preview_evidence,
                                          FrameSourceKind::Synthetic);
    }
  };
  ScopedRunHooks installed_run_hooks(run_hooks);
  harness_.fake_camera()->frame_width = 40;
  harness_.fake_camera()->frame_height = 20;
  harness_.fake_camera()->frame_delay = 1ms;

  std::mt19937 random(20261219);
  std::vector<Sent> sent;
  // What earlier rounds answered, for the requests of later ones.
  std::string known_batch = record_of<BatchSessionInfo>(harness_.invoke("start_batch", batch_body())).batch_id;
  std::optional<std::string> known_batch_run;
  const auto deadline = std::chrono::steady_clock::now() + 100s;
  constexpr std::size_t kRounds = 12;
  for (std::size_t round = 0; round < kRounds; ++round) {
    std::vector<std::pair<std::string, std::string>> requests = {
        {"run_workflow", fresh_id()},
        {"run_workflow", fresh_id()},
        {"run_workflow", fresh_id()},
        {round % 2 == 0 ? "end_batch" : "start_batch", ""},
        {"get_batch_workspace", ""},
        {"open_batch_output", ""},
        {"open_batch_run_output", ""},
        {"acknowledge_workflow_operation", fresh_id()},
        {"acknowledge_workflow_operation", fresh_id()},
        {"reconcile_workflow_operation", fresh_id()},
        {"list_workflow_run_history", ""},
        {"save_recipe", ""},
        {"export_job_report", ""},
        {round % 3 == 0 ? "start_camera" : round % 3 == 1 ? "set_camera_control" : "use_synthetic_source", ""},
    };
    std::shuffle(requests.begin(), requests.end(), random);
    const std::size_t first = sent.size();
    for (const auto& [name, id] : requests) {
      std::string body = "{}";
      if (name == "run_workflow" || name == "acknowledge_workflow_operation" ||
          name == "reconcile_workflow_operation") {
        body = request_of(id, recipe_);
      } else if (name == "start_batch") {
        body = batch_body();
      } else if (name == "open_batch_output") {
        body = open_body(known_batch, std::nullopt);
      } else if (name == "open_batch_run_output") {
        body = open_body(known_batch, known_batch_run.value_or("none"));
      } else if (name == "save_recipe") {
        body = save_body();
      } else if (name == "export_job_report") {
        body = job_body(round);
      } else if (name == "start_camera") {
        body = R"({"request":{"cameraId":"fake:0","width":40,"height":20,"fps":30}})";
      } else if (name == "set_camera_control") {
        body = R"({"update":{"id":"software:flip","value":1}})";
      }
      sent.push_back({name, name == "run_workflow" ? id : "", harness_.start(name, body)});
      ASSERT_TRUE(sent.back().reply.handled()) << name;
      harness_.main_thread().run_pending();
    }
    for (std::size_t i = first; i < sent.size(); ++i) {
      Sent& s = sent[i];
      const auto left = deadline - std::chrono::steady_clock::now();
      ASSERT_GT(left.count(), 0) << "watchdog: no end within the bound";
      ASSERT_TRUE(s.reply.wait(left).has_value()) << s.command << " got no answer: a deadlock?";
      const Reply& reply = s.reply.reply();
      if (const auto* error = std::get_if<AppError>(&reply)) {
        EXPECT_TRUE(kRefusals.at(s.command).contains(error->code))
            << s.command << ": " << ::testing::PrintToString(reply);
        EXPECT_TRUE(error->is_recoverable) << s.command << ": " << ::testing::PrintToString(reply);
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<JsonReply>(reply)) << s.command << ": " << ::testing::PrintToString(reply);
      if (s.command == "start_batch") {
        known_batch = record_of<BatchSessionInfo>(reply).batch_id;
        known_batch_run.reset();
      }
      if (s.command == "run_workflow") {
        const WorkflowRunResult run = result_of(reply);
        if (run.active_batch_id && run.active_batch_id == known_batch) known_batch_run = run.run_id;
      }
    }
  }
  // Every request got exactly one answer: nothing more comes, and the reply
  // channel reported no second one.
  EXPECT_EQ(harness_.main_thread().run_pending(), 0u);
  EXPECT_EQ(trace.faults(), std::vector<std::string>{});
  EXPECT_FALSE(state().operation_lock->locked());

  // The operation lock had one holder at a time, each released by itself.
  const std::vector<std::string> events = trace.take();
  ASSERT_EQ(events.size() % 2, 0u);
  for (std::size_t i = 0; i < events.size(); i += 2) {
    ASSERT_TRUE(events[i].starts_with("acquire ")) << events[i];
    EXPECT_EQ(events[i + 1], "release " + events[i].substr(8)) << i;
  }

  // The runs: each answered result is its operation's stored one; the ids
  // asked for that were refused were never committed.
  std::map<std::string, std::string> committed;  // operation id -> answer
  std::set<std::string> refused;
  for (const Sent& s : sent) {
    if (s.command != "run_workflow") continue;
    if (std::holds_alternative<AppError>(s.reply.reply())) {
      refused.insert(s.operation_id);
      continue;
    }
    const std::string answer = json_of(s.reply.reply());
    const WorkflowRunResult run = result_of(s.reply.reply());
    const auto [at, added] = committed.emplace(run.operation_id, answer);
    EXPECT_EQ(at->second, answer) << "two answers for " << run.operation_id;
  }
  ASSERT_FALSE(committed.empty()) << "no run committed: the stress tested nothing";
  ASSERT_FALSE(refused.empty()) << "no run refused: the frame source changes reached nothing";
  EXPECT_FALSE(journal_pending());

  const std::vector<WorkflowRunHistoryItem> listed = history();
  const std::vector<fs::path> folders = run_folders();
  const std::vector<BatchSessionInfo> batches = stored_batches();
  std::map<std::string, std::size_t> history_entries;
  for (const WorkflowRunHistoryItem& item : listed) ++history_entries[item.run_id];
  EXPECT_EQ(listed.size(), committed.size());
  for (const auto& [id, answer] : committed) {
    SCOPED_TRACE(id);
    const auto stored = stored_result(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(json::write_compact(*stored), answer);
    EXPECT_EQ(history_entries[id], 1u);
    EXPECT_EQ(std::count(folders.begin(), folders.end(), root() / wo::run_folder_name(stored->started_at_ms, id)), 1);
    for (const BatchSessionInfo& batch : batches) {
      const auto entries = std::count_if(batch.run_items.begin(), batch.run_items.end(),
                                         [&](const BatchRunItem& item) { return item.run_id == id; });
      EXPECT_EQ(entries, stored->active_batch_id == batch.batch_id ? 1 : 0) << batch.batch_id;
    }
  }
  for (const std::string& id : refused) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(committed.contains(id));
    EXPECT_EQ(history_entries.count(id), 0u);
    for (const BatchSessionInfo& batch : batches) {
      for (const BatchRunItem& item : batch.run_items) EXPECT_NE(item.run_id, id) << batch.batch_id;
    }
  }

  // Every folder answered as shown was opened once, and nothing else.
  std::size_t shown = 0;
  for (const Sent& s : sent) {
    if (s.command.starts_with("open_")) shown += std::holds_alternative<JsonReply>(s.reply.reply()) ? 1 : 0;
  }
  EXPECT_EQ(harness_.shell().opened().size(), shown);

  // Every job report answered is in its folder.
  std::size_t reports = 0;
  for (const Sent& s : sent) {
    if (s.command != "export_job_report") continue;
    const auto receipt = record_of<ReportArtifactReceipt>(s.reply.reply());
    EXPECT_TRUE(fs::is_directory(receipt.output_folder)) << receipt.output_folder;
    ++reports;
  }
  std::size_t report_folders = 0;
  for (const auto& entry : fs::directory_iterator(harness_.folders().results / "JobReports")) {
    report_folders += entry.is_directory() ? 1 : 0;
  }
  EXPECT_EQ(report_folders, reports);
}

}  // namespace
}  // namespace orvanel::testing
