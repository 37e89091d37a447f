/*
 * Tests the coroutine locks AsyncMutex and AsyncRwLock, their blocking forms for pool threads, and
 * the thread lock WordMutex. The usual pattern is to hold a lock, queue waiters as callbacks,
 * coroutines or pool jobs, cancel some of them, release, and compare the order in which they got
 * in. Many tests end with a try_lock or try_write, which succeeds only if no guard was left
 * behind. Where a failure would be a hang that cannot be undone, the wait is bounded and the
 * process ends.
 */
#include "rt/async_mutex.hpp"
#include "rt/async_rwlock.hpp"
#include "rt/blocking.hpp"
#include "rt/cancel_token.hpp"
#include "rt/select.hpp"
#include "rt/word_mutex.hpp"
#include "support/rt_support.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace tavrin_host::rt {
namespace {

using boost::asio::awaitable;
using boost::system::error_code;
using testing::until;

// Order of events, from any thread.
struct Journal {
  // Guards lines against the callbacks and pool threads that add to it. The tests read lines
  // directly, without this mutex, only after they have waited for the last event to be recorded.
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string s) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(s));
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return lines.size();
  }
};

TEST(AsyncMutex, ExcludesAcrossManyTasksAndWaits) {
  Runtime rt({.worker_threads = 8});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    AsyncMutex mutex;
    long counter = 0;  // guarded by `mutex` only
    int inside = 0;
    std::vector<TaskHandle<void>> tasks;
    for (int t = 0; t < 16; ++t)
      tasks.push_back(spawn(ex, [](AsyncMutex& m, long& counter, int& inside) -> awaitable<void> {
        for (int i = 0; i < 500; ++i) {
          auto guard = co_await m.lock();
          EXPECT_EQ(++inside, 1);
          // Reading here and writing back after a possible wait leaves a wide gap: if two tasks
          // were ever inside together, one increment would be lost and the total would miss 16 *
          // 500 = 8000.
          long seen = counter;
          if (i % 7 == 0) co_await sleep(std::chrono::microseconds(0));  // hold it across a wait
          counter = seen + 1;
          --inside;
        }
      }(mutex, counter, inside)));
    for (auto& t : tasks) EXPECT_TRUE((co_await t.join()).is_finished());
    EXPECT_EQ(counter, 16 * 500);
    EXPECT_TRUE(mutex.try_lock().has_value());
  }());
}

TEST(AsyncMutex, FifoAndCancelledWaiterNeverGetsTheLock) {
  Runtime rt({.worker_threads = 4});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    AsyncMutex mutex;
    // Held until the ghost has been cancelled, so that every lock call below has to queue.
    auto held = co_await mutex.lock();
    EXPECT_FALSE(mutex.try_lock().has_value());

    Journal journal;
    std::atomic<int> done{0};
    // Parked in this order by plain callbacks.
    for (std::string name : {"a", "b"})
      mutex.lock([&, name](error_code ec, AsyncMutex::Guard g) {
        EXPECT_FALSE(ec);
        journal.add(name);
        // Released before done is counted: the final try_lock runs as soon as done reaches 3 and
        // must not meet a guard that is still held.
        g.unlock();
        ++done;
      });
    // A waiter that loses a select against a token while parked behind them.
    CancelToken token;
    std::atomic<bool> ghost_locked{false};
    auto ghost = spawn(ex, [](AsyncMutex& m, CancelToken token, std::atomic<bool>& locked) -> awaitable<std::size_t> {
      // The lock is taken in a coroutine of its own so that the flag is set only if the lock was
      // really granted, not merely because the select ended.
      auto r = co_await select(token.wait(), [](AsyncMutex& m, std::atomic<bool>& locked) -> awaitable<void> {
        auto g = co_await m.lock();
        locked = true;
      }(m, locked));
      co_return r.index();
    }(mutex, token, ghost_locked));
    mutex.lock([&](error_code ec, AsyncMutex::Guard g) {
      EXPECT_FALSE(ec);
      journal.add("c");
      g.unlock();
      ++done;
    });
    co_await sleep(std::chrono::milliseconds(2));
    token.cancel();
    EXPECT_EQ((co_await ghost.join()).value(), 0u);
    // The release comes after the ghost has finished, so the hand-over passes from b to c across
    // the place the ghost had in the queue.
    held.unlock();
    co_await until([&] { return done == 3; });
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(ghost_locked);
    EXPECT_TRUE(mutex.try_lock().has_value()) << "the cancelled waiter left nothing held";
  }());
}

