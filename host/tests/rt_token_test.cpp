/*
 * Runs cancellation tokens, a task tracker and a watch under real threads and coroutines. Apart
 * from the first two tests, each builds a Runtime and passes block_on a coroutine, so the checks
 * run on the pool while the test thread waits. Copies of a token or a tracker share one state,
 * which is why they can be handed to tasks by value. Short sleeps give spawned coroutines time to
 * reach their wait before the test fires the event they wait for.
 */
#include "rt/cancel_token.hpp"
#include "rt/select.hpp"
#include "rt/task_tracker.hpp"
#include "rt/watch.hpp"
#include "support/rt_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tavrin_host::rt {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using testing::until;

TEST(CancelToken, TreeCancellationFlowsDownOnly) {
  // root -> a -> a1, root -> b; cancel one node, see who is cancelled.
  struct Case {
    const char* cancel;
    std::vector<bool> expected;  // root, a, a1, b
  };
  const std::vector<Case> cases = {
      {"root", {true, true, true, true}},
      {"a", {false, true, true, false}},
      {"a1", {false, false, true, false}},
      {"b", {false, false, false, true}},
  };
  for (const auto& c : cases) {
    CancelToken root;
    auto a = root.child();
    auto a1 = a.child();
    auto b = root.child();
    // The vector holds copies, so cancelling all[i] also shows that a copy acts on the same node
    // of the tree. For "a", all[1].cancel() must give false, true, true, false.
    std::vector<CancelToken> all = {root, a, a1, b};
    const char* names[] = {"root", "a", "a1", "b"};
    for (int i = 0; i < 4; ++i)
      if (std::string(names[i]) == c.cancel) all[i].cancel();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(all[i].is_cancelled(), c.expected[i]) << "cancel " << c.cancel << ", " << names[i];
  }
  CancelToken root;
  root.cancel();
  EXPECT_TRUE(root.child().is_cancelled()) << "a child of a cancelled token starts cancelled";
  EXPECT_TRUE(root.child().child().is_cancelled());
  auto copy = root;
  EXPECT_TRUE(copy.is_cancelled());
}

TEST(CancelToken, ChildrenMadeWhileTheParentIsCancelledEndCancelled) {
  // Repeated because the cancel lands at a different point among the 800 creations (4 threads of
  // 200) each time.
  for (int round = 0; round < 50; ++round) {
    CancelToken root;
    std::vector<CancelToken> made[4];
    std::vector<std::thread> threads;
    for (auto& list : made)
      threads.emplace_back([&root, &list] {
        // The middle token is a temporary that is dropped at once, yet the cancel still has to
        // reach the grandchild through it.
        for (int i = 0; i < 200; ++i) list.push_back(root.child().child());
      });
    // Tokens made before this call are cancelled by propagation, later ones start cancelled. One
    // that falls between the two would stay uncancelled.
    root.cancel();
    // Each thread fills its own list without a lock, so the lists may be read only after the
    // joins.
    for (auto& t : threads) t.join();
    for (auto& list : made)
      for (auto& token : list) ASSERT_TRUE(token.is_cancelled());
  }
}

TEST(CancelToken, WaitersWakeAndCallbacksRunOnce) {
  Runtime rt({.worker_threads = 4});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    CancelToken root;
    auto leaf = root.child().child();
    std::vector<TaskHandle<void>> waiters;
    for (int i = 0; i < 10; ++i) waiters.push_back(spawn(ex, leaf.wait()));
    std::atomic<int> calls{0};
    auto reg = leaf.on_cancel([&calls] { ++calls; });
    EXPECT_TRUE(reg.has_value());
    {
      // Adding 100 makes a wrongly run callback stand out: the total would be 101 instead of 1.
      auto gone = leaf.on_cancel([&calls] { calls += 100; });
    }  // unregistered: never runs
    co_await sleep(1ms);
    root.cancel();
    // Cancelling again must not run the callback a second time.
    root.cancel();
    for (auto& w : waiters) EXPECT_TRUE((co_await w.join()).is_finished());
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(leaf.on_cancel([] {}).has_value()) << "too late: already cancelled";
    co_await leaf.wait();  // at once
  }());
}

TEST(CancelToken, LostWaitLeavesTheTokenUsable) {
  Runtime rt({.worker_threads = 2});
  block_on(rt.executor(), []() -> awaitable<void> {
    CancelToken token;
    // The token is not cancelled yet, so the sleep (index 1) wins and select drops a pending token
    // wait 100 times.
    for (int i = 0; i < 100; ++i) {
      auto r = co_await select(token.wait(), sleep(0ms));
      EXPECT_EQ(r.index(), 1u);
    }
    token.cancel();
    // After those dropped waits the token still has to win, as index 0, against a sleep of an
    // hour.
    auto r = co_await select(token.wait(), sleep(1h));
    EXPECT_EQ(r.index(), 0u);
  }());
}

