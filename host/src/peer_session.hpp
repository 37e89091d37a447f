#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "room_doc.hpp"
#include "rooms.hpp"
#include "rt/cancel_token.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "y_sync.hpp"

namespace tavrin_host::websocket {

// A peer's WebSocket. Its socket runs on a strand of its own; every operation is started there,
// so the reader and the sink feeder can each keep one operation going at once.
using WsStream = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

// The durations of a peer session, injectable so tests can shrink them.
struct SessionConfig {
  std::chrono::steady_clock::duration keepalive_period = std::chrono::seconds(30);
  std::uint64_t silence_limit_ms = 75'000;  // silent for longer than this: dropped
};

// One WebSocket message of the outgoing queue.
struct Outgoing {
  enum class Kind : std::uint8_t { binary, ping };
  Kind kind = Kind::binary;
  EncodedMessage bytes;  // binary only
};

inline constexpr std::size_t kQueueCapacity = 64;

// How one of the reader, the writer and the relay ended: cleanly, or with the failure's text.
using PeerResult = std::expected<void, std::string>;

// The live session of one peer on a room. Dropping it cancels `session_token` and aborts the
// tasks whose handles it still holds.
class PeerSubscription {
 public:
  PeerSubscription() = default;
  PeerSubscription(PeerSubscription&& other) noexcept;
  PeerSubscription& operator=(PeerSubscription&&) = delete;
  ~PeerSubscription();

  // Waits for the first of the writer, the relay and the reader to end and gives its outcome
  // (an aborted task counts as clean, a panicked one as a failure); then cancels `session_token`.
  // Call once.
  boost::asio::awaitable<PeerResult> completed();

  rt::CancelToken peer_token;     // watched by the keepalive; cancelling it ends the session
  rt::CancelToken session_token;  // child of peer_token; watched by the writer, relay and reader
  rt::TaskHandle<PeerResult> writer;
  rt::TaskHandle<PeerResult> relay;
  rt::TaskHandle<PeerResult> reader;
  std::shared_ptr<y_sync::AnnouncedClients> announced_clients;

 private:
  bool owner_ = true;  // false once moved from
};

// Starts the five tasks of an admitted, upgraded peer on `room`. `connection` is the
// connection's token; the session's tokens descend from it.
boost::asio::awaitable<PeerSubscription> subscribe_connection(std::shared_ptr<WsStream> ws, std::shared_ptr<Room> room,
                                                              rt::CancelToken connection, SessionConfig config);

// The task bodies, for tests.
boost::asio::awaitable<void> ws_sink_feeder(std::shared_ptr<WsStream> ws, rt::Receiver<Outgoing> outgoing,
                                            rt::CancelToken peer_token);
boost::asio::awaitable<void> ws_keepalive(rt::CancelToken peer_token, std::shared_ptr<std::atomic<std::uint64_t>> last_heard,
                                          rt::Sender<Outgoing> outgoing, SessionConfig config);
boost::asio::awaitable<PeerResult> ws_writer_task(rt::CancelToken session_token, rt::Receiver<EncodedMessage> messages,
                                                  rt::Sender<Outgoing> outgoing);
boost::asio::awaitable<PeerResult> relay_broadcasts(RoomReceiver broadcast, rt::Sender<EncodedMessage> messages,
                                                    rt::CancelToken session_token);
rt::TaskHandle<PeerResult> spawn_broadcast_relay(const boost::asio::any_io_executor& ex, RoomReceiver broadcast,
                                                 rt::Sender<EncodedMessage> messages, rt::CancelToken session_token);
boost::asio::awaitable<PeerResult> ws_reader_task(std::shared_ptr<WsStream> ws,
                                                  std::shared_ptr<std::atomic<std::uint64_t>> last_heard,
                                                  rt::CancelToken session_token, std::shared_ptr<DocLock> doc,
                                                  std::shared_ptr<y_sync::AnnouncedClients> announced,
                                                  rt::Sender<EncodedMessage> messages);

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

// Operations on the stream, each started on the stream's strand.
boost::asio::awaitable<boost::system::error_code> ws_read(WsStream& ws, boost::beast::flat_buffer& buffer);
boost::asio::awaitable<boost::system::error_code> ws_send(WsStream& ws, const Outgoing& message);
// Closes the TCP connection (no close frame), so that a read still waiting ends.
void ws_drop(const std::shared_ptr<WsStream>& ws);

}  // namespace tavrin_host::websocket
