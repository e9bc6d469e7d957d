/*
 * Exercises the workflow operation journal, which keeps one operation.json per operation id under
 * workflow_operations, against real temporary folders. Intents are laid out through the production
 * writer, one journal call is run, and the result is checked together with what is then on disk.
 * Refusals are mostly compared by snapshots of the tree before and after the call, so a correct
 * error code alone is not enough. Fault-injecting file systems make single primitives fail or
 * stop, and the closing sweeps repeat that over whole journal writes. Many tables share one root
 * between their cases and clear it first, so laying out, taking the snapshot and calling must stay
 * in that order.
 */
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
#include "orvanel/app/durable_file.hpp"
#include "orvanel/app/workflow_operation/run_storage.hpp"
#include "workflow_fixtures.hpp"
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

// The three ids sort as A, B, C by bytes, since they begin with 0, 1 and 9. The listing test
// relies on this order to break a tie between equal start times, so replacement ids must keep it.
constexpr std::string_view kIdA = "0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a80";
constexpr std::string_view kIdB = "1a2b3c4d-5e6f-4a0b-8c1d-2e3f4a5b6c7d";
constexpr std::string_view kIdC = "9b8a7c6d-5e4f-4321-8fed-cba987654321";
// Exactly 64 hex digits, the length the reader demands: the same text with 63 or 65 digits, or
// with a g at its end, is refused as an invalid binding.
const std::string kFingerprint(64, 'a');

// Kept in the order of an operation's life. The file format test compares the phase names with a
// fixed list in this order, so a new phase has to be added in both places.
const std::vector<Phase> kAllPhases = {Phase::Reserved, Phase::Started, Phase::CommitPending,
                                       Phase::CommittedAwaitingCallerAck, Phase::Reconciled};

// Takes the spelling from the JSON mapping, so trace names match what operation.json holds.
std::string phase_name(Phase phase) { return std::string(json::json_string(phase)); }

// The defaults agree with intent_of, which also uses recipe-1 at revision 4. If one changes
// without the other, reservations meant to match a stored intent turn into request conflicts.
RecipeDocument recipe_of(std::string id = "recipe-1", std::uint64_t revision = 4) {
  RecipeDocument recipe;
  recipe.schema_version = 1;
  recipe.recipe_id = std::move(id);
  recipe.revision = revision;
  return recipe;
}

// Builds the run folder name from start time and id: 1000 and kIdA give
// 1000_0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a80, directly under the root. Reservation refuses a folder
// that carries another id or lies at another depth.
fs::path run_folder_of(const fs::path& root, std::string_view id, std::uint64_t started_at_ms) {
  return root / (std::to_string(started_at_ms) + "_" + std::string(id));
}

// An intent a case lays out.
struct StoredIntent {
  // A view, not a copy, so it must refer to text that outlives the table; the cases use the
  // constants above.
  std::string_view id;
  Phase phase;
  std::uint64_t started_at_ms;
  std::string recipe_id;
};

// A journal under a temporary workflow root, with intents laid out through
// the real writer.
class Journal : public ::testing::Test {
 public:
  // These helpers are public because the case tables of the derived fixture call them through an
  // Unacknowledged reference. Protected members cannot be reached that way from inside a test
  // body.
  const fs::path& root() const { return folder_.path(); }
  fs::path intent_file(std::string_view id) const {
    return root() / "workflow_operations" / std::string(id) / "operation.json";
  }

  // Builds a consistent intent in memory and writes nothing. The optional times follow from the
  // phase: with a start of 1000, a committed intent has committed_at_ms 1005 and a reconciled one
  // has reconciled_at_ms 1007. Later tests expect these exact offsets.
  WorkflowOperationIntent intent_of(std::string_view id, Phase phase, std::uint64_t started_at_ms = 1000,
                                    std::string recipe_id = "recipe-1") const {
    WorkflowOperationIntent intent;
    intent.operation_id = std::string(id);
    intent.recipe_id = std::move(recipe_id);
    intent.recipe_revision = 4;
    intent.configuration_fingerprint = kFingerprint;
    intent.started_at_ms = started_at_ms;
    // The output folder has to lie under the workflow root and match the id, because a saved path
    // outside the root makes the read fail with workflow_output_path_invalid.
    intent.output_folder = display_path(run_folder_of(root(), id, started_at_ms));
    intent.phase = phase;
    if (phase == Phase::CommittedAwaitingCallerAck) intent.committed_at_ms = started_at_ms + 5;
    if (phase == Phase::Reconciled) intent.reconciled_at_ms = started_at_ms + 7;
    return intent;
  }
  // Returns the intent it was given, not one read back, so the caller can keep it as the expected
  // value. A failed write is recorded as a test failure but does not stop the test.
  WorkflowOperationIntent store(const WorkflowOperationIntent& intent) {
    const auto written = write_workflow_operation_intent(posix_, root(), intent);
    EXPECT_TRUE(written) << (written ? "" : written.error().message);
    return intent;
  }
  // An empty root holding these intents only.
  void store_only(const std::vector<StoredIntent>& intents) {
    // Removing the whole root also clears run folders and saved results from an earlier case,
    // which clearing workflow_operations alone would leave behind.
    fs::remove_all(root());
    fs::create_directories(root());
    for (const StoredIntent& i : intents) store(intent_of(i.id, i.phase, i.started_at_ms, i.recipe_id));
  }
  // Gives nullopt both when there is no intent and when the read failed, but a failed read also
  // fails the test. A comparison with nullopt therefore passes only for true absence.
  std::optional<WorkflowOperationIntent> stored(std::string_view id) {
    auto read = read_workflow_operation_intent(posix_, root(), id);
    EXPECT_TRUE(read) << (read ? "" : read.error().message);
    return read ? *read : std::nullopt;
  }

  // The result a commit of the intent would store.
  WorkflowRunResult result_of(const WorkflowOperationIntent& intent) const {
    // Copies the identity fields from the intent, so the result agrees with it until a case edits
    // one of them. This agreement is what the commit and acknowledgement checks compare.
    WorkflowRunResult result;
    result.schema_version = kWorkflowRunResultSchemaVersion;
    result.operation_id = intent.operation_id;
    result.run_id = intent.operation_id;
    result.started_at_ms = intent.started_at_ms;
    // The finish lies 40 ms after the start, so tests can tell which of the two times became the
    // commit time: a start of 1000 gives 1040.
    result.finished_at_ms = intent.started_at_ms + 40;
    result.recipe_id = intent.recipe_id;
    result.recipe_revision = intent.recipe_revision;
    result.configuration_fingerprint = intent.configuration_fingerprint;
    result.batch_binding_known = true;
    result.active_batch_id = intent.active_batch_id;
    result.output_folder = intent.output_folder;
    // The path is derived from the intent's output folder, so a result for another run folder also
    // names another JSON file.
    result.result_json_path = display_path(fs::path(intent.output_folder) / "workflow_run_result.json");
    return result;
  }

 protected:
  TemporaryFolder folder_;
  PosixFileSystem posix_;
};

// Runs the call and, when it refuses, checks that no byte under the root
// changed.
template <class Call>
auto refusing_leaves_root_alone(const fs::path& root, Call&& call) {
  // The snapshot must be taken before the call; otherwise a change made by the refusal would be
  // part of the reference.
  const auto before = snapshot_tree(root);
  auto outcome = call();
  // A successful outcome is passed on without a comparison, since a call that is accepted may
  // write. Callers therefore still have to check whether the call was refused.
  if (!outcome) {
    EXPECT_EQ(snapshot_tree(root), before) << "a refusal changed the workflow root";
  }
  return outcome;
}

// Accepts any outcome with has_value and error, whatever its value type. The fatal assertion comes
// first because a success holds no error to read; it leaves only this helper, and the calling test
// goes on.
void expect_error(const auto& outcome, std::string_view code, std::string_view message) {
  ASSERT_FALSE(outcome.has_value()) << "expected " << code;
  EXPECT_EQ(outcome.error().code, code);
  EXPECT_EQ(outcome.error().message, message);
  // Each refusal checked through this helper must also be marked recoverable, so a journal error
  // that is not needs a check of its own.
  EXPECT_TRUE(outcome.error().is_recoverable);
}

// The id is that of the operation that blocks, which need not be the one requested. Cases with two
// intents use this to prove which of them was found.
std::string ambiguous_text(std::string_view id) {
  return "Workflow operation '" + std::string(id) +
         "' crossed the physical execution boundary without a committed result. Reconcile its physical outcome "
         "before starting another run.";
}

// ---------------------------------------------------------------------------
// Identifiers

TEST(CanonicalOperationId, AcceptsTheFourFormsAndRefusesEverythingElse) {
  // Each accepted spelling must come out as this one text, because the id becomes a folder name
  // and two spellings would otherwise mean two operations.
  const std::string canonical = "0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a80";
  struct Case {
    std::string text;
    bool accepted;
  };
  // Accepted are the hyphenated form, the 32 bare digits, the braced hyphenated form and the
  // lower-case urn:uuid: form, with surrounding whitespace dropped, Unicode spaces included. Digit
  // case is free, but the forms do not combine: braces or the prefix around bare digits are
  // refused, as are an upper-case prefix, a missing brace and a misplaced hyphen.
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
      // Fatal, because the next line reads the value, which a refusal does not have.
      ASSERT_TRUE(id) << id.error().message;
      EXPECT_EQ(*id, canonical);
    } else {
      expect_error(id, "workflow_operation_id_invalid", "The Workflow operation identifier must be a UUID.");
    }
  }
}

