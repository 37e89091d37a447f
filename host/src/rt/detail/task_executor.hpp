#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace tavrin_host::rt::detail {

using IoExecutor = boost::asio::io_context::executor_type;
using Strand = boost::asio::strand<IoExecutor>;

// What an abort needs to reach a task: the flag, and the cancellation signal bound to the
// task's co_spawn, which is only touched on the task's strand. The signal goes out only once the
// task's body has begun: co_spawn's own first step checks for cancellation outside any handler,
// where a cancellation would end the process, so the body's start checks the flag itself.
struct TaskControl {
  std::atomic<bool> abort_requested{false};
  std::atomic<bool> done{false};
  // On the strand:
  bool emitted = false;
  bool started = false;
  boost::asio::cancellation_signal signal;

  // Runs on the strand before every piece of the task: an abort that was asked for reaches the
  // task before it runs further, even when its wait completed at the same moment.
  void before_run() {
    if (emitted || !started || !abort_requested.load(std::memory_order_acquire) || done.load(std::memory_order_acquire))
      return;
    emitted = true;
    signal.emit(boost::asio::cancellation_type::terminal);
  }
};

// What every copy of one task's executor shares. Never changed after the spawn.
struct TaskContext {
  Strand strand;
  // Weak: the cancellation slot inside the control holds copies of the task's executor.
  std::weak_ptr<TaskControl> control;
};

// The properties asio asks of an executor it holds as an any_io_executor.
template <typename P>
concept TaskExecutorProperty =
    std::same_as<P, boost::asio::execution::blocking_t::never_t> ||
    std::same_as<P, boost::asio::execution::blocking_t::possibly_t> ||
    std::same_as<P, boost::asio::execution::relationship_t::fork_t> ||
    std::same_as<P, boost::asio::execution::relationship_t::continuation_t> ||
    std::same_as<P, boost::asio::execution::outstanding_work_t::tracked_t> ||
    std::same_as<P, boost::asio::execution::outstanding_work_t::untracked_t>;

// The executor of a spawned task: its strand, with the abort check in front of each handler.
// `Io` is an executor of the strand's io_context that carries the properties required of this
// one (blocking and relationship as bits, tracked work as its type), so queries answer what the
// strand would and a tracked copy keeps the io_context's work count up. Three words in all: an
// any_io_executor holds it inline, and the copies asio makes per operation allocate nothing.
template <typename Io>
class BasicTaskExecutor {
 public:
  BasicTaskExecutor(std::shared_ptr<const TaskContext> context, Io io) noexcept
      : context_(std::move(context)), io_(std::move(io)) {}

  // The runtime's own executor, without the task's strand.
  IoExecutor base() const noexcept { return context_->strand.get_inner_executor(); }

  template <typename Property>
  auto query(const Property& p) const noexcept -> decltype(boost::asio::query(std::declval<const Io&>(), p)) {
    return boost::asio::query(io_, p);
  }
  template <TaskExecutorProperty Property>
  auto require(const Property& p) const noexcept {
    auto io = boost::asio::require(io_, p);
    return BasicTaskExecutor<decltype(io)>(context_, std::move(io));
  }

  template <typename F>
  void execute(F&& f) const {
    using boost::asio::execution::blocking;
    using boost::asio::execution::relationship;
    auto run = [control = context_->control, f = std::forward<F>(f)]() mutable {
      if (auto c = control.lock()) c->before_run();
      std::move(f)();
    };
    const Strand& strand = context_->strand;
    const bool never = boost::asio::query(io_, blocking) == blocking.never;
    const bool continuation = boost::asio::query(io_, relationship) == relationship.continuation;
    if (never && continuation) {
      boost::asio::prefer(boost::asio::require(strand, blocking.never), relationship.continuation)
          .execute(std::move(run));
    } else if (never) {
      boost::asio::require(strand, blocking.never).execute(std::move(run));
    } else if (continuation) {
      boost::asio::prefer(strand, relationship.continuation).execute(std::move(run));
    } else {
      strand.execute(std::move(run));
    }
  }

  friend bool operator==(const BasicTaskExecutor& a, const BasicTaskExecutor& b) noexcept {
    return a.context_ == b.context_ && a.io_ == b.io_;
  }
  friend bool operator!=(const BasicTaskExecutor& a, const BasicTaskExecutor& b) noexcept { return !(a == b); }

 private:
  std::shared_ptr<const TaskContext> context_;
  Io io_;
};

// What a task starts with; asio derives the others (tracked, never-blocking, ...) from it.
using TaskExecutor = BasicTaskExecutor<IoExecutor>;
using TrackedTaskExecutor = std::decay_t<boost::asio::prefer_result<TaskExecutor,
                                                                    boost::asio::execution::outstanding_work_t::tracked_t>::type>;

inline TaskExecutor make_task_executor(Strand strand, std::weak_ptr<TaskControl> control) {
  auto context = std::make_shared<const TaskContext>(TaskContext{std::move(strand), std::move(control)});
  IoExecutor io = context->strand.get_inner_executor();
  return TaskExecutor(std::move(context), io);
}

}  // namespace tavrin_host::rt::detail
