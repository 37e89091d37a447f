/*
 * Tests the broadcast ring from both ends: what a receiver reads, what it is told when the ring
 * overtook it, and how waiting receivers wake. The first tests use try_recv on one thread, mostly
 * through drain, so their lag numbers are exact. Later ones run coroutines on a Runtime, where
 * timing varies and only sums, order or the final result are checked. Throughout, a receiver sees
 * just what is sent after it subscribed, and the end comes after the messages still held.
 */
#include "rt/broadcast.hpp"
#include "rt/cancel_token.hpp"
#include "rt/select.hpp"
#include "support/rt_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace tavrin_host::rt {
namespace {

using boost::asio::awaitable;

// What a receiver reads, in order: values, lags as -missed, the end as 0.
std::vector<long> drain(BroadcastReceiver<long>& rx) {
  std::vector<long> seen;
  // The loop ends in two ways: an empty try_recv means the receiver has caught up with a live
  // sender and adds nothing, while the end of the broadcast adds 0 and breaks. A trailing 0 in an
  // expected list therefore says that the sender is gone.
  while (auto item = rx.try_recv()) {
    if (auto* v = std::get_if<long>(&*item)) {
      seen.push_back(*v);
    } else if (auto* lag = std::get_if<Lagged>(&*item)) {
      seen.push_back(-static_cast<long>(lag->missed));
    } else {
      seen.push_back(0);
      break;
    }
  }
  return seen;
}

TEST(Broadcast, LagCountsAndResumeAtTheOldestHeld) {
  struct Case {
    std::size_t capacity;
    long sent;
    std::vector<long> expected;  // values 1..sent were sent; the sender is gone afterwards
  };
  // The lag is the number sent less the capacity. With capacity 4 and 10 sent, the ring holds 7 to
  // 10, so the reader gets -6 and then those four. Sending exactly the capacity loses nothing and
  // gives no lag entry.
  const std::vector<Case> cases = {
      {4, 3, {1, 2, 3, 0}},
      {4, 4, {1, 2, 3, 4, 0}},
      {4, 5, {-1, 2, 3, 4, 5, 0}},
      {4, 10, {-6, 7, 8, 9, 10, 0}},
      {1, 3, {-2, 3, 0}},
      // The ring grows while messages are held; capacities that are not a doubling of the first size.
      {6, 5, {1, 2, 3, 4, 5, 0}},
      {6, 9, {-3, 4, 5, 6, 7, 8, 9, 0}},
      {5, 12, {-7, 8, 9, 10, 11, 12, 0}},
      {1024, 1030, {-6}},  // checked further below
  };
  for (const auto& c : cases) {
    BroadcastSender<long> tx(c.capacity);
    auto rx = tx.subscribe();
    for (long v = 1; v <= c.sent; ++v) tx.send(v);
    { auto drop = std::move(tx); }
    auto seen = drain(rx);
    if (c.capacity == 1024) {
      // One lag entry, 1024 values and the final 0 make 1026 entries. The lag sits at index 0, so
      // value 7 is at index 1 and value 1030 at index 1024.
      ASSERT_EQ(seen.size(), 1024u + 2);
      EXPECT_EQ(seen.front(), -6);
      EXPECT_EQ(seen[1], 7);
      EXPECT_EQ(seen[1024], 1030);
      EXPECT_EQ(seen.back(), 0);
    } else {
      EXPECT_EQ(seen, c.expected) << "capacity " << c.capacity << ", sent " << c.sent;
    }
  }
}

TEST(Broadcast, LagInTheMiddleAndReceiversApart) {
  BroadcastSender<long> tx(3);
  auto early = tx.subscribe();
  tx.send(1);
  auto late = tx.subscribe();  // sees only what comes after it
  tx.send(2);
  EXPECT_EQ(drain(early), (std::vector<long>{1, 2}));
  for (long v = 3; v <= 8; ++v) tx.send(v);
  // The ring of 3 holds 6, 7 and 8. The early receiver had read up to 2 and lost 3 to 5, which is
  // 3 messages; the late one had read nothing since it joined after 1, so it lost 2 to 5, which is
  // 4. No 0 follows, as the sender still lives.
  EXPECT_EQ(drain(early), (std::vector<long>{-3, 6, 7, 8}));
  EXPECT_EQ(drain(late), (std::vector<long>{-4, 6, 7, 8}));
  tx.send(9);
  EXPECT_EQ(drain(late), (std::vector<long>{9}));
  EXPECT_EQ(tx.receiver_count(), 2u);
}

TEST(Broadcast, ReadingWhileTheRingGrowsKeepsOrder) {
  BroadcastSender<long> tx(10);
  auto rx = tx.subscribe();
  std::vector<long> seen;
  long next = 1;
  // Sends 3 and reads 2 per round, so held messages straddle every growth and then the wrap.
  for (int round = 0; round < 8; ++round) {
    // The backlog grows by one a round, so the eighth round starts with 7 unread and these sends
    // bring it to 10. That is just the capacity, which is why no lag may appear at any point.
    for (int i = 0; i < 3; ++i) tx.send(next++);
    for (int i = 0; i < 2; ++i) {
      auto item = rx.try_recv();
      ASSERT_TRUE(item.has_value());
      ASSERT_TRUE(std::holds_alternative<long>(*item));
      seen.push_back(std::get<long>(*item));
    }
  }
  for (long v : drain(rx)) seen.push_back(v);
  std::vector<long> expected;
  for (long v = 1; v < next; ++v) expected.push_back(v);
  EXPECT_EQ(seen, expected);
}

TEST(Broadcast, MessagesAreReleasedOnceEveryReceiverReadThem) {
  BroadcastSender<std::shared_ptr<int>> tx(8);
  auto msg = std::make_shared<int>(1);
  EXPECT_EQ(tx.send(msg), 0u);
  EXPECT_EQ(msg.use_count(), 1) << "no receiver: nothing held";
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  EXPECT_EQ(tx.send(msg), 2u);
  // Two references for two receivers: the caller's own and a single one held for both.
  EXPECT_EQ(msg.use_count(), 2);
  (void)a.try_recv();
  EXPECT_EQ(msg.use_count(), 2) << "b has not read it";
  auto item = b.try_recv();
  // The item that b read holds a reference itself, so it has to go before the count can show that
  // the ring let its copy go.
  item.reset();
  EXPECT_EQ(msg.use_count(), 1);
  tx.send(msg);
  { auto drop = std::move(a); }
  { auto drop = std::move(b); }
  EXPECT_EQ(msg.use_count(), 1) << "dropped receivers release what they had not read";
}

constexpr long kMessages = 30000;

TEST(Broadcast, ConcurrentReadersSeeEverythingInOrderOrCountTheLoss) {
  Runtime rt({.worker_threads = 8});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    BroadcastSender<long> tx(16);
    std::vector<TaskHandle<long>> readers;
    for (int i = 0; i < 6; ++i)
      readers.push_back(spawn(ex, [](BroadcastReceiver<long> rx) -> awaitable<long> {
        // The number of the last message either received or reported as missed. If it is 10 and a
        // lag of 5 arrives it becomes 15, and the next value must then be 16.
        long last = 0, accounted = 0;
        for (;;) {
          auto item = co_await rx.recv();
          if (auto* v = std::get_if<long>(&item)) {
            EXPECT_GT(*v, last);
            // What was skipped between two values must have been reported as a lag.
            EXPECT_EQ(*v, accounted + 1);
            last = *v;
            accounted = *v;
          } else if (auto* lag = std::get_if<Lagged>(&item)) {
            accounted += static_cast<long>(lag->missed);
          } else {
            co_return accounted;
          }
        }
      }(tx.subscribe())));
    // The sender is moved into the task so that it goes when the task ends; the readers finish
    // only once they see that end.
    auto sender = spawn(ex, [](BroadcastSender<long> tx) -> awaitable<void> {
      for (long v = 1; v <= kMessages; ++v) {
        tx.send(v);
        // A burst of 64 is four times the capacity of 16, so readers can be overtaken and the lag
        // path gets used.
        if (v % 64 == 0) co_await sleep(std::chrono::microseconds(0));
      }
    }(std::move(tx)));
    (void)co_await sender.join();
    for (auto& r : readers) EXPECT_EQ((co_await r.join()).value(), kMessages);
  }());
}

