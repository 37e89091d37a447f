/*
 * Tests WebSocket framing in both directions on plain byte buffers, without a socket. For the
 * inbound side, client_frame builds the wire bytes, valid or deliberately broken, and read_all
 * plays the connection: it asks for events until the parser wants more, then copies the next piece
 * into the parser's own buffer and commits it. The collected events are compared with the expected
 * ones. The outbound side is checked against literal header bytes.
 */
#include "sync/ws_frames.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tavrin_host::websocket {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The defaults describe a valid frame, final, binary and masked, so a test case names only what it
// changes. The rsv value is merged into the first byte as it stands, so it must already sit in its
// bit position, such as 0x40.
struct FrameSpec {
  bool fin = true;
  std::uint8_t opcode = 2;
  Bytes payload;
  bool masked = true;
  std::uint8_t rsv = 0;
  int length_form = 0;  // 0: shortest; 126 or 127: that form whatever the size
};

Bytes client_frame(const FrameSpec& f) {
  Bytes out;
  out.push_back(static_cast<std::uint8_t>((f.fin ? 0x80 : 0) | f.rsv | f.opcode));
  const std::uint8_t mask_bit = f.masked ? 0x80 : 0;
  const std::size_t n = f.payload.size();
  // Without a forced form, 125 bytes take the 7-bit form, 126 the 16-bit form and 65536 the 64-bit
  // form. Forcing 126 or 127 on a small payload produces the overlong lengths that the parser must
  // refuse.
  const int form = f.length_form != 0 ? f.length_form : (n < 126 ? 0 : n <= 0xffff ? 126 : 127);
  if (form == 0) {
    out.push_back(static_cast<std::uint8_t>(mask_bit | n));
  } else if (form == 126) {
    out.push_back(mask_bit | 126);
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    out.push_back(mask_bit | 127);
    // The length goes out with its highest byte first, so the first shift is 56 bits and the last
    // is 0.
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> (8 * i)));
  }
  const std::uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  if (f.masked) out.insert(out.end(), mask, mask + 4);
  // Masking XORs each payload byte with the mask byte at its index modulo 4: a first byte of 0x05
  // goes out as 0x05 ^ 0x37 = 0x32, and the fifth byte uses 0x37 again.
  for (std::size_t i = 0; i < n; ++i) out.push_back(f.masked ? f.payload[i] ^ mask[i & 3] : f.payload[i]);
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Owns a copy of the payload, so collected events stay comparable while the parser goes on reusing
// its buffers.
struct Event {
  Inbound::Kind kind;
  Bytes payload;
  std::uint16_t code;
  bool operator==(const Event&) const = default;
};

// Feeds `wire` in reads of at most `chunk` bytes and collects every event up to the first failure.
// With `idle_between_reads` the buffers are given back before each read, as a connection does
// while it waits for the next bytes.
std::vector<Event> read_all(const Bytes& wire, std::size_t chunk, bool idle_between_reads = false) {
  InboundFrames frames;
  std::vector<Event> events;
  std::size_t at = 0;
  while (true) {
    // One read can complete several frames, so events are drained until the parser asks for more,
    // and only then is the next piece fed.
    Inbound in = frames.next();
    if (in.kind == Inbound::Kind::more) {
      if (at == wire.size()) return events;
      // Part of a frame may already be committed at this point; giving back idle buffers must not
      // lose those bytes.
      if (idle_between_reads) frames.release_idle();
      std::span<std::uint8_t> room = frames.prepare();
      // The copy is bounded by the room offered as well as by the chunk, and exactly the copied
      // count is committed.
      const std::size_t n = std::min({chunk, room.size(), wire.size() - at});
      std::memcpy(room.data(), wire.data() + at, n);
      frames.commit(n);
      at += n;
      continue;
    }
    events.push_back(Event{in.kind, Bytes(in.payload.begin(), in.payload.end()), in.code});
    // A failure is final: nothing after it on the wire is parsed.
    if (in.kind == Inbound::Kind::failure) return events;
  }
}

using K = Inbound::Kind;

