#pragma once

#include "rt/detail/pending.hpp"
#include "rt/word_mutex.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/container/small_vector.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace tavrin_host::rt {

// An asynchronous reader-writer lock, fair: requests are served in arrival order, readers and
// writers alike. A waiting writer holds back every reader that comes after it, so writers are
// never starved; consecutive readers at the head of the queue share the lock. A cancelled wait
// leaves the queue (letting the readers behind a cancelled writer in) and never gets the lock.
class AsyncRwLock {
  struct State;

 public:
  template <bool Write>
  class BasicGuard {
   public:
    BasicGuard() = default;
    BasicGuard(BasicGuard&&) noexcept = default;
    BasicGuard& operator=(BasicGuard&& other) noexcept {
      if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~BasicGuard() { unlock(); }
    explicit operator bool() const { return state_ != nullptr; }
    void unlock() {
      if (auto s = std::move(state_)) release(*s, Write);
    }

   private:
    friend class AsyncRwLock;
    explicit BasicGuard(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };
  using ReadGuard = BasicGuard<false>;
  using WriteGuard = BasicGuard<true>;

  AsyncRwLock() : state_(std::make_shared<State>()) {}
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  // Shared access: void(error_code, ReadGuard).
  template <typename Token = boost::asio::use_awaitable_t<>>
  auto read(Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(detail::error_code, ReadGuard)>(
        [s = state_](auto handler) { start<false>(s, std::move(handler)); }, token);
  }
  // Exclusive access: void(error_code, WriteGuard).
  template <typename Token = boost::asio::use_awaitable_t<>>
  auto write(Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(detail::error_code, WriteGuard)>(
        [s = state_](auto handler) { start<true>(s, std::move(handler)); }, token);
  }

  std::optional<ReadGuard> try_read();
  std::optional<WriteGuard> try_write();

  // Shared access for a thread of the blocking pool: blocks the calling thread, queued fairly
  // with the asynchronous waiters. Never call it on a runtime worker thread (it could wait for
  // a writer that needs that very thread).
  ReadGuard read_blocking();
  // Exclusive access for a thread of the blocking pool, on the same terms.
  WriteGuard write_blocking();

 private:
  struct Waiter : detail::Queued<Waiter> {
    bool write = false;
    bool blocking = false;  // granted under State::mutex; an asynchronous one once it is released
    virtual ~Waiter() = default;
    virtual void grant(std::shared_ptr<State> s) = 0;
  };
  template <bool Write>
  struct AsyncWaiter : Waiter {
    detail::Pending<BasicGuard<Write>> pending;
    void grant(std::shared_ptr<State> s) override { pending.complete(BasicGuard<Write>(std::move(s))); }
  };
  struct BlockingWaiter : Waiter {
    std::condition_variable_any cv;
    bool granted = false;  // under State::mutex
    void grant(std::shared_ptr<State>) override {
      granted = true;
      cv.notify_one();
    }
  };

  // Asynchronous waiters granted under the mutex, to be completed once it is released: an
  // executor that has shut down destroys the handler, and the guard in it, inside complete(), and
  // that guard's release takes the mutex.
  using Granted = boost::container::small_vector<std::shared_ptr<Waiter>, 2>;

  struct State : std::enable_shared_from_this<State> {
    WordMutex mutex;
    std::size_t readers = 0;
    bool writer = false;
    detail::WaitQueue<Waiter> waiters;

    // Grants the head of the queue what it can have now. Under `mutex`; the asynchronous
    // waiters granted go to `later`.
    void grant_waiters(Granted& later) {
      while (!waiters.empty() && !writer) {
        if (waiters.front().write) {
          if (readers != 0) return;
          writer = true;
        } else {
          ++readers;
        }
        auto w = waiters.pop();
        if (w->blocking) {
          w->grant(shared_from_this());
        } else {
          later.push_back(std::move(w));
        }
      }
    }
    void complete(Granted& granted) {
      for (auto& w : granted) w->grant(shared_from_this());
    }
  };

  static void release(State& s, bool write) {
    Granted granted;
    {
      std::lock_guard lock(s.mutex);
      if (write) {
        s.writer = false;
      } else {
        --s.readers;
      }
      s.grant_waiters(granted);
    }
    s.complete(granted);
  }

  template <bool Write, typename Handler>
  static void start(const std::shared_ptr<State>& s, Handler&& handler) {
    auto node = std::make_shared<AsyncWaiter<Write>>();
    node->write = Write;
    node->pending = detail::Pending<BasicGuard<Write>>(std::forward<Handler>(handler));
    {
      std::lock_guard lock(s->mutex);
      if (!s->waiters.empty() || s->writer || (Write && s->readers != 0)) {
        s->waiters.push(node);
        node->pending.on_cancel([weak = std::weak_ptr<State>(s), node] {
          auto st = weak.lock();
          if (!st) return;
          Granted granted;
          {
            std::lock_guard lock(st->mutex);
            if (!st->waiters.remove(*node)) return;
            st->grant_waiters(granted);
          }
          node->pending.abort();
          st->complete(granted);
        });
        return;
      }
      if (Write) {
        s->writer = true;
      } else {
        ++s->readers;
      }
    }
    node->pending.complete(BasicGuard<Write>(s));
  }

  // Queues a blocking waiter behind the others and waits, under `lock`, until it is granted.
  void wait_blocking(std::unique_lock<WordMutex>& lock, bool write);

  std::shared_ptr<State> state_;
};

inline std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::try_read() {
  std::lock_guard lock(state_->mutex);
  if (!state_->waiters.empty() || state_->writer) return std::nullopt;
  ++state_->readers;
  return ReadGuard(state_);
}

inline std::optional<AsyncRwLock::WriteGuard> AsyncRwLock::try_write() {
  std::lock_guard lock(state_->mutex);
  if (!state_->waiters.empty() || state_->writer || state_->readers != 0) return std::nullopt;
  state_->writer = true;
  return WriteGuard(state_);
}

inline void AsyncRwLock::wait_blocking(std::unique_lock<WordMutex>& lock, bool write) {
  auto node = std::make_shared<BlockingWaiter>();
  node->write = write;
  node->blocking = true;
  state_->waiters.push(node);
  node->cv.wait(lock, [&] { return node->granted; });
}

inline AsyncRwLock::ReadGuard AsyncRwLock::read_blocking() {
  std::unique_lock lock(state_->mutex);
  if (state_->waiters.empty() && !state_->writer) {
    ++state_->readers;
  } else {
    wait_blocking(lock, false);
  }
  return ReadGuard(state_);
}

inline AsyncRwLock::WriteGuard AsyncRwLock::write_blocking() {
  std::unique_lock lock(state_->mutex);
  if (state_->waiters.empty() && !state_->writer && state_->readers == 0) {
    state_->writer = true;
  } else {
    wait_blocking(lock, true);
  }
  return WriteGuard(state_);
}

}  // namespace tavrin_host::rt
