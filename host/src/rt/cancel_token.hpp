#pragma once

#include "rt/detail/pending.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace tavrin_host::rt {

// A cancellation token in a tree. Copies share one state. cancel() cancels this token and every
// token below it, once; a child made from a cancelled token starts cancelled. Cancelling a child
// leaves its parent alone. All members are thread-safe.
class CancelToken {
  struct State;

 public:
  CancelToken();  // a new root

  CancelToken child() const;
  void cancel() const;
  bool is_cancelled() const;

  // Completes (void(error_code)) once the token is cancelled, at once when it is already.
  // Supports per-operation cancellation: a cancelled wait completes with operation_aborted.
  template <typename Token = boost::asio::use_awaitable_t<>>
  auto wait(Token&& token = {}) const {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [state = state_](auto handler) { start_wait(state, std::move(handler)); }, token);
  }

  // Runs `f` once when the token is cancelled: on the thread that cancels, with no lock of the
  // token held. Gives nullopt (and never runs `f`) when the token is cancelled already.
  // Destroying the registration unregisters `f`; a run already under way may still finish.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&& other) noexcept;
    ~Registration();

   private:
    friend class CancelToken;
    std::weak_ptr<State> state_;
    std::list<std::function<void()>>::iterator pos_;
  };
  std::optional<Registration> on_cancel(std::function<void()> f) const;

 private:
  struct Waiter : detail::Queued<Waiter> {
    detail::Pending<std::monostate> pending;
  };

  struct State {
    std::mutex mutex;
    bool cancelled = false;
    std::shared_ptr<State> parent;
    std::list<std::weak_ptr<State>>::iterator pos_in_parent;
    std::list<std::weak_ptr<State>> children;
    std::list<std::function<void()>> callbacks;
    detail::WaitQueue<Waiter> waiters;

    ~State();
  };

  explicit CancelToken(std::shared_ptr<State> state) : state_(std::move(state)) {}

  template <typename Handler>
  static void start_wait(const std::shared_ptr<State>& state, Handler&& handler) {
    auto node = std::make_shared<Waiter>();
    node->pending = detail::Pending<std::monostate>(std::forward<Handler>(handler));
    std::lock_guard lock(state->mutex);
    if (state->cancelled) {
      node->pending.complete({});
      return;
    }
    state->waiters.push(node);
    node->pending.on_cancel([weak = std::weak_ptr<State>(state), node] {
      if (auto s = weak.lock()) {
        std::lock_guard lock(s->mutex);
        if (s->waiters.remove(*node)) node->pending.abort();
      }
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace tavrin_host::rt
