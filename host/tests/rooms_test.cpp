/*
 * Takes rooms through their life: opening from a snapshot and a log of updates, logging and
 * broadcasting changes, packing a quiet document, folding the log into the snapshot, evicting idle
 * rooms and stopping the server. Each test builds its own RoomHost, may put raw entries in a store
 * or set fault counters, runs coroutines on the host, and then checks the room, the stored keys or
 * captured log lines. An edit's log entry is written apart from the edit itself, so tests wait
 * with until before they rely on it. Delays are a day where a test makes each step itself, and
 * short where the steps must happen unaided.
 */
#include "rooms/rooms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "rooms/room_eviction.hpp"
#include "rooms/room_snapshot.hpp"
#include "support/log_capture.hpp"
#include "support/room_host.hpp"
#include "support/rt_support.hpp"
#include "sync/room_state.hpp"
#include "sync/websocket.hpp"
#include "sync/y_sync.hpp"

#include <ycrdt/sync.hpp>

namespace tavrin_host {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using rt::testing::until;
using tavrin_test::LogCapture;
using tavrin_test::RoomHost;
using tavrin_test::edit;
using tavrin_test::fill;
using tavrin_test::object_in;
using tavrin_test::object_updates;
using tavrin_test::read_object;

// Outlasts a test run, so a timer armed with it stays pending and can be inspected or cancelled.
constexpr auto kNever = std::chrono::hours(24);
const RoomId kBoard = RoomId::board("7fh2k9c0pz");

// Gives a fixed text for a success, so that comparing with an expected message fails readably
// instead of asking a successful result for an error it does not hold.
template <typename T>
std::string error_of(const std::expected<T, RoomError>& r) {
  return r ? std::string("<no error>") : r.error().text();
}

// Carries over only the databases and leaves the other fields at their defaults, so a second
// registry built on the result reaches the same open databases as the first.
StoreEnv sharing(const StoreEnv& env) {
  StoreEnv out;
  out.databases = env.databases;
  return out;
}

RoomConfig quiet() { return RoomConfig{.snapshot_delay = kNever, .eviction_delay = kNever}; }
// Both timers fire while a test waits, so the chain from edit to fold to eviction runs without the
// test calling it.
RoomConfig quick() { return RoomConfig{.snapshot_delay = 5ms, .eviction_delay = 5ms}; }

// Records a failed open and hands back null, because the ASSERT macros leave with a plain return,
// which a coroutine does not allow. The caller carries on after a failure. With user set, the open
// also adds one to the room's user count.
awaitable<std::shared_ptr<Room>> must_open(RoomHost& h, const RoomId& id, bool user) {
  auto room = co_await open_room(id, h.rooms(), h.office, user);
  EXPECT_TRUE(room) << (room ? "" : room.error().text());
  co_return room ? *room : nullptr;
}

// Counts under the registry's read lock, so a map that another task is changing is not read
// halfway through.
awaitable<std::size_t> open_count(RoomRegistry& rooms) {
  auto guard = co_await rooms.lock.read();
  co_return rooms.rooms.size();
}

// The user count belongs to the room's own lock, not to the registry's.
awaitable<std::uint64_t> users_of(Room& room) {
  auto guard = co_await room.lock.lock();
  co_return room.users;
}

// The pending slot holds what is armed for the room, be it a delayed snapshot or an eviction;
// empty means neither is waiting.
awaitable<bool> pending_empty(Room& room) {
  auto guard = co_await room.lock.lock();
  co_return room.pending.empty();
}

// Tries the lock instead of waiting for it, since the predicates given to until are plain
// functions that cannot await. A document locked for writing counts as not packed, and until
// simply asks again.
bool packed(Room& room) {
  auto guard = room.doc->lock.try_read();
  return guard && room.doc->doc.packed();
}

// Opens one board three times, as user, reader and user: the count goes 1, 1, 2 while the registry
// keeps a single entry.
TEST(OpenRoom, FreshBoardSameRoomAndUserCounting) {
  RoomHost h(quiet());
  h.run([&]() -> awaitable<void> {
    auto first = co_await must_open(h, kBoard, true);
    // RocksDB keeps a CURRENT file in each database folder, so finding it shows that the open
    // created the store on disk.
    EXPECT_TRUE(std::filesystem::exists(h.dir / "boards/7fh2k9c0pz/yjs/CURRENT"));
    EXPECT_EQ(co_await read_object(*first, "a"), "");
    auto again = co_await must_open(h, kBoard, false);
    EXPECT_EQ(again, first);
    EXPECT_EQ(co_await users_of(*first), 1u) << "a read is no user";
    auto third = co_await must_open(h, kBoard, true);
    EXPECT_EQ(co_await users_of(*third), 2u);
    EXPECT_EQ(co_await open_count(*h.rooms()), 1u);
  }());
}

// Both opens are spawned before either is joined, so the second may arrive while the first is
// still loading. They must end in the same room, with a user counted for each.
TEST(OpenRoom, TwoOpensTogetherLoadOnce) {
  RoomHost h(quiet());
  h.run([&]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto a = rt::spawn(ex, must_open(h, kBoard, true));
    auto b = rt::spawn(ex, must_open(h, kBoard, true));
    auto ra = co_await a.join();
    auto rb = co_await b.join();
    EXPECT_EQ(ra.value(), rb.value());
    EXPECT_EQ(co_await users_of(*ra.value()), 2u);
  }());
}

