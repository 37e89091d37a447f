#pragma once

#include "rt/cancel_token.hpp"
#include "rt/detail/pending.hpp"
#include "rt/detail/random.hpp"
#include "rt/recv_status.hpp"
#include "rt/word_mutex.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tavrin_host::rt {

template <typename T>
class BroadcastReceiver;

// What a receiver's watch calls once it has something to take (BroadcastReceiver::watch).
class BroadcastWatch {
 public:
  // Runs on the sending thread under the broadcast's lock: it may only hand off (post), never
  // touch the broadcast.
  virtual void ready() = 0;

 protected:
  ~BroadcastWatch() = default;
};

namespace detail {

template <typename T>
struct BroadcastState {
  struct Cursor {
    std::uint64_t next = 0;  // sequence number of the next message to read; under `mutex`
    BroadcastWatch* watch = nullptr;  // armed; under `mutex`
  };
  struct Waiter : Queued<Waiter> {
    std::shared_ptr<Cursor> cursor;
    virtual ~Waiter() = default;
    virtual void deliver(T value) = 0;
    virtual void close() = 0;
  };

  // A message is freed as soon as every receiver that was subscribed when it was sent has read it.
  struct Slot {
    std::optional<T> value;
    std::size_t unread = 0;
  };

  explicit BroadcastState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

  std::uint64_t oldest() const { return sent > capacity ? sent - capacity : 0; }
  // The ring grows by doubling up to its capacity, from one slot: an idle room has sent a message
  // or two, and most rooms never carry many at once, so they never pay for the whole ring. Until
  // it is full no sequence number has wrapped, so every held message keeps its index.
  Slot& slot(std::uint64_t seq) { return ring[seq % capacity]; }
  Slot& next_slot() {
    if (ring.size() < capacity && sent == ring.size()) ring.resize(std::min(capacity, std::max<std::size_t>(1, 2 * ring.size())));
    return slot(sent);
  }
  // One receiver is done with message `seq`: hands out the value, the last reader gets it moved.
  T read(std::uint64_t seq) {
    Slot& sl = slot(seq);
    if (--sl.unread == 0) return std::move(*std::exchange(sl.value, std::nullopt));
    return *sl.value;
  }
  void forget(std::uint64_t seq) {
    Slot& sl = slot(seq);
    if (--sl.unread == 0) sl.value.reset();
  }

  WordMutex mutex;
  const std::size_t capacity;
  std::vector<Slot> ring;
  std::uint64_t sent = 0;  // messages sent so far; the next one gets this sequence number
  std::size_t senders = 1;
  std::size_t receivers = 0;
  WaitQueue<Waiter> waiters;
  std::vector<Cursor*> watching;  // the receivers whose watch is armed

  // Calls every armed watch once. Under `mutex`.
  void wake_watches() {
    for (Cursor* c : watching) std::exchange(c->watch, nullptr)->ready();
    watching.clear();
  }
  void unwatch(Cursor& c) {
    if (c.watch == nullptr) return;
    c.watch = nullptr;
    watching.erase(std::find(watching.begin(), watching.end(), &c));
  }
};

}  // namespace detail

template <typename T>
using BroadcastItem = std::variant<T, Lagged, Closed>;

// The sending side of a broadcast ring of fixed capacity: every receiver sees every message sent
// after it subscribed, unless it falls more than `capacity` messages behind. send() never waits:
// it overwrites the oldest message. T is copied once per receiver, so make it cheap to copy
// (a shared_ptr to an immutable buffer). Copies are further senders; when the last one is gone,
// receivers read Closed after the messages still held.
template <typename T>
class BroadcastSender {
  using State = detail::BroadcastState<T>;

 public:
  explicit BroadcastSender(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}
  BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~BroadcastSender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) {
      while (!state_->waiters.empty()) state_->waiters.pop()->close();
      state_->wake_watches();
    }
  }

  // Returns the number of receivers subscribed at the time (0: the message reached no one).
  std::size_t send(T value) const {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    // Waiters are exactly the receivers that had read everything.
    std::size_t delivered = 0;
    for (; !s.waiters.empty(); ++delivered) {
      auto w = s.waiters.pop();
      w->cursor->next = s.sent + 1;
      w->deliver(value);
    }
    std::size_t unread = s.receivers - delivered;
    auto& slot = s.next_slot();
    slot.value.reset();
    if (unread != 0) slot.value = std::move(value);
    slot.unread = unread;
    ++s.sent;
    s.wake_watches();
    return s.receivers;
  }

  // A receiver that sees the messages sent from now on.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
  std::shared_ptr<State> state_;
};

template <typename T>
using Broadcast = BroadcastSender<T>;

// One subscriber of a broadcast. Movable, not copyable; used by one task at a time.
template <typename T>
class BroadcastReceiver {
  using State = detail::BroadcastState<T>;

