// The command frame over a small table of test commands: argument reading,
// routing, the two kinds, failures that escape a body, and the operation
// lock.

#include "orvanel/app/commands/frame.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_shell_services.hpp"
#include "main_thread_queue.hpp"
#include "operation_lock_trace.hpp"
#include "reply_printing.hpp"
#include "orvanel/app/tasks/test_hooks.hpp"
#include "orvanel/records/auto_measurement.hpp"

namespace orvanel::commands {
namespace {

using namespace std::chrono_literals;
using tasks::Task;
using tasks::TaskArea;

// Runs the command frame over a ten-row table of small bodies, so that argument reading, routing,
// threads, escaping failures and locking can be checked apart from the application's real
// commands. A test calls start or invoke, dispatch_rows finds the row, reads its keys and runs the
// body, and the sink appends the reply to a shared vector. Asynchronous replies arrive when the
// test thread pumps the main-thread queue. This counter is process-wide and atomic because bodies
// run on several threads, so tests compare it before and after a step and expect no absolute
// value.
std::atomic<int> bodies_run{0};

// Packs both arguments into one string, so a single comparison shows that each key reached its own
// parameter: label "a" with a 2 by 3 size gives "a|2x3", and a missing or null size gives
// "a|absent".
Reply read_two(const Call&, std::string label, std::optional<Size> size) {
  ++bodies_run;
  const std::string shown =
      size ? std::to_string(size->width) + "x" + std::to_string(size->height) : std::string("absent");
  return answer(Expected<std::string>(label + "|" + shown));
}

// Answers whether the key was read as Csv, so "csv" gives the JSON text true.
Reply read_format(const Call&, AutoMeasurementExportFormat format) {
  ++bodies_run;
  return answer(Expected<bool>(format == AutoMeasurementExportFormat::Csv));
}

// A result without a value is answered as JSON null, which the row without keys is expected to
// return whatever its body holds.
Reply no_keys(const Call&) {
  ++bodies_run;
  return answer(Checked{});
}

// Throws before any Reply exists, which leaves the frame to produce the answer.
Reply sync_throws(const Call&) {
  ++bodies_run;
  throw std::runtime_error("sync body failed");
}

// Doubles the width on a blocking worker; x 13 makes the step throw.
Task<Reply> double_width(Call, Roi roi) {
  ++bodies_run;
  // The lambda copies roi, so the worker thread holds no reference into this coroutine. The step
  // names the same area as the table row, Inspection, so a throw here is expected under that
  // area's code. A width of 21 comes back as 42.
  auto doubled = co_await tasks::run_blocking(TaskArea::Inspection, [roi] {
    if (roi.x == 13) throw std::runtime_error("step failed");
    return roi.width * 2u;
  });
  co_return answer(doubled);
}

// Throws outside any blocking step when `fail` is set.
Task<Reply> throws_outside(Call call, bool fail) {
  ++bodies_run;
  // Two rows share this body under different names. Putting the row's name in the text shows which
  // of them failed. The co_return below makes this a coroutine, so the exception goes to the
  // task's promise.
  if (fail) throw std::runtime_error(std::string(call.name) + " failed outside a step");
  co_return answer(Checked{});
}

// Under the operation lock: a blocking step, which dies when `mode` is
// "dead step"; "throw" throws after the step.
Task<Reply> locked_body(Call, std::string mode) {
  ++bodies_run;
  // The mode is passed as an argument and not moved, because the coroutine still reads it after
  // the step. The lambda takes its own string by value and captures nothing.
  auto step = co_await tasks::run_blocking(
      TaskArea::BatchStart,
      [](std::string m) {
        if (m == "dead step") throw std::runtime_error("disk gone");
        return m;
      },
      mode);
  // At this point the step has finished and its value is in hand, but the row still holds the
  // operation lock. The throw therefore checks that the lock is released when a body is left by an
  // exception.
  if (mode == "throw") throw std::logic_error("after the step");
  co_return answer(step);
}

// Answers whether the shell's handle reached the body, opening a path
// through it when it did.
Reply sees_app(const Call& call) {
  // The null test has to come before the call through the pointer. The fixture supplies a shell
  // for every request, so a null here comes from the row's injection mask and not from the
  // environment.
  if (call.app == nullptr) return answer(Expected<bool>(false));
  if (auto opened = call.app->open_path("/tmp/x"); !opened) return AppError::recoverable("open_failed", opened.error());
  return answer(Expected<bool>(true));
}

// An empty optional. An escape from a row with this value is answered as "command_failed" with the
// command's name in the message.
constexpr std::optional<TaskArea> kNoArea;

// Columns are the name, the injected values, whether the operation lock is held, the failure area,
// the keys and the body. The template arguments, the keys and the body's parameters must stay in
// the same order, since a key is paired with its type by position. Some bodies appear twice with
// one column changed, as with_app and without_app do, so a difference in the replies comes from
// that column.
constexpr auto kTestRows = std::tuple{
    SyncRow<std::string, std::optional<Size>>{"read_two", kInjectNone, false, kNoArea, {"label", "size"}, &read_two},
    SyncRow<AutoMeasurementExportFormat>{"read_format", kInjectNone, false, kNoArea, {"format"}, &read_format},
    SyncRow<>{"no_keys", kInjectState, false, kNoArea, {}, &no_keys},
    SyncRow<>{"sync_throws", kInjectState, false, kNoArea, {}, &sync_throws},
    AsyncRow<Roi>{"double_width", kInjectState, false, TaskArea::Inspection, {"roi"}, &double_width},
    AsyncRow<bool>{"camera_outside", kInjectState, false, TaskArea::Camera, {"fail"}, &throws_outside},
    AsyncRow<bool>{"no_area_outside", kInjectState, true, kNoArea, {"fail"}, &throws_outside},
    AsyncRow<std::string>{"locked", kInjectState, true, TaskArea::BatchStart, {"mode"}, &locked_body},
    SyncRow<>{"with_app", kInjectApp, false, kNoArea, {}, &sees_app},
    SyncRow<>{"without_app", kInjectState, false, kNoArea, {}, &sees_app},
};

// Owns everything a dispatched command can reach. Members are built in declaration order and
// destroyed in reverse, so the order below matters: trace_ precedes the hooks that refer to it,
// and the runtime comes last so that it goes first.
class CommandFrame : public ::testing::Test {
 protected:
  CommandFrame() : installed_(trace_) {}
  // Stops the runtime while the queue, the lock and the shell still exist, since commands are
  // given plain pointers to some of them. A test may already have stopped it, so stop has to
  // accept a second call.
  ~CommandFrame() override { runtime_.stop(); }