TEST(AsyncMutex, CancelRacingWithHandOff) {
  Runtime rt({.worker_threads = 8});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    AsyncMutex mutex;
    for (int round = 0; round < 300; ++round) {
      auto held = co_await mutex.lock();
      CancelToken token;
      auto waiter = spawn(ex, [](AsyncMutex& m, CancelToken token) -> awaitable<void> {
        (void)co_await select(token.wait(), m.lock());
      }(mutex, token));
      // Cancel and unlock at about the same time: either the waiter got the lock and dropped
      // it, or it left the queue. Either way the lock must end up free.
      spawn(ex, [](CancelToken t) -> awaitable<void> {
        t.cancel();
        co_return;
      }(token));
      held.unlock();
      (void)co_await waiter.join();
      // If a grant that raced with the cancel were lost, the lock would stay held and this would
      // wait for good, so merely getting here is most of the check.
      auto again = co_await mutex.lock();
      EXPECT_TRUE(again);
    }
  }());
}

TEST(AsyncRwLock, ReadersShareAndAWaitingWriterHoldsBackNewReaders) {
  Runtime rt({.worker_threads = 4});
  block_on(rt.executor(), []() -> awaitable<void> {
    AsyncRwLock lock;
    auto r1 = co_await lock.read();
    auto r2 = co_await lock.read();  // readers share
    EXPECT_FALSE(lock.try_write().has_value());

    Journal journal;
    std::atomic<int> done{0};
    lock.write([&](error_code ec, AsyncRwLock::WriteGuard g) {
      EXPECT_FALSE(ec);
      journal.add("w1");
      g.unlock();
      ++done;
    });
    EXPECT_FALSE(lock.try_read().has_value()) << "a writer waits: new readers queue behind it";
    for (std::string name : {"r3", "r4"})
      lock.read([&, name](error_code ec, AsyncRwLock::ReadGuard g) {
        EXPECT_FALSE(ec);
        journal.add(name);
        g.unlock();
        ++done;
      });
    lock.write([&](error_code ec, AsyncRwLock::WriteGuard g) {
      EXPECT_FALSE(ec);
      journal.add("w2");
      g.unlock();
      ++done;
    });
    r1.unlock();
    // One reader is still in, so the writer may not have started, although the first reader left.
    EXPECT_EQ(journal.size(), 0u);
    r2.unlock();
    co_await until([&] { return done == 4; });
    EXPECT_EQ(journal.lines.size(), 4u);
    // A failed EXPECT carries on, and the indexing below would then run past the end. ASSERT is no
    // help in a coroutine, because it contains a plain return.
    if (journal.lines.size() != 4u) co_return;
    // r3 and r4 are let in together and may finish in either order, so only the two writers have
    // fixed places: first and last.
    EXPECT_EQ(journal.lines[0], "w1");
    EXPECT_EQ(journal.lines[3], "w2");
    EXPECT_TRUE(lock.try_write().has_value());
  }());
}

TEST(AsyncRwLock, CancelledWriterLetsTheReadersBehindItIn) {
  Runtime rt({.worker_threads = 4});
  block_on(rt.executor(), []() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    AsyncRwLock lock;
    auto r1 = co_await lock.read();
    CancelToken token;
    std::atomic<bool> wrote{false};
    auto writer = spawn(ex, [](AsyncRwLock& l, CancelToken token, std::atomic<bool>& wrote) -> awaitable<std::size_t> {
      auto r = co_await select(token.wait(), [](AsyncRwLock& l, std::atomic<bool>& wrote) -> awaitable<void> {
        auto g = co_await l.write();
        wrote = true;
      }(l, wrote));
      co_return r.index();
    }(lock, token, wrote));
    co_await until([&] { return !lock.try_read().has_value(); });  // the writer is queued
    std::atomic<bool> reader_in{false};
    lock.read([&](error_code ec, AsyncRwLock::ReadGuard g) {
      EXPECT_FALSE(ec);
      // Released before the flag is set, since the test goes on to want the write lock once it
      // sees the flag.
      g.unlock();
      reader_in = true;
    });
    token.cancel();
    EXPECT_EQ((co_await writer.join()).value(), 0u);
    // The first reader still holds the lock here, so the new one can get in only by sharing with
    // it, which takes the cancelled writer out of the way.
    co_await until([&] { return reader_in.load(); });
    EXPECT_FALSE(wrote);
    r1.unlock();
    EXPECT_TRUE(lock.try_write().has_value());
  }());
}

