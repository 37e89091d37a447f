// The persistence observer under bursts: every update reaches the log although a room's appends
// share pool jobs, and the snapshot it re-arms by moving a deadline still folds after the last one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "rooms/room_eviction.hpp"
#include "rooms/room_snapshot.hpp"
#include "rooms/rooms.hpp"
#include "rt/sleep.hpp"
#include "support/room_host.hpp"
#include "support/rt_support.hpp"

#include <ycrdt/doc.hpp>

namespace tavrin_host {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using rt::testing::until;
using tavrin_test::RoomHost;
using tavrin_test::edit;
using tavrin_test::object_in;

const RoomId kBoard = RoomId::board("b7urst0000");
constexpr int kBurst = 300;

// The room's store is one snapshot, in which objects[key] is `value`, and no log.
bool folded_alone(RoomHost& h, const std::string& key, const std::string& value) {
  if (h.log_entries(kBoard) != 0) return false;
  for (const auto& [k, v] : h.entries(kBoard)) {
    if (k.ends_with("|snapshot")) return object_in(std::vector<std::uint8_t>(v.begin(), v.end()), key) == value;
  }
  return false;
}

awaitable<std::shared_ptr<Room>> must_open(RoomHost& h, bool user) {
  auto room = co_await open_room(kBoard, h.rooms(), h.office, user);
  EXPECT_TRUE(room) << (room ? "" : room.error().text());
  co_return room ? *room : nullptr;
}

TEST(RoomWrites, EveryUpdateOfABurstIsLoggedAndReplays) {
  RoomHost h(RoomConfig{.snapshot_delay = std::chrono::hours(24), .eviction_delay = std::chrono::hours(24)});
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, true);
    for (int i = 0; i < kBurst; ++i) co_await edit(*room, "k" + std::to_string(i), std::to_string(i));
    co_await until([&] { return h.log_entries(kBoard) == kBurst; });
    EXPECT_EQ(room->store->failed_writes.load(), 0u);
  }());
  EXPECT_FALSE(h.has_snapshot(kBoard));
  // The log alone rebuilds the document, whatever order its keys put the entries in.
  ycrdt::Doc replayed;
  for (const auto& [key, value] : h.entries(kBoard)) {
    EXPECT_TRUE(replayed.apply_update_v1(std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size())));
  }
  auto objects = replayed.get_map("objects");
  for (int i = 0; i < kBurst; ++i) {
    auto value = objects.get("k" + std::to_string(i));
    const auto* any = value ? std::get_if<ycrdt::Any>(&*value) : nullptr;
    ASSERT_TRUE(any != nullptr && any->is_string()) << i;
    EXPECT_EQ(any->as_string(), std::to_string(i));
  }
}

TEST(RoomWrites, TheSnapshotOfABurstHoldsItsLastUpdate) {
  // Short enough that folds fall inside the burst too; each later update must arm the next one.
  RoomHost h(RoomConfig{.snapshot_delay = 2ms, .eviction_delay = std::chrono::hours(24)});
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, true);
    for (int i = 0; i < kBurst; ++i) co_await edit(*room, "last", std::to_string(i));
    co_await until([&] { return folded_alone(h, "last", std::to_string(kBurst - 1)); },
                   "a snapshot with the burst's last update and an empty log");
  }());
}

TEST(RoomWrites, AnAppendThatLandsAfterTheFoldListedTheLogGetsAFoldOfItsOwn) {
  // A room's appends and folds take turns on the databases' thread. While the first append is
  // held, a second update queues and arms a fold, whose job goes in before the second append's:
  // the snapshot holds that update while its log entry lands after the listing, and a later fold
  // must take it out.
  RoomHost h(RoomConfig{.snapshot_delay = 5ms, .eviction_delay = std::chrono::hours(24)});
  std::atomic<int> appends{0};
  std::atomic<bool> queuing{false};
  std::atomic<bool> listed{false};
  std::atomic<bool> listed_first{false};
  h.faults->fold_queuing = [&](DocStore&) { queuing = true; };
  h.faults->fold_listed = [&](DocStore&) { listed = true; };
  h.faults->appending = [&](DocStore&) {
    if (appends.fetch_add(1) == 0) {
      const auto limit = std::chrono::steady_clock::now() + 10s;
      while (!queuing && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
      EXPECT_TRUE(queuing) << "no fold was armed while the first append was held";
      std::this_thread::sleep_for(20ms);  // the fold's job goes in right after the hook
    } else if (appends.load() == 2) {
      listed_first = listed.load();
    }
  };
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, true);
    co_await edit(*room, "first", "held");
    co_await until([&] { return appends.load() == 1; }, "the first append");
    co_await edit(*room, "last", "held");
    co_await until([&] { return folded_alone(h, "last", "held"); }, "a fold after the late append", 10s);
  }());
  EXPECT_TRUE(listed_first) << "the second append went in before the fold listed the log";
}

// Writes go through again after one failed, so the room folds at once: an update whose snapshot
// request reaches the room lock after that fold's must neither drop it nor put it off.
TEST(RoomWrites, TheFoldAfterWritesGoThroughAgainTakesInLaterUpdates) {
  RoomHost h(RoomConfig{.snapshot_delay = std::chrono::hours(24), .eviction_delay = std::chrono::hours(24)});
  std::atomic<bool> in_append{false};
  std::atomic<bool> release{false};
  std::atomic<bool> hold_next{false};
  h.faults->appending = [&](DocStore&) {
    if (!hold_next.exchange(false)) return;
    in_append = true;
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!release && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  };
  h.run([&]() -> awaitable<void> {
    auto room = co_await must_open(h, true);
    h.faults->appends = 1;
    co_await edit(*room, "a", "lost on disk");
    co_await until([&] { return room->store->failed_writes.load() == 1; }, "the failed append");

    hold_next = true;
    co_await edit(*room, "b", "through");
    co_await until([&] { return in_append.load(); }, "the append that goes through");
    co_await rt::sleep(20ms);  // b's own snapshot request has armed its timer
    {
      // The room lock keeps the fold from starting while a later update's request queues behind it.
      auto guard = co_await room->lock.lock();
      release = true;
      co_await until([&] { return h.log_entries(kBoard) == 1; }, "b in the log");
      co_await rt::sleep(20ms);
      co_await edit(*room, "c", "meanwhile");
      co_await rt::sleep(20ms);
    }
    co_await until([&] { return room->store->failed_writes.load() == 0 && !h.degraded(); },
                   "the fold after writes went through again", 10s);
  }());
  std::string snapshot;
  for (const auto& [key, stored] : h.entries(kBoard)) {
    if (key.ends_with("|snapshot")) snapshot = stored;
  }
  const std::vector<std::uint8_t> bytes(snapshot.begin(), snapshot.end());
  EXPECT_EQ(object_in(bytes, "a"), "lost on disk");
  EXPECT_EQ(object_in(bytes, "b"), "through");
}

}  // namespace
}  // namespace tavrin_host
