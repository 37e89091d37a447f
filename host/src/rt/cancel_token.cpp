/*
 * Implements the token tree on shared states: a child owns its parent, while the parent lists
 * children weakly, so no cycle forms. cancel() marks a state and completes its waiters under that
 * state's mutex, then runs callbacks and descends into the children unlocked. Registrations and
 * child states erase their own list entries on destruction.
 */
#include "rt/cancel_token.hpp"

#include <vector>

namespace tavrin_host::rt {

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

CancelToken::State::~State() {
  if (!parent) return;
  std::lock_guard lock(parent->mutex);
  parent->children.erase(pos_in_parent);
}

CancelToken CancelToken::child() const {
  auto child = std::make_shared<State>();
  std::lock_guard lock(state_->mutex);
  if (state_->cancelled) {
    child->cancelled = true;
  } else {
    child->parent = state_;
    child->pos_in_parent = state_->children.insert(state_->children.end(), child);
  }
  return CancelToken(std::move(child));
}

void CancelToken::cancel() const {
  std::list<std::function<void()>> callbacks;
  // Outlives the lock: releasing the last reference to a child runs ~State, which locks this same
  // mutex.
  std::vector<std::shared_ptr<State>> children;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    // Moved out so that a callback, run unlocked, can use this token or destroy its registration
    // without deadlocking.
    callbacks.splice(callbacks.end(), state_->callbacks);
    for (auto& weak : state_->children)
      if (auto child = weak.lock()) children.push_back(std::move(child));
    while (!state_->waiters.empty()) state_->waiters.pop()->pending.complete({});
  }
  for (auto& f : callbacks) f();
  for (auto& child : children) CancelToken(child).cancel();
}

bool CancelToken::is_cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

std::optional<CancelToken::Registration> CancelToken::on_cancel(std::function<void()> f) const {
  std::lock_guard lock(state_->mutex);
  if (state_->cancelled) return std::nullopt;
  Registration reg;
  reg.state_ = state_;
  reg.pos_ = state_->callbacks.insert(state_->callbacks.end(), std::move(f));
  return reg;
}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // Its destructor unregisters the callback held so far, at the end of this block.
    Registration old(std::move(*this));
    state_ = std::move(other.state_);
    pos_ = other.pos_;
    other.state_.reset();
  }
  return *this;
}

CancelToken::Registration::~Registration() {
  auto state = state_.lock();
  if (!state) return;
  std::lock_guard lock(state->mutex);
  // Once cancelled, the callbacks were moved out and run by cancel().
  if (!state->cancelled) state->callbacks.erase(pos_);
}

}  // namespace tavrin_host::rt
