#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rooms/room_doc.hpp"
#include "rooms/rooms.hpp"
#include "rt/cancel_token.hpp"
#include "rt/strand.hpp"
#include "rt/task.hpp"
#include "sync/keepalive.hpp"
#include "sync/ws_frames.hpp"
#include "sync/y_sync.hpp"
#include "util/clock.hpp"
#include "util/fifo.hpp"

namespace tavrin_host::websocket {

using tcp = boost::asio::ip::tcp;
// The WebSocket layer of the opening handshake. Once it is done the session frames the socket
// itself (ws_frames.hpp), so that it can write several queued messages at once.
using WsStream = boost::beast::websocket::stream<tcp::socket>;
// The socket of an open session, on its lane's io_context: its executor is one word instead of
// a type-erased one, in the socket and in each of its waits.
using LinkSocket = boost::asio::basic_stream_socket<tcp, rt::IoExecutor>;

// The durations of a peer session, injectable so tests can shrink them.
struct PeerTimings {
  std::chrono::steady_clock::duration keepalive_period = std::chrono::seconds(30);
  std::uint64_t silence_limit_ms = 75'000;  // silent for longer than this: dropped
};

// One WebSocket message on its way to the peer.
struct Outgoing {
  enum class Kind : std::uint8_t { binary, ping, pong, close };
  Kind kind = Kind::binary;
  EncodedMessage bytes;  // the payload; none for a ping
};

inline constexpr std::size_t kQueueCapacity = 64;
// A reply also waits while the peer's queues hold this many bytes (one reply always fits an empty
// queue), so that a peer that asks much and reads little cannot make the host hold copies of a
// large document.
inline constexpr std::size_t kReplyByteBudget = 4u << 20;
// The most frames one socket write takes: a header and a payload each, within one writev.
inline constexpr std::size_t kWriteBatch = 32;

// How the session ended: cleanly, or with the failure's text.
using PeerResult = std::expected<void, std::string>;

// One peer's session from the upgrade on; lives on its room's strand, where every member but the
// constructor runs. It holds the peer message queue (opening messages, replies, relayed
// broadcasts) and the outgoing queue (binary messages and the keepalive's pings), 64 each, in
// series. The reader, the writer's move from one queue to the other, the relay's forwarding from
// the room broadcast, the keepalive and the socket writes are steps of this object instead of
// tasks of their own: an idle connection holds this object and its parked waits (the socket's,
// the broadcast receive), no coroutine frame. One write takes every frame the outgoing queue
// holds. A reply that does not fit the queues pauses the reader until it does.
//
// A relay that lagged lost broadcast messages for good: the peer then gets a catch-up, the
// document's whole state as one update message (and every awareness state), so that a device
// that never asks again does not keep a wrong document. The state is encoded when the catch-up
// enters the outgoing queue, so it covers every lag seen before; one is waiting at a time, and a
// new one waits until the last one is written.
//
// The session ends with the first of the reader, the writer and the relay to end, or when the
// server stops (its keepalive sweep tells it): the reader then stops, and `ended` runs, once, off
// the strand, with the first end's outcome (clean when the server stopped first). The writer, the
// relay and the keepalive end too; the link goes once their waits are over. The session's own end
// is a flag of the link: an idle connection holds no token and no watch of one.
class PeerLink : public std::enable_shared_from_this<PeerLink>,
                 private KeepaliveSweep::Member,
                 private rt::BroadcastWatch {
 public:
  // Called once with the link's room, the link (none when the session never began) and the outcome.
  using Ended = std::move_only_function<void(std::shared_ptr<Room>, std::shared_ptr<PeerLink>, PeerResult)>;

  PeerLink(LinkSocket socket, std::shared_ptr<Room> room, std::vector<EncodedMessage> opening, PeerTimings config, std::shared_ptr<KeepaliveSweep> keepalive,
           Ended ended);
  ~PeerLink();
  PeerLink(const PeerLink&) = delete;
  PeerLink& operator=(const PeerLink&) = delete;

  // Sends the opening messages, starts reading, relaying and the keepalive; learns of the
  // server's stop from now on (a server stopped already ends the session at once).
  void start();

  const std::shared_ptr<Room>& room() const { return room_; }
  // The room's strand, where every step of the link runs (the room and its broadcast never change).
  const RoomStrand& strand() const { return room_->broadcast->strand; }
  // The awareness client ids the peer announced; their owner in the room is this object.
  y_sync::AnnouncedClients& announced() { return announced_; }

 private:
  // The bytes the queues and the write in flight hold.
  std::size_t queued_bytes() const;
  bool reply_fits(std::size_t size) const;
  // A control frame answering the peer (pong, close) goes out after what is queued, beyond the
  // outgoing queue's bound; a pong not yet sent takes the newer ping's payload instead of a second
  // place. After a close frame nothing more is sent and the connection drops.
  void send_control(Outgoing::Kind kind, std::span<const std::uint8_t> payload);

  // The reader: frames already read first, then the socket until it would block.
  void read();
  void read_on();
  void wait_readable();
  // Handles what was read; false when the reader paused (lock, reply space, a yield) or ended.
  bool take_messages();
  bool handled(std::expected<y_sync::Replies, y_sync::SyncError> replies);
  // Queues the replies in hand; false when one waits for room (or the writer is gone).
  bool queue_replies();
  void resume_replies();
  void reader_done(PeerResult result);
  // Ends a read wait in progress: the socket's receive side is shut, which makes it readable.
  void stop_reading();

  // Ends the session from one of its own steps: the ends run in a later step.
  void cancel_session();
  void session_cancelled();
  void pump();
  bool writer_step();
  bool relay_step();
  bool arm_relay();
  void ready() override;
  void relay_ready();
  void lagged(std::uint64_t missed);
  bool catch_up_due() const;
  bool catch_up_step();
  void queue_catch_up();
  void sink_step();
  void wrote(boost::system::error_code ec);
  void keepalive_tick() override;
  void server_stopped() override;
  void keepalive_due();
  void end_keepalive();
  void end(PeerResult result);
  void end_writer(PeerResult result);
  void end_relay();
  void finish_if_drained();
  void drop_socket();

  LinkSocket socket_;
  const std::shared_ptr<Room> room_;
  const std::uint64_t silence_limit_ms_;  // of the PeerTimings: the link reads nothing else of them

  Fifo<EncodedMessage> messages_;  // the peer message queue
  Fifo<Outgoing> outgoing_;        // the outgoing queue

  // The reader's state.
  InboundFrames frames_;
  y_sync::Replies replies_;      // of the message handled last; from replies_next_ on not queued yet
  std::size_t replies_next_ = 0;
  std::size_t reply_size_ = 0;   // of the reply waiting for room
  bool reply_waiting_ = false;   // a reply waits for room: the relay leaves it the next free place
  bool reply_woken_ = false;     // and its resumption is posted
  std::uint32_t since_yield_ = 0;
  bool reader_open_ = true;
  // Flags of other steps, kept beside the reader's in one word instead of each padded to one.
  bool cancelled_ = false;         // the session is over: every step ends
  bool ping_waiting_ = false;
  bool catch_up_wanted_ = false;   // a lag since the last catch-up was encoded
  bool catch_up_locking_ = false;  // waiting for the document lock to encode it
  bool has_result_ = false;        // the first end's outcome is in (see failure_)
  Ended ended_;
  y_sync::AnnouncedClients announced_;

  RoomReceiver broadcast_;  // moved out (empty) once the relay ended: read only while relay_open_
  EncodedMessage relay_hand_;  // received, waiting for room in the peer message queue (none: nothing)
  const void* catch_up_out_ = nullptr;     // the catch-up queued or being written, until written
  bool relay_armed_ = false;                  // the broadcast watch is armed, or its wake-up posted
  bool relay_open_ = true;
  bool writer_open_ = true;
  bool keepalive_open_ = true;
  bool sink_open_ = true;    // false after a failed write, a close frame, or once drained
  bool closing_ = false;     // a close frame is queued: nothing after it
  bool writing_ = false;

  const std::shared_ptr<KeepaliveSweep> keepalive_;
  std::uint64_t last_heard_;

  // The write in flight: its frames, their headers and the buffers the socket writes. Made for a
  // write and kept while more waits, so that a quiet peer holds one pointer here.
  struct WriteBatch {
    std::array<Outgoing, kWriteBatch> frames;
    std::size_t count = 0;
    std::array<std::array<std::uint8_t, 10>, kWriteBatch> headers;
    std::array<boost::asio::const_buffer, 2 * kWriteBatch> buffers;
    std::size_t buffer_count = 0;
    std::span<Outgoing> in_flight() { return {frames.data(), count}; }
    std::span<const Outgoing> in_flight() const { return {frames.data(), count}; }
  };
  std::unique_ptr<WriteBatch> batch_;

  // The first end's outcome: most sessions end cleanly, so only a failure's text is a block.
  std::unique_ptr<std::string> failure_;
  PeerResult result() const;
};

// Starts the session of an admitted, upgraded peer on `room` (counted with this peer as one of
// its users): takes the opening messages under the document lock, moves the socket onto the
// room's executor and starts the link on the room's strand; returns then. The session ends when
// `keepalive` stops (with the server's token). `ended` as PeerLink's.
boost::asio::awaitable<void> start_peer_session(tcp::socket socket, std::shared_ptr<Room> room, PeerTimings config,
                                                KeepaliveSweeps& keepalive, PeerLink::Ended ended);

namespace detail {
inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
using TupleToken = std::decay_t<decltype(kTuple)>;
}  // namespace detail

// Starts `start(handler)` on the strand of `ex` (a stream's); the awaiting coroutine resumes on
// its own executor with the results as a tuple. Cancellation does not reach the stream: a
// session ends by closing the socket.
template <typename Signature, typename Executor, typename Start>
auto on_strand(const Executor& ex, Start start) {
  auto init = [ex, start = std::move(start)](auto handler) mutable {
    boost::asio::dispatch(ex, [start = std::move(start), h = std::move(handler)]() mutable {
      start(boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), std::move(h)));
    });
  };
  return boost::asio::async_initiate<const detail::TupleToken&, Signature>(std::move(init), detail::kTuple);
}

// Closes the TCP connection of a stream still in its handshake (no close frame), so that a
// read still waiting ends.
void ws_drop(const std::shared_ptr<WsStream>& ws);

}  // namespace tavrin_host::websocket
