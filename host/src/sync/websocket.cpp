#include "sync/websocket.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <filesystem>
#include <utility>

#include "http/accept.hpp"
#include "http/gate.hpp"
#include "rooms/room_eviction.hpp"
#include "rooms/room_id.hpp"
#include "rt/strand.hpp"
#include "sync/y_sync.hpp"
#include "util/log.hpp"

namespace tavrin_host {

namespace {

RoomEnv fed_by_sync(RoomEnv env) {
  env.feed = y_sync::feed_broadcast;
  return env;
}

}  // namespace

RoomServices::RoomServices(RoomEnv env) : rooms(std::make_shared<RoomRegistry>(fed_by_sync(std::move(env)))) {}

boost::asio::awaitable<void> publish_served_office(RoomServices& host, std::shared_ptr<const ServedOffice> office) {
  {
    auto guard = co_await host.served_lock.write();
    host.served = std::move(office);
  }
  auto guard = co_await host.rooms->lock.write();
  host.rooms->accepting = true;
}

boost::asio::awaitable<void> stop_ws_server(RoomServices& host) {
  std::optional<ServerTasks> server;
  {
    auto guard = co_await host.server_mutex.lock();
    server.swap(host.server);
  }
  if (!server) co_return;

  server->shutdown.cancel();
  server->tasks.close();
  co_await server->tasks.wait();
  server.reset();

  // Unpublished before the drain, and the registry refuses new rooms from the drain on, so that a
  // reader that raced the stop cannot leave a room behind.
  {
    auto guard = co_await host.served_lock.write();
    host.served.reset();
  }
  co_await drain_rooms(*host.rooms);
}

}  // namespace tavrin_host

namespace tavrin_host::websocket {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

constexpr std::string_view kTarget = "tavrin_host::websocket";
constexpr std::string_view kOfficeClosedReason = "office-closed";
constexpr std::string_view kBoardOpenFailedReason = "board-open-failed";
constexpr std::uint32_t kRequestHeaderLimit = 64 * 1024;

net::awaitable<error_code> write_raw(WsStream& ws, std::string bytes) {
  auto owned = std::make_shared<std::string>(std::move(bytes));
  auto start = [&ws, owned](auto handler) { net::async_write(ws.next_layer(), net::buffer(*owned), std::move(handler)); };
  auto [ec, n] = co_await on_strand<void(error_code, std::size_t)>(ws.get_executor(), std::move(start));
  (void)n;
  co_return ec;
}

// Sends the close frame and does not wait for the answer; the caller then drops the stream.
net::awaitable<void> send_close(WsStream& ws, std::uint16_t code, std::string_view reason) {
  std::string frame = close_frame(code, reason);
  (void)co_await write_raw(ws, std::move(frame));
}

// What the end of an admitted connection needs, once its session is over. One shared block is
// the end coroutine's only parameter: with these four passed by value, GCC 12 gave a frame that
// was found broken at its first resume. Made when the session ends, not held while it runs.
struct ConnectionEnd {
  std::shared_ptr<PeerLink> link;  // empty when the session never began
  std::shared_ptr<Room> room;
  std::shared_ptr<RoomRegistry> rooms;  // none once the registry is gone: nothing to evict from
  rt::TaskTracker::Token counted;  // keeps the connection in the server's count until the end
};

// The end of an admitted connection: its awareness withdrawn, its user count released, the room
// evicted when it was the last. Runs on the room's strand.
net::awaitable<void> end_connection(std::shared_ptr<ConnectionEnd> end) {
  Room& room = *end->room;
  if (end->link) {
    co_await y_sync::withdraw_peer_awareness(*room.doc, end->link->announced());
  }
  if (co_await release_room_user(room) && end->rooms) co_await evict_idle_room(end->rooms, end->room);
}

// A session's end callback holds only the connection's count (one word pair, inside the callback
// itself): the room comes with the end, and its registry through the room.
PeerLink::Ended connection_end(rt::TaskTracker::Token counted) {
  return [counted = std::move(counted)](std::shared_ptr<Room> room, std::shared_ptr<PeerLink> link, PeerResult) mutable {
    std::shared_ptr<RoomRegistry> rooms = room->registry.lock();
    const RoomStrand strand = room->broadcast->strand;
    auto end = std::make_shared<ConnectionEnd>(
        ConnectionEnd{std::move(link), std::move(room), std::move(rooms), std::move(counted)});
    (void)rt::spawn_on_strand(strand, end_connection(std::move(end)));
  };
}

}  // namespace

