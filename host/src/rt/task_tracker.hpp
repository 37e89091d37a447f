#pragma once

#include "rt/detail/pending.hpp"
#include "rt/task.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <memory>
#include <mutex>

namespace tavrin_host::rt {

// Counts running tasks so that a stop can wait for all of them. Copies share one tracker.
// wait() completes once the tracker is closed and no task is left. Closing does not refuse
// tasks: one added after close() is counted like any other, and wait() waits for it too.
class TaskTracker {
  struct State;

 public:
  // Counts one task while alive. Move it into the task's frame.
  class Token {
   public:
    Token(Token&& other) noexcept : state_(std::move(other.state_)) {}
    Token& operator=(Token&&) = delete;
    ~Token();

   private:
    friend class TaskTracker;
    explicit Token(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  TaskTracker();

  // Registers a task now; it is counted until the token is dropped.
  Token token() const;

  // Registers `task` (counted from this call on, until its frame is gone) and spawns it.
  template <typename T, typename Executor>
  TaskHandle<T> spawn(const Executor& ex, boost::asio::awaitable<T> task) const {
    return rt::spawn(ex, track(std::move(task)));
  }

  // Wraps `task` so that it is counted from now until its frame is gone.
  template <typename T>
  boost::asio::awaitable<T> track(boost::asio::awaitable<T> task) const {
    return tracked(token(), std::move(task));
  }

  void close() const;
  bool is_closed() const;
  std::size_t size() const;

  // Completes (void(error_code)) once closed and empty; at once when it is so already.
  template <typename CompletionToken = boost::asio::use_awaitable_t<>>
  auto wait(CompletionToken&& token = {}) const {
    return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code)>(
        [s = state_](auto handler) { start_wait(s, std::move(handler)); }, token);
  }

 private:
  struct Waiter : detail::Queued<Waiter> {
    detail::Pending<std::monostate> pending;
  };
  struct State {
    std::mutex mutex;
    std::size_t count = 0;
    bool closed = false;
    detail::WaitQueue<Waiter> waiters;
    void wake_if_done();
  };

  template <typename T>
  static boost::asio::awaitable<T> tracked(Token, boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
  }

  template <typename Handler>
  static void start_wait(const std::shared_ptr<State>& s, Handler&& handler) {
    auto node = std::make_shared<Waiter>();
    node->pending = detail::Pending<std::monostate>(std::forward<Handler>(handler));
    std::lock_guard lock(s->mutex);
    if (s->closed && s->count == 0) return node->pending.complete({});
    detail::park(s, &State::waiters, node);
  }

  std::shared_ptr<State> state_;
};

}  // namespace tavrin_host::rt
