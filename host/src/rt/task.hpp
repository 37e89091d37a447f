#pragma once

#include "rt/detail/pending.hpp"
#include "rt/detail/task_executor.hpp"
#include "rt/strand.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tavrin_host::rt {

template <typename T>
class TaskHandle;

// How a task ended: with its value, aborted (TaskHandle::abort reached one of its waits), or
// panicked (an exception escaped it).
template <typename T>
class TaskOutcome {
 public:
  using value_type = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  TaskOutcome() : TaskOutcome(Kind::aborted) {}
  static TaskOutcome finished(value_type v) { return TaskOutcome(std::move(v)); }
  static TaskOutcome aborted() { return TaskOutcome(Kind::aborted); }
  static TaskOutcome panicked(std::string text) {
    TaskOutcome o(Kind::panicked);
    o.panic_ = std::move(text);
    return o;
  }

  bool is_finished() const { return kind_ == Kind::finished; }
  bool is_aborted() const { return kind_ == Kind::aborted; }
  bool is_panicked() const { return kind_ == Kind::panicked; }
  // Only when is_finished().
  value_type& value() { return *value_; }
  // The escaped exception's what(), when is_panicked().
  const std::string& panic_text() const { return panic_; }

 private:
  enum class Kind { finished, aborted, panicked };
  explicit TaskOutcome(Kind kind) : kind_(kind) {}
  explicit TaskOutcome(value_type v) : kind_(Kind::finished), value_(std::move(v)) {}

  Kind kind_;
  std::optional<value_type> value_;
  std::string panic_;
};

namespace detail {

template <typename T>
struct TaskState {
  struct Joiner : Queued<Joiner> {
    Pending<TaskOutcome<T>> pending;
  };

  TaskState(Strand strand, std::shared_ptr<TaskControl> c)
      : control(std::move(c)), executor(make_task_executor(std::move(strand), control)) {}

  // Runs on the task's strand, once co_spawn is done with the cancellation slot.
  void finish(TaskOutcome<T> result) {
    control->signal.slot().clear();
    std::lock_guard lock(mutex);
    done = true;
    control->done = true;
    if (!joiners.empty()) {
      joiners.pop()->pending.complete(std::move(result));
    } else {
      outcome = std::move(result);
    }
  }

  std::mutex mutex;
  std::shared_ptr<TaskControl> control;
  TaskExecutor executor;
  bool done = false;
  std::optional<TaskOutcome<T>> outcome;
  // The body's value, until finish() hands it on.
  std::optional<typename TaskOutcome<T>::value_type> value;
  WaitQueue<Joiner> joiners;
};

// The strand a task spawned on `ex` runs on. A strand given is shared with what else runs on it;
// anything else (the runtime's executor, another task's) gets a new strand on its io_context, so
// that a task spawned by a task does not share its parent's strand.
template <typename Executor>
Strand task_strand(const Executor& ex) {
  if constexpr (std::is_same_v<Executor, Strand>) {
    return ex;
  } else if constexpr (std::is_same_v<Executor, boost::asio::any_io_executor>) {
    if (const Strand* strand = ex.template target<Strand>()) return *strand;
    return rt::new_strand(ex);
  } else {
    return rt::new_strand(ex);
  }
}

template <typename T>
TaskHandle<T> start_task(std::shared_ptr<TaskState<T>> state, boost::asio::awaitable<T> task);

}  // namespace detail

// The handle of a spawned task. Dropping it detaches the task (it runs on); ScopedTask aborts
// on drop instead. Copies are not allowed; moves are.
template <typename T>
class TaskHandle {
 public:
  TaskHandle() = default;
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&&) noexcept = default;
  TaskHandle(const TaskHandle&) = delete;
  TaskHandle& operator=(const TaskHandle&) = delete;

  bool valid() const { return state_ != nullptr; }

  // Asks the task to stop. The wait it is parked in ends with operation_aborted, which unwinds
  // the coroutine; when that wait completed at the same moment, the task runs on only up to
  // its next co_await, which throws. Never waits for the task; a blocking job the task awaits
  // runs on to its end. A task that ends normally meanwhile keeps its value; after the end
  // abort does nothing.
  void abort() const {
    if (!state_ || state_->control->done || state_->control->abort_requested.exchange(true)) return;
    boost::asio::post(state_->executor, [] {});
  }

  // True once the task has ended (also for an empty handle).
  bool is_finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

  // Completes with the task's TaskOutcome once it has ended. The outcome is handed out once: a
  // second join after a completed one gives aborted. A cancelled join leaves the outcome in
  // place, and the task is not affected.
  template <typename Token = boost::asio::use_awaitable_t<>>
  auto join(Token&& token = {}) const {
    return boost::asio::async_initiate<Token, void(detail::error_code, TaskOutcome<T>)>(
        [s = state_](auto handler) { start_join(s, std::move(handler)); }, token);
  }

 private:
  using State = detail::TaskState<T>;
  template <typename U>
  friend TaskHandle<U> detail::start_task(std::shared_ptr<detail::TaskState<U>> state, boost::asio::awaitable<U> task);

  explicit TaskHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}

  template <typename Handler>
  static void start_join(const std::shared_ptr<State>& s, Handler&& handler) {
    auto node = std::make_shared<typename State::Joiner>();
    node->pending = detail::Pending<TaskOutcome<T>>(std::forward<Handler>(handler));
    std::lock_guard lock(s->mutex);
    if (s->done) {
      node->pending.complete(s->outcome ? std::move(*std::exchange(s->outcome, std::nullopt))
                                        : TaskOutcome<T>::aborted());
      return;
    }
    detail::park(s, &State::joiners, node);
  }

  std::shared_ptr<State> state_;
};

