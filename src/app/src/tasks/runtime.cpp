/*
 * Runs coroutines on a fixed set of task threads, blocking jobs on workers started on demand, and
 * sleeps on one timer thread. Whatever becomes ready, be it a spawned task or an expired sleep,
 * goes through post into one queue that the task threads drain. Stopping goes in a fixed order,
 * blocking workers, timer, then task threads, because the earlier kinds can still make work for
 * the later. If a deadline passes first, the threads are detached and the state is left to them.
 */
#include "orvanel/app/tasks/runtime.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvanel/app/runtime/mutex_lock.hpp"
#include "tasks/hooks.hpp"

namespace orvanel::tasks {

namespace {

// Set by a task thread for the length of its loop, so current() is null on blocking workers, the
// timer thread and foreign threads.
thread_local Runtime* current_runtime = nullptr;
thread_local bool blocking_worker = false;

std::atomic<testing::Hooks*> hooks{nullptr};

}  // namespace

void testing::Hooks::runtime_fault(std::string_view where, std::string_view what) {
  std::fprintf(stderr, "task runtime fault in %.*s: %.*s\n", static_cast<int>(where.size()), where.data(),
               static_cast<int>(what.size()), what.data());
  std::abort();
}

testing::Hooks* testing::install(Hooks* h) { return hooks.exchange(h); }

namespace detail {

testing::Hooks* installed_hooks() { return hooks.load(); }

// An installed hook may return, so code after a call to this must cope with going on; the default
// hook aborts.
void runtime_fault(std::string_view where, std::string_view what) {
  if (testing::Hooks* h = installed_hooks()) {
    h->runtime_fault(where, what);
    return;
  }
  testing::Hooks{}.runtime_fault(where, what);
}

void check_suspension(std::string_view where) {
  if (const int held = runtime::debug::held_guards(); held != 0) {
    runtime_fault(where, std::to_string(held) + " mutex guard(s) held at a suspension point");
  }
}

Runtime& runtime_for(std::string_view where) {
  Runtime* runtime = Runtime::current();
  if (runtime == nullptr) {
    runtime_fault(where, Runtime::on_blocking_worker() ? "awaited on a blocking worker"
                                                       : "awaited outside the task threads");
    std::abort();  // a recording hook cannot go on without a runtime
  }
  return *runtime;
}

void before_blocking_step(TaskArea area) {
  if (testing::Hooks* h = installed_hooks()) h->before_step(area);
}

}  // namespace detail

// Allocated apart from Runtime so that abandon() can release it while detached threads still use
// it.
struct Runtime::State {
  Options options;

  // Task threads.
  std::mutex task_mutex;
  std::condition_variable task_ready;
  std::deque<std::coroutine_handle<>> tasks;
  bool tasks_stopping = false;
  std::vector<std::thread> task_threads;

  // Blocking workers, started on demand.
  std::mutex blocking_mutex;
  std::condition_variable blocking_ready;
  // A job taken from here is either run or dropped, outside the lock.
  std::deque<detail::BlockingJob*> jobs;
  unsigned idle_workers = 0;
  bool blocking_stopped = false;
  std::vector<std::thread> blocking_threads;

  // Timer.
  std::mutex timer_mutex;
  std::condition_variable timer_changed;
  // A multimap, since several tasks may sleep until the same instant; begin() is the earliest.
  std::multimap<std::chrono::steady_clock::time_point, std::coroutine_handle<>> sleepers;
  bool timer_stopped = false;
  std::thread timer_thread;

  std::mutex stop_mutex;
  bool stopped = false;

  // Counts the threads of one kind still in their loop.
  class Alive {
   public:
    void enter() {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    void leave() {
      {
        std::lock_guard lock(mutex_);
        --count_;
      }
      ended_.notify_all();
    }
    // Until none is left, or the deadline (none: no limit); false on time.
    bool wait_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
      std::unique_lock lock(mutex_);
      if (!deadline) {
        ended_.wait(lock, [&] { return count_ == 0; });
        return true;
      }
      return ended_.wait_until(lock, *deadline, [&] { return count_ == 0; });
    }

