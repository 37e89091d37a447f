/*
 * Reads and writes the messages peers exchange for document sync, awareness and auth.
 * MessageReader::next() walks a buffer one message at a time and gives a message, an empty
 * optional when nothing more can be read, or an error for malformed bytes. The encode functions
 * build the same layouts, mostly through message(), which puts the type bytes and a length prefix
 * before the payload. The functions at the end choose what to send when a connection starts and in
 * answer to a peer.
 */
#include "ycrdt/sync.hpp"

#include <algorithm>
#include <utility>

#include "wire.hpp"

namespace ycrdt {

namespace {

// The least capacity a message buffer is given, whatever its size.
constexpr size_t kMessageReserve = 1024;

// Outcome of reading one field of a message: a value, the end of the bytes, or a malformed field.
enum class Read : uint8_t { ok, end, overflow };

struct Field {
  Read status = Read::ok;
  uint64_t value = 0;
};

// Keeps running out of bytes apart from a bad number, since next() stops quietly on the first and
// reports the second. Any error other than unexpected_end counts as overflow.
Field read_field(Decoder& d, unsigned bits) {
  auto v = wire::read_var_uint(d, bits);
  if (v) return {Read::ok, *v};
  return {v.error() == Errc::unexpected_end ? Read::end : Read::overflow, 0};
}

// Capacity is the larger of 1024 and the exact size, so the three inserts never reallocate: a
// 10-byte payload gets 1024, a 5000-byte one just its own size with head and prefix.
std::vector<uint8_t> message(std::initializer_list<uint8_t> head, std::span<const uint8_t> payload) {
  // The length prefix on the stack: one block per message, the message's own.
  uint8_t len[10];
  const size_t len_size = encode_var_uint(payload.size(), len);
  std::vector<uint8_t> out;
  out.reserve(std::max(kMessageReserve, head.size() + len_size + payload.size()));
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), len, len + len_size);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The offset counts from the start of the state vector's bytes, not from the start of the message
// around them.
struct SvError {
  Errc code;
  size_t offset;
};

// Reads a count, then that many pairs of client (up to 64 bits) and clock (up to 32). The first
// field that fails ends the reading, and its error code lets next() tell a short vector from a
// malformed one.
std::expected<StateVector, SvError> read_peer_state_vector(std::span<const uint8_t> data) {
  Decoder d(data);
  auto count = wire::read_var_uint(d, 32);
  if (!count) return std::unexpected(SvError{count.error(), d.offset()});
  StateVector sv;
  // No allocation depends on the count: entries go one by one into the map.
  for (uint64_t i = 0; i < *count; ++i) {
    auto client = wire::read_var_uint(d, 64);
    if (!client) return std::unexpected(SvError{client.error(), d.offset()});
    auto clock = wire::read_var_uint(d, 32);
    if (!clock) return std::unexpected(SvError{clock.error(), d.offset()});
    sv.set(*client, *clock);
  }
  return sv;
}

}  // namespace

std::string MessageError::text() const {
  std::string what;
  switch (code) {
    case MessageErrc::bad_type: what = "message type out of range"; break;
    case MessageErrc::bad_sync_step: what = "unknown sync step"; break;
    case MessageErrc::bad_auth: what = "auth permission out of range"; break;
    case MessageErrc::bad_length: what = "byte count out of range"; break;
    case MessageErrc::bad_state_vector: what = "malformed state vector"; break;
    case MessageErrc::bad_awareness_update: what = "malformed awareness update"; break;
  }
  // A bad step in a message starting at byte 12 reads "unknown sync step in the message at byte
  // 12"; the detail follows a colon when there is one.
  what += " in the message at byte " + std::to_string(offset);
  if (!detail.empty()) what += ": " + detail;
  return what;
}

std::expected<StateVector, MessageError> decode_peer_state_vector(std::span<const uint8_t> data) {
  auto sv = read_peer_state_vector(data);
  if (!sv) {
    // There is no message around these bytes, so the offset is 0 and the position of the bad field
    // goes into the detail text.
    return std::unexpected(
        MessageError{MessageErrc::bad_state_vector, 0, Error{sv.error().code, sv.error().offset}.text()});
  }
  return std::move(*sv);
}

