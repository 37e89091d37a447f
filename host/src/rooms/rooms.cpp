#include "rooms/rooms.hpp"

#include <boost/asio/this_coro.hpp>

#include <system_error>
#include <utility>

#include "rooms/room_snapshot.hpp"
#include "rt/blocking.hpp"
#include "rt/sleep.hpp"
#include "util/log.hpp"

namespace tavrin_host {
namespace {

// The rooms began inside the WebSocket server; their lines keep its target, which readers of the log know.
constexpr std::string_view kWsTarget = "tavrin_host::websocket";

struct Loaded {
  std::error_code dir_error;
  std::expected<StoredRoom, std::string> stored;
};

// A room's document, broadcast and write queue, which live and go together: one block. Nothing
// in it owns the block, except the persistence observer's hold on `writes`, which the room's
// subscription drops (when the room is taken out, or goes).
struct RoomParts {
  explicit RoomParts(const boost::asio::any_io_executor& executor) : broadcast(executor) { broadcast.doc = &doc; }
  DocLock doc;
  RoomBroadcast broadcast;
  RoomWrites writes;
};

// Makes the room of `id` from its store. Runs under the registry's write lock.
boost::asio::awaitable<std::expected<std::shared_ptr<Room>, RoomError>> load_room(
    const RoomId& id, const std::shared_ptr<RoomRegistry>& rooms, const ServedOffice& office, bool count_as_user) {
  const RoomEnv& env = rooms->env();
  // What the room keeps is made here, before the databases' thread replies: the small blocks that
  // reply frees on this thread would otherwise be reused for them, and pin pages among its freed ones.
  auto store = std::make_shared<DocStore>(id, room_store_dir(id, office.root), rooms->store_env(), env.store.closer);
  store->claim();
  auto parts = std::make_shared<RoomParts>(env.executor);
  std::shared_ptr<DocLock> doc(parts, &parts->doc);
  std::shared_ptr<RoomBroadcast> broadcast(parts, &parts->broadcast);
  auto room = std::make_shared<Room>(store, broadcast, doc, rooms->shared_env(), rooms);
  std::shared_ptr<RoomWrites> writes(parts, &parts->writes);

  auto job = [store]() {
    Loaded loaded;
    std::filesystem::create_directories(store->store_dir(), loaded.dir_error);
    if (!loaded.dir_error) loaded.stored = read_stored_room(*store);
    return loaded;
  };
  auto loaded = co_await rt::run_serial(std::move(job));
  if (!loaded) co_return std::unexpected(RoomError{loaded.error().text()});
  if (loaded->dir_error) co_return std::unexpected(RoomError{loaded->dir_error.message()});
  if (!loaded->stored) co_return std::unexpected(RoomError{loaded->stored.error()});
  StoredRoom& stored = *loaded->stored;

  std::uint64_t failures = 0;
  {
    auto txn = doc->doc.transact();
    for (const std::string& update : stored.updates) {
      const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(update.data()), update.size());
      if (auto applied = txn.apply_update_v1(bytes); !applied) {
        log::error(kWsTarget, "Room {}: a persisted update failed to replay: {}", id, applied.error().text());
        ++failures;
      }
    }
  }
  const std::uint64_t unreadable = stored.unreadable + failures;
  if (unreadable != 0) {
    log::error(kWsTarget,
               "Room {} loaded with {} unreadable persisted update(s). Compaction is disabled for this room until "
               "the host restarts, so nothing on disk is overwritten.",
               id, unreadable);
    store->compaction_disabled.store(true);
    store->mark_degraded();
  } else if (id.is_index()) {
    store->index_photos = portraits::read_portraits(office.root, stored.portraits, doc->doc);
  }
  const bool stored_empty = stored.updates.empty();
  // The databases' thread read these blocks; it frees them too, so that they stay out of this thread's heap.
  if (!stored.updates.empty() || stored.portraits) {
    rt::post_serial(env.executor, [spent = std::move(stored)]() mutable { spent = StoredRoom(); });
  }

  // The new room is still invisible to everyone else, so its locks are free.
  if (env.feed != nullptr) {
    auto guard = doc->lock.try_write();
    env.feed(*broadcast);
  }
  {
    auto guard = doc->lock.try_write();
    struct Persist {
      std::shared_ptr<DocStore> store;
      std::weak_ptr<Room> room;
      RoomStrand strand;  // not type-erased: a third of the size
      DocLock* doc;
      std::shared_ptr<RoomWrites> writes;
    };
    Subscription persistence = observe_doc_updates(
        // Its appends and snapshot re-arms start from the room's strand, where the updates come in.
        doc->doc, Persist{store, room, broadcast->strand, doc.get(), std::move(writes)},
        [](const Persist& p, std::span<const std::uint8_t> update, const ycrdt::Doc& d) {
          on_doc_update(p.store, p.room, p.strand, p.writes, p.doc->update_hand_off, update, d);
        });
    auto room_guard = room->lock.try_lock();
    room->doc_subscription = std::move(persistence);
    if (count_as_user) room->users = 1;
  }
  // What was read from the store is at rest; a room opened only to be read is soon evicted.
  if (count_as_user && unreadable == 0 && !stored_empty) pack_at_rest(store, doc, broadcast->strand);
  co_return room;
}

}  // namespace

