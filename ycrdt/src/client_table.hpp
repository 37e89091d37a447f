// The store's structs by client: each client's struct indices in clock order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace ycrdt::detail {

using Idx = uint32_t;

// A client's struct indices. Most clients of a small document have a struct or two: up to two
// are held in place, more in a list that doubles. Plain bytes, so that the table below moves
// entries with memcpy; its owner frees it (release()).
class IdxList {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Idx* begin() { return cap_ == 0 ? small_ : many_; }
  Idx* end() { return begin() + size_; }
  const Idx* begin() const { return cap_ == 0 ? small_ : many_; }
  const Idx* end() const { return begin() + size_; }
  Idx& operator[](std::size_t i) { return begin()[i]; }
  Idx operator[](std::size_t i) const { return begin()[i]; }
  Idx back() const { return begin()[size_ - 1]; }

  void push_back(Idx i) {
    if (size_ == capacity()) grow();
    begin()[size_++] = i;
  }
  void insert(Idx* at, Idx i) {
    const std::size_t pos = static_cast<std::size_t>(at - begin());
    if (size_ == capacity()) grow();
    Idx* b = begin();
    std::memmove(b + pos + 1, b + pos, (size_ - pos) * sizeof(Idx));
    b[pos] = i;
    ++size_;
  }
  void erase(Idx* first, Idx* last) {
    std::memmove(first, last, static_cast<std::size_t>(end() - last) * sizeof(Idx));
    size_ -= static_cast<uint32_t>(last - first);
  }

  void release() {
    if (cap_ != 0) delete[] many_;
    cap_ = 0;
    size_ = 0;
  }

 private:
  static constexpr uint32_t kSmall = 2;
  std::size_t capacity() const { return cap_ == 0 ? kSmall : cap_; }
  void grow() {
    const uint32_t cap = cap_ == 0 ? 2 * kSmall : 2 * cap_;
    Idx* more = new Idx[cap];
    std::memcpy(more, begin(), size_ * sizeof(Idx));
    if (cap_ != 0) delete[] many_;
    many_ = more;
    cap_ = cap;
  }

  union {
    Idx small_[kSmall];  // cap_ == 0
    Idx* many_;          // cap_ != 0: cap_ of them
  };
  uint32_t size_ = 0;
  uint32_t cap_ = 0;
};

// One sorted list of (client, structs): a document has a client or a few (a hash table's node
// and buckets were three blocks for a document of one client), lookups are a binary search, and
// a new client, which is rare, moves the entries after it. One client is held in place.
// Contract: adding a client (operator[] of a new one) moves the other entries, so a reference to
// an entry's structs must not be held across it; the structs' own elements do not move.
class ClientTable {
 public:
  struct Entry {
    uint64_t client;
    IdxList structs;
  };
  using iterator = Entry*;
  using const_iterator = const Entry*;

  ClientTable() = default;
  ClientTable(const ClientTable&) = delete;
  ClientTable& operator=(const ClientTable&) = delete;
  ~ClientTable() {
    for (Entry& e : *this) e.structs.release();
    if (cap_ != 0) delete[] many_;
  }

  iterator begin() { return cap_ == 0 ? &one_ : many_; }
  iterator end() { return begin() + size_; }
  const_iterator begin() const { return cap_ == 0 ? &one_ : many_; }
  const_iterator end() const { return begin() + size_; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  iterator find(uint64_t client) {
    iterator it = lower(client);
    return it != end() && it->client == client ? it : end();
  }
  const_iterator find(uint64_t client) const { return const_cast<ClientTable*>(this)->find(client); }

  // The client's structs, made empty when the client is new.
  IdxList& operator[](uint64_t client) {
    iterator it = lower(client);
    if (it != end() && it->client == client) return it->structs;
    const std::size_t pos = static_cast<std::size_t>(it - begin());
    if (size_ == (cap_ == 0 ? 1u : cap_)) {
      const uint32_t cap = cap_ == 0 ? 2 : 2 * cap_;
      Entry* more = new Entry[cap];
      std::memcpy(static_cast<void*>(more), begin(), size_ * sizeof(Entry));
      if (cap_ != 0) delete[] many_;
      many_ = more;
      cap_ = cap;
    }
    Entry* b = begin();
    std::memmove(static_cast<void*>(b + pos + 1), b + pos, (size_ - pos) * sizeof(Entry));
    b[pos] = Entry{client, IdxList{}};
    ++size_;
    return b[pos].structs;
  }

 private:
  iterator lower(uint64_t client) {
    Entry* b = begin();
    // A document of one client, the most common, skips the search.
    if (size_ == 1) return b->client < client ? b + 1 : b;
    return std::lower_bound(b, b + size_, client, [](const Entry& e, uint64_t c) { return e.client < c; });
  }

  union {
    Entry one_{};  // cap_ == 0: size_ is 0 or 1
    Entry* many_;  // cap_ != 0: cap_ of them
  };
  uint32_t size_ = 0;
  uint32_t cap_ = 0;
};

}  // namespace ycrdt::detail
