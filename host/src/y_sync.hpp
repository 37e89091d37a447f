#pragma once

#include <cstdint>
#include <span>

#include <ycrdt/awareness.hpp>

#include "room_doc.hpp"

namespace tavrin_host::y_sync {

// The document observer of a room: every committed change goes on the room broadcast as one
// update message, encoded once. Never waits.
void broadcast_doc_update(const RoomSender& sender, std::span<const std::uint8_t> update);

// The awareness observer of a room: the changed clients (added, updated, removed; each once) with
// their stored clock and state go on the room broadcast as one awareness message. Never waits.
void broadcast_awareness_update(const RoomSender& sender, const ycrdt::Awareness& awareness,
                                const ycrdt::AwarenessChange& change);

}  // namespace tavrin_host::y_sync
