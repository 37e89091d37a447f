#pragma once

#include <expected>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavrin_host::rt::detail {

using boost::system::error_code;

template <typename T>
struct is_expected : std::false_type {};
template <typename T, typename E>
struct is_expected<std::expected<T, E>> : std::true_type {};

// The value handed to a waiter whose wait was cancelled; the coroutine never sees it.
template <typename R>
R placeholder() {
  if constexpr (std::is_default_constructible_v<R>) {
    return R{};
  } else if constexpr (is_expected<R>::value) {
    // A job whose value has no empty state (an open office, say): the error side stands in.
    return R(std::unexpect);
  } else {
    // Our variants end in a cheap tag type (Closed, Cancelled).
    return R(std::in_place_index<std::variant_size_v<R> - 1>);
  }
}

// A parked completion handler with signature void(error_code, R), or void(error_code) for
// R = std::monostate. Completing it never runs the
// handler inline: it is posted to the handler's own executor, so primitives may complete waiters
// while they hold their lock. But an executor that has shut down destroys the handler, and the
// result with it, inside the call: a result that goes back to the primitive (a lock's guard) is
// completed after the primitive's mutex is released. The executor's work count is kept while the
// handler is parked.
template <typename R>
class Pending {
 public:
  Pending() = default;

  template <typename Handler>
  explicit Pending(Handler&& handler) {
    slot_ = boost::asio::get_associated_cancellation_slot(handler);
    auto ex = boost::asio::prefer(boost::asio::get_associated_executor(handler, boost::asio::system_executor()),
                                  boost::asio::execution::outstanding_work.tracked);
    fn_ = [h = std::forward<Handler>(handler), ex = std::move(ex), slot = slot_](error_code ec, R r) mutable {
      boost::asio::post(ex, [h = std::move(h), slot, ec, r = std::move(r)]() mutable {
        if (slot.is_connected()) slot.clear();
        if constexpr (std::is_same_v<R, std::monostate>) {
          (void)r;
          std::move(h)(ec);
        } else {
          std::move(h)(ec, std::move(r));
        }
      });
    };
  }

  bool empty() const { return !fn_; }

  void complete(R r) { take()(error_code{}, std::move(r)); }
  void fail(error_code ec) { take()(ec, placeholder<R>()); }
  void abort() { fail(boost::asio::error::operation_aborted); }

  // Installs f as the wait's cancellation handler; it runs on the waiter's executor.
  template <typename F>
  void on_cancel(F f) {
    if (!slot_.is_connected()) return;
    slot_.assign([f = std::move(f)](boost::asio::cancellation_type type) mutable {
      using boost::asio::cancellation_type;
      if ((type & (cancellation_type::terminal | cancellation_type::partial | cancellation_type::total)) !=
          cancellation_type::none)
        f();
    });
  }

 private:
  std::move_only_function<void(error_code, R)> take() { return std::exchange(fn_, {}); }

  boost::asio::cancellation_slot slot_;
  std::move_only_function<void(error_code, R)> fn_;
};

// FIFO of parked waiters, each owned by a shared_ptr so that a cancellation handler can find
// its node again. Guarded by the owning primitive's mutex.
template <typename Node>
class WaitQueue {
 public:
  using Ptr = std::shared_ptr<Node>;

  void push(const Ptr& node) {
    node->queued = true;
    node->pos = list_.insert(list_.end(), node);
  }
  // False when the node had left the queue already.
  bool remove(Node& node) {
    if (!node.queued) return false;
    node.queued = false;
    list_.erase(node.pos);
    return true;
  }
  Ptr pop() {
    Ptr node = std::move(list_.front());
    list_.pop_front();
    node->queued = false;
    return node;
  }
  Node& front() { return *list_.front(); }
  bool empty() const { return list_.empty(); }
  std::size_t size() const { return list_.size(); }

 private:
  std::list<Ptr> list_;
};

// Base of a queued node: its place in a WaitQueue.
template <typename Self>
struct Queued {
  bool queued = false;
  typename std::list<std::shared_ptr<Self>>::iterator pos;
};

// Parks `node` at the end of the state's `queue` (the caller holds `state->mutex`), so that a
// cancellation of its wait takes it out again and fails it with operation_aborted; a node that
// left the queue meanwhile is not touched.
template <typename State, typename Node>
void park(const std::shared_ptr<State>& state, WaitQueue<Node> State::*queue, const std::shared_ptr<Node>& node) {
  ((*state).*queue).push(node);
  node->pending.on_cancel([weak = std::weak_ptr<State>(state), queue, node] {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      if (((*s).*queue).remove(*node)) node->pending.abort();
    }
  });
}

}  // namespace tavrin_host::rt::detail
