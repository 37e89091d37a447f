#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "room_doc.hpp"
#include "rooms.hpp"
#include "rt/cancel_token.hpp"
#include "rt/task.hpp"
#include "y_sync.hpp"

namespace tavrin_host::websocket {

using tcp = boost::asio::ip::tcp;
// The WebSocket layer of the opening handshake. Once it is done the session frames the socket
// itself (ws_frames.hpp), so that it can write several queued messages at once.
using WsStream = boost::beast::websocket::stream<tcp::socket>;

// The durations of a peer session, injectable so tests can shrink them.
struct SessionConfig {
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
// The most frames one socket write takes: a header and a payload each, within one writev.
inline constexpr std::size_t kWriteBatch = 32;

// How one of the reader, the writer and the relay ended: cleanly, or with the failure's text.
using PeerResult = std::expected<void, std::string>;

// The sending side of one peer's session; lives on its room's strand, where every member but the
// constructor runs. It holds the peer message queue (opening messages, replies, relayed
// broadcasts) and the outgoing queue (binary messages and the keepalive's pings), 64 each, in
// series; the writer's move from one to the other, the relay's forwarding from the room broadcast
// and the socket writes are steps of this object instead of tasks of their own, and one write
// takes every frame the outgoing queue holds.
class PeerLink : public std::enable_shared_from_this<PeerLink> {
 public:
  PeerLink(tcp::socket socket, RoomStrand strand, RoomReceiver broadcast, rt::CancelToken peer_token,
           rt::CancelToken session_token, std::vector<EncodedMessage> opening);
  ~PeerLink();
  PeerLink(const PeerLink&) = delete;
  PeerLink& operator=(const PeerLink&) = delete;

  // Sends the opening messages and starts relaying; watches the session token from now on.
  void start();

  tcp::socket& socket() { return socket_; }
  const RoomStrand& strand() const { return strand_; }

  // Puts a reply into the peer message queue, waiting while it is full: true once it is in,
  // false when the queue is closed (the writer ended).
  boost::asio::awaitable<bool> send_reply(EncodedMessage message);
  // A control frame answering the peer (pong, close) goes out after what is queued, beyond the
  // outgoing queue's bound; a pong not yet sent takes the newer ping's payload instead of a second
  // place. After a close frame nothing more is sent and the connection drops.
  void send_control(Outgoing::Kind kind, std::span<const std::uint8_t> payload);
  // The keepalive's ping, queued when the outgoing queue has room or as soon as it has (a newer
  // ping stands in for one still waiting). False when the outgoing queue is closed.
  bool offer_ping();
  // The keepalive's end: the outgoing queue closes once the writer has ended too.
  void keepalive_ended();

  // One-shot signals of the writer's and the relay's end (children of the session token), with
  // their results.
  const rt::CancelToken& writer_done() const { return writer_done_; }
  const rt::CancelToken& relay_done() const { return relay_done_; }
  // Thread-safe: the session's waiter reads them from its own strand.
  PeerResult writer_result() const;
  PeerResult relay_result() const;

 private:
  void session_cancelled();
  void pump();
  bool writer_step();
  bool relay_step();
  void arm_relay();
  void sink_step();
  void wrote(boost::system::error_code ec);
  void end_writer(PeerResult result);
  void end_relay(PeerResult result);
  void finish_if_drained();
  void drop_socket();

  tcp::socket socket_;
  const RoomStrand strand_;
  const rt::CancelToken peer_token_;
  const rt::CancelToken session_token_;
  std::optional<rt::CancelToken::Registration> session_watch_;

  std::deque<EncodedMessage> messages_;  // the peer message queue
  std::deque<Outgoing> outgoing_;        // the outgoing queue
  // Cancelled when a reply waiting for room may go on. Every wait of the session is on a child of
  // the session token, so that the session's end wakes it even when it ends with the runtime.
  std::optional<rt::CancelToken> reply_space_;
  bool ping_waiting_ = false;

  std::optional<RoomReceiver> broadcast_;
  std::optional<EncodedMessage> relay_hand_;  // received, waiting for room in the peer message queue
  bool relay_armed_ = false;                  // a receive of the room broadcast is under way
  bool relay_open_ = true;
  bool writer_open_ = true;
  bool keepalive_open_ = true;
  bool sink_open_ = true;    // false after a failed write, a close frame, or once drained
  bool closing_ = false;     // a close frame is queued: nothing after it
  bool writing_ = false;

  std::vector<Outgoing> in_flight_;
  std::vector<std::array<std::uint8_t, 10>> headers_;
  std::vector<boost::asio::const_buffer> buffers_;

  const rt::CancelToken writer_done_;  // children of the session token
  const rt::CancelToken relay_done_;
  mutable std::mutex results_mutex_;
  PeerResult writer_result_;  // under results_mutex_
  PeerResult relay_result_;   // under results_mutex_
};

// The live session of one peer on a room. Dropping it cancels `session_token` and aborts the
// tasks whose handles it still holds.
class PeerSubscription {
 public:
  PeerSubscription() = default;
  PeerSubscription(PeerSubscription&& other) noexcept;
  PeerSubscription& operator=(PeerSubscription&&) = delete;
  ~PeerSubscription();

  // Waits for the first of the writer, the relay and the reader to end and gives its outcome
  // (an aborted reader counts as clean, a panicked one as a failure); then cancels
  // `session_token`. Call once.
  boost::asio::awaitable<PeerResult> completed();

  rt::CancelToken peer_token;     // watched by the keepalive; cancelling it ends the session
  rt::CancelToken session_token;  // child of peer_token; watched by the writer, relay and reader
  std::shared_ptr<PeerLink> link;  // the writer's and the relay's steps, with their ends
  rt::TaskHandle<PeerResult> reader;
  std::shared_ptr<y_sync::AnnouncedClients> announced_clients;

 private:
  bool owner_ = true;  // false once moved from
};

// Starts the session of an admitted, upgraded peer on `room`, on the room's strand. `connection`
// is the connection's token; the session's tokens descend from it.
boost::asio::awaitable<PeerSubscription> subscribe_connection(tcp::socket socket, std::shared_ptr<Room> room,
                                                              rt::CancelToken connection, SessionConfig config);

// The task bodies, for tests.
boost::asio::awaitable<void> ws_keepalive(rt::CancelToken peer_token, std::shared_ptr<std::atomic<std::uint64_t>> last_heard,
                                          std::shared_ptr<PeerLink> link, SessionConfig config);
boost::asio::awaitable<PeerResult> ws_reader_task(std::shared_ptr<PeerLink> link,
                                                  std::shared_ptr<std::atomic<std::uint64_t>> last_heard,
                                                  rt::CancelToken session_token, std::shared_ptr<DocLock> doc,
                                                  std::shared_ptr<y_sync::AnnouncedClients> announced);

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
