// Awareness updates: decode, apply, and encode again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ycrdt/awareness.hpp"

// Applies a decodable update to an empty awareness, then aborts unless its states survive
// re-encoding in number, every client listed can be encoded, and removal leaves no state.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto update = ycrdt::decode_awareness_update(std::span<const uint8_t>(data, size));
  if (!update) return 0;
  ycrdt::Awareness awareness;
  size_t seen = 0;
  awareness.observe([&](const ycrdt::Awareness& a, const ycrdt::AwarenessChange& c) {
    for (auto id : c.added) seen += a.entry(id).has_value();
    for (auto id : c.updated) seen += a.entry(id).has_value();
    for (auto id : c.removed) seen += a.entry(id).has_value();
  });
  awareness.apply(*update);
  auto all = ycrdt::decode_awareness_update(awareness.encode_all());
  // Counts are compared, not ids, since encoding keeps only the low 53 bits of a client id.
  if (!all || all->entries.size() != awareness.state_count()) std::abort();
  std::vector<uint64_t> ids;
  for (const auto& e : update->entries) ids.push_back(e.client);
  // Even a client that arrived as "null" has an entry here.
  if (!awareness.encode(ids)) std::abort();
  awareness.remove_states(ids);
  if (awareness.state_count() != 0) std::abort();
  return 0;
}
