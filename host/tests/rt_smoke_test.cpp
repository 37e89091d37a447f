/*
 * Runs one coroutine through the channel, locks, broadcast, watch, blocking pool, select and task
 * tracker, then adds up what they gave. A wrong value anywhere shows in the sum.
 */
#include "rt/async_mutex.hpp"
#include "rt/async_rwlock.hpp"
#include "rt/blocking.hpp"
#include "rt/broadcast.hpp"
#include "rt/cancel_token.hpp"
#include "rt/channel.hpp"
#include "rt/runtime.hpp"
#include "rt/select.hpp"
#include "rt/sleep.hpp"
#include "rt/task.hpp"
#include "rt/task_tracker.hpp"
#include "rt/watch.hpp"

#include <gtest/gtest.h>

namespace tavrin_host::rt {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

TEST(RtSmoke, Everything) {
  Runtime rt({.worker_threads = 4});
  int v = block_on(rt.executor(), []() -> awaitable<int> {
    CancelToken tok;
    auto [tx, rx] = make_channel<int>(2);
    co_await tx.send(1);
    auto r = co_await rx.recv();
    AsyncMutex m;
    auto g = co_await m.lock();
    AsyncRwLock l;
    { auto rg = co_await l.read(); }
    { auto wg = co_await l.write(); }
    BroadcastSender<int> b(4);
    auto brx = b.subscribe();
    b.send(5);
    auto item = co_await brx.recv();
    Watch<int> w(1);
    auto wrx = w.subscribe();
    w.set(2);
    bool ch = co_await wrx.changed();
    auto blk = co_await run_blocking([] { return 40; });
    auto sel = co_await select(tok.wait(), sleep(1ms));
    TaskTracker tr;
    auto h = tr.spawn(co_await boost::asio::this_coro::executor, []() -> awaitable<int> { co_return 1; }());
    tr.close();
    co_await tr.wait();
    auto o = co_await h.join();
    // Cancelled only now, because the select above must end through its sleep, index 1, and an
    // already fired token could win there.
    tok.cancel();
    // The channel is empty again and its sender still lives, so only the token can end this wait.
    auto rr = co_await rx.recv_or_cancel(tok);
    EXPECT_EQ(rr.index(), 2u);
    (void)rr;
    // 1 + 5 + 1 + 40 + 1 + 1 - 1 = 48; the final minus 1 takes out the tracked task's own result.
    co_return *r + std::get<0>(item) + (ch ? 1 : 0) + *blk + static_cast<int>(sel.index()) + o.value() - 1;
  }());
  EXPECT_EQ(v, 1 + 5 + 1 + 40 + 1);
}

}  // namespace
}  // namespace tavrin_host::rt
