// v1 updates: apply to a document, read every root, and re-encode; the encoding must load again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ycrdt/doc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ycrdt::Doc doc(ycrdt::DocOptions{1, true, "g"});
  if (!doc.apply_update_v1(std::span<const uint8_t>(data, size))) return 0;
  for (const auto& name : doc.root_names()) {
    if (auto root = doc.find_root(name)) (void)root->to_json().to_json();
  }
  const auto state = doc.encode_state_as_update_v1();
  ycrdt::Doc copy(ycrdt::DocOptions{2, true, "g"});
  if (!copy.apply_update_v1(state)) std::abort();
  if (!(copy.state_vector() == doc.state_vector())) std::abort();
  (void)doc.encode_state_as_update_v1(copy.state_vector());
  return 0;
}
