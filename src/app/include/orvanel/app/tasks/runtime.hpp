#pragma once

// The asynchronous runtime of the commands: a pool of task threads that runs
// the command bodies, a separate bounded pool of blocking workers that runs
// their blocking steps, and a timer. A task waits (for a blocking step, the
// operation lock or a timer) by suspending, so a waiting task holds no thread.
//
// Every suspension point checks that the task holds no `runtime::mutex_lock`
// guard (debug builds), and a task always resumes on a task thread, never on
// a blocking worker.

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "orvanel/app/tasks/task.hpp"
#include "orvanel/app/tasks/task_areas.hpp"
#include "orvanel/domain/expected.hpp"

namespace orvanel::tasks {

class Runtime;

namespace detail {

// A blocking step waiting for a worker: it either runs there, or is dropped
// when the pool stops first. Either way it resumes its task exactly once.
class BlockingJob {
 public:
  virtual void run() noexcept = 0;
  virtual void drop() noexcept = 0;

 protected:
  ~BlockingJob() = default;
};

// Reports a misuse of the runtime (by default: the text on stderr, then
// abort). `where` names the operation.
void runtime_fault(std::string_view where, std::string_view what);
// The check of every suspension point: no mutex guard held.
void check_suspension(std::string_view where);
// The runtime of the calling task thread; a fault when there is none.
Runtime& runtime_for(std::string_view where);
// What the test hooks make of a blocking step of `area` before it runs: it
// may wait there, or throw.
void before_blocking_step(TaskArea area);

// The description of a dead step in its area's error.
inline constexpr std::string_view kUnknownFailure = "an exception that is not a std::exception";
inline constexpr std::string_view kDroppedStep = "the task was cancelled before it ran";

template <class T>
struct StepResult {
  using type = Expected<T>;
};
template <class T>
struct StepResult<std::expected<T, AppError>> {
  using type = Expected<T>;
};

}  // namespace detail

class Runtime {
 public:
  static constexpr unsigned kDefaultTaskThreads = 4;
  static constexpr unsigned kDefaultBlockingThreads = 16;
  // How long shutdown waits for the pools before the process ends anyway.
  static constexpr std::chrono::seconds kShutdownWait{5};

  struct Options {
    unsigned task_threads = kDefaultTaskThreads;
    // Workers are started as steps arrive, up to this many.
    unsigned blocking_threads = kDefaultBlockingThreads;
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts `task` on a task thread and returns at once. The task owns itself
  // from here; an exception escaping it ends the process.
  void spawn(Task<void> task);

  // Takes no new work and joins every thread. Blocking steps still queued are
  // dropped (their tasks see their area's error), steps already running are
  // waited for, sleeping tasks wake at once, and the task threads run what is
  // queued until nothing is left. Called again, it does nothing.
  void stop();
  // The same within `wait`: true when every thread ended in time. Otherwise
  // the threads still busy are left running on their own, with the pools'
  // state, which is never freed, and false is returned: the process is to end
  // right after (std::_Exit), without destroying this runtime.
  bool stop_within(std::chrono::steady_clock::duration wait);

  // The runtime whose task thread is calling, or nullptr.
  static Runtime* current();
  // True on a blocking worker of any runtime.
  static bool on_blocking_worker();

  // The runtime's own entry points, used by the awaiters.
  void post(std::coroutine_handle<> handle);
  void submit_blocking(detail::BlockingJob* job);
  void wake_at(std::chrono::steady_clock::time_point when, std::coroutine_handle<> handle);

 private:
  struct State;
  bool stop_until(std::optional<std::chrono::steady_clock::time_point> deadline);
  void join_all();
  bool abandon();

  std::unique_ptr<State> state_;  // empty once a stop left threads running
  State* raw_;
};

// Awaiting it runs `fn(inputs...)` on a blocking worker and resumes the task
// on a task thread with the step's value as an Expected (a step that returns
// an Expected gives that one). The inputs are moved into the step. An
// exception that escapes the step, or a step dropped by a stopped pool,
// gives the area's error.
template <class F, class... Inputs>
class [[nodiscard]] BlockingStep final : detail::BlockingJob {
 public:
  using Value = std::invoke_result_t<F&, Inputs&&...>;
  using Result = typename detail::StepResult<Value>::type;

  template <class G, class... A>
  BlockingStep(TaskArea area, G&& fn, A&&... inputs)
      : area_(area), fn_(std::forward<G>(fn)), inputs_(std::forward<A>(inputs)...) {}
  BlockingStep(const BlockingStep&) = delete;
  BlockingStep& operator=(const BlockingStep&) = delete;

  bool await_ready() {
    detail::check_suspension("run_blocking");
    return false;
  }
  void await_suspend(std::coroutine_handle<> handle) {
    runtime_ = &detail::runtime_for("run_blocking");
    handle_ = handle;
    // From here on the step may resume the task on another thread at any
    // moment: nothing of this object is touched after the hand-over.
    runtime_->submit_blocking(this);
  }
  Result await_resume() { return std::move(*result_); }

 private:
  void run() noexcept override {
    try {
      detail::before_blocking_step(area_);
      if constexpr (std::is_void_v<Value>) {
        std::apply(fn_, std::move(inputs_));
        result_.emplace();
      } else {
        result_.emplace(std::apply(fn_, std::move(inputs_)));
      }
    } catch (const std::exception& e) {
      result_.emplace(std::unexpect, task_failure(area_, e.what()));
    } catch (...) {
      result_.emplace(std::unexpect, task_failure(area_, detail::kUnknownFailure));
    }
    resume();
  }
  void drop() noexcept override {
    result_.emplace(std::unexpect, task_failure(area_, detail::kDroppedStep));
    resume();
  }
  void resume() noexcept {
    Runtime* runtime = runtime_;
    const std::coroutine_handle<> handle = handle_;
    runtime->post(handle);
  }

  TaskArea area_;
  F fn_;
  std::tuple<Inputs...> inputs_;
  std::optional<Result> result_;
  Runtime* runtime_ = nullptr;
  std::coroutine_handle<> handle_;
};

// `co_await run_blocking(area, [](Input in) { ...; return value; }, std::move(input))`
//
// The function itself must own nothing that needs a destructor (no captured
// copies of strings, vectors or records; references are fine): g++ 12
// destroys such a closure, a temporary of the co_await expression, from a
// stale copy. The inputs go after the function and are moved into the step.
template <class F, class... Inputs>
BlockingStep<std::decay_t<F>, std::decay_t<Inputs>...> run_blocking(TaskArea area, F&& fn, Inputs&&... inputs) {
  static_assert(std::is_trivially_destructible_v<std::decay_t<F>>,
                "pass the step's inputs after the function instead of capturing them");
  return BlockingStep<std::decay_t<F>, std::decay_t<Inputs>...>(area, std::forward<F>(fn),
                                                                 std::forward<Inputs>(inputs)...);
}

// Suspends the task for at least `duration` on the runtime's timer.
class [[nodiscard]] Sleep {
 public:
  explicit Sleep(std::chrono::steady_clock::duration duration) : duration_(duration) {}
  bool await_ready() {
    detail::check_suspension("sleep_for");
    return duration_ <= std::chrono::steady_clock::duration::zero();
  }
  void await_suspend(std::coroutine_handle<> handle) {
    detail::runtime_for("sleep_for").wake_at(std::chrono::steady_clock::now() + duration_, handle);
  }
  void await_resume() const noexcept {}

 private:
  std::chrono::steady_clock::duration duration_;
};

inline Sleep sleep_for(std::chrono::steady_clock::duration duration) { return Sleep(duration); }

}  // namespace orvanel::tasks
