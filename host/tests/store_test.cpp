/*
 * Runs the per-room document store against real RocksDB databases in temporary directories. Tests
 * put data in through raw Puts, the persist functions or a TransactionDB, then judge the store by
 * what read_stored_room returns, by its counters and by captured log records. A StoreFixture hands
 * one StoreEnv to the stores it makes, and a test arms a failure by setting a count in the shared
 * StoreFaults just before the call that should meet it. Tests of idle closing set the tuning
 * before they make a store, and pass future times to close_if_idle instead of waiting.
 */
#include "rooms/store.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <rocksdb/db.h>
#include <rocksdb/utilities/transaction.h>
#include <rocksdb/utilities/transaction_db.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string_view>
#include <thread>

#include "rooms/room_doc.hpp"
#include "rooms/room_snapshot.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host {
namespace {

using tavrin_test::LogCapture;
using tavrin_test::TempDir;

// Tests declare the fixture before their stores and database shares. Locals are destroyed in
// reverse order, so those handles are gone before the directory object is.
struct StoreFixture {
  TempDir dir;
  // Only the faults are given here. The other members keep their default initialisers, including
  // the persistence_degraded flag that tests read through env.
  StoreEnv env{.faults = std::make_shared<StoreFaults>()};

  // Every call makes a new DocStore, even for a room that already has one. Tests of sharing and
  // claims rely on this to get several stores on one directory.
  std::shared_ptr<DocStore> store(const RoomId& room) {
    return std::make_shared<DocStore>(room, room_store_dir(room, dir.path()), env);
  }
};

// Writes past the persist functions, so a test chooses the exact key and failed_writes is not
// involved. The ASSERT macros return only from this helper: after a failure the calling test goes
// on, with the failure recorded.
void put_raw(DocStore& store, const std::string& key, const std::string& value) {
  auto db = store.open_store();
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE((*db)->Put(rocksdb::WriteOptions(), key, value).ok());
}

// Zero padding makes RocksDB's bytewise key order agree with numeric order: 123 becomes
// 0000000000000123 and so sorts before 124 and after 99. The widths of 16 and 8 are minimums, as
// 4294967295 keeps all its ten digits.
TEST(DocStore, KeyLayout) {
  StoreFixture f;
  const auto index = f.store(RoomId::index());
  EXPECT_EQ(index->log_key(123, 42), "index|u|0000000000000123|00000042");
  EXPECT_EQ(index->log_key(0, 7), "index|u|0000000000000000|00000007");
  EXPECT_EQ(index->log_key(1, 4294967295u), "index|u|0000000000000001|4294967295");
  const auto board = f.store(RoomId::board("abc"));
  EXPECT_EQ(board->snapshot_key(), "board:abc|snapshot");
  EXPECT_EQ(board->portraits_key(), "board:abc|portraits");
  EXPECT_EQ(board->log_prefix(), "board:abc|u|");
}

// Nothing is written first, so the read itself has to create the nested directory and the
// database. CURRENT is the file in which RocksDB names its live manifest, which makes it proof of
// a created database.
TEST(DocStore, FreshRoomCreatesTheDatabaseAndHoldsNothing) {
  StoreFixture f;
  const auto store = f.store(RoomId::board("fresh"));
  auto stored = read_stored_room(*store);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(stored->updates.empty());
  EXPECT_FALSE(stored->portraits);
  EXPECT_EQ(stored->unreadable, 0u);
  EXPECT_TRUE(std::filesystem::exists(f.dir / "boards/fresh/yjs/CURRENT"));
}

// The entries are put in reverse to show that key order decides, not write order. The keys index|t
// and index|v|0 sort just before and just after the prefix index|u|, so a scan missing either
// bound would pick one of them up.
TEST(DocStore, SnapshotFirstThenLogInKeyOrderAndNothingOutsideTheRange) {
  StoreFixture f;
  const auto store = f.store(RoomId::index());
  put_raw(*store, "index|u|0000000000000124|00000001", "second");
  put_raw(*store, "index|u|0000000000000123|00000042", "first");
  put_raw(*store, "index|snapshot", "snap");
  put_raw(*store, "index|portraits", "{}");
  put_raw(*store, "index|v|0", "not a log entry");
  put_raw(*store, "index|t", "not a log entry");
  auto stored = read_stored_room(*store);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->updates, (std::vector<std::string>{"snap", "first", "second"}));
  EXPECT_EQ(stored->portraits, "{}");
}