struct SnapshotTimers::State {
  explicit State(Job j) : job(j) {}
  const Job job;
  mutable std::mutex mutex;
  std::map<Key, Entry> entries;
  std::uint64_t seq = 0;
  // The timer task: it sleeps until the first entry is due and ends once none is left.
  rt::TaskHandle<void> timer;
  std::uint64_t timer_id = 0;  // the running timer's; an older one stops at its next turn
  bool timing = false;
  std::chrono::steady_clock::time_point wakes;
};

namespace {

boost::asio::awaitable<void> run_snapshot_timers(std::shared_ptr<SnapshotTimers::State> s,
                                                 boost::asio::any_io_executor executor, std::uint64_t id) {
  std::vector<SnapshotTimers::Entry> due;
  while (true) {
    std::chrono::steady_clock::time_point next;
    {
      std::lock_guard lock(s->mutex);
      if (s->timer_id != id) co_return;
      const auto now = std::chrono::steady_clock::now();
      while (!s->entries.empty() && s->entries.begin()->first.due <= now) {
        due.push_back(std::move(s->entries.begin()->second));
        s->entries.erase(s->entries.begin());
      }
      s->timing = !s->entries.empty();
      if (s->timing) next = s->wakes = s->entries.begin()->first.due;
    }
    for (SnapshotTimers::Entry& entry : due) rt::spawn(executor, s->job(std::move(entry)));
    due.clear();
    if (next == std::chrono::steady_clock::time_point{}) co_return;
    co_await rt::sleep_until(next);
  }
}

}  // namespace

void SnapshotTimers::Ticket::cancel() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->entries.erase(key_);
  }
  state_.reset();
}

SnapshotTimers::SnapshotTimers(Job job) : state_(std::make_shared<State>(job)) {}

SnapshotTimers::Ticket SnapshotTimers::add(const boost::asio::any_io_executor& executor,
                                           std::chrono::steady_clock::time_point due, Entry entry) {
  const std::shared_ptr<State>& s = state_;
  Key key;
  std::uint64_t id = 0;
  rt::TaskHandle<void> old;
  {
    std::lock_guard lock(s->mutex);
    key = Key{due, ++s->seq};
    s->entries.emplace(key, std::move(entry));
    if (!s->timing || due < s->wakes) {
      // Rooms share one snapshot delay, so an entry ahead of the timer is rare: a new timer replaces it.
      old = std::move(s->timer);
      s->timing = true;
      s->wakes = due;
      id = ++s->timer_id;
    }
  }
  if (id != 0) {
    // Not under the mutex: the new timer takes it at its first turn.
    if (old.valid()) old.abort();
    rt::TaskHandle<void> timer = rt::spawn(executor, run_snapshot_timers(s, executor, id));
    std::lock_guard lock(s->mutex);
    if (s->timer_id == id) s->timer = std::move(timer);
  }
  return Ticket(s, key);
}

std::size_t SnapshotTimers::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->entries.size();
}

void PendingTask::replace(rt::TaskHandle<void> task, std::uint64_t generation) {
  abort();
  task_ = std::move(task);
  generation_ = generation;
}

void PendingTask::replace(SnapshotTimers::Ticket timer, std::uint64_t generation) {
  abort();
  timer_ = std::move(timer);
  generation_ = generation;
}

void PendingTask::abort() {
  if (task_.valid()) task_.abort();
  task_ = rt::TaskHandle<void>();
  timer_.cancel();
}

bool PendingTask::take_own(std::uint64_t generation) {
  if (!holds(generation)) return false;
  task_ = rt::TaskHandle<void>();
  timer_ = SnapshotTimers::Ticket();
  return true;
}

RoomRegistry::RoomRegistry(RoomEnv env)
    : env_(std::make_shared<const RoomEnv>(std::move(env))), store_env_(DocStore::shared_env(env_->store)) {}

boost::asio::awaitable<void> retain_room(Room& room) {
  auto guard = co_await room.lock.lock();
  ++room.users;
  room.pending.abort();
}

boost::asio::awaitable<bool> release_room_user(Room& room) {
  auto guard = co_await room.lock.lock();
  const std::uint64_t before = room.users;
  if (room.users > 0) --room.users;
  if (before <= 1) room.pending.abort();
  co_return before <= 1;
}

boost::asio::awaitable<std::expected<std::shared_ptr<Room>, RoomError>> open_room(
    RoomId room, std::shared_ptr<RoomRegistry> rooms, const ServedOffice& office, bool count_as_user) {
  {
    auto read = co_await rooms->lock.read();
    if (auto it = rooms->rooms.find(room); it != rooms->rooms.end()) {
      std::shared_ptr<Room> found = it->second;
      if (count_as_user) co_await retain_room(*found);
      co_return found;
    }
  }
  auto write = co_await rooms->lock.write();
  if (auto it = rooms->rooms.find(room); it != rooms->rooms.end()) {
    std::shared_ptr<Room> found = it->second;
    if (count_as_user) co_await retain_room(*found);
    co_return found;
  }
  if (!rooms->accepting) co_return std::unexpected(RoomError{"WebSocket server not started"});
  auto made = co_await load_room(room, rooms, office, count_as_user);
  if (!made) co_return std::unexpected(std::move(made.error()));
  rooms->rooms.emplace(std::move(room), *made);
  co_return std::move(*made);
}

}  // namespace tavrin_host
