#include "orvanel/app/workflow_operation/operation_journal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fault_file_system.hpp"
#include "orvanel/json/mapping.hpp"

namespace orvanel::workflow_operation {
namespace {

namespace fs = std::filesystem;
using Phase = WorkflowOperationPhase;
using test::Fault;
using test::FaultInjectingFileSystem;
using test::Primitive;
using test::read_text;
using test::snapshot_tree;
using test::TemporaryFolder;
using test::write_text;

constexpr std::string_view kIdA = "0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a80";
constexpr std::string_view kIdB = "1a2b3c4d-5e6f-4a0b-8c1d-2e3f4a5b6c7d";
const std::string kFingerprint(64, 'a');

const std::vector<Phase> kAllPhases = {Phase::Reserved, Phase::Started, Phase::CommitPending,
                                       Phase::CommittedAwaitingCallerAck, Phase::Reconciled};

std::string phase_name(Phase phase) { return std::string(json::json_string(phase)); }

class Journal : public ::testing::Test {
 public:
  const fs::path& root() const { return folder_.path(); }
  fs::path intent_file(std::string_view id) const {
    return root() / "workflow_operations" / std::string(id) / "operation.json";
  }
  WorkflowOperationIntent intent_of(std::string_view id, Phase phase, std::uint64_t started_at_ms = 1000) const {
    WorkflowOperationIntent intent;
    intent.operation_id = std::string(id);
    intent.recipe_id = "recipe-1";
    intent.recipe_revision = 4;
    intent.configuration_fingerprint = kFingerprint;
    intent.started_at_ms = started_at_ms;
    intent.output_folder = display_path(root() / (std::to_string(started_at_ms) + "_" + std::string(id)));
    intent.phase = phase;
    if (phase == Phase::CommittedAwaitingCallerAck) intent.committed_at_ms = started_at_ms + 5;
    return intent;
  }

