#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace tavrin_host::rt::detail {

// What an abort needs to reach a task: the flag, and the cancellation signal bound to the
// task's co_spawn, which is only touched on the task's strand.
struct TaskControl {
  std::atomic<bool> abort_requested{false};
  bool emitted = false;  // on the strand
  std::atomic<bool> done{false};
  boost::asio::cancellation_signal signal;

  // Runs on the strand before every piece of the task: an abort that was asked for reaches the
  // task before it runs further, even when its wait completed at the same moment.
  void before_run() {
    if (emitted || !abort_requested.load(std::memory_order_acquire) || done.load(std::memory_order_acquire)) return;
    emitted = true;
    signal.emit(boost::asio::cancellation_type::terminal);
  }
};

// The executor of a spawned task: its strand, with the abort check in front of each handler.
class TaskExecutor {
 public:
  TaskExecutor(boost::asio::any_io_executor inner, boost::asio::any_io_executor base, std::weak_ptr<TaskControl> control)
      : inner_(std::move(inner)), base_(std::move(base)), control_(std::move(control)) {}
  TaskExecutor(const TaskExecutor&) noexcept = default;
  TaskExecutor(TaskExecutor&&) noexcept = default;
  TaskExecutor& operator=(const TaskExecutor&) noexcept = default;
  TaskExecutor& operator=(TaskExecutor&&) noexcept = default;

  // The runtime's own executor, without the task's strand.
  const boost::asio::any_io_executor& base() const { return base_; }

  template <typename Property>
  auto query(const Property& p) const -> decltype(boost::asio::query(std::declval<const boost::asio::any_io_executor&>(), p)) {
    return boost::asio::query(inner_, p);
  }
  template <typename Property>
    requires requires(const boost::asio::any_io_executor& e, const Property& q) { boost::asio::require(e, q); }
  TaskExecutor require(const Property& p) const {
    return TaskExecutor(boost::asio::require(inner_, p), base_, control_);
  }
  template <typename Property>
    requires requires(const boost::asio::any_io_executor& e, const Property& q) { boost::asio::prefer(e, q); }
  TaskExecutor prefer(const Property& p) const {
    return TaskExecutor(boost::asio::prefer(inner_, p), base_, control_);
  }

  template <typename F>
  void execute(F&& f) const {
    inner_.execute([control = control_, f = std::forward<F>(f)]() mutable {
      if (auto c = control.lock()) c->before_run();
      std::move(f)();
    });
  }

  bool operator==(const TaskExecutor& other) const noexcept {
    return inner_ == other.inner_ && !control_.owner_before(other.control_) && !other.control_.owner_before(control_);
  }
  bool operator!=(const TaskExecutor& other) const noexcept { return !(*this == other); }

 private:
  boost::asio::any_io_executor inner_;
  boost::asio::any_io_executor base_;
  // Weak: the cancellation slot inside the control holds copies of this executor.
  std::weak_ptr<TaskControl> control_;
};

// The executor new tasks and their strands are made from: a task's own executor is unwrapped,
// so that a task spawned by a task does not share its parent's strand.
template <typename Executor>
boost::asio::any_io_executor base_executor(const Executor& ex) {
  if constexpr (std::is_same_v<Executor, TaskExecutor>) {
    return ex.base();
  } else if constexpr (std::is_same_v<Executor, boost::asio::any_io_executor>) {
    if (auto* task = ex.template target<TaskExecutor>()) return task->base();
    return ex;
  } else {
    return boost::asio::any_io_executor(ex);
  }
}

}  // namespace tavrin_host::rt::detail
