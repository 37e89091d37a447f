#pragma once

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "rt/cancel_token.hpp"
#include "rt/strand.hpp"

namespace tavrin_host::websocket {

// The keepalive clock of the peer sessions on one io_context (a lane): one timer for all of them
// instead of a parked timer wait per connection. Every member ticks one period after it joined
// and every period after its last tick. All members share the period, so the member due next is
// always at the front of the list: a tick moves it to the back. The server's stop reaches the
// sessions through it too, so that a session needs no watch of the server's token of its own:
// stop() tells every member, and a member that joins after it is refused. Thread-safe.
class KeepaliveSweep : public std::enable_shared_from_this<KeepaliveSweep> {
 public:
  using Clock = std::chrono::steady_clock;

  // A member's place in the list, owned by the member.
  class Member {
   public:
    Member() = default;
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

    // Runs on the sweep's thread under its lock: hand the tick on (post it to the member's own
    // strand) and return; never join or leave from here.
    virtual void keepalive_tick() = 0;
    // The server stops: called once, as keepalive_tick is, for every member listed then.
    virtual void server_stopped() = 0;

   protected:
    ~Member() = default;

   private:
    friend class KeepaliveSweep;
    Member* prev_ = nullptr;
    Member* next_ = nullptr;
    Clock::time_point due_{};
    bool listed_ = false;
  };

  KeepaliveSweep(boost::asio::io_context::executor_type ex, Clock::duration period);

  // The member's first tick comes one period from now; false (not listed) once the sweep stopped.
  bool join(Member& member);
  // No tick of the member starts after this returns. Leaving twice is harmless.
  void leave(Member& member);
  // Tells every member that the server stops; later joins are refused. Members stay listed until
  // they leave.
  void stop();

 private:
  void arm();  // under mutex_, with a member listed
  void fired(std::uint64_t generation);
  void push_back(Member& member);
  void unlink(Member& member);

  std::mutex mutex_;
  boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>, boost::asio::io_context::executor_type>
      timer_;
  const Clock::duration period_;
  Member* head_ = nullptr;
  Member* tail_ = nullptr;
  std::size_t size_ = 0;
  bool armed_ = false;
  Clock::time_point armed_for_{};
  std::uint64_t generation_ = 0;  // of the wait under way; an older wait's completion is stale
  bool stopped_ = false;
};

// The keepalive sweeps of one server, one per io_context its rooms run on; they stop when the
// server's token is cancelled.
class KeepaliveSweeps : public std::enable_shared_from_this<KeepaliveSweeps> {
  struct Private {};

 public:
  static std::shared_ptr<KeepaliveSweeps> watching(KeepaliveSweep::Clock::duration period,
                                                   const rt::CancelToken& shutdown);
  KeepaliveSweeps(Private, KeepaliveSweep::Clock::duration period) : period_(period) {}

  // The sweep of the io_context under `strand` (stopped already once the server stops).
  std::shared_ptr<KeepaliveSweep> for_strand(const rt::Strand& strand);

 private:
  void stop();

  std::mutex mutex_;
  const KeepaliveSweep::Clock::duration period_;
  bool stopped_ = false;
  std::vector<std::pair<const boost::asio::io_context*, std::shared_ptr<KeepaliveSweep>>> sweeps_;
  std::optional<rt::CancelToken::Registration> watch_;
};

}  // namespace tavrin_host::websocket
