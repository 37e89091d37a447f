// A packed document's state, in one heap block of exactly its size.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ycrdt/doc.hpp"

namespace ycrdt::detail {

struct DeleteSet;

// The whole state as encode_diff({}) wrote it (its tail is the encoded delete set), then the
// encoded state vector, then the roots as (name, kind). A quiet small document pays this one block
// instead of its structs; the state vector, delete set and roots are decoded when read, which is at
// a peer's sync, a no-op update or the unpacking, never per relayed message.
class PackedState {
 public:
  PackedState() = default;
  // Null when a part does not fit its 32-bit size.
  static PackedState make(std::span<const uint8_t> update, size_t delete_set_size, std::span<const uint8_t> sv,
                          std::span<const uint8_t> roots);

  explicit operator bool() const { return bytes_ != nullptr; }
  std::span<const uint8_t> update() const;
  std::span<const uint8_t> delete_set() const;  // the update's tail
  StateVector state_vector() const;
  DeleteSet decode_delete_set() const;
  std::vector<std::pair<std::string, TypeKind>> roots() const;

 private:
  struct Header {
    uint32_t update = 0;
    uint32_t delete_set = 0;
    uint32_t sv = 0;
    uint32_t roots = 0;
  };
  Header header() const;
  std::span<const uint8_t> part(size_t from, size_t size) const { return {bytes_.get() + sizeof(Header) + from, size}; }

  std::unique_ptr<uint8_t[]> bytes_;
};

// A packed document: what of its DocState outlives the store (identity, observers), and its state.
struct PackedDoc {
  ClientId client_id = 0;
  std::unique_ptr<std::string> guid;
  uint64_t guid_bits[2] = {0, 0};
  uint64_t rng_state = 0;
  std::vector<std::pair<ObserverId, UpdateObserver>> observers;
  ObserverId next_observer = 1;
  bool gc = true;
  PackedState state;
};

// True when applying `update` would change nothing of `packed` (every struct known, every
// deletion done). False also when it does not decode: applying it then reports why.
bool adds_nothing(const PackedState& packed, std::span<const uint8_t> update);

// The roots' names and kinds as PackedState keeps them.
std::vector<uint8_t> encode_roots(std::span<const std::pair<std::string_view, TypeKind>> roots);

}  // namespace ycrdt::detail
