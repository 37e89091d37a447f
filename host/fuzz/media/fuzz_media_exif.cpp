// The EXIF orientation reader on arbitrary bytes: it must never read outside them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "media/exif.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto o = tavrin_host::media::exif_orientation(std::span<const std::uint8_t>(data, size));
  if (static_cast<int>(o) < 1 || static_cast<int>(o) > 8) __builtin_trap();
  return 0;
}