// The portraits value is in the database, yet the result leaves it empty because no snapshot goes
// with it.
TEST(DocStore, PortraitsWithoutASnapshotAreNotReturned) {
  StoreFixture f;
  const auto store = f.store(RoomId::index());
  put_raw(*store, "index|portraits", "{}");
  auto stored = read_stored_room(*store);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->portraits);
}

// A failed snapshot read does not fail the whole call. The result still counts as a success, so a
// caller has to look at the unreadable count to know that the updates are incomplete. The stored
// portraits are withheld, as they are when no snapshot exists.
TEST(DocStore, UnreadableSnapshotIsCountedAndTheLogStillRead) {
  StoreFixture f;
  LogCapture capture;
  const auto store = f.store(RoomId::index());
  put_raw(*store, "index|snapshot", "snap");
  put_raw(*store, "index|portraits", "{}");
  put_raw(*store, "index|u|0000000000000001|00000001", "u1");
  // Armed after the raw puts, so the one failure falls on the first read inside read_stored_room,
  // which is the snapshot's.
  f.env.faults->reads = 1;
  auto stored = read_stored_room(*store);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->unreadable, 1u);
  EXPECT_FALSE(stored->portraits);
  EXPECT_EQ(stored->updates, std::vector<std::string>{"u1"});
  EXPECT_TRUE(capture.contains("tavrin_host::websocket", log::Level::Error,
                               "Room index: cannot read its snapshot: IO error: injected read failure"));
}

// Only the number of updates is checked. Appends made within one millisecond may come back in
// another order than they were written.
TEST(DocStore, AppendedUpdatesReadBack) {
  StoreFixture f;
  const auto store = f.store(RoomId::board("b1"));
  for (int i = 0; i < 20; ++i) persist_update(*store, "update " + std::to_string(i));
  auto stored = read_stored_room(*store);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->updates.size(), 20u);
  EXPECT_EQ(store->failed_writes.load(), 0u);
  EXPECT_FALSE(f.env.persistence_degraded->load());
}

// Follows failed_writes through three appends: a failed write makes it 1, a failed reopening makes
// it 2, and a successful append leaves it at 2.
TEST(DocStore, FailedAppendsAreCountedAndTheDatabaseReopened) {
  StoreFixture f;
  LogCapture capture;
  const auto store = f.store(RoomId::board("b1"));
  // Opened before any fault is armed, so the open failure armed further down can only be met by a
  // second opening.
  ASSERT_TRUE(store->open_store());

  f.env.faults->appends = 1;
  persist_update(*store, "lost");
  EXPECT_EQ(store->failed_writes.load(), 1u);
  EXPECT_TRUE(f.env.persistence_degraded->load());
  EXPECT_TRUE(capture.contains("tavrin_host::websocket", log::Level::Error,
                               "Failed to persist update for room board:b1: IO error: injected append failure"));

  // The failed write dropped the handle, so the next use opens the database again.
  f.env.faults->opens = 1;
  // The count reaching 2 is the proof of the reopening: with the old handle kept, no open would
  // have run and this append would have succeeded.
  persist_update(*store, "also lost");
  EXPECT_EQ(store->failed_writes.load(), 2u);

  // The injected open failure is used up, so this append opens the database and writes.
  persist_update(*store, "kept");
  EXPECT_EQ(store->failed_writes.load(), 2u);
  EXPECT_TRUE(f.env.persistence_degraded->load()) << "a successful append does not clear the flag";
  auto stored = read_stored_room(*store);
  ASSERT_TRUE(stored);
  // The two failed updates are gone for good; the store neither queues nor repeats them.
  EXPECT_EQ(stored->updates, std::vector<std::string>{"kept"});
}

// A failed open makes the read return an error, not an empty room, so the caller can tell the two
// apart. The store stays usable, and the failure does not count in failed_writes because no append
// was lost.
TEST(DocStore, FailedOpenIsRetriedAtTheNextUse) {
  StoreFixture f;
  const auto store = f.store(RoomId::board("b2"));
  f.env.faults->opens = 1;
  EXPECT_FALSE(read_stored_room(*store));
  persist_update(*store, "after");
  EXPECT_EQ(store->failed_writes.load(), 0u);
  auto stored = read_stored_room(*store);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->updates, std::vector<std::string>{"after"});
}

// RocksDB locks a directory while it is open, so a second store opening it independently would be
// refused. The new store must find the database that the old one still holds.
TEST(DocStore, TwoStoresOfOneDirectoryShareTheDatabase) {
  StoreFixture f;
  const auto old_store = f.store(RoomId::board("same"));
  persist_update(*old_store, "from the old store");
  auto held = old_store->open_store();  // e.g. an evicted room's pending job
  ASSERT_TRUE(held);
  const auto new_store = f.store(RoomId::board("same"));
  auto stored = read_stored_room(*new_store);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->updates, std::vector<std::string>{"from the old store"});
  // Compares the addresses of the database objects: equal contents alone would not show that the
  // handle is shared.
  EXPECT_EQ(held->get(), new_store->open_store()->get());
}

