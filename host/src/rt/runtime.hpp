#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace tavrin_host::rt {

struct RuntimeOptions {
  std::size_t worker_threads = 0;    // threads running the io_context; 0: one per core, at least 2
  std::size_t blocking_threads = 0;  // threads of the blocking pool; 0: 8
};

// The multi-threaded asynchronous runtime: an io_context run by N threads, and a separate
// blocking pool that every executor of this io_context reaches (see blocking.hpp). Threads start
// at construction. Tasks go on it with rt::spawn (task.hpp); the destructor stops and joins.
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

  // True on a worker thread of this runtime.
  bool on_worker_thread() const;

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

}  // namespace tavrin_host::rt
