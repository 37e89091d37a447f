/*
 * Keeps each room's snapshot, photographs and update log in a RocksDB database, and tracks whether
 * saving works. A DocStore opens its database on first use through OpenDatabases, which shares one
 * handle per directory. Updates are appended as separate keys and read back after the snapshot. A
 * failed write drops the store's handle, so that the next use opens anew, and is counted in
 * StoreHealth, which keeps one degraded flag for all its stores. Claims on a directory let an
 * older store find out that a newer one has taken over.
 */
#include "store.hpp"

#include <rocksdb/options.h>
#include <rocksdb/table.h>
#include <rocksdb/utilities/transaction.h>

#include <fmt/format.h>

#include "util/clock.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace tavrin_host {
namespace {

constexpr std::string_view kTarget = "tavrin_host::websocket";

std::string injected_error(std::string_view what) { return fmt::format("IO error: injected {} failure", what); }

std::expected<std::unique_ptr<rocksdb::TransactionDB>, std::string> open_database(const std::filesystem::path& dir,
                                                                                   const StoreEnv& env) {
  StoreFaults* faults = env.faults.get();
  // Fault counters are optional; a pending one fails the open before the disk is touched.
  if (faults != nullptr && StoreFaults::take(faults->opens)) return std::unexpected(injected_error("open"));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("IO error: cannot create {}: {}", dir.string(), ec.message()));
  rocksdb::Options options;
  options.create_if_missing = true;
  options.keep_log_file_num = 4;
  options.max_log_file_size = 1'048'576;
  const StoreTuning& tuning = env.tuning;
  // Each setting left empty, zero or negative keeps RocksDB's default. For the shard bits 0 is a
  // real value, meaning one shard, so there only a negative number stands for unset.
  if (tuning.block_cache) {
    rocksdb::BlockBasedTableOptions table;
    table.block_cache = tuning.block_cache;
    options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
  }
  if (tuning.write_buffers) options.write_buffer_manager = tuning.write_buffers;
  if (tuning.file_buffer_bytes != 0) options.writable_file_max_buffer_size = tuning.file_buffer_bytes;
  if (tuning.table_cache_shard_bits >= 0) options.table_cache_numshardbits = tuning.table_cache_shard_bits;
  rocksdb::TransactionDB* raw = nullptr;
  const rocksdb::Status status = rocksdb::TransactionDB::Open(options, rocksdb::TransactionDBOptions(), dir.string(), &raw);
  if (!status.ok()) return std::unexpected(status.ToString());
  return std::unique_ptr<rocksdb::TransactionDB>(raw);
}

}  // namespace

// Each call makes a new cache and a new budget. Stores share them only by being given copies of
// the same result.
StoreTuning StoreTuning::shared() {
  StoreTuning tuning;
  // Room databases are small and mostly written: a modest shared cache, a shared memtable budget
  // (a database past it flushes early), and no 64 KiB write buffer per open file.
  tuning.block_cache = rocksdb::NewLRUCache(8u << 20);
  tuning.write_buffers = std::make_shared<rocksdb::WriteBufferManager>(32u << 20);
  tuning.file_buffer_bytes = 16u << 10;
  tuning.table_cache_shard_bits = 0;
  return tuning;
}

