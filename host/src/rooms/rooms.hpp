#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "rooms/room_doc.hpp"
#include "rooms/room_id.hpp"
#include "rooms/store.hpp"
#include "rt/async_mutex.hpp"
#include "rt/async_rwlock.hpp"
#include "rt/lanes.hpp"
#include "rt/task.hpp"

namespace tavrin_host {

// Every duration of the rooms, injectable so tests can shrink them.
struct RoomConfig {
  std::chrono::steady_clock::duration snapshot_delay = std::chrono::seconds(120);
  std::chrono::steady_clock::duration eviction_delay = std::chrono::seconds(60);
  // A board in use that no change reached for this long is packed (see pack_at_rest). As long as
  // the store keeps an idle database open: a device editing with pauses keeps its board unpacked.
  std::chrono::steady_clock::duration pack_delay = std::chrono::seconds(10);
};

class Room;
struct RoomBroadcast;
struct RoomWrites;

// Registers the observers that feed a new room's broadcast from its document and awareness, on a
// room nobody else sees yet. They run before the room's persistence observer, which takes the
// encoded update they leave in the document's hand-off.
using BroadcastFeed = void (*)(RoomBroadcast& broadcast);

// The delayed snapshots (or the delayed packing) of a host's rooms that are still waiting: one timer
// task for all of them, so that a room whose snapshot is not due yet holds an entry here instead of
// a task and its timer. Each set runs one job for its entries. Copies share the entries.
class SnapshotTimers {
 public:
  struct Key {
    std::chrono::steady_clock::time_point due;
    std::uint64_t seq = 0;
    auto operator<=>(const Key&) const = default;
  };
  struct Entry {
    std::weak_ptr<Room> room;
    std::weak_ptr<RoomWrites> writes;
    std::uint64_t generation = 0;
  };
  // What the set spawns for an entry that came due.
  using Job = boost::asio::awaitable<void> (*)(Entry entry);
  struct State;
  // An entry put in; cancel() takes it out unless it fired already.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(std::shared_ptr<State> state, Key key) : state_(std::move(state)), key_(key) {}
    void cancel();
    explicit operator bool() const { return static_cast<bool>(state_); }

   private:
    std::shared_ptr<State> state_;
    Key key_;
  };

  explicit SnapshotTimers(Job job);
  // Spawns job(entry) on `executor` at `due` unless the ticket is cancelled first.
  Ticket add(const boost::asio::any_io_executor& executor, std::chrono::steady_clock::time_point due, Entry entry);
  // How many entries wait.
  std::size_t size() const;

 private:
  std::shared_ptr<State> state_;
};

// The jobs of the two timer sets (room_snapshot.cpp).
// A room's snapshot entry came due: folds it now (through delayed_snapshot), or, when later
// updates moved its deadline, puts a new entry in for that deadline.
boost::asio::awaitable<void> snapshot_due(SnapshotTimers::Entry entry);
// A board's packing entry came due: packs the board when no update came since (and someone uses
// it: a room nobody uses is folded and evicted instead), or puts a new entry in for the deadline
// later updates moved it to.
boost::asio::awaitable<void> pack_due(SnapshotTimers::Entry entry);

// What every room of one host shares.
struct RoomEnv {
  StoreEnv store;  // persistence_degraded, the open databases, the fault seam
  RoomConfig config;
  boost::asio::any_io_executor executor;  // where room tasks run (the runtime's, not a strand)
  SnapshotTimers snapshots = SnapshotTimers(&snapshot_due);
  SnapshotTimers packs = SnapshotTimers(&pack_due);  // the boards' delayed packing
  BroadcastFeed feed = nullptr;  // none: the rooms broadcast nothing
};

// The office a running WebSocket server serves.
struct ServedOffice {
  std::filesystem::path root;
  std::string id;
};

// A failed open or read; `message` is the underlying failure's text.
struct RoomError {
  std::string message;
  const std::string& text() const { return message; }
};

// The broadcast of a room and the two observers that feed it. Made once, never changed;
// dropping it stops both observers and closes the channel.
struct RoomBroadcast {
  static constexpr std::size_t kCapacity = 1024;

  // The room's strand is on a lane of the runtime: its connections' steps stay on one thread.
  explicit RoomBroadcast(const boost::asio::any_io_executor& executor) : strand(rt::lane_strand(executor)) {}

