#pragma once

#include <cstddef>
#include <new>

namespace tavrin_host::rt {

// The plain heap, for the handler of a wait that may last a connection's life (an idle socket's
// read wait). Without an allocator of its own, asio gives such an operation a block recycled from
// whatever ran on the thread before (a socket write, several times its size) and holds all of it
// for the whole wait. Bind it with boost::asio::bind_allocator.
template <typename T = void>
struct ExactAllocator {
  using value_type = T;

  ExactAllocator() = default;
  template <typename U>
  ExactAllocator(const ExactAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p); }

  template <typename U>
  bool operator==(const ExactAllocator<U>&) const noexcept { return true; }
};

}  // namespace tavrin_host::rt
