#include "rt/runtime.hpp"

#include "rt/blocking.hpp"
#include "rt/lanes.hpp"

#include <algorithm>

namespace tavrin_host::rt {

Runtime::Runtime(RuntimeOptions options) {
  const std::size_t workers = options.worker_threads == 0 ? 2 : options.worker_threads;
  std::size_t lanes = options.lanes;
  if (lanes == 0) lanes = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  auto& pool = boost::asio::make_service<BlockingPool>(io_, options.blocking_threads == 0 ? 8 : options.blocking_threads);
  lanes_ = &boost::asio::make_service<Lanes>(io_, lanes, pool);
  work_.emplace(io_.get_executor());
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  stop();
  join();
  // Every context's pending handlers go first (the lanes' within this shutdown, then the shared
  // context's own): they hold strands of each other's contexts. Then the lanes, while the shared
  // context still stands for what their handlers posted to it meanwhile.
  io_.shutdown();
  lanes_->release();
}

void Runtime::stop() {
  io_.stop();
  lanes_->stop();
}

void Runtime::join() {
  work_.reset();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  lanes_->join();
  boost::asio::use_service<BlockingPool>(io_).join();
}

bool Runtime::on_worker_thread() const {
  auto id = std::this_thread::get_id();
  if (lanes_->on_lane_thread()) return true;
  return std::any_of(threads_.begin(), threads_.end(), [id](const std::thread& t) { return t.get_id() == id; });
}

}  // namespace tavrin_host::rt
