// A shared type's map: key -> current (rightmost) item of the key's chain.
#pragma once

#include <cstdint>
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
  ~KeyMap() {
    if (cap_ != 0) delete[] slots_;
  }

  // The item slot of `key`, or nullptr when the map has never held it.
  Idx* find(const std::string* key) {
    if (key == nullptr) return nullptr;
    if (cap_ == 0) return one_key_ == key ? &item_or_size_ : nullptr;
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
    if (cap_ == 0 && one_key_ == nullptr) {
      one_key_ = key;
      item_or_size_ = kNone;
      return item_or_size_;
    }
    if (cap_ == 0 || (item_or_size_ + 1) * 4 > cap_ * 3) grow();
    Entry& e = place(key);
    ++item_or_size_;
    return e.item;
  }

  uint32_t size() const {
    if (cap_ == 0) return one_key_ != nullptr ? 1 : 0;
    return item_or_size_;
  }

  // Every entry, in no particular order.
  template <typename Fn>
  void for_each(Fn&& fn) {
    if (cap_ == 0) {
      if (one_key_ != nullptr) fn(*one_key_, item_or_size_);
      return;
    }
    for (uint32_t i = 0; i < cap_; ++i)
      if (slots_[i].key != nullptr) fn(*slots_[i].key, slots_[i].item);
  }
  template <typename Fn>
  void for_each(Fn&& fn) const {
    const_cast<KeyMap*>(this)->for_each([&fn](const std::string& key, Idx& item) {
      fn(key, static_cast<const Idx&>(item));
    });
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

  // From the entry in place to a table of four, or to twice the table.
  void grow() {
    if (cap_ == 0) {
      const Entry one{one_key_, item_or_size_};
      slots_ = new Entry[4];
      cap_ = 4;
      place(one.key).item = one.item;
      item_or_size_ = 1;
      return;
    }
    const uint32_t old_cap = cap_;
    Entry* old = slots_;
    cap_ = old_cap * 2;
    slots_ = new Entry[cap_];
    for (uint32_t i = 0; i < old_cap; ++i)
      if (old[i].key != nullptr) place(old[i].key).item = old[i].item;
    delete[] old;
  }

  // Most maps hold a key or a few, and a map of one key (a room's root of one entry) is common:
  // with cap_ == 0 that one entry is held in place (its key in one_key_, its item in
  // item_or_size_) and nothing is allocated; otherwise slots_ is a table of cap_ entries and
  // item_or_size_ counts them.
  union {
    Entry* slots_;
    const std::string* one_key_ = nullptr;
  };
  uint32_t cap_ = 0;
  uint32_t item_or_size_ = kNone;
};

}  // namespace ycrdt::detail
