/*
 * Runs one WebSocket peer's session on a room as a set of cooperating coroutines. The relay and
 * the reader put encoded messages into one queue, the writer moves them into a second queue shared
 * with the keepalive's pings, and the sink feeder writes that queue to the socket. The session
 * token descends from the peer token, so cancelling the peer token also stops the writer and the
 * relay, while the reader's pending read ends when the socket is dropped. subscribe_connection
 * starts it all, and completed waits for the first of writer, relay and reader to end.
 */
#include "peer_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>

#include <span>

#include "rt/select.hpp"
#include "rt/sleep.hpp"
#include "util/clock.hpp"
#include "util/log.hpp"

namespace tavrin_host::websocket {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

constexpr std::string_view kTarget = "tavrin_host::websocket";
constexpr std::string_view kSyncTarget = "tavrin_host::y_sync";

}  // namespace

// async_read appends to the buffer, so the caller must consume a message before reading the next.
// The stream and the buffer must outlive the await.
net::awaitable<error_code> ws_read(WsStream& ws, beast::flat_buffer& buffer) {
  auto start = [&ws, &buffer](auto handler) { ws.async_read(buffer, std::move(handler)); };
  auto [ec, n] = co_await on_strand<void(error_code, std::size_t)>(ws.get_executor(), std::move(start));
  (void)n;
  co_return ec;
}

// Every kind but a ping is written as a binary message, so `bytes` must then be set. The caller
// keeps `message` alive until this returns, because the write reads from it.
net::awaitable<error_code> ws_send(WsStream& ws, const Outgoing& message) {
  if (message.kind == Outgoing::Kind::ping) {
    auto start = [&ws](auto handler) { ws.async_ping({}, std::move(handler)); };
    auto [ec] = co_await on_strand<void(error_code)>(ws.get_executor(), std::move(start));
    co_return ec;
  }
  auto start = [&ws, bytes = message.bytes](auto handler) {
    ws.binary(true);
    ws.async_write(net::buffer(*bytes), std::move(handler));
  };
  auto [ec, n] = co_await on_strand<void(error_code, std::size_t)>(ws.get_executor(), std::move(start));
  (void)n;
  co_return ec;
}

// The closure holds its own reference, so the stream lives until the close has run on its
// executor. Errors are ignored because the socket may be closed already.
void ws_drop(const std::shared_ptr<WsStream>& ws) {
  net::dispatch(ws->get_executor(), [ws] {
    error_code ignored;
    ws->next_layer().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    ws->next_layer().close(ignored);
  });
}

// The tokens are copied and still name the same session. Clearing the source's owner_ keeps its
// destructor from cancelling the session that has just moved here.
PeerSubscription::PeerSubscription(PeerSubscription&& other) noexcept
    : peer_token(other.peer_token),
      session_token(other.session_token),
      writer(std::move(other.writer)),
      relay(std::move(other.relay)),
      reader(std::move(other.reader)),
      announced_clients(std::move(other.announced_clients)),
      owner_(std::exchange(other.owner_, false)) {}

// The keepalive watches the peer token, not the session token cancelled here, so the peer token or
// the connection above it has to be cancelled to stop it at once.
PeerSubscription::~PeerSubscription() {
  if (!owner_) return;
  session_token.cancel();
  writer.abort();
  relay.abort();
  reader.abort();
}

net::awaitable<PeerResult> PeerSubscription::completed() {
  // The handles move into locals, so a second call would have nothing to wait for.
  auto w = std::move(writer);
  auto r = std::move(relay);
  auto d = std::move(reader);
  auto first = co_await rt::select(w.join(), r.join(), d.join());
  rt::TaskOutcome<PeerResult> outcome = std::visit([](auto& o) { return std::move(o); }, first);
  // Tells the other two tasks to wind down. They may still be running when this returns.
  session_token.cancel();
  if (outcome.is_panicked()) co_return std::unexpected(outcome.panic_text());
  if (outcome.is_aborted()) co_return PeerResult{};
  co_return std::move(outcome.value());
}

