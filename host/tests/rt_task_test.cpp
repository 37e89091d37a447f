/*
 * Checks how tasks end (finished, panicked or aborted), how select chooses between waits, and how
 * jobs on the blocking pool report back. Most tests run a coroutine with block_on on a runtime of
 * their own, take the executor from inside it, spawn tasks there and read the outcome through
 * join. Flags and counters are lent to the tasks by reference, so a test has to join, or wait for
 * a flag, before those locals go away.
 */
#include "rt/async_mutex.hpp"
#include "rt/blocking.hpp"
#include "rt/broadcast.hpp"
#include "rt/cancel_token.hpp"
#include "rt/channel.hpp"
#include "rt/select.hpp"
#include "rt/task.hpp"
#include "rt/watch.hpp"
#include "support/rt_support.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace tavrin_host::rt {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using testing::until;

// An exception that leaves a task's body doesn't come out of join: it is kept in the outcome as a
// panic, with what() as its text. The handle can still be asked for its state after the join.
TEST(Task, OutcomeOfFinishedAndPanickedTasks) {
  Runtime rt({.worker_threads = 2});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto ok = spawn(ex, []() -> awaitable<std::string> { co_return "done"; }());
    auto boom = spawn(ex, []() -> awaitable<int> {
      co_await sleep(0ms);
      throw std::runtime_error("the disk is on fire");
    }());
    auto outcome = co_await ok.join();
    EXPECT_TRUE(outcome.is_finished());
    EXPECT_EQ(outcome.value(), "done");
    auto failed = co_await boom.join();
    EXPECT_TRUE(failed.is_panicked());
    EXPECT_EQ(failed.panic_text(), "the disk is on fire");
    EXPECT_TRUE(ok.is_finished());
  }());
}

// Each body parks on one kind of wait that nothing will ever complete.
TEST(Task, AbortStopsATaskAtEveryKindOfWait) {
  Runtime rt({.worker_threads = 4});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    CancelToken never;
    AsyncMutex mutex;
    // Held for the whole loop, so the "lock" case has to queue behind it.
    auto held = co_await mutex.lock();
    auto [tx, rx] = make_channel<int>(1);
    // Fills the only slot, so the "send on a full channel" case must wait. The second channel
    // stays empty with tx2 alive, so its recv waits for a message and isn't ended by a missing
    // sender.
    EXPECT_TRUE(co_await tx.send(1));
    auto [tx2, rx2] = make_channel<int>(1);
    BroadcastSender<int> bcast(4);
    Watch<int> watch(0);

    struct Case {
      const char* name;
      std::function<awaitable<void>()> body;
    };
    // std::function needs a copyable callable, so the broadcast and watch receivers sit behind
    // shared_ptr, which keeps the closures copyable whatever the receivers allow.
    std::vector<Case> cases = {
        {"sleep", [] { return sleep(1h); }},
        {"token wait", [never] { return never.wait(); }},
        {"lock", [&mutex]() -> awaitable<void> { (void)co_await mutex.lock(); }},
        {"send on a full channel", [tx = tx]() -> awaitable<void> { (void)co_await tx.send(2); }},
        {"recv on an empty channel", [rx = rx2]() -> awaitable<void> { (void)co_await rx.recv(); }},
        {"broadcast recv", [rx = std::make_shared<BroadcastReceiver<int>>(bcast.subscribe())]() -> awaitable<void> {
           (void)co_await rx->recv();
         }},
        {"watch", [rx = std::make_shared<WatchReceiver<int>>(watch.subscribe())]() -> awaitable<void> {
           (void)co_await rx->changed();
         }},
        {"select", [never]() -> awaitable<void> { (void)co_await select(never.wait(), sleep(1h)); }},
    };
    for (auto& c : cases) {
      std::atomic<bool> after{false};
      // The body and the flag come in as parameters and not as captures: parameters live in the
      // coroutine frame, while the lambda object is a temporary that is gone before the task
      // resumes.
      auto task = spawn(ex, [](std::function<awaitable<void>()> body, std::atomic<bool>& after) -> awaitable<void> {
        co_await body();
        after = true;
      }(c.body, after));
      // Time for the task to reach its wait, so that the abort meets the wait under test and not a
      // task that has yet to start.
      co_await sleep(1ms);
      task.abort();
      auto outcome = co_await task.join();
      EXPECT_TRUE(outcome.is_aborted()) << c.name;
      // The flag is set only when the body returns normally, so false shows that the abort ended
      // the task at the wait instead of letting the wait complete.
      EXPECT_FALSE(after) << c.name;
    }
    // The aborted waits left no trace: the channel still holds its one message, the lock
    // passes on.
    EXPECT_EQ(co_await rx.recv(), 1);
    // If the aborted lock call were still queued, it could be handed the mutex here and the
    // try_lock would fail.
    held.unlock();
    EXPECT_TRUE(mutex.try_lock().has_value());
  }());
}

