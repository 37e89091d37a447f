// The store's structs by client: each client's struct indices in clock order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace ycrdt::detail {

using Idx = uint32_t;

// One sorted list of (client, structs): a document has a client or a few (a hash table's node
// and buckets were three blocks for a document of one client), lookups are a binary search, and
// a new client, which is rare, moves the entries after it.
// Contract: adding a client (operator[] of a new one) moves the other entries, so a reference to
// an entry's structs must not be held across it; the structs' own elements do not move.
class ClientTable {
 public:
  using Entry = std::pair<uint64_t, std::vector<Idx>>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

  iterator find(uint64_t client) {
    auto it = lower(client);
    return it != entries_.end() && it->first == client ? it : entries_.end();
  }
  const_iterator find(uint64_t client) const { return const_cast<ClientTable*>(this)->find(client); }

  // The client's structs, made empty when the client is new.
  std::vector<Idx>& operator[](uint64_t client) {
    auto it = lower(client);
    if (it == entries_.end() || it->first != client) it = entries_.emplace(it, client, std::vector<Idx>{});
    return it->second;
  }

 private:
  iterator lower(uint64_t client) {
    // Most documents have one client, and most lookups are of the last one added.
    return std::lower_bound(entries_.begin(), entries_.end(), client,
                            [](const Entry& e, uint64_t c) { return e.first < c; });
  }

  std::vector<Entry> entries_;
};

}  // namespace ycrdt::detail
