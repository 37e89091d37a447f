// Width-checked reads of varUints for the protocol layer, whose fields are 32 or 64 bits wide
// (the document decoder's varUints stop at 53 bits).
#pragma once

#include <cstdint>
#include <expected>

#include "ycrdt/encoding.hpp"

namespace ycrdt::wire {

// Reads a varUint that must fit `bits` bits (1..64). Errc::unexpected_end when the input ends
// inside it, Errc::int_overflow when it is wider.
inline std::expected<uint64_t, Errc> read_var_uint(Decoder& d, unsigned bits) {
  const uint64_t max = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  uint64_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    auto byte = d.read_u8();
    if (!byte) return std::unexpected(Errc::unexpected_end);
    const uint64_t low = *byte & 0x7F;
    if (shift >= 64 || (shift > 0 && (low >> (64 - shift)) != 0)) return std::unexpected(Errc::int_overflow);
    value |= low << shift;
    if (value > max) return std::unexpected(Errc::int_overflow);
    if ((*byte & 0x80) == 0) return value;
  }
}

inline constexpr uint64_t kClientMask = (uint64_t{1} << 53) - 1;

}  // namespace ycrdt::wire
