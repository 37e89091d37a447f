#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "room_doc.hpp"
#include "rooms.hpp"
#include "store.hpp"

namespace tavrin_host {

// The persistence observer of a room: appends the update on the blocking pool and re-arms the
// room's snapshot (at once when an index change left a photograph naming a deleted card).
// Runs inside the commit, under the document write lock; never waits.
void on_doc_update(const std::shared_ptr<DocStore>& store, const std::weak_ptr<Room>& room,
                   const boost::asio::any_io_executor& executor, std::span<const std::uint8_t> update,
                   const ycrdt::Doc& doc);

// Puts a new delayed snapshot into the room's pending slot, aborting what it held.
boost::asio::awaitable<void> arm_snapshot(std::weak_ptr<Room> room, bool immediate);

// Waits `delay` (zero when immediate), then folds the room; a room left without users then gets
// its idle eviction, unless another task took the pending slot meanwhile.
boost::asio::awaitable<void> delayed_snapshot(std::shared_ptr<DocStore> store, std::shared_ptr<DocLock> doc,
                                              std::weak_ptr<Room> room, std::uint64_t generation,
                                              std::chrono::steady_clock::duration delay);

// Folds the update log into the snapshot (and, for the index, stores and sweeps the photograph
// records). Blocking: runs on the blocking pool.
std::expected<void, std::string> persist_snapshot(DocStore& store, DocLock& doc);

// persist_snapshot on the blocking pool; refuses a room that did not load whole.
boost::asio::awaitable<std::expected<void, RoomError>> snapshot_room(std::shared_ptr<DocStore> store,
                                                                      std::shared_ptr<DocLock> doc);

// snapshot_room with its result dropped.
boost::asio::awaitable<void> flush_room(std::shared_ptr<DocStore> store, std::shared_ptr<DocLock> doc);

// What an idle room needs before it goes: a fold, or, for a room that did not load whole and whose
// update writes failed, the whole state appended as one log entry. True when nothing is left
// only in memory.
boost::asio::awaitable<bool> preserve_room(std::shared_ptr<DocStore> store, std::shared_ptr<DocLock> doc);

}  // namespace tavrin_host