 protected:
  TemporaryFolder folder_;
  PosixFileSystem posix_;
};

// Runs the call and, when it refuses, checks that no byte under the root
// changed.
template <class Call>
auto refusing_leaves_root_alone(const fs::path& root, Call&& call) {
  const auto before = snapshot_tree(root);
  auto outcome = call();
  if (!outcome) {
    EXPECT_EQ(snapshot_tree(root), before) << "a refusal changed the workflow root";
  }
  return outcome;
}

void expect_error(const auto& outcome, std::string_view code, std::string_view message) {
  ASSERT_FALSE(outcome.has_value()) << "expected " << code;
  EXPECT_EQ(outcome.error().code, code);
  EXPECT_EQ(outcome.error().message, message);
  EXPECT_TRUE(outcome.error().is_recoverable);
}

// ---------------------------------------------------------------------------
// Identifiers

TEST(CanonicalOperationId, AcceptsTheFourFormsAndRefusesEverythingElse) {
  const std::string canonical = "0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a80";
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {canonical, true},
      {"0F8E4C52-6C1B-4D7E-9A3B-2F1D5E6C7A80", true},
      {"0f8e4c526c1b4d7e9a3b2f1d5e6c7a80", true},
      {"{0f8e4c52-6c1b-4d7e-9A3B-2f1d5e6c7a80}", true},
      {"urn:uuid:0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a80", true},
      {" \t\n0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a80\r ", true},
      {"\u3000\u00a0{0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a80}\u2029", true},
      {"", false},
      {"   ", false},
      {"not-a-uuid", false},
      {"0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a8", false},
      {"0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a801", false},
      {"0f8e4c526c1b4d7e9a3b2f1d5e6c7a8g", false},
      {"0f8e4c52-6c1b4-d7e-9a3b-2f1d5e6c7a80", false},
      {"{0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a80", false},
      {"(0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a80)", false},
      {"{0f8e4c526c1b4d7e9a3b2f1d5e6c7a80}", false},
      {"URN:UUID:0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a80", false},
      {"urn:uuid:0f8e4c526c1b4d7e9a3b2f1d5e6c7a80", false},
      {"0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a80 x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto id = canonical_workflow_operation_id(c.text);
    if (c.accepted) {
      ASSERT_TRUE(id) << id.error().message;
      EXPECT_EQ(*id, canonical);
    } else {
      expect_error(id, "workflow_operation_id_invalid", "The Workflow operation identifier must be a UUID.");
    }
  }
}

TEST_F(Journal, WriteAndRemoveDemandTheCanonicalForm) {
  ASSERT_TRUE(write_workflow_operation_intent(posix_, root(), intent_of(kIdA, Phase::Reserved)));
  const std::vector<std::string> other_forms = {"0F8E4C52-6C1B-4D7E-9A3B-2F1D5E6C7A80",
                                                "0f8e4c526c1b4d7e9a3b2f1d5e6c7a80",
                                                "{0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a80}",
                                                "urn:uuid:0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a80",
                                                " 0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a80"};
  constexpr std::string_view kNotCanonical = "The Workflow operation identifier is not canonical.";
  for (const std::string& id : other_forms) {
    SCOPED_TRACE(id);
    expect_error(refusing_leaves_root_alone(root(), [&] { return remove_workflow_operation_intent(posix_, root(), id); }),
                 "workflow_operation_id_invalid", kNotCanonical);
    WorkflowOperationIntent intent = intent_of(kIdA, Phase::Reserved);
    intent.operation_id = id;
    expect_error(refusing_leaves_root_alone(root(), [&] { return write_workflow_operation_intent(posix_, root(), intent); }),
                 "workflow_operation_id_invalid", kNotCanonical);
  }
  expect_error(remove_workflow_operation_intent(posix_, root(), ""), "workflow_operation_id_invalid",
               "The Workflow operation identifier must be a UUID.");
}

TEST_F(Journal, WritesTheIntentFileInItsExactForm) {
  WorkflowOperationIntent intent = intent_of(kIdA, Phase::CommittedAwaitingCallerAck, 1700000000123);
  intent.active_batch_id = "lot-7";
  ASSERT_TRUE(write_workflow_operation_intent(posix_, root(), intent));
  const std::string folder = display_path(root() / ("1700000000123_" + std::string(kIdA)));
  EXPECT_EQ(read_text(intent_file(kIdA)),
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"operationId\": \"0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a80\",\n"
            "  \"recipeId\": \"recipe-1\",\n"
            "  \"recipeRevision\": 4,\n"
            "  \"configurationFingerprint\": \"" +
                kFingerprint +
                "\",\n"
                "  \"activeBatchId\": \"lot-7\",\n"
                "  \"startedAtMs\": 1700000000123,\n"
                "  \"outputFolder\": \"" +
                folder +
                "\",\n"
                "  \"phase\": \"committed-awaiting-caller-ack\",\n"
                "  \"committedAtMs\": 1700000000128,\n"
                "  \"reconciledAtMs\": null\n"
                "}\n");
  std::vector<std::string> phases;
  for (Phase phase : kAllPhases) phases.push_back(phase_name(phase));
  EXPECT_THAT(phases, ::testing::ElementsAre("reserved", "started", "commit-pending", "committed-awaiting-caller-ack",
                                             "reconciled"));
}

TEST_F(Journal, RemoveDeletesTheOperationOrReportsAFailedLook) {
  ASSERT_TRUE(write_workflow_operation_intent(posix_, root(), intent_of(kIdA, Phase::Reconciled)));
  EXPECT_TRUE(remove_workflow_operation_intent(posix_, root(), kIdB)) << "a missing folder is nothing to do";
  const fs::path folder = root() / "workflow_operations" / std::string(kIdA);
  FaultInjectingFileSystem faulty;
  faulty.arm(Fault{.primitive = Primitive::lstat, .path_pattern = std::string(kIdA)});
  const auto before = snapshot_tree(root());
  expect_error(remove_workflow_operation_intent(faulty, root(), kIdA), "workflow_operation_intent_read_failed",
               "Unable to read Workflow operation state '" + display_path(folder) + "': " + os_error_cause(EIO));
  EXPECT_EQ(snapshot_tree(root()), before);
  ASSERT_TRUE(remove_workflow_operation_intent(posix_, root(), kIdA));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(root() / "workflow_operations"));
}

}  // namespace
}  // namespace orvanel::workflow_operation
