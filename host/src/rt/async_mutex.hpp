#pragma once

#include "rt/detail/pending.hpp"
#include "rt/word_mutex.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>

namespace tavrin_host::rt {

// An asynchronous mutex, fair: waiters get the lock in the order they asked. The lock is handed
// straight to the next waiter, so no one can barge in. A cancelled lock() leaves the queue and
// never gets the lock. Not re-entrant.
class AsyncMutex {
  struct State;

 public:
  // Holds the lock while alive; an empty guard (default, moved-from) holds nothing.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    explicit operator bool() const { return state_ != nullptr; }
    void unlock();

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  AsyncMutex() : state_(std::make_shared<State>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Completes with void(error_code, Guard) once the lock is ours.
  template <typename Token = boost::asio::use_awaitable_t<>>
  auto lock(Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(detail::error_code, Guard)>(
        [s = state_](auto handler) { start_lock(s, std::move(handler)); }, token);
  }

  // The lock at once, or nothing when it is held or has waiters.
  std::optional<Guard> try_lock();

 private:
  struct Waiter : detail::Queued<Waiter> {
    detail::Pending<Guard> pending;
  };
  struct State {
    WordMutex mutex;
    bool locked = false;
    detail::WaitQueue<Waiter> waiters;
  };

  template <typename Handler>
  static void start_lock(const std::shared_ptr<State>& s, Handler&& handler) {
    auto node = std::make_shared<Waiter>();
    node->pending = detail::Pending<Guard>(std::forward<Handler>(handler));
    {
      std::lock_guard lock(s->mutex);
      if (s->locked) return detail::park(s, &State::waiters, node);
      s->locked = true;
    }
    // Completed outside the mutex (see unlock).
    node->pending.complete(Guard(s));
  }

  std::shared_ptr<State> state_;
};

inline std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return Guard(state_);
}

inline void AsyncMutex::Guard::unlock() {
  auto s = std::move(state_);
  if (!s) return;
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(s->mutex);
    if (s->waiters.empty()) {
      s->locked = false;
      return;
    }
    next = s->waiters.pop();
  }
  // Handed over outside the mutex: an executor that has shut down destroys the handler, and the
  // guard in it, inside complete(), and that guard's unlock takes the mutex.
  next->pending.complete(Guard(std::move(s)));
}

}  // namespace tavrin_host::rt