// The parser's other spellings are fine as user input but not as journal keys. Read, remove and
// write must each refuse them instead of silently converting, even though the same operation
// exists under its canonical name.
TEST_F(Journal, ReadWriteAndRemoveDemandTheCanonicalForm) {
  store(intent_of(kIdA, Phase::Reserved));
  const std::vector<std::string> other_forms = {"0F8E4C52-6C1B-4D7E-9A3B-2F1D5E6C7A80",
                                                "0f8e4c526c1b4d7e9a3b2f1d5e6c7a80",
                                                "{0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a80}",
                                                "urn:uuid:0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a80",
                                                " 0f8e4c52-6c1b-4d7e-9a3b-2f1d5e6c7a80"};
  // Two messages separate two causes: text that is a UUID in another spelling, and text that is no
  // UUID at all.
  constexpr std::string_view kNotCanonical = "The Workflow operation identifier is not canonical.";
  constexpr std::string_view kNotUuid = "The Workflow operation identifier must be a UUID.";
  for (const std::string& id : other_forms) {
    SCOPED_TRACE(id);
    expect_error(refusing_leaves_root_alone(root(), [&] { return read_workflow_operation_intent(posix_, root(), id); }),
                 "workflow_operation_id_invalid", kNotCanonical);
    expect_error(refusing_leaves_root_alone(root(), [&] { return remove_workflow_operation_intent(posix_, root(), id); }),
                 "workflow_operation_id_invalid", kNotCanonical);
    // The write takes its key from the intent, so only operation_id is changed here. The remaining
    // fields stay valid and cannot be the reason for the refusal.
    WorkflowOperationIntent intent = intent_of(kIdA, Phase::Reserved);
    intent.operation_id = id;
    expect_error(refusing_leaves_root_alone(root(), [&] { return write_workflow_operation_intent(posix_, root(), intent); }),
                 "workflow_operation_id_invalid", kNotCanonical);
  }
  // The id is used as a path component, so text such as ../x has to be refused before a path is
  // built from it. The empty id would otherwise name the operations folder itself.
  expect_error(read_workflow_operation_intent(posix_, root(), "../x"), "workflow_operation_id_invalid", kNotUuid);
  expect_error(remove_workflow_operation_intent(posix_, root(), ""), "workflow_operation_id_invalid", kNotUuid);
}

// ---------------------------------------------------------------------------
// The intent file

TEST_F(Journal, WritesTheIntentFileInItsExactForm) {
  // The start time has thirteen digits, so the test also shows that large millisecond values are
  // written as plain integers. The helper adds 5 for the commit time: 1700000000123 becomes
  // 1700000000128.
  WorkflowOperationIntent intent = intent_of(kIdA, Phase::CommittedAwaitingCallerAck, 1700000000123);
  intent.active_batch_id = "lot-7";
  store(intent);
  const std::string folder = display_path(root() / ("1700000000123_" + std::string(kIdA)));
  // Compares the bytes, so key order, the two-space indent, the final newline and an explicit null
  // for an unset reconciledAtMs are all part of the format. A field added to the intent has to be
  // added here too.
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
  // Reading the same file back must give an equal intent, so the batch id and the commit time
  // survive the round trip.
  EXPECT_EQ(stored(kIdA), intent);

  std::vector<std::string> phases;
  // The phase names are stored in files, so renaming one would make existing intents unreadable;
  // the reader refuses a phase it does not know.
  for (Phase phase : kAllPhases) phases.push_back(phase_name(phase));
  EXPECT_THAT(phases, ::testing::ElementsAre("reserved", "started", "commit-pending", "committed-awaiting-caller-ack",
                                             "reconciled"));
}

