/*
 * Exercises the coroutine runtime: values and exceptions passed between tasks, blocking steps
 * moved to worker threads, the async mutex, timers, and stopping. Most tests start a task from the
 * test thread and wait on a future, with run_on as the bridge between the two. Test hooks can hold
 * a blocking step or make it throw, which turns races into a fixed order of events. Hooks are
 * installed before the runtime that uses them is created. State that tasks capture by reference
 * has to outlive them, so several tests stop the runtime before reading it.
 */
#include "orvanel/app/tasks/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orvanel/app/runtime/mutex_lock.hpp"
#include "orvanel/app/tasks/async_mutex.hpp"
#include "orvanel/app/tasks/test_hooks.hpp"

namespace orvanel::tasks {
namespace {

using namespace std::chrono_literals;

// Runs `task` on the runtime and waits for its value on the test thread.
// Exceptions stay on the task threads (their reference count is invisible
// to ThreadSanitizer): what escapes is reported as a failure here, or as its
// text by `thrown_by`.
template <class T>
T run_on(Runtime& runtime, Task<T> task) {
  // The promise is the one link back to the test thread, which blocks in get() below; each path
  // through the task must fulfil it.
  std::promise<T> done;
  auto result = done.get_future();
  // The task and the promise are parameters, not captures, because parameters are moved into the
  // coroutine frame. The lambda object is a temporary and is gone once this statement ends, while
  // the coroutine may still be running.
  runtime.spawn([](Task<T> t, std::promise<T> p) -> Task<void> {
    // The text is copied out so that the exception itself ends with the catch block on the task
    // thread.
    std::string thrown;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
        p.set_value();
      } else {
        p.set_value(co_await std::move(t));
      }
      co_return;
    } catch (const std::exception& e) {
      thrown = e.what();
    }
    ADD_FAILURE() << "the task threw: " << thrown;
    // A default value still fulfils the promise after a failure, so the test thread goes on. This
    // is why T must be default-constructible.
    if constexpr (std::is_void_v<T>) {
      p.set_value();
    } else {
      p.set_value(T{});
    }
  }(std::move(task), std::move(done)));
  return result.get();
}

// The text of what escapes `task`, or "" when nothing did.
std::string thrown_by(Runtime& runtime, Task<void> task) {
  // The wrapper turns an escaping exception into an ordinary string value, so run_on sees no
  // exception and reports no failure.
  return run_on(runtime, [](Task<void> t) -> Task<std::string> {
    try {
      co_await std::move(t);
    } catch (const std::exception& e) {
      co_return std::string(e.what());
    }
    co_return std::string();
  }(std::move(task)));
}

struct Where {
  bool task_thread = false;
  bool blocking_worker = false;
};
// Both flags are read from the calling thread, so the call has to be made at the very place being
// checked.
Where here() { return {Runtime::current() != nullptr, Runtime::on_blocking_worker()}; }

Task<int> add_one(int v) { co_return v + 1; }
// Two awaits in a row: 1 becomes 2, then 3, and the result is 30.
Task<int> chained() {
  const int a = co_await add_one(1);
  const int b = co_await add_one(a);
  co_return b * 10;
}
Task<int> throws_after_await() {
  co_await add_one(0);
  throw std::runtime_error("escaped");
}
// The exception has to come out of the await expression, so the line after it is reached only if
// the error was lost on the way.
Task<void> awaits_a_throwing_task() {
  const int never = co_await throws_after_await();
  ADD_FAILURE() << "resumed with " << never;
}

TEST(Task, AwaitingHandsOverValuesAndRethrowsWhatEscapes) {
  Runtime runtime;
  EXPECT_EQ(run_on(runtime, chained()), 30);
  EXPECT_EQ(thrown_by(runtime, awaits_a_throwing_task()), "escaped");
}