TEST(Task, AbortBeforeTheFirstWaitAndAfterTheEnd) {
  Runtime rt({.worker_threads = 2});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    std::atomic<int> steps{0};
    CancelToken never;
    auto task = spawn(ex, [](std::atomic<int>& steps, CancelToken never) -> awaitable<void> {
      ++steps;
      co_await never.wait();
      ++steps;
    }(steps, never));
    // No sleep before this abort, so it may land before the first step, leaving steps at 0, or at
    // the token wait, leaving it at 1. A count of 2 would mean the task got past a wait that
    // nothing completes.
    task.abort();
    auto outcome = co_await task.join();
    EXPECT_TRUE(outcome.is_aborted());
    EXPECT_LE(steps.load(), 1);

    auto quick = spawn(ex, []() -> awaitable<int> { co_return 3; }());
    auto value = co_await quick.join();
    quick.abort();  // too late: nothing happens
    EXPECT_EQ(value.value(), 3);
  }());
}

// Aborting ends the task's wait for the job, not the job: a pool thread that is already running it
// carries on to the end.
TEST(Task, AbortDuringABlockingJobLetsTheJobFinish) {
  Runtime rt({.worker_threads = 2, .blocking_threads = 2});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    std::atomic<bool> release{false}, job_done{false}, job_started{false};
    auto task = spawn(ex, [](std::atomic<bool>& release, std::atomic<bool>& started, std::atomic<bool>& done) -> awaitable<int> {
      auto r = co_await run_blocking([&] {
        started = true;
        while (!release) std::this_thread::yield();
        done = true;
        return 1;
      });
      co_return r.value();
    }(release, job_started, job_done));
    // The abort must come after the job has started. Were it to land earlier, the job might never
    // run, and the last wait for job_done would have nothing to wait for.
    co_await until([&] { return job_started.load(); });
    task.abort();
    auto outcome = co_await task.join();
    EXPECT_TRUE(outcome.is_aborted()) << "the wait ends at once";
    // The job is still spinning on release at this point, so the join came back without it.
    EXPECT_FALSE(job_done);
    // Has to come after the checks above and before the test ends: it lets the job leave its loop,
    // and the wait below keeps the flags alive until the job has set the last of them.
    release = true;
    co_await until([&] { return job_done.load(); });
  }());
}

// A wake-up that races with the abort: the task never passes its next wait.
TEST(Task, AbortRacingWithAWakeUp) {
  Runtime rt({.worker_threads = 8});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    int passed = 0, aborted = 0;
    for (int round = 0; round < 300; ++round) {
      CancelToken go;
      std::atomic<bool> second_wait_done{false};
      auto task = spawn(ex, [](CancelToken go, std::atomic<bool>& done) -> awaitable<void> {
        co_await go.wait();
        co_await sleep(0ms);
        done = true;
      }(go, second_wait_done));
      // Even rounds leave hardly any time, so the token may fire before the task waits on it; odd
      // rounds give it 1ms to park first. Both orders of wake-up and abort get tried.
      co_await sleep(round % 2 == 0 ? 0ms : 1ms);
      go.cancel();
      task.abort();
      auto outcome = co_await task.join();
      // Together these two checks ask for exactly one of the two: either the task was aborted, or
      // it got through its second wait and set the flag.
      EXPECT_TRUE(outcome.is_aborted() || second_wait_done) << "round " << round;
      EXPECT_FALSE(outcome.is_aborted() && second_wait_done) << "round " << round;
      (outcome.is_aborted() ? aborted : passed)++;
    }
    // Only the aborted count has a lower bound. How many rounds pass depends on timing, and none
    // at all is a valid result.
    EXPECT_GT(aborted, 0);
  }());
}

