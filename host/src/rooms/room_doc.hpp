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
#include "rt/word_mutex.hpp"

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

namespace detail {

// What an observer captured, which its subscription drops.
class ObserverGateBase {
 public:
  virtual void drop() = 0;

 protected:
  ~ObserverGateBase() = default;
};

// The captured state of an observer, behind a short mutex so that a drop never races a call.
template <typename State>
struct ObserverGate final : ObserverGateBase {
  explicit ObserverGate(State s) : state(std::move(s)) {}
  void drop() override {
    std::optional<State> old;
    std::lock_guard lock(mutex);
    old.swap(state);
  }
  rt::WordMutex mutex;
  std::optional<State> state;
};

}  // namespace detail

// The registration of an observer. Dropping it stops the observer at once and frees what the
// observer captured; it takes no document lock, so it can be dropped under the room lock.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::shared_ptr<detail::ObserverGateBase> gate) : gate_(std::move(gate)) {}
  Subscription(Subscription&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      gate_ = std::exchange(other.gate_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  explicit operator bool() const { return static_cast<bool>(gate_); }
  void reset() {
    if (auto gate = std::exchange(gate_, nullptr)) gate->drop();
  }

 private:
  std::shared_ptr<detail::ObserverGateBase> gate_;
};

// Registers fn(state, update, doc) as an update observer of `doc`. Call under the write lock.
template <typename State, typename Fn>
Subscription observe_doc_updates(ycrdt::Doc& doc, State state, Fn fn) {
  auto gate = std::make_shared<detail::ObserverGate<State>>(std::move(state));
  doc.observe_update_v1([gate, fn = std::move(fn)](std::span<const std::uint8_t> update, const ycrdt::Doc& d) {
    std::lock_guard lock(gate->mutex);
    if (gate->state) fn(*gate->state, update, d);
  });
  return Subscription(gate);
}

// Registers fn(state, awareness, change) as an observer of `awareness`. Call under the write lock.
template <typename State, typename Fn>
Subscription observe_awareness(ycrdt::Awareness& awareness, State state, Fn fn) {
  auto gate = std::make_shared<detail::ObserverGate<State>>(std::move(state));
  awareness.observe([gate, fn = std::move(fn)](const ycrdt::Awareness& a, const ycrdt::AwarenessChange& change) {
    std::lock_guard lock(gate->mutex);
    if (gate->state) fn(*gate->state, a, change);
  });
  return Subscription(gate);
}

// Registers on_update(state, update, doc) as an update observer of `doc` and
// on_awareness(state, awareness, change) as an observer of `awareness`, behind one gate: one
// captured state, and one subscription that stops both. Neither may run the other from inside
// it (the gate's mutex is not recursive). Call under the write lock.
template <typename State, typename DocFn, typename AwarenessFn>
Subscription observe_doc_and_awareness(ycrdt::Doc& doc, ycrdt::Awareness& awareness, State state, DocFn on_update,
                                       AwarenessFn on_awareness) {
  auto gate = std::make_shared<detail::ObserverGate<State>>(std::move(state));
  doc.observe_update_v1([gate, fn = std::move(on_update)](std::span<const std::uint8_t> update, const ycrdt::Doc& d) {
    std::lock_guard lock(gate->mutex);
    if (gate->state) fn(*gate->state, update, d);
  });
  awareness.observe(
      [gate, fn = std::move(on_awareness)](const ycrdt::Awareness& a, const ycrdt::AwarenessChange& change) {
        std::lock_guard lock(gate->mutex);
        if (gate->state) fn(*gate->state, a, change);
      });
  return Subscription(gate);
}

}  // namespace tavrin_host
