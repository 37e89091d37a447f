#pragma once

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "rt/strand.hpp"

namespace tavrin_host::rt {

class BlockingPool;

// The lanes of a runtime: a few io_contexts of one thread each, beside its shared io_context.
// Work that hands itself on many times per message (a room's connections: read, apply,
// broadcast, relay, write) runs on one lane, so that no step of it wakes another thread; the
// shared io_context then wakes a thread only for the rest. Kept as a service of the runtime's
// io_context, so every executor of it reaches the lanes. Each lane reaches the runtime's blocking
// pool. Threads start at construction.
class Lanes : public boost::asio::execution_context::service {
 public:
  using key_type = Lanes;
  static inline boost::asio::execution_context::id id;

  Lanes(boost::asio::execution_context& owner, std::size_t count, const BlockingPool& pool);
  // No lanes: what an io_context that no Runtime made would get.
  explicit Lanes(boost::asio::execution_context& owner) : service(owner) {}
  ~Lanes() override;

  // The strand of the next lane, in turn. A lane is one thread, so the work of every strand on
  // it runs in series anyway: its rooms share one strand instead of keeping one each.
  Strand next_strand();
  std::size_t size() const { return lanes_.size(); }

  // Stops every lane: waits in progress are abandoned.
  void stop();
  // Waits for the lanes' threads. Never call it on a lane.
  void join();
  // Destroys the lanes' contexts, after the shared io_context's shutdown: by then no handler of any
  // context holds a lane's strand.
  void release();
  bool on_lane_thread() const;

 private:
  // An io_context whose pending handlers can be destroyed before the context itself.
  struct LaneContext : boost::asio::io_context {
    using boost::asio::io_context::io_context;
    using boost::asio::execution_context::shutdown;
  };
  struct Lane {
    LaneContext io{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::thread thread;
    std::optional<Strand> strand;  // goes before `io`
  };
  // Part of the shared io_context's shutdown: stops and joins the lanes and destroys their pending
  // handlers, keeping every lane's context. A handler holds strands of any context (a room's, a
  // connection's), so no context may go until every context's handlers are gone.
  void shutdown() override;

  std::vector<std::unique_ptr<Lane>> lanes_;
  std::atomic<std::size_t> turn_{0};
};

// A strand for work that stays together: the next lane's of `ex`'s runtime (shared with the other
// work on that lane), or a new one on `ex`'s own io_context when it has no lanes (a lane itself,
// an io_context no Runtime made).
template <typename Executor>
Strand lane_strand(const Executor& ex) {
  auto& context = boost::asio::query(io_executor(ex), boost::asio::execution::context);
  if (boost::asio::has_service<Lanes>(context)) {
    Lanes& lanes = boost::asio::use_service<Lanes>(context);
    if (lanes.size() != 0) return lanes.next_strand();
  }
  return new_strand(ex);
}

}  // namespace tavrin_host::rt
