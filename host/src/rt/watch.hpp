#pragma once

#include "rt/detail/pending.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace tavrin_host::rt {

template <typename T>
class WatchReceiver;

namespace detail {

template <typename T>
struct WatchState {
  struct Waiter : Queued<Waiter> {
    Pending<bool> pending;
    std::shared_ptr<std::uint64_t> seen;
  };
  explicit WatchState(T v) : value(std::move(v)) {}

  void wake(bool changed) {
    while (!waiters.empty()) {
      auto w = waiters.pop();
      *w->seen = version;
      w->pending.complete(changed);
    }
  }

  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 1;
  WaitQueue<Waiter> waiters;
};

}  // namespace detail

// A value with change notification. Copies of the Watch share the value and count as senders;
// receivers learn of changes made after the value they last saw.
template <typename T>
class Watch {
  using State = detail::WatchState<T>;

 public:
  explicit Watch(T initial) : state_(std::make_shared<State>(std::move(initial))) {}
  Watch(const Watch& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Watch(Watch&&) noexcept = default;
  Watch& operator=(Watch other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Watch() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->wake(false);
  }

  // Replaces the value and wakes every receiver waiting in changed().
  void set(T value) const {
    std::lock_guard lock(state_->mutex);
    state_->value = std::move(value);
    ++state_->version;
    state_->wake(true);
  }
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  // A receiver that has seen the current value.
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }

 private:
  std::shared_ptr<State> state_;
};

// Movable, not copyable; used by one task at a time.
template <typename T>
class WatchReceiver {
  using State = detail::WatchState<T>;

 public:
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&&) noexcept = default;

  // The current value; does not mark it seen.
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // Completes with void(error_code, bool): true once a value newer than the last one seen is set
  // (at once when there is one already; the value then counts as seen), false when every Watch
  // is gone with no newer value. A cancelled wait marks nothing seen.
  template <typename Token = boost::asio::use_awaitable_t<>>
  auto changed(Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(detail::error_code, bool)>(
        [s = state_, seen = seen_](auto handler) { start(s, seen, std::move(handler)); }, token);
  }

 private:
  friend class Watch<T>;
  explicit WatchReceiver(std::shared_ptr<State> s) : state_(std::move(s)), seen_(std::make_shared<std::uint64_t>()) {
    std::lock_guard lock(state_->mutex);
    *seen_ = state_->version;
  }

  template <typename Handler>
  static void start(const std::shared_ptr<State>& s, const std::shared_ptr<std::uint64_t>& seen, Handler&& handler) {
    auto node = std::make_shared<typename State::Waiter>();
    node->pending = detail::Pending<bool>(std::forward<Handler>(handler));
    node->seen = seen;
    std::lock_guard lock(s->mutex);
    if (s->version != *seen) {
      *seen = s->version;
      return node->pending.complete(true);
    }
    if (s->senders == 0) return node->pending.complete(false);
    detail::park(s, &State::waiters, node);
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<std::uint64_t> seen_;  // shared with a parked waiter; under State::mutex
};

}  // namespace tavrin_host::rt
