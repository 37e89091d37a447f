#include "rooms/store.hpp"

#include <rocksdb/memtablerep.h>
#include <rocksdb/options.h>
#include <rocksdb/table.h>
#include <rocksdb/write_batch.h>

#include <fmt/format.h>

#include <sys/statvfs.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "rooms/store_logger.hpp"
#include "util/clock.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace tavrin_host {
namespace {

void return_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// The rooms began inside the WebSocket server; their lines keep its target, which readers of the log know.
constexpr std::string_view kWsTarget = "tavrin_host::websocket";
constexpr std::string_view kTarget = "tavrin_host::store";

// A room's database is read once, when the room opens and when it folds; blocks kept in the shared
// cache after that would only hold memory for rooms that sit idle.
rocksdb::ReadOptions once_read() {
  rocksdb::ReadOptions options;
  options.fill_cache = false;
  return options;
}

std::string injected_error(std::string_view what) { return fmt::format("IO error: injected {} failure", what); }

// The bytes available to unprivileged users on the file system of `dir`, or of its nearest parent
// that exists; none when the system does not say. Every log append asks: the directory that
// exists is tried as it is, before any path is taken apart.
std::optional<std::uint64_t> available_bytes(const std::string& native_dir) {
  auto stat = [](const char* dir) -> std::optional<std::uint64_t> {
    struct statvfs st {};
    if (::statvfs(dir, &st) != 0) return std::nullopt;
    const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
    std::uint64_t bytes = 0;
    return __builtin_mul_overflow(static_cast<std::uint64_t>(st.f_bavail), unit, &bytes)
               ? std::numeric_limits<std::uint64_t>::max()
               : bytes;
  };
  if (auto bytes = stat(native_dir.c_str())) return bytes;
  int error = errno;
  std::filesystem::path dir(native_dir);
  while (error == ENOENT && dir.has_relative_path()) {
    dir = dir.parent_path();
    if (auto bytes = stat(dir.c_str())) return bytes;
    error = errno;
  }
  return std::nullopt;
}

// Appends `value` in decimal, zero-padded to `width` digits at least.
void append_padded(std::string& out, std::uint64_t value, std::size_t width) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto n = static_cast<std::size_t>(end - digits);
  if (n < width) out.append(width - n, '0');
  out.append(digits, n);
}

// What follows the log prefix in a log key: "<millis, 16 digits>|<random, 8 digits>".
void append_log_key_tail(std::string& key, std::uint64_t millis, std::uint32_t random) {
  append_padded(key, millis, 16);
  key.push_back('|');
  append_padded(key, random, 8);
}

// What an open of the database in `dir` may write: its logs are replayed into a table file.
std::uint64_t log_bytes(const std::filesystem::path& dir) {
  std::uint64_t bytes = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".log") continue;
    std::error_code size_ec;
    const auto size = it->file_size(size_ec);
    if (!size_ec) bytes += size;
  }
  return bytes;
}

// Copies the logs of the database in `dir` into the folder beside it named for damaged logs (a log
// copied before stays as it is); gives that folder.
std::expected<std::filesystem::path, std::string> keep_logs(const std::filesystem::path& dir) {
  const std::filesystem::path kept = dir.parent_path() / (dir.filename().string() + "-damaged-logs");
  std::error_code ec;
  std::filesystem::create_directories(kept, ec);
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code there;
    if (it->path().extension() != ".log" || std::filesystem::exists(kept / it->path().filename(), there)) continue;
    std::filesystem::copy_file(it->path(), kept / it->path().filename(), ec);
    if (ec) break;
  }
  if (ec) return std::unexpected(ec.message());
  return kept;
}