TEST(AsyncRwLock, ReadBlockingOnAPoolThreadQueuesFairly) {
  Runtime rt({.worker_threads = 4, .blocking_threads = 2});
  block_on(rt.executor(), []() -> awaitable<void> {
    AsyncRwLock lock;
    auto w = co_await lock.write();
    std::atomic<bool> started{false};
    int value = 0;  // written under the write lock, read under read_blocking
    auto ex = co_await boost::asio::this_coro::executor;
    auto reader = spawn(ex, [](AsyncRwLock& lock, std::atomic<bool>& started, int& value) -> awaitable<int> {
      // The job may use references to the coroutine's parameters because the coroutine stays
      // suspended until the job is done.
      auto r = co_await run_blocking([&] {
        started = true;
        auto g = lock.read_blocking();
        return value;
      });
      co_return r.value();
    }(lock, started, value));
    // Tells only that the job has begun, not that it is already waiting for the lock. The result
    // is the same either way, as the write lock is held until value is set.
    co_await until([&] { return started.load(); });
    value = 42;
    w.unlock();
    EXPECT_EQ((co_await reader.join()).value(), 42);
    EXPECT_TRUE(lock.try_write().has_value()) << "the blocking reader released";

    // A blocking reader behind a waiting writer waits for the writer.
    auto r = co_await lock.read();
    Journal journal;
    lock.write([&](error_code, AsyncRwLock::WriteGuard g) {
      journal.add("w");
      g.unlock();
    });
    auto later = spawn(ex, [](AsyncRwLock& lock, Journal& journal) -> awaitable<void> {
      (void)co_await run_blocking([&] {
        auto g = lock.read_blocking();
        journal.add("blocking reader");
      });
    }(lock, journal));
    // The writer queued first and the pool job asks later, so the writer must go first. If the
    // blocking reader could slip past it to share with r, the journal would start with the reader.
    r.unlock();
    (void)co_await later.join();
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"w", "blocking reader"}));
  }());
}

TEST(AsyncRwLock, WriteBlockingOnAPoolThreadWaitsForReadersAndKeepsItsPlace) {
  Runtime rt({.worker_threads = 4, .blocking_threads = 2});
  block_on(rt.executor(), []() -> awaitable<void> {
    AsyncRwLock lock;
    auto r = co_await lock.read();
    Journal journal;
    auto ex = co_await boost::asio::this_coro::executor;
    auto writer = spawn(ex, [](AsyncRwLock& lock, Journal& journal) -> awaitable<void> {
      (void)co_await run_blocking([&] {
        auto g = lock.write_blocking();
        journal.add("blocking writer");
      });
    }(lock, journal));
    // try_read works while no writer is queued, and its guard is dropped at once. It starts to
    // fail when the pool thread has queued its writer, which is the moment the next reader must
    // come after.
    co_await until([&] { return !lock.try_read().has_value(); }, "the blocking writer to queue");
    // A reader that comes after the queued writer waits for it.
    lock.read([&](error_code, AsyncRwLock::ReadGuard g) {
      journal.add("later reader");
      g.unlock();
    });
    // Written before the unlock, because after it the writer may add its line from the pool thread
    // at any time.
    journal.add("first reader out");
    r.unlock();
    (void)co_await writer.join();
    co_await until([&] { return journal.size() == 3; }, "the later reader");
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"first reader out", "blocking writer", "later reader"}));
    EXPECT_TRUE(lock.try_write().has_value()) << "everyone released";
  }());
}

