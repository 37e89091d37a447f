#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include <ycrdt/awareness.hpp>

#include "rooms/room_doc.hpp"
#include "rooms/rooms.hpp"
#include "rt/cancel_token.hpp"

namespace tavrin_host::y_sync {

// Registers the two observers below on a new room's document and awareness (a BroadcastFeed).
void feed_broadcast(RoomBroadcast& broadcast);

// The document observer of a room: every committed change goes on the room broadcast as one
// update message, encoded once, and is left in `hand_off` for the persistence observer. Never waits.
void broadcast_doc_update(const RoomSender& sender, std::span<const std::uint8_t> update,
                          UpdateHandOff* hand_off = nullptr);

// The awareness observer of a room: the changed clients (added, updated, removed; each once) with
// their stored clock and state go on the room broadcast as one awareness message. Never waits.
void broadcast_awareness_update(const RoomSender& sender, const ycrdt::Awareness& awareness,
                                const ycrdt::AwarenessChange& change);

// The most awareness client ids one connection may announce: a device has one per open board,
// and re-sends the states of the room's other devices. Entries of further clients are ignored, so
// that one peer cannot fill a room with presences that every other peer must carry.
inline constexpr std::size_t kMaxPeerClients = 1024;

// The awareness client ids one peer's own messages carried (at most kMaxPeerClients). The ids it
// owns in DocLock::awareness_owners are those its disconnect removes. Written only by the peer's
// reader, under the document lock; read by the peer's end, which starts after its reader ended,
// so no lock of its own (most peers announce one id, or none).
struct AnnouncedClients {
  std::vector<std::uint64_t> ids;  // sorted
  bool bound_reported = false;
};

// Why a peer's reader ended; nobody reads the cause beyond tests.
enum class SyncErrc : std::uint8_t { socket, decoding, update, awareness, permission_denied, unsupported };

struct SyncError {
  SyncErrc cause;
  std::string detail;
  std::string text() const;
};

// The replies to one binary WebSocket message, in the order of the messages that caused them.
using Replies = std::vector<EncodedMessage>;

// The opening messages of a new peer: sync step 1, then (when any client has a state) one
// awareness message with every state. Call under the document lock (read suffices).
std::vector<EncodedMessage> sync_start_messages(const DocLock& room);

// Handles every protocol message of one binary WebSocket message with the document lock already
// held for writing. A message cut short by the end of the bytes ends the payload quietly; on a
// failure the replies gathered so far are dropped and earlier messages keep their effects.
// Repeated requests of one message are answered once: one sync step 2 against what every sync
// step 1 lacks, one awareness answer for every query, each in the place of the first request.
std::expected<Replies, SyncError> handle_payload_locked(DocLock& room, AnnouncedClients& peer,
                                                        std::span<const std::uint8_t> payload);

// handle_payload_locked under the document lock, taken for writing for the whole message. A
// session cancelled before the lock was granted handles nothing: its end sequence may already
// have withdrawn the peer's presence.
boost::asio::awaitable<std::expected<Replies, SyncError>> handle_binary_message(
    DocLock& room, AnnouncedClients& peer, std::span<const std::uint8_t> payload, const rt::CancelToken& session);

// Records the update's clients as the peer's, applies it to the room's awareness and makes the
// peer the owner of every client the update added or advanced. Under the document lock (write).
std::expected<void, SyncError> apply_peer_awareness(DocLock& room, AnnouncedClients& peer,
                                                    const ycrdt::AwarenessUpdate& update);

// The end of a peer's presence: removes the state of every client it announced and still owns
// (each removal reaches the others through the awareness observer). Takes the document lock.
boost::asio::awaitable<void> withdraw_peer_awareness(DocLock& room, AnnouncedClients& peer);

}  // namespace tavrin_host::y_sync
