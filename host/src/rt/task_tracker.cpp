/*
 * Keeps a mutex-guarded count of live tokens and completes the parked waiters when a token's drop
 * or close() leaves the tracker both closed and empty.
 */
#include "rt/task_tracker.hpp"

namespace tavrin_host::rt {

TaskTracker::TaskTracker() : state_(std::make_shared<State>()) {}

// Callers hold the mutex; a count of zero before close() wakes nobody.
void TaskTracker::State::wake_if_done() {
  if (closed && count == 0)
    while (!waiters.empty()) waiters.pop()->pending.complete({});
}

TaskTracker::Token::~Token() {
  // A moved-from token has no state, so each registration is subtracted once.
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  --state_->count;
  state_->wake_if_done();
}

TaskTracker::Token TaskTracker::token() const {
  std::lock_guard lock(state_->mutex);
  ++state_->count;
  return Token(state_);
}

void TaskTracker::close() const {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->wake_if_done();
}

bool TaskTracker::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

std::size_t TaskTracker::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->count;
}

}  // namespace tavrin_host::rt
