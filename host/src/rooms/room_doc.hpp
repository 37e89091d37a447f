#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <span>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include <ycrdt/awareness.hpp>
#include <ycrdt/doc.hpp>

#include "rt/async_rwlock.hpp"
#include "rt/broadcast.hpp"
#include "rt/strand.hpp"

namespace tavrin_host {

// One encoded protocol message, immutable and shared by every relay and queue without copying.
using EncodedMessage = std::shared_ptr<const std::vector<std::uint8_t>>;
using RoomSender = rt::BroadcastSender<EncodedMessage>;
using RoomReceiver = rt::BroadcastReceiver<EncodedMessage>;
// Where the connections of one room run: their hand-offs to each other need no other thread.
using RoomStrand = rt::Strand;

inline EncodedMessage make_message(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// The update message the broadcast observer encoded for the transaction being committed, left for
// the persistence observer, which logs the update out of it instead of copying it once more.
// Touched only by those two observers, inside the commit.
struct UpdateHandOff {
  const std::uint8_t* source = nullptr;  // the observed update's bytes
  std::size_t size = 0;
  EncodedMessage message;                // ends with those bytes
};

// The document lock: a room's Yjs document and its awareness states behind one asynchronous
// reader-writer lock. Write to change either (the observers then run under the write lock),
// read to encode them. Touch `doc` and `awareness` only while holding `lock`.
struct DocLock {
  rt::AsyncRwLock lock;
  ycrdt::Doc doc;
  ycrdt::Awareness awareness;
  // Which peer's message last added each awareness client or advanced its clock: only that
  // peer's disconnect removes the client (devices re-send each other's states).
  std::unordered_map<std::uint64_t, const void*> awareness_owners;
  UpdateHandOff update_hand_off;
};

// The registration of an observer. Dropping it stops the observer at once and frees what the
// observer captured; it takes no document lock, so it can be dropped under the room lock.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  explicit operator bool() const { return static_cast<bool>(cancel_); }
  void reset() {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
  }

 private:
  std::function<void()> cancel_;
};

namespace detail {

// The captured state of an observer, behind a short mutex so that a drop never races a call.
template <typename State>
struct ObserverGate {
  explicit ObserverGate(State s) : state(std::move(s)) {}
  std::mutex mutex;
  std::optional<State> state;
};

template <typename State>
Subscription gate_subscription(const std::shared_ptr<ObserverGate<State>>& gate) {
  return Subscription([gate] {
    std::optional<State> old;
    {
      std::lock_guard lock(gate->mutex);
      old.swap(gate->state);
    }
  });
}

}  // namespace detail

// Registers fn(state, update, doc) as an update observer of `doc`. Call under the write lock.
template <typename State, typename Fn>
Subscription observe_doc_updates(ycrdt::Doc& doc, State state, Fn fn) {
  auto gate = std::make_shared<detail::ObserverGate<State>>(std::move(state));
  doc.observe_update_v1([gate, fn = std::move(fn)](std::span<const std::uint8_t> update, const ycrdt::Doc& d) {
    std::lock_guard lock(gate->mutex);
    if (gate->state) fn(*gate->state, update, d);
  });
  return detail::gate_subscription(gate);
}

// Registers fn(state, awareness, change) as an observer of `awareness`. Call under the write lock.
template <typename State, typename Fn>
Subscription observe_awareness(ycrdt::Awareness& awareness, State state, Fn fn) {
  auto gate = std::make_shared<detail::ObserverGate<State>>(std::move(state));
  awareness.observe([gate, fn = std::move(fn)](const ycrdt::Awareness& a, const ycrdt::AwarenessChange& change) {
    std::lock_guard lock(gate->mutex);
    if (gate->state) fn(*gate->state, a, change);
  });
  return detail::gate_subscription(gate);
}

}  // namespace tavrin_host
