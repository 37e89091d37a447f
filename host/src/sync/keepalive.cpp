#include "sync/keepalive.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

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

void KeepaliveSweep::join(Member& member) {
  std::lock_guard lock(mutex_);
  if (member.listed_) return;
  // Taken under the lock, so that the list stays in order of due time.
  member.due_ = Clock::now() + period_;
  push_back(member);
  arm();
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

std::shared_ptr<KeepaliveSweep> KeepaliveSweeps::for_strand(const rt::Strand& strand) {
  auto ex = rt::io_executor(strand);
  const boost::asio::io_context* context = &boost::asio::query(ex, boost::asio::execution::context);
  std::lock_guard lock(mutex_);
  for (const auto& [on, sweep] : sweeps_) {
    if (on == context) return sweep;
  }
  auto sweep = std::make_shared<KeepaliveSweep>(ex, period_);
  sweeps_.emplace_back(context, sweep);
  return sweep;
}

}  // namespace tavrin_host::websocket