HandshakeCounts::Ticket& HandshakeCounts::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    release();
    counts_ = std::move(other.counts_);
    address_ = other.address_;
  }
  return *this;
}

void HandshakeCounts::Ticket::release() {
  if (auto counts = std::exchange(counts_, nullptr)) counts->leave(address_);
}

std::optional<HandshakeCounts::Ticket> HandshakeCounts::enter(const net::ip::address& address) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[address];
  if (entry.in_progress >= per_address_) {
    if (!entry.reported) {
      entry.reported = true;
      log::warn(kTarget, "Refused WebSocket connections from {}: {} upgrade requests are already in progress",
                address.to_string(), entry.in_progress);
    }
    return std::nullopt;
  }
  ++entry.in_progress;
  return Ticket(shared_from_this(), address);
}

void HandshakeCounts::leave(const net::ip::address& address) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(address);
  if (it == entries_.end()) return;
  if (--it->second.in_progress == 0) entries_.erase(it);
}

std::optional<std::string> room_name_from_path(const UpgradeRequest& request) {
  if (!gate::gate_check(request.base())) return std::nullopt;
  std::string_view target = request.target();
  std::string_view path = target.substr(0, target.find('?'));
  path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
  return std::string(path);
}

// The opening handshake: the upgrade request first, so that the gate can refuse with a bare 403.
// Gives the room's name once the connection is upgraded. Its own frame, so that what it needed
// does not stay for the whole session.
net::awaitable<std::optional<std::string>> handshake(WsStream& ws) {
  beast::flat_buffer buffer;
  UpgradeRequest request;
  {
    auto parser = std::make_shared<http::request_parser<http::string_body>>();
    parser->header_limit(kRequestHeaderLimit);
    parser->body_limit(0);
    auto start = [&ws, &buffer, parser](auto handler) {
      http::async_read(ws.next_layer(), buffer, *parser, std::move(handler));
    };
    auto [ec, n] = co_await on_strand<void(error_code, std::size_t)>(ws.get_executor(), std::move(start));
    (void)n;
    if (ec) co_return std::nullopt;
    request = parser->release();
  }
  std::optional<std::string> name;
  if (beast::websocket::is_upgrade(request)) {
    name = room_name_from_path(request);
    if (!name) {
      std::string refusal(kForbidden);
      (void)co_await write_raw(ws, std::move(refusal));
      co_return std::nullopt;
    }
  }
  // Not an upgrade: the WebSocket layer answers it with its own refusal.
  auto start = [&ws, &request](auto handler) { ws.async_accept(request, std::move(handler)); };
  auto [ec] = co_await on_strand<void(error_code)>(ws.get_executor(), std::move(start));
  if (ec) co_return std::nullopt;
  co_return name;
}

