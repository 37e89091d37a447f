#pragma once

#include <rocksdb/cache.h>
#include <rocksdb/db.h>
#include <rocksdb/write_buffer_manager.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "rooms/portraits.hpp"
#include "rooms/room_id.hpp"
#include "rt/word_mutex.hpp"

namespace tavrin_host {

class DocStore;

// Lets tests make store operations fail: each counter is the number of next calls that fail.
struct StoreFaults {
  std::atomic<int> opens{0};
  std::atomic<int> appends{0};  // the commit of an update-log entry
  std::atomic<int> folds{0};    // the commit of a snapshot
  std::atomic<int> reads{0};    // reading a stored part
  // Run by a fold right after it listed the log, and right before it commits.
  std::function<void(DocStore&)> fold_listed;
  std::function<void(DocStore&)> fold_committing;
  // Run by an append of update-log entries right before it commits.
  std::function<void(DocStore&)> appending;
  // Run by a fold on the room's thread right before its job goes to the databases' thread.
  std::function<void(DocStore&)> fold_queuing;

  // True when the next call of this kind is to fail (and counts it off).
  static bool take(std::atomic<int>& counter);
};

// The host's open room databases by directory, so that one directory is opened once in the
// process even while an evicted room's store is still held by a pending job. A database whose last
// share is gone is closed before its directory can be opened again.
class OpenDatabases {
 public:
  using Db = std::shared_ptr<rocksdb::DB>;
  using Opener = std::function<std::expected<std::unique_ptr<rocksdb::DB>, std::string>()>;

  OpenDatabases() : state_(std::make_shared<State>()) {}

  // The open database of `dir` (a directory's native path), or the one `open` makes; `open` runs
  // under the registry's lock.
  std::expected<Db, std::string> get_or_open(const std::string& dir, const Opener& open);

  // Which store of a directory belongs to the room open now: a store made for a room claims its
  // directory, and a fold of an older store (an evicted room's late job) must not overwrite the
  // newer room's log. Kept while a store of the directory holds it: a store made once all are gone
  // claims a new record, and a claim's number is larger than any claimed before.
  struct Owner {
    rt::WordMutex mutex;  // held by a claim and by a fold's commit
    std::uint64_t current = 0;
  };
  std::shared_ptr<Owner> owner(const std::string& dir);
  // Forgets the record of `dir` once no store holds it (a store's last act), so that the records
  // do not grow with every room the host ever opened.
  void release_owner(const std::string& dir);
  std::uint64_t next_claim() { return ++claims_; }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable closed;
    // Keyed by native path: a path object keeps each of its components in a block of its own.
    std::map<std::string, std::weak_ptr<rocksdb::DB>, std::less<>> open;
    std::map<std::string, std::weak_ptr<Owner>, std::less<>> owners;
  };
  std::shared_ptr<State> state_;
  std::atomic<std::uint64_t> claims_{0};
};

// The live stores of one host, so that a good fold clears the degraded flag only while no store
// still holds failed writes or refuses folding (its data would then be only in memory).
class StoreHealth {
 public:
  void add(const DocStore* store);
  void remove(const DocStore* store);
  // Marks (and counts, for a failed update write) under the same lock the clear checks.
  void failed_write(DocStore& store, std::atomic<bool>& degraded);
  void mark(std::atomic<bool>& degraded);
  void clear_if_clean(std::atomic<bool>& degraded);

 private:
  std::mutex mutex_;
  std::vector<const DocStore*> stores_;
};

// What RocksDB keeps per database beyond the options the store names. A host shares one block
// cache and one memtable budget across its room databases, keeps the buffers of a database's
// open files small and closes a database nobody used for `idle_close` (an open one holds some
// 200 KiB; most rooms sit idle between edits). rocksdb_defaults() gives each database RocksDB's
// own and keeps it open. The files do not change.
struct StoreTuning {
  std::shared_ptr<rocksdb::Cache> block_cache;                  // none: one cache per database
  std::shared_ptr<rocksdb::WriteBufferManager> write_buffers;  // none: no budget across databases
  std::size_t file_buffer_bytes = 0;                            // writable_file_max_buffer_size; 0: default
  int table_cache_shard_bits = -1;                              // -1: default
  std::chrono::steady_clock::duration idle_close{};             // zero: open until the store goes

  static StoreTuning shared();
  static StoreTuning rocksdb_defaults() { return {}; }
};

// Closes the databases of stores that asked for it once they have been idle: one thread per host,
// started at the first request, so that no connection thread waits on a close. Stores hold it
// weakly: whoever drops the last StoreEnv joins the thread.
class IdleCloser {
 public:
  IdleCloser() : state_(std::make_shared<State>()) {}
  ~IdleCloser();
  IdleCloser(const IdleCloser&) = delete;
  IdleCloser& operator=(const IdleCloser&) = delete;

  // Runs store->close_if_idle at `at`, and again at the time it gives back.
  void schedule(std::weak_ptr<DocStore> store, std::chrono::steady_clock::time_point at);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::multimap<std::chrono::steady_clock::time_point, std::weak_ptr<DocStore>> due;
    bool closed_since_trim = false;
    bool stop = false;
  };
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::thread thread_;  // started under state_->mutex
};

// What the stores of one host share.
// What a room database must leave free on its file system beyond what a write adds. RocksDB 7.8
// (as Debian builds it) aborts the process once one of its files met a full disk, so a store
// refuses a write, a fold or an open itself while the disk is that close to full.
inline constexpr std::uint64_t kStoreSpaceReserve = 8u << 20;

