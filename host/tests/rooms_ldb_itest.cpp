/*
 * Looks at a board's database from outside the host: while a room is open, RocksDB's command line
 * tool lists the stored keys, first the two log entries of two edits, then the one snapshot key
 * left after a fold. A second host then opens a copy of the database folder and must read both
 * edits back, so the snapshot alone has to carry the board.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "rooms/room_snapshot.hpp"
#include "rooms/rooms.hpp"
#include "support/room_host.hpp"
#include "support/rt_support.hpp"

namespace tavrin_host {
namespace {

using boost::asio::awaitable;
using rt::testing::until;
using tavrin_test::RoomHost;

// The keys RocksDB's own tool lists in a database another process holds open. In hex, since a
// value (a Yjs update) may hold a line feed.
std::vector<std::string> ldb_keys(const std::filesystem::path& db) {
  std::vector<std::string> keys;
  FILE* out = ::popen(("ldb --db=" + db.string() + " scan --hex 2>/dev/null").c_str(), "r");
  if (out == nullptr) return keys;
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) {
    if (c != '\n') {
      text.push_back(static_cast<char>(c));
      continue;
    }
    // In "0x6162 : 0x01" the separator is at 6, so substr(2, 4) takes "6162", which decodes to the
    // key "ab"; the value is ignored.
    const std::string hex = text.substr(2, text.find(" : ") - 2);  // after "0x"
    std::string key;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) key.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    keys.push_back(std::move(key));
    text.clear();
  }
  ::pclose(out);
  return keys;
}

TEST(RoomsOnDisk, LdbSeesTheLogWhileLiveAndOnlyTheSnapshotAfterTheFold) {
  if (std::system("command -v ldb >/dev/null 2>&1") != 0) GTEST_SKIP() << "ldb (rocksdb-tools) is not installed";
  // With both delays a day long no timer folds or evicts while the tool reads, so the two log keys
  // stay until the explicit fold.
  RoomHost h(RoomConfig{.snapshot_delay = std::chrono::hours(24), .eviction_delay = std::chrono::hours(24)});
  const RoomId board = RoomId::board("7fh2k9c0pz");
  const auto dir = h.dir / "boards" / "7fh2k9c0pz" / "yjs";
  h.run([&]() -> awaitable<void> {
    auto opened = co_await open_room(board, h.rooms(), h.office, true);
    EXPECT_TRUE(opened);
    if (!opened) co_return;
    auto room = *opened;
    co_await tavrin_test::edit(*room, "a", "1");
    co_await tavrin_test::edit(*room, "b", "2");
    co_await until([&] { return h.log_entries(board) == 2; });
    const auto live = ldb_keys(dir);
    EXPECT_EQ(live.size(), 2u);
    for (const auto& key : live) EXPECT_TRUE(key.starts_with("board:7fh2k9c0pz|u|")) << key;
    EXPECT_TRUE(co_await snapshot_room(room->store, room->doc));
    EXPECT_EQ(ldb_keys(dir), std::vector<std::string>{"board:7fh2k9c0pz|snapshot"});
  }());
  RoomHost again(RoomConfig{});
  // The recursive copy makes only the last folder itself, so its parent has to exist first.
  std::filesystem::create_directories(again.dir / "boards" / "7fh2k9c0pz");
  std::filesystem::copy(dir, again.dir / "boards" / "7fh2k9c0pz" / "yjs", std::filesystem::copy_options::recursive);
  again.run([&]() -> awaitable<void> {
    auto opened = co_await open_room(board, again.rooms(), again.office, false);
    EXPECT_TRUE(opened);
    if (!opened) co_return;
    EXPECT_EQ(co_await tavrin_test::read_object(**opened, "a"), "1");
    EXPECT_EQ(co_await tavrin_test::read_object(**opened, "b"), "2");
  }());
}

}  // namespace
}  // namespace tavrin_host
