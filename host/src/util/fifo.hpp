#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace tavrin_host {

// A first-in first-out queue that holds no memory while empty: most of a host's queues are idle
// most of the time, and a std::deque keeps a map and a block even then.
template <typename T>
class Fifo {
 public:
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  bool empty() const { return head_ == items_.size(); }
  std::size_t size() const { return items_.size() - head_; }

  T& front() { return items_[head_]; }
  iterator begin() { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
  const_iterator end() const { return items_.end(); }

  void push_back(T value) {
    // Taken places are reused once they are half the storage, so a queue that never drains
    // stays bounded by twice what it holds.
    if (head_ != 0 && head_ * 2 >= items_.size()) {
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    items_.push_back(std::move(value));
  }

  void pop_front() {
    items_[head_] = T();
    if (++head_ == items_.size()) clear();
  }

  void clear() {
    std::vector<T>().swap(items_);
    head_ = 0;
  }

 private:
  std::vector<T> items_;
  std::size_t head_ = 0;
};

}  // namespace tavrin_host