// Only the store that claimed its directory last may fold, however the stores of that directory
// come and go; one made after all of them are gone may fold again.
TEST(DocStore, OnlyTheLastClaimOfADirectoryMayFold) {
  StoreFixture f;
  const RoomId room = RoomId::board("claimed");
  auto first = f.store(room);
  first->claim();
  auto second = f.store(room);
  second->claim();
  EXPECT_FALSE(first->hold_if_current()) << "an older claim";
  first.reset();  // the record stays: the second store holds it
  // The first store is gone but the second still lives, so this claim has to count as newer than
  // the second's and take the right to fold from it.
  auto third = f.store(room);
  third->claim();
  EXPECT_FALSE(second->hold_if_current()) << "a claim older than one made after another store went";
  EXPECT_TRUE(third->hold_if_current());
  second.reset();
  third.reset();
  auto fourth = f.store(room);
  fourth->claim();
  EXPECT_TRUE(fourth->hold_if_current()) << "the first claim after every store went";
  // A store of another directory that made no claim passes the check: only a store overtaken by a
  // later claim is barred.
  auto unclaimed = f.store(RoomId::board("unclaimed"));
  EXPECT_TRUE(unclaimed->hold_if_current()) << "a store that never claimed";
}

// Looks at the directory's own entries, not below it, and matches the end of the whole path. A
// missing directory makes the iterator throw.
std::size_t files_ending(const std::filesystem::path& dir, std::string_view suffix) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) n += entry.path().string().ends_with(suffix) ? 1 : 0;
  return n;
}

// True when nothing in this process holds the database: RocksDB refuses a second open of a
// directory whose lock is held.
bool directory_free(const std::filesystem::path& dir) {
  // Stays null when the open fails, and deleting null does nothing. Default options do not create
  // a database, so a directory without one also gives false: true means that a database is there
  // and could be opened.
  rocksdb::DB* raw = nullptr;
  const rocksdb::Status status = rocksdb::DB::Open(rocksdb::Options(), dir.string(), &raw);
  delete raw;
  return status.ok();
}

// Each of the twelve cycles opens the database by an append, finds it too recently used to close,
// then closes it by claiming that two hours have passed against a limit of one.
TEST(DocStore, IdleDatabaseClosesAndReopensWithEverythingAndNoPileOfLogs) {
  StoreFixture f;
  f.env.tuning.idle_close = std::chrono::hours(1);  // the closer thread stays out of the way
  const auto store = f.store(RoomId::board("idle"));
  std::vector<std::string> written;
  for (int cycle = 0; cycle < 12; ++cycle) {
    // Two digits keep text order equal to writing order for the sort below. Unpadded, "update 10"
    // would sort before "update 2".
    written.push_back(fmt::format("update {:02}", cycle));
    ASSERT_TRUE(persist_update(*store, written.back()));
    const auto now = std::chrono::steady_clock::now();
    // While the database is still in recent use the result holds a time later than the one passed
    // in. An empty result, as after the jump of two hours, goes with the store having let go.
    const auto again = store->close_if_idle(now);
    ASSERT_TRUE(again) << "used just now";
    EXPECT_GT(*again, now);
    EXPECT_TRUE(store->holds_database());
    EXPECT_FALSE(store->close_if_idle(now + std::chrono::hours(2)));
    EXPECT_FALSE(store->holds_database());
    ASSERT_TRUE(directory_free(store->store_dir())) << "cycle " << cycle;
  }
  auto stored = read_stored_room(*store);
  ASSERT_TRUE(stored) << stored.error();
  // Two appends in one millisecond are ordered by their random part.
  std::sort(stored->updates.begin(), stored->updates.end());
  EXPECT_EQ(stored->updates, written);
  EXPECT_EQ(stored->unreadable, 0u);
  // Each close flushed, so reopening left no write-ahead log of an earlier open behind.
  EXPECT_LE(files_ending(store->store_dir(), ".log"), 3u) << "without the flush every open leaves one";
}

