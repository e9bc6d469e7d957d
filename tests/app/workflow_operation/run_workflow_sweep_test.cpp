// One whole run_workflow request through the dispatcher, with one
// file-system call failing or the process stopping there: the next start
// over the same folders settles the operation, and the run ends up recorded
// exactly once beside an earlier run of the same Recipe.
//
// Run folders, intents and ledgers hold absolute paths, so every point works
// in one fixed folder: the fixture is laid out there once, copied aside, and
// copied back before each point.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "../batch_files/batch_repository_fixtures.hpp"
#include "orvanel/app/commands/workflow.hpp"
#include "orvanel/app/historical_archive.hpp"
#include "workflow_fixture.hpp"

namespace orvanel::testing {
namespace {

namespace fs = std::filesystem;
using commands::JsonReply;
using commands::Reply;
using commands::workflow::testing::RunHooks;
using commands::workflow::testing::RunPoint;
using commands::workflow::testing::ScopedRunHooks;
using test::Fault;
using test::FaultAction;
using test::FaultInjectingFileSystem;
using test::Primitive;
using test::TracedCall;
using Tree = std::map<std::string, std::string>;

constexpr std::uint64_t kNow = 1700000005000;
constexpr std::string_view kEarlier = "0d9c8b7a-6f5e-4d3c-8b2a-190817161514";
constexpr std::string_view kBatchId = "lot-1";

// stop and fail sweep the mutating calls; read_fail fails each read and
// metadata call once.
enum class Mode { stop, fail, read_fail };

struct Variant {
  bool batch;   // an active Batch bound to the Recipe, holding the earlier run
  bool report;  // PDF, CSV and the annotated image
};
constexpr Variant kPlain{false, false};
constexpr Variant kBatchReport{true, true};

// The calls that only read: a folder sync's own open is swept with the sync.
bool reading(Primitive p) {
  switch (p) {
    case Primitive::open_read:
    case Primitive::read:
    case Primitive::stat:
    case Primitive::lstat:
    case Primitive::open_listing:
    case Primitive::next_entry:
    case Primitive::entry_type:
    case Primitive::realpath:
    case Primitive::birth_time:
      return true;
    default:
      return false;
  }
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The rename that publishes the commit journal's backup: past it, the
// journal is committed.
bool publishes_journal(const TracedCall& call) {
  return call.primitive == Primitive::rename &&
         ends_with(call.path, "/." + std::string(wo::kCommitJournalKind) + ".commit.bak");
}

// The calls whose failure the request treats as nothing to do (1-based):
// - in the durable layer's recovery of an interrupted replace, its first
//   look at the folder (no folder, nothing to recover; it is followed by a
//   call inside that folder), the regular-file check of the file (the backup
//   scan runs instead), the look for the replacement backup and each entry
//   of the backup scan (an unreadable entry is skipped);
// - every call after the Batch ledger's publication up to the next call on
//   the workflow root: the marker and the projections follow the ledger,
//   which the next start projects again;
// - every call of the commit journal's removal once the run is committed:
//   the journal stays and the next recovery replays it.
bool below(const std::string& path, const fs::path& folder) {
  return path == folder.native() || path.starts_with(folder.native() + "/");
}

std::set<std::size_t> ignored_failures(const std::vector<TracedCall>& trace, const fs::path& workflow_root) {
  std::set<std::size_t> calls;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].primitive != Primitive::rename || !ends_with(trace[i].path, "/batch_ledger.json")) continue;
    for (std::size_t j = i + 1; j < trace.size() && !below(trace[j].path, workflow_root); ++j) {
      calls.insert(j + 1);
    }
  }
  const auto is = [&](std::size_t i, Primitive p) { return i < trace.size() && trace[i].primitive == p; };
  const std::string journal_backup = "/." + std::string(wo::kCommitJournalKind) + ".commit.bak";
  std::optional<std::size_t> journal_removal;
  for (std::size_t i = 0; i + 1 < trace.size(); ++i) {
    if (!is(i, Primitive::stat) || !trace[i + 1].path.starts_with(trace[i].path + "/")) continue;
    calls.insert(i + 1);
    if (!is(i + 1, Primitive::lstat) || !ends_with(trace[i + 1].path, ".commit.bak")) continue;
    if (trace[i].path == workflow_root.native() && ends_with(trace[i + 1].path, journal_backup)) journal_removal = i;
    std::size_t j = i + 2;
    if (!is(j, Primitive::stat)) continue;
    calls.insert(++j);
    if (!is(j, Primitive::lstat) || !ends_with(trace[j].path, ".replace.bak")) continue;
    calls.insert(++j);
    if (!is(j, Primitive::open_listing)) continue;
    for (++j; is(j, Primitive::next_entry) || is(j, Primitive::entry_type) || is(j, Primitive::lstat); ++j) {
      calls.insert(j + 1);
    }
  }
  // The last look at the journal's folder starts its removal, the request's
  // last step.
  for (std::size_t i = journal_removal.value_or(trace.size()); i < trace.size(); ++i) calls.insert(i + 1);
  return calls;
}

