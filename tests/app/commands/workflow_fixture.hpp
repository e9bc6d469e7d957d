/*
 * Drives the workflow commands with JSON text and checks their effect by reading the disk
 * directly. A session builds its harness first and then a recipe whose reference is stored through
 * that harness; request_of joins an id and a recipe into the body that the run, acknowledge and
 * reconcile helpers send. The readers bypass the commands and look into root() through posix_, so
 * a test can compare what was answered with what was stored. store_intent puts an operation into a
 * chosen phase without running it.
 */
#pragma once

// The workflow commands behind the real dispatcher: a harness whose Recipe
// inspects one ROI of the synthetic frame against a reference taken from
// that frame, and the helpers that lay out and read back the workflow root.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command_harness.hpp"
#include "orvanel/app/runtime/frame_runtime.hpp"
#include "orvanel/app/tasks/test_hooks.hpp"
#include "orvanel/app/workflow_operation.hpp"
#include "orvanel/application/reference.hpp"
#include "orvanel/domain/workflow.hpp"
#include "orvanel/json/mapping.hpp"
#include "reply_printing.hpp"

namespace orvanel::testing {

namespace wo = workflow_operation;
using Phase = wo::WorkflowOperationPhase;

// Three distinct, well-formed UUIDs in lowercase with hyphens; the acknowledge and reconcile
// commands refuse an id that is not a UUID before they look at any stored state.
inline constexpr std::string_view kIdA = "6f1d2c3b-4a59-4e8f-9d7c-1b2a3c4d5e6f";
inline constexpr std::string_view kIdB = "a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d";
inline constexpr std::string_view kIdC = "c9d8e7f6-a5b4-4c3d-9e2f-1a0b9c8d7e6f";

inline std::string ambiguous_message(std::string_view id) {
  return "Workflow operation '" + std::string(id) +
         "' crossed the physical execution boundary without a committed result. Reconcile its physical outcome "
         "before starting another run.";
}

// Just one branch of the conditional is evaluated, so the strings are moved once even though both
// branches name them.
inline commands::Reply app_error(std::string code, std::string message, bool recoverable = true) {
  return recoverable ? AppError::recoverable(std::move(code), std::move(message))
                     : AppError::fatal(std::move(code), std::move(message));
}

// Quotes and escapes the text through the JSON writer, so blank or malformed ids still give a body
// that parses.
inline std::string json_text(std::string_view text) { return json::write_compact(std::string(text)); }

// Makes the blocking steps of one area die.
class DyingArea : public tasks::testing::Hooks {
 public:
  explicit DyingArea(tasks::TaskArea area) : area_(area) {}
  void before_step(tasks::TaskArea area) override {
    // Steps of other areas pass untouched. The text "injected" comes back at the end of the
    // command's error message, which is how tests recognise this failure.
    if (area == area_) throw std::runtime_error("injected");
  }

 private:
  tasks::TaskArea area_;
};

// One application state over its folders, with the Recipe its runs use.
class WorkflowSession {
 public:
  // A new Recipe, with its reference taken from the synthetic frame.
  explicit WorkflowSession(CommandHarnessOptions options = {}) : harness_(std::move(options)) {
    // The harness is already running here, which make_recipe needs: it takes a frame from the
    // runtime and stores a reference through the service.
    recipe_ = make_recipe();
  }
  // A session over folders that already hold the Recipe's reference.
  WorkflowSession(CommandHarnessOptions options, RecipeDocument recipe)
      : harness_(std::move(options)), recipe_(std::move(recipe)) {}
  virtual ~WorkflowSession() = default;

  state::AppState& state() { return harness_.state(); }
  // Run folders, the operations folder, the history file and the commit journal all sit directly
  // under this path.
  const std::filesystem::path& root() const { return harness_.folders().workflow_runs; }

  // Inspection of one corner ROI of the synthetic frame against a reference
  // taken from the current frame, with a PDF report.
  RecipeDocument make_recipe() {
    auto evidence = runtime::current_frame_evidence(state().runtime_fields(), "taking the reference");
    // Throws because this runs during construction and returns a value, where a fatal gtest
    // assertion cannot be used.
    if (!evidence) throw std::runtime_error(evidence.error().message);
    ReferenceFrame frame;
    frame.camera_name = "Synthetic camera";
    frame.requested_resolution = "1280 × 720";
    frame.rois = {NamedRoi{"roi-1", "Corner", {16, 16, 64, 64}, false}};
    frame.jpeg = evidence->jpeg;
    frame.size = evidence->size;
    auto asset = state().reference_service->capture(frame);
    if (!asset) throw std::runtime_error(asset.error().message);
    RecipeDocument doc;
    doc.schema_version = 1;
    doc.recipe_id = "recipe-part";
    doc.revision = 3;
    // Fixed times keep the recipe document independent of the clock.
    doc.created_at_ms = 1700000000000;
    doc.updated_at_ms = 1700000000000;
    doc.software_version = "0.1.0";
    RecipeDraft& d = doc.draft;
    d.name = "Part check";
    d.mode = RecipeMode::Inspection;
    d.workflow_steps = {WorkflowStepType::Capture, WorkflowStepType::Inspect, WorkflowStepType::Report};
    // The expected size is that of the frame just taken, not a second literal that could drift
    // from it.
    d.capture = {true, "1280 × 720", evidence->size};
    d.inspection.enabled = true;
    // Uses the very list the reference was captured with, so ids and rectangles agree on both
    // sides.
    d.inspection.rois = frame.rois;
    d.inspection.reference = *asset;
    d.inspection.comparison = {5.0, 30, false};
    d.inspection.alignment = {false, std::nullopt, 40, 0.6, false, 8, 0.7};
    d.report = {true, true, false, false};
    return doc;
  }