TEST(OpenRoom, SnapshotAndLogReplayInKeyOrderAndAppendNothing) {
  RoomHost h(quiet());
  const auto updates = object_updates({{"a", "1"}, {"b", "2"}, {"a", "3"}, {"c", "4"}});
  // The snapshot holds the first update; the log the other three, keys out of write order.
  h.put(kBoard, kBoard.text() + "|snapshot", updates[0]);
  // Replay goes by the number after "|u|": 100 brings b=2, 200 brings a=3 and 300 brings c=4, so a
  // ends as 3 over the snapshot's 1. The last part of the key, here 9, 5 and 1 in that order, does
  // not matter while the stamps differ.
  h.put(kBoard, kBoard.text() + "|u|0000000000000300|00000001", updates[3]);
  h.put(kBoard, kBoard.text() + "|u|0000000000000100|00000009", updates[1]);
  h.put(kBoard, kBoard.text() + "|u|0000000000000200|00000005", updates[2]);
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, kBoard, true);
    EXPECT_EQ(co_await read_object(*room, "a"), "3");
    EXPECT_EQ(co_await read_object(*room, "b"), "2");
    EXPECT_EQ(co_await read_object(*room, "c"), "4");
    EXPECT_FALSE(room->store->compaction_disabled.load());
  }());
  EXPECT_EQ(h.log_entries(kBoard), 3u) << "the replay writes nothing";
}

TEST(OpenRoom, AStoredBoardOpenedByAUserIsPackedFromTheStart) {
  RoomHost h(quiet());
  // A snapshot of 40 entries and a, and one more in the log; a board of one entry is packed too.
  std::vector<std::pair<std::string, std::string>> edits;
  for (int i = 0; i < 40; ++i) edits.emplace_back("f" + std::to_string(i), "x");
  edits.emplace_back("a", "1");
  edits.emplace_back("b", "2");
  const auto updates = object_updates(edits);
  ycrdt::Doc stored;
  // Stops one short of the end: of the 42 updates the first 41 go into the snapshot, and b=2 is
  // left for the log, so the packed document has to include a replayed entry too.
  for (std::size_t i = 0; i + 1 < updates.size(); ++i) {
    (void)stored.apply_update_v1(std::span(reinterpret_cast<const std::uint8_t*>(updates[i].data()), updates[i].size()));
  }
  const auto snapshot = stored.encode_state_as_update_v1();
  const RoomId read_only = RoomId::board("readonly01");
  const RoomId small = RoomId::board("small00001");
  for (const RoomId& id : {kBoard, read_only, RoomId::index()}) {
    h.put(id, id.text() + "|snapshot", std::string(snapshot.begin(), snapshot.end()));
    h.put(id, id.text() + "|u|0000000000000100|00000001", updates.back());
  }
  h.put(small, small.text() + "|snapshot", object_updates({{"a", "1"}})[0]);
  h.run([&]() -> awaitable<void> {
    auto index = co_await must_open(h, RoomId::index(), true);
    auto reader = co_await must_open(h, read_only, false);
    auto little = co_await must_open(h, small, true);
    auto room = co_await must_open(h, kBoard, true);
    // Waits, because the packing may finish only after the open has returned.
    co_await until([&] { return packed(*room); }, "the stored board to be packed");
    EXPECT_EQ(co_await read_object(*room, "a"), "1");
    EXPECT_EQ(co_await read_object(*room, "b"), "2");
    EXPECT_EQ(co_await read_object(*room, "f39"), "x");
    // The reader and the index were opened before the board that is packed by now, so they have
    // had at least as long to be packed and still are not.
    EXPECT_FALSE(packed(*reader)) << "a room opened only to be read is soon evicted";
    EXPECT_FALSE(packed(*index));
    co_await until([&] { return packed(*little); }, "the stored board of one entry to be packed");
    EXPECT_EQ(co_await read_object(*little, "a"), "1");
    co_await edit(*room, "c", "3");
    // The edit has unpacked the document by the time it returns; the reads below check that the
    // older values came through that change along with the new one.
    EXPECT_FALSE(packed(*room));
    EXPECT_EQ(co_await read_object(*room, "a"), "1");
    EXPECT_EQ(co_await read_object(*room, "c"), "3");
    // Packing wrote nothing: the log holds the stored entry and the edit's.
    co_await until([&] { return h.log_entries(kBoard) == 2; }, "the edit's log entry");
  }());
}

// Puts an entry that cannot be applied between two good ones. Loading has to go on past it, so b=2
// from the later entry is there, but the store is marked so that no fold replaces the log with a
// snapshot lacking the unread update.
TEST(OpenRoom, UnreplayableUpdateOpensIncompleteAndRefusesFolding) {
  RoomHost h(quiet());
  LogCapture log;
  const auto updates = object_updates({{"a", "1"}, {"b", "2"}});
  h.put(kBoard, kBoard.text() + "|u|0000000000000100|00000001", updates[0]);
  h.put(kBoard, kBoard.text() + "|u|0000000000000150|00000001", std::string("\xff\xff\xff", 3));
  h.put(kBoard, kBoard.text() + "|u|0000000000000200|00000001", updates[1]);
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, kBoard, true);
    EXPECT_EQ(co_await read_object(*room, "a"), "1");
    EXPECT_EQ(co_await read_object(*room, "b"), "2");
    EXPECT_TRUE(room->store->compaction_disabled.load());
    auto folded = co_await snapshot_room(room->store, room->doc);
    EXPECT_FALSE(folded);
    EXPECT_EQ(error_of(folded), "room board:7fh2k9c0pz did not load whole");
    co_await edit(*room, "c", "5");
    // Three stored entries and the edit's own make 4: a room that may not be folded still logs its
    // changes.
    co_await until([&] { return h.log_entries(kBoard) == 4; });
  }());
  EXPECT_TRUE(h.degraded());
  EXPECT_FALSE(h.has_snapshot(kBoard)) << "nothing stored is overwritten";
  const auto lines = log.messages("tavrin_host::websocket");
  // The message goes on with the reason the update failed, so only its start is compared. One bad
  // entry must give exactly one such line.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("Room board:7fh2k9c0pz: a persisted update failed to replay: "); }),
            1);
  EXPECT_TRUE(log.contains("tavrin_host::websocket", log::Level::Error,
                           "Room board:7fh2k9c0pz loaded with 1 unreadable persisted update(s). Compaction is disabled for "
                           "this room until the host restarts, so nothing on disk is overwritten."));
}