std::string describe(std::size_t k, const TracedCall& call) {
  return "call " + std::to_string(k) + ": " + std::string(test::primitive_name(call.primitive)) + " " + call.path;
}

class Session : public WorkflowSession {
 public:
  using WorkflowSession::WorkflowSession;
  void start_batch() {
    auto batches = runtime::mutex_lock(*state().batch_repository);
    const auto started = batches->start(kBatchId, recipe_, kNow - 1000);
    ASSERT_TRUE(started) << started.error().message;
  }
  std::optional<std::string> active_batch() {
    auto batches = runtime::mutex_lock(*state().batch_repository);
    auto active = batches->active_batch_id();
    EXPECT_TRUE(active) << (active ? "" : active.error().message);
    return active ? *active : std::nullopt;
  }
  std::optional<BatchLedger> ledger() {
    auto batches = runtime::mutex_lock(*state().batch_repository);
    return batches->active_ledger();
  }
  bool has_run_item(std::string_view run_id) {
    auto batches = runtime::mutex_lock(*state().batch_repository);
    return batches->run_item(kBatchId, run_id).has_value();
  }
};

// Where the points of one request fell in its trace.
struct Probe {
  FaultInjectingFileSystem* seam = nullptr;
  std::vector<std::pair<RunPoint, std::size_t>> points;
  void clear(FaultInjectingFileSystem* traced) {
    seam = traced;
    points.clear();
  }
  bool reached(RunPoint point) const {
    return std::any_of(points.begin(), points.end(), [&](const auto& p) { return p.first == point; });
  }
  std::size_t calls_at(RunPoint point) const {
    for (const auto& [p, calls] : points) {
      if (p == point) return calls;
    }
    return 0;
  }
};

// The result of a run whose report failed with `message`.
WorkflowRunResult with_report_error(WorkflowRunResult result, const std::string& message) {
  result.report_artifacts.reset();
  result.overall_status = WorkflowRunStatus::Error;
  result.error_message = message;
  for (WorkflowStepRunResult& step : result.step_results) {
    if (step.step_name != wo::kReportStepName) continue;
    step.status = WorkflowStepRunStatus::Error;
    step.message = message;
    break;
  }
  return result;
}

// The visible files under the results folder: hidden temporary files the
// durable layer and the report writer leave by design are skipped.
Tree visible_tree(const fs::path& folder) {
  Tree files = test::snapshot_tree(folder);
  std::erase_if(files, [](const auto& entry) {
    return entry.first.starts_with(".") || entry.first.find("/.") != std::string::npos;
  });
  return files;
}

class RunWorkflowSweep : public ::testing::Test {
 protected:
  RunWorkflowSweep() {
    hooks_.unix_time_ms = [] { return kNow; };
    hooks_.steady_now = [] { return std::chrono::steady_clock::time_point{}; };
    hooks_.at = [this](RunPoint point) {
      probe_.points.emplace_back(point, probe_.seam != nullptr ? probe_.seam->trace().size() : 0);
    };
  }

  fs::path workflow_root() const { return work_.path() / "Pictures" / "ORVANEL Studio" / "WorkflowRuns"; }
  fs::path batches_root() const { return work_.path() / "Pictures" / "ORVANEL Studio" / "Batches"; }
  // A state over the working folder, on the given seam or a sound one. No
  // sync reaches the disk: the points are calls, not flushes.
  CommandHarnessOptions at_work(std::shared_ptr<FaultInjectingFileSystem> seam = nullptr) const {
    if (!seam) seam = std::make_shared<FaultInjectingFileSystem>();
    seam->skip_syncs(true);
    return CommandHarnessOptions{.file_system = std::move(seam), .root = work_.path()};
  }