  struct Sent {
    bool handled = false;
    // Shared with the sink, so a reply that comes late still has a vector to land in after this
    // struct has been copied or destroyed.
    std::shared_ptr<std::vector<Reply>> replies = std::make_shared<std::vector<Reply>>();
  };

  // Returns as soon as dispatch does. A synchronous row or a refusal has already filled the vector
  // by then; an asynchronous row leaves it empty until the queue is pumped.
  Sent start(std::string_view name, std::string_view body) {
    Sent sent;
    sent.handled = dispatch_rows(kTestRows, environment(), name, body,
                                 ReplySink([replies = sent.replies](Reply r) { replies->push_back(std::move(r)); }));
    return sent;
  }
  // One request, answered on this thread as the main thread.
  Reply invoke(std::string_view name, std::string_view body) {
    Sent sent = start(name, body);
    EXPECT_TRUE(main_.run_until([&] { return !sent.replies->empty(); }));
    EXPECT_EQ(sent.replies->size(), 1u);
    // The expectations above do not end the function, so a request without a reply gets a
    // placeholder here. Calling front on an empty vector would be undefined.
    return sent.replies->empty() ? Reply{ShellText{"no reply"}} : sent.replies->front();
  }

  // Builds a new value for each request, but the pointers and the shared lock are the fixture's,
  // so commands started in one test compete for the same lock.
  DispatchEnvironment environment() {
    DispatchEnvironment env;
    env.runtime = &runtime_;
    env.main_thread = &main_;
    env.operation_lock = lock_;
    env.app = &shell_;
    return env;
  }

