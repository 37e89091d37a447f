#include "rt/blocking.hpp"

namespace tavrin_host::rt {

BlockingPool::BlockingPool(boost::asio::execution_context& owner, std::size_t threads)
    : service(owner), pool_(threads) {}

void BlockingPool::join() { pool_.join(); }

void BlockingPool::shutdown() { pool_.join(); }

std::string BlockingError::text() const { return "background task failed"; }

}  // namespace tavrin_host::rt
