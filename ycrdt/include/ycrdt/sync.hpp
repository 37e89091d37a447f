// The Yjs sync and awareness messages (the y-protocols binary message encoding).
//
//   message         = varUint type, then by type:
//   0 sync          = varUint step (0 step 1: varBuf state vector; 1 step 2, 2 update: varBuf update v1)
//   1 awareness     = varBuf awareness update
//   2 auth          = varUint permission (0 denied: then varString reason; 1..255 granted)
//   3 query awareness (nothing more)
//   4..255          = varBuf, application defined
//
// One binary WebSocket message may hold several messages back to back. MessageReader walks them:
// a message cut short ends the walk quietly (it is dropped, the messages before it stand): a
// varUint or varBuf that runs past the end of the bytes, or a state vector or awareness update
// whose entry count runs past the end of its varBuf. A message that is malformed (a type, sync step
// or permission out of range, a number wider than its field) is an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ycrdt/awareness.hpp"
#include "ycrdt/doc.hpp"

namespace ycrdt {

enum class MessageType : uint8_t { sync = 0, awareness = 1, auth = 2, query_awareness = 3 };
enum class SyncStep : uint8_t { step1 = 0, step2 = 1, update = 2 };

// Decoded messages. Byte spans point into the reader's input.
struct SyncStep1Message {
  StateVector state_vector;
};
struct SyncStep2Message {
  std::span<const uint8_t> update;  // v1, not decoded yet
};
struct UpdateMessage {
  std::span<const uint8_t> update;  // v1, not decoded yet
};
struct AwarenessMessage {
  AwarenessUpdate update;
};
struct AuthMessage {
  bool granted = false;
  std::string reason;  // only when denied; bytes as received
};
struct QueryAwarenessMessage {};
// A complete message of a type other than 0 to 3, with its payload.
struct CustomMessage {
  uint8_t type = 0;
  std::span<const uint8_t> payload;
};

using Message = std::variant<SyncStep1Message, SyncStep2Message, UpdateMessage, AwarenessMessage, AuthMessage,
                             QueryAwarenessMessage, CustomMessage>;

enum class MessageErrc : uint8_t {
  bad_type,               // a message type above 255
  bad_sync_step,          // a sync step other than 0, 1 and 2
  bad_auth,               // a permission value above 255
  bad_length,             // a byte count wider than 32 bits
  bad_state_vector,       // the state vector of sync step 1 has a number wider than its field
  bad_awareness_update,   // the awareness update has a number wider than its field
};

struct MessageError {
  MessageErrc code;
  size_t offset = 0;  // byte offset in the reader's input of the failing message
  std::string detail;
  std::string text() const;
};

// Reads a binary payload message by message.
//
//   MessageReader reader(payload);
//   while (true) {
//     auto m = reader.next();
//     if (!m) -> malformed: m.error()
//     if (!*m) -> done (the bytes are used up, or the last message was cut short)
//     handle(**m)
//   }
//
// What the reader leaves to its caller: the update bytes of sync step 2 and update are not
// decoded yet (Doc::apply_update_v1 decodes and applies them); a denied AuthMessage and a
// CustomMessage are complete, well-formed messages that a host may refuse.
class MessageReader {
 public:
  explicit MessageReader(std::span<const uint8_t> payload) : data_(payload) {}

  std::expected<std::optional<Message>, MessageError> next();

  // True once next() found a message cut short by the end of the bytes.
  bool cut_short() const { return cut_short_; }
  size_t offset() const { return pos_; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool cut_short_ = false;
};

// Decodes a state vector as peers send it: varUint n, then n times a 64-bit client id and a
// 32-bit clock. The count is trusted only as far as the remaining bytes can hold it.
std::expected<StateVector, MessageError> decode_peer_state_vector(std::span<const uint8_t> data);

// Encoders. Each returns one whole message in a buffer reserved at 1024 bytes; client ids of
// state vectors and awareness updates are written with their low 53 bits.
std::vector<uint8_t> encode_sync_step1(const StateVector& sv);
std::vector<uint8_t> encode_sync_step2(std::span<const uint8_t> update);
std::vector<uint8_t> encode_update_message(std::span<const uint8_t> update);
std::vector<uint8_t> encode_awareness_message(std::span<const uint8_t> awareness_update);
std::vector<uint8_t> encode_auth_granted();
std::vector<uint8_t> encode_auth_denied(std::string_view reason);
std::vector<uint8_t> encode_query_awareness();

// The opening messages for a newly joined peer: sync step 1 with the document's state vector,
// then, when any client has a state, an awareness message with every current state.
std::vector<std::vector<uint8_t>> sync_start_messages(const Doc& doc, const Awareness& awareness);

// The reply to a peer's sync step 1: sync step 2 with everything the peer lacks (the empty update
// when it lacks nothing).
std::vector<uint8_t> sync_step2_reply(const Doc& doc, const StateVector& peer);

// The reply to a query awareness: an awareness message with every current state (the payload is
// the single byte 0 when there is none).
std::vector<uint8_t> query_awareness_reply(const Awareness& awareness);

}  // namespace ycrdt
