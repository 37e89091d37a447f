/*
 * Encodes document and awareness changes as sync messages and passes them to a room's sender. A
 * document update is wrapped as it is, while an awareness change only names clients, whose states
 * are then encoded from the awareness object.
 */
#include "y_sync.hpp"

#include <algorithm>
#include <vector>

#include <ycrdt/sync.hpp>

#include "util/log.hpp"

namespace tavrin_host::y_sync {
namespace {
constexpr std::string_view kTarget = "tavrin_host::y_sync";
}  // namespace

void broadcast_doc_update(const RoomSender& sender, std::span<const std::uint8_t> update) {
  sender.send(make_message(ycrdt::encode_update_message(update)));
}

void broadcast_awareness_update(const RoomSender& sender, const ycrdt::Awareness& awareness,
                                const ycrdt::AwarenessChange& change) {
  std::vector<std::uint64_t> clients;
  clients.reserve(change.added.size() + change.updated.size() + change.removed.size());
  for (const auto* list : {&change.added, &change.updated, &change.removed}) {
    for (std::uint64_t client : *list) {
      // A client named in several lists is encoded once: added {1, 2} and updated {2, 3} give {1,
      // 2, 3}.
      if (std::find(clients.begin(), clients.end(), client) == clients.end()) clients.push_back(client);
    }
  }
  auto update = awareness.encode(clients);
  // A failed encode is logged and nothing is sent; the caller is not told.
  if (!update) {
    log::warn(kTarget, "y-sync: awareness encode failed: {}", update.error().text());
    return;
  }
  sender.send(make_message(ycrdt::encode_awareness_message(*update)));
}

}  // namespace tavrin_host::y_sync