  DocLock* doc = nullptr;  // the room's document, which lives as long as this broadcast (one block)
  RoomSender sender{kCapacity};
  Subscription subscription;  // both observers
  const RoomStrand strand;  // the strand of the room's connections
};

// The room's one pending task: its idle-eviction timer or its delayed snapshot, which waits as a
// timer entry until it is due. Each task put in gets a new generation, so a task can tell whether
// the slot still holds it.
class PendingTask {
 public:
  // Aborts what the slot held and puts `task` in; returns nothing. `generation` must come from next().
  void replace(rt::TaskHandle<void> task, std::uint64_t generation);
  // The same with a timer entry in place of a task.
  void replace(SnapshotTimers::Ticket timer, std::uint64_t generation);
  // The generation the next task put in will carry.
  std::uint64_t next() { return ++last_; }
  // Aborts and drops what the slot holds.
  void abort();
  // Empties the slot without aborting when it still holds the task of `generation`.
  bool take_own(std::uint64_t generation);
  // True while the slot holds the task (or the timer entry) of `generation`.
  bool holds(std::uint64_t generation) const { return !empty() && generation_ == generation; }
  // True while the slot holds the timer entry of `generation`.
  bool holds_timer(std::uint64_t generation) const { return static_cast<bool>(timer_) && generation_ == generation; }
  bool empty() const { return !task_.valid() && !timer_; }

 private:
  rt::TaskHandle<void> task_;
  SnapshotTimers::Ticket timer_;
  std::uint64_t generation_ = 0;
  std::uint64_t last_ = 0;
};

// One open shared document. `store`, `broadcast`, `doc` and `env` never change after the room is
// made, so they are read without the room lock; the other fields are under `lock`, the room lock.
class RoomRegistry;

class Room {
 public:
  Room(std::shared_ptr<DocStore> store, std::shared_ptr<RoomBroadcast> broadcast, std::shared_ptr<DocLock> doc,
       std::shared_ptr<const RoomEnv> env, std::weak_ptr<RoomRegistry> registry)
      : store(std::move(store)),
        broadcast(std::move(broadcast)),
        doc(std::move(doc)),
        shared_env_(std::move(env)),
        env(*shared_env_),
        registry(std::move(registry)) {}

  const std::shared_ptr<DocStore> store;
  const std::shared_ptr<RoomBroadcast> broadcast;
  const std::shared_ptr<DocLock> doc;

 private:
  const std::shared_ptr<const RoomEnv> shared_env_;  // the registry's: rooms share one, it never changes

 public:
  const RoomEnv& env;
  const std::weak_ptr<RoomRegistry> registry;  // the registry that holds (or held) the room

  rt::AsyncMutex lock;
  // Under `lock`:
  std::uint64_t users = 0;          // connections counted as users
  PendingTask pending;              // idle-eviction timer or delayed snapshot
  Subscription doc_subscription;    // the persistence observer
  bool removed = false;             // taken out of the registry (evicted, removed, stopped)
};

// The host's open rooms. Lock order: `lock` (the registry lock) before any room lock.
class RoomRegistry {
 public:
  explicit RoomRegistry(RoomEnv env);

  const RoomEnv& env() const { return *env_; }
  // The environment every room of this registry holds, and the one every room's store holds.
  const std::shared_ptr<const RoomEnv>& shared_env() const { return env_; }
  const std::shared_ptr<const StoreEnv>& store_env() const { return store_env_; }

  rt::AsyncRwLock lock;
  // Under `lock`:
  std::unordered_map<RoomId, std::shared_ptr<Room>> rooms;
  bool accepting = true;  // false from the server stop's drain until the next start

 private:
  std::shared_ptr<const RoomEnv> env_;
  std::shared_ptr<const StoreEnv> store_env_;
};

// The room of `room`, found open or loaded from its store and registered. With `count_as_user`
// the caller is counted in `users` and the room's pending task is aborted. On failure the
// registry is unchanged.
boost::asio::awaitable<std::expected<std::shared_ptr<Room>, RoomError>> open_room(
    RoomId room, std::shared_ptr<RoomRegistry> rooms, const ServedOffice& office, bool count_as_user);

// Counts one more user of the room and aborts its pending task.
boost::asio::awaitable<void> retain_room(Room& room);

// Counts a user out (never below 0) and, when none is left, aborts the pending task. Returns
// true when the room has no user now: the caller then runs evict_idle_room.
boost::asio::awaitable<bool> release_room_user(Room& room);

}  // namespace tavrin_host