TEST_F(Journal, ReadsTheIntentFileOrRefusesItInOrder) {
  const std::string folder = display_path(run_folder_of(root(), kIdA, 1000));
  // The folder name is correct for kIdA and only its parent is wrong, so this case fails for its
  // location alone.
  const std::string outside = display_path(root().parent_path() / ("1000_" + std::string(kIdA)));
  // Writes compact JSON by hand, which lets a case hold text the real writer would not produce.
  // The tail is appended as it is and must start with its own comma; an empty output argument
  // selects the valid run folder.
  auto body = [&](std::string fingerprint, std::string tail, std::string id = std::string(kIdA),
                  std::string version = "1", std::string output = "") {
    return "{\"schemaVersion\":" + version + ",\"operationId\":\"" + id +
           "\",\"recipeId\":\"recipe-1\",\"recipeRevision\":4,\"configurationFingerprint\":\"" + fingerprint +
           "\",\"startedAtMs\":1000,\"outputFolder\":\"" + (output.empty() ? folder : output) + "\"" + tail + "}";
  };
  const std::string path_text = display_path(intent_file(kIdA));
  // Only the start of the message is fixed here, as the parser's own explanation follows the
  // colon. That is why the loop compares with StartsWith.
  const std::string invalid = "Workflow operation state '" + path_text + "' is invalid. No new physical run was started: ";
  const std::string binding = "The pending Workflow operation binding is invalid. No new physical run was started.";
  struct Case {
    std::string name;
    std::string text;
    std::string code;     // empty: read
    std::string message;  // the whole message, or its start for parser messages
  };
  // The cases separate three layers: text that does not parse into an intent, a schema version
  // that is not supported, and a parsed intent whose id, fingerprint or folder does not fit. The
  // upper-case fingerprint is accepted while the upper-case id is not, since the id must equal the
  // canonical name of its folder.
  const std::vector<Case> cases = {
      {"optional keys missing, unknown key ignored", body(kFingerprint, ",\"phase\":\"started\",\"extra\":[1]"), "", ""},
      {"upper-case fingerprint", body(std::string(64, 'F'), ",\"phase\":\"reserved\""), "", ""},
      {"unfamiliar phase", body(kFingerprint, ",\"phase\":\"done\""), "workflow_operation_intent_invalid", invalid},
      {"phase missing", body(kFingerprint, ""), "workflow_operation_intent_invalid", invalid},
      {"repeated key", body(kFingerprint, ",\"phase\":\"started\",\"phase\":\"started\""),
       "workflow_operation_intent_invalid", invalid},
      {"not JSON", "{", "workflow_operation_intent_invalid", invalid},
      {"schema 2", body(kFingerprint, ",\"phase\":\"started\"", std::string(kIdA), "2"),
       "workflow_operation_intent_version_unsupported",
       "The pending Workflow operation uses an unsupported schema version. No new physical run was started."},
      {"another id", body(kFingerprint, ",\"phase\":\"started\"", std::string(kIdB)),
       "workflow_operation_intent_invalid", binding},
      {"upper-case id", body(kFingerprint, ",\"phase\":\"started\"", "0F8E4C52-6C1B-4D7E-9A3B-2F1D5E6C7A80"),
       "workflow_operation_intent_invalid", binding},
      {"63 digits", body(std::string(63, 'a'), ",\"phase\":\"started\""), "workflow_operation_intent_invalid", binding},
      {"65 digits", body(std::string(65, 'a'), ",\"phase\":\"started\""), "workflow_operation_intent_invalid", binding},
      {"non-hex digit", body(std::string(63, 'a') + "g", ",\"phase\":\"started\""),
       "workflow_operation_intent_invalid", binding},
      {"run folder outside the root", body(kFingerprint, ",\"phase\":\"started\"", std::string(kIdA), "1", outside),
       "workflow_output_path_invalid", "The saved workflow output path is outside the WorkflowRuns directory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Overwrites the one file in each round, so no case depends on what the previous one left.
    write_text(intent_file(kIdA), c.text);
    // Reading must not repair, move or delete a file it cannot accept; the snapshot shows that the
    // bad text is still there afterwards.
    const auto read = refusing_leaves_root_alone(root(), [&] {
      return read_workflow_operation_intent(posix_, root(), kIdA);
    });
    if (c.code.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      // A successful read can still hold no intent, so the outer result and the inner optional are
      // checked separately.
      ASSERT_TRUE(read->has_value());
      // The body leaves out activeBatchId, committedAtMs and reconciledAtMs, and the missing keys
      // must read as unset, just like a written null.
      EXPECT_EQ((*read)->active_batch_id, std::nullopt);
      EXPECT_EQ((*read)->committed_at_ms, std::nullopt);
      EXPECT_EQ((*read)->reconciled_at_ms, std::nullopt);
      EXPECT_EQ((*read)->output_folder, folder);
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, c.code);
    EXPECT_THAT(read.error().message, ::testing::StartsWith(c.message));
  }
}

TEST_F(Journal, ReadFindsNothingWithoutARegularFileAndCompletesAnInterruptedWrite) {
  EXPECT_EQ(stored(kIdA), std::nullopt);
  // Creates a folder named operation.json together with its parents. The reader must treat it like
  // a missing file, not as an error.
  fs::create_directories(intent_file(kIdA));
  EXPECT_EQ(stored(kIdA), std::nullopt) << "a folder in the file's place is no intent";
  // The folder has to go before the real write below, which needs this name for the file. The
  // plain remove is enough because the folder is empty.
  fs::remove(intent_file(kIdA));

  // A write stopped after its commit backup was in place: the next read
  // publishes it.
  const WorkflowOperationIntent reserved = store(intent_of(kIdA, Phase::Reserved));
  // Differs from the stored intent in its phase only, so the final comparison tells the old
  // content from the new.
  WorkflowOperationIntent started = reserved;
  started.phase = Phase::Started;
  {
    FaultInjectingFileSystem faulty;
    // The stop hits the second rename of the write. An earlier stop could leave the old intent as
    // the right answer, so the number is tied to the order of steps in the durable write.
    faulty.arm(Fault{.nth = 2, .primitive = Primitive::rename, .action = test::FaultAction::stop});
    (void)write_workflow_operation_intent(faulty, root(), started);
    // Without this check the test would prove nothing if the stop was never reached: the write
    // would simply finish, and the read below would find the started intent anyway.
    ASSERT_TRUE(faulty.stopped());
  }
  // The read goes through the ordinary file system, which stands for the next process after the
  // stop. It must return the new intent, not the reserved one.
  EXPECT_EQ(stored(kIdA), started);
}

// ---------------------------------------------------------------------------
// Listing

TEST_F(Journal, ListsIntentsByStartTimeThenIdBytes) {
  // With no operation stored yet, the listing is empty and not an error.
  EXPECT_THAT(read_all_workflow_operation_intents(posix_, root()).value(), ::testing::IsEmpty());
  // Stored in the reverse of the expected order, so creation order cannot produce the right
  // answer. C starts at 2000 and comes last; A and B both start at 1000 and are ordered by id.
  store(intent_of(kIdC, Phase::Reserved, 2000));
  store(intent_of(kIdB, Phase::Started, 1000));
  store(intent_of(kIdA, Phase::Reconciled, 1000));
  // A folder with a valid id but no operation.json is skipped, not reported as damaged.
  fs::create_directories(root() / "workflow_operations" / "2c000000-0000-4000-8000-000000000000");
  // A plain file is passed over whatever its name, while a folder with such a name would block the
  // listing, as the next test shows.
  write_text(root() / "workflow_operations" / "notes.txt", "not an operation");
  // The link leads to a real operation folder but must not be followed. Otherwise the listing
  // would fail on the link's name or report kIdA twice.
  fs::create_symlink(root() / "workflow_operations" / std::string(kIdA),
                     root() / "workflow_operations" / "link-to-an-operation");
  const auto intents = read_all_workflow_operation_intents(posix_, root());
  ASSERT_TRUE(intents) << intents.error().message;
  std::vector<std::string> ids;
  for (const auto& intent : *intents) ids.push_back(intent.operation_id);
  EXPECT_THAT(ids, ::testing::ElementsAre(kIdA, kIdB, kIdC));
}

// Skipping a folder that cannot be understood could hide an unresolved run, so one such folder
// stops the listing and the checks built on it, even though kIdA remains readable.
TEST_F(Journal, OneBadOperationFolderBlocksEveryListing) {
  store(intent_of(kIdA, Phase::Reserved));
  const fs::path operations = root() / "workflow_operations";
  struct Case {
    std::string name;
    std::string message;
  };
  // A proper UUID that is only in the wrong case. It ends in 81 where kIdA ends in 80, so it stays
  // a separate folder even on a file system that ignores case.
  const std::string upper = "0F8E4C52-6C1B-4D7E-9A3B-2F1D5E6C7A81";
  // The byte 0xff cannot occur in valid UTF-8. That name therefore cannot be shown in the message,
  // which is why the last case has a text without a path.
  const std::vector<Case> cases = {
      {"not-an-id", "Durable Workflow operation directory '" + display_path(operations / "not-an-id") +
                        "' is invalid. No new physical run was started."},
      {upper,
       "Durable Workflow operation directory '" + display_path(operations / upper) +
           "' is invalid. No new physical run was started."},
      {"bad\xff", "A durable Workflow operation has a non-Unicode identifier. No new physical run was started."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty folder is enough: its name is judged before it matters whether it holds an intent.
    // A valid name without a file was skipped in the test above.
    fs::create_directory(operations / c.name);
    expect_error(refusing_leaves_root_alone(root(), [&] { return read_all_workflow_operation_intents(posix_, root()); }),
                 "workflow_operation_intent_invalid", c.message);
    // The Batch check and the reservation have to pass the listing error on unchanged. Turning it
    // into an answer of "nothing pending" would let work start beside an unknown operation.
    expect_error(ensure_batch_transition_unblocked(posix_, root()), "workflow_operation_intent_invalid", c.message);
    expect_error(reserve_workflow_operation(posix_, root(), kIdB, recipe_of(), kFingerprint, std::nullopt, 5000,
                                            run_folder_of(root(), kIdB, 5000)),
                 "workflow_operation_intent_invalid", c.message);
    // Removed so that the next case meets only its own folder; otherwise the error could name the
    // earlier one.
    fs::remove(operations / c.name);
  }
  // One unreadable intent fails the listing with that intent's error.
  write_text(intent_file(kIdB), "[]");
  const auto listed = read_all_workflow_operation_intents(posix_, root());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().code, "workflow_operation_intent_invalid");
}

// Only "not found" is absence: any other failure to look is the read or
// listing error, never an empty answer.
TEST_F(Journal, AFailedLookIsAnErrorNotAbsence) {
  // A committed intent blocks Batch transitions when it can be read. A Batch check that ignored
  // the fault would thus give another error code, not the directory error expected here.
  store(intent_of(kIdA, Phase::CommittedAwaitingCallerAck));
  const fs::path operations = root() / "workflow_operations";
  // The faults below set no error number of their own, and the expected messages end in the text
  // for EIO.
  const std::string cause = os_error_cause(EIO);
  struct Case {
    std::string name;
    Fault fault;
    std::function<Checked(FileSystem&)> call;
    std::string code;
    std::string message;
  };
  // Drops the value and keeps only success or error, so calls with different result types fit in
  // one table.
  const auto as_checked = [](const auto& outcome) -> Checked {
    if (outcome) return {};
    return fail(outcome.error());
  };
  // Each step of a lookup fails in turn: file metadata, file bytes, the folder before removal, the
  // operations folder, its listing, one entry and that entry's type. The first fault is repeated
  // up to 1000 times so that a further stat of the same file cannot succeed and hide the failure.
  // The messages name the path where one is known.
  const std::vector<Case> cases = {
      {"intent file's metadata",
       Fault{.times = 1000, .primitive = Primitive::stat, .path_pattern = "operation.json"},
       [&](FileSystem& fs) { return as_checked(read_workflow_operation_intent(fs, root(), kIdA)); },
       "workflow_operation_intent_read_failed",
       "Unable to read Workflow operation state '" + display_path(intent_file(kIdA)) + "': " + cause},
      {"intent file's bytes", Fault{.primitive = Primitive::read, .path_pattern = "operation.json"},
       [&](FileSystem& fs) { return as_checked(read_workflow_operation_intent(fs, root(), kIdA)); },
       "workflow_operation_intent_read_failed",
       "Unable to read Workflow operation state '" + display_path(intent_file(kIdA)) + "': " + cause},
      {"operation folder before removal", Fault{.primitive = Primitive::lstat, .path_pattern = std::string(kIdA)},
       [&](FileSystem& fs) { return remove_workflow_operation_intent(fs, root(), kIdA); },
       "workflow_operation_intent_read_failed",
       "Unable to read Workflow operation state '" + display_path(operations / std::string(kIdA)) + "': " + cause},
      {"operations folder's metadata", Fault{.primitive = Primitive::stat, .path_pattern = "workflow_operations"},
       [&](FileSystem& fs) { return ensure_batch_transition_unblocked(fs, root()); },
       "workflow_operation_directory_read_failed",
       "Unable to inspect durable Workflow operations '" + display_path(operations) +
           "'. No new physical run was started: " + cause},
      {"operations folder's listing", Fault{.primitive = Primitive::open_listing},
       [&](FileSystem& fs) { return ensure_batch_transition_unblocked(fs, root()); },
       "workflow_operation_directory_read_failed",
       "Unable to inspect durable Workflow operations '" + display_path(operations) +
           "'. No new physical run was started: " + cause},
      {"an entry", Fault{.primitive = Primitive::next_entry},
       [&](FileSystem& fs) { return ensure_batch_transition_unblocked(fs, root()); },
       "workflow_operation_directory_read_failed",
       "Unable to inspect a durable Workflow operation. No new physical run was started: " + cause},
      {"an entry's type", Fault{.primitive = Primitive::entry_type},
       [&](FileSystem& fs) { return ensure_batch_transition_unblocked(fs, root()); },
       "workflow_operation_directory_read_failed",
       "Unable to identify durable Workflow operation '" + display_path(operations / std::string(kIdA)) +
           "'. No new physical run was started: " + cause},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new instance for each case, so counts and the fired state do not carry over.
    FaultInjectingFileSystem faulty;
    faulty.arm(c.fault);
    const auto before = snapshot_tree(root());
    const Checked outcome = c.call(faulty);
    // Shows that the error under test came from the injected fault. A path pattern that matched
    // nothing would be noticed here first.
    EXPECT_TRUE(faulty.fired());
    expect_error(outcome, c.code, c.message);
    EXPECT_EQ(snapshot_tree(root()), before);
  }
  // Removal is idempotent: kIdB was never stored, and the call still succeeds. This is the absence
  // that the failures above must not be mistaken for.
  EXPECT_TRUE(remove_workflow_operation_intent(posix_, root(), kIdB)) << "a missing folder is nothing to do";
}

// ---------------------------------------------------------------------------
// Reservation and phase transitions

TEST_F(Journal, ReserveWritesANewIntentOrHandsBackTheReservedOne) {
  const fs::path first_folder = run_folder_of(root(), kIdA, 1000);
  const auto first = reserve_workflow_operation(posix_, root(), kIdA, recipe_of(), kFingerprint, "lot-1", 1000,
                                                first_folder);
  ASSERT_TRUE(first) << first.error().message;
  // Built by hand from the request, so the test checks both the returned intent and the stored
  // file against the same independent value.
  WorkflowOperationIntent expected = intent_of(kIdA, Phase::Reserved, 1000);
  expected.active_batch_id = "lot-1";
  EXPECT_EQ(*first, expected);
  EXPECT_EQ(stored(kIdA), expected);

  const auto before = snapshot_tree(root());
  // The repeated request has the same id, Recipe, fingerprint and Batch but a start of 9000 and
  // another folder. Those two are not part of the match, so the caller gets the intent of 1000
  // back and must use its folder.
  const auto again = reserve_workflow_operation(posix_, root(), kIdA, recipe_of(), kFingerprint, "lot-1", 9000,
                                                run_folder_of(root(), kIdA, 9000));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, expected) << "the first start time and folder stay";
  EXPECT_EQ(snapshot_tree(root()), before);

  // Other Recipes' unresolved operations and this Recipe's settled ones
  // leave a new reservation free.
  store(intent_of(kIdB, Phase::Started, 500, "recipe-2"));
  store(intent_of(kIdC, Phase::Reconciled, 600));
  const std::string id_d = "4d000000-0000-4000-8000-000000000000";
  EXPECT_TRUE(reserve_workflow_operation(posix_, root(), id_d, recipe_of(), kFingerprint, std::nullopt, 3000,
                                         run_folder_of(root(), id_d, 3000)));
}

