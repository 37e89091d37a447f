// A shared type's map: key -> current (rightmost) item of the key's chain.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ycrdt::detail {

using Idx = uint32_t;
inline constexpr Idx kNone = UINT32_MAX;

// Keys are the document's interned strings (DocState::intern), so an entry is two words and an
// item's `parent_sub` is the very key its map holds: most maps share their few keys ("x", "y",
// "text"...) and a node per key per map used to be most of a small map's memory. Open addressing
// by the key's address; entries are never taken out (a collected chain keeps its key with kNone).
// Iteration is in no particular order.
class KeyMap {
 public:
  struct Entry {
    const std::string* key = nullptr;
    Idx item = kNone;
  };

  KeyMap() = default;
  KeyMap(const KeyMap&) = delete;
  KeyMap& operator=(const KeyMap&) = delete;

  // The item slot of `key`, or nullptr when the map has never held it.
  Idx* find(const std::string* key) {
    if (key == nullptr || cap_ == 0) return nullptr;
    for (uint32_t i = home(key);; i = (i + 1) & (cap_ - 1)) {
      Entry& e = slots_[i];
      if (e.key == key) return &e.item;
      if (e.key == nullptr) return nullptr;
    }
  }
  const Idx* find(const std::string* key) const { return const_cast<KeyMap*>(this)->find(key); }

  // The item slot of `key`, made (kNone) when missing. The slot moves when a later key is added.
  Idx& slot(const std::string* key) {
    if (Idx* found = find(key)) return *found;
    if ((size_ + 1) * 4 > cap_ * 3) grow();
    Entry& e = place(key);
    ++size_;
    return e.item;
  }

  uint32_t size() const { return size_; }

  // Every entry, in no particular order.
  template <typename Fn>
  void for_each(Fn&& fn) {
    for (uint32_t i = 0; i < cap_; ++i)
      if (slots_[i].key != nullptr) fn(*slots_[i].key, slots_[i].item);
  }
  template <typename Fn>
  void for_each(Fn&& fn) const {
    for (uint32_t i = 0; i < cap_; ++i)
      if (slots_[i].key != nullptr) fn(*slots_[i].key, static_cast<const Idx&>(slots_[i].item));
  }

 private:
  uint32_t home(const std::string* key) const {
    // Fibonacci hashing of the address; the low bits of an allocation are always zero.
    const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
    return static_cast<uint32_t>((bits * 0x9E3779B97F4A7C15ull) >> 32) & (cap_ - 1);
  }

  Entry& place(const std::string* key) {
    uint32_t i = home(key);
    while (slots_[i].key != nullptr) i = (i + 1) & (cap_ - 1);
    slots_[i].key = key;
    return slots_[i];
  }

  void grow() {
    const uint32_t old_cap = cap_;
    std::unique_ptr<Entry[]> old = std::move(slots_);
    cap_ = old_cap == 0 ? 2 : old_cap * 2;
    slots_ = std::make_unique<Entry[]>(cap_);
    for (uint32_t i = 0; i < old_cap; ++i)
      if (old[i].key != nullptr) place(old[i].key).item = old[i].item;
  }

  std::unique_ptr<Entry[]> slots_;
  uint32_t cap_ = 0;
  uint32_t size_ = 0;
};

}  // namespace ycrdt::detail
