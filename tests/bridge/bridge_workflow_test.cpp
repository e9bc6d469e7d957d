// Workflow runs through the bridge process beside every other family: a
// bounded load of concurrent clients on the scripted camera, and stops of
// the bridge with runs, Batch changes, documents, reports and archives in
// flight, each followed by a bridge started again on the same folder. After
// each, every run is committed once (one run folder, one history entry, a
// ledger entry only in the Batch it was bound to) or was refused with a
// named error, and no commit journal is left behind.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bridge_client.hpp"
#include "orvanel/app/batch_files.hpp"
#include "orvanel/app/file_system.hpp"
#include "orvanel/app/historical_archive.hpp"
#include "orvanel/app/workflow_operation.hpp"
#include "orvanel/json/mapping.hpp"
#include "orvanel/json/reader.hpp"
#include "orvanel/json/writer.hpp"
#include "orvanel/records/batch.hpp"
#include "orvanel/records/project.hpp"
#include "orvanel/records/recipe.hpp"
#include "orvanel/records/workflow.hpp"

namespace orvanel::bridge {
namespace {

namespace fs = std::filesystem;
namespace wo = workflow_operation;
using Phase = wo::WorkflowOperationPhase;

// A reference of the synthetic frame, taken through the bridge.
ReferenceAsset capture_reference(const BridgeProcess& bridge) {
  const HttpReply reply = invoke(bridge, "capture_reference", std::string(kCaptureRequest));
  EXPECT_TRUE(reply.header("x-orvanel-error").empty()) << reply.body;
  const auto tree = json::parse(reply.body);
  if (!tree) return {};
  auto asset = json::read_tree<ReferenceAsset>(*tree);
  EXPECT_TRUE(asset.has_value()) << reply.body;
  return asset ? *asset : ReferenceAsset{};
}

// An inspection of the captured ROI against the reference, with a PDF report
// or without a report step.
RecipeDocument inspection_recipe(const ReferenceAsset& reference, std::string id, bool with_report) {
  RecipeDocument doc;
  doc.schema_version = 1;
  doc.recipe_id = std::move(id);
  doc.revision = 2;
  doc.created_at_ms = 1700000000000;
  doc.updated_at_ms = 1700000000000;
  doc.software_version = "0.1.0";
  RecipeDraft& d = doc.draft;
  d.name = with_report ? "Cap with report" : "Cap";
  d.mode = RecipeMode::Inspection;
  d.workflow_steps = {WorkflowStepType::Capture, WorkflowStepType::Inspect};
  if (with_report) d.workflow_steps.push_back(WorkflowStepType::Report);
  d.capture = {true, "1280 × 720", Size{1280, 720}};
  d.inspection.enabled = true;
  d.inspection.rois = reference.rois;
  d.inspection.reference = reference;
  d.inspection.comparison = {5.0, 30, false};
  d.inspection.alignment = {false, std::nullopt, 40, 0.6, false, 8, 0.7};
  d.report = {with_report, with_report, false, false};
  return doc;
}

// A random version 4 UUID in its canonical form.
std::string new_operation_id(std::mt19937& random) {
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) {
    unsigned digit = random() % 16;
    if (i == 12) digit = 4;
    if (i == 16) digit = 8 + digit % 4;
    if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
    id += hex[digit];
  }
  return id;
}

// The body of run_workflow, acknowledge_workflow_operation and
// reconcile_workflow_operation.
std::string operation_body(std::string_view id, const RecipeDocument& recipe, bool recover_only = false) {
  return R"({"request":{"operationId":)" + quoted(std::string(id)) + R"(,"recipe":)" + json::write_compact(recipe) +
         (recover_only ? R"(,"recoverOnly":true}})" : "}}");
}

std::optional<WorkflowRunResult> run_result_of(const HttpReply& reply) {
  if (!reply.header("x-orvanel-error").empty() || reply.header("content-type") != "application/json") {
    return std::nullopt;
  }
  auto read = json::read_stream<WorkflowRunResult>(reply.body);
  if (!read) return std::nullopt;
  return *read;
}

// What run_workflow may refuse with while other commands come and go: the
// Batch of another Recipe, a camera frame the Recipe cannot run on, or no
// frame from the camera yet.
const std::set<std::string>& run_refusals() {
  static const std::set<std::string> codes = {
      "batch_recipe_mismatch", "workflow_setup_cannot_run", "frame_unavailable", "camera_frame_unavailable",
      "reference_frame_mismatch", "workflow_operation_id_invalid"};
  return codes;
}

// Every run_workflow request sent, with the reply it got.
class RunLog {
 public:
  void add(std::string requested_id, HttpReply reply) {
    const std::lock_guard lock(mutex_);
    entries_.push_back({std::move(requested_id), std::move(reply)});
  }
  struct Entry {
    std::string requested_id;
    HttpReply reply;
  };
  std::vector<Entry> entries() const {
    const std::lock_guard lock(mutex_);
    return entries_;
  }
  // The id of a run answered so far, if any.
  std::optional<std::string> some_committed(std::mt19937& random) const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (const Entry& e : entries_) {
      if (auto result = run_result_of(e.reply)) ids.push_back(result->operation_id);
    }
    if (ids.empty()) return std::nullopt;
    return ids[random() % ids.size()];
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// The run folders of the root by operation id (several when a run was made
// twice), the operations folder and hidden names left out.
std::map<std::string, std::vector<fs::path>> run_folders(const fs::path& root) {
  std::map<std::string, std::vector<fs::path>> folders;
  if (!fs::exists(root)) return folders;
  for (const auto& e : fs::directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (!e.is_directory() || name == wo::kOperationsFolderName || name.starts_with(".")) continue;
    const std::size_t underscore = name.find('_');
    EXPECT_NE(underscore, std::string::npos) << name;
    if (underscore == std::string::npos) continue;
    folders[name.substr(underscore + 1)].push_back(e.path());
  }
  return folders;
}

// The files as the lock stress test requires them: no commit journal, each
// operation's run made at most once with its saved result, one history
// entry per run, every run bound to a Batch in that Batch's ledger and in no
// other, and no operation left past its start without an outcome unless
// `settled` is false (a stop may leave one for the caller to reconcile).
// Answers the committed runs by operation id.
std::map<std::string, WorkflowRunResult> expect_runs_committed_once(const fs::path& dir, bool settled) {
  const fs::path results = dir / "Pictures" / "ORVANEL Studio";
  const fs::path root = results / "WorkflowRuns";
  PosixFileSystem files;
  std::map<std::string, WorkflowRunResult> committed;
  EXPECT_FALSE(fs::exists(root / wo::kCommitJournalFileName));
  for (const auto& [id, folders] : run_folders(root)) {
    SCOPED_TRACE(id);
    EXPECT_EQ(folders.size(), 1u) << "one operation, several runs";
    auto result = wo::read_workflow_result_for_operation(files, root, id, folders.front(),
                                                         folders.front() / wo::kRunResultFileName);
    // A run stopped before its commit leaves a folder without a result; one
    // after its commit a folder whose result reads back.
    if (!result) {
      EXPECT_FALSE(settled) << result.error().code << ": " << result.error().message;
      continue;
    }
    EXPECT_EQ(result->operation_id, id);
    committed[id] = *result;
  }
  if (fs::exists(root)) {
    const auto history = wo::read_workflow_history(files, root);
    EXPECT_TRUE(history.has_value()) << (history ? "" : history.error().message);
    std::map<std::string, int> entries;
    for (const auto& item : history ? *history : std::vector<WorkflowRunHistoryItem>{}) ++entries[item.operation_id];
    for (const auto& [id, count] : entries) {
      EXPECT_EQ(count, 1) << id;
      EXPECT_TRUE(committed.contains(id)) << "a history entry without its run: " << id;
    }
    if (committed.size() <= wo::kHistoryLimit) {
      for (const auto& [id, result] : committed) EXPECT_EQ(entries[id], 1) << "a run without history: " << id;
    }
    const auto intents = wo::read_all_workflow_operation_intents(files, root);
    EXPECT_TRUE(intents.has_value()) << (intents ? "" : intents.error().message);
    for (const auto& intent : intents ? *intents : std::vector<wo::WorkflowOperationIntent>{}) {
      if (intent.phase == Phase::Started || intent.phase == Phase::CommitPending) {
        EXPECT_FALSE(settled) << "an operation without outcome: " << intent.operation_id;
      }
      if (intent.phase == Phase::CommittedAwaitingCallerAck) {
        EXPECT_TRUE(committed.contains(intent.operation_id)) << intent.operation_id;
      }
    }
  }
  // Ledger entries exactly for the runs bound to their Batch.
  std::map<std::string, std::string> ledgered;  // operation id -> Batch id
  const fs::path batches = results / "Batches";
  if (fs::exists(batches)) {
    for (const auto& e : fs::directory_iterator(batches)) {
      if (!e.is_directory() || e.path().filename().string().starts_with(".")) continue;
      if (!fs::exists(e.path() / batch_files::kLedgerFileName)) continue;
      const auto ledger = batch_files::read_batch_ledger_path(files, batches, e.path() / batch_files::kLedgerFileName);
      EXPECT_TRUE(ledger.has_value()) << e.path() << ": " << (ledger ? "" : ledger.error().message);
      if (!ledger) continue;
      for (const WorkflowRunResult& run : ledger->runs) {
        EXPECT_EQ(run.active_batch_id, ledger->session.batch_id) << run.operation_id;
        EXPECT_TRUE(ledgered.emplace(run.operation_id, ledger->session.batch_id).second)
            << "in two ledgers: " << run.operation_id;
        EXPECT_TRUE(committed.contains(run.operation_id)) << "a ledger entry without its run: " << run.operation_id;
      }
    }
  }
  for (const auto& [id, result] : committed) {
    if (result.active_batch_id) {
      EXPECT_EQ(ledgered[id], *result.active_batch_id) << "a bound run missing from its ledger: " << id;
    } else {
      EXPECT_FALSE(ledgered.contains(id)) << "an unbound run in a ledger: " << id;
    }
  }
  return committed;
}

// Every answered run is the committed run of its operation; every refused
// one ran nothing under its id.
void expect_each_reply_matches_the_files(const RunLog& log, const std::map<std::string, WorkflowRunResult>& committed,
                                         const std::set<std::string>& refusals) {
  std::set<std::string> answered;
  for (const RunLog::Entry& e : log.entries()) {
    if (auto result = run_result_of(e.reply)) {
      answered.insert(result->operation_id);
      const auto it = committed.find(result->operation_id);
      ASSERT_NE(it, committed.end()) << "answered without a committed run: " << result->operation_id;
      EXPECT_EQ(it->second.started_at_ms, result->started_at_ms);
      EXPECT_EQ(it->second.output_folder, result->output_folder);
      continue;
    }
    const auto code = app_error_code(e.reply);
    ASSERT_TRUE(code.has_value()) << e.reply.status << " " << e.reply.body.substr(0, 300);
    EXPECT_TRUE(refusals.contains(*code)) << e.reply.body.substr(0, 300);
  }
  for (const RunLog::Entry& e : log.entries()) {
    if (!run_result_of(e.reply) && !answered.contains(e.requested_id)) {
      EXPECT_FALSE(committed.contains(e.requested_id)) << "refused, yet run: " << e.requested_id;
    }
  }
}

using BridgeWorkflowLoad = BridgeFixture;

// Runs with and without a report and a Batch, their acknowledgements,
// reconciliations and history, the Batch commands, the documents, archives,
// reports, camera switches and the measurement and inspection commands, with
// valid and hostile arguments, from concurrent clients on the scripted
// camera: every reply is of a documented shape and every hostile one is
// refused by name, the operation lock has one holder at a time, the bridge
// answers afterwards, and the files hold every run once.
TEST_F(BridgeWorkflowLoad, EveryFamilyMixedKeepsOneLockHolderAndCommitsEachRunOnce) {
  const fs::path dir = root / "dir";
  BridgeProcess bridge(dir, load_camera_script(root));
  ASSERT_GT(bridge.port(), 0);
  const ReferenceAsset reference = capture_reference(bridge);
  ASSERT_FALSE(reference.id.empty());
  const RecipeDocument reported = inspection_recipe(reference, "recipe-reported", true);
  const RecipeDocument plain = inspection_recipe(reference, "recipe-plain", false);
  const std::string job =
      R"({"request":{"projectName":"Line","frameSource":"Synthetic camera","manualMeasurementResults":[],)"
      R"("workflowResult":{"runId":"r","recipeName":"Cap","overallStatus":"ok","outputFolder":"/x","reportId":null},)"
      R"("includePdf":true,"includeCsv":true}})";
  const std::string recipe_draft = json::write_compact(plain.draft);
  ProjectDraft project;
  project.name = "Line";
  project.frame_size = Size{1280, 720};
  const std::string project_draft = json::write_compact(project);
  const std::string roi_check =
      R"({"roi":{"x":700,"y":300,"width":200,"height":120},"settings":{"minimumBrightness":0,)"
      R"("maximumBrightness":255,"maximumAffectedPercent":100.0}})";
  // Requests whose reply only has to be of a documented shape, and those that
  // must be refused with their code.
  std::vector<Request> requests = camera_load_requests();
  for (int extra = 0; extra < 6; ++extra) requests.emplace_back("use_synthetic_source", "{}");
  const std::vector<Request> answered = {
      {"start_batch", R"({"request":{"recipe":)" + json::write_compact(reported) + "}}"},
      {"end_batch", "{}"},
      {"get_batch_workspace", "{}"},
      {"list_workflow_run_history", "{}"},
      {"get_workflow_overview", R"({"recipe":)" + json::write_compact(reported) + R"(,"latestResultIsStale":false})"},
      {"validate_recipe_setup", R"({"recipe":)" + json::write_compact(plain) + "}"},
      {"preview_recipe_execution", R"({"recipe":)" + json::write_compact(reported) + "}"},
      {"save_recipe", R"({"request":{"recipeId":null,"expectedRevision":null,"draft":)" + recipe_draft + "}}"},
      {"save_project", R"({"request":{"projectId":null,"expectedRevision":null,"draft":)" + project_draft + "}}"},
      {"list_projects", "{}"},
      {"list_recipes", "{}"},
      {"list_historical_archives", "{}"},
      {"export_job_report", job},
      {"evaluate_roi", roi_check},
      {"get_calibration_quality", R"({"calibration":null,"currentFrameSize":{"width":1280,"height":720}})"},
      {"capture_reference", std::string(kCaptureRequest)},
  };
  struct Refused {
    Request request;
    std::string code;
  };
  const std::vector<Refused> refused = {
      {{"open_batch_output", R"({"batchId":".."})"}, "invalid_batch_id"},
      {{"open_batch_run_output", R"({"batchId":"a/b","runId":"x"})"}, "invalid_batch_id"},
      {{"open_workflow_run_output", R"({"runId":"../x"})"}, "workflow_run_not_found"},
      {{"acknowledge_workflow_operation", operation_body("URN:UUID:6f1d2c3b-4a59-4e8f-9d7c-1b2a3c4d5e6f", plain)},
       "workflow_operation_id_invalid"},
      {{"reconcile_workflow_operation", operation_body("{6f1d2c3b4a594e8f9d7c1b2a3c4d5e6f}", plain)},
       "workflow_operation_id_invalid"},
      {{"load_recipe", R"({"recipeId":"../x"})"}, "recipe_id_invalid"},
      {{"load_project", R"({"projectId":"a\\b"})"}, "project_id_invalid"},
      {{"archive_historical_result", R"({"kind":"workflow","id":".."})"}, "auto_measurement_run_id_invalid"},
      {{"open_report_output", R"({"reportKind":"Job","reportId":"job-1-abcdef12"})"}, "report_kind_invalid"},
      {{"export_job_report", R"({"request":{"projectName":"Line","frameSource":"x","manualMeasurementResults":[],)"
        R"("includePdf":true,"includeCsv":false}})"},
       "job_report_empty"},
      {{"calibrate_measurement",
        R"({"request":{"evidenceId":"..","point1":{"x":1,"y":1},"point2":{"x":60,"y":1},)"
        R"("realDistanceMillimeters":5.0,"frameSize":{"width":1280,"height":720},"createdAtMs":1}})"},
       "preview_evidence_invalid"},
  };

  RunLog log;
  std::atomic<int> wrong{0};
  auto count_wrong = [&](bool ok, const std::string& what, const HttpReply& r) {
    if (ok) return true;
    if (wrong.fetch_add(1) < 10) ADD_FAILURE() << what << ": " << r.status << " " << r.body.substr(0, 300);
    return false;
  };
  auto acknowledge = [&](const WorkflowRunResult& result) {
    const RecipeDocument& own = result.recipe_id == reported.recipe_id ? reported : plain;
    const HttpReply ack = invoke(bridge, "acknowledge_workflow_operation", operation_body(result.operation_id, own));
    return count_wrong(ack.body == "null" || app_error_code(ack).has_value(), "acknowledge", ack);
  };
  // A run under a new id, acknowledged once answered.
  auto run_and_acknowledge = [&](const RecipeDocument& recipe, std::mt19937& random) {
    const std::string id = new_operation_id(random);
    const HttpReply r = invoke(bridge, "run_workflow", operation_body(id, recipe));
    log.add(id, r);
    if (!is_documented(r)) return count_wrong(false, "run_workflow", r);
    if (auto result = run_result_of(r)) return acknowledge(*result);
    return true;
  };
  constexpr int kClients = 8;
  const LoadOutcome outcome = run_load(kClients, std::chrono::seconds(8), [&](int, std::mt19937& random) {
    switch (random() % 8) {
      case 0:
        return run_and_acknowledge(reported, random);
      case 1:
        return run_and_acknowledge(plain, random);
      case 2: {
        // A retry of an answered run, or a recovery of an id never sent.
        const std::string id = log.some_committed(random).value_or(new_operation_id(random));
        const HttpReply r = invoke(bridge, "run_workflow", operation_body(id, random() % 2 ? reported : plain, true));
        log.add(id, r);
        if (!count_wrong(is_documented(r), "recover-only run", r)) return false;
        // A stored result found again awaits its acknowledgement anew.
        if (auto result = run_result_of(r)) acknowledge(*result);
        return true;
      }
      case 3: {
        const std::string id = log.some_committed(random).value_or(new_operation_id(random));
        const HttpReply r = invoke(bridge, random() % 2 ? "reconcile_workflow_operation" : "open_workflow_run_output",
                                   random() % 2 ? operation_body(id, plain) : R"({"runId":)" + quoted(id) + "}");
        return count_wrong(is_documented(r), "settling " + id, r);
      }
      case 4:
      case 5: {
        const Request& pick = answered[random() % answered.size()];
        const HttpReply r = invoke(bridge, pick.first, pick.second);
        return count_wrong(is_documented(r), pick.first, r);
      }
      case 6: {
        const Refused& pick = refused[random() % refused.size()];
        const HttpReply r = invoke(bridge, pick.request.first, pick.request.second);
        return count_wrong(is_app_error(r, pick.code), pick.request.first, r);
      }
      default: {
        const Request& pick = requests[random() % requests.size()];
        const HttpReply r = invoke(bridge, pick.first, pick.second);
        return count_wrong(is_documented(r), pick.first, r);
      }
    }
  });
  EXPECT_GT(outcome.sent, kClients);
  EXPECT_EQ(outcome.undocumented, 0);
  expect_one_holder_at_a_time(bridge);

  // Still answering: on the synthetic frame, with no Batch of another Recipe,
  // a new run is answered (its own or the one still awaiting acknowledgement).
  std::mt19937 random(7);
  EXPECT_TRUE(invoke(bridge, "use_synthetic_source").header("x-orvanel-error").empty());
  EXPECT_TRUE(is_documented(invoke(bridge, "end_batch")));
  for (const RunLog::Entry& e : log.entries()) {
    if (auto result = run_result_of(e.reply)) acknowledge(*result);
  }
  const std::string last = new_operation_id(random);
  const HttpReply final_run = invoke(bridge, "run_workflow", operation_body(last, reported));
  log.add(last, final_run);
  EXPECT_TRUE(run_result_of(final_run).has_value()) << final_run.body.substr(0, 300);
  EXPECT_TRUE(invoke(bridge, "get_system_status").body.starts_with(R"({"appVersion":"1.0.4")"));
  const int status = bridge.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const auto committed = expect_runs_committed_once(dir, true);
  EXPECT_FALSE(committed.empty());
  std::set<std::string> refusals = run_refusals();
  // A recover-only request that found nothing stored, or an id retried with
  // the other Recipe or under another Batch than it ran with.
  // Two results awaiting acknowledgement at once (a stored one found again
  // beside a new run) refuse until one is acknowledged.
  for (const char* code : {"workflow_result_not_committed", "workflow_result_missing",
                           "workflow_operation_acknowledgement_ambiguous",
                           "workflow_operation_request_conflict", "workflow_operation_batch_binding_conflict"}) {
    refusals.insert(code);
  }
  expect_each_reply_matches_the_files(log, committed, refusals);
}

// Every JSON file under a final name reads whole and every recorded result
// folder's manifest verifies; hidden names (the durable layers' temporary
// files and staging folders) may hold anything.
void expect_only_whole_files(const fs::path& dir) {
  PosixFileSystem files;
  for (const fs::path& top : {dir / "data", dir / "Pictures"}) {
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename().string().starts_with(".")) {
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      if (it->is_directory() && fs::exists(it->path() / historical_archive::kManifestFileName)) {
        const auto manifest = historical_archive::read_manifest(files, it->path(), true);
        EXPECT_TRUE(manifest.has_value()) << it->path() << ": " << (manifest ? "" : manifest.error().message);
      }
      if (!it->is_regular_file() || it->path().extension() != ".json") continue;
      const std::vector<std::uint8_t> bytes = bytes_of_file(it->path());
      EXPECT_TRUE(json::parse(std::string(bytes.begin(), bytes.end())).has_value()) << it->path();
    }
  }
}

// The run_workflow requests sent by the clients of a stop, with the Recipe
// each went under and whether it was settled: answered with a result, or
// refused before anything was reserved.
class InFlight {
 public:
  void sent(const std::string& id, const RecipeDocument* recipe) {
    const std::lock_guard lock(mutex_);
    recipes_[id] = recipe;
  }
  void answered(const std::string& id) {
    const std::lock_guard lock(mutex_);
    answered_.insert(id);
  }
  // The requests in flight at the stop: no reply, the shutdown text, or a
  // step that died under the stopping runtime.
  std::vector<std::pair<std::string, const RecipeDocument*>> unanswered() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, const RecipeDocument*>> out;
    for (const auto& [id, recipe] : recipes_) {
      if (!answered_.contains(id)) out.emplace_back(id, recipe);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, const RecipeDocument*> recipes_;
  std::set<std::string> answered_;
};

using BridgeWorkflowShutdown = BridgeFixture;

// Stopped (stdin closed, then SIGTERM) while runs with and without a report
// go on, Batches start and end, documents are saved and imported, job reports
// written and a run archived, three times over on the same folder so that the
// stops fall at different steps of the runs: the bridge ends with status 0 in
// time, only hidden names hold partial writes, a bridge started again on the
// same folder replays the journal and answers its Batch workspace or the
// Batch error, and each run whose reply never came answers on retry its
// stored result or a named refusal, never a second physical run.
TEST_F(BridgeWorkflowShutdown, StopsWithRunsBatchesReportsAndDocumentsInFlightAndRecovers) {
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "stdin closed");
    const fs::path dir = root / (by_signal ? "signal" : "stdin");
    auto bridge = std::make_unique<BridgeProcess>(dir);
    ASSERT_GT(bridge->port(), 0);
    const ReferenceAsset reference = capture_reference(*bridge);
    ASSERT_FALSE(reference.id.empty());
    const RecipeDocument reported = inspection_recipe(reference, "recipe-reported", true);
    const RecipeDocument plain = inspection_recipe(reference, "recipe-plain", false);
    auto recipe_of = [&](const WorkflowRunResult& result) -> const RecipeDocument& {
      return result.recipe_id == reported.recipe_id ? reported : plain;
    };
    std::mt19937 random(by_signal ? 11 : 5);
    // One committed run to archive, and a Project file to import.
    const HttpReply first = invoke(*bridge, "run_workflow", operation_body(new_operation_id(random), plain));
    const auto archived = run_result_of(first);
    ASSERT_TRUE(archived.has_value()) << first.body.substr(0, 300);
    ASSERT_EQ(invoke(*bridge, "acknowledge_workflow_operation", operation_body(archived->operation_id, plain)).body,
              "null");
    const fs::path picked_project = write_picked_project(dir);
    ProjectDraft project;
    project.name = "Line";
    project.frame_size = Size{640, 480};
    const std::string job =
        R"({"request":{"projectName":"Line","frameSource":"Synthetic camera","manualMeasurementResults":[],)"
        R"("workflowResult":{"runId":"r","recipeName":"Cap","overallStatus":"ok","outputFolder":"/x",)"
        R"("reportId":null},"includePdf":true,"includeCsv":true}})";
    const std::vector<Request> documents = {
        {"save_project", R"({"request":{"projectId":null,"expectedRevision":null,"draft":)" +
                             json::write_compact(project) + "}}"},
        {"save_recipe", R"({"request":{"recipeId":null,"expectedRevision":null,"draft":)" +
                            json::write_compact(plain.draft) + "}}"},
        {"import_project_file", R"({"projectPath":)" + quoted(picked_project.string()) + "}"},
        {"export_job_report", job},
        {"archive_historical_result",
         R"({"kind":"workflow","id":)" + quoted(fs::path(archived->output_folder).filename().string()) + "}"},
    };
    // A run the stop left past its start (or one of its Recipe that blocks
    // it), the same once reconciled, or the Batch of the other Recipe.
    const std::set<std::string> refusals = {"workflow_operation_outcome_ambiguous",
                                            "workflow_operation_already_reconciled", "batch_recipe_mismatch"};

    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      InFlight runs;
      std::mutex random_mutex;
      std::atomic<int> results{0};
      auto run_step = [&](const RecipeDocument* recipe) {
        return [&, recipe](int port) {
          std::string id;
          {
            const std::lock_guard lock(random_mutex);
            id = new_operation_id(random);
          }
          runs.sent(id, recipe);
          const HttpReply r = http(port, "POST", "/ipc/run_workflow", operation_body(id, *recipe));
          const auto code = app_error_code(r);
          if (run_result_of(r) || code == "batch_recipe_mismatch") runs.answered(id);
          if (const auto result = run_result_of(r)) {
            ++results;
            (void)http(port, "POST", "/ipc/acknowledge_workflow_operation",
                       operation_body(result->operation_id, recipe_of(*result)));
          }
          return r;
        };
      };
      std::atomic<int> transitions{0};
      std::vector<ClientStep> steps = {run_step(&reported), run_step(&plain), run_step(&reported)};
      steps.push_back([&](int port) {
        return transitions.fetch_add(1) % 2 == 0
                   ? http(port, "POST", "/ipc/start_batch", R"({"request":{"recipe":)" + json::write_compact(reported) + "}}")
                   : http(port, "POST", "/ipc/end_batch", "{}");
      });
      for (const Request& request : documents) {
        steps.push_back([request](int port) { return http(port, "POST", "/ipc/" + request.first, request.second); });
      }
      // Once a run was answered, each round waits a little longer before the
      // stop, so that the stops find the next runs at different steps.
      std::optional<std::chrono::steady_clock::time_point> first_result;
      const auto delay = std::chrono::milliseconds(40 + 260 * (round - 1) + (by_signal ? 90 : 0));
      stop_with_clients_in_flight(*bridge, steps, 10, by_signal, [&] {
        if (!first_result && results.load() > 0) first_result = std::chrono::steady_clock::now();
        return first_result && std::chrono::steady_clock::now() - *first_result >= delay;
      });
      expect_only_whole_files(dir);