// Opens the database in `dir`. A log damaged before its end (not merely cut short by a crash) does
// not stop the open: the records that can be read are taken and `damage` tells what was wrong.
std::expected<std::unique_ptr<rocksdb::DB>, std::string> open_database(const std::filesystem::path& dir,
                                                                        const StoreEnv& env, const DocStore& store,
                                                                        std::optional<std::string>& damage) {
  StoreFaults* faults = env.faults.get();
  if (faults != nullptr && StoreFaults::take(faults->opens)) return std::unexpected(injected_error("open"));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("IO error: cannot create {}: {}", dir.string(), ec.message()));
  if (auto room = store.check_space(log_bytes(dir), nullptr); !room) return std::unexpected(std::move(room.error()));
  rocksdb::Options options;
  options.create_if_missing = true;
  options.info_log = room_database_logger(fmt::format("{}", store.room()));
  // RocksDB reserves a log's space ahead in blocks of the memtable budget (32 MiB here), which a
  // room's few kilobytes never use: it made a disk look full to the other rooms and the space
  // check, and a reservation that failed left the log to meet the full disk mid-write.
  options.allow_fallocate = false;
  // A room's memtable takes log entries and is read only when the room loads or folds: a vector
  // that appends them (and is sorted once for a read) spares each entry the skip list's search
  // of about twenty long keys, each comparison counted in a thread-local of the library.
  options.memtable_factory = std::make_shared<rocksdb::VectorRepFactory>();
  options.allow_concurrent_memtable_write = false;
  const StoreTuning& tuning = env.tuning;
  if (tuning.block_cache) {
    rocksdb::BlockBasedTableOptions table;
    table.block_cache = tuning.block_cache;
    options.table_factory.reset(rocksdb::NewBlockBasedTableFactory(table));
  }
  if (tuning.write_buffers) options.write_buffer_manager = tuning.write_buffers;
  if (tuning.file_buffer_bytes != 0) options.writable_file_max_buffer_size = tuning.file_buffer_bytes;
  if (tuning.table_cache_shard_bits >= 0) options.table_cache_numshardbits = tuning.table_cache_shard_bits;
  // RocksDB's default recovery stops at the first damaged record and drops every later one in
  // silence; the room must know.
  options.wal_recovery_mode = rocksdb::WALRecoveryMode::kTolerateCorruptedTailRecords;
  rocksdb::DB* raw = nullptr;
  rocksdb::Status status = rocksdb::DB::Open(options, dir.string(), &raw);
  if (status.IsCorruption()) {
    // Every record that can be read, those after the damage too, once the logs as they are have
    // a copy that no later flush of the database removes.
    const std::string found = status.ToString();
    auto kept = keep_logs(dir);
    if (!kept) return std::unexpected(fmt::format("{} (and its logs cannot be kept: {})", found, kept.error()));
    options.wal_recovery_mode = rocksdb::WALRecoveryMode::kSkipAnyCorruptedRecords;
    status = rocksdb::DB::Open(options, dir.string(), &raw);
    if (status.ok()) damage = fmt::format("{}; its logs as they were are kept in {}", found, kept->string());
  }
  if (!status.ok()) return std::unexpected(status.ToString());
  return std::unique_ptr<rocksdb::DB>(raw);
}

}  // namespace

StoreTuning StoreTuning::shared() {
  StoreTuning tuning;
  // Room databases are small and mostly written: a modest shared cache, a shared memtable budget
  // (a database past it flushes early), and small write buffers for its open files (its log and
  // its manifest, each written a record at a time; a record larger than the buffer is written
  // straight from its batch).
  tuning.block_cache = rocksdb::NewLRUCache(8u << 20);
  tuning.write_buffers = std::make_shared<rocksdb::WriteBufferManager>(32u << 20);
  tuning.file_buffer_bytes = 4u << 10;
  tuning.table_cache_shard_bits = 0;
  // Long enough that a device editing with pauses keeps its database; a reopen costs ~10 ms.
  tuning.idle_close = std::chrono::seconds(10);
  return tuning;
}

IdleCloser::~IdleCloser() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
    state_->wake.notify_all();
  }
  if (!thread_.joinable()) return;
  thread_.join();
}

void IdleCloser::schedule(std::weak_ptr<DocStore> store, std::chrono::steady_clock::time_point at) {
  std::lock_guard lock(state_->mutex);
  if (state_->stop) return;
  if (!thread_.joinable()) thread_ = std::thread([state = state_] { run(state); });
  const bool earliest = state_->due.empty() || at < state_->due.begin()->first;
  state_->due.emplace(at, std::move(store));
  if (earliest) state_->wake.notify_all();
}

void IdleCloser::run(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  while (!state->stop) {
    if (state->due.empty()) {
      state->wake.wait(lock);
      continue;
    }
    auto first = state->due.begin();
    if (first->first > std::chrono::steady_clock::now()) {
      state->wake.wait_until(lock, first->first);
      continue;
    }
    std::weak_ptr<DocStore> weak = std::move(first->second);
    state->due.erase(first);
    std::shared_ptr<DocStore> store = weak.lock();
    if (!store) continue;
    lock.unlock();
    const auto again = store->close_if_idle(std::chrono::steady_clock::now());
    store.reset();
    lock.lock();
    if (again) {
      state->due.emplace(*again, std::move(weak));
    } else {
      state->closed_since_trim = true;
    }
    if (state->closed_since_trim && (state->due.empty() || state->due.begin()->first > std::chrono::steady_clock::now())) {
      // A closed database leaves its pages in holes of the heap, which free() keeps.
      state->closed_since_trim = false;
      lock.unlock();
      return_free_memory();
      lock.lock();
    }
  }
}