// The one place where queued messages reach the socket. A WebSocket stream allows one write at a
// time, and awaiting each send here keeps pings and binary messages from overlapping.
net::awaitable<void> ws_sink_feeder(std::shared_ptr<WsStream> ws, rt::Receiver<Outgoing> outgoing,
                                    rt::CancelToken peer_token) {
  while (auto message = co_await outgoing.recv()) {
    if (co_await ws_send(*ws, *message)) {
      // A dead socket ends the session; otherwise a half-open peer would stay counted.
      peer_token.cancel();
      break;
    }
  }
  // Reached after a failed write and also when the queue has no more to give. Closing the socket
  // is what ends the reader's pending read.
  ws_drop(ws);
}

// With the defaults, a peer silent from the start passes the checks at 30 s and 60 s and is
// dropped at about 90 s, when 90,000 ms exceeds the limit of 75,000.
net::awaitable<void> ws_keepalive(rt::CancelToken peer_token, std::shared_ptr<std::atomic<std::uint64_t>> last_heard,
                                  rt::Sender<Outgoing> outgoing, SessionConfig config) {
  while (true) {
    auto woke = co_await rt::select(peer_token.wait(), rt::sleep(config.keepalive_period));
    if (woke.index() == 0) co_return;
    std::uint64_t now = now_millis();
    std::uint64_t heard = last_heard->load();
    // The reader may store a newer time after `now` was taken. With now 1000 and heard 1002 the
    // unsigned difference would wrap to a huge silence and drop a live peer, so it counts as 0.
    std::uint64_t silence = now > heard ? now - heard : 0;
    if (silence > config.silence_limit_ms) {
      log::info(kTarget, "WS peer silent for {}ms; dropping half-open connection", silence);
      peer_token.cancel();
      co_return;
    }
    // A queue with no room for a whole period does not stop the next silence check.
    Outgoing ping{Outgoing::Kind::ping, nullptr};
    auto queued = co_await rt::select(outgoing.send(std::move(ping)), peer_token.wait(),
                                      rt::sleep(config.keepalive_period));
    if (queued.index() == 1) co_return;
    // A false send means the outgoing queue is closed. The timeout, index 2, matches neither test:
    // that ping is given up and the loop goes on.
    if (queued.index() == 0 && !std::get<0>(queued)) {
      peer_token.cancel();
      co_return;
    }
  }
}

// While the outgoing queue is full the send waits, the message queue fills up behind it, and the
// relay and the reader wait in turn. A cancelled session ends this cleanly, a closed outgoing
// queue as a failure.
net::awaitable<PeerResult> ws_writer_task(rt::CancelToken session_token, rt::Receiver<EncodedMessage> messages,
                                          rt::Sender<Outgoing> outgoing) {
  while (true) {
    auto item = co_await messages.recv_or_cancel(session_token);
    if (item.index() != 0) co_return PeerResult{};
    Outgoing message{Outgoing::Kind::binary, std::move(std::get<0>(item))};
    if (!co_await outgoing.send(std::move(message)))
      co_return std::unexpected(std::string("the outgoing queue is closed"));
  }
}

net::awaitable<PeerResult> relay_broadcasts(RoomReceiver broadcast, rt::Sender<EncodedMessage> messages,
                                            rt::CancelToken session_token) {
  while (true) {
    auto item = co_await broadcast.recv_or_cancel(session_token);
    if (auto* message = std::get_if<EncodedMessage>(&item)) {
      if (!co_await messages.send(std::move(*message))) co_return PeerResult{};
    } else if (auto* lag = std::get_if<rt::Lagged>(&item)) {
      // Missed updates are not sent again here. The relay carries on with the next broadcast.
      log::error(kSyncTarget,
                 "y-sync: peer lagged {} broadcast updates; peer state diverged until its next sync-step-1 round-trip",
                 lag->missed);
    } else {
      co_return PeerResult{};
    }
  }
}

rt::TaskHandle<PeerResult> spawn_broadcast_relay(const net::any_io_executor& ex, RoomReceiver broadcast,
                                                 rt::Sender<EncodedMessage> messages, rt::CancelToken session_token) {
  return rt::spawn(ex, relay_broadcasts(std::move(broadcast), std::move(messages), std::move(session_token)));
}

