// A growing array whose elements never move: the struct store hands out references and raw
// pointers (Branch*) that must outlive later appends.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace ycrdt::detail {

// Chunk k holds (1 << FirstBits) << k elements, so a small document (most rooms hold a few
// items) costs a few elements instead of a deque's fixed node and map, and a large one still
// has few chunks. Nothing is allocated before the first append.
template <typename T, unsigned FirstBits>
class ChunkedVector {
 public:
  ChunkedVector() = default;
  ChunkedVector(const ChunkedVector&) = delete;
  ChunkedVector& operator=(const ChunkedVector&) = delete;
  ~ChunkedVector() {
    for (std::size_t k = 0; k < chunk_count(); ++k) {
      T* c = chunk(k);
      const std::size_t used = chunk_used(k);
      for (std::size_t j = 0; j < used; ++j) std::destroy_at(c + j);
      ::operator delete(c, chunk_capacity(k) * sizeof(T), std::align_val_t(alignof(T)));
    }
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T& operator[](std::size_t i) {
    const unsigned k = chunk_of(i);
    return chunk(k)[i - chunk_start(k)];
  }
  const T& operator[](std::size_t i) const {
    const unsigned k = chunk_of(i);
    return chunk(k)[i - chunk_start(k)];
  }

  template <typename... Args>
  T& emplace_back(Args&&... args) {
    const unsigned k = chunk_of(size_);
    if (k == chunks_) add_chunk(k);
    T* slot = chunk(k) + (size_ - chunk_start(k));
    std::construct_at(slot, std::forward<Args>(args)...);
    ++size_;
    return *slot;
  }

 private:
  static std::size_t chunk_capacity(std::size_t k) { return std::size_t{1} << (FirstBits + k); }
  // Chunks 0..k-1 hold (2^k - 1) << FirstBits elements.
  static std::size_t chunk_start(std::size_t k) { return ((std::size_t{1} << k) - 1) << FirstBits; }
  static unsigned chunk_of(std::size_t i) {
    return static_cast<unsigned>(std::bit_width((i >> FirstBits) + 1)) - 1;
  }
  std::size_t chunk_used(std::size_t k) const {
    const std::size_t start = chunk_start(k);
    if (size_ <= start) return 0;
    return std::min(size_ - start, chunk_capacity(k));
  }

  std::size_t chunk_count() const { return chunks_; }
  T* chunk(std::size_t k) const { return k == 0 ? first_ : more_[k - 1]; }

  void add_chunk(unsigned k) {
    T* made = static_cast<T*>(::operator new(chunk_capacity(k) * sizeof(T), std::align_val_t(alignof(T))));
    if (k != 0) {
      // The list of chunks is exactly as long as it needs to be: a new chunk is rare (each one
      // doubles the capacity), so copying the list then costs nothing that matters.
      std::unique_ptr<T*[]> longer;
      try {
        longer = std::make_unique_for_overwrite<T*[]>(k);
      } catch (...) {
        ::operator delete(made, chunk_capacity(k) * sizeof(T), std::align_val_t(alignof(T)));
        throw;
      }
      std::copy_n(more_.get(), k - 1, longer.get());
      longer[k - 1] = made;
      more_ = std::move(longer);
    } else {
      first_ = made;
    }
    ++chunks_;
  }

  // The first chunk apart, so that a document of a few items keeps no list of chunks.
  T* first_ = nullptr;
  std::unique_ptr<T*[]> more_;  // chunks 1, 2, ...: chunks_ - 1 of them
  // The store indexes items by 32 bits.
  std::uint32_t size_ = 0;
  std::uint32_t chunks_ = 0;
};

}  // namespace ycrdt::detail