// Uses up one planned fault. A failed exchange reloads `n`, so with a counter of 1 and two callers
// one gets true, the other sees 0 and gets false, and the counter never drops below zero.
bool StoreFaults::take(std::atomic<int>& counter) {
  int n = counter.load();
  while (n > 0) {
    if (counter.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

// The map holds weak references, keyed by the path as written. The mutex stays held while `open`
// runs, so two callers cannot open the same directory at once; `open` must therefore not call back
// into this object.
std::expected<OpenDatabases::Db, std::string> OpenDatabases::get_or_open(const std::filesystem::path& dir,
                                                                         const Opener& open) {
  std::unique_lock lock(state_->mutex);
  for (;;) {
    auto it = state_->open.find(dir);
    if (it == state_->open.end()) break;
    if (Db db = it->second.lock()) return db;
    // Its last holder is closing it; RocksDB refuses a second open until the close is done.
    state_->closed.wait(lock);
  }
  auto opened = open();
  if (!opened) return std::unexpected(std::move(opened.error()));
  // The database is closed before the entry is erased, and without the mutex. Until then the
  // expired entry makes newcomers wait, and the notification sends them round the loop to look
  // again. The deleter shares the state, so it works even after the OpenDatabases object is gone.
  Db db(opened->release(), [state = state_, dir](rocksdb::TransactionDB* raw) {
    delete raw;
    std::lock_guard closing(state->mutex);
    state->open.erase(dir);
    state->closed.notify_all();
  });
  state_->open[dir] = db;
  return db;
}

// Stores for the same directory get the same Owner, and with it the same mutex and current claim.
std::shared_ptr<OpenDatabases::Owner> OpenDatabases::owner(const std::filesystem::path& dir) {
  std::lock_guard lock(state_->mutex);
  auto& owner = state_->owners[dir];
  if (!owner) owner = std::make_shared<Owner>();
  return owner;
}

// Keeps a plain pointer, so a store must be removed before it dies; DocStore's destructor does
// that.
void StoreHealth::add(const DocStore* store) {
  std::lock_guard lock(mutex_);
  stores_.push_back(store);
}

void StoreHealth::remove(const DocStore* store) {
  std::lock_guard lock(mutex_);
  std::erase(stores_, store);
}

// The count and the flag change under the mutex that clear_if_clean takes, so a clearing scan
// cannot overlook this failure and then wipe its flag.
void StoreHealth::failed_write(DocStore& store, std::atomic<bool>& degraded) {
  std::lock_guard lock(mutex_);
  store.failed_writes.fetch_add(1);
  degraded.store(true);
}

// Sets the flag without a count, so the next clear_if_clean may lower it again if no store has
// failures.
void StoreHealth::mark(std::atomic<bool>& degraded) {
  std::lock_guard lock(mutex_);
  degraded.store(true);
}

// One store with failed writes or disabled compaction keeps the flag up for all of them.
void StoreHealth::clear_if_clean(std::atomic<bool>& degraded) {
  std::lock_guard lock(mutex_);
  for (const DocStore* store : stores_) {
    if (store->failed_writes.load() != 0 || store->compaction_disabled.load()) return;
  }
  degraded.store(false);
}

DocStore::DocStore(RoomId room, std::filesystem::path store_dir, StoreEnv env)
    : room_(std::move(room)), store_dir_(std::move(store_dir)), env_(std::move(env)) {
  // Registers this very address, so the object must not be moved afterwards. The health object has
  // to be present.
  env_.health->add(this);
}

DocStore::~DocStore() { env_.health->remove(this); }

// Makes this store the current one for its directory. It waits for a holder of hold_if_current's
// lock, so a takeover cannot fall in the middle of that holder's work.
void DocStore::claim() {
  owner_ = env_.databases->owner(store_dir_);
  std::lock_guard lock(owner_->mutex);
  claim_ = env_.databases->next_claim();
  owner_->current = claim_;
}

// There are three outcomes: a store that never claimed gets an empty lock and may go on, an
// overtaken one gets nullopt, and the current one gets the owner's lock. The caller must keep that
// lock for as long as its work relies on being current.
std::optional<std::unique_lock<std::mutex>> DocStore::hold_if_current() {
  if (!owner_) return std::unique_lock<std::mutex>();
  std::unique_lock lock(owner_->mutex);
  if (owner_->current != claim_) return std::nullopt;
  return lock;
}

void DocStore::mark_degraded() { env_.health->mark(*env_.persistence_degraded); }
void DocStore::clear_degraded_if_clean() { env_.health->clear_if_clean(*env_.persistence_degraded); }

// The handle is kept for later calls. A failed open leaves it empty, so the next call tries again.
std::expected<OpenDatabases::Db, std::string> DocStore::open_store() {
  std::lock_guard lock(db_mutex_);
  if (db_) return db_;
  auto db = env_.databases->get_or_open(store_dir_, [&] { return open_database(store_dir_, env_); });
  if (db) db_ = *db;
  return db;
}

// Gives up only this store's share; the database closes when the last share goes.
void DocStore::forget_database() {
  std::lock_guard lock(db_mutex_);
  db_.reset();
}

std::string DocStore::snapshot_key() const { return fmt::format("{}|snapshot", room_); }
std::string DocStore::portraits_key() const { return fmt::format("{}|portraits", room_); }
std::string DocStore::log_prefix() const { return fmt::format("{}|u|", room_); }
// Zero padding makes RocksDB's byte order follow time: 1700000000000 becomes 0001700000000000. The
// random part keeps apart updates of the same millisecond, but their order among themselves is not
// the order of arrival.
std::string DocStore::log_key(std::uint64_t millis, std::uint32_t random) const {
  return fmt::format("{}|u|{:016}|{:08}", room_, millis, random);
}

// Returns an error only when the database cannot be opened. Failed reads are logged and counted in
// `unreadable`, so the caller must check that count before taking the result as complete. The
// snapshot, if there is one, comes first in `updates`, and photographs are looked up only beside a
// snapshot.
std::expected<StoredRoom, std::string> read_stored_room(DocStore& store) {
  auto db = store.open_store();
  if (!db) return std::unexpected(db.error());
  StoreFaults* faults = store.env().faults.get();
  const auto read = [&](const std::string& key, std::string& value) {
    if (faults != nullptr && StoreFaults::take(faults->reads)) return rocksdb::Status::IOError("injected read failure");
    return (*db)->Get(rocksdb::ReadOptions(), key, &value);
  };

  StoredRoom stored;
  std::string snapshot;
  const rocksdb::Status snap = read(store.snapshot_key(), snapshot);
  if (snap.ok()) {
    stored.updates.push_back(std::move(snapshot));
    std::string portraits;
    const rocksdb::Status photos = read(store.portraits_key(), portraits);
    if (photos.ok()) {
      stored.portraits = std::move(portraits);
    } else if (!photos.IsNotFound()) {
      log::error(kTarget, "Room {}: cannot read its photographs: {}", store.room(), photos.ToString());
      ++stored.unreadable;
    }
  } else if (!snap.IsNotFound()) {
    log::error(kTarget, "Room {}: cannot read its snapshot: {}", store.room(), snap.ToString());
    ++stored.unreadable;
  }

  const std::string lower = store.log_prefix();
  std::string upper = lower;
  // Raising the last byte gives the first key past the prefix: "r|u|" becomes "r|u}". The upper
  // bound is exclusive, so the loop sees just this room's log.
  upper.back() = static_cast<char>(upper.back() + 1);
  const rocksdb::Slice lower_bound(lower);
  const rocksdb::Slice upper_bound(upper);
  rocksdb::ReadOptions options;
  // The options keep pointers to the slices, and the slices point into the strings, so all of them
  // must outlive the iterator.
  options.iterate_lower_bound = &lower_bound;
  options.iterate_upper_bound = &upper_bound;
  std::unique_ptr<rocksdb::Iterator> it((*db)->NewIterator(options));
  for (it->Seek(lower_bound); it->Valid(); it->Next()) {
    if (faults != nullptr && StoreFaults::take(faults->reads)) {
      log::error(kTarget, "Room {}: cannot read an update: {}", store.room(), "IO error: injected read failure");
      ++stored.unreadable;
      return stored;
    }
    // Copied, because the iterator's value is valid only until it moves on.
    stored.updates.emplace_back(it->value().data(), it->value().size());
  }
  // The loop ends in the same way at the last key and on an error; only the status tells them
  // apart.
  if (!it->status().ok()) {
    log::error(kTarget, "Room {}: cannot read an update: {}", store.room(), it->status().ToString());
    ++stored.unreadable;
  }
  return stored;
}

// Appends one update under a new key. On failure it logs, counts the loss and returns false; it
// does not retry.
bool persist_update(DocStore& store, std::string update) {
  const std::string key =
      store.log_key(now_millis(), static_cast<std::uint32_t>(thread_random_u64() & 0xffffffffu));
  std::string error;
  if (auto db = store.open_store(); !db) {
    error = db.error();
  } else {
    std::unique_ptr<rocksdb::Transaction> txn((*db)->BeginTransaction(rocksdb::WriteOptions()));
    rocksdb::Status status = txn->Put(key, update);
    StoreFaults* faults = store.env().faults.get();
    if (status.ok()) {
      status = (faults != nullptr && StoreFaults::take(faults->appends))
                   ? rocksdb::Status::IOError("injected append failure")
                   : txn->Commit();
    }
    if (status.ok()) return true;
    txn.reset();
    // RocksDB can go on refusing writes after an I/O error, so the next call should open afresh.
    // The local `db` still holds a share until this branch ends.
    store.forget_database();
    error = status.ToString();
  }
  log::error(kTarget, "Failed to persist update for room {}: {}", store.room(), error);
  store.env().health->failed_write(store, *store.env().persistence_degraded);
  return false;
}

// Writes all updates in one transaction, so the result is either their full number or 0.
std::size_t persist_updates(DocStore& store, const std::vector<std::string>& updates) {
  if (updates.empty()) return 0;
  if (updates.size() == 1) return persist_update(store, updates.front()) ? 1 : 0;
  std::string error;
  if (auto db = store.open_store(); !db) {
    error = db.error();
  } else {
    const std::uint64_t millis = now_millis();
    std::unique_ptr<rocksdb::Transaction> txn((*db)->BeginTransaction(rocksdb::WriteOptions()));
    rocksdb::Status status;
    for (const std::string& update : updates) {
      // One timestamp serves the whole batch, so only the random part tells its keys apart.
      status = txn->Put(store.log_key(millis, static_cast<std::uint32_t>(thread_random_u64() & 0xffffffffu)), update);
      if (!status.ok()) break;
    }
    StoreFaults* faults = store.env().faults.get();
    if (status.ok()) {
      status = (faults != nullptr && StoreFaults::take(faults->appends))
                   ? rocksdb::Status::IOError("injected append failure")
                   : txn->Commit();
    }
    if (status.ok()) return updates.size();
    txn.reset();
    store.forget_database();
    error = status.ToString();
  }
  // Counted once per update, as if each had failed alone: three lost updates add 3 to
  // failed_writes.
  for (std::size_t i = 0; i < updates.size(); ++i) {
    log::error(kTarget, "Failed to persist update for room {}: {}", store.room(), error);
    store.env().health->failed_write(store, *store.env().persistence_degraded);
  }
  return 0;
}

}  // namespace tavrin_host
