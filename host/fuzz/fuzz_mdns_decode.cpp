// Any bytes: the decoder either refuses them or yields a message that encodes, decodes back and
// encodes to the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "mdns/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavrin_host::mdns;
  auto message = decode(std::span<const std::uint8_t>(data, size));
  if (!message) return 0;
  auto bytes = encode(*message);
  if (!bytes) std::abort();
  auto again = decode(*bytes);
  if (!again) std::abort();
  auto bytes_again = encode(*again);
  if (!bytes_again || *bytes_again != *bytes) std::abort();
  return 0;
}
