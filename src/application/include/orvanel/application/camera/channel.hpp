#pragma once

// A bounded multi-producer, single-consumer channel. Sends wait for room up to
// a deadline; a send to a gone receiver fails at once; a receive on a channel
// whose senders have all gone ends at once once the values already sent have
// been taken.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace orvanel::camera {

enum class ChannelError { Timeout, Disconnected };

// The cause texts of a failed receive.
constexpr std::string_view channel_error_text(ChannelError error) {
  return error == ChannelError::Timeout ? "timed out waiting on channel"
                                        : "channel is empty and sending half is closed";
}

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
};

}  // namespace detail

// A failed send gives the value back.
template <class T>
struct SendFailure {
  ChannelError error;
  T value;
};

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) { add_sender(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      release();
      state_ = other.state_;
      add_sender();
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  explicit operator bool() const { return state_ != nullptr; }

  // Sends without waiting for room: a full queue is a time-out.
  std::expected<void, SendFailure<T>> try_send(T value) {
    return send_until(std::move(value), std::chrono::steady_clock::time_point::min());
  }

  // Waits for room until `deadline`.
  std::expected<void, SendFailure<T>> send_until(T value, std::chrono::steady_clock::time_point deadline) {
    if (!state_) return std::unexpected(SendFailure<T>{ChannelError::Disconnected, std::move(value)});
    std::unique_lock lock(state_->mutex);
    while (state_->receiver_alive && state_->queue.size() >= state_->capacity) {
      if (state_->writable.wait_until(lock, deadline) == std::cv_status::timeout &&
          state_->receiver_alive && state_->queue.size() >= state_->capacity) {
        return std::unexpected(SendFailure<T>{ChannelError::Timeout, std::move(value)});
      }
    }
    if (!state_->receiver_alive) return std::unexpected(SendFailure<T>{ChannelError::Disconnected, std::move(value)});
    state_->queue.push_back(std::move(value));
    state_->readable.notify_one();
    return {};
  }

  template <class Rep, class Period>
  std::expected<void, SendFailure<T>> send_for(T value, std::chrono::duration<Rep, Period> wait) {
    return send_until(std::move(value), std::chrono::steady_clock::now() + wait);
  }

  // Lets go of this sending end now.
  void reset() { release(); }

 private:
  void add_sender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->readable.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // Takes a value without waiting; Timeout means "none queued right now".
  std::expected<T, ChannelError> try_recv() { return recv_until(std::chrono::steady_clock::time_point::min()); }

  std::expected<T, ChannelError> recv_until(std::chrono::steady_clock::time_point deadline) {
    if (!state_) return std::unexpected(ChannelError::Disconnected);
    std::unique_lock lock(state_->mutex);
    while (state_->queue.empty()) {
      if (state_->senders == 0) return std::unexpected(ChannelError::Disconnected);
      if (state_->readable.wait_until(lock, deadline) == std::cv_status::timeout && state_->queue.empty()) {
        return std::unexpected(state_->senders == 0 ? ChannelError::Disconnected : ChannelError::Timeout);
      }
    }
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    state_->writable.notify_one();
    return value;
  }

  template <class Rep, class Period>
  std::expected<T, ChannelError> recv_for(std::chrono::duration<Rep, Period> wait) {
    return recv_until(std::chrono::steady_clock::now() + wait);
  }

  // Lets go of the receiving end now: queued values are dropped, senders fail.
  void reset() { release(); }

 private:
  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_->writable.notify_all();
    state_.reset();
    // `dropped` goes here, outside the lock: its values may own senders of
    // other channels.
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace orvanel::camera
