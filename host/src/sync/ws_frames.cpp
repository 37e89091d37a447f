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

bool is_valid_close_code(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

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

std::string close_frame(std::uint16_t code, std::string_view reason) {
  std::string payload;
  payload.push_back(static_cast<char>(code >> 8));
  payload.push_back(static_cast<char>(code & 0xff));
  payload.append(reason);
  return encode_frame(Opcode::close, payload);
}

std::span<std::uint8_t> InboundFrames::prepare() {
  if (begin_ == end_) {
    begin_ = end_ = 0;
    if (buffer_.size() > kIdleKeep) std::vector<std::uint8_t>().swap(buffer_);
  }
  const std::size_t held = end_ - begin_;
  const std::size_t lacking = wanted_ > held ? wanted_ - held : 0;
  // A read that filled more room than its frame lacked suggests more is waiting: offer twice as
  // much next.
  const bool filled = last_room_ > last_lacking_ && last_read_ >= last_room_;
  const std::size_t room = std::max(lacking, filled ? std::min(last_room_ * 2, kReadMax) : kReadMin);
  if (buffer_.size() - end_ < room) {
    if (begin_ != 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, held);
      begin_ = 0;
      end_ = held;
    }
    if (buffer_.size() - end_ < room) buffer_.resize(end_ + room);
  }
  last_room_ = buffer_.size() - end_;
  last_lacking_ = lacking;
  return {buffer_.data() + end_, last_room_};
}

void InboundFrames::release_idle() {
  if (begin_ != end_) return;
  begin_ = end_ = 0;
  std::vector<std::uint8_t>().swap(buffer_);
  if (!in_message_) {
    std::vector<std::uint8_t>().swap(message_);
    handed_out_ = false;
  }
}

Inbound InboundFrames::fail(std::uint16_t code) {
  failed_ = true;
  Inbound out;
  out.kind = Inbound::Kind::failure;
  out.code = code;
  return out;
}

Inbound InboundFrames::next() {
  if (failed_) return fail(kCloseProtocolError);
  if (handed_out_) {
    message_.clear();
    handed_out_ = false;
  }
  while (true) {
    const std::size_t held = end_ - begin_;
    const std::uint8_t* p = buffer_.data() + begin_;
    wanted_ = 2;
    if (held < 2) return {};
    const bool fin = (p[0] & 0x80) != 0;
    const auto opcode = static_cast<Opcode>(p[0] & 0x0f);
    if ((p[0] & 0x70) != 0 || (p[1] & 0x80) == 0) return fail(kCloseProtocolError);
    std::size_t header = 2;
    std::uint64_t size = p[1] & 0x7f;
    if (size == 126) {
      header = 4;
    } else if (size == 127) {
      header = 10;
    }
    wanted_ = header + 4;
    if (held < wanted_) return {};
    if (header == 4) {
      size = (std::uint64_t{p[2]} << 8) | p[3];
      if (size < 126) return fail(kCloseProtocolError);
    } else if (header == 10) {
      size = 0;
      for (int i = 0; i < 8; ++i) size = (size << 8) | p[2 + i];
      if ((size >> 63) != 0 || size <= 0xffff) return fail(kCloseProtocolError);
    }
    const bool control = (static_cast<std::uint8_t>(opcode) & 0x08) != 0;
    switch (opcode) {
      case Opcode::continuation:
        if (!in_message_) return fail(kCloseProtocolError);
        break;
      case Opcode::text:
      case Opcode::binary:
        if (in_message_) return fail(kCloseProtocolError);
        break;
      case Opcode::close:
      case Opcode::ping:
      case Opcode::pong:
        if (!fin || size > 125) return fail(kCloseProtocolError);
        break;
      default:
        return fail(kCloseProtocolError);
    }
    if (size > kFrameMax) return fail(kCloseTooBig);
    if (!control && message_.size() + size > kMessageMax) return fail(kCloseTooBig);
    wanted_ = header + 4 + static_cast<std::size_t>(size);
    if (held < wanted_) return {};

    std::uint8_t* payload = buffer_.data() + begin_ + header + 4;
    const std::uint8_t* mask = payload - 4;
    for (std::size_t i = 0; i < size; ++i) payload[i] ^= mask[i & 3];
    std::span<const std::uint8_t> bytes(payload, static_cast<std::size_t>(size));
    begin_ += wanted_;
    wanted_ = 0;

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
    if (opcode != Opcode::continuation) message_opcode_ = opcode;
    if (!fin || in_message_) {
      // A fragmented message is gathered apart, so that the read buffer holds one frame at most.
      message_.insert(message_.end(), bytes.begin(), bytes.end());
      in_message_ = !fin;
      if (!fin) continue;
      bytes = std::span<const std::uint8_t>(message_);
      handed_out_ = true;
    }
    out.kind = message_opcode_ == Opcode::text ? Inbound::Kind::text : Inbound::Kind::binary;
    if (out.kind == Inbound::Kind::text && !utf8::is_valid(as_text(bytes))) return fail(kCloseInvalidData);
    out.payload = bytes;
    return out;
  }
}

}  // namespace tavrin_host::websocket
