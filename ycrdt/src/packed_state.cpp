/*
 * Keeps an encoded document state in one heap block: a header of four 32-bit sizes, then update,
 * state vector and roots. make() lays the parts out in that order, and each reader finds its part
 * by adding up the sizes before it, so the two must change together. The delete set has no bytes
 * of its own; it is cut from the update's end.
 */
#include "packed_state.hpp"

#include <cstring>
#include <limits>

#include "store.hpp"
#include "ycrdt/encoding.hpp"

namespace ycrdt::detail {

PackedState PackedState::make(std::span<const uint8_t> update, size_t delete_set_size, std::span<const uint8_t> sv,
                              std::span<const uint8_t> roots) {
  constexpr size_t kMax = std::numeric_limits<uint32_t>::max();
  PackedState p;
  // Checked before any cast or allocation: the sizes then fit their 32 bits, and the subtraction
  // in delete_set() cannot wrap.
  if (update.size() > kMax || sv.size() > kMax || roots.size() > kMax || delete_set_size > update.size()) return p;
  const Header h{static_cast<uint32_t>(update.size()), static_cast<uint32_t>(delete_set_size),
                 static_cast<uint32_t>(sv.size()), static_cast<uint32_t>(roots.size())};
  p.bytes_ = std::make_unique_for_overwrite<uint8_t[]>(sizeof(Header) + update.size() + sv.size() + roots.size());
  uint8_t* at = p.bytes_.get();
  std::memcpy(at, &h, sizeof h);
  at += sizeof h;
  // memcpy of an empty span's null pointer is undefined: copy only what is there.
  for (std::span<const uint8_t> s : {update, sv, roots}) {
    if (!s.empty()) std::memcpy(at, s.data(), s.size());
    at += s.size();
  }
  return p;
}

PackedState::Header PackedState::header() const {
  Header h;
  // Needs a block: a PackedState that tests false has no header to read.
  std::memcpy(&h, bytes_.get(), sizeof h);
  return h;
}

std::span<const uint8_t> PackedState::update() const { return part(0, header().update); }

std::span<const uint8_t> PackedState::delete_set() const {
  const Header h = header();
  // An update of 100 bytes with a delete set of 7 gives the part from byte 93.
  return part(h.update - h.delete_set, h.delete_set);
}

StateVector PackedState::state_vector() const {
  const Header h = header();
  auto sv = StateVector::decode(part(h.update, h.sv));
  return sv ? std::move(*sv) : StateVector{};  // made by make() from sv.encode(): it decodes
}

DeleteSet PackedState::decode_delete_set() const { return detail::decode_delete_set(delete_set()); }

std::vector<std::pair<std::string, TypeKind>> PackedState::roots() const {
  const Header h = header();
  Decoder d(part(h.update + h.sv, h.roots));
  std::vector<std::pair<std::string, TypeKind>> out;
  // Reads name then kind, as encode_roots writes them; a pair that does not decode ends the list
  // and keeps those before it.
  while (!d.at_end()) {
    auto name = d.read_var_string();
    auto kind = d.read_u8();
    if (!name || !kind) break;
    out.emplace_back(std::move(*name), static_cast<TypeKind>(*kind));
  }
  return out;
}

std::vector<uint8_t> encode_roots(std::span<const std::pair<std::string_view, TypeKind>> roots) {
  Encoder enc;
  for (const auto& [name, kind] : roots) {
    enc.write_var_string(name);
    enc.write_u8(static_cast<uint8_t>(kind));
  }
  return enc.take();
}

}  // namespace ycrdt::detail