      bridge = std::make_unique<BridgeProcess>(dir);
      ASSERT_GT(bridge->port(), 0);
      const HttpReply workspace = invoke(*bridge, "get_batch_workspace");
      EXPECT_TRUE(workspace.header("x-orvanel-error").empty() ||
                  app_error_code(workspace).value_or("").starts_with("batch_"))
          << workspace.body.substr(0, 300);
      EXPECT_TRUE(invoke(*bridge, "list_workflow_run_history").body.starts_with("["));
      const auto before = expect_runs_committed_once(dir, false);
      const auto folders_before = run_folders(dir / "Pictures" / "ORVANEL Studio" / "WorkflowRuns");

      for (const auto& [id, recipe] : runs.unanswered()) {
        SCOPED_TRACE(id);
        const HttpReply retried = invoke(*bridge, "run_workflow", operation_body(id, *recipe));
        if (const auto result = run_result_of(retried)) {
          // The stored result of a run committed before the stop (this one's
          // or the one awaiting acknowledgement), else this id's first run.
          if (const auto stored = before.find(result->operation_id); stored != before.end()) {
            EXPECT_EQ(result->started_at_ms, stored->second.started_at_ms);
          } else {
            EXPECT_EQ(result->operation_id, id);
            EXPECT_FALSE(folders_before.contains(id)) << "run again after its run began";
          }
          (void)invoke(*bridge, "acknowledge_workflow_operation", operation_body(result->operation_id, recipe_of(*result)));
        } else {
          const auto code = app_error_code(retried);
          EXPECT_TRUE(code && refusals.contains(*code)) << retried.body.substr(0, 300);
          // The operator settles the run whose outcome the stop left open (this
          // one, or the Recipe's one that blocks it).
          if (code == "workflow_operation_outcome_ambiguous") {
            const HttpReply settled = invoke(*bridge, "reconcile_workflow_operation", operation_body(id, *recipe));
            EXPECT_TRUE(settled.body.starts_with(R"({"operationId":)")) << settled.body.substr(0, 300);
          }
        }
      }
      const auto after = expect_runs_committed_once(dir, false);
      const auto folders_after = run_folders(dir / "Pictures" / "ORVANEL Studio" / "WorkflowRuns");
      for (const auto& [id, folders] : folders_before) EXPECT_EQ(folders_after.at(id), folders) << id;
      for (const auto& [id, result] : before) EXPECT_EQ(after.at(id), result) << id;
    }
    const int again = bridge->stop();
    EXPECT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << again;
  }
}

}  // namespace
}  // namespace orvanel::bridge