// A snapshot that cannot be decoded does not keep the log from being applied, but the index then
// counts as incomplete. Its portrait records are withheld for that reason, although their own
// entry is present and would parse.
TEST(OpenRoom, UndecodableSnapshotAndUnreadableIndexGetNoRecords) {
  RoomHost h(quiet());
  const auto updates = object_updates({{"a", "1"}});
  h.put(RoomId::index(), "index|snapshot", "garbage");
  h.put(RoomId::index(), "index|portraits", "{}");
  h.put(RoomId::index(), "index|u|0000000000000100|00000001", updates[0]);
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, RoomId::index(), false);
    EXPECT_EQ(co_await read_object(*room, "a"), "1") << "the log is applied on the empty document";
    EXPECT_TRUE(room->store->compaction_disabled.load());
    EXPECT_EQ(room->store->index_photos, nullptr);
  }());
}

// Fills a database through a bare store, overwrites part of its log file and opens the board on
// it. Both sides of the damage must be read, the room must refuse to fold, and the damaged file
// must survive as a copy.
TEST(OpenRoom, ADamagedLogOpensWithWhatCanBeReadAndIsNeverFolded) {
  RoomHost h(quiet());
  LogCapture log;
  const std::filesystem::path dir = room_store_dir(kBoard, h.office.root);
  constexpr int kKeys = 3000;
  {
    // Each update from a device of its own, so that one lost update leaves the others whole. They
    // live only in the database's log.
    DocStore writer(kBoard, dir, StoreEnv{});
    for (int i = 0; i < kKeys; ++i) {
      ycrdt::Doc device(ycrdt::DocOptions{static_cast<std::uint64_t>(1000 + i), true, ""});
      {
        auto txn = device.transact();
        device.get_map("objects").set(txn, "k" + std::to_string(i), ycrdt::Any(std::string("value")));
      }
      const auto update = device.encode_state_as_update_v1();
      ASSERT_TRUE(persist_update(writer, std::string(update.begin(), update.end())));
    }
  }
  std::filesystem::path damaged;
  // The block above has closed the store, so nothing writes to the folder now. RocksDB's
  // write-ahead log has the extension .log, and an empty one is passed over because it holds no
  // record to damage.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".log" && entry.file_size() > 0) damaged = entry.path();
  }
  ASSERT_FALSE(damaged.empty());
  {
    // Opening for both reading and writing keeps the file's content; writing alone would truncate
    // it. Only 100 bytes, starting a third of the way in, are replaced and the length stays the
    // same.
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(damaged) / 3));
    file << std::string(100, 'X');
  }
  // Read before the open, which drops the damaged records from the database; the kept copy is
  // compared with these bytes at the end.
  const std::string damaged_bytes = tavrin_test::read_text(damaged);

  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, kBoard, true);
    if (!room) co_return;
    // A missing key reads as an empty string, so the sum counts the updates that survived. The
    // lower bound is 2 * 3000 / 3 = 2000, well above the roughly 1000 that lie before the damage.
    int present = 0;
    for (int i = 0; i < kKeys; ++i) present += (co_await read_object(*room, "k" + std::to_string(i))).empty() ? 0 : 1;
    // Stopping at the damage would keep about a third; what comes after it is read too.
    EXPECT_GT(present, 2 * kKeys / 3);
    // If all 3000 were present, the damage would have hit no record and the checks that follow
    // would prove nothing.
    EXPECT_LT(present, kKeys);
    EXPECT_TRUE(room->store->compaction_disabled.load());
    EXPECT_EQ(error_of(co_await snapshot_room(room->store, room->doc)), "room board:7fh2k9c0pz did not load whole");
    co_await edit(*room, "after", "open");
  }());
  EXPECT_TRUE(h.degraded());
  EXPECT_FALSE(h.has_snapshot(kBoard)) << "nothing is folded over what the log lost";
  // The copies go in a folder beside the database, not inside it, each under its own file name.
  const std::filesystem::path kept = dir.parent_path() / "yjs-damaged-logs" / damaged.filename();
  EXPECT_TRUE(tavrin_test::read_text(kept) == damaged_bytes) << "the damaged log is kept as it was, in " << kept;
  const auto lines = log.messages("tavrin_host::websocket");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.starts_with("Room board:7fh2k9c0pz: its database dropped damaged records of its log to open: Corruption: ") &&
           l.ends_with("its logs as they were are kept in " + kept.parent_path().string());
  })) << "logged with the room and what was dropped";
  EXPECT_TRUE(log.contains("tavrin_host::websocket", log::Level::Error,
                           "Room board:7fh2k9c0pz loaded with 1 unreadable persisted update(s). Compaction is disabled for "
                           "this room until the host restarts, so nothing on disk is overwritten."));
}