TEST(Broadcast, CancelledRecvConsumesNothing) {
  Runtime rt({.worker_threads = 4});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    BroadcastSender<long> tx(4);
    auto rx = tx.subscribe();
    CancelToken token;
    auto t = spawn(ex, [](BroadcastReceiver<long>& rx, CancelToken token) -> awaitable<std::size_t> {
      auto r = co_await select(token.wait(), rx.recv());
      co_return r.index();
    }(rx, token));
    co_await sleep(std::chrono::milliseconds(2));
    token.cancel();
    // Index 0 is the token's branch of the select, so the recv lost. The receiver was lent by
    // reference and is free to use again after this join.
    EXPECT_EQ((co_await t.join()).value(), 0u);
    tx.send(5);
    auto item = co_await rx.recv();
    EXPECT_EQ(std::get<long>(item), 5);

    // The token-aware form: a fired token with nothing to read.
    auto r = co_await rx.recv_or_cancel(token);
    EXPECT_TRUE(std::holds_alternative<Cancelled>(r));
    tx.send(6);
    // The first token stays fired and could end the wait by itself; with a fresh one only the
    // message can.
    CancelToken fresh;
    r = co_await rx.recv_or_cancel(fresh);
    EXPECT_EQ(std::get<long>(r), 6);
  }());
}