// pos_ moves only through done() and ended(). An error leaves it at the start of the bad message,
// so calling again meets the same error.
std::expected<std::optional<Message>, MessageError> MessageReader::next() {
  if (cut_short_ || pos_ >= data_.size()) return std::optional<Message>{};
  const size_t start = pos_;
  Decoder d(data_.subspan(pos_));
  auto malformed = [start](MessageErrc code, std::string detail = {}) {
    return std::unexpected(MessageError{code, start, std::move(detail)});
  };
  // Moves to the end of the data as well, so nothing after a cut message is read and later calls
  // return empty at once.
  auto ended = [this]() {
    cut_short_ = true;
    pos_ = data_.size();
    return std::optional<Message>{};
  };
  // The decoder began at pos_, so its offset is the message's length: 5 bytes read from position
  // 10 make the next message start at 15.
  auto done = [this, &d](Message m) {
    pos_ += d.offset();
    return std::optional<Message>{std::move(m)};
  };
  // A varBuf: its bytes, or the end of the input (nullopt), or an over-long length (an error).
  auto read_buf = [&]() -> std::expected<std::optional<std::span<const uint8_t>>, MessageError> {
    // A length that cannot be read in full and a length longer than the bytes left both give
    // nullopt, which the callers turn into ended().
    const Field len = read_field(d, 32);
    if (len.status == Read::end) return std::nullopt;
    if (len.status == Read::overflow) return malformed(MessageErrc::bad_length);
    auto bytes = d.read_raw(static_cast<size_t>(len.value));
    if (!bytes) return std::nullopt;
    return *bytes;
  };

  const Field type = read_field(d, 32);
  if (type.status == Read::end) return ended();
  // Limits the type to one byte, so the cast for CustomMessage loses nothing; a type of 300 is
  // bad_type.
  if (type.status == Read::overflow || type.value > 255) return malformed(MessageErrc::bad_type);

  switch (type.value) {
    case static_cast<uint8_t>(MessageType::sync): {
      const Field step = read_field(d, 32);
      if (step.status == Read::end) return ended();
      // With steps above 2 refused here, the last return of this case can only be step 2, an
      // update.
      if (step.status == Read::overflow || step.value > 2) return malformed(MessageErrc::bad_sync_step);
      auto buf = read_buf();
      if (!buf) return std::unexpected(buf.error());
      if (!*buf) return ended();
      const auto payload = **buf;
      if (step.value == static_cast<uint8_t>(SyncStep::step1)) {
        // A state vector whose entries run past its bytes is a message cut short, not a malformed one.
        auto sv = read_peer_state_vector(payload);
        if (!sv && sv.error().code == Errc::unexpected_end) return ended();
        if (!sv) return malformed(MessageErrc::bad_state_vector, Error{sv.error().code, sv.error().offset}.text());
        return done(SyncStep1Message{std::move(*sv)});
      }
      if (step.value == static_cast<uint8_t>(SyncStep::step2)) return done(SyncStep2Message{payload});
      return done(UpdateMessage{payload});
    }
    case static_cast<uint8_t>(MessageType::awareness): {
      auto buf = read_buf();
      if (!buf) return std::unexpected(buf.error());
      if (!*buf) return ended();
      auto update = decode_awareness_update(**buf);
      // As with step 1, an update that ends too early inside a complete buffer counts as a message
      // cut short.
      if (!update && update.error().code == AwarenessErrc::unexpected_end) return ended();
      if (!update) return malformed(MessageErrc::bad_awareness_update, update.error().text());
      return done(AwarenessMessage{std::move(*update)});
    }
    case static_cast<uint8_t>(MessageType::auth): {
      const Field permission = read_field(d, 32);
      if (permission.status == Read::end) return ended();
      if (permission.status == Read::overflow || permission.value > 255) return malformed(MessageErrc::bad_auth);
      // Any value but 0 grants access and has no reason after it, so no buffer is read; only a
      // denial carries one.
      if (permission.value != 0) return done(AuthMessage{true, {}});
      auto buf = read_buf();
      if (!buf) return std::unexpected(buf.error());
      if (!*buf) return ended();
      const auto reason = **buf;
      return done(AuthMessage{false, std::string(reinterpret_cast<const char*>(reason.data()), reason.size())});
    }
    case static_cast<uint8_t>(MessageType::query_awareness):
      return done(QueryAwarenessMessage{});
    // A type not handled above must still carry a length-prefixed buffer, as that length is how
    // the reader finds the next message.
    default: {
      auto buf = read_buf();
      if (!buf) return std::unexpected(buf.error());
      if (!*buf) return ended();
      return done(CustomMessage{static_cast<uint8_t>(type.value), **buf});
    }
  }
}

std::vector<uint8_t> encode_sync_step1(const StateVector& sv) {
  Encoder e;
  e.write_var_uint(sv.entries().size());
  for (const auto& [client, clock] : sv.entries()) {
    // Ids are masked as they are written, so a peer sees only the bits in kClientMask.
    e.write_var_uint(client & wire::kClientMask);
    e.write_var_uint(clock);
  }
  return message({0, 0}, e.data());
}

std::vector<uint8_t> encode_sync_step2(std::span<const uint8_t> update) { return message({0, 1}, update); }

std::vector<uint8_t> encode_update_message(std::span<const uint8_t> update) { return message({0, 2}, update); }

std::vector<uint8_t> encode_awareness_message(std::span<const uint8_t> awareness_update) {
  return message({1}, awareness_update);
}

std::vector<uint8_t> encode_auth_granted() {
  std::vector<uint8_t> out;
  out.reserve(kMessageReserve);
  // No length prefix: the reader takes a nonzero permission as the whole message. The assign keeps
  // the capacity reserved above.
  out.assign({2, 1});
  return out;
}

std::vector<uint8_t> encode_auth_denied(std::string_view reason) {
  return message({2, 0}, std::span(reinterpret_cast<const uint8_t*>(reason.data()), reason.size()));
}

std::vector<uint8_t> encode_query_awareness() {
  std::vector<uint8_t> out;
  out.reserve(kMessageReserve);
  // The type byte is the whole message, matching the reader, which reads nothing after it.
  out.push_back(3);
  return out;
}

std::vector<std::vector<uint8_t>> sync_start_messages(const Doc& doc, const Awareness& awareness) {
  std::vector<std::vector<uint8_t>> out;
  out.push_back(encode_sync_step1(doc.state_vector()));
  // With no awareness states there is nothing to announce, so only the sync step is sent.
  if (awareness.state_count() > 0) out.push_back(encode_awareness_message(awareness.encode_all()));
  return out;
}

std::vector<uint8_t> sync_step2_reply(const Doc& doc, const StateVector& peer) {
  return encode_sync_step2(doc.encode_state_as_update_v1(peer));
}

// Answers even when there are no states, unlike sync_start_messages, so a query gets a reply each
// time.
std::vector<uint8_t> query_awareness_reply(const Awareness& awareness) {
  return encode_awareness_message(awareness.encode_all());
}

}  // namespace ycrdt
