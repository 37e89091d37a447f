#include "store.hpp"

#include <gtest/gtest.h>
#include <rocksdb/utilities/transaction.h>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host {
namespace {

using tavrin_test::LogCapture;
using tavrin_test::TempDir;

struct StoreFixture {
  TempDir dir;
  StoreEnv env{.faults = std::make_shared<StoreFaults>()};

  std::shared_ptr<DocStore> store(const RoomId& room) {
    return std::make_shared<DocStore>(room, room_store_dir(room, dir.path()), env);
  }
};

void put_raw(DocStore& store, const std::string& key, const std::string& value) {
  auto db = store.open_store();
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE((*db)->Put(rocksdb::WriteOptions(), key, value).ok());
}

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

TEST(DocStore, PortraitsWithoutASnapshotAreNotReturned) {
  StoreFixture f;
  const auto store = f.store(RoomId::index());
  put_raw(*store, "index|portraits", "{}");
  auto stored = read_stored_room(*store);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->portraits);
}

TEST(DocStore, UnreadableSnapshotIsCountedAndTheLogStillRead) {
  StoreFixture f;
  LogCapture capture;
  const auto store = f.store(RoomId::index());
  put_raw(*store, "index|snapshot", "snap");
  put_raw(*store, "index|portraits", "{}");
  put_raw(*store, "index|u|0000000000000001|00000001", "u1");
  f.env.faults->reads = 1;
  auto stored = read_stored_room(*store);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->unreadable, 1u);
  EXPECT_FALSE(stored->portraits);
  EXPECT_EQ(stored->updates, std::vector<std::string>{"u1"});
  EXPECT_TRUE(capture.contains("tavrin_host::websocket", log::Level::Error,
                               "Room index: cannot read its snapshot: IO error: injected read failure"));
}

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

TEST(DocStore, FailedAppendsAreCountedAndTheDatabaseReopened) {
  StoreFixture f;
  LogCapture capture;
  const auto store = f.store(RoomId::board("b1"));
  ASSERT_TRUE(store->open_store());

  f.env.faults->appends = 1;
  persist_update(*store, "lost");
  EXPECT_EQ(store->failed_writes.load(), 1u);
  EXPECT_TRUE(f.env.persistence_degraded->load());
  EXPECT_TRUE(capture.contains("tavrin_host::websocket", log::Level::Error,
                               "Failed to persist update for room board:b1: IO error: injected append failure"));

  // The failed write dropped the handle, so the next use opens the database again.
  f.env.faults->opens = 1;
  persist_update(*store, "also lost");
  EXPECT_EQ(store->failed_writes.load(), 2u);

  persist_update(*store, "kept");
  EXPECT_EQ(store->failed_writes.load(), 2u);
  EXPECT_TRUE(f.env.persistence_degraded->load()) << "a successful append does not clear the flag";
  auto stored = read_stored_room(*store);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->updates, std::vector<std::string>{"kept"});
}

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
  EXPECT_EQ(held->get(), new_store->open_store()->get());
}

}  // namespace
}  // namespace tavrin_host
