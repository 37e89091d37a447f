/*
 * Runs one thread per lane and deals out the lanes' strands in turn. Teardown goes in stages:
 * stop, join, destroy pending handlers, then free the contexts.
 */
#include "rt/lanes.hpp"

#include "rt/blocking.hpp"

#include <algorithm>

namespace tavrin_host::rt {

Lanes::Lanes(boost::asio::execution_context& owner, std::size_t count, const BlockingPool& pool)
    : service(owner) {
  lanes_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto lane = std::make_unique<Lane>();
    boost::asio::make_service<BlockingPool>(lane->io, pool);
    // Keeps run() from returning while the lane is idle, so it must precede the thread.
    lane->work.emplace(lane->io.get_executor());
    lane->strand.emplace(new_strand(lane->io.get_executor()));
    lane->thread = std::thread([io = &lane->io] { io->run(); });
    lanes_.push_back(std::move(lane));
  }
}

Lanes::~Lanes() { release(); }

Strand Lanes::next_strand() {
  // With 3 lanes, turns 0, 1, 2, 3 give lanes 0, 1, 2, 0; no lanes would divide by zero.
  const std::size_t i = turn_.fetch_add(1, std::memory_order_relaxed) % lanes_.size();
  return *lanes_[i]->strand;
}

void Lanes::stop() {
  for (auto& lane : lanes_) lane->io.stop();
}

void Lanes::join() {
  for (auto& lane : lanes_) {
    lane->work.reset();
    if (lane->thread.joinable()) lane->thread.join();
  }
}

void Lanes::release() {
  // Repeating this is harmless: joined threads are skipped.
  shutdown();
  lanes_.clear();
}

bool Lanes::on_lane_thread() const {
  const auto id = std::this_thread::get_id();
  return std::any_of(lanes_.begin(), lanes_.end(), [id](const auto& lane) { return lane->thread.get_id() == id; });
}

void Lanes::shutdown() {
  stop();
  join();
  for (auto& lane : lanes_) lane->io.shutdown();
}

}  // namespace tavrin_host::rt