// A context that shuts down with a guard in a queued handler: the guard's release hands the lock
// to a waiter whose strand has shut down already, which destroys that waiter's handler, and its
// guard, at once. That second release must not find the lock's mutex still held.
TEST(AsyncLocks, AGuardDroppedAtShutdownHandsOverToAShutDownStrand) {
  using Hold = std::function<void(boost::asio::io_context&)>;
  struct Case {
    const char* what;
    std::function<Hold()> setup;  // takes the lock and queues waiters; gives what posts the guard
    std::function<bool()> free_after;
  };
  AsyncMutex mutex;
  AsyncRwLock rw;
  // Takes the guard by value and does nothing, so if it is called or destroyed with a guard, that
  // guard is released there.
  auto ignore = [](error_code, auto) {};
  const std::vector<Case> cases = {
      {"mutex, a waiter",
       [&] {
         return Hold([&](boost::asio::io_context& ctx) {
           // Making the strand adds its service to the context after the scheduler's. Services
           // shut down in reverse order, so the strand is already down when the queued handler is
           // destroyed.
           auto strand = boost::asio::make_strand(ctx);
           auto g = mutex.try_lock();
           mutex.lock(boost::asio::bind_executor(strand, ignore));
           // The context is never run, so this handler is not called but destroyed with the
           // context, and the guard inside it is released at that point.
           boost::asio::post(ctx, [g = std::move(*g)] {});
         });
       },
       [&] { return mutex.try_lock().has_value(); }},
      {"reader-writer lock, a writer waits",
       [&] {
         return Hold([&](boost::asio::io_context& ctx) {
           auto strand = boost::asio::make_strand(ctx);
           auto g = rw.try_write();
           rw.write(boost::asio::bind_executor(strand, ignore));
           boost::asio::post(ctx, [g = std::move(*g)] {});
         });
       },
       [&] { return rw.try_write().has_value(); }},
      {"reader-writer lock, readers and a writer wait",
       [&] {
         return Hold([&](boost::asio::io_context& ctx) {
           auto strand = boost::asio::make_strand(ctx);
           // Taken as a writer so that both kinds of waiter have to queue: the two readers first,
           // then the writer behind them.
           auto g = rw.try_write();
           rw.read(boost::asio::bind_executor(strand, ignore));
           rw.read(boost::asio::bind_executor(strand, ignore));
           rw.write(boost::asio::bind_executor(strand, ignore));
           boost::asio::post(ctx, [g = std::move(*g)] {});
         });
       },
       [&] { return rw.try_write().has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::promise<bool> freed;
    auto result = freed.get_future();
    // Runs on a detached thread because a deadlocked one could never be joined. The test thread
    // waits on the future instead, which can be given a time limit.
    std::thread([&] {
      {
        boost::asio::io_context ctx;
        c.setup()(ctx);
      }  // the strand's service shuts down first, then the queued handler with the guard goes
      freed.set_value(c.free_after());
    }).detach();
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // The thread is stuck on the lock's mutex: nothing can end it, so the test binary ends.
      std::fprintf(stderr, "%s: the hand-over at shutdown deadlocked\n", c.what);
      std::fflush(stderr);
      // Ends the process without destructors or exit handlers, which might themselves wait for the
      // stuck lock. Streams are not flushed by this call, hence the flush before it.
      std::_Exit(1);
    }
    EXPECT_TRUE(result.get()) << "the lock stays held after every guard went";
  }
}

// Threads that hammer one word mutex, some holding it across a sleep so that others park in the
// kernel: no two are ever inside at once, no increment is lost, and every sleeper is woken (a
// lost wake-up hangs the join; the bound fails it instead).
TEST(WordMutex, ExcludesThreadsAndWakesEverySleeper) {
  WordMutex mutex;
  long counter = 0;  // guarded by `mutex` only
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::promise<void> all_done;
  auto done = all_done.get_future();
  // Joining a thread has no time limit, so this extra thread does the joins and the test thread
  // waits on a future that has one.
  std::thread runner([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          std::lock_guard lock(mutex);
          // fetch_add gives the count before the addition, so anything but 0 means another thread
          // is inside at this moment.
          if (inside.fetch_add(1) != 0) overlapped = true;
          const long seen = counter;
          // Each thread sleeps in 20 of its 20000 rounds, and at another round than the others:
          // thread 3 at 3, 1003, 2003 and so on. That is long enough for the waiting threads to
          // stop spinning and park.
          if (i % 1000 == t) std::this_thread::sleep_for(std::chrono::microseconds(200));
          counter = seen + 1;
          inside.fetch_sub(1);
        }
      });
    for (auto& th : threads) th.join();
    all_done.set_value();
  });
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "WordMutex: a sleeper was never woken\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  runner.join();
  EXPECT_FALSE(overlapped) << "two threads were inside at once";
  // Eight threads with 20000 rounds each must give 160000.
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  EXPECT_TRUE(mutex.try_lock());
  // The thread that holds the lock is refused too, so the mutex is not recursive. The successful
  // try_lock above left it held, hence the unlock that follows.
  EXPECT_FALSE(mutex.try_lock()) << "a held word mutex was taken again";
  mutex.unlock();
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
}  // namespace tavrin_host::rt
