// Binary WebSocket payloads as a host reads them: every message applied to one document and one
// awareness, sync step 1 and query awareness answered.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "ycrdt/sync.hpp"

// Handles messages in order, so each acts on the state its predecessors left, until the reader
// fails or runs out, an update is refused, or an auth or custom message arrives.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fixed client id and guid keep runs repeatable; the defaults are random.
  ycrdt::Doc doc(ycrdt::DocOptions{1, true, "g"});
  ycrdt::Awareness awareness;
  ycrdt::MessageReader reader(std::span<const uint8_t>(data, size));
  for (;;) {
    auto m = reader.next();
    if (!m || !*m) break;
    bool stop = false;
    std::visit(
        [&](const auto& msg) {
          using T = std::decay_t<decltype(msg)>;
          if constexpr (std::is_same_v<T, ycrdt::SyncStep1Message>) {
            (void)ycrdt::sync_step2_reply(doc, msg.state_vector);
          } else if constexpr (std::is_same_v<T, ycrdt::SyncStep2Message> || std::is_same_v<T, ycrdt::UpdateMessage>) {
            // The reader passes update bytes on undecoded, so a bad update first shows here.
            stop = !doc.apply_update_v1(msg.update);
          } else if constexpr (std::is_same_v<T, ycrdt::AwarenessMessage>) {
            awareness.apply(msg.update);
          } else if constexpr (std::is_same_v<T, ycrdt::QueryAwarenessMessage>) {
            (void)ycrdt::query_awareness_reply(awareness);
          } else {
            stop = true;
          }
        },
        **m);
    // The visitor cannot break out of the loop itself, hence the flag.
    if (stop) break;
  }
  (void)ycrdt::sync_start_messages(doc, awareness);
  return 0;
}