 public:
  BroadcastReceiver(BroadcastReceiver&&) noexcept = default;
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    BroadcastReceiver old(std::move(*this));
    state_ = std::move(other.state_);
    cursor_ = std::move(other.cursor_);
    return *this;
  }
  ~BroadcastReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
    state_->unwatch(*cursor_);
    for (auto seq = std::max(cursor_->next, state_->oldest()); seq < state_->sent; ++seq) state_->forget(seq);
  }

  // Completes with void(error_code, BroadcastItem<T>): the next message; or Lagged{n} when n
  // messages were overwritten before this receiver read them (the next recv gives the oldest
  // message still held); or Closed once every sender is gone and everything was read. A
  // cancelled recv consumes nothing.
  template <typename Token = boost::asio::use_awaitable_t<>>
  auto recv(Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(detail::error_code, BroadcastItem<T>)>(
        [s = state_, c = cursor_](auto handler) { start_recv<Plain>(s, c, std::move(handler), nullptr); }, token);
  }

  using RecvOr = std::variant<T, Lagged, Closed, Cancelled>;
  // Whichever comes first: the next item, or the cancellation of `cancel`; picked at random when
  // both are ready. Nothing is consumed unless it is returned.
  template <typename Token = boost::asio::use_awaitable_t<>>
  auto recv_or_cancel(const CancelToken& cancel, Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(detail::error_code, RecvOr)>(
        [s = state_, c = cursor_, cancel](auto handler) { start_recv<WithToken>(s, c, std::move(handler), &cancel); },
        token);
  }

  // The next item at once, or nullopt when nothing new is there yet.
  std::optional<BroadcastItem<T>> try_recv() {
    std::lock_guard lock(state_->mutex);
    return take(*state_, *cursor_);
  }

  // A wait without a parked handler, for a reader that takes items with try_recv: arms `w` to be
  // called once there is something to take (a message, a lag, the close), and gives true; gives
  // false, arming nothing, when there is something already. Nothing is consumed. One watch at a
  // time; it ends once called, with unwatch(), or with the receiver, which `w` must outlive
  // while armed.
  bool watch(BroadcastWatch& w) {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (cursor_->next < s.sent || s.senders == 0) return false;
    if (cursor_->watch == nullptr) s.watching.push_back(cursor_.get());
    cursor_->watch = &w;
    return true;
  }
  void unwatch() {
    std::lock_guard lock(state_->mutex);
    state_->unwatch(*cursor_);
  }

 private:
  friend class BroadcastSender<T>;
  explicit BroadcastReceiver(std::shared_ptr<State> s) : state_(std::move(s)), cursor_(std::make_shared<typename State::Cursor>()) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    cursor_->next = state_->sent;
  }

  static std::optional<BroadcastItem<T>> take(State& s, typename State::Cursor& c) {
    std::optional<BroadcastItem<T>> out;
    if (c.next < s.oldest()) {
      out.emplace(std::in_place_type<Lagged>, s.oldest() - c.next);
      c.next = s.oldest();
    } else if (c.next < s.sent) {
      out.emplace(std::in_place_index<0>, s.read(c.next));
      ++c.next;
    } else if (s.senders == 0) {
      out.emplace(std::in_place_type<Closed>);
    }
    return out;
  }

  struct Plain : State::Waiter {
    detail::Pending<BroadcastItem<T>> pending;
    void deliver(T value) override { pending.complete(BroadcastItem<T>(std::in_place_index<0>, std::move(value))); }
    void close() override { pending.complete(Closed{}); }
    void give(BroadcastItem<T> item) { pending.complete(std::move(item)); }
    void cancelled() { pending.complete(Closed{}); }
  };
  struct WithToken : State::Waiter {
    detail::Pending<RecvOr> pending;
    std::optional<CancelToken::Registration> registration;
    void deliver(T value) override { finish(RecvOr(std::in_place_index<0>, std::move(value))); }
    void close() override { finish(Closed{}); }
    void give(BroadcastItem<T> item) {
      std::visit([this](auto&& v) { finish(RecvOr(std::move(v))); }, std::move(item));
    }
    void cancelled() { finish(Cancelled{}); }
    void finish(RecvOr r) {
      pending.complete(std::move(r));
      registration.reset();
    }
  };

  template <typename Node, typename Handler>
  static void start_recv(const std::shared_ptr<State>& s, const std::shared_ptr<typename State::Cursor>& c,
                         Handler&& handler, const CancelToken* cancel) {
    auto node = std::make_shared<Node>();
    node->cursor = c;
    node->pending = decltype(node->pending)(std::forward<Handler>(handler));
    std::lock_guard lock(s->mutex);
    bool ready = c->next < s->sent || s->senders == 0;
    if (cancel && cancel->is_cancelled() && (!ready || detail::coin_flip())) return node->cancelled();
    if (auto item = take(*s, *c)) return node->give(std::move(*item));
    s->waiters.push(node);
    std::weak_ptr<State> weak = s;
    if constexpr (std::is_same_v<Node, WithToken>) {
      node->registration = cancel->on_cancel([weak, node] {
        if (auto st = weak.lock()) {
          std::lock_guard lock(st->mutex);
          if (st->waiters.remove(*node)) node->cancelled();
        }
      });
      if (!node->registration) {
        s->waiters.remove(*node);
        return node->cancelled();
      }
    }
    node->pending.on_cancel([weak, node] {
      if (auto st = weak.lock()) {
        std::lock_guard lock(st->mutex);
        if (st->waiters.remove(*node)) {
          if constexpr (std::is_same_v<Node, WithToken>) node->registration.reset();
          node->pending.abort();
        }
      }
    });
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<typename State::Cursor> cursor_;
};

}  // namespace tavrin_host::rt