namespace detail {

// The task's body inside co_spawn: it begins by honouring an abort that came before it, and
// ends with cancellation checks off, since what co_spawn does after it is outside any handler
// (see TaskControl).
template <typename T>
boost::asio::awaitable<void> run_task_body(std::shared_ptr<TaskState<T>> state, boost::asio::awaitable<T> body) {
  TaskControl& control = *state->control;
  control.started = true;
  std::exception_ptr error;
  try {
    if (control.abort_requested.load(std::memory_order_acquire))
      throw boost::system::system_error(boost::asio::error::operation_aborted, "task aborted before its start");
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      state->value.emplace();
    } else {
      state->value.emplace(co_await std::move(body));
    }
  } catch (...) {
    error = std::current_exception();
  }
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  if (error) std::rethrow_exception(error);
}

template <typename T>
TaskHandle<T> start_task(std::shared_ptr<TaskState<T>> state, boost::asio::awaitable<T> task) {
  auto outcome_of = [](TaskState<T>& s, std::exception_ptr e) {
    if (s.control->abort_requested) return TaskOutcome<T>::aborted();
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      return TaskOutcome<T>::panicked(ex.what());
    } catch (...) {
      return TaskOutcome<T>::panicked("unknown exception");
    }
  };
  auto slot = state->control->signal.slot();
  boost::asio::co_spawn(state->executor, run_task_body(state, std::move(task)),
                        boost::asio::bind_cancellation_slot(slot, [state, outcome_of](std::exception_ptr e) {
                          state->finish(e ? outcome_of(*state, e) : TaskOutcome<T>::finished(std::move(*state->value)));
                        }));
  return TaskHandle<T>(std::move(state));
}

}  // namespace detail

// Starts `task` on a strand of its own on `ex`'s runtime (also when `ex` is the executor of
// another task: tasks never share a strand). The strand serialises the task with its aborts
// and with the branches of its selects, which per-operation cancellation requires. When `ex` is
// an rt::Strand (a stream's, say), the task runs on that strand instead, as spawn_on_strand.
template <typename T, typename Executor>
TaskHandle<T> spawn(const Executor& ex, boost::asio::awaitable<T> task) {
  auto state = std::make_shared<detail::TaskState<T>>(detail::task_strand(ex), std::make_shared<detail::TaskControl>());
  return detail::start_task(std::move(state), std::move(task));
}

// Starts `task` on `strand`, shared with other tasks that were started on it: their steps never
// run at once, and what they hand each other on the strand needs no wake-up of another thread.
template <typename T>
TaskHandle<T> spawn_on_strand(const Strand& strand, boost::asio::awaitable<T> task) {
  auto state = std::make_shared<detail::TaskState<T>>(strand, std::make_shared<detail::TaskControl>());
  return detail::start_task(std::move(state), std::move(task));
}

// Runs `task` on `ex` and blocks the calling thread until it ends; gives its value or rethrows
// what escaped it. For main functions and tests: never call it on a runtime thread.
template <typename T, typename Executor>
T block_on(const Executor& ex, boost::asio::awaitable<T> task) {
  // The promise lives in the task's frame: a runtime that stops first breaks it.
  std::promise<T> promise;
  auto future = promise.get_future();
  auto body = [](boost::asio::awaitable<T> t, std::promise<T> p) -> boost::asio::awaitable<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
        p.set_value();
      } else {
        p.set_value(co_await std::move(t));
      }
    } catch (...) {
      p.set_exception(std::current_exception());
    }
  };
  (void)spawn(ex, body(std::move(task), std::move(promise)));
  return future.get();
}

// A task handle that aborts its task when dropped (or reassigned). release() detaches instead.
template <typename T>
class ScopedTask {
 public:
  ScopedTask() = default;
  explicit ScopedTask(TaskHandle<T> handle) : handle_(std::move(handle)) {}
  ScopedTask(ScopedTask&&) noexcept = default;
  ScopedTask& operator=(ScopedTask&& other) noexcept {
    if (this != &other) {
      handle_.abort();
      handle_ = std::move(other.handle_);
    }
    return *this;
  }
  ~ScopedTask() { handle_.abort(); }

  TaskHandle<T>& handle() { return handle_; }
  TaskHandle<T> release() { return std::move(handle_); }
  void abort() const { handle_.abort(); }
  template <typename Token = boost::asio::use_awaitable_t<>>
  auto join(Token&& token = {}) const {
    return handle_.join(std::forward<Token>(token));
  }

 private:
  TaskHandle<T> handle_;
};

}  // namespace tavrin_host::rt