TEST(TaskTracker, WaitsForEveryTaskAlsoThoseAddedAfterClose) {
  Runtime rt({.worker_threads = 4});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    TaskTracker tracker;
    tracker.close();
    co_await tracker.wait();  // closed and empty: at once

    TaskTracker t2;
    CancelToken stop;
    std::atomic<int> ended{0};
    auto body = [](CancelToken stop, std::atomic<int>& ended) -> awaitable<void> {
      co_await stop.wait();
      ++ended;
    };
    for (int i = 0; i < 5; ++i) t2.spawn(ex, body(stop, ended));
    EXPECT_EQ(t2.size(), 5u);
    // This wait starts before close, with five tasks parked on the stop token. It needs both the
    // close and a count of zero to finish.
    auto waiter = spawn(ex, t2.wait());
    t2.close();
    t2.spawn(ex, body(stop, ended));  // still counted
    EXPECT_EQ(t2.size(), 6u);
    co_await sleep(1ms);
    EXPECT_FALSE(waiter.is_finished());
    stop.cancel();
    (void)co_await waiter.join();
    EXPECT_EQ(ended.load(), 6);
    EXPECT_EQ(t2.size(), 0u);
  }());
}

TEST(TaskTracker, ConcurrentAddsCloseAndWait) {
  Runtime rt({.worker_threads = 8});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    for (int round = 0; round < 50; ++round) {
      TaskTracker tracker;
      // Each started is raised before its spawn and each ended comes last in its body, so both
      // reach 4 * 20 * 2 = 160 if wait misses no task.
      std::atomic<int> started{0}, ended{0};
      // Spawners keep adding tasks (each spawning one more) while the tracker closes.
      std::vector<TaskHandle<void>> spawners;
      for (int s = 0; s < 4; ++s)
        spawners.push_back(spawn(ex, [](TaskTracker tracker, std::atomic<int>& started, std::atomic<int>& ended) -> awaitable<void> {
          auto ex = co_await boost::asio::this_coro::executor;
          for (int i = 0; i < 20; ++i) {
            ++started;
            // State is passed as parameters, not captures: parameters are kept in the coroutine
            // frame, while captures would die with the temporary lambda before the body runs.
            tracker.spawn(ex, [](TaskTracker tracker, std::atomic<int>& started, std::atomic<int>& ended) -> awaitable<void> {
              co_await sleep(0ms);
              ++started;
              // The inner task is added while the outer one still counts, so the tracker cannot
              // look empty between the two.
              tracker.spawn(co_await boost::asio::this_coro::executor, [](std::atomic<int>& ended) -> awaitable<void> {
                ++ended;
                co_return;
              }(ended));
              ++ended;
            }(tracker, started, ended));
            if (i % 5 == 0) co_await sleep(0ms);
          }
        }(tracker, started, ended)));
      // Odd rounds close almost at once and even rounds a little later, which varies how many
      // tasks are added after the close.
      co_await sleep(round % 2 ? 0ms : 1ms);
      tracker.close();
      // Join the spawners first: a closed tracker may be empty for a moment while they are still
      // adding, and wait could then return too early.
      for (auto& s : spawners) (void)co_await s.join();
      co_await tracker.wait();
      EXPECT_EQ(started.load(), ended.load()) << "round " << round;
      EXPECT_EQ(tracker.size(), 0u);
    }
  }());
}

TEST(Watch, ChangesClosesAndCancels) {
  Runtime rt({.worker_threads = 4});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    // Held in an optional so that reset() can destroy the watch while its receivers live on.
    std::optional<Watch<int>> watch(std::in_place, 1);
    auto rx = watch->subscribe();
    EXPECT_EQ(rx.get(), 1);
    watch->set(2);
    watch->set(3);
    EXPECT_TRUE(co_await rx.changed()) << "changes since the last look, at once";
    EXPECT_EQ(rx.get(), 3);

    // A lost wait marks nothing seen.
    auto r = co_await select(rx.changed(), sleep(0ms));
    EXPECT_EQ(r.index(), 1u);
    // A new receiver counts the current value as seen, so this one waits for the 4 and does not
    // return at once with 3.
    auto waiter = spawn(ex, [](WatchReceiver<int> rx) -> awaitable<int> {
      EXPECT_TRUE(co_await rx.changed());
      co_return rx.get();
    }(watch->subscribe()));
    co_await sleep(1ms);
    watch->set(4);
    EXPECT_EQ((co_await waiter.join()).value(), 4);
    // The lost wait above left rx at 3, so the 4 still counts as a change. After this nothing is
    // unseen, and the reset makes the next call return false.
    EXPECT_TRUE(co_await rx.changed());
    watch.reset();
    EXPECT_FALSE(co_await rx.changed()) << "the watch is gone";
  }());
}

}  // namespace
}  // namespace tavrin_host::rt
