#include "rt/blocking.hpp"
#include "rt/cancel_token.hpp"
#include "rt/runtime.hpp"
#include "rt/select.hpp"
#include "rt/task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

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
