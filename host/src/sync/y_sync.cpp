/*
 * Connects a room's document and awareness to its peers in both directions. Outward, the observers
 * set up by feed_broadcast encode each change once and send it on the room broadcast. Inward,
 * handle_binary_message takes the write lock and handle_payload_locked applies a payload message
 * by message, gathering the replies meant for the sender alone. `awareness_owners` in the room
 * ties each client id to the peer that last changed it, which lets withdraw_peer_awareness remove
 * just what an ending peer still owns.
 */
#include "sync/y_sync.hpp"

#include <algorithm>
#include <vector>

#include <ycrdt/sync.hpp>

#include "util/log.hpp"

#include <fmt/format.h>
#include <optional>
#include <variant>

namespace tavrin_host::y_sync {
namespace {
constexpr std::string_view kTarget = "tavrin_host::y_sync";
}  // namespace

void broadcast_doc_update(const RoomSender& sender, std::span<const std::uint8_t> update, UpdateHandOff* hand_off) {
  EncodedMessage message = make_message(ycrdt::encode_update_message(update));
  // Filled before the send, which moves `message` away.
  if (hand_off != nullptr) *hand_off = UpdateHandOff{update.data(), update.size(), message};
  sender.send(std::move(message));
}

// An encode failure is logged and nothing is sent; the change itself stays applied.
void broadcast_awareness_update(const RoomSender& sender, const ycrdt::Awareness& awareness,
                                const ycrdt::AwarenessChange& change) {
  // The three lists of one change are disjoint; encode writes a client once in any case.
  std::vector<std::uint64_t> clients;
  clients.reserve(change.added.size() + change.updated.size() + change.removed.size());
  for (const auto* list : {&change.added, &change.updated, &change.removed}) {
    clients.insert(clients.end(), list->begin(), list->end());
  }
  auto update = awareness.encode(clients);
  if (!update) {
    log::warn(kTarget, "y-sync: awareness encode failed: {}", update.error().text());
    return;
  }
  sender.send(make_message(ycrdt::encode_awareness_message(*update)));
}

// `broadcast.doc` must be set before this call. The handlers capture nothing: they reach the
// sender and the hand-off slot through the Relay, whose plain pointer keeps no document alive.
void feed_broadcast(RoomBroadcast& broadcast) {
  struct Relay {
    RoomSender sender;
    DocLock* doc;  // the document this observer lives in
  };
  DocLock& doc = *broadcast.doc;
  // One gate for both: the awareness observer never runs inside a document commit, nor the
  // update observer inside an awareness change; each only sends on the broadcast.
  broadcast.subscription = observe_doc_and_awareness(
      doc.doc, doc.awareness, Relay{broadcast.sender, &doc},
      [](const Relay& r, std::span<const std::uint8_t> update, const ycrdt::Doc&) {
        broadcast_doc_update(r.sender, update, &r.doc->update_hand_off);
      },
      [](const Relay& r, const ycrdt::Awareness& awareness, const ycrdt::AwarenessChange& change) {
        broadcast_awareness_update(r.sender, awareness, change);
      });
}

}  // namespace tavrin_host::y_sync

