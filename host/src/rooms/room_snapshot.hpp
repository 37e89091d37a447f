#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>
#include <span>
#include <string>

#include "rooms/room_doc.hpp"
#include "rooms/rooms.hpp"
#include "rooms/store.hpp"

namespace tavrin_host {

// What the persistence observer of a room keeps between updates: the log appends waiting for
// the runtime's serial thread, where every room database's work runs (one job at a time writes
// all that are queued in one commit, in the order of the commits that made them) and the snapshot's timer entry, re-armed by moving its deadline.
struct RoomWrites {
  // One log entry: the tail of an encoded update message, from `offset` on.
  struct Entry {
    EncodedMessage bytes;
    std::size_t offset = 0;
  };
  rt::WordMutex mutex;
  std::vector<Entry> queued;  // under mutex
  bool draining = false;            // under mutex: serial jobs write `queued` until it is empty
  bool last_failed = false;         // the draining job's: whether its last write failed
  bool refold = false;              // under mutex: a fold began while that job still had entries to write
  std::atomic<bool> arm_queued{false};     // an arm request is on its way to the room lock
  std::atomic<bool> arm_immediate{false};  // what the last update asked of it
  // Under the room lock: the delayed snapshot this object armed, and when it folds.
  std::uint64_t timer_generation = 0;
  std::chrono::steady_clock::time_point due;
  bool folding = false;
  bool fold_now = false;  // the one armed folds at once
  // Under the room lock: when a board quiet since its last update is packed, and the timer entry
  // that packs it (none while nothing is armed).
  std::chrono::steady_clock::time_point pack_at;
  SnapshotTimers::Ticket pack_timer;
};

// The persistence observer of a room: queues the update's append for the serial thread (out of the
// broadcast's message when `hand_off` holds this update; it is emptied either way) and
// re-arms the room's snapshot (at once when an index change left a photograph naming a deleted
// card). Runs inside the commit, under the document write lock; never waits.
void on_doc_update(const std::shared_ptr<DocStore>& store, const std::weak_ptr<Room>& room,
                   const RoomStrand& executor, const std::shared_ptr<RoomWrites>& writes,
                   UpdateHandOff& hand_off, std::span<const std::uint8_t> update, const ycrdt::Doc& doc);

// The arm request of the updates since the last one: moves the deadline of the delayed snapshot
// this object armed while it still sleeps in the slot; otherwise arms a new one.
boost::asio::awaitable<void> arm_snapshot(std::weak_ptr<Room> room, std::shared_ptr<RoomWrites> writes);
// The same under the room lock.
void arm_requested_locked(Room& room, const std::weak_ptr<Room>& weak, const std::shared_ptr<RoomWrites>& writes);

// Arms a fold from the room's append job: one more delayed snapshot after a fold that may have
// left log entries behind (or a later deadline for the one pending); or, `immediate`, a fold at
// once after writes went through again while some had failed (what they lost is only in memory),
// which updates that come before it folds join without putting it off.
boost::asio::awaitable<void> arm_fold(std::weak_ptr<Room> room, std::shared_ptr<RoomWrites> writes, bool immediate);

// Waits `delay` (zero when immediate; with `writes`, until its deadline), then folds the room; a
// room left without users then gets its idle eviction, unless another task took the pending slot
// meanwhile.
boost::asio::awaitable<void> delayed_snapshot(std::shared_ptr<DocStore> store, std::shared_ptr<DocLock> doc,
                                              std::weak_ptr<Room> room, std::uint64_t generation,
                                              std::chrono::steady_clock::duration delay,
                                              std::shared_ptr<RoomWrites> writes);

// Folds the update log into the snapshot (and, for the index, stores and sweeps the photograph
// records). Blocking: runs on the runtime's serial thread, as all of a room database's work.
std::expected<void, std::string> persist_snapshot(DocStore& store, DocLock& doc);

// persist_snapshot on the serial thread; refuses a room that did not load whole.
boost::asio::awaitable<std::expected<void, RoomError>> snapshot_room(std::shared_ptr<DocStore> store,
                                                                      std::shared_ptr<DocLock> doc);

// Packs a board's document, under the document's write lock: a board at rest (loaded from its
// store, or quiet for the rooms' pack delay) is kept packed until its next change, a fraction of
// the memory for a decode at that change. A small document is packed on `strand`, its room's
// thread, a large one on the blocking pool; this returns at once, the packing runs as its own
// task. The index stays unpacked, as its folds read its cards through handles.
void pack_at_rest(const std::shared_ptr<DocStore>& store, std::shared_ptr<DocLock> doc, const RoomStrand& strand);

// snapshot_room with its result dropped.
boost::asio::awaitable<void> flush_room(std::shared_ptr<DocStore> store, std::shared_ptr<DocLock> doc);

// What an idle room needs before it goes: a fold, or, for a room that did not load whole and whose
// update writes failed, the whole state appended as one log entry. True when nothing is left
// only in memory.
boost::asio::awaitable<bool> preserve_room(std::shared_ptr<DocStore> store, std::shared_ptr<DocLock> doc);

}  // namespace tavrin_host
