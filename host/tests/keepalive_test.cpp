// The keepalive sweep on a real io_context and clock: each member ticks one period after it
// joined and every period after, a member that left never ticks, and an empty sweep holds no wait.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <vector>

#include "rt/cancel_token.hpp"
#include "rt/strand.hpp"
#include "sync/keepalive.hpp"

namespace tavrin_host {
namespace {

using namespace std::chrono_literals;
using websocket::KeepaliveSweep;
using Clock = KeepaliveSweep::Clock;

struct Recorder final : KeepaliveSweep::Member {
  std::vector<Clock::time_point> ticks;
  void keepalive_tick() override { ticks.push_back(Clock::now()); }
  void server_stopped() override { ++stops; }
  int stops = 0;
};

// Runs `io` until `at` from now, then stops it (bounded however the sweep behaves).
void run_until(boost::asio::io_context& io, Clock::duration at) {
  io.restart();
  boost::asio::steady_timer stop(io, at);
  stop.async_wait([&](boost::system::error_code) { io.stop(); });
  io.run_for(at + 10s);
}

TEST(KeepaliveSweep, EachMemberTicksAPeriodAfterItJoinedAndEveryPeriodAfter) {
  constexpr auto kPeriod = 60ms;
  boost::asio::io_context io;
  auto sweep = std::make_shared<KeepaliveSweep>(io.get_executor(), kPeriod);
  Recorder early, late, gone;
  const Clock::time_point start = Clock::now();
  sweep->join(early);
  sweep->join(gone);
  boost::asio::steady_timer later(io, 25ms);
  Clock::time_point late_joined;
  later.async_wait([&](boost::system::error_code) {
    late_joined = Clock::now();
    sweep->join(late);
    sweep->leave(gone);
  });
  run_until(io, 5 * kPeriod + 20ms);

  struct Case {
    const char* name;
    const Recorder& member;
    Clock::time_point joined;
  };
  for (const Case& c : {Case{"early", early, start}, Case{"late", late, late_joined}}) {
    ASSERT_GE(c.member.ticks.size(), 3u) << c.name;
    Clock::time_point previous = c.joined;
    for (Clock::time_point tick : c.member.ticks) {
      EXPECT_GE(tick - previous, kPeriod) << c.name << ": a tick came early";
      previous = tick;
    }
  }
  EXPECT_TRUE(gone.ticks.empty()) << "a member that left still ticked";
  sweep->leave(early);
  sweep->leave(late);
}

TEST(KeepaliveSweep, AnEmptySweepHoldsNoWaitAndARejoinStillTicks) {
  constexpr auto kPeriod = 50ms;
  boost::asio::io_context io;
  auto sweep = std::make_shared<KeepaliveSweep>(io.get_executor(), 30s);
  {
    Recorder member;
    sweep->join(member);
    sweep->leave(member);
  }
  const Clock::time_point before = Clock::now();
  io.run_for(20s);
  EXPECT_LT(Clock::now() - before, 5s) << "a sweep without members kept its timer wait";

  // The cancelled wait's completion comes after the new member armed the timer again.
  auto quick = std::make_shared<KeepaliveSweep>(io.get_executor(), kPeriod);
  Recorder first, second;
  quick->join(first);
  quick->leave(first);
  quick->join(second);
  run_until(io, 3 * kPeriod + 20ms);
  EXPECT_GE(second.ticks.size(), 2u) << "the stale completion of the cancelled wait disarmed the sweep";
  EXPECT_TRUE(first.ticks.empty());
  quick->leave(second);
}

// The server's stop reaches every session listed then, once, and no session that starts later
// joins: it would otherwise never learn of the stop and keep the server waiting for it.
TEST(KeepaliveSweeps, TheServersStopReachesEveryMemberOnceAndRefusesLaterJoins) {
  boost::asio::io_context io;
  boost::asio::io_context other;
  rt::CancelToken shutdown;
  auto sweeps = websocket::KeepaliveSweeps::watching(30s, shutdown);
  std::shared_ptr<KeepaliveSweep> here = sweeps->for_strand(rt::new_strand(io.get_executor()));
  EXPECT_EQ(here, sweeps->for_strand(rt::new_strand(io.get_executor()))) << "one sweep per io_context";
  Recorder a, b, left;
  ASSERT_TRUE(here->join(a));
  ASSERT_TRUE(here->join(b));
  ASSERT_TRUE(here->join(left));
  here->leave(left);

  shutdown.cancel();
  EXPECT_EQ(a.stops, 1);
  EXPECT_EQ(b.stops, 1);
  EXPECT_EQ(left.stops, 0) << "a member that left was told";
  shutdown.cancel();
  EXPECT_EQ(a.stops, 1) << "told twice";

  Recorder late, elsewhere;
  EXPECT_FALSE(here->join(late)) << "joined a stopped sweep";
  EXPECT_FALSE(sweeps->for_strand(rt::new_strand(other.get_executor()))->join(elsewhere))
      << "a sweep made after the stop took a member";
  here->leave(a);
  here->leave(b);

  // Made when the server had stopped already.
  auto after = websocket::KeepaliveSweeps::watching(30s, shutdown);
  EXPECT_FALSE(after->for_strand(rt::new_strand(io.get_executor()))->join(late));
}

}  // namespace
}  // namespace tavrin_host
