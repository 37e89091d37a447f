#include "rt/blocking.hpp"
#include "rt/cancel_token.hpp"
#include "rt/lanes.hpp"
#include "rt/runtime.hpp"
#include "rt/select.hpp"
#include "rt/task.hpp"

#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavrin_host::rt {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

TEST(Runtime, BlockOnGivesTheValueOrRethrows) {
  Runtime rt({.worker_threads = 2});
  EXPECT_EQ(block_on(rt.executor(), []() -> awaitable<int> { co_return 5; }()), 5);
  EXPECT_THROW(block_on(rt.executor(), []() -> awaitable<void> {
                 throw std::logic_error("no");
                 co_return;
               }()),
               std::logic_error);
  EXPECT_FALSE(rt.on_worker_thread());
}

TEST(Runtime, TasksRunInParallelAcrossWorkers) {
  Runtime rt({.worker_threads = 4});
  // Two tasks that can only finish together: each waits on a plain thread-level flag the
  // other sets, which needs two workers at once.
  std::atomic<int> arrived{0};
  auto meet = [](std::atomic<int>& arrived) -> awaitable<bool> {
    ++arrived;
    while (arrived < 2) std::this_thread::yield();
    co_return true;
  };
  auto a = spawn(rt.executor(), meet(arrived));
  auto b = block_on(rt.executor(), [&]() -> awaitable<bool> {
    // Spawned from a task: it gets a strand of its own, not this task's.
    auto inner = spawn(co_await boost::asio::this_coro::executor, meet(arrived));
    auto outcome = co_await inner.join();
    co_return outcome.value();
  }());
  EXPECT_TRUE(b);
  EXPECT_TRUE(block_on(rt.executor(), a.join()).value());
}

// Work on a lane strand stays on that lane's one thread, whatever it waits for (a timer, the
// blocking pool); strands taken in turn spread over the lanes; a lane reaches the runtime's pool.
TEST(Runtime, LaneStrandsKeepTheirWorkOnOneThreadAndReachThePool) {
  Runtime rt({.worker_threads = 2, .blocking_threads = 2, .lanes = 2});
  std::mutex mutex;
  std::vector<std::set<std::thread::id>> seen(4);
  std::set<std::thread::id> pool_threads;
  auto work = [&](std::size_t i) -> awaitable<void> {
    for (int step = 0; step < 20; ++step) {
      {
        std::lock_guard lock(mutex);
        seen[i].insert(std::this_thread::get_id());
      }
      if (step % 2 == 0) {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1ms);
        co_await timer.async_wait(boost::asio::use_awaitable);
      } else {
        auto on_pool = co_await run_blocking([] { return std::this_thread::get_id(); });
        std::lock_guard lock(mutex);
        pool_threads.insert(on_pool.value());
      }
    }
  };
  std::vector<TaskHandle<void>> tasks;
  for (std::size_t i = 0; i < seen.size(); ++i) tasks.push_back(spawn_on_strand(lane_strand(rt.executor()), work(i)));
  for (auto& t : tasks) EXPECT_TRUE(block_on(rt.executor(), t.join()).is_finished());
  std::set<std::thread::id> lanes;
  for (const auto& ids : seen) {
    EXPECT_EQ(ids.size(), 1u) << "a lane strand's work moved between threads";
    lanes.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(lanes.size(), 2u);
  EXPECT_FALSE(pool_threads.empty());
  for (auto id : pool_threads) EXPECT_FALSE(lanes.contains(id));
}

// A runtime that goes while lanes still hold waits (a timer far away) shuts down cleanly.
TEST(Runtime, GoesWithWorkLeftOnItsLanes) {
  std::atomic<bool> started{false};
  {
    Runtime rt({.worker_threads = 1, .lanes = 2});
    spawn_on_strand(lane_strand(rt.executor()), [](std::atomic<bool>& started) -> awaitable<void> {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1h);
      started = true;
      co_await timer.async_wait(boost::asio::use_awaitable);
    }(started));
    while (!started) std::this_thread::yield();
  }
  SUCCEED();
}

// Waits left at the end hold strands of other contexts: a wait on the shared io_context holds a
// lane's strand, a wait on a lane the shared context's and the other lane's. Whichever context
// goes first, the strands its abandoned waits release must still find their own contexts.
TEST(Runtime, AbandonedWaitsReleaseStrandsOfOtherContexts) {
  std::atomic<int> started{0};
  {
    Runtime rt({.worker_threads = 1, .lanes = 2});
    auto park = [](std::atomic<int>& started, std::vector<Strand> held) -> awaitable<void> {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1h);
      ++started;
      co_await timer.async_wait(boost::asio::use_awaitable);
      held.clear();
    };
    Strand first = lane_strand(rt.executor());
    Strand second = lane_strand(rt.executor());
    Strand shared = new_strand(rt.executor());
    spawn_on_strand(shared, park(started, {first, lane_strand(rt.executor())}));
    spawn_on_strand(first, park(started, {shared, second, new_strand(rt.executor())}));
    spawn_on_strand(second, park(started, {first, new_strand(rt.executor())}));
    // A finished blocking job's completion, queued on a lane that no longer runs.
    spawn_on_strand(second, [](std::atomic<int>& started, Strand other) -> awaitable<void> {
      ++started;
      co_await run_blocking([] { std::this_thread::sleep_for(50ms); });
      (void)other;
    }(started, shared));
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (started < 4) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the parked tasks never started";
      std::this_thread::yield();
    }
    rt.stop();
  }
  SUCCEED();
}

