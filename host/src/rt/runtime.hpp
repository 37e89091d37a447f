#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace tavrin_host::rt {

// A hand-off between threads costs more than the work of one relayed update, so the default
// runtime is small: two threads on the shared io_context, a few single-threaded lanes (lanes.hpp)
// for the rooms, and the blocking pool for what blocks (with its one serial thread).
struct RuntimeOptions {
  std::size_t worker_threads = 0;    // threads running the shared io_context; 0: 2
  std::size_t blocking_threads = 0;  // threads of the blocking pool; 0: 8
  std::size_t lanes = 0;             // single-threaded lanes; 0: half the cores, 1 to 4
};

// The runtime kit, in short:
// - Tasks are C++20 coroutines (boost::asio::awaitable) started with rt::spawn (task.hpp), each
//   on a strand of its own; a TaskHandle joins or aborts one.
// - Every wait of the kit (token, tracker, locks, channels, broadcast, watch, join, sleep,
//   run_blocking) resumes on the waiting coroutine's own executor and honours terminal
//   per-operation cancellation: a cancelled wait ends with operation_aborted and leaves no
//   trace (no lock taken, no message consumed). That is what abort and select rely on.
// - The primitives need no executor of their own and are thread-safe.
// - A wait that nothing ever completes or cancels keeps its coroutine alive; stop tasks (tokens,
//   aborts, closing channels) before the runtime goes.
//
// The multi-threaded asynchronous runtime: an io_context run by N threads, its lanes, and a
// separate blocking pool that every executor of this io_context and of its lanes reaches (see
// blocking.hpp, lanes.hpp). Threads start at construction. Tasks go on it with rt::spawn (task.hpp); the destructor stops and joins.
class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::io_context& context() { return io_; }

  // Stops the io_context: waits in progress are abandoned. Blocking jobs already running finish
  // in join(). Safe to call from any thread, also from a task.
  void stop();
  // Waits for the worker threads and the blocking pool. Never call it from a runtime thread.
  void join();

  // True on a worker thread of this runtime (its lanes' included).
  bool on_worker_thread() const;

 private:
  // The shared io_context, whose pending handlers the destructor destroys before any lane goes.
  struct SharedContext : boost::asio::io_context {
    using boost::asio::execution_context::shutdown;
  };
  SharedContext io_;
  class Lanes* lanes_ = nullptr;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace tavrin_host::rt
