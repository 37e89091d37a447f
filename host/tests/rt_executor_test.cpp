/*
 * Tests the executor that a spawned task runs on, together with strands and the lookup of the
 * io_context executor beneath them. Compile-time checks and held_inline show that these executors
 * fit inside asio's any_io_executor; further tests cover property queries, equality, the order of
 * posted and dispatched handlers, and work tracking. Many of them take the running coroutine's
 * executor from this_coro, which comes wrapped, and use target to reach the TaskExecutor inside.
 */
#include "rt/cancel_token.hpp"
#include "rt/runtime.hpp"
#include "rt/strand.hpp"
#include "rt/task.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavrin_host::rt {
namespace {

namespace net = boost::asio;
namespace exec = boost::asio::execution;
using boost::asio::awaitable;
using detail::TaskExecutor;

// What an any_io_executor keeps in place instead of in a heap block of its own.
using InlineBuffer = exec::detail::any_executor_base::object_type;

// Size and alignment both have to fit; a small type with stricter alignment could not be stored in
// the buffer either.
template <typename Executor>
constexpr bool fits_inline = sizeof(Executor) <= sizeof(InlineBuffer) && alignof(Executor) <= alignof(InlineBuffer);

using Tracked = std::decay_t<net::prefer_result<TaskExecutor, exec::outstanding_work_t::tracked_t>::type>;
using NeverBlocking = std::decay_t<net::require_result<TaskExecutor, exec::blocking_t::never_t>::type>;
using TrackedStrand = std::decay_t<net::prefer_result<Strand, exec::outstanding_work_t::tracked_t>::type>;

// Every pending operation holds a tracked copy of its handler's executor: these must not allocate.
static_assert(fits_inline<TaskExecutor>);
static_assert(fits_inline<Tracked>);
static_assert(fits_inline<NeverBlocking>);
static_assert(fits_inline<Strand>);
static_assert(fits_inline<TrackedStrand>);

// Compares addresses: an executor stored in place lies within the bytes of the wrapper itself,
// while one in a heap block lies elsewhere. target gives null when the wrapper holds another type,
// so a wrong Executor also yields false.
template <typename Executor>
bool held_inline(const net::any_io_executor& any) {
  const auto* target = reinterpret_cast<const char*>(any.target<Executor>());
  const auto* self = reinterpret_cast<const char*>(&any);
  return target != nullptr && target >= self && target < self + sizeof(any);
}

TEST(TaskExecutor, AnyIoExecutorHoldsTaskExecutorsAndStrandsInPlace) {
  Runtime rt({.worker_threads = 2});
  block_on(rt.executor(), [&rt]() -> awaitable<void> {
    net::any_io_executor ex = co_await net::this_coro::executor;
    EXPECT_TRUE(held_inline<TaskExecutor>(ex));
    // The property is set through the wrapper, so this checks that the result again holds the
    // concrete tracked type, and again in place.
    EXPECT_TRUE(held_inline<Tracked>(net::prefer(ex, exec::outstanding_work.tracked)));
    EXPECT_TRUE(held_inline<NeverBlocking>(net::require(ex, exec::blocking.never)));
    EXPECT_TRUE(held_inline<Strand>(net::any_io_executor(new_strand(rt.executor()))));
  }());
}

TEST(TaskExecutor, AnswersQueriesAsItsStrandWould) {
  Runtime rt({.worker_threads = 2});
  block_on(rt.executor(), [&rt]() -> awaitable<void> {
    auto any = co_await net::this_coro::executor;
    const TaskExecutor ex = *any.target<TaskExecutor>();
    EXPECT_EQ(&net::query(ex, exec::context), &rt.context());
    EXPECT_EQ(net::query(ex, exec::blocking), exec::blocking.possibly);
    EXPECT_EQ(net::query(net::require(ex, exec::blocking.never), exec::blocking), exec::blocking.never);
    EXPECT_EQ(net::query(net::prefer(ex, exec::blocking.possibly), exec::blocking), exec::blocking.possibly);
    EXPECT_EQ(net::query(ex, exec::relationship), exec::relationship.fork);
    EXPECT_EQ(net::query(net::prefer(ex, exec::relationship.continuation), exec::relationship),
              exec::relationship.continuation);
    EXPECT_EQ(net::query(ex, exec::outstanding_work), exec::outstanding_work.untracked);
    // Tracking changes the executor's type and not just a flag, hence auto here; the preference
    // for untracked below has to lead back from it.
    auto tracked = net::prefer(ex, exec::outstanding_work.tracked);
    EXPECT_EQ(net::query(tracked, exec::outstanding_work), exec::outstanding_work.tracked);
    EXPECT_EQ(net::query(net::prefer(tracked, exec::outstanding_work.untracked), exec::outstanding_work),
              exec::outstanding_work.untracked);
    // Through the polymorphic wrapper too, as asio's operations see it.
    EXPECT_EQ(net::query(net::require(any, exec::blocking.never), exec::blocking), exec::blocking.never);
    EXPECT_EQ(&net::query(any, exec::context), &rt.context());
    EXPECT_EQ(ex.base(), rt.context().get_executor());
  }());
}

TEST(TaskExecutor, EqualForCopiesOfOneTaskWithTheSameProperties) {
  Runtime rt({.worker_threads = 2});
  const Strand shared = new_strand(rt.executor());
  // The promise is passed by reference, and the task sets it from its own executor. The two get()
  // calls below block the test thread, not a worker, until both tasks have handed theirs over.
  auto executor_of_task = [](std::promise<TaskExecutor>& out) -> awaitable<void> {
    auto any = co_await net::this_coro::executor;
    out.set_value(*any.target<TaskExecutor>());
  };
  std::promise<TaskExecutor> p1, p2;
  auto f1 = p1.get_future();
  auto f2 = p2.get_future();
  (void)spawn_on_strand(shared, executor_of_task(p1));
  (void)spawn_on_strand(shared, executor_of_task(p2));
  const TaskExecutor a = f1.get();
  const TaskExecutor b = f2.get();

  const TaskExecutor copy = a;
  EXPECT_TRUE(copy == a);
  EXPECT_FALSE(a == b) << "two tasks on one strand are told apart: each has its own abort check";
  EXPECT_TRUE(net::require(a, exec::blocking.never) == net::require(copy, exec::blocking.never));
  // Properties take part in equality: the same task's executor with never-blocking set differs
  // from the plain one.
  EXPECT_FALSE(net::require(a, exec::blocking.never) == a);
  EXPECT_TRUE(net::any_io_executor(a) == net::any_io_executor(copy));
  EXPECT_FALSE(net::any_io_executor(a) == net::any_io_executor(b));
}

TEST(TaskExecutor, PostYieldsAndDispatchRunsInPlace) {
  Runtime rt({.worker_threads = 2});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await net::this_coro::executor;
    std::vector<int> order;
    // Never-blocking, also on the task's own strand: the handler waits for the task to yield.
    net::post(ex, [&order] { order.push_back(1); });
    order.push_back(0);
    // The handler posted above is already queued on this strand, so it adds its 1 before the
    // coroutine is resumed and adds 2.
    co_await net::post(ex, net::use_awaitable);
    order.push_back(2);
    // The coroutine is already on the strand and blocking is allowed, so the handler runs inside
    // this call and 3 comes before 4.
    net::dispatch(ex, [&order] { order.push_back(3); });
    order.push_back(4);
    net::defer(ex, [&order] { order.push_back(6); });
    order.push_back(5);
    // Queues behind the deferred handler, which therefore adds its 6 before the comparison runs.
    co_await net::defer(ex, net::use_awaitable);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  }());
}