TEST(RunBlocking, RunsTheStepOnABlockingWorkerAndResumesOnATaskThread) {
  Runtime runtime;
  auto [step, after] = run_on(runtime, []() -> Task<std::pair<Where, Where>> {
    auto input = std::make_unique<int>(41);  // a move-only input, moved into the step
    Where in_step;
    // The step can write to `in_step` by reference because the local lives in the coroutine frame,
    // which stays in place while the task is suspended.
    auto r = co_await run_blocking(
        TaskArea::Camera,
        [&in_step](std::unique_ptr<int> p) {
          in_step = here();
          return *p + 1;
        },
        std::move(input));
    EXPECT_EQ(r, Expected<int>(42));
    co_return std::pair{in_step, here()};
  }());
  EXPECT_FALSE(step.task_thread);
  EXPECT_TRUE(step.blocking_worker);
  EXPECT_TRUE(after.task_thread);
  EXPECT_FALSE(after.blocking_worker);
}

TEST(RunBlocking, ADeadStepBecomesItsAreasErrorAndAFailureOfTheStepPassesAsItIs) {
  struct Case {
    const char* name;
    TaskArea area;
    std::function<Expected<int>()> step;
    Expected<int> expected;
  };
  // An error returned by the step passes through unchanged, while an exception becomes an error
  // chosen by the area. The area sets the code, the wording and the severity: camera and job
  // report are fatal, the historical archive is recoverable. `throw 3` has no what(), so a fixed
  // text takes its place.
  const std::vector<Case> cases = {
      {"value", TaskArea::Project, [] { return Expected<int>(7); }, 7},
      {"the step's own error", TaskArea::Project,
       [] { return Expected<int>(fail(AppError::recoverable("project_not_found", "gone"))); },
       fail(AppError::recoverable("project_not_found", "gone"))},
      {"std::exception", TaskArea::Camera, []() -> Expected<int> { throw std::runtime_error("device lost"); },
       fail(AppError::fatal("camera_task_failed", "The camera task stopped unexpectedly: device lost"))},
      {"another exception", TaskArea::JobReport, []() -> Expected<int> { throw 3; },
       fail(AppError::fatal("job_report_task_failed",
                            "Job Report generation stopped unexpectedly: an exception that is not a std::exception"))},
      {"archive area", TaskArea::HistoricalArchive, []() -> Expected<int> { throw std::logic_error("torn"); },
       fail(AppError::recoverable("historical_archive_invalid", "Historical archive task failed: torn"))},
  };
  Runtime runtime;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The coroutine keeps a reference to the case, which is valid because run_on does not return
    // before the task has finished.
    const Expected<int> got = run_on(runtime, [](const Case& cc) -> Task<Expected<int>> {
      co_return co_await run_blocking(cc.area, [&cc] { return cc.step(); });
    }(c));
    EXPECT_EQ(got, c.expected);
  }
  // After dead steps the pool still runs steps.
  EXPECT_EQ(run_on(runtime, []() -> Task<Expected<int>> {
              co_return co_await run_blocking(TaskArea::Camera, [] { return 5; });
            }()),
            Expected<int>(5));
}

// Faults are reported from runtime threads and read by the test, so the list is guarded. `on_step`
// has no guard and must be set before the first step runs.
struct RecordingHooks : testing::Hooks {
  std::mutex mutex;
  std::vector<std::string> faults;
  std::function<void(TaskArea)> on_step;

  void before_step(TaskArea area) override {
    if (on_step) on_step(area);
  }
  void runtime_fault(std::string_view where, std::string_view what) override {
    std::lock_guard lock(mutex);
    faults.push_back(std::string(where) + ": " + std::string(what));
  }
  std::vector<std::string> recorded() {
    std::lock_guard lock(mutex);
    return faults;
  }
};

// Holds the blocking steps of one area (or of every area) until released.
struct HeldSteps : RecordingHooks {
  explicit HeldSteps(std::optional<TaskArea> only = std::nullopt) {
    // `holding` is set before the wait, so once it reads true a worker has entered the hook and is
    // occupied. The gate opens once and stays open, and later steps pass straight through.
    on_step = [this, only](TaskArea area) {
      if (only && area != *only) return;
      holding = true;
      gate.wait();
    };
  }
  void wait_until_holding() const {
    while (!holding) std::this_thread::sleep_for(1ms);
  }
  // To be called once per object: the latch starts at 1 and must not be counted below zero.
  void release() { gate.count_down(); }