  // Copies the prepared folders back into the working folder.
  void restore() const {
    for (const auto& entry : fs::directory_iterator(work_.path())) fs::remove_all(entry.path());
    fs::copy(pristine_.path(), work_.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  // The Recipe's reference and one earlier run, committed and acknowledged
  // (in the Batch variant inside the active Batch); then the crash-free
  // results of the two ids the sweep runs, and the trace of the first.
  void prepare(Variant variant) {
    variant_ = variant;
    ScopedRunHooks pinned(hooks_);
    {
      Session session(at_work());
      recipe_ = session.recipe_;
      recipe_.draft.report = {variant.report, variant.report, variant.report, variant.report};
      session.recipe_ = recipe_;
      if (variant.batch) session.start_batch();
      const Reply earlier = session.run(kEarlier);
      ASSERT_TRUE(std::holds_alternative<JsonReply>(earlier)) << ::testing::PrintToString(earlier);
      ASSERT_EQ(session.acknowledge(kEarlier, recipe_), Reply(JsonReply{"null"}));
      earlier_ = WorkflowSession::result_of(earlier);
    }
    fs::copy(work_.path(), pristine_.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    earlier_files_ = test::snapshot_tree(fs::path(earlier_.output_folder));
    {
      restore();
      Session session(at_work(), recipe_);
      clean_c_ = json::write_compact(WorkflowSession::result_of(session.run(kIdC)));
    }
    restore();
    auto counting = std::make_shared<FaultInjectingFileSystem>();
    Session session(at_work(counting), recipe_);
    const std::size_t before = counting->trace().size();
    probe_.clear(counting.get());
    clean_b_ = json::write_compact(WorkflowSession::result_of(session.run(kIdB)));
    clean_trace_.assign(counting->trace().begin() + static_cast<std::ptrdiff_t>(before), counting->trace().end());
    for (auto& [point, calls] : probe_.points) calls -= before;
    clean_points_ = probe_;
    nothing_to_do_ = ignored_failures(clean_trace_, workflow_root());
    probe_.clear(nullptr);
    if (variant.report) {
      const WorkflowRunResult clean = clean_b();
      ASSERT_TRUE(clean.report_artifacts) << "the crash-free run has no report";
      interrupted_b_ = json::write_compact(wo::workflow_result_for_interrupted_report(clean, true));
    } else {
      interrupted_b_ = clean_b_;
    }
  }

  WorkflowRunResult clean_b() const { return json::read_stream<WorkflowRunResult>(clean_b_).value(); }

  // The points of the mode: 1-based call numbers, with a second call that
  // fails together with the first (0 for none).
  std::vector<std::pair<std::size_t, std::size_t>> points(Mode mode) const {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t k = 1; k <= clean_trace_.size(); ++k) {
      const Primitive p = clean_trace_[k - 1].primitive;
      if (mode == Mode::read_fail ? reading(p) : test::changes_disk(p)) out.emplace_back(k, 0);
    }
    if (mode != Mode::fail) return out;
    // The commit backup's folder sync failing with the canonical rename, or
    // with the canonical folder sync: the write's outcome is uncertain.
    for (std::size_t i = 0; i < clean_trace_.size(); ++i) {
      if (clean_trace_[i].primitive != Primitive::rename || !ends_with(clean_trace_[i].path, ".commit.bak")) continue;
      std::size_t backup_sync = 0, canonical_rename = 0, canonical_sync = 0;
      for (std::size_t j = i + 1; j < clean_trace_.size(); ++j) {
        const Primitive p = clean_trace_[j].primitive;
        if (backup_sync == 0) {
          if (p == Primitive::sync) backup_sync = j + 1;
        } else if (canonical_rename == 0) {
          if (p == Primitive::rename) canonical_rename = j + 1;
        } else if (p == Primitive::sync) {
          canonical_sync = j + 1;
          break;
        }
      }
      if (canonical_sync == 0) continue;
      out.emplace_back(backup_sync, canonical_rename);
      out.emplace_back(backup_sync, canonical_sync);
    }
    return out;
  }

  // Sweeps part `part` of `parts` of the points of the mode, in order.
  void sweep(Variant variant, Mode mode, std::size_t part = 0, std::size_t parts = 1) {
    prepare(variant);
    if (HasFatalFailure()) return;
    const auto all = points(mode);
    ASSERT_FALSE(all.empty());
    const std::size_t first = all.size() * part / parts, last = all.size() * (part + 1) / parts;
    for (std::size_t i = first; i < last; ++i) {
      const auto [k, also] = all[i];
      std::string where = (mode == Mode::stop ? "stop at " : "fail ") + describe(k, clean_trace_[k - 1]);
      if (also != 0) where += " and " + describe(also, clean_trace_[also - 1]);
      SCOPED_TRACE(where);
      sweep_point(mode, k, also);
      if (HasFatalFailure()) return;
    }
  }

  // The request with call k (and `also`) failing or stopping, then the
  // restart, the settling of the operation and the final invariant; then
  // a second restart.
  void sweep_point(Mode mode, std::size_t k, std::size_t also) {
    restore();
    ScopedRunHooks pinned(hooks_);
    settle(mode, k, also);
    if (HasFatalFailure()) return;
    // A second restart changes no byte.
    const Tree settled = visible_tree(work_.path() / "Pictures");
    { Session again(at_work(), recipe_); }
    EXPECT_EQ(visible_tree(work_.path() / "Pictures"), settled) << "a second start changed the files";
  }

  void settle(Mode mode, std::size_t k, std::size_t also) {
    std::vector<TracedCall> trace;
    std::vector<std::string> answered;  // every JSON answer of the faulty process
    {
      auto faulty = std::make_shared<FaultInjectingFileSystem>();
      Session session(at_work(faulty), recipe_);
      const std::size_t before = faulty->trace().size();
      probe_.clear(faulty.get());
      faulty->arm(Fault{.nth = k, .action = mode == Mode::stop ? FaultAction::stop : FaultAction::fail});
      if (also != 0) faulty->also_arm(Fault{.nth = also});
      const Reply reply = session.run(kIdB);
      ASSERT_GE(faulty->trace().size(), before + k);
      ASSERT_EQ(faulty->trace()[before + k - 1].primitive, clean_trace_[k - 1].primitive)
          << "the request did not make the calls of the crash-free run";
      if (mode != Mode::stop) {
        expect_answer(mode, k, reply, answered);
        // The same request once more in the same process, on a sound seam.
        probe_.clear(nullptr);
        const Reply again = session.run(kIdB);
        if (const auto* json = std::get_if<JsonReply>(&again)) answered.push_back(json->json);
      }
      trace.assign(faulty->trace().begin() + static_cast<std::ptrdiff_t>(before), faulty->trace().end());
    }
    probe_.clear(nullptr);

    // Past the journal's commit point the run is recorded right after the
    // start-up recovery; before it, nothing is.
    bool journaled = false;
    for (std::size_t i = 0; i < trace.size(); ++i) {
      const std::size_t n = i + 1;
      const bool happened = mode == Mode::stop ? n < k : (n != k && n != also);
      if (happened && publishes_journal(trace[i])) journaled = true;
    }
    Session session(at_work(), recipe_);
    const auto recorded = session.stored_result(kIdB);
    EXPECT_FALSE(session.journal_pending()) << "the start-up left the journal";
    EXPECT_FALSE(fs::exists(workflow_root() / ("." + std::string(wo::kCommitJournalKind) + ".commit.bak")));
    if (journaled) {
      ASSERT_TRUE(recorded) << "a committed journal was not replayed";
      expect_recorded_once(session, *recorded);
      EXPECT_EQ(session.phase(kIdB), Phase::CommittedAwaitingCallerAck);
    } else if (answered.empty()) {
      EXPECT_FALSE(recorded) << "a run was recorded without a committed journal";
      const auto phase = session.phase(kIdB);
      EXPECT_TRUE(!phase || *phase == Phase::Reserved || *phase == Phase::Started);
    }
    for (const std::string& json : answered) {
      ASSERT_TRUE(recorded) << "answered a run that is not recorded";
      EXPECT_EQ(json, json::write_compact(*recorded)) << "the answer is not the recorded run";
    }

    // The same request again, then every operation of it acknowledged.
    std::string_view id = kIdB;
    probe_.clear(nullptr);
    const Reply retry = session.run(kIdB);
    if (recorded) {
      EXPECT_EQ(retry, Reply(JsonReply{json::write_compact(*recorded)}));
      EXPECT_TRUE(probe_.points.empty()) << "a stored run was answered by running again";
    } else if (std::holds_alternative<AppError>(retry)) {
      EXPECT_EQ(retry, app_error("workflow_operation_outcome_ambiguous", ambiguous_message(kIdB)));
      EXPECT_EQ(session.phase(kIdB), Phase::Started);
      EXPECT_FALSE(probe_.reached(RunPoint::FrameTaken));
      EXPECT_TRUE(std::holds_alternative<JsonReply>(session.reconcile(kIdB, recipe_)));
      EXPECT_EQ(session.acknowledge(kIdB, recipe_), Reply(JsonReply{"null"}));
      id = kIdC;
      const Reply fresh = session.run(kIdC);
      ASSERT_TRUE(std::holds_alternative<JsonReply>(fresh)) << ::testing::PrintToString(fresh);
      EXPECT_EQ(std::get<JsonReply>(fresh).json, clean_c_);
    } else {
      ASSERT_TRUE(std::holds_alternative<JsonReply>(retry)) << ::testing::PrintToString(retry);
      EXPECT_EQ(std::get<JsonReply>(retry).json, clean_b_) << "the run after a crash differs from a crash-free one";
      const fs::path folder(WorkflowSession::result_of(retry).output_folder);
      EXPECT_EQ(folder.filename(), wo::run_folder_name(kNow, kIdB));
    }
    EXPECT_EQ(session.acknowledge(id, recipe_), Reply(JsonReply{"null"}));

    // One run recorded beside the earlier one, consistent and complete.
    const auto stored = session.stored_result(id);
    ASSERT_TRUE(stored) << "no run recorded";
    if (id == kIdB && recorded) {
      expect_form(mode, k, *stored);
    } else if (id == kIdB) {
      EXPECT_EQ(json::write_compact(*stored), clean_b_);
    }
    expect_recorded_once(session, *stored);
    EXPECT_TRUE(wo::read_all_workflow_operation_intents(session.posix_, workflow_root()).value().empty())
        << "an intent was left";
    EXPECT_EQ(session.history(), (std::vector<WorkflowRunHistoryItem>{WorkflowRunHistoryItem::from(*stored),
                                                                      WorkflowRunHistoryItem::from(earlier_)}));
    EXPECT_EQ(test::snapshot_tree(fs::path(earlier_.output_folder)), earlier_files_) << "the earlier run changed";
    if (variant_.batch) {
      EXPECT_EQ(session.active_batch(), std::optional<std::string>(kBatchId));
      const auto ledger = session.ledger();
      ASSERT_TRUE(ledger);
      EXPECT_EQ(ledger->runs, (std::vector<WorkflowRunResult>{earlier_, *stored}));
      test::expect_batch_files_project(*ledger);
      EXPECT_EQ(test::read_text(batches_root() / "active_batch.json"),
                test::pretty_file(ledger->session));
    }
  }

  // What the faulty request may answer: an error, or a run that is then
  // recorded as answered.
  void expect_answer(Mode mode, std::size_t k, const Reply& reply, std::vector<std::string>& answered) const {
    const auto* json = std::get_if<JsonReply>(&reply);
    if (json == nullptr) {
      EXPECT_TRUE(std::holds_alternative<AppError>(reply)) << ::testing::PrintToString(reply);
      return;
    }
    answered.push_back(json->json);
    const auto result = json::read_stream<WorkflowRunResult>(json->json);
    ASSERT_TRUE(result);
    expect_form(mode, k, *result);
    if (mode == Mode::read_fail && !in_report(k) && !nothing_to_do_.contains(k)) {
      ADD_FAILURE() << "a failed read ended in success";
    }
  }

  bool in_report(std::size_t k) const {
    return variant_.report && k > clean_points_.calls_at(RunPoint::Journaled) &&
           k <= clean_points_.calls_at(RunPoint::Reported);
  }

  // A recorded run is the crash-free one; the one whose report never
  // finished, where the process stopped between the two journal writes;
  // or, where the failed call was the report's, the run with its error.
  void expect_form(Mode mode, std::size_t k, const WorkflowRunResult& stored) const {
    const std::string text = json::write_compact(stored);
    if (mode == Mode::stop) {
      // The journal's publications before the stop decide: after the
      // rewrite's the final result, else the one whose report is pending.
      const auto before_stop = clean_trace_.begin() + static_cast<std::ptrdiff_t>(k - 1);
      const auto published = std::count_if(clean_trace_.begin(), before_stop, publishes_journal);
      EXPECT_EQ(text, published >= 2 ? clean_b_ : interrupted_b_);
      return;
    }
    if (text == clean_b_) return;
    if (text == interrupted_b_) return;
    if (mode != Mode::stop && in_report(k) && stored.error_message) {
      EXPECT_EQ(text, json::write_compact(with_report_error(clean_b(), *stored.error_message)));
      return;
    }
    ADD_FAILURE() << "the recorded run is none of the forms a run may leave: " << text;
  }

  void expect_recorded_once(Session& session, const WorkflowRunResult& stored) const {
    const fs::path folder(stored.output_folder);
    EXPECT_TRUE(ends_with(folder.filename().string(), "_" + stored.operation_id));
    const auto verified = historical_archive::verify_recorded_bundle(session.posix_, folder);
    EXPECT_TRUE(verified && *verified) << "the run's result does not verify against its manifest";
    EXPECT_EQ(session.run_folders().size(), 2u) << "not one run folder beside the earlier one";
    const auto history = session.history();
    EXPECT_EQ(std::count_if(history.begin(), history.end(),
                            [&](const WorkflowRunHistoryItem& item) { return item.run_id == stored.run_id; }),
              1);
    if (variant_.batch) {
      const auto ledger = session.ledger();
      ASSERT_TRUE(ledger);
      EXPECT_EQ(std::count_if(ledger->runs.begin(), ledger->runs.end(),
                              [&](const WorkflowRunResult& run) { return run.run_id == stored.run_id; }),
                1);
      EXPECT_TRUE(session.has_run_item(stored.run_id));
    }
  }

  test::TemporaryFolder work_, pristine_;
  RunHooks hooks_;
  Probe probe_, clean_points_;
  Variant variant_{};
  RecipeDocument recipe_;
  WorkflowRunResult earlier_;
  Tree earlier_files_;
  std::string clean_b_, clean_c_, interrupted_b_;
  std::vector<TracedCall> clean_trace_;
  std::set<std::size_t> nothing_to_do_;
};

// One sweep of a variant and a mode, cut into parts of consecutive points
// so that each part stays well inside a test's time limit.
struct Part {
  std::string name;
  Variant variant;
  Mode mode;
  std::size_t part, parts;
};

void PrintTo(const Part& part, std::ostream* out) { *out << part.name; }

std::vector<Part> parts_of(const std::string& name, Variant variant, Mode mode, std::size_t parts) {
  std::vector<Part> out;
  for (std::size_t i = 0; i < parts; ++i) {
    out.push_back(Part{name + "_" + std::to_string(i + 1) + "of" + std::to_string(parts), variant, mode, i, parts});
  }
  return out;
}

std::vector<Part> all_parts() {
  std::vector<Part> out;
  for (auto list : {parts_of("StopWithoutBatchOrReport", kPlain, Mode::stop, 2),
                    parts_of("FailWithoutBatchOrReport", kPlain, Mode::fail, 2),
                    parts_of("FailReadsWithoutBatchOrReport", kPlain, Mode::read_fail, 2),
                    parts_of("StopInBatchWithReport", kBatchReport, Mode::stop, 8),
                    parts_of("FailInBatchWithReport", kBatchReport, Mode::fail, 10),
                    parts_of("FailReadsInBatchWithReport", kBatchReport, Mode::read_fail, 6)}) {
    out.insert(out.end(), list.begin(), list.end());
  }
  return out;
}

class RunWorkflowSweepPart : public RunWorkflowSweep, public ::testing::WithParamInterface<Part> {};

TEST_P(RunWorkflowSweepPart, SettlesEveryPointExactlyOnce) {
  const Part& p = GetParam();
  sweep(p.variant, p.mode, p.part, p.parts);
}

INSTANTIATE_TEST_SUITE_P(Points, RunWorkflowSweepPart, ::testing::ValuesIn(all_parts()),
                         [](const ::testing::TestParamInfo<Part>& info) { return info.param.name; });

}  // namespace
}  // namespace orvanel::testing
