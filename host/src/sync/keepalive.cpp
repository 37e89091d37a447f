#include "sync/keepalive.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

#include <utility>

namespace tavrin_host::websocket {

KeepaliveSweep::KeepaliveSweep(boost::asio::io_context::executor_type ex, Clock::duration period)
    : timer_(std::move(ex)), period_(period) {}

void KeepaliveSweep::push_back(Member& member) {
  member.prev_ = tail_;
  member.next_ = nullptr;
  if (tail_ != nullptr) tail_->next_ = &member;
  else head_ = &member;
  tail_ = &member;
  member.listed_ = true;
  ++size_;
}

void KeepaliveSweep::unlink(Member& member) {
  if (member.prev_ != nullptr) member.prev_->next_ = member.next_;
  else head_ = member.next_;
  if (member.next_ != nullptr) member.next_->prev_ = member.prev_;
  else tail_ = member.prev_;
  member.prev_ = member.next_ = nullptr;
  member.listed_ = false;
  --size_;
}

bool KeepaliveSweep::join(Member& member) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  if (member.listed_) return true;
  // Taken under the lock, so that the list stays in order of due time.
  member.due_ = Clock::now() + period_;
  push_back(member);
  arm();
  return true;
}

void KeepaliveSweep::stop() {
  std::lock_guard lock(mutex_);
  if (std::exchange(stopped_, true)) return;
  for (Member* member = head_; member != nullptr; member = member->next_) member->server_stopped();
}

void KeepaliveSweep::leave(Member& member) {
  std::lock_guard lock(mutex_);
  if (!member.listed_) return;
  unlink(member);
  if (head_ == nullptr && armed_) {
    // An empty sweep holds no wait, so that nothing keeps the io_context or this sweep alive.
    armed_ = false;
    ++generation_;
    timer_.cancel();
  }
}

void KeepaliveSweep::arm() {
  if (armed_ && armed_for_ <= head_->due_) return;
  armed_ = true;
  armed_for_ = head_->due_;
  timer_.expires_at(armed_for_);
  timer_.async_wait([self = shared_from_this(), generation = ++generation_](boost::system::error_code) {
    self->fired(generation);
  });
}

void KeepaliveSweep::fired(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return;
  armed_ = false;
  const Clock::time_point now = Clock::now();
  // Each member at most once per pass, even with a period of zero.
  for (std::size_t n = size_; n != 0 && head_ != nullptr && head_->due_ <= now; --n) {
    Member& member = *head_;
    unlink(member);
    member.due_ = now + period_;
    push_back(member);
    member.keepalive_tick();
  }
  if (head_ != nullptr) arm();
}

std::shared_ptr<KeepaliveSweeps> KeepaliveSweeps::watching(KeepaliveSweep::Clock::duration period,
                                                           const rt::CancelToken& shutdown) {
  auto sweeps = std::make_shared<KeepaliveSweeps>(Private{}, period);
  // The token's callback holds the sweeps: a server that lets go of them as it stops must not
  // keep the stop from its sessions.
  auto watch = shutdown.on_cancel([sweeps] { sweeps->stop(); });
  std::lock_guard lock(sweeps->mutex_);
  if (watch) sweeps->watch_ = std::move(watch);
  else sweeps->stopped_ = true;
  return sweeps;
}

void KeepaliveSweeps::stop() {
  std::vector<std::shared_ptr<KeepaliveSweep>> stopping;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (const auto& [on, sweep] : sweeps_) stopping.push_back(sweep);
  }
  for (const auto& sweep : stopping) sweep->stop();
}

std::shared_ptr<KeepaliveSweep> KeepaliveSweeps::for_strand(const rt::Strand& strand) {
  auto ex = rt::io_executor(strand);
  const boost::asio::io_context* context = &boost::asio::query(ex, boost::asio::execution::context);
  std::lock_guard lock(mutex_);
  for (const auto& [on, sweep] : sweeps_) {
    if (on == context) return sweep;
  }
  auto sweep = std::make_shared<KeepaliveSweep>(ex, period_);
  if (stopped_) sweep->stop();
  sweeps_.emplace_back(context, sweep);
  return sweep;
}

}  // namespace tavrin_host::websocket