struct StoreEnv {
  std::shared_ptr<std::atomic<bool>> persistence_degraded = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t space_reserve = kStoreSpaceReserve;
  std::shared_ptr<OpenDatabases> databases = std::make_shared<OpenDatabases>();
  std::shared_ptr<StoreHealth> health = std::make_shared<StoreHealth>();
  std::shared_ptr<StoreFaults> faults;  // none outside tests
  StoreTuning tuning = StoreTuning::shared();
  std::shared_ptr<IdleCloser> closer = std::make_shared<IdleCloser>();
};

// Everything a room's database holds when the room opens: the snapshot first, then every
// update-log entry in key order; the index's photograph records; how many parts were unreadable.
struct StoredRoom {
  std::vector<std::string> updates;
  std::optional<std::string> portraits;
  std::uint64_t unreadable = 0;
};

// One room's persistence handle. Its database is opened on first use and forgotten after a
// failed write, so that the next use opens it afresh; a store owned by a shared_ptr also lets it
// go once idle (StoreTuning::idle_close). Every operation blocks on disk.
class DocStore : public std::enable_shared_from_this<DocStore> {
 public:
  DocStore(RoomId room, std::filesystem::path store_dir, StoreEnv env);
  // A store of many that share one environment (made by shared_env) and the host's closer.
  DocStore(RoomId room, std::filesystem::path store_dir, std::shared_ptr<const StoreEnv> env,
           std::weak_ptr<IdleCloser> closer);
  // `env` as stores share it: without its closer, which stores hold weakly.
  static std::shared_ptr<const StoreEnv> shared_env(StoreEnv env);
  ~DocStore();
  DocStore(const DocStore&) = delete;
  DocStore& operator=(const DocStore&) = delete;

  const RoomId& room() const { return room_; }
  std::filesystem::path store_dir() const { return store_dir_; }
  const StoreEnv& env() const { return *env_; }

  // Update writes that failed and that no snapshot has covered yet.
  std::atomic<std::uint64_t> failed_writes{0};
  // Set while the room did not load whole: folding would lose what could not be read.
  std::atomic<bool> compaction_disabled{false};
  // Held by a fold for its whole run.
  rt::WordMutex fold_lock;
  // The index's photograph records; set once before the store is shared, none for a board.
  std::unique_ptr<portraits::PortraitMap> index_photos;

  // Makes this the store of the room open now in its directory (see OpenDatabases::Owner).
  void claim();
  // Holds the directory's owner lock while this store may write a fold; none once a newer store
  // claimed the directory. A store that never claimed always may.
  std::optional<std::unique_lock<rt::WordMutex>> hold_if_current();

  // The host's degraded flag, raised and cleared through the host's store health.
  void mark_degraded();
  void clear_degraded_if_clean();

  // Whether the store's file system can take `bytes` more (what a write to `db` or an open of the
  // database adds) and still keep the database's own room: the text of the refusal if not.
  std::expected<void, std::string> check_space(std::uint64_t bytes, rocksdb::DB* db) const;

  // A share of the open database, opening it when needed.
  std::expected<OpenDatabases::Db, std::string> open_store();
  // Whether an open of the database since the last call dropped damaged log records (it then
  // logged that, disabled compaction and raised the degraded flag).
  bool take_dropped_records();
  // Drops the handle after a failed write; shares held by running jobs stay valid.
  void forget_database();
  // Flushes and lets go of the database when it has not been asked for since `now - idle_close`
  // (it closes once running jobs drop their shares); else gives the time to ask again.
  std::optional<std::chrono::steady_clock::time_point> close_if_idle(std::chrono::steady_clock::time_point now);
  // Whether this store holds its database open.
  bool holds_database();

  // Key layout.
  std::string snapshot_key() const;
  std::string portraits_key() const;
  std::string log_prefix() const;  // "<room>|u|"
  std::string log_key(std::uint64_t millis, std::uint32_t random) const;

 private:
  RoomId room_;
  std::string store_dir_;  // native; a room keeps it for as long as it is open
  std::shared_ptr<const StoreEnv> env_;  // never changes; holds no closer
  rt::WordMutex db_mutex_;
  OpenDatabases::Db db_;
  // Weak, so that the closer's thread never drops the host's last share of itself.
  std::weak_ptr<IdleCloser> closer_;
  std::chrono::steady_clock::time_point last_use_;  // under db_mutex_
  bool close_scheduled_ = false;                    // under db_mutex_
  bool dropped_records_ = false;                    // under db_mutex_
  std::shared_ptr<OpenDatabases::Owner> owner_;
  std::uint64_t claim_ = 0;
};

// Reads the snapshot, the photograph records and the update log; an unreadable part is logged
// and counted. Fails only when the database cannot be opened.
std::expected<StoredRoom, std::string> read_stored_room(DocStore& store);

// Appends one update to the room's log. A failure is logged, counted in `failed_writes` and
// raises the host's degraded flag; the document in memory still holds the update. True when the
// entry was written.
bool persist_update(DocStore& store, std::string update);

// persist_update of several updates in one commit; a failed commit counts (and logs) each of
// them as failed. Gives how many were written: all or none.
std::size_t persist_updates(DocStore& store, std::span<const std::string_view> updates);

// One room's update log in key order, from its first entry; it keeps alive the bounds its iterator reads.
class LogCursor {
 public:
  LogCursor(rocksdb::DB& db, const DocStore& store);
  LogCursor(const LogCursor&) = delete;
  LogCursor& operator=(const LogCursor&) = delete;

  rocksdb::Iterator* operator->() const { return it_.get(); }

 private:
  std::string lower_;
  std::string upper_;
  rocksdb::Slice lower_bound_;
  rocksdb::Slice upper_bound_;
  std::unique_ptr<rocksdb::Iterator> it_;
};

}  // namespace tavrin_host