  // Without recover_only the key is left out altogether, so a test can tell an absent flag from an
  // explicit false. The recipe is a parameter so that a request may carry one that differs from
  // the session's.
  static std::string request_of(std::string_view id, const RecipeDocument& recipe,
                                std::optional<bool> recover_only = std::nullopt) {
    std::string body = R"({"request":{"operationId":)" + json_text(id) + R"(,"recipe":)" + json::write_compact(recipe);
    if (recover_only) body += std::string(R"(,"recoverOnly":)") + (*recover_only ? "true" : "false");
    return body + "}}";
  }

  commands::Reply run(std::string_view id, std::optional<bool> recover_only = std::nullopt) {
    return harness_.invoke("run_workflow", request_of(id, recipe_, recover_only));
  }
  commands::Reply run_with(std::string_view id, const RecipeDocument& recipe) {
    return harness_.invoke("run_workflow", request_of(id, recipe));
  }
  commands::Reply acknowledge(std::string_view id, const RecipeDocument& recipe) {
    return harness_.invoke("acknowledge_workflow_operation", request_of(id, recipe));
  }
  commands::Reply reconcile(std::string_view id, const RecipeDocument& recipe) {
    return harness_.invoke("reconcile_workflow_operation", request_of(id, recipe));
  }

  // The run answered as JSON, read back.
  static WorkflowRunResult result_of(const commands::Reply& reply) {
    // A reply of another kind is recorded as a failure and answered with a default result, so the
    // caller carries on and its later checks see empty values.
    const auto* json = std::get_if<commands::JsonReply>(&reply);
    if (json == nullptr) {
      ADD_FAILURE() << "not a JSON answer: " << ::testing::PrintToString(reply);
      return {};
    }
    auto read = json::read_stream<WorkflowRunResult>(json->json);
    if (!read) ADD_FAILURE() << read.error().message;
    return read ? *read : WorkflowRunResult{};
  }

  // The run folders in the root (not the journal's folder, not files).
  std::vector<std::filesystem::path> run_folders() const {
    std::vector<std::filesystem::path> folders;
    // Looks one level deep and throws if the root is missing. The order of the folders is
    // unspecified, so callers should not rely on it.
    for (const auto& entry : std::filesystem::directory_iterator(root())) {
      if (entry.is_directory() && entry.path().filename() != wo::kOperationsFolderName) {
        folders.push_back(entry.path());
      }
    }
    return folders;
  }
  // Reads the file afresh on each call. Both a missing intent and a failed read give nullopt, but
  // the failed read also fails the test.
  std::optional<wo::WorkflowOperationIntent> intent(std::string_view id) {
    auto read = wo::read_workflow_operation_intent(posix_, root(), id);
    EXPECT_TRUE(read) << (read ? "" : read.error().message);
    return read ? *read : std::nullopt;
  }
  // A nullopt means that no intent is stored, which is the state a successful acknowledgement
  // leaves behind.
  std::optional<Phase> phase(std::string_view id) {
    auto stored = intent(id);
    if (!stored) return std::nullopt;
    return stored->phase;
  }
  // Searches for a committed result by operation id, independently of the intent, so it still
  // finds the run after the intent is gone.
  std::optional<WorkflowRunResult> stored_result(std::string_view id) {
    auto found = wo::find_workflow_result_by_operation_id(posix_, root(), id);
    EXPECT_TRUE(found) << (found ? "" : found.error().message);
    return found ? *found : std::nullopt;
  }
  std::vector<WorkflowRunHistoryItem> history() {
    auto read = wo::read_workflow_history(posix_, root());
    EXPECT_TRUE(read) << (read ? "" : read.error().message);
    return read ? *read : std::vector<WorkflowRunHistoryItem>{};
  }
  // Tests for the file's presence alone, not whether its content can be read.
  bool journal_pending() const { return std::filesystem::exists(root() / wo::kCommitJournalFileName); }

  // An intent laid out through the real writer.
  wo::WorkflowOperationIntent store_intent(std::string_view id, Phase phase, std::uint64_t started_at_ms = 1000,
                                           std::string recipe_id = "recipe-part") {
    wo::WorkflowOperationIntent i;
    i.operation_id = std::string(id);
    i.recipe_id = std::move(recipe_id);
    i.recipe_revision = recipe_.revision;
    // The fingerprint and revision come from the session's recipe even when another recipe_id is
    // passed, so such an intent differs in identity alone. value() throws if no fingerprint can be
    // made.
    i.configuration_fingerprint = orvanel::workflow::workflow_configuration_fingerprint(recipe_).value();
    i.started_at_ms = started_at_ms;
    // The folder is recorded here but not created.
    i.output_folder = display_path(root() / wo::run_folder_name(started_at_ms, id));
    i.phase = phase;
    // The final times derive from the start: a start of 1000 gives 1005 for committed and 1007 for
    // reconciled. The other phases leave both unset.
    if (phase == Phase::CommittedAwaitingCallerAck) i.committed_at_ms = started_at_ms + 5;
    if (phase == Phase::Reconciled) i.reconciled_at_ms = started_at_ms + 7;
    // A failed write fails the test without ending it, and the intent is returned all the same.
    const auto written = wo::write_workflow_operation_intent(posix_, root(), i);
    EXPECT_TRUE(written) << (written ? "" : written.error().message);
    return i;
  }

  PosixFileSystem posix_;
  CommandHarness harness_;
  RecipeDocument recipe_;
};

class WorkflowCommands : public ::testing::Test, public WorkflowSession {
 public:
  explicit WorkflowCommands(CommandHarnessOptions options = {}) : WorkflowSession(std::move(options)) {}
};

}  // namespace orvanel::testing