TEST(InboundFrames, MessagesAndControlFrames) {
  // 70,000 is above 65,535 and needs the 64-bit length, while 300 needs the 16-bit one.
  const Bytes big(70'000, 0x5a);
  const Bytes mid(300, 0x11);
  struct Case {
    const char* what;
    Bytes wire;
    std::vector<Event> events;
  };
  // A ping between fragments is delivered at once, ahead of the message it interrupts. The text
  // case splits a two-byte character, c3 a9, across fragments, so UTF-8 can be judged only over
  // the joined message. In the close case 0x03e8 is code 1000, and the payload keeps the two code
  // bytes before the reason.
  const std::vector<Case> cases = {
      {"a small binary message", client_frame({.payload = {0, 2, 1, 9}}), {{K::binary, {0, 2, 1, 9}, 0}}},
      {"an empty binary message", client_frame({.payload = {}}), {{K::binary, {}, 0}}},
      {"16-bit length", client_frame({.payload = mid}), {{K::binary, mid, 0}}},
      {"64-bit length", client_frame({.payload = big}), {{K::binary, big, 0}}},
      {"two messages back to back",
       join({client_frame({.payload = {1}}), client_frame({.payload = {2, 3}})}),
       {{K::binary, {1}, 0}, {K::binary, {2, 3}, 0}}},
      {"fragments with a ping between them",
       join({client_frame({.fin = false, .payload = {1, 2}}), client_frame({.opcode = 9, .payload = text("hi")}),
             client_frame({.fin = false, .opcode = 0, .payload = {3}}), client_frame({.opcode = 0, .payload = {4}}),
             client_frame({.payload = {5}})}),
       {{K::ping, text("hi"), 0}, {K::binary, {1, 2, 3, 4}, 0}, {K::binary, {5}, 0}}},
      {"a text message in two fragments",
       join({client_frame({.fin = false, .opcode = 1, .payload = text("h\xc3")}),
             client_frame({.opcode = 0, .payload = text("\xa9llo")})}),
       {{K::text, text("h\xc3\xa9llo"), 0}}},
      {"a pong", client_frame({.opcode = 10, .payload = {7}}), {{K::pong, {7}, 0}}},
      {"close with a code and a reason", client_frame({.opcode = 8, .payload = text("\x03\xe8" "bye")}),
       {{K::close, text("\x03\xe8" "bye"), 1000}}},
      {"close without a code", client_frame({.opcode = 8, .payload = {}}), {{K::close, {}, 0}}},
  };
  for (const Case& c : cases) {
    // Single-byte reads stop at every position inside headers and payloads, reads of 7 cut at
    // shifting places, and the large value lets the parser's own room set the limit.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      EXPECT_EQ(read_all(c.wire, chunk), c.events) << c.what << ", reads of " << chunk;
      EXPECT_EQ(read_all(c.wire, chunk, true), c.events) << c.what << ", reads of " << chunk << ", idle between reads";
    }
  }
}

