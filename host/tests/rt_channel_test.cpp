/*
 * Tests the bounded channel that senders and receivers share by copying their handles: nothing is
 * lost or doubled, order holds, and waits end properly when one side goes or a token fires. Most
 * tests run coroutines on several workers and judge the outcome by a sum or by the next message
 * received. The channel ends for receivers when the last sender handle is gone, and for senders
 * when the last receiver handle is gone, so each test takes care which handles it copies, moves or
 * drops.
 */
#include "rt/cancel_token.hpp"
#include "rt/channel.hpp"
#include "rt/select.hpp"
#include "support/rt_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace tavrin_host::rt {
namespace {

using boost::asio::awaitable;
using testing::until;

TEST(Channel, ManySendersAndReceiversOnATinyChannelLoseNothing) {
  Runtime rt({.worker_threads = 8});
  constexpr int kSenders = 8, kReceivers = 4, kEach = 1500;
  // Capacities far below the number of senders keep most sends waiting for room, which is where
  // messages could get lost.
  for (std::size_t capacity : {1u, 3u}) {
    auto sum = block_on(rt.executor(), [&]() -> awaitable<std::int64_t> {
      auto ex = co_await boost::asio::this_coro::executor;
      auto [tx, rx] = make_channel<int>(capacity);
      std::vector<TaskHandle<std::int64_t>> receivers;
      for (int r = 0; r < kReceivers; ++r)
        receivers.push_back(spawn(ex, [](Receiver<int> rx) -> awaitable<std::int64_t> {
          std::int64_t s = 0;
          while (auto v = co_await rx.recv()) s += *v;
          co_return s;
        }(rx)));
      for (int i = 0; i < kSenders; ++i)
        spawn(ex, [](Sender<int> tx, int base) -> awaitable<void> {
          for (int k = 1; k <= kEach; ++k) {
            // Mix waiting and non-waiting sends.
            if (k % 3 == 0 && tx.try_send(base + k) == TrySend::sent) continue;
            // Also reached when try_send did not take the value: the same number is then sent by
            // waiting, so each number goes in once.
            EXPECT_TRUE(co_await tx.send(base + k));
          }
        }(tx, i * kEach));
      { auto drop = std::move(tx); }
      { auto drop = std::move(rx); }
      std::int64_t total = 0;
      // These joins can finish only because the original tx was dropped above. A receiver loops
      // until the last sender handle is gone, and one kept here would hold the channel open for
      // good.
      for (auto& h : receivers) total += (co_await h.join()).value();
      co_return total;
    }());
    // Sender i sends i * 1500 + 1 to i * 1500 + 1500, so together the eight cover 1 to 12000 once
    // each, and the sum must be 12000 * 12001 / 2 = 72006000.
    std::int64_t n = std::int64_t{kSenders} * kEach;
    EXPECT_EQ(sum, n * (n + 1) / 2) << "capacity " << capacity;
  }
}

TEST(Channel, EndsAndFailures) {
  Runtime rt({.worker_threads = 2});
  block_on(rt.executor(), []() -> awaitable<void> {
    {  // the last sender gone: buffered messages first, then the end
      auto [tx, rx] = make_channel<int>(4);
      EXPECT_EQ(tx.try_send(1), TrySend::sent);
      auto tx2 = tx;
      { auto drop = std::move(tx); }
      // The copy alone keeps the channel open after the first handle went.
      EXPECT_EQ(tx2.try_send(2), TrySend::sent);
      { auto drop = std::move(tx2); }
      EXPECT_EQ(co_await rx.recv(), 1);
      EXPECT_EQ(co_await rx.recv(), 2);
      EXPECT_EQ(co_await rx.recv(), std::nullopt);
      EXPECT_TRUE(rx.is_finished());
    }
    {  // the receiver gone: sends fail, also a send that was waiting for room
      auto [tx, rx] = make_channel<int>(1);
      EXPECT_TRUE(co_await tx.send(1));
      EXPECT_EQ(tx.try_send(2), TrySend::full);
      auto ex = co_await boost::asio::this_coro::executor;
      auto waiting = spawn(ex, [](Sender<int> tx) -> awaitable<bool> { co_return co_await tx.send(2); }(tx));
      co_await until([&] { return !waiting.is_finished() && tx.try_send(3) == TrySend::full; });
      { auto drop = std::move(rx); }
      // The send that was waiting for room ends with false once the receiver is gone, rather than
      // waiting on.
      EXPECT_FALSE((co_await waiting.join()).value());
      EXPECT_FALSE(co_await tx.send(4));
      EXPECT_EQ(tx.try_send(5), TrySend::closed);
      EXPECT_TRUE(tx.is_closed());
    }
    {  // close(): sends refused, buffered messages still delivered
      auto [tx, rx] = make_channel<int>(2);
      EXPECT_TRUE(co_await tx.send(7));
      rx.close();
      EXPECT_FALSE(co_await tx.send(8));
      EXPECT_EQ(co_await rx.recv(), 7);
      EXPECT_EQ(co_await rx.recv(), std::nullopt);
    }
  }());
}

TEST(Channel, FifoAcrossWaitingSenders) {
  Runtime rt({.worker_threads = 4});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto [tx, rx] = make_channel<int>(1);
    EXPECT_TRUE(co_await tx.send(0));
    // Plain callbacks: each send is parked before the call returns, so they queue in order.
    std::atomic<int> done{0};
    // The 0 fills the only slot, so 1 to 5 all wait. Each recv frees the slot for the sender at
    // the head of the queue, and the numbers must come out as 0 to 5.
    for (int i = 1; i <= 5; ++i)
      tx.send(i, [&done](boost::system::error_code ec, bool ok) {
        EXPECT_FALSE(ec);
        EXPECT_TRUE(ok);
        ++done;
      });
    for (int i = 0; i <= 5; ++i) EXPECT_EQ(co_await rx.recv(), i);
    // The callbacks write to done by reference, so this frame must not end before all five have
    // run.
    co_await until([&] { return done == 5; });
  }());
}