TEST(OpenRoom, WholeIndexGetsItsRecordsAndABoardNone) {
  RoomHost h(quiet());
  // The length is given because a plain C string would end at the first zero byte. These two bytes
  // are a Yjs update without changes, so the index loads whole while staying empty.
  h.put(RoomId::index(), "index|snapshot", std::string("\x00\x00", 2));
  h.put(RoomId::index(), "index|portraits", R"({"abcde12345":{"card":null,"unnamedSince":7}})");
  h.run([&]() -> awaitable<void> {
    auto index = co_await must_open(h, RoomId::index(), false);
    EXPECT_NE(index->store->index_photos, nullptr);
    // A failed EXPECT does not end the coroutine, so the pointer is tested again before it is
    // used.
    if (index->store->index_photos) {
      EXPECT_EQ(index->store->index_photos->records.at("abcde12345").unnamed_since, 7u);
      EXPECT_EQ(index->store->index_photos->office_dir, h.office.root);
    }
    auto board = co_await must_open(h, kBoard, false);
    EXPECT_EQ(board->store->index_photos, nullptr);
  }());
}

// The counter makes one database open fail and is then used up. The failed open must leave no
// entry in the registry, so that the next open of the same board starts afresh and succeeds.
TEST(OpenRoom, FailedOpenLeavesNoEntryAndIsRetried) {
  RoomHost h(quiet());
  h.faults->opens = 1;
  h.run([&]() -> awaitable<void> {
    auto failed = co_await open_room(kBoard, h.rooms(), h.office, true);
    EXPECT_FALSE(failed);
    EXPECT_EQ(error_of(failed), "IO error: injected open failure");
    EXPECT_EQ(co_await open_count(*h.rooms()), 0u);
    auto room = co_await must_open(h, kBoard, true);
    EXPECT_NE(room, nullptr);
  }());
}

TEST(Observers, UpdateIsLoggedBroadcastOnceAndFoldedAfterTheDelay) {
  RoomHost h(RoomConfig{.snapshot_delay = 20ms, .eviction_delay = kNever});
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, kBoard, true);
    // Subscribes before the edit, so the message the edit causes is in this receiver's queue.
    RoomReceiver rx = room->broadcast->sender.subscribe();
    co_await edit(*room, "a", "1");
    // Does not wait: the broadcast has been sent by the time the edit returns, unlike the log
    // entry, which may follow later.
    auto item = rx.try_recv();
    EXPECT_TRUE(item && item->index() == 0);
    if (item && item->index() == 0) {
      const auto& msg = *std::get<0>(*item);
      EXPECT_GE(msg.size(), 3u);
      // In the y-sync protocol a leading 0 marks a sync message and the 2 after it an update; the
      // update's own bytes come next.
      EXPECT_EQ(msg[0], 0);
      EXPECT_EQ(msg[1], 2);
    }
    EXPECT_FALSE(rx.try_recv()) << "one message per change";
    co_await until([&] { return h.has_snapshot(kBoard) && h.log_entries(kBoard) == 0; });
    // The wait above saw a snapshot and an empty log, so the snapshot is the first entry.
    auto snapshot = h.entries(kBoard);
    EXPECT_EQ(object_in(std::vector<std::uint8_t>(snapshot[0].second.begin(), snapshot[0].second.end()), "a"), "1");
  }());
}

// Reads a value from the stored snapshot alone, never from the log. Among a board's keys
// "|snapshot" sorts before "|u|", so a snapshot comes first if there is one; with any other first
// key, or no entries, the result is an empty string.
std::string stored_object(RoomHost& h, const RoomId& id, const std::string& key) {
  auto entries = h.entries(id);
  if (entries.empty() || !entries[0].first.ends_with("|snapshot")) return "";
  return object_in(std::vector<std::uint8_t>(entries[0].second.begin(), entries[0].second.end()), key);
}

// Takes a board twice through edit, packing and fold. Reading, encoding and folding must leave it
// packed, and only the next change may unpack it.
TEST(Observers, ABoardInUseIsPackedOnceQuietAndItsNextChangeUnpacksIt) {
  // One entry and 40 pack on the room's thread, 300 on the blocking pool.
  for (const int entries : {1, 40, 300}) {
    SCOPED_TRACE(entries);
    // The pack delay of 20 ms is far below the snapshot delay of 200 ms, so the fold normally
    // meets a document that is packed already.
    RoomHost h(RoomConfig{.snapshot_delay = 200ms, .eviction_delay = kNever, .pack_delay = 20ms});
    h.run([&]() -> awaitable<void> {
      auto room = co_await must_open(h, kBoard, true);
      auto index = co_await must_open(h, RoomId::index(), true);
      auto empty = co_await must_open(h, RoomId::board("empty00001"), true);
      co_await fill(*index, 40);
      // For the size 1 the edit below supplies the only entry; the larger sizes first get f0 up to
      // f39 or f299.
      if (entries > 1) co_await fill(*room, entries);
      co_await edit(*room, "a", "1");
      co_await until([&] { return packed(*room); }, "the board to be packed");
      EXPECT_EQ(co_await read_object(*room, "a"), "1");
      // Has the document encoded for a reader while it is packed. The value must be in the result,
      // and the check after the fold shows that this did not unpack the board.
      auto state = co_await board_state(h.host, "7fh2k9c0pz");
      EXPECT_TRUE(state && object_in(state->update, "a") == "1");
      co_await until([&] { return stored_object(h, kBoard, "a") == "1" && h.log_entries(kBoard) == 0; }, "the fold");
      EXPECT_TRUE(packed(*room)) << "reads and the fold leave it packed";

      RoomReceiver rx = room->broadcast->sender.subscribe();
      co_await edit(*room, "b", "2");
      EXPECT_FALSE(packed(*room));
      auto item = rx.try_recv();
      EXPECT_TRUE(item && item->index() == 0) << "the change goes out";
      EXPECT_FALSE(rx.try_recv()) << "and nothing of the unpacking";
      co_await until([&] { return packed(*room); }, "the board to be packed again");
      co_await until([&] { return stored_object(h, kBoard, "b") == "2" && h.log_entries(kBoard) == 0; },
                     "the second fold");
      EXPECT_EQ(stored_object(h, kBoard, "a"), "1");
      EXPECT_EQ(co_await read_object(*room, "b"), "2");
      if (entries > 1) EXPECT_EQ(co_await read_object(*room, "f" + std::to_string(entries - 1)), "x");
      // The index was filled before the board's first edit and has been folded since, which takes
      // 200 ms; a packing due after 20 ms would have happened by now.
      EXPECT_TRUE(h.has_snapshot(RoomId::index()));
      EXPECT_FALSE(packed(*index)) << "the index is never packed";
      EXPECT_FALSE(packed(*empty)) << "nor a board with nothing in it";
    }());
  }
}