TEST(InboundFrames, BrokenFramingFailsWithItsCloseCode) {
  struct Case {
    const char* what;
    Bytes wire;
    std::uint16_t code;
  };
  // The forbidden close code 0x03ed is 1005, which the protocol reserves for local use. Bad
  // framing closes with the protocol error code, while bytes that are framed correctly but are not
  // UTF-8 close with the invalid data code.
  const std::vector<Case> cases = {
      {"unmasked", client_frame({.payload = {1}, .masked = false}), kCloseProtocolError},
      {"a reserved bit", client_frame({.payload = {1}, .rsv = 0x40}), kCloseProtocolError},
      {"a reserved opcode", client_frame({.opcode = 3, .payload = {1}}), kCloseProtocolError},
      {"a fragmented ping", client_frame({.fin = false, .opcode = 9, .payload = {1}}), kCloseProtocolError},
      {"a control frame over 125 bytes", client_frame({.opcode = 9, .payload = Bytes(126, 1)}), kCloseProtocolError},
      {"a continuation with nothing to continue", client_frame({.opcode = 0, .payload = {1}}), kCloseProtocolError},
      {"a new message inside a fragmented one",
       join({client_frame({.fin = false, .payload = {1}}), client_frame({.payload = {2}})}), kCloseProtocolError},
      {"a 16-bit length that fits 7 bits", client_frame({.payload = {1, 2}, .length_form = 126}), kCloseProtocolError},
      {"a 64-bit length that fits 16 bits", client_frame({.payload = {1, 2}, .length_form = 127}), kCloseProtocolError},
      {"close with one byte", client_frame({.opcode = 8, .payload = {3}}), kCloseProtocolError},
      {"close with a code nobody may send", client_frame({.opcode = 8, .payload = {0x03, 0xed}}), kCloseProtocolError},
      {"close with a reason that is not UTF-8", client_frame({.opcode = 8, .payload = {0x03, 0xe8, 0xff}}),
       kCloseInvalidData},
      {"text that is not UTF-8", client_frame({.opcode = 1, .payload = {'a', 0xc3}}), kCloseInvalidData},
  };
  for (const Case& c : cases) {
    const std::vector<Event> events = read_all(c.wire, 1 << 20);
    ASSERT_FALSE(events.empty()) << c.what;
    EXPECT_EQ(events.back().kind, K::failure) << c.what;
    EXPECT_EQ(events.back().code, c.code) << c.what;
  }
}

TEST(InboundFrames, AnOversizedFrameFailsOnItsHeaderAlone) {
  // The 14 bytes are a complete header, 2 fixed, 8 of length and 4 of mask, with no payload after
  // it. The failure can therefore come only from the announced length, before any memory is needed
  // for the content.
  Bytes header = {0x82, 0x80 | 127, 0, 0, 0, 0, 0x01, 0, 0, 1, 0x37, 0xfa, 0x21, 0x3d};  // 16 MiB + 1
  const std::vector<Event> events = read_all(header, 1 << 20);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, K::failure);
  EXPECT_EQ(events[0].code, kCloseTooBig);
}

TEST(InboundFrames, AnIdleConnectionGivesBackABurstsBuffer) {
  InboundFrames frames;
  const Bytes wire = client_frame({.payload = Bytes(200'000, 3)});
  std::size_t at = 0;
  while (at < wire.size()) {
    std::span<std::uint8_t> room = frames.prepare();
    const std::size_t n = std::min(room.size(), wire.size() - at);
    std::memcpy(room.data(), wire.data() + at, n);
    frames.commit(n);
    at += n;
    // The parser keeps asking for more until the last payload byte is in, so the loop ends with
    // the whole message delivered.
    if (frames.next().kind != K::more) break;
  }
  EXPECT_EQ(frames.buffered(), 0u);
  // The buffer had to grow for 200,000 bytes; once the message is consumed, the next room offered
  // must be back to 16 KiB or less.
  EXPECT_LE(frames.prepare().size(), 16u * 1024) << "the next read of an idle connection is small";
}

TEST(ServerFrames, HeadersUseTheShortestLengthForm) {
  struct Case {
    std::size_t size;
    Bytes header;
  };
  // The sizes sit on both sides of each change of form. Server frames are unmasked, so the second
  // byte lacks the 0x80 bit, and 65536 appears as 0, 1, 0, 0 in the last four length bytes.
  const std::vector<Case> cases = {
      {0, {0x82, 0}},
      {125, {0x82, 125}},
      {126, {0x82, 126, 0, 126}},
      {65535, {0x82, 126, 0xff, 0xff}},
      {65536, {0x82, 127, 0, 0, 0, 0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    // Ten bytes hold the longest unmasked header: 2 fixed bytes and a 64-bit length.
    std::uint8_t header[10];
    const std::size_t n = encode_frame_header(Opcode::binary, c.size, header);
    EXPECT_EQ(Bytes(header, header + n), c.header) << c.size;
  }
  // 0x1194 is 4500, and 0x13 is 19, the two code bytes plus 17 of reason. The literal is split
  // because the b of the reason would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(close_frame(4500, "board-open-failed"), std::string("\x88\x13\x11\x94" "board-open-failed", 21));
}

}  // namespace
}  // namespace tavrin_host::websocket