namespace tavrin_host::y_sync {
namespace {

SyncError failure(SyncErrc cause, std::string detail) { return SyncError{cause, std::move(detail)}; }

// What both state vectors cover: the update against it holds everything either one lacks.
ycrdt::StateVector common_part(const ycrdt::StateVector& a, const ycrdt::StateVector& b) {
  // Takes the lower clock per client: {A:5, B:3} and {A:2, B:4} give {A:2, B:3}. A client at 0 on
  // either side is left out, which asks for its changes from the start.
  ycrdt::StateVector out;
  for (const auto& [client, clock] : a.entries()) {
    if (const auto both = std::min(clock, b.get(client)); both != 0) out.set(client, both);
  }
  return out;
}

// Joins the lambdas into one overloaded visitor, so std::visit picks the handler by message type
// and a type without a matching handler does not compile.
template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

}  // namespace

std::string SyncError::text() const {
  std::string_view name;
  switch (cause) {
    case SyncErrc::socket: name = "socket"; break;
    case SyncErrc::decoding: name = "decoding"; break;
    case SyncErrc::update: name = "update"; break;
    case SyncErrc::awareness: name = "awareness"; break;
    case SyncErrc::permission_denied: name = "permission denied"; break;
    case SyncErrc::unsupported: name = "unsupported"; break;
  }
  // For example "unsupported: 7", or the bare name when there is no detail.
  return detail.empty() ? std::string(name) : fmt::format("{}: {}", name, detail);
}

std::vector<EncodedMessage> sync_start_messages(const DocLock& room) {
  std::vector<EncodedMessage> out;
  for (auto& bytes : ycrdt::sync_start_messages(room.doc, room.awareness)) out.push_back(make_message(std::move(bytes)));
  return out;
}

// Works in two steps: first drops entries of clients beyond the peer's bound, then applies the
// rest and records ownership of what really changed.
std::expected<void, SyncError> apply_peer_awareness(DocLock& room, AnnouncedClients& peer,
                                                    const ycrdt::AwarenessUpdate& update) {
  const ycrdt::AwarenessUpdate* taken = &update;
  ycrdt::AwarenessUpdate within_bound;
  {
    // A known id passes even at the bound, so a full peer can still update the clients it has
    // announced. A new one goes in at its sorted place, which the binary search relies on.
    auto admit = [&peer](std::uint64_t client) {
      auto at = std::lower_bound(peer.ids.begin(), peer.ids.end(), client);
      if (at != peer.ids.end() && *at == client) return true;
      if (peer.ids.size() >= kMaxPeerClients) return false;
      peer.ids.insert(at, client);
      return true;
    };
    // Usually every entry is admitted and the update is applied as it came, without a copy.
    std::size_t i = 0;
    while (i < update.entries.size() && admit(update.entries[i].client)) ++i;
    if (i < update.entries.size()) {
      within_bound.entries.assign(update.entries.begin(), update.entries.begin() + static_cast<std::ptrdiff_t>(i));
      // Starts again at the refused entry, which is refused once more without effect, and goes on
      // because later entries may be of known clients. With the bound reached, known, new, known
      // keeps the first and third.
      for (; i < update.entries.size(); ++i) {
        if (admit(update.entries[i].client)) within_bound.entries.push_back(update.entries[i]);
      }
      taken = &within_bound;
      if (!peer.bound_reported) {
        peer.bound_reported = true;
        log::warn(kTarget, "y-sync: a peer announced more than {} awareness clients; the entries of further clients are ignored",
                  kMaxPeerClients);
      }
    }
  }
  ycrdt::AwarenessChange change = room.awareness.apply(*taken);
  for (const auto* list : {&change.added, &change.updated, &change.removed}) {
    // The latest peer to change a client takes it over from any earlier one. Announcing an id
    // without changing its state gives no ownership.
    for (std::uint64_t client : *list) room.awareness_owners[client] = &peer;
  }
  return {};
}

std::expected<Replies, SyncError> handle_payload_locked(DocLock& room, AnnouncedClients& peer,
                                                        std::span<const std::uint8_t> payload) {
  Replies replies;
  // A few bytes must not ask for many copies of the document or of every presence: repeated sync
  // step 1 requests of one message share one sync step 2, against what all of them lack, and
  // repeated queries one answer; both are built once the message is handled, in the place of the
  // first request.
  std::optional<std::size_t> step2_at;
  ycrdt::StateVector asked;
  std::optional<std::size_t> awareness_at;
  // Runs after the last message, so the answers include updates that came later in the same
  // payload. For step 1, query, step 1 it fills replies[0] with one sync step 2 and replies[1]
  // with the presences.
  auto finish = [&]() -> Replies {
    if (step2_at) replies[*step2_at] = make_message(ycrdt::sync_step2_reply(room.doc, asked));
    if (awareness_at) replies[*awareness_at] = make_message(ycrdt::query_awareness_reply(room.awareness));
    // `replies` is captured by reference, so without the move it would be copied.
    return std::move(replies);
  };
  ycrdt::MessageReader reader(payload);
  while (true) {
    auto next = reader.next();
    if (!next) return std::unexpected(failure(SyncErrc::decoding, next.error().text()));
    if (!*next) return finish();
    std::optional<SyncError> failed = std::visit(
        Overload{
            [&](const ycrdt::SyncStep1Message& m) -> std::optional<SyncError> {
              if (!step2_at) {
                step2_at = replies.size();
                // An empty placeholder keeps the place in the order. Its index is remembered
                // rather than a reference, since growing the vector may move the elements.
                replies.emplace_back();
                asked = m.state_vector;
              } else {
                asked = common_part(asked, m.state_vector);
              }
              return std::nullopt;
            },
            [&](const ycrdt::SyncStep2Message& m) -> std::optional<SyncError> {
              if (auto r = room.doc.apply_update_v1(m.update); !r) return failure(SyncErrc::update, r.error().text());
              return std::nullopt;
            },
            [&](const ycrdt::UpdateMessage& m) -> std::optional<SyncError> {
              if (auto r = room.doc.apply_update_v1(m.update); !r) return failure(SyncErrc::update, r.error().text());
              return std::nullopt;
            },
            [&](const ycrdt::AwarenessMessage& m) -> std::optional<SyncError> {
              if (auto r = apply_peer_awareness(room, peer, m.update); !r) return r.error();
              return std::nullopt;
            },
            [&](const ycrdt::AuthMessage& m) -> std::optional<SyncError> {
              // A granted permission needs no action; a denied one ends the payload.
              if (m.granted) return std::nullopt;
              return failure(SyncErrc::permission_denied, m.reason);
            },
            [&](const ycrdt::QueryAwarenessMessage&) -> std::optional<SyncError> {
              if (!awareness_at) {
                awareness_at = replies.size();
                replies.emplace_back();
              }
              return std::nullopt;
            },
            [&](const ycrdt::CustomMessage& m) -> std::optional<SyncError> {
              return failure(SyncErrc::unsupported, std::to_string(m.type));
            },
        },
        **next);
    if (failed) return std::unexpected(std::move(*failed));
  }
}

// Nothing is awaited while the payload is handled, so it is applied in one piece. `payload` is
// only a view: its bytes must stay in place while this waits for the lock.
boost::asio::awaitable<std::expected<Replies, SyncError>> handle_binary_message(
    DocLock& room, AnnouncedClients& peer, std::span<const std::uint8_t> payload, const rt::CancelToken& session) {
  auto guard = co_await room.lock.write();
  // Looked at only after the wait, as the session may be cancelled during it.
  if (session.is_cancelled()) co_return Replies{};
  co_return handle_payload_locked(room, peer, payload);
}

boost::asio::awaitable<void> withdraw_peer_awareness(DocLock& room, AnnouncedClients& peer) {
  // Most peers with nothing announced end here without waiting for the lock.
  if (peer.ids.empty()) co_return;
  auto guard = co_await room.lock.write();
  std::vector<std::uint64_t> owned;
  for (std::uint64_t client : peer.ids) {
    auto it = room.awareness_owners.find(client);
    // Skips a client another peer has taken over: when a device reconnects and its new connection
    // updates the same id, the old connection's end leaves that presence alone.
    if (it == room.awareness_owners.end() || it->second != &peer) continue;
    // Erased so that the map keeps no pointer to a peer that is ending.
    room.awareness_owners.erase(it);
    owned.push_back(client);
  }
  std::sort(owned.begin(), owned.end());
  room.awareness.remove_states(owned);
}

}  // namespace tavrin_host::y_sync