// Edits for 2500 ms with pauses of about 100 ms, against a pack delay of 1500 ms. A delay counted
// from the first edit would run out inside the loop; counted anew from each edit it runs out only
// after the last.
TEST(Observers, ABoardEditedWithShortPausesStaysUnpackedUntilItIsQuiet) {
  RoomHost h(RoomConfig{.snapshot_delay = kNever, .eviction_delay = kNever, .pack_delay = 1500ms});
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, kBoard, true);
    co_await fill(*room, 40);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; std::chrono::steady_clock::now() - start < 2500ms; ++i) {
      co_await edit(*room, "a", std::to_string(i));
      EXPECT_FALSE(packed(*room)) << "edit " << i << ": each change puts the packing off";
      co_await rt::sleep(100ms);
    }
    co_await until([&] { return packed(*room); }, "the board to be packed once quiet");
  }());
}

TEST(Observers, AWaitingSnapshotIsOneSharedTimerEntryPerRoom) {
  RoomHost h(quiet());
  const RoomId other = RoomId::board("2mq8x0c4ka");
  h.run([&]() -> awaitable<void> {
    const SnapshotTimers& timers = h.rooms()->env().snapshots;
    auto a = co_await must_open(h, kBoard, true);
    auto b = co_await must_open(h, other, true);
    co_await edit(*a, "a", "1");
    co_await edit(*b, "b", "1");
    // The snapshots may be armed a little after the edits return. Two rooms waiting give two
    // entries in the one timer set they share.
    co_await until([&] { return timers.size() == 2; });
    EXPECT_FALSE(co_await pending_empty(*a));
    // Cancels what is pending for this room only: the count drops from 2 to 1 because the other
    // board's entry stays.
    co_await retain_room(*a);
    EXPECT_TRUE(co_await pending_empty(*a));
    EXPECT_EQ(timers.size(), 1u) << "aborting the pending snapshot takes its entry out";
  }());
}

TEST(Observers, AwarenessChangesGoOutWithTheStoredEntries) {
  RoomHost h(quiet());
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, kBoard, true);
    RoomReceiver rx = room->broadcast->sender.subscribe();
    {
      auto guard = co_await room->doc->lock.write();
      // Two changes under one write lock, the first touching clients 7 and 9, the second only
      // client 7. Each must go out as a message of its own.
      room->doc->awareness.apply(ycrdt::AwarenessUpdate{{{7, 1, R"({"user":{"name":"a"}})"}, {9, 3, "{}"}}});
      room->doc->awareness.remove_state(7);
    }
    auto first = rx.try_recv();
    auto second = rx.try_recv();
    EXPECT_TRUE(first && first->index() == 0 && second && second->index() == 0);
    if (!(first && first->index() == 0 && second && second->index() == 0)) co_return;
    // Repeats the same steps on a separate object and encodes its entries, so the expected bytes
    // include the clock that the removal leaves for client 7 instead of a number written into the
    // test.
    ycrdt::Awareness expect;
    expect.apply(ycrdt::AwarenessUpdate{{{7, 1, R"({"user":{"name":"a"}})"}, {9, 3, "{}"}}});
    std::vector<std::uint64_t> both{7, 9};
    EXPECT_EQ(*std::get<0>(*first), ycrdt::encode_awareness_message(*expect.encode(both)));
    expect.remove_state(7);
    // The second message names only the removed client; client 9 did not change and must not be
    // sent again.
    std::vector<std::uint64_t> removed{7};
    EXPECT_EQ(*std::get<0>(*second), ycrdt::encode_awareness_message(*expect.encode(removed)));
  }());
}

TEST(Fold, EntryAppendedAfterTheListingSurvivesAndReplaysOnTop) {
  RoomHost h(quiet());
  const auto late = object_updates({{"late", "yes"}});
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, kBoard, true);
    co_await edit(*room, "a", "1");
    co_await until([&] { return h.log_entries(kBoard) == 1; });
    // Called by the fold once it has listed the log. The update appended here is not on that list
    // and not in the document being folded, so deleting its entry would lose it.
    h.faults->fold_listed = [&](DocStore& store) {
      h.faults->fold_listed = nullptr;
      persist_update(store, late[0]);
    };
    auto folded = co_await snapshot_room(room->store, room->doc);
    EXPECT_TRUE(folded);
  }());
  // Of two log entries the fold removed the one it had listed; the late one remains.
  EXPECT_EQ(h.log_entries(kBoard), 1u);
  EXPECT_TRUE(h.has_snapshot(kBoard));
  h.run([&]() -> awaitable<void> {
    // The host's own registry would hand back the room it still has in memory, so a second
    // registry over the same databases is used to load the board from what is stored.
    RoomServices fresh(RoomEnv{sharing(h.env()), quiet(), h.runtime.executor()});
    auto room = co_await open_room(kBoard, fresh.rooms, h.office, false);
    EXPECT_TRUE(room);
    if (!room) co_return;
    EXPECT_EQ(co_await read_object(**room, "a"), "1");
    EXPECT_EQ(co_await read_object(**room, "late"), "yes");
  }());
}

