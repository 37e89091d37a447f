#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin_host::websocket {

// WebSocket framing of an open connection (RFC 6455, no extensions), server side: the frames a
// client sends are read here, the server's frames are written unmasked.

inline constexpr std::size_t kFrameMax = 16u * 1024 * 1024;
inline constexpr std::size_t kMessageMax = 64u * 1024 * 1024;

enum class Opcode : std::uint8_t { continuation = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

// Close codes this side sends when a client breaks the framing rules.
inline constexpr std::uint16_t kCloseProtocolError = 1002;
inline constexpr std::uint16_t kCloseInvalidData = 1007;
inline constexpr std::uint16_t kCloseTooBig = 1009;

// The frame header of a server frame of `size` payload bytes; gives the header's length (2 to 10).
std::size_t encode_frame_header(Opcode opcode, std::size_t size, std::uint8_t (&header)[10]);

// A whole server frame.
std::string encode_frame(Opcode opcode, std::string_view payload);

// The close frame with `code` and `reason` (at most 123 bytes).
std::string close_frame(std::uint16_t code, std::string_view reason);

// One thing read from the client.
struct Inbound {
  enum class Kind : std::uint8_t {
    more,     // no whole message or control frame yet: read more
    binary,   // a whole binary message
    text,     // a whole text message (valid UTF-8)
    ping,
    pong,
    close,    // the client's close frame; `code` is 0 when it carried none
    failure,  // the client broke the rules: close with `code`, then drop the connection
  };
  Kind kind = Kind::more;
  std::span<const std::uint8_t> payload;  // valid until the next call of next() or prepare()
  std::uint16_t code = 0;
};

// Reassembles the client's frames into messages. The bytes are read into prepare(), counted in
// with commit(), and taken out event by event with next().
class InboundFrames {
 public:
  // Room for the next read: at least what the frame being read still lacks.
  std::span<std::uint8_t> prepare();
  void commit(std::size_t n) {
    s_->end += n;
    s_->last_read = n;
  }

  Inbound next();

  // Gives back the read buffer (and a finished message's) when no byte is held, so that an idle
  // connection waits without them; prepare() makes a new one. With nothing left to carry to the
  // next read (no message half gathered, no failure, no large read to follow up), the whole
  // state goes too: an idle connection holds one pointer here.
  void release_idle();

  // Bytes held (read, not yet taken out), for tests.
  std::size_t buffered() const { return s_ ? s_->end - s_->begin : 0; }

 private:
  Inbound fail(std::uint16_t code);

  struct State {
    std::vector<std::uint8_t> buffer;
    std::size_t begin = 0;   // first byte not yet taken out
    std::size_t end = 0;     // end of the bytes read
    std::size_t wanted = 0;  // bytes the next frame needs in all, from begin
    std::size_t last_read = 0;  // the last read and the room it was offered size the next one
    std::size_t last_room = 0;
    std::size_t last_lacking = 0;
    std::vector<std::uint8_t> message;  // a fragmented message so far
    bool in_message = false;
    bool handed_out = false;  // message was last given out whole
    Opcode message_opcode = Opcode::binary;
    bool failed = false;
  };
  std::unique_ptr<State> s_;  // none while idle
};

}  // namespace tavrin_host::websocket