  std::latch gate{1};
  std::atomic<bool> holding{false};
};

TEST(RunBlocking, AHookCanHoldAStepOrMakeItThrow) {
  RecordingHooks hooks;
  std::latch release(1);
  std::atomic<int> held{0};
  hooks.on_step = [&](TaskArea area) {
    if (area == TaskArea::Snapshot) {
      held.fetch_add(1);
      release.wait();
    }
    if (area == TaskArea::Inspection) throw std::runtime_error("injected");
  };
  // Declared before the runtime, so the runtime is destroyed first and the hooks are still
  // installed while its threads wind down.
  testing::ScopedHooks installed(hooks);
  Runtime runtime;
  EXPECT_EQ(run_on(runtime, []() -> Task<Expected<int>> {
              co_return co_await run_blocking(TaskArea::Inspection, [] { return 1; });
            }()),
            Expected<int>(fail(AppError::fatal("inspection_task_failed",
                                               "The inspection task stopped unexpectedly: injected"))));

  std::promise<Expected<int>> done;
  auto result = done.get_future();
  runtime.spawn([](std::promise<Expected<int>> p) -> Task<void> {
    p.set_value(co_await run_blocking(TaskArea::Snapshot, [] { return 2; }));
  }(std::move(done)));
  while (held.load() == 0) std::this_thread::sleep_for(1ms);
  // While the hook holds the step the task can have no answer, so a short timeout is the expected
  // result here.
  EXPECT_EQ(result.wait_for(20ms), std::future_status::timeout);
  release.count_down();
  EXPECT_EQ(result.get(), Expected<int>(2));
}

TEST(RunBlocking, AStepDroppedByAStoppedPoolIsAnsweredWithItsAreasError) {
  HeldSteps hooks(TaskArea::Camera);
  testing::ScopedHooks installed(hooks);
  // One blocking worker, held by the first step: the second waits in the
  // queue when the runtime stops, and is dropped.
  Runtime runtime(Runtime::Options{.task_threads = 2, .blocking_threads = 1});
  std::promise<Expected<int>> first_done;
  std::promise<Expected<int>> second_done;
  auto first = first_done.get_future();
  auto second = second_done.get_future();
  // The lambda captures nothing and passes its state as parameters, so each call gives an
  // independent task with its own promise.
  auto step = [](TaskArea area, std::promise<Expected<int>> p) -> Task<void> {
    p.set_value(co_await run_blocking(area, [] { return 1; }));
  };
  runtime.spawn(step(TaskArea::Camera, std::move(first_done)));
  hooks.wait_until_holding();
  runtime.spawn(step(TaskArea::BatchStart, std::move(second_done)));
  std::this_thread::sleep_for(20ms);  // let the second step reach the queue
  // stop() runs on its own thread because the first step is still held. The test thread has to
  // stay free to read the second answer and then open the gate.
  std::thread stopper([&] { runtime.stop(); });
  // This answer arrives before the gate opens, which shows that a dropped step is answered without
  // waiting for the running one.
  EXPECT_EQ(second.get(), Expected<int>(fail(AppError::fatal(
                              "batch_start_task_failed",
                              "Batch start stopped unexpectedly: the task was cancelled before it ran"))));
  hooks.release();
  stopper.join();
  // The step that was already running is not cut short; it delivers its normal value.
  EXPECT_EQ(first.get(), Expected<int>(1));
}