TEST(Fold, FailedWritesAreCoveredAndTheFlagClearsOnlyWhenEveryStoreIsClean) {
  RoomHost h(quiet());
  const RoomId other = RoomId::board("other");
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, kBoard, true);
    auto second = co_await must_open(h, other, true);
    // Three appends fail in all: the two edits of the first room and the one of the second.
    h.faults->appends = 3;
    co_await edit(*room, "a", "1");
    co_await edit(*room, "b", "2");
    co_await edit(*second, "x", "1");
    co_await until([&] { return room->store->failed_writes.load() == 2 && second->store->failed_writes.load() == 1; });
    EXPECT_TRUE(h.degraded());

    // A fold stores the whole document, so it also covers the two changes that never reached the
    // log, and the room's count returns to 0.
    EXPECT_TRUE(co_await snapshot_room(room->store, room->doc));
    EXPECT_EQ(room->store->failed_writes.load(), 0u);
    EXPECT_TRUE(h.degraded()) << "the other room's update exists only in memory";

    // An append that fails while the fold runs stays counted.
    h.faults->fold_listed = [&](DocStore& store) {
      h.faults->fold_listed = nullptr;
      h.faults->appends = 1;
      persist_update(store, "late");
    };
    EXPECT_TRUE(co_await snapshot_room(second->store, second->doc));
    // The fold covers the earlier failure but not the one that happened while it ran, so the count
    // is 1 again, neither 0 nor 2.
    EXPECT_EQ(second->store->failed_writes.load(), 1u);
    EXPECT_TRUE(h.degraded());

    // Nothing fails during this fold, so the last store with failed writes comes clean and the
    // host's flag can clear.
    EXPECT_TRUE(co_await snapshot_room(second->store, second->doc));
    EXPECT_EQ(second->store->failed_writes.load(), 0u);
    EXPECT_FALSE(h.degraded());
  }());
}

TEST(Fold, FailedCommitKeepsTheLogAndReopensTheDatabase) {
  RoomHost h(quiet());
  LogCapture log;
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, kBoard, true);
    co_await edit(*room, "a", "1");
    co_await until([&] { return h.log_entries(kBoard) == 1; });
    // Lets one fold fail. The log entry is then still the only stored copy of the edit, so it must
    // not have been deleted; the retry below writes the snapshot, empties the log and clears the
    // flag.
    h.faults->folds = 1;
    auto failed = co_await snapshot_room(room->store, room->doc);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(h.degraded());
    EXPECT_EQ(h.log_entries(kBoard), 1u);
    EXPECT_FALSE(h.has_snapshot(kBoard));
    EXPECT_TRUE(co_await snapshot_room(room->store, room->doc));
    EXPECT_FALSE(h.degraded());
    EXPECT_EQ(h.log_entries(kBoard), 0u);
  }());
  EXPECT_TRUE(log.contains("tavrin_host::websocket", log::Level::Error,
                           "Failed to persist snapshot for room board:7fh2k9c0pz: IO error: injected fold failure"));
}

TEST(Eviction, ReadRoomIsFoldedAndEvictedAfterTheDelay) {
  RoomHost h(quick());
  LogCapture log;
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, kBoard, false);
    co_await edit(*room, "a", "1");
    auto state = co_await board_state(h.host, "7fh2k9c0pz");
    EXPECT_TRUE(state && state->whole);
    EXPECT_EQ(state ? object_in(state->update, "a") : "", "1");
    // Gives up the test's own reference before waiting, so that it does not keep the room alive.
    room.reset();
    // With the reference gone there is no room left to ask, so the log line tells when the
    // eviction is done.
    co_await until([&] { return log.contains("tavrin_host::websocket", log::Level::Info, "Evicted idle room board:7fh2k9c0pz"); });
    EXPECT_EQ(co_await open_count(*h.rooms()), 0u);
  }());
  EXPECT_TRUE(h.has_snapshot(kBoard));
  EXPECT_EQ(h.log_entries(kBoard), 0u);
}

// Covers the two cases in which no eviction may be armed: a room that has a user, and a room
// object the registry has let go of.
TEST(Eviction, ScheduleChangesNothingForAUsedOrReplacedRoom) {
  RoomHost h(quiet());
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, kBoard, true);
    co_await schedule_room_eviction(1ms, h.rooms(), room);
    EXPECT_TRUE(co_await pending_empty(*room)) << "the room has a user";
    EXPECT_TRUE(co_await release_room_user(*room));
    // Takes the room out of the registry now that its user is gone, while the test still holds the
    // object.
    co_await remove_room(h.rooms(), kBoard.folder_id());
    co_await schedule_room_eviction(1ms, h.rooms(), room);
    EXPECT_TRUE(co_await pending_empty(*room)) << "the registry no longer holds this room";
  }());
}