TEST(Channel, CancelledWaitsLeaveNoTrace) {
  Runtime rt({.worker_threads = 4});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    {  // a parked recv lost to a token: the next message goes to the next recv
      auto [tx, rx] = make_channel<int>(2);
      CancelToken token;
      auto t = spawn(ex, [](Receiver<int> rx, CancelToken token) -> awaitable<std::size_t> {
        auto r = co_await select(token.wait(), rx.recv());
        co_return r.index();
      }(rx, token));
      co_await sleep(std::chrono::milliseconds(2));
      token.cancel();
      EXPECT_EQ((co_await t.join()).value(), 0u);
      EXPECT_TRUE(co_await tx.send(1));
      EXPECT_TRUE(co_await tx.send(2));
      // Had the cancelled recv kept its place in the queue, it would have taken the 1 and this
      // recv would get 2.
      EXPECT_EQ(co_await rx.recv(), 1);
      EXPECT_EQ(co_await rx.recv(), 2);
    }
    {  // a parked send that is cancelled puts nothing in the channel
      auto [tx, rx] = make_channel<int>(1);
      EXPECT_TRUE(co_await tx.send(1));
      CancelToken token;
      auto t = spawn(ex, [](Sender<int> tx, CancelToken token) -> awaitable<std::size_t> {
        auto r = co_await select(token.wait(), tx.send(99));
        co_return r.index();
      }(tx, token));
      co_await sleep(std::chrono::milliseconds(2));
      token.cancel();
      EXPECT_EQ((co_await t.join()).value(), 0u);
      EXPECT_EQ(co_await rx.recv(), 1);
      // Reading the 1 freed the slot. If the cancelled send were still queued, its 99 would have
      // moved in and show up here.
      EXPECT_EQ(rx.try_recv(), std::nullopt);
      EXPECT_TRUE(co_await tx.send(2));
      EXPECT_EQ(co_await rx.recv(), 2);
    }
  }());
}

// A consumer that selects between a token and the channel, while tokens fire all the time:
// every message is received exactly once, by this consumer or by the one after it.
TEST(Channel, RecvOrCancelNeverDropsAMessageUnderFire) {
  Runtime rt({.worker_threads = 8});
  constexpr int kMessages = 5000;
  auto [received, total] = block_on(rt.executor(), []() -> awaitable<std::pair<int, std::int64_t>> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [tx, rx] = make_channel<int>(2);
    // The producer owns the only sender, so its end closes the channel and lets the consumer loop
    // below stop.
    auto producer = spawn(ex, [](Sender<int> tx) -> awaitable<void> {
      for (int k = 1; k <= kMessages; ++k) EXPECT_TRUE(co_await tx.send(k));
    }(std::move(tx)));
    int count = 0;
    std::int64_t sum = 0;
    int cancelled = 0;
    bool open = true;
    while (open) {
      // A fired token stays fired, so each round needs a new one. The inner loop keeps receiving
      // with it until it fires or the channel ends.
      CancelToken token;
      // The canceller races with the receive.
      spawn(ex, [](CancelToken t) -> awaitable<void> {
        t.cancel();
        co_return;
      }(token));
      for (;;) {
        auto r = co_await rx.recv_or_cancel(token);
        if (auto* v = std::get_if<int>(&r)) {
          ++count;
          sum += *v;
        } else if (std::holds_alternative<Closed>(r)) {
          open = false;
          break;
        } else {
          ++cancelled;
          break;
        }
      }
    }
    (void)co_await producer.join();
    // Without a single cancelled wait the race would not have been tried at all, and the counts
    // below would prove little.
    EXPECT_GT(cancelled, 0);
    co_return std::pair{count, sum};
  }());
  EXPECT_EQ(received, kMessages);
  EXPECT_EQ(total, std::int64_t{kMessages} * (kMessages + 1) / 2);
}

TEST(Channel, RecvOrCancelPicksBothWaysWhenBothAreReady) {
  Runtime rt({.worker_threads = 2});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto [tx, rx] = make_channel<int>(1);
    CancelToken token;
    token.cancel();
    int messages = 0, cancels = 0;
    // With both sides ready the choice is not fixed, so single rounds cannot be checked; over 200
    // rounds each side has to win at least once.
    for (int i = 0; i < 200; ++i) {
      // The result is ignored on purpose: after a round won by the token the old message still
      // fills the single slot and this send is refused. Either way a message is ready for the next
      // line.
      tx.try_send(i);
      auto r = co_await rx.recv_or_cancel(token);
      if (std::holds_alternative<int>(r)) {
        ++messages;
      } else {
        EXPECT_TRUE(std::holds_alternative<Cancelled>(r));
        ++cancels;
      }
    }
    EXPECT_GT(messages, 0);
    EXPECT_GT(cancels, 0);
  }());
}

}  // namespace
}  // namespace tavrin_host::rt
