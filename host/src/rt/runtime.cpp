#include "rt/runtime.hpp"

#include "rt/blocking.hpp"

#include <algorithm>

namespace tavrin_host::rt {

Runtime::Runtime(RuntimeOptions options) {
  std::size_t workers = options.worker_threads;
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  boost::asio::make_service<BlockingPool>(io_, options.blocking_threads == 0 ? 8 : options.blocking_threads);
  work_.emplace(io_.get_executor());
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  stop();
  join();
}

void Runtime::stop() { io_.stop(); }

void Runtime::join() {
  work_.reset();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  boost::asio::use_service<BlockingPool>(io_).join();
}

bool Runtime::on_worker_thread() const {
  auto id = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(), [id](const std::thread& t) { return t.get_id() == id; });
}

}  // namespace tavrin_host::rt
