#pragma once

#include "rt/detail/pending.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <expected>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace tavrin_host::rt {

// The blocking pool of a runtime: a thread pool kept as a service of the io_context, so every
// executor of that context reaches it, and beside it one serial thread (run_serial). An io_context
// that no Runtime made gets a pool of 4. The lanes of a runtime (lanes.hpp) share its pool; only
// the pool's owner joins it.
class BlockingPool : public boost::asio::execution_context::service {
 public:
  using key_type = BlockingPool;
  static inline boost::asio::execution_context::id id;

  explicit BlockingPool(boost::asio::execution_context& owner, std::size_t threads = 4);
  // Another context's pool, shared.
  BlockingPool(boost::asio::execution_context& owner, const BlockingPool& shared);

  boost::asio::thread_pool::executor_type executor() { return pool_->get_executor(); }
  boost::asio::thread_pool::executor_type serial_executor() { return serial_->get_executor(); }
  // Waits for the jobs already queued or running (the owner's; a sharer's does nothing).
  void join();
  // True on one of the pool's threads, the serial one included.
  bool on_pool_thread() {
    return pool_->get_executor().running_in_this_thread() || serial_->get_executor().running_in_this_thread();
  }

 private:
  void shutdown() override;
  std::shared_ptr<boost::asio::thread_pool> pool_;
  std::shared_ptr<boost::asio::thread_pool> serial_;
  bool owner_ = true;
};

template <typename Executor>
BlockingPool& blocking_pool(const Executor& ex) {
  return boost::asio::use_service<BlockingPool>(boost::asio::query(ex, boost::asio::execution::context));
}

// A blocking job that did not finish: an exception escaped it.
struct BlockingError {
  std::string detail;  // the exception's own text, for logs
  // "background task failed"
  std::string text() const;
};

template <typename F>
using BlockingResult = std::expected<std::invoke_result_t<F&>, BlockingError>;

namespace detail {

template <typename F>
BlockingResult<F> run_job(F& f) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (const std::exception& e) {
    return std::unexpected(BlockingError{e.what()});
  } catch (...) {
    return std::unexpected(BlockingError{"unknown exception"});
  }
}

template <typename JobExecutor, typename F, typename Handler>
void start_blocking(const JobExecutor& jobs, F f, Handler&& handler) {
  using R = BlockingResult<F>;
  struct Shared {
    std::mutex mutex;
    Pending<R> pending;
  };
  auto shared = std::make_shared<Shared>();
  shared->pending = Pending<R>(std::forward<Handler>(handler));
  // An abandoned wait ends at once; the job itself always runs to its end.
  shared->pending.on_cancel([weak = std::weak_ptr<Shared>(shared)] {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mutex);
      if (!s->pending.empty()) s->pending.abort();
    }
  });
  boost::asio::post(jobs, [shared, f = std::move(f)]() mutable {
    R result = run_job(f);
    std::lock_guard lock(shared->mutex);
    if (!shared->pending.empty()) shared->pending.complete(std::move(result));
  });
}

// Waits for `job` (which lives in the waiting frame) run on `jobs`.
template <typename R, typename Job>
auto wait_for_job(boost::asio::thread_pool::executor_type jobs, Job& job) {
  // The initiation captures the job by reference: GCC 12 destroys a lambda temporary of a
  // co_await expression twice, which freed the job's captures twice.
  auto init = [jobs, &job](auto handler) { start_blocking(jobs, std::move(job), std::move(handler)); };
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(error_code, R)>(
      std::move(init), boost::asio::use_awaitable);
}

}  // namespace detail

// Runs `f` on the blocking pool of the calling coroutine's runtime and resumes the coroutine on
// its own executor with f's result, or BlockingError when f threw. Cancelling the wait (abort of
// the task, a lost select) does not stop the job: it runs to its end and its result is dropped.
template <typename F>
boost::asio::awaitable<BlockingResult<std::decay_t<F>>> run_blocking(F&& f) {
  auto ex = co_await boost::asio::this_coro::executor;
  std::decay_t<F> job(std::forward<F>(f));
  co_return co_await detail::wait_for_job<BlockingResult<std::decay_t<F>>>(blocking_pool(ex).executor(), job);
}

// As run_blocking, on the runtime's one serial thread: its jobs run one at a time, in the order
// they were posted, and what they allocate comes from that thread's own heap arena, apart from
// the blocks that the runtime's other threads keep. For short jobs whose blocks are freed soon (a
// database opened, written and closed), so that their pages are not left pinned by long-lived
// objects. A serial job must never wait for another serial job: that one would not run.
template <typename F>
boost::asio::awaitable<BlockingResult<std::decay_t<F>>> run_serial(F&& f) {
  auto ex = co_await boost::asio::this_coro::executor;
  std::decay_t<F> job(std::forward<F>(f));
  co_return co_await detail::wait_for_job<BlockingResult<std::decay_t<F>>>(blocking_pool(ex).serial_executor(), job);
}

// Fire and forget: runs `f` on the blocking pool of `ex`'s runtime; an exception it throws is
// dropped. For jobs that report their outcome through their own state.
template <typename Executor, typename F>
void post_blocking(const Executor& ex, F&& f) {
  boost::asio::post(blocking_pool(ex).executor(), [f = std::forward<F>(f)]() mutable { (void)detail::run_job(f); });
}

// post_blocking on the serial thread (see run_serial).
template <typename Executor, typename F>
void post_serial(const Executor& ex, F&& f) {
  boost::asio::post(blocking_pool(ex).serial_executor(), [f = std::forward<F>(f)]() mutable { (void)detail::run_job(f); });
}

}  // namespace tavrin_host::rt