  orvanel::testing::FakeShellServices shell_{std::filesystem::path("/data"), std::filesystem::path("/pictures"),
                                             std::filesystem::path("/resources")};
  orvanel::testing::OperationLockTrace trace_;
  tasks::testing::ScopedHooks installed_;
  orvanel::testing::MainThreadQueue main_;
  std::shared_ptr<tasks::AsyncMutex> lock_ = std::make_shared<tasks::AsyncMutex>();
  // Kept small on purpose for the contention test: a waiting command that blocked its thread would
  // soon use up both task threads, and a lost blocking worker would leave none for the next step.
  tasks::Runtime runtime_{tasks::Runtime::Options{.task_threads = 2, .blocking_threads = 1}};
};

// Wraps the JSON text of a body's result. The comparison is on the exact text, so spacing and key
// order count.
Reply json(std::string text) { return JsonReply{std::move(text)}; }
// Wraps the plain text the frame uses for refusals, a separate alternative of Reply from both JSON
// results and AppError.
Reply shell(std::string text) { return ShellText{std::move(text)}; }

TEST_F(CommandFrame, ReadsArgumentsInOrderAndRefusesWithTheShellsTexts) {
  struct Case {
    const char* name;
    std::string command;
    std::string body;
    Reply expected;
  };
  const std::string bad_size = "invalid args `size` for command `read_two`: ";
  // The three bad widths separate kinds of failure: -1 is an integer outside the range and gives
  // "invalid value", 1.5 is not an integer and gives "invalid type", and 4294967296 is one more
  // than the largest 32-bit unsigned number. The truncated body is 13 characters long, hence
  // column 13; its label is complete, yet the read still fails there because the whole text has to
  // parse first.
  const std::vector<Case> cases = {
      {"both keys", "read_two", R"({"label":"a","size":{"width":2,"height":3}})", json(R"("a|2x3")")},
      {"extra keys are ignored", "read_two", R"({"x":[1],"size":{"width":2,"height":3,"depth":9},"label":"a"})",
       json(R"("a|2x3")")},
      {"optional key missing", "read_two", R"({"label":"b"})", json(R"("b|absent")")},
      {"optional key null", "read_two", R"({"label":"b","size":null})", json(R"("b|absent")")},
      {"required key missing", "read_two", R"({"size":{"width":2,"height":3}})",
       shell("invalid args `label` for command `read_two`: command read_two missing required key label")},
      {"empty body reads as {}", "read_two", "",
       shell("invalid args `label` for command `read_two`: command read_two missing required key label")},
      {"an array has no keys", "read_two", R"([{"label":"a"}])",
       shell("invalid args `label` for command `read_two`: command read_two missing required key label")},
      {"a string has no keys", "read_two", R"("label")",
       shell("invalid args `label` for command `read_two`: command read_two missing required key label")},
      {"required key null", "read_two", R"({"label":null})",
       shell("invalid args `label` for command `read_two`: invalid type: null, expected a string")},
      {"wrong type", "read_two", R"({"label":7})",
       shell("invalid args `label` for command `read_two`: invalid type: integer `7`, expected a string")},
      {"the first failure ends the reading", "read_two", R"({"label":false,"size":7})",
       shell("invalid args `label` for command `read_two`: invalid type: boolean `false`, expected a string")},
      {"negative unsigned", "read_two", R"({"label":"a","size":{"width":-1,"height":3}})",
       shell(bad_size + "invalid value: integer `-1`, expected u32")},
      {"fraction for unsigned", "read_two", R"({"label":"a","size":{"width":1.5,"height":3}})",
       shell(bad_size + "invalid type: floating point `1.5`, expected u32")},
      {"unsigned out of range", "read_two", R"({"label":"a","size":{"width":4294967296,"height":3}})",
       shell(bad_size + "invalid value: integer `4294967296`, expected u32")},
      {"record field missing", "read_two", R"({"label":"a","size":{"width":1}})",
       shell(bad_size + "missing field `height`")},
      {"not JSON fails at the first key", "read_two", R"({"label":"a",)",
       shell("invalid args `label` for command `read_two`: EOF while parsing an object at line 1 column 13")},
      {"unknown enumeration value", "read_format", R"({"format":"pdf"})",
       shell("invalid args `format` for command `read_format`: unknown variant `pdf`, expected `json` or `csv`")},
      {"enumeration", "read_format", R"({"format":"csv"})", json("true")},
      {"a row without keys ignores its body", "no_keys", "not JSON at all", json("null")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(invoke(c.command, c.body), c.expected);
  }
}

TEST_F(CommandFrame, RefusesWhatTheParserRefusesAtTheFirstKey) {
  // Arrays nested 200 deep with every bracket matched, so the depth is the one thing the parser
  // can object to.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // In the first two cases the trouble sits under `size`, yet the refusal names `label`, because
  // parsing fails before any key is looked up. The raw 0xff and 0x01 bytes need ordinary literals;
  // the surrogate cases use raw ones so that the backslash reaches the parser.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"label":"a","size":)" + deep + "}", "recursion limit exceeded"},
      {R"({"label":"a","size":1e400})", "number out of range"},
      {"{\"label\":\"a\xff\"}", "invalid unicode code point"},
      {"{\"label\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string"},
      {R"({"label":"\ud800"})", "lone leading surrogate in hex escape"},
      {R"({"label":"\udc00"})", "lone trailing surrogate in hex escape"},
  };
  const int before = bodies_run.load();
  for (const auto& [body, reason] : cases) {
    SCOPED_TRACE(reason);
    const Reply reply = invoke("read_two", body);
    ASSERT_TRUE(std::holds_alternative<ShellText>(reply));
    // Compares the beginning alone, since the parser may add a position after the reason.
    EXPECT_TRUE(std::get<ShellText>(reply).text.starts_with("invalid args `label` for command `read_two`: " + reason))
        << std::get<ShellText>(reply).text;
  }
  EXPECT_EQ(bodies_run.load(), before);
}

TEST_F(CommandFrame, MatchesNamesWholeAndByteForByte) {
  const int before = bodies_run.load();
  // The explicit length of 9 keeps the trailing zero byte, which a plain literal would lose. The
  // last name holds an encoded underscore and must not be decoded into a match.
  for (const std::string& name : std::vector<std::string>{"Read_two", "read_two ", "read_tw", "read_twoo", " read_two", "", "READ_TWO",
                                 std::string("read_two\0", 9), "read_two/x", "read%5Ftwo"}) {
    SCOPED_TRACE(name);
    // These arguments would satisfy read_two, so the name is the sole cause of the refusal.
    Sent sent = start(name, R"({"label":"a"})");
    EXPECT_FALSE(sent.handled);
    ASSERT_EQ(sent.replies->size(), 1u);
    EXPECT_EQ(sent.replies->front(), shell("Command " + name + " not found"));
  }
  EXPECT_EQ(bodies_run.load(), before);
  // An empty queue shows that the refusals were answered in place and nothing was started.
  EXPECT_EQ(main_.run_pending(), 0u);
}

TEST_F(CommandFrame, SynchronousRowsAnswerInPlaceAndAsynchronousOnesThroughTheMainThread) {
  Sent sync = start("read_two", R"({"label":"s"})");
  EXPECT_TRUE(sync.handled);
  ASSERT_EQ(sync.replies->size(), 1u);
  EXPECT_EQ(sync.replies->front(), json(R"("s|absent")"));

  Sent async = start("double_width", R"({"roi":{"x":0,"y":0,"width":21,"height":1}})");
  EXPECT_TRUE(async.handled);
  // Nothing arrives but through the main thread's queue.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(async.replies->empty());
  // An assertion, because the next line reads the first reply and must not run on an empty vector.
  ASSERT_TRUE(main_.run_until([&] { return !async.replies->empty(); }));
  EXPECT_EQ(async.replies->front(), json("42"));
}

TEST_F(CommandFrame, AFailureThatEscapesABodyIsAnsweredOnceWithItsRowsError) {
  struct Case {
    const char* name;
    std::string command;
    std::string body;
    Reply expected;
  };
  // The second case repeats double_width right after its step threw. With a single blocking
  // worker, the answer of 8 for a width of 4 shows that the worker outlived the exception.
  const std::vector<Case> cases = {
      {"dead step", "double_width", R"({"roi":{"x":13,"y":0,"width":1,"height":1}})",
       AppError::fatal("inspection_task_failed", "The inspection task stopped unexpectedly: step failed")},
      {"same command again", "double_width", R"({"roi":{"x":0,"y":0,"width":4,"height":1}})", json("8")},
      {"outside a step", "camera_outside", R"({"fail":true})",
       AppError::fatal("camera_task_failed",
                       "The camera task stopped unexpectedly: camera_outside failed outside a step")},
      {"outside a step, row without an area", "no_area_outside", R"({"fail":true})",
       AppError::fatal("command_failed",
                       "The command 'no_area_outside' stopped unexpectedly: no_area_outside failed outside a step")},
      {"synchronous body", "sync_throws", "",
       AppError::fatal("command_failed", "The command 'sync_throws' stopped unexpectedly: sync body failed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sent sent = start(c.command, c.body);
    ASSERT_TRUE(main_.run_until([&] { return !sent.replies->empty(); }));
    // Let anything else that might come arrive.
    main_.run_until([] { return false; }, 30ms);
    ASSERT_EQ(sent.replies->size(), 1u);
    EXPECT_EQ(sent.replies->front(), c.expected);
  }
}

TEST_F(CommandFrame, TheOperationLockIsTakenAfterTheArgumentsAndReleasedOnEveryExit) {
  struct Case {
    const char* name;
    std::string command;
    std::string body;
    Reply expected;
    std::vector<std::string> trace;
  };
  // The two events expected whenever the body is entered, whichever way it ends.
  const std::vector<std::string> held = {"acquire locked", "release locked"};
  const std::vector<Case> cases = {
      {"success", "locked", R"({"mode":"fine"})", json(R"("fine")"), held},
      {"dead step", "locked", R"({"mode":"dead step"})",
       AppError::fatal("batch_start_task_failed", "Batch start stopped unexpectedly: disk gone"), held},
      {"throw after the step", "locked", R"({"mode":"throw"})",
       AppError::fatal("batch_start_task_failed", "Batch start stopped unexpectedly: after the step"), held},
      {"malformed argument: no lock", "locked", R"({"mode":1})",
       shell("invalid args `mode` for command `locked`: invalid type: integer `1`, expected a string"), {}},
      {"no area", "no_area_outside", R"({"fail":true})",
       AppError::fatal("command_failed",
                       "The command 'no_area_outside' stopped unexpectedly: no_area_outside failed outside a step"),
       {"acquire no_area_outside", "release no_area_outside"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(invoke(c.command, c.body), c.expected);
    // Each case expects just its own events, so take must also empty the trace. The release is
    // already recorded when the reply is seen, so the lock is let go before the answer is
    // delivered.
    EXPECT_EQ(trace_.take(), c.trace);
    EXPECT_FALSE(lock_->locked());
  }
}

TEST_F(CommandFrame, MoreLockedCommandsThanThreadsAllCompleteOneHolderAtATime) {
  // Two task threads and one blocking worker; every holder needs a blocking
  // step while the others wait for the lock.
  constexpr int kRequests = 24;
  std::vector<Sent> sent;
  // Builds bodies from {"mode":"m0"} to {"mode":"m23"}, none of which matches the two words that
  // make the body fail.
  for (int i = 0; i < kRequests; ++i) sent.push_back(start("locked", R"({"mode":"m)" + std::to_string(i) + "\"}"));
  ASSERT_TRUE(main_.run_until([&] {
    for (const Sent& s : sent)
      if (s.replies->empty()) return false;
    return true;
  }));
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(sent[i].replies->front(), json("\"m" + std::to_string(i) + "\""));
  const std::vector<std::string> trace = trace_.take();
  ASSERT_EQ(trace.size(), 2u * kRequests);
  // Even positions must be acquires and odd ones releases. Two holders at once would put two
  // acquires side by side, so the 48 events also prove that no holds overlapped.
  for (std::size_t i = 0; i < trace.size(); ++i) EXPECT_EQ(trace[i], i % 2 == 0 ? "acquire locked" : "release locked");
}

TEST_F(CommandFrame, ABodyReceivesOnlyTheValuesItsRowInjects) {
  EXPECT_EQ(invoke("without_app", ""), json("false"));
  EXPECT_TRUE(shell_.opened().empty());
  EXPECT_EQ(invoke("with_app", ""), json("true"));
  shell_.fail_open("No such file or directory");
  EXPECT_EQ(invoke("with_app", ""), Reply(AppError::recoverable("open_failed", "No such file or directory")));
  // Two entries for three calls: the row without the handle opened nothing, and the failed attempt
  // is recorded like the successful one.
  EXPECT_EQ(shell_.opened(), (std::vector<std::filesystem::path>{"/tmp/x", "/tmp/x"}));
}

TEST_F(CommandFrame, ASecondReplyToOneRequestIsAFaultAndIsDropped) {
  struct Faults : tasks::testing::Hooks {
    std::vector<std::string> seen;
    void runtime_fault(std::string_view where, std::string_view what) override {
      seen.push_back(std::string(where) + ": " + std::string(what));
    }
  } faults;
  // Declared after faults, so the hooks are removed before the object they point to is destroyed.
  tasks::testing::ScopedHooks installed(faults);
  int calls = 0;
  ReplySink sink([&](Reply) { ++calls; });
  sink.send(json("1"));
  EXPECT_TRUE(sink.sent());
  // The sink stays callable after its first reply. The second is reported through the hook and
  // does not reach the callback, so the count stays at 1.
  sink.send(json("2"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(faults.seen, (std::vector<std::string>{"ReplySink::send: a second reply to one request"}));
}

TEST_F(CommandFrame, AnAnswerAfterTheMainThreadClosedIsDropped) {
  // Closed before the command starts, so its finished answer finds a queue that no longer accepts
  // it.
  main_.close();
  Sent sent = start("double_width", R"({"roi":{"x":0,"y":0,"width":1,"height":1}})");
  // Stops the runtime before checking, so that the vector is not read while a command could still
  // be answering.
  runtime_.stop();
  EXPECT_EQ(main_.run_pending(), 0u);
  EXPECT_TRUE(sent.replies->empty());
}

}  // namespace
}  // namespace orvanel::commands