// An abort that is asked for while the task's first step still waits its turn on the strand:
// the body and the selects in it never wait, so the end of the task runs on the cancelled
// strand piece itself. The task ends aborted, the process stays up.
TEST(Task, AbortQueuedBeforeTheFirstStepOfATaskThatNeverWaits) {
  Runtime rt({.worker_threads = 2});
  struct Case {
    const char* name;
    std::function<awaitable<int>()> body;
  };
  const std::vector<Case> cases = {
      {"plain", []() -> awaitable<int> { co_return 1; }},
      {"select of ready branches", []() -> awaitable<int> {
         auto r = co_await select([]() -> awaitable<int> { co_return 2; }(), []() -> awaitable<void> { co_return; }());
         co_return static_cast<int>(r.index());
       }},
  };
  for (const auto& c : cases) {
    Strand strand = new_strand(rt.executor());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Blocks the strand, and one of the two workers with it, until the promise is set. The task's
    // first step queues behind this handler, so the abort below is requested before the body can
    // run.
    boost::asio::post(strand, [released] { released.wait(); });
    auto task = spawn_on_strand(strand, c.body());
    task.abort();
    release.set_value();
    auto outcome = block_on(rt.executor(), [](TaskHandle<int>& t) -> awaitable<TaskOutcome<int>> {
      co_return co_await t.join();
    }(task));
    // Either end is accepted, since a body without waits may run through before the abort takes
    // hold. What matters is that join returns an outcome for both cases.
    EXPECT_TRUE(outcome.is_aborted() || outcome.is_finished()) << c.name;
  }
}

// Both tasks wait on the same token and would send different numbers, so what arrives in the
// channel tells which of them survived losing its handle.
TEST(Task, DroppedHandleDetachesScopedTaskAborts) {
  Runtime rt({.worker_threads = 2});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [tx, rx] = make_channel<int>(4);
    CancelToken go;
    {
      // The plain handle goes at the end of this block, before the token fires, and the task must
      // still send its 1.
      auto detached = spawn(ex, [](Sender<int> tx, CancelToken go) -> awaitable<void> {
        co_await go.wait();
        co_await tx.send(1);
      }(tx, go));
    }
    {
      // Leaving this block aborts the task, so its 2 must never arrive.
      ScopedTask<void> scoped(spawn(ex, [](Sender<int> tx, CancelToken go) -> awaitable<void> {
        co_await go.wait();
        co_await tx.send(2);
      }(tx, go)));
      co_await sleep(1ms);
    }
    { auto drop = std::move(tx); }
    // Even when the token wakes the scoped task before the abort reaches it, it gets no
    // further than its next wait.
    go.cancel();
    // The second recv gives nullopt only once the last sender is gone: the local one was dropped
    // above, the detached task's goes when it ends, and the scoped task's goes with the abort. A
    // sender kept alive by mistake would leave this recv waiting.
    EXPECT_EQ(co_await rx.recv(), 1);
    EXPECT_EQ(co_await rx.recv(), std::nullopt) << "the scoped task was aborted and its sender dropped";
  }());
}

TEST(Select, PicksTheFirstAndCancelsTheRest) {
  Runtime rt({.worker_threads = 4});
  block_on(rt.executor(), []() -> awaitable<void> {
    CancelToken token;
    auto [tx, rx] = make_channel<std::string>(1);
    // Queued before the select, so recv has a message at once, while the token never fires and the
    // sleep is an hour away.
    tx.try_send("hello");
    auto r = co_await select(token.wait(), rx.recv(), sleep(1h));
    EXPECT_EQ(r.index(), 1u);
    EXPECT_EQ(std::get<1>(r), "hello");

    auto r2 = co_await select(sleep(1h), sleep(0ms));
    EXPECT_EQ(r2.index(), 1u);

    // An exception in the only finished branch surfaces.
    bool thrown = false;
    try {
      (void)co_await select(token.wait(), []() -> awaitable<int> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine, so
        // the exception comes when select awaits the branch and not while its arguments are built.
        throw std::runtime_error("bad");
        co_return 0;
      }());
    } catch (const std::runtime_error& e) {
      thrown = std::string(e.what()) == "bad";
    }
    EXPECT_TRUE(thrown);
  }());
}

