#include "rt/blocking.hpp"

namespace tavrin_host::rt {

BlockingPool::BlockingPool(boost::asio::execution_context& owner, std::size_t threads)
    : service(owner), pool_(std::make_shared<boost::asio::thread_pool>(threads)) {}

BlockingPool::BlockingPool(boost::asio::execution_context& owner, std::shared_ptr<boost::asio::thread_pool> shared)
    : service(owner), pool_(std::move(shared)), owner_(false) {}

void BlockingPool::join() {
  if (owner_) pool_->join();
}

void BlockingPool::shutdown() { join(); }

std::string BlockingError::text() const { return "background task failed"; }

}  // namespace tavrin_host::rt