TEST(TaskExecutor, TrackedCopyKeepsAPlainIoContextRunning) {
  // A bare io_context without a Runtime: its run() returns as soon as no work is left, which is
  // what makes the effect of tracking visible.
  boost::asio::io_context io;
  std::promise<Tracked> handed;
  auto handed_over = handed.get_future();
  std::atomic<bool> ran{false};
  (void)spawn(io.get_executor(), [](std::promise<Tracked>& out) -> awaitable<void> {
    auto any = co_await net::this_coro::executor;
    out.set_value(net::prefer(*any.target<TaskExecutor>(), exec::outstanding_work.tracked));
  }(handed));
  // The task ends at once; only the tracked copy held by this thread keeps run() from returning.
  std::thread holder([&] {
    std::optional<Tracked> tracked(handed_over.get());
    // Posted while the tracked copy is still held. From then on the queued handler counts as work
    // itself, so the copy may be dropped on the next line.
    net::post(*tracked, [&ran] { ran = true; });
    tracked.reset();
  });
  // If tracking did not count as work, this could return before the other thread has posted; the
  // handler would then never run and ran would stay false.
  io.run();
  holder.join();
  EXPECT_TRUE(ran);
}

TEST(Spawn, OnAStrandRunsOnThatStrand) {
  Runtime rt({.worker_threads = 2});
  const Strand strand = new_strand(rt.executor());
  auto on_it = [](Strand s) -> awaitable<bool> { co_return s.running_in_this_thread(); };
  EXPECT_TRUE(block_on(strand, on_it(strand)));
  EXPECT_TRUE(block_on(net::any_io_executor(strand), on_it(strand)));
  // A task spawned on the plain executor is not on the given strand, which shows that the two
  // checks above do not pass by accident.
  EXPECT_FALSE(block_on(rt.executor(), on_it(strand)));
  EXPECT_TRUE(block_on(rt.executor(), [&]() -> awaitable<bool> {
    auto handle = spawn_on_strand(strand, on_it(strand));
    auto outcome = co_await handle.join();
    co_return outcome.value();
  }()));
}

TEST(IoExecutor, FoundUnderEveryExecutorOfTheKit) {
  Runtime rt({.worker_threads = 2});
  const IoExecutor io = rt.context().get_executor();
  block_on(rt.executor(), [&]() -> awaitable<void> {
    auto task = co_await net::this_coro::executor;
    const Strand strand = new_strand(rt.executor());
    // The same io_context executor must be found whether the wrapper holds it directly, tracked,
    // under a strand, or under a task's executor.
    const std::vector<net::any_io_executor> cases = {
        rt.executor(),
        net::prefer(rt.context().get_executor(), exec::outstanding_work.tracked),
        strand,
        task,
        net::prefer(task, exec::outstanding_work.tracked),
    };
    for (const auto& ex : cases) EXPECT_EQ(io_executor(ex), io) << ex.target_type().name();
    EXPECT_EQ(io_executor(strand), io);
    EXPECT_EQ(io_executor(*task.target<TaskExecutor>()), io);
  }());
  boost::asio::thread_pool pool(1);
  // A thread pool has no io_context beneath it, so the lookup must throw rather than return
  // something unrelated.
  EXPECT_THROW((void)io_executor(net::any_io_executor(pool.get_executor())), std::invalid_argument);
}

}  // namespace
}  // namespace tavrin_host::rt
