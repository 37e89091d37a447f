#pragma once

#include "rt/cancel_token.hpp"
#include "rt/detail/pending.hpp"
#include "rt/detail/random.hpp"
#include "rt/recv_status.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace tavrin_host::rt {

template <typename T>
class Sender;
template <typename T>
class Receiver;

namespace detail {

template <typename T>
struct ChannelState {
  struct SendWaiter : Queued<SendWaiter> {
    std::optional<T> value;
    Pending<bool> pending;
  };
  struct RecvWaiter : Queued<RecvWaiter> {
    virtual ~RecvWaiter() = default;
    virtual void deliver(T value) = 0;
    virtual void close() = 0;
  };

  explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

  // Moves the first waiting sender's value into the buffer. Under `mutex`.
  void admit_sender() {
    auto w = send_waiters.pop();
    buffer.push_back(std::move(*w->value));
    w->pending.complete(true);
  }
  // The channel is over for receivers once no sender is left (or it was closed) and it is empty.
  bool finished() const { return (senders == 0 || closed) && buffer.empty() && send_waiters.empty(); }
  void close_locked() {
    closed = true;
    while (!send_waiters.empty()) send_waiters.pop()->pending.complete(false);
    if (buffer.empty())
      while (!recv_waiters.empty()) recv_waiters.pop()->close();
  }
  // Takes the next value when there is one. Under `mutex`.
  std::optional<T> take() {
    if (buffer.empty()) return std::nullopt;
    std::optional<T> v(std::move(buffer.front()));
    buffer.pop_front();
    if (!send_waiters.empty() && !closed) admit_sender();
    if (buffer.empty() && (senders == 0 || closed))
      while (!recv_waiters.empty()) recv_waiters.pop()->close();
    return v;
  }

  std::mutex mutex;
  const std::size_t capacity;
  std::deque<T> buffer;
  std::size_t senders = 1;
  std::size_t receivers = 1;
  bool closed = false;
  WaitQueue<SendWaiter> send_waiters;
  WaitQueue<RecvWaiter> recv_waiters;
};

}  // namespace detail

enum class TrySend { sent, full, closed };

// The sending side of a bounded FIFO channel. Copies are further senders; the channel closes for
// the receivers once the last sender is gone and the buffer is drained.
template <typename T>
class Sender {
  using State = detail::ChannelState<T>;

 public:
  Sender(const Sender& other) : state_(other.state_) { add(); }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { drop(); }

  // Completes with void(error_code, bool): true once the value is in the channel (waiting while
  // it is full), false when every receiver is gone or the channel was closed (the value is
  // dropped). A cancelled send leaves nothing in the channel.
  template <typename Token = boost::asio::use_awaitable_t<>>
  auto send(T value, Token&& token = {}) const {
    return boost::asio::async_initiate<Token, void(detail::error_code, bool)>(
        [s = state_](auto handler, T v) { start_send(s, std::move(v), std::move(handler)); }, token,
        std::move(value));
  }

  // Puts the value in without waiting; the value is dropped unless the result is `sent`.
  TrySend try_send(T value) const {
    std::lock_guard lock(state_->mutex);
    if (state_->closed || state_->receivers == 0) return TrySend::closed;
    if (!state_->recv_waiters.empty()) {
      state_->recv_waiters.pop()->deliver(std::move(value));
      return TrySend::sent;
    }
    if (state_->buffer.size() + state_->send_waiters.size() >= state_->capacity) return TrySend::full;
    state_->buffer.push_back(std::move(value));
    return TrySend::sent;
  }

  // True once every receiver is gone or the channel was closed.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed || state_->receivers == 0;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}

  void add() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void drop() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0 && state_->buffer.empty())
      while (!state_->recv_waiters.empty()) state_->recv_waiters.pop()->close();
  }

  template <typename Handler>
  static void start_send(const std::shared_ptr<State>& s, T value, Handler&& handler) {
    detail::Pending<bool> pending(std::forward<Handler>(handler));
    std::lock_guard lock(s->mutex);
    if (s->closed || s->receivers == 0) return pending.complete(false);
    if (!s->recv_waiters.empty()) {
      s->recv_waiters.pop()->deliver(std::move(value));
      return pending.complete(true);
    }
    if (s->buffer.size() < s->capacity && s->send_waiters.empty()) {
      s->buffer.push_back(std::move(value));
      return pending.complete(true);
    }
    auto node = std::make_shared<typename State::SendWaiter>();
    node->value.emplace(std::move(value));
    node->pending = std::move(pending);
    s->send_waiters.push(node);
    node->pending.on_cancel([weak = std::weak_ptr<State>(s), node] {
      if (auto st = weak.lock()) {
        std::lock_guard lock(st->mutex);
        if (st->send_waiters.remove(*node)) node->pending.abort();
      }
    });
  }

  std::shared_ptr<State> state_;
};