TEST(Broadcast, ParkedReceiversWakeOnSendAndOnClose) {
  Runtime rt({.worker_threads = 4});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    // Kept in an optional so that reset() can destroy the sender, and so close the broadcast,
    // while both readers are still running.
    std::optional<BroadcastSender<long>> tx(std::in_place, 4);
    CancelToken never;
    auto reader = [](BroadcastReceiver<long> rx, CancelToken never) -> awaitable<std::vector<long>> {
      std::vector<long> got;
      for (;;) {
        auto r = co_await rx.recv_or_cancel(never);
        if (auto* v = std::get_if<long>(&r)) {
          got.push_back(*v);
        } else {
          EXPECT_TRUE(std::holds_alternative<Closed>(r));
          co_return got;
        }
      }
    };
    auto a = spawn(ex, reader(tx->subscribe(), never));
    auto b = spawn(ex, reader(tx->subscribe(), never));
    co_await sleep(std::chrono::milliseconds(2));
    tx->send(1);
    co_await sleep(std::chrono::milliseconds(1));
    // Followed at once by the close, so a reader that is slow to wake must still get 2 before it
    // is told Closed.
    tx->send(2);
    tx.reset();
    const std::vector<long> both{1, 2};
    auto got_a = co_await a.join();
    auto got_b = co_await b.join();
    EXPECT_EQ(got_a.value(), both);
    EXPECT_EQ(got_b.value(), both);
  }());
}

// A waiter its owner keeps: it is parked only while nothing is there to read, gets each message
// once, and taken out again it neither receives nor consumes what comes later.
TEST(Broadcast, AnOwnedWaiterParksOnlyWhenCaughtUp) {
  struct Kept : BroadcastReceiver<long>::Waiter {
    std::vector<long> got;
    int closed = 0;
    void deliver(long v) override { got.push_back(v); }
    void close() override { ++closed; }
  };
  std::optional<BroadcastSender<long>> tx(std::in_place, 4);
  BroadcastReceiver<long> rx = tx->subscribe();
  auto kept = std::make_shared<Kept>();

  tx->send(1);
  EXPECT_FALSE(rx.park(kept)) << "parked with a message waiting";
  EXPECT_EQ(std::get<long>(*rx.try_recv()), 1);

  ASSERT_TRUE(rx.park(kept));
  tx->send(2);
  tx->send(3);
  EXPECT_EQ(kept->got, std::vector<long>{2}) << "a parked waiter gets the next message, once";
  EXPECT_FALSE(rx.unpark(*kept)) << "a delivered waiter is no longer parked";
  // Delivery to the waiter counted as this receiver's read of 2, so the next one it reads itself
  // is 3.
  EXPECT_EQ(std::get<long>(*rx.try_recv()), 3);

  ASSERT_TRUE(rx.park(kept));
  EXPECT_TRUE(rx.unpark(*kept));
  tx->send(4);
  EXPECT_EQ(kept->got, std::vector<long>{2}) << "an unparked waiter still received";
  EXPECT_EQ(std::get<long>(*rx.try_recv()), 4) << "the message went to the unparked waiter";

  ASSERT_TRUE(rx.park(kept));
  tx.reset();
  EXPECT_EQ(kept->closed, 1);
  EXPECT_TRUE(std::holds_alternative<Closed>(*rx.try_recv()));
  EXPECT_FALSE(rx.park(kept)) << "parked on a closed broadcast";
}

}  // namespace
}  // namespace tavrin_host::rt
