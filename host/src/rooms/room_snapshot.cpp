#include "rooms/room_snapshot.hpp"

#include <rocksdb/write_batch.h>

#include <boost/asio/post.hpp>

#include <utility>
#include <vector>

#include "rooms/portraits.hpp"
#include "rooms/room_eviction.hpp"
#include "rt/blocking.hpp"
#include "rt/sleep.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"

namespace tavrin_host {
namespace {

// The rooms began inside the WebSocket server; their lines keep its target, which readers of the log know.
constexpr std::string_view kWsTarget = "tavrin_host::websocket";

using Deletions = std::vector<std::pair<std::string, portraits::PhotoFiles>>;

std::string as_string(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The keys of the update log, in order.
rocksdb::Status list_log_keys(rocksdb::DB& db, const DocStore& store, std::vector<std::string>& keys) {
  LogCursor it(db, store);
  for (; it->Valid(); it->Next()) keys.emplace_back(it->key().data(), it->key().size());
  return it->status();
}

// A fold of the room begins. Entries the drain has yet to write may land after the fold lists
// the log although the snapshot holds their updates; the drain then arms one more fold when done,
// so that the last fold of a burst leaves no log behind. Under the room lock.
void fold_begins(RoomWrites& writes) {
  writes.folding = true;
  std::lock_guard lock(writes.mutex);
  if (writes.draining) writes.refold = true;
}

// Puts the room's delayed snapshot into its pending slot, or moves the deadline of the one there.
// Under the room lock of a room still in the registry.
void arm_locked(Room& room, const std::weak_ptr<Room>& weak, const std::shared_ptr<RoomWrites>& writes,
                bool immediate) {
  const auto now = std::chrono::steady_clock::now();
  const auto delay = room.env.config.snapshot_delay;
  if (!immediate && !writes->folding && room.pending.holds(writes->timer_generation)) {
    // A fold armed to run at once is not put off by later updates: it takes them in.
    if (!writes->fold_now) writes->due = now + delay;
    return;
  }
  const std::uint64_t generation = room.pending.next();
  writes->timer_generation = generation;
  writes->folding = false;
  writes->fold_now = immediate;
  writes->due = immediate ? now : now + delay;
  if (immediate) {
    room.pending.replace(rt::spawn(room.env.executor,
                                   delayed_snapshot(room.store, room.doc, weak, generation,
                                                    std::chrono::steady_clock::duration::zero(), writes)),
                         generation);
    return;
  }
  SnapshotTimers timers = room.env.snapshots;
  room.pending.replace(timers.add(room.env.executor, writes->due, SnapshotTimers::Entry{weak, writes, generation}),
                       generation);
}

// Puts the board's packing timer entry in for its deadline. Under the room lock.
void add_pack_entry_locked(Room& room, const std::weak_ptr<Room>& weak, const std::weak_ptr<RoomWrites>& weak_writes,
                           RoomWrites& writes) {
  SnapshotTimers timers = room.env.packs;
  writes.pack_timer = timers.add(room.env.executor, writes.pack_at,
                                 SnapshotTimers::Entry{.room = weak, .writes = weak_writes});
}

// Moves the board's packing deadline past this update, putting its timer entry in when none waits.
// Under the room lock of a room still in the registry.
void arm_pack_locked(Room& room, const std::weak_ptr<Room>& weak, const std::shared_ptr<RoomWrites>& writes) {
  if (room.store->room().is_index()) return;
  writes->pack_at = std::chrono::steady_clock::now() + room.env.config.pack_delay;
  if (!writes->pack_timer) add_pack_entry_locked(room, weak, writes, *writes);
}

// Structs written (the state vector's sum), which bounds what packing encodes and decodes.
ycrdt::Clock written(const ycrdt::Doc& doc) {
  const ycrdt::StateVector sv = doc.state_vector();
  ycrdt::Clock n = 0;
  for (const auto& [client, clock] : sv.entries()) n += clock;
  return n;
}

// A document this small packs in microseconds: on its room's thread, where its packed block then
// sits among the room's other blocks instead of alone in a pool thread's heap. Larger ones pack
// on the pool, off the thread their room shares with other rooms.
constexpr ycrdt::Clock kPackInlineBelow = 256;

// Packs the document unless it is empty. Under its write lock.
void pack_locked(DocLock& doc) {
  if (written(doc.doc) != 0) doc.doc.pack();
}

// The board's document packed on its room's thread, under the write lock taken asynchronously;
// one grown past packing there since is handed on to the pool.
boost::asio::awaitable<void> pack_on_strand(std::shared_ptr<DocLock> doc) {
  {
    auto write = co_await doc->lock.write();
    if (written(doc->doc) < kPackInlineBelow) co_return pack_locked(*doc);
  }
  auto job = [doc] {
    auto write = doc->lock.write_blocking();
    pack_locked(*doc);
  };
  (void)co_await rt::run_blocking(std::move(job));
}

}  // namespace

namespace {

// Writes what the room queued, in batches, until nothing is left; the databases' thread is shared
// by every room, so past a short turn it lets the jobs queued behind it run first and goes on
// after them: a room that keeps writing does not hold back the others' opens and writes. On that
// thread.
void drain_writes(const std::shared_ptr<DocStore>& store, const std::shared_ptr<RoomWrites>& writes,
                  const std::weak_ptr<Room>& room, const RoomStrand& executor) {
  const auto turn_ends = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
  std::vector<RoomWrites::Entry> batch;
  std::vector<std::string_view> updates;
  do {
    batch.clear();
    {
      std::unique_lock lock(writes->mutex);
      if (writes->queued.empty()) {
        writes->draining = false;
        const bool refold = std::exchange(writes->refold, false);
        lock.unlock();
        if (refold) rt::spawn(executor, arm_fold(room, writes, false));
        return;
      }
      batch.swap(writes->queued);
    }
    updates.clear();
    for (const RoomWrites::Entry& e : batch) {
      updates.emplace_back(reinterpret_cast<const char*>(e.bytes->data()) + e.offset, e.bytes->size() - e.offset);
    }
    // Writes go through again after some failed (a disk with space again): what they lost is
    // only in memory until a fold, so fold now.
    const bool written = persist_updates(*store, updates) != 0;
    if (written && std::exchange(writes->last_failed, false) && store->failed_writes.load() != 0 &&
        !store->compaction_disabled.load()) {
      rt::spawn(executor, arm_fold(room, writes, true));
    }
    if (!written) writes->last_failed = true;
  } while (std::chrono::steady_clock::now() < turn_ends);
  batch = {};
  rt::post_serial(executor, [store, writes, room, executor] { drain_writes(store, writes, room, executor); });
}

}  // namespace

void on_doc_update(const std::shared_ptr<DocStore>& store, const std::weak_ptr<Room>& room,
                   const RoomStrand& executor, const std::shared_ptr<RoomWrites>& writes,
                   UpdateHandOff& hand_off, std::span<const std::uint8_t> update, const ycrdt::Doc& doc) {
  RoomWrites::Entry entry;
  if (hand_off.message && hand_off.source == update.data() && hand_off.size == update.size()) {
    entry.offset = hand_off.message->size() - update.size();
    entry.bytes = std::move(hand_off.message);
  } else {
    entry.bytes = make_message(std::vector<std::uint8_t>(update.begin(), update.end()));
  }
  hand_off = UpdateHandOff{};
  bool immediate = false;
  if (store->index_photos) {
    const std::vector<portraits::CardRef> cards = portraits::read_index_cards(doc);
    std::lock_guard lock(store->index_photos->mutex);
    portraits::name_from_cards(store->index_photos->records, cards);
    immediate = portraits::names_missing_card(store->index_photos->records, cards);
  }
  bool start = false;
  {
    std::lock_guard lock(writes->mutex);
    writes->queued.push_back(std::move(entry));
    start = !std::exchange(writes->draining, true);
  }
  if (start) {
    rt::post_serial(executor, [store, writes, room, executor] { drain_writes(store, writes, room, executor); });
  }
  writes->arm_immediate.store(immediate);
  if (!writes->arm_queued.exchange(true)) {
    // Mostly the room lock is free: the request is then a step of its own, no task.
    boost::asio::post(executor, [room, writes, executor] {
      std::shared_ptr<Room> locked = room.lock();
      if (!locked) return;
      if (auto guard = locked->lock.try_lock()) return arm_requested_locked(*locked, room, writes);
      rt::spawn(executor, arm_snapshot(room, writes));
    });
  }
}

void arm_requested_locked(Room& room, const std::weak_ptr<Room>& weak, const std::shared_ptr<RoomWrites>& writes) {
  // Updates from here on send a new request; the ones before are this one's.
  writes->arm_queued.store(false);
  const bool immediate = writes->arm_immediate.load();
  if (room.removed) return;
  arm_locked(room, weak, writes, immediate);
  arm_pack_locked(room, weak, writes);
}

boost::asio::awaitable<void> arm_snapshot(std::weak_ptr<Room> weak, std::shared_ptr<RoomWrites> writes) {
  std::shared_ptr<Room> room = weak.lock();
  if (!room) co_return;
  auto guard = co_await room->lock.lock();
  arm_requested_locked(*room, weak, writes);
}

boost::asio::awaitable<void> arm_fold(std::weak_ptr<Room> weak, std::shared_ptr<RoomWrites> writes, bool immediate) {
  std::shared_ptr<Room> room = weak.lock();
  if (!room) co_return;
  auto guard = co_await room->lock.lock();
  if (room->removed) co_return;
  arm_locked(*room, weak, writes, immediate);
}

boost::asio::awaitable<void> snapshot_due(SnapshotTimers::Entry entry) {
  const std::weak_ptr<Room> weak = std::move(entry.room);
  const std::weak_ptr<RoomWrites> weak_writes = std::move(entry.writes);
  const std::uint64_t generation = entry.generation;
  std::shared_ptr<Room> room = weak.lock();
  std::shared_ptr<RoomWrites> writes = weak_writes.lock();
  if (!room || !writes) co_return;
  auto guard = co_await room->lock.lock();
  if (room->removed || !room->pending.holds_timer(generation)) co_return;
  if (writes->due > std::chrono::steady_clock::now()) {
    SnapshotTimers timers = room->env.snapshots;
    room->pending.replace(timers.add(room->env.executor, writes->due, SnapshotTimers::Entry{weak, weak_writes, generation}),
                          generation);
    co_return;
  }
  fold_begins(*writes);
  room->pending.replace(rt::spawn(room->env.executor, delayed_snapshot(room->store, room->doc, weak, generation,
                                                                      std::chrono::steady_clock::duration::zero(),
                                                                      nullptr)),
                        generation);
}

boost::asio::awaitable<void> pack_due(SnapshotTimers::Entry entry) {
  const std::weak_ptr<Room> weak = std::move(entry.room);
  const std::weak_ptr<RoomWrites> weak_writes = std::move(entry.writes);
  std::shared_ptr<Room> room = weak.lock();
  std::shared_ptr<RoomWrites> writes = weak_writes.lock();
  if (!room || !writes) co_return;
  {
    auto guard = co_await room->lock.lock();
    if (room->removed) co_return;
    if (writes->pack_at > std::chrono::steady_clock::now()) {
      add_pack_entry_locked(*room, weak, weak_writes, *writes);
      co_return;
    }
    // From here an update arms a new entry; one that lands before the packing is packed with it.
    writes->pack_timer = SnapshotTimers::Ticket();
    if (room->users == 0) co_return;
  }
  pack_at_rest(room->store, room->doc, room->broadcast->strand);
}

boost::asio::awaitable<void> delayed_snapshot(std::shared_ptr<DocStore> store, std::shared_ptr<DocLock> doc,
                                              std::weak_ptr<Room> weak, std::uint64_t generation,
                                              std::chrono::steady_clock::duration delay,
                                              std::shared_ptr<RoomWrites> writes) {
  if (writes) {
    // Sleeps until the deadline, which later updates move.
    while (true) {
      std::chrono::steady_clock::duration left{};
      {
        std::shared_ptr<Room> room = weak.lock();
        if (!room) co_return;
        auto guard = co_await room->lock.lock();
        if (room->removed || !room->pending.holds(generation)) co_return;
        left = writes->due - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
          fold_begins(*writes);
          break;
        }
      }
      co_await rt::sleep(left);
    }
  } else if (delay > std::chrono::steady_clock::duration::zero()) {
    co_await rt::sleep(delay);
  }
  std::shared_ptr<Room> room = weak.lock();
  if (!room) co_return;
  {
    // Replaced, aborted or taken out meanwhile (an abort may come too early to reach a wait):
    // a room that left the registry must not fold over a newer room of the same store.
    auto guard = co_await room->lock.lock();
    if (room->removed || !room->pending.holds(generation)) co_return;
  }
  co_await flush_room(store, doc);

