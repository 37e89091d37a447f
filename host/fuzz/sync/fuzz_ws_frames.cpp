// The WebSocket frame reader on arbitrary client bytes. The first byte sets the size of the reads;
// the events must be the same as when every read takes all the room offered, and every text
// message must be valid UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "sync/ws_frames.hpp"
#include "util/utf8.hpp"

namespace {

using tavrin_host::websocket::Inbound;
using tavrin_host::websocket::InboundFrames;

struct Event {
  Inbound::Kind kind;
  std::vector<std::uint8_t> payload;
  std::uint16_t code;
  bool operator==(const Event&) const = default;
};

// Every event up to the end of the bytes, a close or a failure, reading at most `step` bytes at a time.
std::vector<Event> read_all(std::span<const std::uint8_t> bytes, std::size_t step) {
  InboundFrames frames;
  std::vector<Event> events;
  std::size_t at = 0;
  while (true) {
    const Inbound in = frames.next();
    if (in.kind == Inbound::Kind::more) {
      if (at == bytes.size()) break;
      const std::span<std::uint8_t> room = frames.prepare();
      if (room.empty()) __builtin_trap();
      const std::size_t n = std::min({room.size(), step, bytes.size() - at});
      std::memcpy(room.data(), bytes.data() + at, n);
      frames.commit(n);
      at += n;
      continue;
    }
    if (in.payload.size() > tavrin_host::websocket::kMessageMax) __builtin_trap();
    if (in.kind == Inbound::Kind::text &&
        !tavrin_host::utf8::is_valid(
            std::string_view(reinterpret_cast<const char*>(in.payload.data()), in.payload.size()))) {
      __builtin_trap();
    }
    events.push_back(Event{in.kind, std::vector<std::uint8_t>(in.payload.begin(), in.payload.end()), in.code});
    if (in.kind == Inbound::Kind::close || in.kind == Inbound::Kind::failure) break;
    if (frames.buffered() == 0) frames.release_idle();
  }
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t step = 1 + data[0] % 32;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  if (read_all(bytes, step) != read_all(bytes, bytes.size() + 1)) __builtin_trap();
  return 0;
}