TEST(Select, AwaitableOperatorsWorkWithTheKitsWaits) {
  using namespace boost::asio::experimental::awaitable_operators;
  Runtime rt({.worker_threads = 4});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [tx, rx] = make_channel<int>(1);
    CancelToken token;
    auto waiter = spawn(ex, [](Receiver<int> rx, CancelToken token) -> awaitable<std::size_t> {
      // Asio's operator cancels the losing side and then waits for it to end as well. A recv that
      // ignored cancellation would therefore hold up the join below.
      auto r = co_await (token.wait() || rx.recv());
      co_return r.index();
    }(rx, token));
    co_await sleep(1ms);
    token.cancel();
    EXPECT_EQ((co_await waiter.join()).value(), 0u) << "the losing recv ended promptly";
    // The cancelled recv must not take this message: the 4 has to reach the recv on the next line.
    EXPECT_TRUE(co_await tx.send(4));
    EXPECT_EQ(co_await rx.recv(), 4);
  }());
}

TEST(Select, BothReadyIsAFairChoice) {
  Runtime rt({.worker_threads = 4});
  block_on(rt.executor(), []() -> awaitable<void> {
    CancelToken fired, also_fired;
    fired.cancel();
    also_fired.cancel();
    int first = 0, second = 0;
    for (int i = 0; i < 200; ++i) {
      // Both tokens have already fired, so each round is a pure choice between ready branches.
      // With an even choice, the chance that one side wins all 200 rounds is 2 in 2^200, so asking
      // for one win each is enough.
      auto r = co_await select(fired.wait(), also_fired.wait());
      (r.index() == 0 ? first : second)++;
    }
    EXPECT_GT(first, 0);
    EXPECT_GT(second, 0);
  }());
}

TEST(Select, FirstOfSeveralJoins) {
  Runtime rt({.worker_threads = 4});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    CancelToken never;
    auto a = spawn(ex, never.wait());
    auto b = spawn(ex, []() -> awaitable<int> { co_return 7; }());
    auto c = spawn(ex, never.wait());
    // The branches are the joins, not the tasks, so losing cancels a wait on a task and leaves the
    // task itself running. Index 1 holds b's whole outcome, from which the 7 is taken.
    auto r = co_await select(a.join(), b.join(), c.join());
    EXPECT_EQ(r.index(), 1u);
    EXPECT_EQ(std::get<1>(r).value(), 7);
    // The lost joins left the other tasks alone.
    EXPECT_FALSE(a.is_finished());
    // Nothing fires the token, so without these aborts the two joins below would never return.
    a.abort();
    c.abort();
    EXPECT_TRUE((co_await a.join()).is_aborted());
    EXPECT_TRUE((co_await c.join()).is_aborted());
  }());
}

// A job's exception comes back as an error value: text() is a general message and detail is the
// exception's own what(). The waiter continues on a runtime worker, not on the pool thread that
// ran the job.
TEST(Blocking, ResultsFailuresAndWhereTheWaiterResumes) {
  Runtime rt({.worker_threads = 3, .blocking_threads = 2});
  block_on(rt.executor(), [&rt]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto& pool = blocking_pool(ex);
    auto value = co_await run_blocking([&pool] { return pool.on_pool_thread() ? 1 : 0; });
    EXPECT_EQ(value, 1) << "the job ran on the pool";
    EXPECT_FALSE(pool.on_pool_thread());
    EXPECT_TRUE(rt.on_worker_thread()) << "the waiter resumed on the runtime";

    auto failed = co_await run_blocking([]() -> int { throw std::runtime_error("read failed"); });
    EXPECT_FALSE(failed.has_value());
    if (!failed) {
      EXPECT_EQ(failed.error().text(), "background task failed");
      EXPECT_EQ(failed.error().detail, "read failed");
    }
    auto nothing = co_await run_blocking([] {});
    EXPECT_TRUE(nothing.has_value());

    std::atomic<bool> posted{false};
    // Nobody waits for a posted job, so its exception has no one to go to and must not bring the
    // process down. The flag is set before the throw, and waiting for it keeps the captured
    // reference valid.
    post_blocking(ex, [&posted] {
      posted = true;
      throw std::runtime_error("dropped");
    });
    co_await until([&] { return posted.load(); });
  }());
}

}  // namespace
}  // namespace tavrin_host::rt
