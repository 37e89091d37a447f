// State vectors: the document's decoder and the peer decoder of sync step 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ycrdt/doc.hpp"
#include "ycrdt/sync.hpp"

// Gives the same bytes to two independent decoders; the first result must equal its own
// re-encoding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  if (auto sv = ycrdt::StateVector::decode(input)) {
    auto again = ycrdt::StateVector::decode(sv->encode());
    if (!again || !(*again == *sv)) std::abort();
  }
  // No round trip is compared here: ids may be 64 bits wide but are written with 53.
  if (auto sv = ycrdt::decode_peer_state_vector(input)) {
    ycrdt::Doc doc(ycrdt::DocOptions{1, true, "g"});
    (void)doc.encode_state_as_update_v1(*sv);
    (void)ycrdt::encode_sync_step1(*sv);
  }
  return 0;
}