TEST(Eviction, AUserArrivingDuringTheFoldKeepsTheRoom) {
  RoomHost h(quiet());
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, kBoard, true);
    co_await edit(*room, "a", "1");
    EXPECT_TRUE(co_await release_room_user(*room));
    // The reconnect lands while the eviction folds, before it takes the registry lock.
    h.faults->fold_listed = [&](DocStore&) {
      h.faults->fold_listed = nullptr;
      // The hook is a plain function, so it blocks until the open has finished. The open needs the
      // registry, so it could not finish if the eviction held the registry's lock during its fold.
      auto again = rt::block_on(h.runtime.executor(), open_room(kBoard, h.rooms(), h.office, true));
      EXPECT_TRUE(again && *again == room);
    };
    co_await evict_idle_room(h.rooms(), room);
    // The eviction looks at the users again after folding, finds the one who came back and leaves
    // the room in place. Once that user is released, the same call below removes it.
    EXPECT_EQ(co_await open_count(*h.rooms()), 1u);
    EXPECT_EQ(co_await users_of(*room), 1u);
    EXPECT_TRUE(h.has_snapshot(kBoard)) << "the fold itself went through";
    EXPECT_TRUE(co_await release_room_user(*room));
    co_await evict_idle_room(h.rooms(), room);
    EXPECT_EQ(co_await open_count(*h.rooms()), 0u);
  }());
}

TEST(Eviction, AUserCancelsThePendingTimer) {
  RoomHost h(RoomConfig{.snapshot_delay = kNever, .eviction_delay = kNever});
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, kBoard, false);
    co_await schedule_room_eviction(kNever, h.rooms(), room);
    EXPECT_FALSE(co_await pending_empty(*room));
    // The timer is a day long, so it cannot have fired; only the user's arrival can have emptied
    // the slot.
    auto user = co_await must_open(h, kBoard, true);
    EXPECT_TRUE(co_await pending_empty(*room));
  }());
}

TEST(Eviction, FailingStoreKeepsTheRoomUntilAFoldSucceeds) {
  RoomHost h(quick());
  LogCapture log;
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, kBoard, true);
    h.faults->appends = 1;
    // The edit's append fails once and folds fail until the counter is reset, so memory holds the
    // only copy of the change. Evicting the room in that state would lose it.
    h.faults->folds = 1000;
    co_await edit(*room, "a", "1");
    co_await until([&] { return room->store->failed_writes.load() == 1; });
    EXPECT_TRUE(co_await release_room_user(*room));
    co_await evict_idle_room(h.rooms(), room);
    EXPECT_EQ(co_await open_count(*h.rooms()), 1u) << "the update exists only in memory";
    // Nothing calls the eviction again after this, so the refused one must have left a retry armed
    // that now gets through.
    h.faults->folds = 0;
    co_await until([&] { return log.contains("tavrin_host::websocket", log::Level::Info, "Evicted idle room board:7fh2k9c0pz"); });
  }());
  // The room is gone from memory, so this open loads the board from its store and shows that the
  // last fold held the edit.
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, kBoard, false);
    EXPECT_EQ(co_await read_object(*room, "a"), "1");
  }());
}

// An incomplete room may not be folded, so a snapshot cannot make up for its failed append. The
// eviction writes the document's state as one more log entry instead; the single injected failure
// was spent on the edit, so this append succeeds.
TEST(Eviction, IncompleteRoomWithFailedWritesAppendsItsStateBeforeItGoes) {
  RoomHost h(quiet());
  h.put(kBoard, kBoard.text() + "|u|0000000000000100|00000001", "not an update");
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, kBoard, true);
    EXPECT_TRUE(room->store->compaction_disabled.load());
    h.faults->appends = 1;
    co_await edit(*room, "a", "kept");
    co_await until([&] { return room->store->failed_writes.load() == 1; });
    EXPECT_TRUE(co_await release_room_user(*room));
    co_await evict_idle_room(h.rooms(), room);
    EXPECT_EQ(co_await open_count(*h.rooms()), 0u);
  }());
  EXPECT_EQ(h.log_entries(kBoard), 2u) << "the broken entry stays, the state is appended";
  EXPECT_FALSE(h.has_snapshot(kBoard));
  // On reopening, the broken entry fails again, and the state logged after it still brings the
  // edit back.
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, kBoard, false);
    EXPECT_EQ(co_await read_object(*room, "a"), "kept");
  }());
}

// Reading the state opens the room without a user, which leaves it waiting for eviction, and the
// edit puts a snapshot in that place. The delayed fold therefore has to lead on to the eviction,
// or the idle room would stay open.
TEST(Eviction, DelayedSnapshotOnAnIdleRoomEndsInEviction) {
  RoomHost h(quick());
  LogCapture log;
  h.run([&]() -> awaitable<void> {
    auto state = co_await board_state(h.host, "7fh2k9c0pz");
    EXPECT_TRUE(state);
    auto room = co_await must_open(h, kBoard, false);
    // The change re-arms a snapshot in place of the eviction timer.
    co_await edit(*room, "a", "1");
    room.reset();
    co_await until([&] { return log.contains("tavrin_host::websocket", log::Level::Info, "Evicted idle room board:7fh2k9c0pz"); });
  }());
}

TEST(Eviction, ArmingOnARemovedRoomDoesNothing) {
  RoomHost h(quiet());
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, kBoard, false);
    co_await remove_room(h.rooms(), kBoard.folder_id());
    EXPECT_EQ(co_await open_count(*h.rooms()), 0u);
    // A removed room can still be reached through a pointer someone holds. Arming it would leave a
    // timer for a room that the registry no longer knows.
    co_await arm_fold(room, std::make_shared<RoomWrites>(), true);
    EXPECT_TRUE(co_await pending_empty(*room));
  }());
}

