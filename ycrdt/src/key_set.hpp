// The document's interned map keys: each key once, at an address that never changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "chunked_vector.hpp"

namespace ycrdt::detail {

// The keys live in a chunked vector (a document of one key holds one string, not a tree node
// around it); a few are found by a scan, more by a hash index made once they are many.
// Keys are never taken out.
class KeySet {
 public:
  KeySet() = default;
  KeySet(const KeySet&) = delete;
  KeySet& operator=(const KeySet&) = delete;

  // The key's one copy, or nullptr.
  const std::string* find(std::string_view key) const {
    if (index_ == nullptr) {
      for (std::size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return &keys_[i];
      return nullptr;
    }
    for (uint32_t i = home(key);; i = (i + 1) & (cap_ - 1)) {
      const std::string* k = index_[i];
      if (k == nullptr) return nullptr;
      if (*k == key) return k;
    }
  }

  // The key's one copy, made when missing.
  const std::string* intern(std::string_view key) {
    if (const std::string* found = find(key)) return found;
    const std::string* made = &keys_.emplace_back(key);
    if (index_ != nullptr) {
      if (keys_.size() * 4 > std::size_t{cap_} * 3) rebuild(cap_ * 2);
      else place(made);
    } else if (keys_.size() > kScanned) {
      rebuild(4 * kScanned);
    }
    return made;
  }

  std::size_t size() const { return keys_.size(); }

 private:
  // Up to this many keys a scan is as quick as hashing the key.
  static constexpr std::size_t kScanned = 8;

  uint32_t home(std::string_view key) const {
    return static_cast<uint32_t>(std::hash<std::string_view>{}(key)) & (cap_ - 1);
  }
  void place(const std::string* key) {
    uint32_t i = home(*key);
    while (index_[i] != nullptr) i = (i + 1) & (cap_ - 1);
    index_[i] = key;
  }
  void rebuild(uint32_t cap) {
    index_ = std::make_unique<const std::string*[]>(cap);
    cap_ = cap;
    for (std::size_t i = 0; i < keys_.size(); ++i) place(&keys_[i]);
  }

  ChunkedVector<std::string, 0> keys_;
  std::unique_ptr<const std::string*[]> index_;  // open addressing, cap_ slots; null while few
  uint32_t cap_ = 0;
};

}  // namespace ycrdt::detail