TEST(AsyncMutex, GrantsThePermitInTheOrderItWasAskedFor) {
  HeldSteps hooks;
  testing::ScopedHooks installed(hooks);
  // One task thread: the waiters reach the lock in the order they were
  // spawned, while the holder waits for a blocking step.
  Runtime runtime(Runtime::Options{.task_threads = 1, .blocking_threads = 2});
  AsyncMutex mutex;
  std::mutex order_mutex;
  std::vector<int> order;
  // One count for the holder and eight for the waiters.
  std::latch finished(9);
  // These coroutines use the captures of the lambda objects, so `holder` and `waiter` must stay
  // alive until the tasks are done; waiting for the latch and stopping the runtime see to that.
  auto holder = [&]() -> Task<void> {
    auto guard = co_await mutex.lock();
    co_await run_blocking(TaskArea::Camera, [] {});
    {
      // The lock guard sits in its own block so that it is gone before the coroutine reaches its
      // next suspension.
      std::lock_guard lock(order_mutex);
      order.push_back(0);
    }
    guard.release();
    finished.count_down();
  };
  auto waiter = [&](int id) -> Task<void> {
    auto guard = co_await mutex.lock();
    {
      std::lock_guard lock(order_mutex);
      order.push_back(id);
    }
    co_await sleep_for(1ms);  // a suspension while holding the permit
    guard.release();
    finished.count_down();
  };
  runtime.spawn(holder());
  // Once the step is held, the holder already has the permit, so the waiters spawned next can only
  // queue behind it.
  hooks.wait_until_holding();
  for (int id = 1; id <= 8; ++id) runtime.spawn(waiter(id));
  // Gives the waiters time to ask for the permit. With one task thread they do so in spawn order,
  // which is the order 1 to 8 expected below.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(mutex.locked());
  hooks.release();
  finished.wait();
  // The latch opens before the last coroutine has returned, so the runtime is stopped before its
  // results are read.
  runtime.stop();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(mutex.locked());
  EXPECT_TRUE(hooks.recorded().empty());
}

TEST(AsyncMutex, MoreWaitersThanThreadsWhileTheHolderNeedsABlockingStepAllComplete) {
  // Two task threads and one blocking worker against 32 tasks that each hold
  // the permit across a blocking step: waiting must not take a thread.
  Runtime runtime(Runtime::Options{.task_threads = 2, .blocking_threads = 1});
  AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> done{0};
  constexpr int kTasks = 32;
  std::latch finished(kTasks);
  auto task = [&]() -> Task<void> {
    auto guard = co_await mutex.lock();
    // fetch_add returns the count from before the addition, so anything but 0 means that another
    // task was inside at the same time.
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    auto r = co_await run_blocking(TaskArea::Camera, [] { return 1; });
    done.fetch_add(*r);
    // The count goes down before the permit is given up; the other way round, the next holder
    // could still see 1 and record a false overlap.
    inside.fetch_sub(1);
    guard.release();
    finished.count_down();
  };
  for (int i = 0; i < kTasks; ++i) runtime.spawn(task());
  finished.wait();
  runtime.stop();
  EXPECT_EQ(done.load(), kTasks);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_FALSE(mutex.locked());
}