// Sends lines through the very logger the open database uses. Of the five, the header and the info
// line are dropped, the warning arrives as Debug, and error and fatal both arrive as Error.
TEST(DocStore, ADatabaseReportsToTheHostLogUnderItsRoomAndKeepsNoLogFile) {
  StoreFixture f;
  LogCapture capture;
  const auto store = f.store(RoomId::board("told"));
  ASSERT_TRUE(persist_update(*store, "one"));
  auto db = store->open_store();
  ASSERT_TRUE(db) << db.error();
  const std::shared_ptr<rocksdb::Logger> logger = (*db)->GetDBOptions().info_log;
  ASSERT_TRUE(logger);
  // Discards what was logged while opening and appending, so only the lines sent below are
  // compared.
  capture.clear();
  rocksdb::Header(logger, "option %d", 1);
  rocksdb::Log(rocksdb::InfoLogLevel::INFO_LEVEL, logger, "flushed %s", "table");
  rocksdb::Log(rocksdb::InfoLogLevel::WARN_LEVEL, logger, "slow %s", "write");
  rocksdb::Log(rocksdb::InfoLogLevel::ERROR_LEVEL, logger, "background %s", "error");
  rocksdb::Log(rocksdb::InfoLogLevel::FATAL_LEVEL, logger, "fatal %s", "error");
  const std::vector<std::pair<log::Level, std::string>> want = {
      {log::Level::Debug, "Room board:told: its database: slow write"},
      {log::Level::Error, "Room board:told: its database: background error"},
      {log::Level::Error, "Room board:told: its database: fatal error"},
  };
  std::vector<std::pair<log::Level, std::string>> got;
  for (const auto& record : capture.records()) {
    // The capture holds every record of the process, so those of other targets are left out of the
    // comparison.
    if (record.target == "tavrin_host::store") got.emplace_back(record.level, record.message);
  }
  EXPECT_EQ(got, want);
  // Gives up the test's own share; with it still held, the close below would leave the database
  // open.
  db->reset();
  EXPECT_FALSE(store->close_if_idle(std::chrono::steady_clock::now() + std::chrono::hours(2)));
  // By default RocksDB keeps a file named LOG in the database directory and renames older ones to
  // LOG.old with a suffix. The prefix catches both, but not the LOCK file.
  for (const auto& entry : std::filesystem::directory_iterator(store->store_dir())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("LOG")) << entry.path();
  }
}

// Closing on idleness only drops the store's own share. The database closes when the last share
// goes, so a job that still holds one can finish its writes.
TEST(DocStore, IdleCloseWaitsForSharesOfRunningJobs) {
  StoreFixture f;
  f.env.tuning.idle_close = std::chrono::hours(1);
  const auto store = f.store(RoomId::board("busy"));
  auto held = store->open_store();  // a fold or an append still running
  ASSERT_TRUE(held);
  EXPECT_FALSE(store->close_if_idle(std::chrono::steady_clock::now() + std::chrono::hours(2)));
  EXPECT_FALSE(store->holds_database());
  ASSERT_TRUE((*held)->Put(rocksdb::WriteOptions(), "board:busy|u|0000000000000001|00000001", "late").ok());
  EXPECT_FALSE(directory_free(store->store_dir()));
  // Opening again while the job holds its share must return the same object, since the directory
  // is still locked.
  EXPECT_EQ(store->open_store()->get(), held->get()) << "the database still open is shared, not opened twice";
  held->reset();
  // Needed a second time because the open_store call above made the store a holder again.
  EXPECT_FALSE(store->close_if_idle(std::chrono::steady_clock::now() + std::chrono::hours(2)));
  EXPECT_TRUE(directory_free(store->store_dir()));
  auto stored = read_stored_room(*store);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->updates, std::vector<std::string>{"late"});
}

// Nothing here calls close_if_idle, so a limit of one millisecond leaves the closing to the
// background thread. The thread may act before the loop is reached, which is why the test does not
// check that the database is held after the append.
TEST(DocStore, TheClosersThreadClosesAnIdleDatabase) {
  StoreFixture f;
  f.env.tuning.idle_close = std::chrono::milliseconds(1);
  const auto store = f.store(RoomId::board("quiet"));
  ASSERT_TRUE(persist_update(*store, "one"));
  // Waits for the close itself; the bound only keeps a broken closer from hanging the suite.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (store->holds_database() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(store->holds_database());
  ASSERT_TRUE(persist_update(*store, "two"));
  auto stored = read_stored_room(*store);
  ASSERT_TRUE(stored);
  std::sort(stored->updates.begin(), stored->updates.end());
  EXPECT_EQ(stored->updates, (std::vector<std::string>{"one", "two"}));
}