net::awaitable<void> ws_connection(tcp::socket socket, std::shared_ptr<RoomRegistry> rooms,
                                   std::shared_ptr<const ServedOffice> office, rt::CancelToken shutdown,
                                   WsConfig config, rt::TaskTracker tasks, HandshakeCounts::Ticket upgrading,
                                   std::shared_ptr<KeepaliveSweeps> keepalive) {
  // Every protocol message is flushed on its own; Nagle would hold small ones back for an ACK.
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto ws = std::make_shared<WsStream>(std::move(socket));
  std::weak_ptr<WsStream> weak = ws;
  auto drop = [weak] {
    if (auto stream = weak.lock()) ws_drop(stream);
  };
  auto watch = shutdown.on_cancel(drop);
  if (!watch) co_return;
  net::steady_timer limit(ws->get_executor(), config.handshake_limit);
  limit.async_wait([drop](error_code ec) {
    if (!ec) drop();
  });

  std::optional<std::string> name = co_await handshake(*ws);
  limit.cancel();
  watch.reset();
  upgrading.release();
  if (!name) co_return;

  std::optional<RoomId> id = parse_room_name(*name, office->id);
  if (!id) {
    log::info(kTarget, "Refused room {} (office {} is open)", *name, office->id);
    co_await send_close(*ws, kOfficeClosed, kOfficeClosedReason);
    co_return;
  }
  auto opened = co_await open_room(*id, rooms, *office, true);
  if (!opened) {
    log::error(kTarget, "Failed to open board {}: {}", *id, opened.error().text());
    co_await send_close(*ws, kBoardOpenFailed, kBoardOpenFailedReason);
    co_return;
  }
  std::shared_ptr<Room> room = std::move(*opened);
  tcp::socket upgraded = std::move(ws->next_layer());
  ws.reset();
  PeerLink::Ended ended = connection_end(tasks.token());
  co_await start_peer_session(std::move(upgraded), room, config.peer, *keepalive, std::move(ended));
}

net::awaitable<void> ws_accept_loop(tcp::acceptor listener, rt::CancelToken shutdown, rt::TaskTracker tasks,
                                    std::shared_ptr<RoomRegistry> rooms, std::shared_ptr<const ServedOffice> office,
                                    WsConfig config) {
  auto ex = co_await net::this_coro::executor;
  auto upgrades = std::make_shared<HandshakeCounts>(config.handshakes_per_address);
  auto keepalive = KeepaliveSweeps::watching(config.peer.keepalive_period, shutdown);
  auto admit = [&](tcp::socket socket) {
    error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    std::optional<HandshakeCounts::Ticket> upgrading;
    if (!ec) upgrading = upgrades->enter(peer.address());
    if (!upgrading) {
      error_code ignored;
      socket.close(ignored);
      return;
    }
    (void)tasks.spawn(ex, ws_connection(std::move(socket), rooms, office, shutdown, config, tasks,
                                        std::move(*upgrading), keepalive));
  };
  // Silent, as the server's other lines are; the pause keeps a loop out of descriptors from spinning.
  co_await http_server::accept_gated(std::move(listener), shutdown, {.pause = config.accept_retry, .log_target = {}, .dropped_at_once = false}, admit);
}

net::awaitable<std::expected<std::uint16_t, std::string>> start_ws_server(RoomServices& host, tcp::acceptor listener,
                                                                         ServedOffice office, WsConfig config) {
  auto fail = [](std::string_view why) {
    return std::unexpected(fmt::format("Cannot start the board server: {}", why));
  };
  auto ex = co_await net::this_coro::executor;
  auto slot = co_await host.server_mutex.lock();
  if (host.server) co_return fail("Server is already running");
  std::error_code made;
  std::filesystem::create_directories(office.root, made);
  if (made) co_return fail(made.message());
  error_code ec;
  std::uint16_t port = listener.local_endpoint(ec).port();
  if (ec) co_return fail(ec.message());

  auto served = std::make_shared<const ServedOffice>(std::move(office));
  co_await publish_served_office(host, served);
  log::info(kTarget, "Yjs WS server listening on ws://0.0.0.0:{}", port);
  ServerTasks server{rt::CancelToken(), rt::TaskTracker()};
  (void)server.tasks.spawn(ex, ws_accept_loop(std::move(listener), server.shutdown, server.tasks, host.rooms,
                                              std::move(served), config));
  host.server = std::move(server);
  co_return port;
}

}  // namespace tavrin_host::websocket