// Handles one message at a time: its replies are queued before the next read starts, so a full
// message queue also slows reading from the peer.
net::awaitable<PeerResult> ws_reader_task(std::shared_ptr<WsStream> ws,
                                          std::shared_ptr<std::atomic<std::uint64_t>> last_heard,
                                          rt::CancelToken session_token, std::shared_ptr<DocLock> doc,
                                          std::shared_ptr<y_sync::AnnouncedClients> announced,
                                          rt::Sender<EncodedMessage> messages) {
  beast::flat_buffer buffer;
  while (true) {
    error_code ec = co_await ws_read(*ws, buffer);
    // Cancelling does not interrupt the read, which ends when the socket closes. The error that
    // this causes after a cancel is expected and counts as a clean end.
    if (ec == beast::websocket::error::closed || session_token.is_cancelled()) co_return PeerResult{};
    if (ec) co_return std::unexpected(y_sync::SyncError{y_sync::SyncErrc::socket, ec.message()}.text());
    // Stored before the type check, so a text message counts as a sign of life although its
    // content is ignored.
    last_heard->store(now_millis());
    if (!ws->got_binary()) {
      buffer.consume(buffer.size());
      continue;
    }
    auto data = buffer.cdata();
    // The span points into `buffer`, so the buffer is consumed after the handler has finished with
    // it.
    std::span<const std::uint8_t> payload(static_cast<const std::uint8_t*>(data.data()), data.size());
    auto handled = co_await y_sync::handle_binary_message(*doc, *announced, payload, session_token);
    buffer.consume(buffer.size());
    if (!handled) co_return std::unexpected(handled.error().text());
    for (EncodedMessage& reply : *handled) {
      if (!co_await messages.send(std::move(reply))) co_return PeerResult{};
    }
  }
}

net::awaitable<PeerSubscription> subscribe_connection(std::shared_ptr<WsStream> ws, std::shared_ptr<Room> room,
                                                      rt::CancelToken connection, SessionConfig config) {
  auto ex = co_await net::this_coro::executor;
  PeerSubscription sub;

  auto [out_tx, out_rx] = rt::make_channel<Outgoing>(kQueueCapacity);
  sub.peer_token = connection.child();
  (void)rt::spawn(ex, ws_sink_feeder(ws, std::move(out_rx), sub.peer_token));

  // Starts at the current time; from zero, the first check would see an enormous silence.
  auto last_heard = std::make_shared<std::atomic<std::uint64_t>>(now_millis());
  // Pings, pongs and close frames count as hearing from the peer too.
  ws->control_callback([last_heard](beast::websocket::frame_type, beast::string_view) {
    last_heard->store(now_millis());
  });
  (void)rt::spawn(ex, ws_keepalive(sub.peer_token, last_heard, out_tx, config));

  sub.announced_clients = std::make_shared<y_sync::AnnouncedClients>();

  std::shared_ptr<DocLock> doc;
  std::shared_ptr<RoomBroadcast> broadcast;
  {
    // The room's lock is held just to copy the two pointers and is released before the document's
    // lock is awaited.
    auto guard = co_await room->lock.lock();
    doc = room->doc;
    broadcast = room->broadcast;
  }

  sub.session_token = sub.peer_token.child();
  auto [msg_tx, msg_rx] = rt::make_channel<EncodedMessage>(kQueueCapacity);
  {
    // The opening messages enter the new queue before the relay and the reader exist, so they go
    // out ahead of broadcasts and replies.
    auto guard = co_await doc->lock.read();
    for (EncodedMessage& message : y_sync::sync_start_messages(*doc)) (void)msg_tx.try_send(std::move(message));
  }
  // Once out_tx has moved, the writer and the keepalive hold the outgoing queue's senders.
  // Likewise the relay and the reader hold those of the message queue.
  sub.writer = rt::spawn(ex, ws_writer_task(sub.session_token, std::move(msg_rx), std::move(out_tx)));
  sub.relay = spawn_broadcast_relay(ex, broadcast->sender.subscribe(), msg_tx, sub.session_token);
  sub.reader = rt::spawn(ex, ws_reader_task(std::move(ws), std::move(last_heard), sub.session_token, std::move(doc),
                                            sub.announced_clients, std::move(msg_tx)));
  co_return sub;
}

}  // namespace tavrin_host::websocket