// The receiving side. Copies are further receivers (each message goes to one of them); when the
// last receiver is gone, sends fail and buffered messages are dropped.
template <typename T>
class Receiver {
  using State = detail::ChannelState<T>;

 public:
  Receiver(const Receiver& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->receivers == 0) {
      state_->buffer.clear();
      state_->close_locked();
    }
  }

  // Completes with void(error_code, optional<T>): the next message, or nullopt once the channel
  // is closed and empty. A cancelled recv takes no message.
  template <typename Token = boost::asio::use_awaitable_t<>>
  auto recv(Token&& token = {}) const {
    return boost::asio::async_initiate<Token, void(detail::error_code, std::optional<T>)>(
        [s = state_](auto handler) { start_recv<Plain>(s, std::move(handler), nullptr); }, token);
  }

  using RecvOr = std::variant<T, Closed, Cancelled>;
  // Whichever comes first: the next message (or Closed), or the cancellation of `cancel`; when
  // both are ready, one is picked at random. Exactly one happens: a message is never taken
  // unless it is returned.
  template <typename Token = boost::asio::use_awaitable_t<>>
  auto recv_or_cancel(const CancelToken& cancel, Token&& token = {}) const {
    return boost::asio::async_initiate<Token, void(detail::error_code, RecvOr)>(
        [s = state_, cancel](auto handler) { start_recv<WithToken>(s, std::move(handler), &cancel); }, token);
  }

  std::optional<T> try_recv() const {
    std::lock_guard lock(state_->mutex);
    return state_->take();
  }

  // Refuses further sends (waiting senders fail); buffered messages can still be received.
  void close() const {
    std::lock_guard lock(state_->mutex);
    state_->close_locked();
  }

  // True once the channel is closed or has no sender, and holds nothing.
  bool is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished();
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}

  struct Plain : State::RecvWaiter {
    detail::Pending<std::optional<T>> pending;
    void deliver(T value) override { pending.complete(std::move(value)); }
    void close() override { pending.complete(std::nullopt); }
    void cancelled() { pending.complete(std::nullopt); }
  };
  struct WithToken : State::RecvWaiter {
    detail::Pending<RecvOr> pending;
    std::optional<CancelToken::Registration> registration;
    void deliver(T value) override { finish(RecvOr(std::in_place_index<0>, std::move(value))); }
    void close() override { finish(Closed{}); }
    void cancelled() { finish(Cancelled{}); }
    void finish(RecvOr r) {
      pending.complete(std::move(r));
      registration.reset();
    }
  };

  template <typename Node, typename Handler>
  static void start_recv(const std::shared_ptr<State>& s, Handler&& handler, const CancelToken* cancel) {
    auto node = std::make_shared<Node>();
    node->pending = decltype(node->pending)(std::forward<Handler>(handler));
    std::lock_guard lock(s->mutex);
    bool ready = !s->buffer.empty() || s->finished();
    if (cancel && cancel->is_cancelled() && (!ready || detail::coin_flip())) return node->cancelled();
    if (auto v = s->take()) return node->deliver(std::move(*v));
    if (ready) return node->close();
    s->recv_waiters.push(node);
    std::weak_ptr<State> weak = s;
    if constexpr (std::is_same_v<Node, WithToken>) {
      node->registration = cancel->on_cancel([weak, node] {
        if (auto st = weak.lock()) {
          std::lock_guard lock(st->mutex);
          if (st->recv_waiters.remove(*node)) node->cancelled();
        }
      });
      if (!node->registration) {
        s->recv_waiters.remove(*node);
        return node->cancelled();
      }
    }
    node->pending.on_cancel([weak, node] {
      if (auto st = weak.lock()) {
        std::lock_guard lock(st->mutex);
        if (st->recv_waiters.remove(*node)) {
          if constexpr (std::is_same_v<Node, WithToken>) node->registration.reset();
          node->pending.abort();
        }
      }
    });
  }

  std::shared_ptr<State> state_;
};

// A bounded FIFO channel of `capacity` messages (at least 1). It needs no executor: every wait
// resumes on the waiting coroutine's own executor.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <typename T, typename Executor>
std::pair<Sender<T>, Receiver<T>> make_channel(const Executor&, std::size_t capacity) {
  return make_channel<T>(capacity);
}

}  // namespace tavrin_host::rt