bool StoreFaults::take(std::atomic<int>& counter) {
  int n = counter.load();
  while (n > 0) {
    if (counter.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

std::expected<OpenDatabases::Db, std::string> OpenDatabases::get_or_open(const std::string& dir,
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
  Db db(opened->release(), [state = state_, dir](rocksdb::DB* raw) {
    delete raw;
    std::lock_guard closing(state->mutex);
    state->open.erase(dir);
    state->closed.notify_all();
  });
  state_->open[dir] = db;
  return db;
}

std::shared_ptr<OpenDatabases::Owner> OpenDatabases::owner(const std::string& dir) {
  std::lock_guard lock(state_->mutex);
  std::weak_ptr<Owner>& record = state_->owners[dir];
  std::shared_ptr<Owner> owner = record.lock();
  if (!owner) {
    owner = std::make_shared<Owner>();
    record = owner;
  }
  return owner;
}

void OpenDatabases::release_owner(const std::string& dir) {
  std::lock_guard lock(state_->mutex);
  // Under the lock that owner() takes: a record expired here is one no store can reach any more.
  if (auto it = state_->owners.find(dir); it != state_->owners.end() && it->second.expired()) state_->owners.erase(it);
}

void StoreHealth::add(const DocStore* store) {
  std::lock_guard lock(mutex_);
  stores_.push_back(store);
}

void StoreHealth::remove(const DocStore* store) {
  std::lock_guard lock(mutex_);
  std::erase(stores_, store);
}

void StoreHealth::failed_write(DocStore& store, std::atomic<bool>& degraded) {
  std::lock_guard lock(mutex_);
  store.failed_writes.fetch_add(1);
  degraded.store(true);
}

void StoreHealth::mark(std::atomic<bool>& degraded) {
  std::lock_guard lock(mutex_);
  degraded.store(true);
}

void StoreHealth::clear_if_clean(std::atomic<bool>& degraded) {
  std::lock_guard lock(mutex_);
  for (const DocStore* store : stores_) {
    if (store->failed_writes.load() != 0 || store->compaction_disabled.load()) return;
  }
  degraded.store(false);
}

DocStore::DocStore(RoomId room, std::filesystem::path store_dir, StoreEnv env)
    : DocStore(std::move(room), std::move(store_dir), nullptr, env.closer) {
  env_ = shared_env(std::move(env));
  env_->health->add(this);
}

DocStore::DocStore(RoomId room, std::filesystem::path store_dir, std::shared_ptr<const StoreEnv> env,
                   std::weak_ptr<IdleCloser> closer)
    : room_(std::move(room)), store_dir_(std::move(store_dir).native()), env_(std::move(env)), closer_(std::move(closer)) {
  if (env_) env_->health->add(this);
}

std::shared_ptr<const StoreEnv> DocStore::shared_env(StoreEnv env) {
  env.closer = nullptr;
  return std::make_shared<const StoreEnv>(std::move(env));
}

DocStore::~DocStore() {
  env_->health->remove(this);
  if (owner_) {
    owner_.reset();
    env_->databases->release_owner(store_dir_);
  }
}

void DocStore::claim() {
  owner_ = env_->databases->owner(store_dir_);
  std::lock_guard lock(owner_->mutex);
  claim_ = env_->databases->next_claim();
  owner_->current = claim_;
}

std::optional<std::unique_lock<rt::WordMutex>> DocStore::hold_if_current() {
  if (!owner_) return std::unique_lock<rt::WordMutex>();
  std::unique_lock lock(owner_->mutex);
  if (owner_->current != claim_) return std::nullopt;
  return lock;
}

void DocStore::mark_degraded() { env_->health->mark(*env_->persistence_degraded); }
void DocStore::clear_degraded_if_clean() { env_->health->clear_if_clean(*env_->persistence_degraded); }

std::expected<void, std::string> DocStore::check_space(std::uint64_t bytes, rocksdb::DB* db) const {
  const std::optional<std::uint64_t> free = available_bytes(store_dir_);
  if (!free) return {};
  // Room for what the caller writes, for what the database holds in memory (a flush writes it
  // out) and for its tables (a compaction rewrites them).
  std::uint64_t held = 0;
  if (db != nullptr) {
    std::uint64_t value = 0;
    if (db->GetIntProperty(rocksdb::DB::Properties::kCurSizeAllMemTables, &value)) held += value;
    if (db->GetIntProperty(rocksdb::DB::Properties::kTotalSstFilesSize, &value)) held += value;
  }
  const std::uint64_t needed = env_->space_reserve + bytes + held;
  if (*free >= needed) return {};
  return std::unexpected(fmt::format("IO error: No space left on device: {} bytes free, {} needed", *free, needed));
}

std::expected<OpenDatabases::Db, std::string> DocStore::open_store() {
  std::lock_guard lock(db_mutex_);
  last_use_ = std::chrono::steady_clock::now();
  if (!db_) {
    std::optional<std::string> damage;
    auto db = env_->databases->get_or_open(store_dir_, [&] { return open_database(store_dir_, *env_, *this, damage); });
    if (!db) return db;
    db_ = std::move(*db);
    if (damage) {
      // As a room with an unreadable part: what the log lost must not be folded over.
      log::error(kWsTarget, "Room {}: its database dropped damaged records of its log to open: {}", room_, *damage);
      compaction_disabled.store(true);
      dropped_records_ = true;
      mark_degraded();
    }
  }
  const auto idle = env_->tuning.idle_close;
  if (!close_scheduled_ && idle > std::chrono::steady_clock::duration::zero()) {
    std::weak_ptr<DocStore> self = weak_from_this();
    if (auto closer = closer_.lock(); closer && !self.expired()) {
      close_scheduled_ = true;
      closer->schedule(std::move(self), last_use_ + idle);
    }
  }
  return db_;
}

bool DocStore::take_dropped_records() {
  std::lock_guard lock(db_mutex_);
  return std::exchange(dropped_records_, false);
}

void DocStore::forget_database() {
  std::lock_guard lock(db_mutex_);
  db_.reset();
}

std::optional<std::chrono::steady_clock::time_point> DocStore::close_if_idle(std::chrono::steady_clock::time_point now) {
  OpenDatabases::Db closing;
  {
    std::lock_guard lock(db_mutex_);
    if (db_ && now < last_use_ + env_->tuning.idle_close) return last_use_ + env_->tuning.idle_close;
    close_scheduled_ = false;
    closing = std::move(db_);
    db_.reset();
  }
  if (!closing) return std::nullopt;
  // What the memtable holds is in the write-ahead log already; flushed, the database reopens
  // without replaying logs, and the logs of earlier opens are deleted instead of piling up.
  // A flush that met a full disk could end the process (see StoreEnv::space_reserve); the logs
  // are replayed at the next open instead.
  if (!check_space(0, closing.get())) return std::nullopt;
  rocksdb::FlushOptions flush;
  if (const rocksdb::Status status = closing->Flush(flush); !status.ok()) {
    log::warn(kTarget, "Room {}: cannot flush its database before closing it: {}", room_, status.ToString());
  }
  return std::nullopt;
}

bool DocStore::holds_database() {
  std::lock_guard lock(db_mutex_);
  return static_cast<bool>(db_);
}

std::string DocStore::snapshot_key() const { return fmt::format("{}|snapshot", room_); }
std::string DocStore::portraits_key() const { return fmt::format("{}|portraits", room_); }
std::string DocStore::log_prefix() const { return fmt::format("{}|u|", room_); }
std::string DocStore::log_key(std::uint64_t millis, std::uint32_t random) const {
  std::string key = log_prefix();
  append_log_key_tail(key, millis, random);
  return key;
}

std::expected<StoredRoom, std::string> read_stored_room(DocStore& store) {
  auto db = store.open_store();
  if (!db) return std::unexpected(db.error());
  StoreFaults* faults = store.env().faults.get();
  const auto read = [&](const std::string& key, std::string& value) {
    if (faults != nullptr && StoreFaults::take(faults->reads)) return rocksdb::Status::IOError("injected read failure");
    return (*db)->Get(once_read(), key, &value);
  };

  StoredRoom stored;
  if (store.take_dropped_records()) ++stored.unreadable;
  std::string snapshot;
  const rocksdb::Status snap = read(store.snapshot_key(), snapshot);
  if (snap.ok()) {
    stored.updates.push_back(std::move(snapshot));
    std::string portraits;
    const rocksdb::Status photos = read(store.portraits_key(), portraits);
    if (photos.ok()) {
      stored.portraits = std::move(portraits);
    } else if (!photos.IsNotFound()) {
      log::error(kWsTarget, "Room {}: cannot read its photographs: {}", store.room(), photos.ToString());
      ++stored.unreadable;
    }
  } else if (!snap.IsNotFound()) {
    log::error(kWsTarget, "Room {}: cannot read its snapshot: {}", store.room(), snap.ToString());
    ++stored.unreadable;
  }

  LogCursor it(**db, store);
  for (; it->Valid(); it->Next()) {
    if (faults != nullptr && StoreFaults::take(faults->reads)) {
      log::error(kWsTarget, "Room {}: cannot read an update: {}", store.room(), "IO error: injected read failure");
      ++stored.unreadable;
      return stored;
    }
    stored.updates.emplace_back(it->value().data(), it->value().size());
  }
  if (!it->status().ok()) {
    log::error(kWsTarget, "Room {}: cannot read an update: {}", store.room(), it->status().ToString());
    ++stored.unreadable;
  }
  return stored;
}

bool persist_update(DocStore& store, std::string update) {
  const std::string key =
      store.log_key(now_millis(), static_cast<std::uint32_t>(thread_random_u64() & 0xffffffffu));
  std::string error;
  if (auto db = store.open_store(); !db) {
    error = db.error();
  } else if (auto room = store.check_space(2 * update.size(), db->get()); !room) {  // its log entry, then a table
    error = std::move(room.error());
  } else {
    rocksdb::WriteBatch batch(12 + key.size() + update.size() + 16);  // header, tag, two lengths, key, value
    rocksdb::Status status = batch.Put(key, update);
    StoreFaults* faults = store.env().faults.get();
    if (status.ok()) {
      status = (faults != nullptr && StoreFaults::take(faults->appends))
                   ? rocksdb::Status::IOError("injected append failure")
                   : (*db)->Write(rocksdb::WriteOptions(), &batch);
    }
    if (status.ok()) return true;
    store.forget_database();
    error = status.ToString();
  }
  log::error(kWsTarget, "Failed to persist update for room {}: {}", store.room(), error);
  store.env().health->failed_write(store, *store.env().persistence_degraded);
  return false;
}

std::size_t persist_updates(DocStore& store, std::span<const std::string_view> updates) {
  if (updates.empty()) return 0;
  std::uint64_t bytes = 0;
  for (const std::string_view update : updates) bytes += update.size();
  std::string error;
  if (auto db = store.open_store(); !db) {
    error = db.error();
  } else if (auto room = store.check_space(2 * bytes, db->get()); !room) {  // their log entries, then a table
    error = std::move(room.error());
  } else {
    const std::uint64_t millis = now_millis();
    std::string key = store.log_prefix();
    const std::size_t prefix = key.size();
    // The batch's header, and per entry its tag, two lengths, key and value.
    rocksdb::WriteBatch batch(12 + updates.size() * (prefix + 32) + bytes);
    rocksdb::Status status;
    for (const std::string_view update : updates) {
      key.resize(prefix);
      append_log_key_tail(key, millis, static_cast<std::uint32_t>(thread_random_u64() & 0xffffffffu));
      status = batch.Put(key, rocksdb::Slice(update.data(), update.size()));
      if (!status.ok()) break;
    }
    StoreFaults* faults = store.env().faults.get();
    if (status.ok() && faults != nullptr && faults->appending) faults->appending(store);
    if (status.ok()) {
      status = (faults != nullptr && StoreFaults::take(faults->appends))
                   ? rocksdb::Status::IOError("injected append failure")
                   : (*db)->Write(rocksdb::WriteOptions(), &batch);
    }
    if (status.ok()) return updates.size();
    store.forget_database();
    error = status.ToString();
  }
  for (std::size_t i = 0; i < updates.size(); ++i) {
    log::error(kWsTarget, "Failed to persist update for room {}: {}", store.room(), error);
    store.env().health->failed_write(store, *store.env().persistence_degraded);
  }
  return 0;
}

LogCursor::LogCursor(rocksdb::DB& db, const DocStore& store) : lower_(store.log_prefix()), upper_(lower_) {
  upper_.back() = static_cast<char>(upper_.back() + 1);
  lower_bound_ = rocksdb::Slice(lower_);
  upper_bound_ = rocksdb::Slice(upper_);
  rocksdb::ReadOptions options = once_read();
  options.iterate_lower_bound = &lower_bound_;
  options.iterate_upper_bound = &upper_bound_;
  it_.reset(db.NewIterator(options));
  it_->Seek(lower_bound_);
}

}  // namespace tavrin_host