  std::shared_ptr<RoomRegistry> rooms = room->registry.lock();
  bool in_use = false;
  {
    auto guard = co_await room->lock.lock();
    if (!room->pending.take_own(generation) || room->removed) co_return;
    in_use = room->users != 0;
    if (!in_use) {
      // The snapshot may have replaced an eviction timer: an idle room must still go.
      if (!rooms) co_return;
    } else if (store->failed_writes.load() != 0 && !store->compaction_disabled.load()) {
      // Updates that could not be written are only in memory: try the fold again while the room
      // is in use, as an idle room's eviction does.
      const std::uint64_t retry = room->pending.next();
      room->pending.replace(rt::spawn(room->env.executor, delayed_snapshot(store, doc, weak, retry,
                                                                          room->env.config.eviction_delay, nullptr)),
                            retry);
    }
  }
  if (!in_use) co_await schedule_room_eviction(room->env.config.eviction_delay, std::move(rooms), std::move(room));
}

std::expected<void, std::string> persist_snapshot(DocStore& store, DocLock& doc) {
  std::lock_guard fold(store.fold_lock);
  const std::uint64_t f0 = store.failed_writes.load();

  std::string error;
  auto db = store.open_store();
  if (!db) {
    error = db.error();
  } else {
    std::vector<std::string> keys;
    rocksdb::Status status = list_log_keys(**db, store, keys);
    StoreFaults* faults = store.env().faults.get();
    if (status.ok() && faults != nullptr && faults->fold_listed) faults->fold_listed(store);
    if (status.ok()) {
      portraits::PortraitMap* photos = store.index_photos.get();
      std::optional<portraits::PhotoListing> listing;
      if (photos != nullptr) listing = portraits::list_index_photographs(photos->office_dir);

      std::string snapshot;
      std::optional<std::string> portraits_value;
      Deletions deletions;
      {
        auto read = doc.lock.read_blocking();
        const std::vector<std::uint8_t> state = doc.doc.encode_state_as_update_v1();
        if (photos != nullptr && listing) {
          const std::uint64_t now = now_millis();
          const std::vector<portraits::CardRef> cards = portraits::read_index_cards(doc.doc);
          const bool complete = portraits::is_document_complete(doc.doc, state);
          std::lock_guard lock(photos->mutex);
          const std::vector<std::string> planned =
              portraits::plan_photograph_sweep(photos->records, cards, complete, *listing, now);
          portraits_value = portraits::portraits_json(photos->records);
          for (const std::string& id : planned) {
            if (auto it = listing->find(id); it != listing->end()) deletions.emplace_back(id, std::move(it->second));
          }
        }
        snapshot = as_string(state);
      }
      listing.reset();
      // The snapshot and records reach the log, then a table.
      const std::uint64_t writes = 2 * (snapshot.size() + (portraits_value ? portraits_value->size() : 0));
      if (auto room = store.check_space(writes, db->get()); !room) {
        // Nothing reached the database: its handle stays good.
        log::error(kWsTarget, "Failed to persist snapshot for room {}: {}", store.room(), room.error());
        store.mark_degraded();
        return std::unexpected(std::move(room.error()));
      }

      rocksdb::WriteOptions options;
      options.sync = portraits_value.has_value() && !deletions.empty();
      // One atomic batch; no key locks are needed. Only a fold writes the snapshot and photograph
      // keys (under the store's fold lock, and its commit under the directory's owner lock, so two
      // stores of one directory never commit at once), and only a fold deletes log keys, which it
      // listed under that same fold lock; appends only add new, unique log keys.
      rocksdb::WriteBatch batch;
      status = batch.Put(store.snapshot_key(), snapshot);
      if (status.ok() && portraits_value) status = batch.Put(store.portraits_key(), *portraits_value);
      for (const std::string& key : keys) {
        if (!status.ok()) break;
        status = batch.Delete(key);
      }
      if (status.ok() && faults != nullptr && faults->fold_committing) faults->fold_committing(store);
      if (status.ok()) {
        // A newer room of this store read the log already: its entries must stay.
        auto owner = store.hold_if_current();
        if (!owner) return std::unexpected(fmt::format("room {} is open anew", store.room()));
        status = (faults != nullptr && StoreFaults::take(faults->folds)) ? rocksdb::Status::IOError("injected fold failure")
                                                                         : (*db)->Write(options, &batch);
      }
      if (status.ok()) {
        store.failed_writes.fetch_sub(f0);
        store.clear_degraded_if_clean();
        if (portraits_value) portraits::delete_unnamed_photographs(*photos, deletions);
        return {};
      }
    }
    error = status.ToString();
    store.forget_database();
  }
  log::error(kWsTarget, "Failed to persist snapshot for room {}: {}", store.room(), error);
  store.mark_degraded();
  return std::unexpected(std::move(error));
}

boost::asio::awaitable<std::expected<void, RoomError>> snapshot_room(std::shared_ptr<DocStore> store,
                                                                      std::shared_ptr<DocLock> doc) {
  if (store->compaction_disabled.load())
    co_return std::unexpected(RoomError{fmt::format("room {} did not load whole", store->room())});
  auto job = [store, doc] { return persist_snapshot(*store, *doc); };
  if (StoreFaults* faults = store->env().faults.get(); faults != nullptr && faults->fold_queuing) faults->fold_queuing(*store);
  auto done = co_await rt::run_serial(std::move(job));
  if (!done) co_return std::unexpected(RoomError{done.error().text()});
  if (!*done) co_return std::unexpected(RoomError{std::move(done->error())});
  co_return std::expected<void, RoomError>();
}

void pack_at_rest(const std::shared_ptr<DocStore>& store, std::shared_ptr<DocLock> doc, const RoomStrand& strand) {
  if (store->room().is_index()) return;
  rt::spawn(strand, pack_on_strand(std::move(doc)));
}

boost::asio::awaitable<void> flush_room(std::shared_ptr<DocStore> store, std::shared_ptr<DocLock> doc) {
  (void)co_await snapshot_room(std::move(store), std::move(doc));
}

boost::asio::awaitable<bool> preserve_room(std::shared_ptr<DocStore> store, std::shared_ptr<DocLock> doc) {
  if (!store->compaction_disabled.load()) {
    co_await flush_room(store, std::move(doc));
    co_return store->failed_writes.load() == 0;
  }
  // Without a fold, only updates whose append failed are missing on disk: append the whole state.
  if (store->failed_writes.load() == 0) co_return true;
  auto job = [store, doc] {
    const std::uint64_t f0 = store->failed_writes.load();
    std::string state;
    {
      auto read = doc->lock.read_blocking();
      state = as_string(doc->doc.encode_state_as_update_v1());
    }
    if (!persist_update(*store, std::move(state))) return false;
    store->failed_writes.fetch_sub(f0);
    return true;
  };
  auto done = co_await rt::run_serial(std::move(job));
  co_return done.has_value() && *done;
}

}  // namespace tavrin_host