// A room's database as earlier builds wrote it: through RocksDB's transaction layer. Each call
// opens it, commits `puts` in one transaction, flushes its memtable into a table when asked,
// closes it and gives every key and value it held before the commit.
std::map<std::string, std::string> through_transactions(const std::filesystem::path& dir,
                                                        const std::map<std::string, std::string>& puts, bool flush) {
  rocksdb::Options options;
  // The first call for a directory finds it empty.
  options.create_if_missing = true;
  rocksdb::TransactionDB* raw = nullptr;
  const rocksdb::Status opened = rocksdb::TransactionDB::Open(options, rocksdb::TransactionDBOptions(), dir.string(), &raw);
  EXPECT_TRUE(opened.ok()) << opened.ToString();
  std::unique_ptr<rocksdb::TransactionDB> db(raw);
  std::map<std::string, std::string> held;
  // EXPECT does not stop the function, so a failed open must return here before the null pointer
  // is used.
  if (!db) return held;
  std::unique_ptr<rocksdb::Iterator> it(db->NewIterator(rocksdb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) held.emplace(it->key().ToString(), it->value().ToString());
  EXPECT_TRUE(it->status().ok()) << it->status().ToString();
  // An iterator must be destroyed before its database, and this one pins the state from before the
  // commit.
  it.reset();
  std::unique_ptr<rocksdb::Transaction> txn(db->BeginTransaction(rocksdb::WriteOptions()));
  for (const auto& [key, value] : puts) EXPECT_TRUE(txn->Put(key, value).ok());
  EXPECT_TRUE(txn->Commit().ok());
  txn.reset();
  // Without a flush the commit stays in the write-ahead log after closing, and the next open has
  // to replay it.
  if (flush) EXPECT_TRUE(db->Flush(rocksdb::FlushOptions()).ok());
  return held;
}

// Stored files read the same whichever build wrote them, from a write-ahead log still to be
// replayed or from tables: a database of an earlier build opens in this one, and what this one
// appends and folds opens in the earlier one.
TEST(DocStore, DatabasesOfTheTransactionLayerAndOfPlainBatchesReadEachOther) {
  for (const bool flushed : {false, true}) {
    SCOPED_TRACE(flushed ? "flushed into tables" : "in the write-ahead log");
    StoreFixture f;
    f.env.tuning.idle_close = std::chrono::hours(1);  // closed by the test only
    const auto store = f.store(RoomId::board("both"));
    const std::filesystem::path dir = store->store_dir();
    // The transaction layer opens this directory before the store does, so its nested path has to
    // be made here.
    std::filesystem::create_directories(dir);
    const std::string a = store->log_key(1, 1), b = store->log_key(2, 1);
    through_transactions(dir, {{store->snapshot_key(), "old snapshot"}, {a, "a"}, {b, "b"}}, flushed);

    auto stored = read_stored_room(*store);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->updates, (std::vector<std::string>{"old snapshot", "a", "b"}));
    ASSERT_TRUE(persist_update(*store, "c"));
    const std::vector<std::string_view> two{"d", "e"};
    ASSERT_EQ(persist_updates(*store, two), 2u);
    // A flushing close, or a drop of the handle that leaves the log to be replayed.
    if (flushed) {
      EXPECT_FALSE(store->close_if_idle(std::chrono::steady_clock::now() + std::chrono::hours(2)));
    } else {
      store->forget_database();
    }
    // A handle still held would keep the directory locked and make the TransactionDB open below
    // fail.
    ASSERT_FALSE(store->holds_database());

    const std::string f_key = store->log_key(9'000'000'000'000, 1);
    std::map<std::string, std::string> held = through_transactions(dir, {{f_key, "f"}}, flushed);
    // The map was filled before f was committed, so it holds six entries: the snapshot and a to e.
    EXPECT_EQ(held.size(), 6u);
    EXPECT_EQ(held[store->snapshot_key()], "old snapshot");
    std::vector<std::string> log;
    for (const auto& [key, value] : held) {
      if (key.starts_with(store->log_prefix())) log.push_back(value);
    }
    // The entries c, d and e may share a millisecond, so their key order is not fixed.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c", "d", "e"}));

    // The fold replaces the snapshot and deletes every entry it listed, in one batch.
    DocLock doc;
    // The database now holds the snapshot and six log entries, a to f; afterwards one key must be
    // left.
    ASSERT_TRUE(persist_snapshot(*store, doc));
    store->forget_database();
    // With no puts this only reads back what the fold left.
    held = through_transactions(dir, {}, flushed);
    ASSERT_EQ(held.size(), 1u) << "the fold left log entries";
    EXPECT_NE(held.begin()->second, "old snapshot");
    stored = read_stored_room(*store);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->updates, std::vector<std::string>{held.begin()->second});
  }
}

}  // namespace
}  // namespace tavrin_host
