/*
 * Builds the server's frames and turns the bytes a client sends into whole messages and control
 * events. The caller reads into prepare(), reports the count with commit(), then calls next()
 * until it gives Kind::more. next() leaves in `wanted` how many bytes the current frame takes, and
 * prepare() sizes the following read from that and from how the last read went. An unfragmented
 * payload points straight into the read buffer, a fragmented one into `message`. A failure is
 * final for the connection's state.
 */
#include "sync/ws_frames.hpp"

#include <algorithm>
#include <cstring>

#include "util/utf8.hpp"

namespace tavrin_host::websocket {
namespace {

constexpr std::size_t kReadMin = 1024;
constexpr std::size_t kReadMax = 256 * 1024;
// An idle connection keeps no more than this of a burst's buffer.
constexpr std::size_t kIdleKeep = 16 * 1024;

// Refuses 1004 to 1006 and 1012 to 2999; RFC 6455 keeps 1005 and 1006 for local use, so no frame
// may carry them.
bool is_valid_close_code(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Uses the shortest length form, with FIN set. A size of 300 gives 126, 1, 44 after the first byte
// (1 * 256 + 44), a header of 4.
std::size_t encode_frame_header(Opcode opcode, std::size_t size, std::uint8_t (&header)[10]) {
  header[0] = static_cast<std::uint8_t>(0x80 | static_cast<std::uint8_t>(opcode));
  if (size < 126) {
    header[1] = static_cast<std::uint8_t>(size);
    return 2;
  }
  if (size <= 0xffff) {
    header[1] = 126;
    header[2] = static_cast<std::uint8_t>(size >> 8);
    header[3] = static_cast<std::uint8_t>(size);
    return 4;
  }
  header[1] = 127;
  // Widened to 64 bits first, as shifting a 32-bit size_t by 56 would be undefined.
  for (int i = 0; i < 8; ++i) header[2 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(size) >> (56 - 8 * i));
  return 10;
}

std::string encode_frame(Opcode opcode, std::string_view payload) {
  std::uint8_t header[10];
  const std::size_t n = encode_frame_header(opcode, payload.size(), header);
  std::string frame(reinterpret_cast<const char*>(header), n);
  frame.append(payload);
  return frame;
}

// The code goes first, high byte first: 1002 becomes 0x03 0xea. Those two bytes leave 123 of a
// control frame's 125 for the reason.
std::string close_frame(std::uint16_t code, std::string_view reason) {
  std::string payload;
  payload.push_back(static_cast<char>(code >> 8));
  payload.push_back(static_cast<char>(code & 0xff));
  payload.append(reason);
  return encode_frame(Opcode::close, payload);
}

std::span<std::uint8_t> InboundFrames::prepare() {
  if (!s_) s_ = std::make_unique<State>();
  State& s = *s_;
  if (s.begin == s.end) {
    s.begin = s.end = 0;
    // Swapping with an empty vector frees the memory; clear() would keep the capacity.
    if (s.buffer.size() > kIdleKeep) std::vector<std::uint8_t>().swap(s.buffer);
  }
  const std::size_t held = s.end - s.begin;
  const std::size_t lacking = s.wanted > held ? s.wanted - held : 0;
  // A read that filled more room than its frame lacked suggests more is waiting: offer twice as
  // much next.
  const bool filled = s.last_room > s.last_lacking && s.last_read >= s.last_room;
  // Filled reads grow the room 1024, 2048, 4096 and so on up to kReadMax; a frame that lacks more
  // than that still gets all it lacks.
  const std::size_t room = std::max(lacking, filled ? std::min(s.last_room * 2, kReadMax) : kReadMin);
  if (s.buffer.size() - s.end < room) {
    // Moving the held bytes to the front may make enough room without growing. This and the resize
    // are why earlier payload spans end here.
    if (s.begin != 0) {
      std::memmove(s.buffer.data(), s.buffer.data() + s.begin, held);
      s.begin = 0;
      s.end = held;
    }
    if (s.buffer.size() - s.end < room) s.buffer.resize(s.end + room);
  }
  s.last_room = s.buffer.size() - s.end;
  s.last_lacking = lacking;
  return {s.buffer.data() + s.end, s.last_room};
}

void InboundFrames::release_idle() {
  if (!s_) return;
  State& s = *s_;
  if (s.begin != s.end) return;
  // A fresh state reads the next bytes exactly as this one would: no byte is held, the frame
  // header is wanted from the start, and the last read did not fill its room.
  const bool filled = s.last_room > s.last_lacking && s.last_read >= s.last_room;
  if (!s.in_message && !s.failed && !filled) {
    s_.reset();
    return;
  }
  // The state stays, so a half-gathered message, a failure or the doubling of the next read
  // survives; only the buffer goes.
  s.begin = s.end = 0;
  std::vector<std::uint8_t>().swap(s.buffer);
  if (!s.in_message) {
    std::vector<std::uint8_t>().swap(s.message);
    s.handed_out = false;
  }
}

Inbound InboundFrames::fail(std::uint16_t code) {
  s_->failed = true;
  Inbound out;
  out.kind = Inbound::Kind::failure;
  out.code = code;
  return out;
}

Inbound InboundFrames::next() {
  if (!s_) return {};  // nothing read: the next frame's header is wanted
  State& s = *s_;
  // Once failed, no later byte is parsed; further calls report a protocol error whatever the first
  // code was.
  if (s.failed) return fail(kCloseProtocolError);
  if (s.handed_out) {
    s.message.clear();
    s.handed_out = false;
  }
  while (true) {
    const std::size_t held = s.end - s.begin;
    const std::uint8_t* p = s.buffer.data() + s.begin;
    s.wanted = 2;
    if (held < 2) return {};
    const bool fin = (p[0] & 0x80) != 0;
    const auto opcode = static_cast<Opcode>(p[0] & 0x0f);
    // Reserved bits need an extension, and a client's frame must be masked.
    if ((p[0] & 0x70) != 0 || (p[1] & 0x80) == 0) return fail(kCloseProtocolError);
    std::size_t header = 2;
    std::uint64_t size = p[1] & 0x7f;
    if (size == 126) {
      header = 4;
    } else if (size == 127) {
      header = 10;
    }
    s.wanted = header + 4;
    if (held < s.wanted) return {};
    if (header == 4) {
      size = (std::uint64_t{p[2]} << 8) | p[3];
      // A length must use its shortest form: 100 sent in the two-byte form is refused.
      if (size < 126) return fail(kCloseProtocolError);
    } else if (header == 10) {
      size = 0;
      for (int i = 0; i < 8; ++i) size = (size << 8) | p[2 + i];
      if ((size >> 63) != 0 || size <= 0xffff) return fail(kCloseProtocolError);
    }
    const bool control = (static_cast<std::uint8_t>(opcode) & 0x08) != 0;
    switch (opcode) {
      case Opcode::continuation:
        if (!s.in_message) return fail(kCloseProtocolError);
        break;
      case Opcode::text:
      case Opcode::binary:
        if (s.in_message) return fail(kCloseProtocolError);
        break;
      case Opcode::close:
      case Opcode::ping:
      case Opcode::pong:
        if (!fin || size > 125) return fail(kCloseProtocolError);
        break;
      default:
        return fail(kCloseProtocolError);
    }
    // Checked before the payload is waited for, so a huge announced size never reaches `wanted`
    // and prepare() never allocates for it.
    if (size > kFrameMax) return fail(kCloseTooBig);
    // Control frames may arrive between fragments and do not count towards the message.
    if (!control && s.message.size() + size > kMessageMax) return fail(kCloseTooBig);
    s.wanted = header + 4 + static_cast<std::size_t>(size);
    if (held < s.wanted) return {};

    std::uint8_t* payload = s.buffer.data() + s.begin + header + 4;
    const std::uint8_t* mask = payload - 4;
    // Unmasks in place; begin then moves past the frame, so no byte is unmasked twice.
    for (std::size_t i = 0; i < size; ++i) payload[i] ^= mask[i & 3];
    std::span<const std::uint8_t> bytes(payload, static_cast<std::size_t>(size));
    s.begin += s.wanted;
    // Otherwise prepare() would take the finished frame's size for what the next one needs.
    s.wanted = 0;

    Inbound out;
    if (control) {
      out.payload = bytes;
      if (opcode == Opcode::ping) {
        out.kind = Inbound::Kind::ping;
      } else if (opcode == Opcode::pong) {
        out.kind = Inbound::Kind::pong;
      } else {
        if (bytes.size() == 1) return fail(kCloseProtocolError);
        if (bytes.size() >= 2) {
          out.code = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
          if (!is_valid_close_code(out.code)) return fail(kCloseProtocolError);
          if (!utf8::is_valid(as_text(bytes.subspan(2)))) return fail(kCloseInvalidData);
        }
        out.kind = Inbound::Kind::close;
      }
      return out;
    }
    if (opcode != Opcode::continuation) s.message_opcode = opcode;
    if (!fin || s.in_message) {
      // A fragmented message is gathered apart, so that the read buffer holds one frame at most.
      s.message.insert(s.message.end(), bytes.begin(), bytes.end());
      s.in_message = !fin;
      if (!fin) continue;
      // Handed out without a copy; the following next() clears it, once the caller is done with
      // the span.
      bytes = std::span<const std::uint8_t>(s.message);
      s.handed_out = true;
    }
    out.kind = s.message_opcode == Opcode::text ? Inbound::Kind::text : Inbound::Kind::binary;
    // Checked on the whole message, since a character may be split between two fragments.
    if (out.kind == Inbound::Kind::text && !utf8::is_valid(as_text(bytes))) return fail(kCloseInvalidData);
    out.payload = bytes;
    return out;
  }
}

}  // namespace tavrin_host::websocket