TEST_F(Journal, ReserveRefusesAndWritesNothing) {
  const std::string conflict = "Workflow operation '" + std::string(kIdA) +
                               "' is already bound to a different Recipe revision, configuration, or Batch.";
  struct Case {
    std::string name;
    // Both optionals may be set at once. The case then has the requested id reserved and a second
    // operation of the same Recipe beside it.
    std::optional<Phase> stored_phase;      // the id's own intent
    std::optional<Phase> other_phase;       // an intent of the same Recipe under kIdB
    RecipeDocument recipe;
    std::string fingerprint;
    std::optional<std::string> batch;
    std::string run_folder_name;
    std::string code;
    std::string message;
  };
  // Matches the id and the start time passed in the call below, so the folder is valid in the
  // cases that test something else.
  const std::string folder_a = "2000_" + std::string(kIdA);
  std::vector<Case> cases;
  // The binding is compared before the phase. For a started intent with another revision the
  // answer is therefore the request conflict and not the ambiguous outcome, and the loop proves
  // this for each phase.
  for (Phase phase : kAllPhases) {
    cases.push_back({"revision, " + phase_name(phase), phase, {}, recipe_of("recipe-1", 5), kFingerprint,
                     std::nullopt, folder_a, "workflow_operation_request_conflict", conflict});
    cases.push_back({"fingerprint, " + phase_name(phase), phase, {}, recipe_of(), std::string(64, 'b'),
                     std::nullopt, folder_a, "workflow_operation_request_conflict", conflict});
    cases.push_back({"Batch, " + phase_name(phase), phase, {}, recipe_of(), kFingerprint, "lot-2", folder_a,
                     "workflow_operation_request_conflict", conflict});
    cases.push_back({"Recipe, " + phase_name(phase), phase, {}, recipe_of("recipe-2"), kFingerprint, std::nullopt,
                     folder_a, "workflow_operation_request_conflict", conflict});
  }
  cases.push_back({"committed", Phase::CommittedAwaitingCallerAck, {}, recipe_of(), kFingerprint, std::nullopt,
                   folder_a, "workflow_operation_committed_awaiting_acknowledgement",
                   "Workflow operation '" + std::string(kIdA) +
                       "' is committed and is waiting for caller acknowledgement. Its committed result must be "
                       "accepted before another physical run can start."});
  cases.push_back({"reconciled", Phase::Reconciled, {}, recipe_of(), kFingerprint, std::nullopt, folder_a,
                   "workflow_operation_already_reconciled",
                   "Workflow operation '" + std::string(kIdA) +
                       "' was explicitly reconciled. Create a new operation identifier before starting another "
                       "physical run."});
  // The id in the message shows which intent blocks: kIdA when its own run is unresolved, kIdB
  // when the other one is. In the third case an existing reservation is not handed back while the
  // neighbour is unresolved.
  for (Phase phase : {Phase::Started, Phase::CommitPending}) {
    cases.push_back({"own " + phase_name(phase), phase, {}, recipe_of(), kFingerprint, std::nullopt, folder_a,
                     "workflow_operation_outcome_ambiguous", ambiguous_text(kIdA)});
    cases.push_back({"new beside " + phase_name(phase), {}, phase, recipe_of(), kFingerprint, std::nullopt, folder_a,
                     "workflow_operation_outcome_ambiguous", ambiguous_text(kIdB)});
    cases.push_back({"reserved beside " + phase_name(phase), Phase::Reserved, phase, recipe_of(), kFingerprint,
                     std::nullopt, folder_a, "workflow_operation_outcome_ambiguous", ambiguous_text(kIdB)});
  }
  // Three ways to miss the required place: the right depth with another id, one level too deep,
  // and one level above the root.
  for (const std::string& bad_folder :
       {"2000_" + std::string(kIdB), "sub/2000_" + std::string(kIdA), "../2000_" + std::string(kIdA)}) {
    cases.push_back({"run folder " + bad_folder, {}, {}, recipe_of(), kFingerprint, std::nullopt, bad_folder,
                     "workflow_output_path_invalid",
                     "The saved workflow output path is outside the WorkflowRuns directory."});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the operations folder is enough here, because these cases create neither run
    // folders nor results.
    fs::remove_all(root() / "workflow_operations");
    // Its start of 2000 equals the one in the call, so differing start times play no part in the
    // refusals.
    if (c.stored_phase) store(intent_of(kIdA, *c.stored_phase, 2000));
    if (c.other_phase) store(intent_of(kIdB, *c.other_phase, 1500));
    const auto reserved = refusing_leaves_root_alone(root(), [&] {
      return reserve_workflow_operation(posix_, root(), kIdA, c.recipe, c.fingerprint, c.batch, 2000,
                                        root() / c.run_folder_name);
    });
    expect_error(reserved, c.code, c.message);
  }
}

