/*
 * Links a chain of coroutines through their promises: awaiting a task stores the caller's handle
 * in the task's promise, the body leaves its value or exception there, and the final suspension
 * hands control back to the caller, which takes the result out. The Task object owns the coroutine
 * frame, so it must live until that result is taken. Await a task at most once: a finished
 * coroutine cannot be resumed.
 */
#pragma once

// Task<T>: a lazy coroutine that produces a T. It starts when it is awaited
// and resumes its awaiter when it ends (by symmetric transfer, on the thread
// it ended on). An exception that escapes its body is rethrown to the awaiter.

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvanel::tasks {

template <class T = void>
class Task;

namespace detail {

struct PromiseBase {
  // A started task that has no awaiter still needs a valid handle to transfer to at its end;
  // resuming this one does nothing.
  std::coroutine_handle<> continuation = std::noop_coroutine();
  std::exception_ptr error;

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
      return self.promise().continuation;
    }
    void await_resume() noexcept {}
  };

  std::suspend_always initial_suspend() noexcept { return {}; }
  // Suspending here keeps the frame, with its value and error, until Task destroys it; otherwise
  // the frame would free itself first and be destroyed twice.
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
  void rethrow_if_failed() const {
    if (error) std::rethrow_exception(error);
  }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;

  Task<T> get_return_object() noexcept;
  template <class U = T>
    requires std::is_convertible_v<U&&, T>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    // Must come first: after an exception `value` is empty and must not be dereferenced.
    rethrow_if_failed();
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() const { rethrow_if_failed(); }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) noexcept : handle_(h) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  bool valid() const { return static_cast<bool>(handle_); }

  // The awaiter borrows the handle without owning it, and the task must not be empty.
  auto operator co_await() && noexcept {
    struct Awaiter {
      Handle handle;
      bool await_ready() const noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        // Set before the body starts, since the body may run to its end without suspending.
        handle.promise().continuation = awaiting;
        return handle;
      }
      T await_resume() { return handle.promise().take(); }
    };
    return Awaiter{handle_};
  }

 private:
  Handle handle_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

}  // namespace detail

}  // namespace orvanel::tasks