TEST(Runtime, StopFromATaskThenJoin) {
  Runtime rt({.worker_threads = 2});
  std::atomic<bool> stopped{false};
  spawn(rt.executor(), [](Runtime& rt, std::atomic<bool>& stopped) -> awaitable<void> {
    rt.stop();
    stopped = true;
    co_return;
  }(rt, stopped));
  rt.join();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(rt.context().stopped());
}

// Serial jobs, awaited or posted from lanes and from the shared context alike, all run on one
// thread of their own (no lane's, no pool thread's), one at a time and in the order each task gave
// them; a throwing job is reported like a blocking one, and a runtime that goes runs what was
// posted first.
TEST(Runtime, SerialJobsRunOneAtATimeInOrderOnAThreadOfTheirOwn) {
  std::mutex mutex;
  std::set<std::thread::id> serial_threads, other_threads;
  std::vector<std::vector<int>> order(6);
  std::atomic<int> inside{0}, overlaps{0}, posted_ran{0};
  constexpr int kSteps = 30;
  {
    Runtime rt({.worker_threads = 2, .blocking_threads = 2, .lanes = 2});
    auto work = [&](std::size_t i) -> awaitable<void> {
      for (int step = 0; step < kSteps; ++step) {
        {
          std::lock_guard lock(mutex);
          other_threads.insert(std::this_thread::get_id());
        }
        auto on_pool = co_await run_blocking([] { return std::this_thread::get_id(); });
        {
          std::lock_guard lock(mutex);
          other_threads.insert(on_pool.value());
        }
        auto job = [&, i, step] {
          if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
          std::this_thread::sleep_for(50us);
          {
            std::lock_guard lock(mutex);
            serial_threads.insert(std::this_thread::get_id());
            order[i].push_back(step);
          }
          inside.fetch_sub(1);
        };
        if (step % 3 == 0) {
          post_serial(co_await boost::asio::this_coro::executor, job);
        } else {
          EXPECT_TRUE(co_await run_serial(job));
        }
      }
      auto failed = co_await run_serial([]() -> int { throw std::runtime_error("disk gone"); });
      EXPECT_FALSE(failed);
      if (!failed) EXPECT_EQ(failed.error().detail, "disk gone");
      post_serial(co_await boost::asio::this_coro::executor, [&] {
        std::this_thread::sleep_for(1ms);
        posted_ran.fetch_add(1);
      });
    };
    std::vector<TaskHandle<void>> tasks;
    for (std::size_t i = 0; i < order.size(); ++i) {
      auto ex = rt.executor();
      tasks.push_back(i % 2 == 0 ? spawn_on_strand(lane_strand(ex), work(i)) : spawn(ex, work(i)));
    }
    for (auto& t : tasks) EXPECT_TRUE(block_on(rt.executor(), t.join()).is_finished());
  }
  EXPECT_EQ(posted_ran.load(), static_cast<int>(order.size())) << "the runtime went before its posted serial jobs ran";
  EXPECT_EQ(overlaps.load(), 0) << "two serial jobs ran at once";
  EXPECT_EQ(serial_threads.size(), 1u);
  for (auto id : serial_threads) EXPECT_FALSE(other_threads.contains(id)) << "a serial job ran on a lane, worker or pool thread";
  std::vector<int> steps(kSteps);
  for (int step = 0; step < kSteps; ++step) steps[step] = step;
  for (const auto& seen : order) EXPECT_EQ(seen, steps) << "a task's serial jobs ran out of order or not at all";
}

TEST(Runtime, BlockingPoolOfAPlainIoContext) {
  boost::asio::io_context io;
  int result = 0;
  spawn(io.get_executor(), [](int& result) -> awaitable<void> {
    auto r = co_await run_blocking([] { return 21; });
    result = r.value() * 2;
  }(result));
  io.run();
  EXPECT_EQ(result, 42);
}

TEST(Timeout, ValueOrNothing) {
  Runtime rt({.worker_threads = 2});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto quick = co_await timeout(1h, []() -> awaitable<int> { co_return 9; }());
    EXPECT_EQ(quick, 9);
    CancelToken never;
    auto slow = co_await timeout(1ms, never.wait());
    EXPECT_FALSE(slow.has_value());
  }());
}

}  // namespace
}  // namespace tavrin_host::rt