   private:
    std::mutex mutex_;
    std::condition_variable ended_;
    unsigned count_ = 0;
  };
  Alive blocking_threads_ended;
  Alive task_threads_ended;
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : state_(std::make_unique<State>()), raw_(state_.get()) {
  state_->options = options;
  // A count of zero would leave posted tasks without a thread to run them, so it becomes one.
  if (state_->options.task_threads == 0) state_->options.task_threads = 1;
  if (state_->options.blocking_threads == 0) state_->options.blocking_threads = 1;
  State& s = *state_;
  for (unsigned i = 0; i < s.options.task_threads; ++i) {
    // Counted before the thread starts; otherwise a stop could see zero while a thread is still
    // about to enter its loop.
    s.task_threads_ended.enter();
    s.task_threads.emplace_back([this, &s] {
      current_runtime = this;
      std::unique_lock lock(s.task_mutex);
      for (;;) {
        s.task_ready.wait(lock, [&] { return !s.tasks.empty() || s.tasks_stopping; });
        // The stop flag alone does not end the loop: tasks already queued are resumed first,
        // including ones they post meanwhile.
        if (s.tasks.empty()) break;  // stopping, and nothing left
        const std::coroutine_handle<> handle = s.tasks.front();
        s.tasks.pop_front();
        // The resumed task may call post, which takes this same mutex.
        lock.unlock();
        handle.resume();
        // The task ran up to its next suspension (or its end): whatever it
        // suspended on, it must not hold a guard now.
        detail::check_suspension("a task thread after a task suspended");
        lock.lock();
      }
      lock.unlock();
      current_runtime = nullptr;
      s.task_threads_ended.leave();
    });
  }
  s.timer_thread = std::thread([&s, this] {
    std::unique_lock lock(s.timer_mutex);
    while (!s.timer_stopped) {
      if (s.sleepers.empty()) {
        s.timer_changed.wait(lock);
        continue;
      }
      const auto first = s.sleepers.begin();
      if (first->first > std::chrono::steady_clock::now()) {
        // Waking early is harmless: the loop looks at begin() again, which finds a sleeper added
        // meanwhile with an earlier time.
        s.timer_changed.wait_until(lock, first->first);
        continue;
      }
      const std::coroutine_handle<> handle = first->second;
      s.sleepers.erase(first);
      lock.unlock();
      post(handle);
      lock.lock();
    }
  });
}

Runtime::~Runtime() { stop(); }

Runtime* Runtime::current() { return current_runtime; }

bool Runtime::on_blocking_worker() { return blocking_worker; }

namespace {

// The coroutine type behind spawn. It starts suspended, so its first step runs on a task thread,
// and it does not suspend at the end, so its frame frees itself and nobody has to own the handle.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept {
      return Detached{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept {
      // There is no awaiter to rethrow to. Should a hook return from the fault, the process still
      // terminates.
      detail::runtime_fault("spawn", "an exception escaped a spawned task");
      std::terminate();
    }
  };
  std::coroutine_handle<promise_type> handle;
};

Detached run_detached(Task<void> task) { co_await std::move(task); }

}  // namespace

void Runtime::spawn(Task<void> task) { post(run_detached(std::move(task)).handle); }

void Runtime::post(std::coroutine_handle<> handle) {
  State& s = *raw_;
  {
    std::lock_guard lock(s.task_mutex);
    s.tasks.push_back(handle);
  }
  s.task_ready.notify_one();
}

void Runtime::submit_blocking(detail::BlockingJob* job) {
  State& s = *raw_;
  std::unique_lock lock(s.blocking_mutex);
  if (s.blocking_stopped) {
    lock.unlock();
    job->drop();
    return;
  }
  s.jobs.push_back(job);
  // A worker is added when none is idle and the limit allows. With a limit of 2 and both workers
  // busy, a third job waits in the queue until one of them comes back to it.
  if (s.idle_workers == 0 && s.blocking_threads.size() < s.options.blocking_threads) {
    s.blocking_threads_ended.enter();
    // The new worker blocks on blocking_mutex until this call unlocks it, then finds the job
    // already queued and does not wait.
    s.blocking_threads.emplace_back([&s] {
      blocking_worker = true;
      std::unique_lock worker_lock(s.blocking_mutex);
      for (;;) {
        ++s.idle_workers;
        s.blocking_ready.wait(worker_lock, [&] { return !s.jobs.empty() || s.blocking_stopped; });
        --s.idle_workers;
        // An empty queue here means stopping, as the wait ends for a job or for the stop flag.
        if (s.jobs.empty()) break;  // stopped
        detail::BlockingJob* next = s.jobs.front();
        s.jobs.pop_front();
        worker_lock.unlock();
        next->run();
        detail::check_suspension("a blocking worker after a step");
        worker_lock.lock();
      }
      worker_lock.unlock();
      s.blocking_threads_ended.leave();
    });
  }
  lock.unlock();
  s.blocking_ready.notify_one();
}

void Runtime::wake_at(std::chrono::steady_clock::time_point when, std::coroutine_handle<> handle) {
  State& s = *raw_;
  {
    std::unique_lock lock(s.timer_mutex);
    // After the timer has stopped nobody would wake a new sleeper, so the handle is posted at once
    // and the sleep ends early.
    if (!s.timer_stopped) {
      s.sleepers.emplace(when, handle);
      lock.unlock();
      s.timer_changed.notify_one();
      return;
    }
  }
  post(handle);
}

void Runtime::stop() { stop_until(std::nullopt); }

bool Runtime::stop_within(std::chrono::steady_clock::duration wait) {
  return stop_until(std::chrono::steady_clock::now() + wait);
}

bool Runtime::stop_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
  // After abandon() state_ is empty, so a later stop, including the destructor's, returns here
  // without touching the threads.
  if (!state_) return false;  // an earlier stop left the threads running
  State& s = *state_;
  {
    std::lock_guard lock(s.stop_mutex);
    if (s.stopped) return true;
    s.stopped = true;
  }
  // Blocking workers first: steps still queued are dropped, so their tasks
  // can end with their area's error on the task threads.
  std::deque<detail::BlockingJob*> dropped;
  {
    std::lock_guard lock(s.blocking_mutex);
    // Flag and queue change under one lock, so a job is either in the swapped queue or is refused
    // and dropped by submit_blocking.
    s.blocking_stopped = true;
    dropped.swap(s.jobs);
  }
  s.blocking_ready.notify_all();
  for (detail::BlockingJob* job : dropped) job->drop();
  if (!s.blocking_threads_ended.wait_until(deadline)) return abandon();
  // Sleeping tasks wake now.
  std::multimap<std::chrono::steady_clock::time_point, std::coroutine_handle<>> sleepers;
  {
    std::lock_guard lock(s.timer_mutex);
    s.timer_stopped = true;
    sleepers.swap(s.sleepers);
  }
  s.timer_changed.notify_all();
  // The timer only posts: it ends at once. Joined before the task threads are
  // told to stop, so that nothing it posts comes after them.
  s.timer_thread.join();
  // Posted before tasks_stopping is set, so the task threads still resume these tasks before they
  // leave.
  for (const auto& [when, handle] : sleepers) post(handle);
  {
    std::lock_guard lock(s.task_mutex);
    s.tasks_stopping = true;
  }
  s.task_ready.notify_all();
  if (!s.task_threads_ended.wait_until(deadline)) return abandon();
  join_all();
  return true;
}

void Runtime::join_all() {
  State& s = *state_;
  // Every thread has left its loop; joining cannot block for long.
  std::vector<std::thread> blocking;
  {
    std::lock_guard lock(s.blocking_mutex);
    blocking.swap(s.blocking_threads);
  }
  for (std::thread& t : blocking) t.join();
  for (std::thread& t : s.task_threads) t.join();
}

bool Runtime::abandon() {
  // The threads left running keep using the state through `raw_`.
  State* s = state_.release();
  {
    std::lock_guard lock(s->blocking_mutex);
    for (std::thread& t : s->blocking_threads) t.detach();
  }
  if (s->timer_thread.joinable()) s->timer_thread.detach();
  for (std::thread& t : s->task_threads) t.detach();
  return false;
}

}  // namespace orvanel::tasks