TEST(Eviction, ANewRoomSharesTheDatabaseAnOldJobStillHolds) {
  RoomHost h(quiet());
  h.run([&]() -> awaitable<void> {
    auto old = co_await must_open(h, kBoard, true);
    co_await edit(*old, "a", "1");
    co_await until([&] { return h.log_entries(kBoard) == 1; });
    // Keeps the old store, and with it the database, open beyond the eviction. RocksDB does not
    // let a folder be opened for writing twice, so the new room has to share the open database.
    std::shared_ptr<DocStore> held = old->store;  // as a pending append or fold would
    std::shared_ptr<DocLock> old_doc = old->doc;
    EXPECT_TRUE(co_await release_room_user(*old));
    co_await evict_idle_room(h.rooms(), old);
    old.reset();
    auto fresh = co_await must_open(h, kBoard, true);
    EXPECT_NE(fresh, nullptr);
    if (!fresh) co_return;
    // Only the database is shared; the new room has a store object of its own, with its own count
    // of failed writes.
    EXPECT_NE(fresh->store, held);
    EXPECT_EQ(co_await read_object(*fresh, "a"), "1");
    co_await edit(*fresh, "b", "2");
    // The eviction folded the entry for a=1, so the one counted here is the edit b=2.
    co_await until([&] { return h.log_entries(kBoard) == 1; });
    EXPECT_EQ(fresh->store->failed_writes.load(), 0u);
    // A late fold of the evicted room leaves the new room's log alone.
    auto late = co_await snapshot_room(held, old_doc);
    // The old document lacks b=2, so folding it and clearing the log would lose that edit. The
    // store refuses because the board has been opened again.
    EXPECT_EQ(error_of(late), "room board:7fh2k9c0pz is open anew");
    EXPECT_EQ(h.log_entries(kBoard), 1u);
    EXPECT_TRUE(co_await snapshot_room(fresh->store, fresh->doc));
    EXPECT_EQ(h.log_entries(kBoard), 0u);
  }());
}

TEST(Removal, UsedRoomStaysAndIdleRoomGoesWithoutAFold) {
  RoomHost h(quiet());
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, kBoard, true);
    co_await edit(*room, "a", "1");
    co_await until([&] { return h.log_entries(kBoard) == 1; });
    // With a user in the room the call leaves it open; the same call removes it after the release.
    co_await remove_room(h.rooms(), kBoard.folder_id());
    EXPECT_EQ(co_await open_count(*h.rooms()), 1u);
    EXPECT_TRUE(co_await release_room_user(*room));
    co_await remove_room(h.rooms(), kBoard.folder_id());
    // An id without a room is accepted and changes nothing.
    co_await remove_room(h.rooms(), "nosuchboard");
    EXPECT_EQ(co_await open_count(*h.rooms()), 0u);
  }());
  // The edit remains as a log entry and no snapshot appears: removal drops the room without
  // writing its document.
  EXPECT_FALSE(h.has_snapshot(kBoard));
  EXPECT_EQ(h.log_entries(kBoard), 1u);
}

TEST(Stop, FoldsEveryRoomEmptiesTheMapAndRefusesLateOpens) {
  RoomHost h(quiet());
  h.run([&]() -> awaitable<void> {
    // Gives the host a server to stop; once it is gone, reading a board's state fails with the
    // message checked below.
    h.host.server.emplace();
    auto board = co_await must_open(h, kBoard, true);
    auto index = co_await must_open(h, RoomId::index(), false);
    co_await edit(*board, "a", "1");
    co_await edit(*index, "b", "2");
    co_await until([&] { return h.log_entries(kBoard) == 1 && h.log_entries(RoomId::index()) == 1; });
    // Folds the board although its user was never released, unlike an eviction, and the index
    // along with it.
    co_await stop_ws_server(h.host);
    EXPECT_EQ(co_await open_count(*h.rooms()), 0u);
    auto read = co_await board_state(h.host, kBoard.folder_id());
    EXPECT_FALSE(read);
    EXPECT_EQ(error_of(read), "WebSocket server not started");
    // A reader that copied the office before the stop cannot leave a room behind.
    auto late = co_await open_room(kBoard, h.rooms(), h.office, false);
    EXPECT_FALSE(late);
    EXPECT_EQ(co_await open_count(*h.rooms()), 0u);
    // Stopping again without a server must do no harm. Publishing the office afterwards lets rooms
    // open once more, and the board comes back from the snapshot written at the first stop.
    co_await stop_ws_server(h.host);
    co_await publish_served_office(h.host, std::make_shared<const ServedOffice>(h.office));
    auto reopened = co_await must_open(h, kBoard, false);
    EXPECT_EQ(co_await read_object(*reopened, "a"), "1");
  }());
  EXPECT_TRUE(h.has_snapshot(kBoard));
  EXPECT_TRUE(h.has_snapshot(RoomId::index()));
  EXPECT_EQ(h.log_entries(RoomId::index()), 0u);
}

TEST(Readers, BoardStateChecksTheId) {
  RoomHost h(quiet());
  h.run([&]() -> awaitable<void> {
    // Refused in turn for being empty, for having 65 characters, for a capital letter and for a
    // hyphen.
    for (const std::string& id : {std::string(), std::string(65, 'a'), std::string("Abc"), std::string("a-b")}) {
      auto state = co_await board_state(h.host, id);
      EXPECT_FALSE(state) << id;
      EXPECT_EQ(error_of(state), "not a folder id");
    }
    // The ids are checked before anything is opened, so the registry is still empty.
    EXPECT_EQ(co_await open_count(*h.rooms()), 0u);
    // 64 characters are still accepted, which puts the limit between 64 and 65. A board with
    // nothing stored counts as whole, not as missing.
    auto empty = co_await board_state(h.host, std::string(64, 'z'));
    EXPECT_TRUE(empty && empty->whole);
    auto index = co_await room_state(RoomId::index(), h.host);
    EXPECT_TRUE(index);
  }());
}

}  // namespace
}  // namespace tavrin_host