TEST(AsyncMutex, ThePermitIsReleasedWhenTheHolderThrows) {
  Runtime runtime;
  AsyncMutex mutex;
  auto body = [](AsyncMutex& m) -> Task<void> {
    // The guard is a local of the coroutine, so the exception destroys it while unwinding and the
    // permit goes back without an explicit release.
    auto guard = co_await m.lock();
    throw std::runtime_error("body failed");
  };
  EXPECT_EQ(thrown_by(runtime, body(mutex)), "body failed");
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(SleepFor, WaitsAtLeastTheDurationAndAStopWakesTheSleepers) {
  Runtime runtime;
  const auto start = std::chrono::steady_clock::now();
  run_on(runtime, []() -> Task<void> { co_await sleep_for(20ms); }());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

  std::promise<Where> woke;
  auto result = woke.get_future();
  runtime.spawn([](std::promise<Where> p) -> Task<void> {
    // An hour is far beyond the life of the test, so the value below can arrive only if stop()
    // ends the sleep early. The task then continues on a task thread as usual.
    co_await sleep_for(std::chrono::hours(1));
    p.set_value(here());
  }(std::move(woke)));
  // Gives the task time to start its sleep before the stop.
  std::this_thread::sleep_for(5ms);
  runtime.stop();
  EXPECT_TRUE(result.get().task_thread);
}

TEST(SuspensionCheck, AMutexGuardHeldAcrossAWaitIsAFault) {
#ifdef NDEBUG
  GTEST_SKIP() << "guards are counted in debug builds only";
#else
  struct Case {
    const char* where;
    std::function<Task<void>(AsyncMutex&)> wait;
  };
  // One row for each kind of wait. The name in `where` is also the start of the fault text
  // expected below.
  const std::vector<Case> cases = {
      {"run_blocking", [](AsyncMutex&) -> Task<void> { co_await run_blocking(TaskArea::Camera, [] {}); }},
      {"sleep_for", [](AsyncMutex&) -> Task<void> { co_await sleep_for(1ms); }},
      {"AsyncMutex::lock", [](AsyncMutex& m) -> Task<void> { auto g = co_await m.lock(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    RecordingHooks hooks;
    testing::ScopedHooks installed(hooks);
    // One task thread, so that the task resumes where it took the guard.
    Runtime runtime(Runtime::Options{.task_threads = 1, .blocking_threads = 1});
    // The value goes from 3 to 4 although a fault is recorded: the check reports and lets the task
    // carry on, so the wait and the addition still happen.
    runtime::Mutex<int> value(std::in_place, 3);
    AsyncMutex async;
    run_on(runtime, [](const Case& cc, runtime::Mutex<int>& v, AsyncMutex& m) -> Task<void> {
      auto guard = runtime::mutex_lock(v);
      co_await cc.wait(m);
      *guard += 1;
    }(c, value, async));
    runtime.stop();
    const auto faults = hooks.recorded();
    ASSERT_FALSE(faults.empty());
    // The first fault is compared, and further ones are allowed. For the first row it reads
    // "run_blocking: 1 mutex guard(s) held at a suspension point".
    EXPECT_EQ(faults.front(), std::string(c.where) + ": 1 mutex guard(s) held at a suspension point");
    EXPECT_EQ(*runtime::mutex_lock(value), 4);
  }
  // Released before the wait: no fault.
  RecordingHooks hooks;
  testing::ScopedHooks installed(hooks);
  Runtime runtime;
  runtime::Mutex<int> value;
  run_on(runtime, [](runtime::Mutex<int>& v) -> Task<void> {
    { *runtime::mutex_lock(v) = 1; }
    // The guard inside the step is a temporary on the worker thread, gone at the end of its
    // statement. The value goes from 1 to 2 with no guard held across the wait.
    co_await run_blocking(TaskArea::Camera, [&v] { *runtime::mutex_lock(v) += 1; });
  }(value));
  runtime.stop();
  EXPECT_TRUE(hooks.recorded().empty());
  EXPECT_EQ(*runtime::mutex_lock(value), 2);
#endif
}

}  // namespace
}  // namespace orvanel::tasks

namespace orvanel::tasks {
namespace {

TEST(Shutdown, ABoundedStopLeavesAStuckStepRunningAndReturnsInTime) {
  {
    // With no step running, the stop finishes within its limit and returns true.
    Runtime idle;
    run_on(idle, []() -> Task<Expected<int>> { co_return co_await run_blocking(TaskArea::Camera, [] { return 1; }); }());
    EXPECT_TRUE(idle.stop_within(Runtime::kShutdownWait));
  }

  HeldSteps hooks;
  testing::ScopedHooks installed(hooks);
  // The threads left running keep using the runtime: it is never destroyed,
  // as in a process that ends after the stop.
  static Runtime* const stuck = new Runtime(Runtime::Options{.task_threads = 1, .blocking_threads = 1});
  std::promise<Expected<int>> done;
  auto result = done.get_future();
  stuck->spawn([](std::promise<Expected<int>> p) -> Task<void> {
    p.set_value(co_await run_blocking(TaskArea::Snapshot, [] { return 2; }));
  }(std::move(done)));
  hooks.wait_until_holding();
  // The step is held for longer than the 30 ms allowed, so the call gives up and returns false
  // instead of waiting for the worker.
  EXPECT_FALSE(stuck->stop_within(30ms));
  // The step still finishes, and its task still answers.
  hooks.release();
  EXPECT_EQ(result.get(), Expected<int>(2));
}

}  // namespace
}  // namespace orvanel::tasks