TEST_F(Journal, TransitionMovesOnlyTheIntentTheCallerHolds) {
  const WorkflowOperationIntent reserved = store(intent_of(kIdA, Phase::Reserved));
  // The ordinary step first: the caller holds exactly what is stored, and the file moves from
  // reserved to started.
  ASSERT_TRUE(transition_workflow_operation_phase(posix_, root(), reserved, Phase::Reserved, Phase::Started));
  WorkflowOperationIntent started = reserved;
  started.phase = Phase::Started;
  EXPECT_EQ(stored(kIdA), started);

  const std::string changed =
      "Workflow operation '" + std::string(kIdA) + "' changed unexpectedly. No physical run was started.";
  struct Case {
    std::string name;
    std::function<void(WorkflowOperationIntent&)> edit;  // of the caller's copy
    Phase from;
    std::string code;
    std::string message;
  };
  // Each case after the first passes Started, which is the stored phase, so the edited field alone
  // causes the refusal. An unknown id gets its own error, as there is nothing to compare it with.
  const std::vector<Case> cases = {
      {"wrong from-phase", [](auto&) {}, Phase::Reserved, "workflow_operation_intent_conflict", changed},
      {"another start time", [](auto& i) { i.started_at_ms += 1; }, Phase::Started,
       "workflow_operation_intent_conflict", changed},
      {"another folder", [&](auto& i) { i.output_folder = display_path(run_folder_of(root(), kIdA, 1001)); },
       Phase::Started, "workflow_operation_intent_conflict", changed},
      {"another revision", [](auto& i) { i.recipe_revision += 1; }, Phase::Started,
       "workflow_operation_intent_conflict", changed},
      {"another Batch", [](auto& i) { i.active_batch_id = "lot-1"; }, Phase::Started,
       "workflow_operation_intent_conflict", changed},
      {"no intent", [](auto& i) { i.operation_id = std::string(kIdB); }, Phase::Started,
       "workflow_operation_intent_missing",
       "Workflow operation '" + std::string(kIdB) + "' lost its durable reservation. No physical run was started."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so edits do not add up.
    WorkflowOperationIntent held = started;
    c.edit(held);
    // The target phase would be valid, which means a missed difference would show up as a write.
    expect_error(refusing_leaves_root_alone(root(), [&] {
                   return transition_workflow_operation_phase(posix_, root(), held, c.from, Phase::CommitPending);
                 }),
                 c.code, c.message);
  }
  // The stored fields win over the caller's copy where the position does
  // not look: only the phase changes.
  WorkflowOperationIntent held = started;
  // The made-up time 99 must be neither compared nor written. The stored intent has no commit
  // time, and the file must still have none after the move.
  held.committed_at_ms = 99;
  ASSERT_TRUE(transition_workflow_operation_phase(posix_, root(), held, Phase::Started, Phase::CommitPending));
  WorkflowOperationIntent pending = started;
  pending.phase = Phase::CommitPending;
  EXPECT_EQ(stored(kIdA), pending);
}

// ---------------------------------------------------------------------------
// Checks before runs and Batch transitions

TEST_F(Journal, UnresolvedAndUnacknowledgedOperationsBlockWhatTheyShould) {
  struct Case {
    Phase phase;
    bool blocks_run;    // of the same Recipe
    bool blocks_batch;  // of any Recipe
  };
  // The run check looks for operations whose physical outcome is unknown, while the Batch check
  // also counts a known result that the caller has not yet accepted. That is why the committed
  // phase blocks only the second.
  const std::vector<Case> cases = {
      {Phase::Reserved, false, false},
      {Phase::Started, true, true},
      {Phase::CommitPending, true, true},
      {Phase::CommittedAwaitingCallerAck, false, true},
      {Phase::Reconciled, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(phase_name(c.phase));
    fs::remove_all(root() / "workflow_operations");
    // Two intents that do not block are placed ahead of the tested one, with starts of 100 and 200
    // against 300. The checks have to look past them and cannot stop at the first entry.
    store(intent_of(kIdC, Phase::Reserved, 100));
    store(intent_of(kIdB, Phase::Reconciled, 200));
    store(intent_of(kIdA, c.phase, 300, "recipe-2"));
    const auto run = ensure_no_unresolved_workflow_operation(posix_, root(), "recipe-2");
    if (c.blocks_run) {
      expect_error(run, "workflow_operation_outcome_ambiguous", ambiguous_text(kIdA));
    } else {
      EXPECT_TRUE(run);
    }
    // The run check is limited to one Recipe: the same store that blocks recipe-2 leaves recipe-1
    // free.
    EXPECT_TRUE(ensure_no_unresolved_workflow_operation(posix_, root(), "recipe-1"));
    // The Batch check takes no Recipe, so the intent of recipe-2 has to be enough to block it.
    const auto batch = ensure_batch_transition_unblocked(posix_, root());
    if (c.blocks_batch) {
      expect_error(batch, "workflow_operation_blocks_batch_transition",
                   "Workflow operation '" + std::string(kIdA) +
                       "' still requires outcome reconciliation or caller acknowledgement. The Batch context was "
                       "left unchanged.");
    } else {
      EXPECT_TRUE(batch);
    }
  }
  // The first in list order is named.
  store(intent_of(kIdB, Phase::Started, 50, "recipe-2"));
  expect_error(ensure_no_unresolved_workflow_operation(posix_, root(), "recipe-2"),
               "workflow_operation_outcome_ambiguous", ambiguous_text(kIdB));
}

// ---------------------------------------------------------------------------
// Commit

TEST_F(Journal, EnsureCommittedMarksTheOperationOrRefuses) {
  struct Case {
    std::string name;
    // None means that no intent is stored. The call must then create one from the result alone.
    std::optional<Phase> stored_phase;
    std::function<void(WorkflowRunResult&)> edit;
    bool accepted;
  };
  const auto same = [](WorkflowRunResult&) {};
  // Accepted are a missing intent and the three phases from started to committed. A reserved
  // operation has not run and a reconciled one was closed as unknown, so a result for either is a
  // conflict. The other refusals change one identity field each while the phase stays acceptable.
  std::vector<Case> cases = {
      {"no intent", {}, same, true},
      {"started", Phase::Started, same, true},
      {"commit-pending", Phase::CommitPending, same, true},
      {"committed again", Phase::CommittedAwaitingCallerAck, same, true},
      {"no finish time", Phase::Started, [](auto& r) { r.finished_at_ms.reset(); }, true},
      {"reserved", Phase::Reserved, same, false},
      {"reconciled", Phase::Reconciled, same, false},
      {"another Recipe", Phase::Started, [](auto& r) { r.recipe_id = "recipe-2"; }, false},
      {"another revision", Phase::Started, [](auto& r) { r.recipe_revision = 9; }, false},
      {"another fingerprint", Phase::Started, [](auto& r) { r.configuration_fingerprint = std::string(64, 'c'); },
       false},
      {"a Batch", Phase::Started, [](auto& r) { r.active_batch_id = "lot-1"; }, false},
      {"another start", Phase::CommitPending, [](auto& r) { r.started_at_ms += 1; }, false},
      {"another folder", Phase::CommitPending, [](auto& r) { r.output_folder += "x"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root() / "workflow_operations");
    // With no stored intent the base falls back to started, which only supplies the identity
    // fields for the expected value; the phase is replaced below.
    const WorkflowOperationIntent base = intent_of(kIdA, c.stored_phase.value_or(Phase::Started));
    if (c.stored_phase) store(base);
    // Built from the same id and start as the stored intent, so the two agree until the case edits
    // the result.
    WorkflowRunResult result = result_of(intent_of(kIdA, Phase::Started));
    c.edit(result);
    const auto committed = refusing_leaves_root_alone(root(), [&] {
      return ensure_committed_workflow_operation_intent(posix_, root(), result);
    });
    if (!c.accepted) {
      // Phase and identity conflicts share one code and message, so the trace name is what tells
      // failing cases apart.
      expect_error(committed, "workflow_operation_intent_conflict",
                   "Committed Workflow operation '" + std::string(kIdA) +
                       "' conflicts with its durable caller-acknowledgement state.");
      continue;
    }
    ASSERT_TRUE(committed) << committed.error().message;
    WorkflowOperationIntent expected = base;
    expected.phase = Phase::CommittedAwaitingCallerAck;
    // Normally 1040, the finish time; without one it is the start, 1000. In the repeated commit
    // the stored 1005 is also replaced by 1040, so the time comes from the result even when the
    // intent was already committed.
    expected.committed_at_ms = result.finished_at_ms.value_or(result.started_at_ms);
    expected.reconciled_at_ms.reset();
    EXPECT_EQ(*committed, expected);
    // Returned and stored intent must be the same, so a caller can go on with the returned one
    // without reading again.
    EXPECT_EQ(stored(kIdA), expected);
  }
}

// ---------------------------------------------------------------------------
// Reconciliation

TEST_F(Journal, ReconcileAnIntentOnlyAsItWasFound) {
  const WorkflowOperationIntent started = store(intent_of(kIdA, Phase::Started));
  struct Case {
    std::string name;
    WorkflowOperationIntent found;
    std::string code;
    std::string message;
  };
  const std::string changed = "Workflow operation '" + std::string(kIdA) + "' changed while it was being reconciled.";
  // Each of the three copies differs from the stored intent in one field. The check is thus tied
  // to the intent the caller looked at, not just to the id.
  WorkflowOperationIntent later = started;
  later.started_at_ms += 1;
  WorkflowOperationIntent pending = started;
  pending.phase = Phase::CommitPending;
  WorkflowOperationIntent other = started;
  // No intent exists under kIdB, so the call finds nothing to compare and reports missing state,
  // not a change.
  other.operation_id = std::string(kIdB);
  const std::vector<Case> cases = {
      {"another start time", later, "workflow_operation_intent_conflict", changed},
      {"another phase", pending, "workflow_operation_intent_conflict", changed},
      {"no intent", other, "workflow_operation_intent_missing",
       "Workflow operation '" + std::string(kIdB) + "' no longer has durable state."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(refusing_leaves_root_alone(root(), [&] {
                   return reconcile_workflow_operation_intent(posix_, root(), c.found, 7000);
                 }),
                 c.code, c.message);
  }
  // The found copy matches the file exactly and is still refused, because a reserved operation has
  // no unknown outcome to settle. The conflict message is shared with the real mismatches.
  const WorkflowOperationIntent reserved = store(intent_of(kIdC, Phase::Reserved));
  expect_error(reconcile_workflow_operation_intent(posix_, root(), reserved, 7000),
               "workflow_operation_intent_conflict",
               "Workflow operation '" + std::string(kIdC) + "' changed while it was being reconciled.");

  // The earlier refusals left kIdA as it was, so the copy taken at the start still matches. The
  // time 7000 has to appear both in the receipt and in the file.
  const auto receipt = reconcile_workflow_operation_intent(posix_, root(), started, 7000);
  ASSERT_TRUE(receipt) << receipt.error().message;
  EXPECT_EQ(*receipt, (WorkflowOperationReconciliationReceipt{std::string(kIdA), 7000}));
  WorkflowOperationIntent reconciled = started;
  reconciled.phase = Phase::Reconciled;
  // Phase and reconciliation time are the only fields that may change; start, folder and binding
  // remain as a record of the run.
  reconciled.reconciled_at_ms = 7000;
  EXPECT_EQ(stored(kIdA), reconciled);
}

TEST_F(Journal, ReconcileMatchingFindsItsTargetByIdOrByRecipe) {
  const std::string other_fingerprint(64, 'e');
  struct Case {
    std::string name;
    std::vector<StoredIntent> intents;
    std::vector<std::string_view> saved;  // operations with a saved result
    std::string recipe_id;
    std::string fingerprint;
    std::optional<WorkflowOperationReconciliationReceipt> receipt;  // else the error
    std::string code;
    std::string message;
  };
  // A receipt with 9000 means the call settled the operation now. A different time means that an
  // earlier settlement was reported again.
  const auto ok = [](std::string_view id, std::uint64_t at) {
    return std::optional<WorkflowOperationReconciliationReceipt>({std::string(id), at});
  };
  const std::string committed_a = "Workflow operation '" + std::string(kIdA) +
                                  "' already has a committed result and cannot be marked as an unknown outcome.";
  // The requested id is kIdA throughout. If it has an intent that is past reserved, that intent
  // alone decides, and its Recipe and fingerprint must match. If it has none or is only reserved,
  // the call falls back to the Recipe's unresolved operations and needs exactly one; the
  // fingerprint is not compared there. A saved result blocks reconciliation on both paths.
  const std::vector<Case> cases = {
      {"own started", {{kIdA, Phase::Started, 1000, "recipe-1"}}, {}, "recipe-1", kFingerprint, ok(kIdA, 9000)},
      {"own commit-pending", {{kIdA, Phase::CommitPending, 1000, "recipe-1"}}, {}, "recipe-1", kFingerprint,
       ok(kIdA, 9000)},
      {"own reconciled answers its first time", {{kIdA, Phase::Reconciled, 1000, "recipe-1"}}, {}, "recipe-1",
       kFingerprint, ok(kIdA, 1007)},
      {"own committed", {{kIdA, Phase::CommittedAwaitingCallerAck, 1000, "recipe-1"}}, {}, "recipe-1", kFingerprint,
       {}, "workflow_operation_already_committed", committed_a},
      {"own started with a saved result", {{kIdA, Phase::Started, 1000, "recipe-1"}}, {kIdA}, "recipe-1",
       kFingerprint, {}, "workflow_operation_already_committed", committed_a},
      {"own intent of another Recipe", {{kIdA, Phase::Started, 1000, "recipe-2"}}, {}, "recipe-1", kFingerprint, {},
       "workflow_operation_request_conflict",
       "Workflow operation '" + std::string(kIdA) + "' belongs to a different Recipe identity or configuration."},
      {"own intent of another configuration", {{kIdA, Phase::Started, 1000, "recipe-1"}}, {}, "recipe-1",
       other_fingerprint, {}, "workflow_operation_request_conflict",
       "Workflow operation '" + std::string(kIdA) + "' belongs to a different Recipe identity or configuration."},
      {"no intent: the Recipe's one unresolved, any fingerprint",
       {{kIdB, Phase::Started, 1000, "recipe-1"}, {kIdC, Phase::Started, 900, "recipe-2"}}, {}, "recipe-1",
       other_fingerprint, ok(kIdB, 9000)},
      {"own reserved: the Recipe's one unresolved",
       {{kIdA, Phase::Reserved, 1000, "recipe-1"}, {kIdB, Phase::CommitPending, 1100, "recipe-1"}}, {}, "recipe-1",
       kFingerprint, ok(kIdB, 9000)},
      {"two unresolved",
       {{kIdB, Phase::Started, 1000, "recipe-1"}, {kIdC, Phase::CommitPending, 1100, "recipe-1"}}, {}, "recipe-1",
       kFingerprint, {}, "workflow_operation_reconciliation_conflict",
       "Multiple unresolved Workflow operations match the current configuration. No state was changed."},
      {"nothing unresolved",
       {{kIdB, Phase::CommittedAwaitingCallerAck, 1000, "recipe-1"}, {kIdC, Phase::Started, 1100, "recipe-2"}}, {},
       "recipe-1", kFingerprint, {}, "workflow_operation_reconciliation_not_found",
       "No unresolved Workflow operation matches the current configuration."},
      {"the Recipe's one unresolved has a saved result", {{kIdB, Phase::Started, 1000, "recipe-1"}}, {kIdB},
       "recipe-1", kFingerprint, {}, "workflow_operation_already_committed",
       "Workflow operation '" + std::string(kIdB) +
           "' already has a committed result and cannot be marked as an unknown outcome."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_only(c.intents);
    // Saves a result without touching the phase. This is the state in which a run stored its
    // result but its intent was not yet marked committed.
    for (std::string_view id : c.saved) {
      const auto intent = stored(id);
      ASSERT_TRUE(intent);
      ASSERT_TRUE(write_workflow_result_bundle(posix_, fs::path(intent->output_folder), result_of(*intent)));
    }
    // Taken after the results are saved, as their folders lie under the same root.
    const auto before = snapshot_tree(root());
    const auto receipt = reconcile_matching_workflow_operation(posix_, root(), kIdA, c.recipe_id, c.fingerprint, 9000);
    if (!c.receipt) {
      expect_error(receipt, c.code, c.message);
      EXPECT_EQ(snapshot_tree(root()), before);
      continue;
    }
    ASSERT_TRUE(receipt) << receipt.error().message;
    EXPECT_EQ(*receipt, *c.receipt);
    // The target is the operation named in the receipt, which is kIdB in the cases that fall back.
    const auto target = stored(c.receipt->operation_id);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->phase, Phase::Reconciled);
    EXPECT_EQ(target->reconciled_at_ms, c.receipt->reconciled_at_ms);
    // Only the already reconciled case gets here: its time is 1000 + 7 = 1007, the first
    // settlement. Answering it again must not rewrite the file with 9000.
    if (c.receipt->reconciled_at_ms != 9000) {
      EXPECT_EQ(snapshot_tree(root()), before) << "nothing is written";
    }
    // The id comparison goes first, so front is evaluated only in the fallback cases, which have
    // at least one intent.
    if (c.receipt->operation_id != kIdA && c.intents.front().id == kIdA) {
      EXPECT_EQ(stored(kIdA)->phase, Phase::Reserved) << "the requested reservation stays";
    }
  }
}

// ---------------------------------------------------------------------------
// Committed operations awaiting acknowledgement

class Unacknowledged : public Journal {
 public:
  // The base class is constructed first, so posix_ and folder_ exist before the repository is
  // opened on them, and they are still there when it is destroyed.
  Unacknowledged() : batches_(batch_files::FileBatchRepository::open(posix_, batches_root())) {}
  // A sibling of the workflow root, named after it with -b added. Batch files therefore do not
  // appear in snapshots of the root, and clearing the root between cases leaves the Batch intact.
  fs::path batches_root() const { return folder_.path().parent_path() / (folder_.path().filename().string() + "-b"); }
  // The sibling folder is not covered by the temporary root, so it is removed here. The path can
  // still be computed, because the base class members outlive this destructor body.
  ~Unacknowledged() override { fs::remove_all(batches_root()); }

  // Starts a Batch of the Recipe and returns its session.
  BatchSessionInfo start_batch(std::string_view id) {
    RecipeDocument recipe = recipe_of();
    recipe.software_version = "1.0";
    recipe.draft.name = "Bracket check";
    recipe.draft.mode = RecipeMode::Mixed;
    auto session = batches_.start(id, recipe, 500);
    EXPECT_TRUE(session) << (session ? "" : session.error().message);
    // A failed start is recorded above, and an empty session is returned so that no error is
    // dereferenced.
    return session ? *session : BatchSessionInfo{};
  }
  // A committed intent and its saved result, bound to the Batch given.
  WorkflowRunResult commit(std::string_view id, std::uint64_t started_at_ms, const std::optional<std::string>& batch,
                           const std::string& fingerprint = kFingerprint) {
    // Intent and result are both made from this object, so they agree. Cases that need a mismatch
    // rewrite one of the two afterwards.
    WorkflowOperationIntent intent = intent_of(id, Phase::CommittedAwaitingCallerAck, started_at_ms);
    intent.active_batch_id = batch;
    intent.configuration_fingerprint = fingerprint;
    store(intent);
    WorkflowRunResult result = result_of(intent);
    const auto written = write_workflow_result_bundle(posix_, fs::path(intent.output_folder), result);
    EXPECT_TRUE(written) << (written ? "" : written.error().message);
    return result;
  }
  // Hides the base version without overriding it: calls through this class get a fully filled
  // result, which makes the equality checks after reading it back cover more than the identity
  // fields.
  WorkflowRunResult result_of(const WorkflowOperationIntent& intent) const {
    WorkflowRunResult result = test::full_run_result();
    result.report_artifacts.reset();  // no report files on disk
    // The qualification is needed, since an unqualified call would reach this same function and
    // recurse without end.
    const WorkflowRunResult identity = Journal::result_of(intent);
    result.operation_id = identity.operation_id;
    result.run_id = identity.run_id;
    result.started_at_ms = identity.started_at_ms;
    result.finished_at_ms = identity.finished_at_ms;
    result.recipe_id = identity.recipe_id;
    result.recipe_revision = identity.recipe_revision;
    result.configuration_fingerprint = identity.configuration_fingerprint;
    result.active_batch_id = identity.active_batch_id;
    result.output_folder = identity.output_folder;
    result.result_json_path = identity.result_json_path;
    return result;
  }
  // Fixes the Recipe to recipe-1. The active Batch is passed by the caller and not taken from the
  // repository, so cases can claim that no Batch is active while one is open.
  auto find(const std::optional<std::string>& active) {
    return find_unacknowledged_committed_workflow_operation(posix_, root(), "recipe-1", active, batches_);
  }

 protected:
  batch_files::FileBatchRepository batches_;
};

TEST_F(Unacknowledged, AnswersTheOneCommittedResultOfTheRecipe) {
  // Nothing to acknowledge is a success with an empty optional, not an error.
  EXPECT_EQ(find(std::nullopt).value(), std::nullopt);
  store(intent_of(kIdB, Phase::CommittedAwaitingCallerAck, 800, "recipe-2"));
  store(intent_of(kIdC, Phase::Started, 900));
  EXPECT_EQ(find(std::nullopt).value(), std::nullopt) << "other Recipes and other phases do not count";

  // The two earlier intents stay in place, so the search has to pick this one by both Recipe and
  // phase.
  const WorkflowRunResult result = commit(kIdA, 1000, std::nullopt);
  const auto before = snapshot_tree(root());
  const auto found = find(std::nullopt);
  ASSERT_TRUE(found) << found.error().message;
  // Compares the whole saved result, which shows that it was loaded from disk and not rebuilt from
  // the intent.
  EXPECT_EQ(*found, result);
  EXPECT_EQ(snapshot_tree(root()), before);
}

TEST_F(Unacknowledged, RecordsTheResultInTheActiveBatchItIsBoundTo) {
  const BatchSessionInfo session = start_batch("lot-1");
  // Batch id and fingerprint both come from the session, so the result agrees with the Batch it
  // has to be recorded in.
  const WorkflowRunResult result = commit(kIdA, 1000, session.batch_id, session.configuration_fingerprint);
  // The operation is still unacknowledged after the first call, so callers may ask again. The
  // second call must find the run already recorded and not add it twice.
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    const auto found = find(session.batch_id);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(*found, result);
    // Fatal, because the following lines dereference the ledger.
    ASSERT_TRUE(batches_.active_ledger());
    ASSERT_EQ(batches_.active_ledger()->runs.size(), 1u) << "recorded once";
    EXPECT_EQ(batches_.active_ledger()->runs.front(), result);
  }
}

TEST_F(Unacknowledged, RefusesWhatItCannotAnswer) {
  // One Batch serves the whole table. This works because the layouts touch only the workflow root,
  // and the loop checks that its ledger stays empty.
  const BatchSessionInfo session = start_batch("lot-1");
  struct Case {
    std::string name;
    std::function<void(Unacknowledged&)> lay_out;
    std::optional<std::string> active;
    std::string code;
    std::string message;
  };
  // The word none stands for a missing Batch on either side, so a result without a Batch and a
  // caller without one are both spelled out.
  const auto conflict = [](std::string_view committed_for, std::string_view active) {
    return "Workflow operation '" + std::string(kIdA) + "' is committed for Batch '" + std::string(committed_for) +
           "' and must be acknowledged before changing to Batch '" + std::string(active) +
           "'. No new physical run was started.";
  };
  const std::string mismatch = "Committed Workflow operation '" + std::string(kIdA) +
                               "' does not match its caller-acknowledgement state. No new physical run was started.";
  // The Batch ids must agree in both directions: another id, a result without a Batch while one is
  // active, and a bound result while none is active are all refused. Lot-0 was never started, so
  // no case could record its run there.
  const std::vector<Case> cases = {
      {"two committed",
       [](Unacknowledged& t) {
         t.commit(kIdA, 1000, std::nullopt);
         t.commit(kIdB, 1100, std::nullopt);
       },
       std::nullopt, "workflow_operation_acknowledgement_ambiguous",
       "Multiple committed Workflow operations await acknowledgement for this Recipe. No new physical run was "
       "started."},
      {"no saved result", [](Unacknowledged& t) { t.store(t.intent_of(kIdA, Phase::CommittedAwaitingCallerAck)); },
       std::nullopt, "workflow_operation_committed_result_missing",
       "Workflow operation '" + std::string(kIdA) +
           "' is marked committed but its result cannot be found. No new physical run was started."},
      {"saved result of another revision",
       [](Unacknowledged& t) {
         t.commit(kIdA, 1000, std::nullopt);
         // The intent is changed after its result was saved, so the two files disagree. Its folder
         // stays the same, and the result can still be found.
         WorkflowOperationIntent intent = *t.stored(kIdA);
         intent.recipe_revision = 5;
         t.store(intent);
       },
       std::nullopt, "workflow_operation_result_mismatch", mismatch},
      {"saved result of another configuration",
       [](Unacknowledged& t) {
         t.commit(kIdA, 1000, std::nullopt);
         WorkflowOperationIntent intent = *t.stored(kIdA);
         intent.configuration_fingerprint = std::string(64, 'd');
         t.store(intent);
       },
       std::nullopt, "workflow_operation_result_mismatch", mismatch},
      {"bound to another Batch", [](Unacknowledged& t) { t.commit(kIdA, 1000, "lot-0"); }, session.batch_id,
       "workflow_operation_batch_binding_conflict", conflict("lot-0", session.batch_id)},
      {"bound to no Batch", [](Unacknowledged& t) { t.commit(kIdA, 1000, std::nullopt); }, session.batch_id,
       "workflow_operation_batch_binding_conflict", conflict("none", session.batch_id)},
      {"no Batch active", [](Unacknowledged& t) { t.commit(kIdA, 1000, "lot-0"); }, std::nullopt,
       "workflow_operation_batch_binding_conflict", conflict("lot-0", "none")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole root is cleared, not just workflow_operations, because commit also leaves result
    // folders under it.
    fs::remove_all(root());
    fs::create_directories(root());
    c.lay_out(*this);
    const auto before = snapshot_tree(root());
    // A refusal that had already recorded the run would show here, even if the workflow root was
    // untouched.
    const auto batches_before = snapshot_tree(batches_root());
    expect_error(find(c.active), c.code, c.message);
    EXPECT_EQ(snapshot_tree(root()), before);
    EXPECT_EQ(snapshot_tree(batches_root()), batches_before);
    // Checks the open repository as well as its files, so a run added only in memory would be
    // noticed.
    EXPECT_TRUE(batches_.active_ledger()->runs.empty());
  }
}

// ---------------------------------------------------------------------------
// Acknowledgement

TEST_F(Unacknowledged, AcknowledgementResolvesTheIdOrTheRecipesOneCommittedOperation) {
  struct Case {
    std::string name;
    std::vector<StoredIntent> intents;
    std::string recipe_id;
    std::optional<std::string_view> resolved;  // else the error
    std::string code;
    std::string message;
  };
  // An intent under the requested id wins in any phase, even while another of the same Recipe is
  // committed. Without one, the Recipe's single committed operation takes its place, and two of
  // them are refused. If nothing is committed, the requested id comes back unchanged, so having
  // nothing to acknowledge is no error.
  const std::vector<Case> cases = {
      {"nothing stored leaves the id", {}, "recipe-1", kIdA},
      {"own intent, any phase", {{kIdA, Phase::Reserved, 1000, "recipe-1"},
                                 {kIdB, Phase::CommittedAwaitingCallerAck, 1100, "recipe-1"}},
       "recipe-1", kIdA},
      {"own intent of another Recipe", {{kIdA, Phase::CommittedAwaitingCallerAck, 1000, "recipe-2"}}, "recipe-1",
       {}, "workflow_operation_acknowledgement_identity_mismatch",
       "Workflow operation '" + std::string(kIdA) +
           "' belongs to a different Recipe identity. Its acknowledgement state was preserved."},
      {"no intent: the Recipe's one committed",
       {{kIdB, Phase::CommittedAwaitingCallerAck, 1000, "recipe-1"},
        {kIdC, Phase::CommittedAwaitingCallerAck, 900, "recipe-2"}},
       "recipe-1", kIdB},
      {"no intent: other phases do not count",
       {{kIdB, Phase::Started, 1000, "recipe-1"}, {kIdC, Phase::Reconciled, 900, "recipe-1"}}, "recipe-1", kIdA},
      {"no intent: two committed",
       {{kIdB, Phase::CommittedAwaitingCallerAck, 1000, "recipe-1"},
        {kIdC, Phase::CommittedAwaitingCallerAck, 900, "recipe-1"}},
       "recipe-1", {}, "workflow_operation_acknowledgement_ambiguous",
       "Multiple committed Workflow operations match this Recipe. Their acknowledgement state was preserved."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_only(c.intents);
    // Taken before resolving and compared for success and refusal alike, since this call must not
    // write in either case.
    const auto before = snapshot_tree(root());
    const auto resolved = resolve_workflow_acknowledgement_operation_id(posix_, root(), kIdA, c.recipe_id);
    EXPECT_EQ(snapshot_tree(root()), before) << "resolving only reads";
    if (!c.resolved) {
      expect_error(resolved, c.code, c.message);
      continue;
    }
    ASSERT_TRUE(resolved) << resolved.error().message;
    // The result is an id only; settling the operation is left to the acknowledge call tested
    // next.
    EXPECT_EQ(*resolved, *c.resolved);
  }
}

TEST_F(Unacknowledged, AcknowledgementSettlesTheIntentByItsPhase) {
  struct Case {
    std::string name;
    std::function<void(Unacknowledged&)> lay_out;
    bool removed;  // else refused with the code and message, or (no code) success with nothing changed
    std::string code;
    std::string message;
  };
  const std::string mismatch = "Committed Workflow operation '" + std::string(kIdA) +
                               "' does not match its acknowledgement state. The state was preserved.";
  // Returns a layout that commits a matching pair and then saves an edited result into the same
  // folder. The intent keeps its original values, so each edit makes one mismatch. The edit is
  // captured by copy, because the returned function outlives this call.
  const auto edited_result = [](std::function<void(WorkflowRunResult&)> edit) {
    return [edit](Unacknowledged& t) {
      WorkflowRunResult result = t.commit(kIdA, 1000, std::nullopt);
      edit(result);
      // Uses a file system of its own because posix_ is protected and cannot be reached through
      // the fixture reference.
      PosixFileSystem posix;
      ASSERT_TRUE(write_workflow_result_bundle(posix, fs::path(result.output_folder), result));
    };
  };
  // Only an intent whose outcome is settled may be removed: reconciled ones as they are, committed
  // ones only with a matching saved result. The empty case shows that a repeated acknowledgement
  // succeeds. The Batch case needs no open Batch, since only intent and result are compared.
  const std::vector<Case> cases = {
      {"no intent", [](Unacknowledged&) {}, false},
      {"committed with its result", [](Unacknowledged& t) { t.commit(kIdA, 1000, std::nullopt); }, true},
      {"committed in a Batch with its result", [](Unacknowledged& t) { t.commit(kIdA, 1000, "lot-1"); }, true},
      {"reconciled", [](Unacknowledged& t) { t.store(t.intent_of(kIdA, Phase::Reconciled)); }, true},
      {"reserved", [](Unacknowledged& t) { t.store(t.intent_of(kIdA, Phase::Reserved)); }, false,
       "workflow_operation_not_started",
       "Workflow operation '" + std::string(kIdA) + "' has not started and cannot be acknowledged."},
      {"started", [](Unacknowledged& t) { t.store(t.intent_of(kIdA, Phase::Started)); }, false,
       "workflow_operation_outcome_ambiguous", ambiguous_text(kIdA)},
      {"commit-pending", [](Unacknowledged& t) { t.store(t.intent_of(kIdA, Phase::CommitPending)); }, false,
       "workflow_operation_outcome_ambiguous", ambiguous_text(kIdA)},
      {"committed without a result",
       [](Unacknowledged& t) { t.store(t.intent_of(kIdA, Phase::CommittedAwaitingCallerAck)); }, false,
       "workflow_operation_committed_result_missing",
       "Workflow operation '" + std::string(kIdA) +
           "' is marked committed but its result cannot be found. Its acknowledgement state was preserved."},
      {"result of schema 2", edited_result([](WorkflowRunResult& r) { r.schema_version = 2; }), false,
       "workflow_operation_result_mismatch", mismatch},
      {"result of another Recipe", edited_result([](WorkflowRunResult& r) { r.recipe_id = "recipe-2"; }), false,
       "workflow_operation_result_mismatch", mismatch},
      {"result of another revision", edited_result([](WorkflowRunResult& r) { r.recipe_revision = 5; }), false,
       "workflow_operation_result_mismatch", mismatch},
      {"result of another configuration",
       edited_result([](WorkflowRunResult& r) { r.configuration_fingerprint = std::string(64, 'd'); }), false,
       "workflow_operation_result_mismatch", mismatch},
      {"result in a Batch, intent in none", edited_result([](WorkflowRunResult& r) { r.active_batch_id = "lot-1"; }),
       false, "workflow_operation_result_mismatch", mismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    fs::create_directories(root());
    c.lay_out(*this);
    const auto before = snapshot_tree(root());
    const auto acknowledged = acknowledge_workflow_operation_intent(posix_, root(), kIdA);
    // An empty code marks success, so the two cases without removal differ from refusals by this
    // field and not by the removed flag.
    if (!c.code.empty()) {
      expect_error(acknowledged, c.code, c.message);
      EXPECT_EQ(snapshot_tree(root()), before);
      continue;
    }
    ASSERT_TRUE(acknowledged) << acknowledged.error().message;
    EXPECT_EQ(stored(kIdA), std::nullopt);
    // The operation's folder has to go too, not just operation.json, so that nothing is left under
    // the id.
    EXPECT_FALSE(fs::exists(root() / "workflow_operations" / std::string(kIdA)));
    // Success without removal is the case with no intent, and there the call must not create
    // anything either.
    if (!c.removed) {
      EXPECT_EQ(snapshot_tree(root()), before);
    }
  }
}

TEST_F(Unacknowledged, AnUnreadableIntentIsNeverAcknowledged) {
  // The operation could be acknowledged as it stands, so the injected read failure is the one
  // reason for refusing. Treating it as a missing intent would report success for an operation
  // that is still waiting.
  commit(kIdA, 1000, std::nullopt);
  const std::string message = "Unable to read Workflow operation state '" + display_path(intent_file(kIdA)) +
                              "': " + os_error_cause(EIO);
  for (const Fault& fault : {Fault{.times = 1000, .primitive = Primitive::stat, .path_pattern = "operation.json"},
                             Fault{.primitive = Primitive::read, .path_pattern = "operation.json"}}) {
    SCOPED_TRACE(primitive_name(*fault.primitive));
    const auto before = snapshot_tree(root());
    FaultInjectingFileSystem faulty;
    faulty.arm(fault);
    expect_error(resolve_workflow_acknowledgement_operation_id(faulty, root(), kIdA, "recipe-1"),
                 "workflow_operation_intent_read_failed", message);
    // Armed again because the call above may have used the fault up, and the second call would
    // then read normally.
    faulty.arm(fault);
    expect_error(acknowledge_workflow_operation_intent(faulty, root(), kIdA), "workflow_operation_intent_read_failed",
                 message);
    EXPECT_EQ(snapshot_tree(root()), before);
  }
}

// ---------------------------------------------------------------------------
// Sweeps: a failure or a stop at every call of a journal write leaves the old
// intent or the new one, and a refusal after a failure changes nothing else.

struct JournalWrite {
  // Names the trace of a failing sweep, which otherwise would not say which write it came from.
  std::string name;
  std::optional<Phase> before;  // the stored intent's phase, none for no intent
  std::optional<Phase> after;   // none when the write removes the intent
  // Takes the file system and the root as arguments, so the same write can be repeated on a new
  // root with a different fault.
  std::function<Checked(FileSystem&, const fs::path&)> operation;
};

// Works like intent_of but without a fixture, as the sweep supplies its own roots. It sets no
// commit or reconciliation time in any phase, which the invariant below has to allow for.
WorkflowOperationIntent sweep_intent(const fs::path& root, Phase phase) {
  WorkflowOperationIntent intent;
  intent.operation_id = std::string(kIdA);
  intent.recipe_id = "recipe-1";
  intent.recipe_revision = 4;
  intent.configuration_fingerprint = kFingerprint;
  intent.started_at_ms = 1000;
  intent.output_folder = display_path(run_folder_of(root, kIdA, 1000));
  intent.phase = phase;
  return intent;
}

// Puts a journal write into the general sweep: fixture prepares a root, operation runs under the
// fault, failed judges the error, reopen lets an interrupted write finish, and invariant checks
// what is stored. The lambdas copy the write, so the sweep holds no reference to the argument.
test::Sweep<Checked> journal_sweep(const JournalWrite& write) {
  return test::Sweep<Checked>{
      .fixture = [write](const fs::path& root) {
        PosixFileSystem posix;
        // A second, finished operation that no tested write may touch. It is reconciled, so it
        // does not block the reservation of kIdA for the same Recipe.
        WorkflowOperationIntent other = sweep_intent(root, Phase::Reconciled);
        other.operation_id = std::string(kIdB);
        other.output_folder = display_path(run_folder_of(root, kIdB, 1000));
        ASSERT_TRUE(write_workflow_operation_intent(posix, root, other));
        // With no phase given, kIdA stays absent, which is the starting point for the reserve
        // case.
        if (write.before) {
          ASSERT_TRUE(write_workflow_operation_intent(posix, root, sweep_intent(root, *write.before)));
        }
      },
      .operation = write.operation,
      .failed = [](const Checked& result, const test::TracedCall&, int error) {
        // A failed primitive need not fail the write, so success is accepted here and the
        // invariant decides whether the files are right.
        if (result) return;
        // This error says that the commit still needs recovery, so the plain rules for message and
        // recoverability below are not applied to it. The stored state is checked all the same.
        if (durable::requires_commit_recovery(result.error())) return;
        // The system's own cause must survive into the final message, whichever call failed.
        EXPECT_THAT(result.error().message, ::testing::HasSubstr(os_error_cause(error)));
        EXPECT_TRUE(result.error().is_recoverable);
      },
      .reopen = [](FileSystem& fs, const fs::path& root) {
        // The next access of the intent completes what the stop left.
        ASSERT_TRUE(read_all_workflow_operation_intents(fs, root));
      },
      .invariant = [write](const fs::path& root) {
        PosixFileSystem posix;
        const auto intents = read_all_workflow_operation_intents(posix, root);
        ASSERT_TRUE(intents) << intents.error().message;
        // Stays empty when kIdA is not listed, which is the right state before a reserve and after
        // a remove.
        std::optional<Phase> found;
        bool other = false;
        for (const auto& intent : *intents) {
          if (intent.operation_id == kIdB) {
            // Requires the second intent to be present and still reconciled; if it is missing, the
            // flag remains false.
            other = intent.phase == Phase::Reconciled;
            continue;
          }
          // Phase and times are taken from the file, because they depend on whether the old or the
          // new intent survived. A reconcile may leave 5000 or nothing, for example. The other
          // fields must be exactly the original ones, so a mixture of both versions fails.
          WorkflowOperationIntent expected = sweep_intent(root, intent.phase);
          expected.reconciled_at_ms = intent.reconciled_at_ms;
          expected.committed_at_ms = intent.committed_at_ms;
          EXPECT_EQ(intent, expected);
          found = intent.phase;
        }
        EXPECT_TRUE(other) << "another operation's intent changed";
        // For the start write this allows reserved or started and nothing else; for the removal,
        // committed or no intent at all.
        EXPECT_TRUE(found == write.before || found == write.after)
            << "phase " << (found ? phase_name(*found) : "none");
      },
  };
}

TEST(JournalSweep, EveryWriteLeavesTheOldIntentOrTheNew) {
  // The writes cover creation, three changes of phase and removal. Each before phase must be one
  // its write accepts; otherwise the call would be refused at once and the sweep would hardly
  // reach the disk.
  const std::vector<JournalWrite> writes = {
      {"reserve", {}, Phase::Reserved,
       [](FileSystem& fs, const fs::path& root) -> Checked {
         auto r = reserve_workflow_operation(fs, root, kIdA, recipe_of(), kFingerprint, std::nullopt, 1000,
                                             run_folder_of(root, kIdA, 1000));
         if (!r) return fail(r.error());
         return {};
       }},
      {"start", Phase::Reserved, Phase::Started,
       [](FileSystem& fs, const fs::path& root) {
         // The held intent has to equal the one the fixture stored, which both get from
         // sweep_intent. Any difference would end in a conflict instead of a write.
         return transition_workflow_operation_phase(fs, root, sweep_intent(root, Phase::Reserved), Phase::Reserved,
                                                    Phase::Started);
       }},
      {"reconcile", Phase::Started, Phase::Reconciled,
       [](FileSystem& fs, const fs::path& root) -> Checked {
         auto r = reconcile_workflow_operation_intent(fs, root, sweep_intent(root, Phase::Started), 5000);
         if (!r) return fail(r.error());
         return {};
       }},
      {"commit", Phase::Started, Phase::CommittedAwaitingCallerAck,
       [](FileSystem& fs, const fs::path& root) -> Checked {
         const WorkflowOperationIntent intent = sweep_intent(root, Phase::Started);
         // No finish time is set, so the commit takes the start, 1000, as its time. The result
         // exists only in memory, since this call needs no saved bundle.
         WorkflowRunResult result;
         result.schema_version = kWorkflowRunResultSchemaVersion;
         result.operation_id = intent.operation_id;
         result.started_at_ms = intent.started_at_ms;
         result.recipe_id = intent.recipe_id;
         result.recipe_revision = intent.recipe_revision;
         result.configuration_fingerprint = intent.configuration_fingerprint;
         result.output_folder = intent.output_folder;
         auto r = ensure_committed_workflow_operation_intent(fs, root, result);
         if (!r) return fail(r.error());
         return {};
       }},
      {"remove", Phase::CommittedAwaitingCallerAck, {},
       [](FileSystem& fs, const fs::path& root) { return remove_workflow_operation_intent(fs, root, kIdA); }},
  };
  for (const JournalWrite& write : writes) {
    SCOPED_TRACE(write.name);
    // A lower bound on the count returned by the sweep. It guards against a sweep that passes
    // because it exercised almost nothing.
    EXPECT_GT(test::run_sweep(journal_sweep(write)), 5u);
  }
}

}  // namespace
}  // namespace orvanel::workflow_operation
