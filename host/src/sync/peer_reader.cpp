// The reader of a peer link and the session's start: the peer's frames handled in turn, each
// reply queued before the next frame is taken.
#include "sync/peer_session.hpp"

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include <fmt/format.h>

#include <span>

#include "rt/exact_allocator.hpp"
#include "rt/strand.hpp"
#include "sync/ws_frames.hpp"
#include "util/clock.hpp"

namespace tavrin_host::websocket {
namespace {

namespace net = boost::asio;
using boost::system::error_code;

constexpr std::size_t kYieldEvery = 16;

PeerResult socket_failure(const error_code& ec) {
  return std::unexpected(y_sync::SyncError{y_sync::SyncErrc::socket, ec.message()}.text());
}

}  // namespace

void PeerLink::read() {
  try {
    read_on();
  } catch (const std::exception& e) {
    reader_done(std::unexpected(std::string(e.what())));
  }
}

void PeerLink::read_on() {
  bool drained = false;
  while (reader_open_) {
    if (cancelled_) return reader_done(PeerResult{});
    if (!take_messages()) return;
    if (drained) {
      // The last read left room in the buffer: it took all the socket held. No second read only
      // to hear "would block": the wait re-arms the socket's readiness, which reports at once
      // what came in after that read.
      frames_.release_idle();
      return wait_readable();
    }
    const std::span<std::uint8_t> room = frames_.prepare();
    error_code ec;
    const std::size_t n = socket_.read_some(net::buffer(room.data(), room.size()), ec);
    if (ec == net::error::would_block || ec == net::error::try_again) {
      // Nothing waiting: an idle connection holds no read buffer while it waits.
      frames_.release_idle();
      return wait_readable();
    }
    if (cancelled_) return reader_done(PeerResult{});
    if (ec) return reader_done(socket_failure(ec));
    frames_.commit(n);
    since_yield_ = 0;
    drained = n < room.size();
  }
}

void PeerLink::wait_readable() {
  auto readable = [self = shared_from_this()](error_code ec) {
    if (!self->reader_open_) return;
    if (self->cancelled_) return self->reader_done(PeerResult{});
    if (ec) return self->reader_done(socket_failure(ec));
    self->read();
  };
  // No cancellation slot: a slot keeps its handler's block for the connection's whole life. The
  // session's end wakes this wait by shutting the socket's receive side instead.
  socket_.async_wait(tcp::socket::wait_read,
                     net::bind_allocator(rt::ExactAllocator<>(), net::bind_executor(strand(), std::move(readable))));
}

bool PeerLink::take_messages() {
  while (true) {
    if (since_yield_ == kYieldEvery) {
      // A long burst lets the room's other steps (relays, write completions) run now and then:
      // its broadcasts would otherwise pile up past the broadcast's capacity.
      since_yield_ = 0;
      net::post(strand(), [self = shared_from_this()] { self->read(); });
      return false;
    }
    Inbound in = frames_.next();
    if (in.kind == Inbound::Kind::more) return true;
    ++since_yield_;
    last_heard_ = now_millis();
    switch (in.kind) {
      case Inbound::Kind::binary: {
        DocLock& doc = *room_->doc;
        if (auto guard = doc.lock.try_write()) {
          auto replies = y_sync::handle_payload_locked(doc, announced_, in.payload);
          guard.reset();
          if (!handled(std::move(replies))) return false;
          break;
        }
        // The payload stays in the frames until the next read: nothing reads while this waits.
        auto locked = [self = shared_from_this(), payload = in.payload](error_code ec, rt::AsyncRwLock::WriteGuard guard) {
          // A session cancelled before the lock was granted handles nothing: its end may already
          // have withdrawn the peer's presence.
          if (ec || self->cancelled_) return self->reader_done(PeerResult{});
          try {
            auto replies = y_sync::handle_payload_locked(*self->room_->doc, self->announced_, payload);
            guard = rt::AsyncRwLock::WriteGuard();
            if (self->handled(std::move(replies))) self->read();
          } catch (const std::exception& e) {
            self->reader_done(std::unexpected(std::string(e.what())));
          }
        };
        doc.lock.write(net::bind_executor(strand(), std::move(locked)));
        return false;
      }
      case Inbound::Kind::ping:
        send_control(Outgoing::Kind::pong, in.payload);
        break;
      case Inbound::Kind::close: {
        // Echo the code, as the closing handshake asks; the reader is done.
        const std::uint8_t code[2] = {static_cast<std::uint8_t>(in.code >> 8), static_cast<std::uint8_t>(in.code)};
        send_control(Outgoing::Kind::close, in.code == 0 ? std::span<const std::uint8_t>() : std::span(code));
        reader_done(PeerResult{});
        return false;
      }
      case Inbound::Kind::failure: {
        const std::uint8_t code[2] = {static_cast<std::uint8_t>(in.code >> 8), static_cast<std::uint8_t>(in.code)};
        send_control(Outgoing::Kind::close, std::span(code));
        reader_done(std::unexpected(
            y_sync::SyncError{y_sync::SyncErrc::socket, fmt::format("broken frame (close {})", in.code)}.text()));
        return false;
      }
      case Inbound::Kind::text:
      case Inbound::Kind::pong:
      case Inbound::Kind::more:
        break;
    }
  }
}

bool PeerLink::handled(std::expected<y_sync::Replies, y_sync::SyncError> replies) {
  if (!replies) {
    reader_done(std::unexpected(replies.error().text()));
    return false;
  }
  replies_ = std::move(*replies);
  replies_next_ = 0;
  return queue_replies();
}

bool PeerLink::queue_replies() {
  while (replies_next_ < replies_.size()) {
    if (!writer_open_) {
      reader_done(PeerResult{});
      return false;
    }
    EncodedMessage& reply = replies_[replies_next_];
    const std::size_t size = reply ? reply->size() : 0;
    if (!reply_fits(size)) {
      // The reader pauses here; the writer's step resumes it once the reply fits.
      reply_waiting_ = true;
      reply_woken_ = false;
      reply_size_ = size;
      return false;
    }
    reply_waiting_ = false;
    messages_.push_back(std::move(reply));
    ++replies_next_;
    pump();
  }
  y_sync::Replies().swap(replies_);
  replies_next_ = 0;
  return true;
}

void PeerLink::resume_replies() {
  reply_woken_ = false;
  if (!reader_open_) return;
  if (queue_replies()) read();
}

void PeerLink::stop_reading() {
  // A socket already gone is readable anyway (or its wait already ended).
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_receive, ignored);
}

