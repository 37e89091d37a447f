/*
 * Creates or shares the threads that run an execution context's blocking jobs, and waits for them
 * at shutdown.
 */
#include "rt/blocking.hpp"

namespace tavrin_host::rt {

BlockingPool::BlockingPool(boost::asio::execution_context& owner, std::size_t threads)
    : service(owner),
      pool_(std::make_shared<boost::asio::thread_pool>(threads)),
      serial_(std::make_shared<boost::asio::thread_pool>(1)) {}

BlockingPool::BlockingPool(boost::asio::execution_context& owner, const BlockingPool& shared)
    : service(owner), pool_(shared.pool_), serial_(shared.serial_), owner_(false) {}

void BlockingPool::join() {
  if (!owner_) return;
  // The pool goes first, so a job finishing there can still post to the serial thread.
  pool_->join();
  serial_->join();
}

void BlockingPool::shutdown() { join(); }

std::string BlockingError::text() const { return "background task failed"; }

}  // namespace tavrin_host::rt
