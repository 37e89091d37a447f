#pragma once

#include <atomic>
#include <cstdint>

namespace tavrin_host::rt {

// A mutex of one 32-bit word, for the short sections of objects every idle room and connection
// keeps (observer gates, lock and broadcast states, a store's bookkeeping): a std::mutex is 40
// bytes. Uncontended it costs one atomic exchange each way; a contended lock sleeps in the
// kernel, and an unlock wakes a sleeper only when there is one. Not re-entrant, not fair; use
// std::condition_variable_any to wait on it.
class WordMutex {
 public:
  WordMutex() = default;
  WordMutex(const WordMutex&) = delete;
  WordMutex& operator=(const WordMutex&) = delete;

  void lock() {
    std::uint32_t seen = kFree;
    if (state_.compare_exchange_strong(seen, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) return;
    // Contended: mark it so, and sleep until an unlock hands the word back free.
    if (seen != kContended) seen = state_.exchange(kContended, std::memory_order_acquire);
    while (seen != kFree) {
      state_.wait(kContended, std::memory_order_relaxed);
      seen = state_.exchange(kContended, std::memory_order_acquire);
    }
  }

  bool try_lock() {
    std::uint32_t seen = kFree;
    return state_.compare_exchange_strong(seen, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
  }

  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kContended) state_.notify_one();
  }

 private:
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kHeld = 1;       // held, nobody sleeping on it
  static constexpr std::uint32_t kContended = 2;  // held, and someone may be sleeping on it
  std::atomic<std::uint32_t> state_{kFree};
};

}  // namespace tavrin_host::rt