void PeerLink::reader_done(PeerResult result) {
  if (!reader_open_) return;
  reader_open_ = false;
  reply_waiting_ = false;
  y_sync::Replies().swap(replies_);
  end(std::move(result));
  // The end sequence below starts after the session is marked over, so that nothing handled
  // later can undo what it withdraws.
  cancel_session();
  // Off the strand: a task spawned onto the strand from within it would start inline, inside
  // the spawn's own first step.
  net::post(rt::io_executor(strand()), [self = shared_from_this(), ended = std::move(ended_)]() mutable {
    if (ended) ended(self->room_, self, self->result());
  });
}

net::awaitable<void> start_peer_session(tcp::socket socket, std::shared_ptr<Room> room, PeerTimings config, KeepaliveSweeps& keepalive, PeerLink::Ended ended) {
  std::vector<EncodedMessage> opening;
  {
    auto guard = co_await room->doc->lock.read();
    opening = y_sync::sync_start_messages(*room->doc);
  }
  const RoomStrand strand = room->broadcast->strand;
  // The socket leaves the executor it was accepted on, which would otherwise stay for the
  // session's whole life.
  error_code moved;
  const auto protocol = socket.local_endpoint(moved).protocol();
  LinkSocket own(strand.get_inner_executor());
  if (!moved) {
    const auto fd = socket.release(moved);
    if (!moved) own.assign(protocol, fd, moved);
  }
  if (!moved) own.non_blocking(true, moved);
  if (moved) {
    // The session never began; its end sequence still runs.
    PeerResult failed = socket_failure(moved);
    net::post(rt::io_executor(strand), [room = std::move(room), ended = std::move(ended), failed = std::move(failed)]() mutable {
      ended(std::move(room), nullptr, std::move(failed));
    });
    co_return;
  }
  auto link = std::make_shared<PeerLink>(std::move(own), std::move(room), std::move(opening),
                                         config, keepalive.for_strand(strand), std::move(ended));
  net::post(strand, [link = std::move(link)] { link->start(); });
}

}  // namespace tavrin_host::websocket
