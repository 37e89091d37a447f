#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "rooms/room_eviction.hpp"
#include "rooms/rooms.hpp"
#include "rt/async_mutex.hpp"
#include "rt/async_rwlock.hpp"
#include "rt/cancel_token.hpp"
#include "rt/task_tracker.hpp"
#include "sync/peer_session.hpp"
#include "sync/ws_frames.hpp"

namespace tavrin_host {

// One running WebSocket server: cancelling `shutdown` stops it and its connections; `tasks`
// counts its accept loop and every connection task.
struct ServerTasks {
  rt::CancelToken shutdown;
  rt::TaskTracker tasks;
};

// What the live documents of a host share; the host's state holds one. Its rooms feed their
// broadcasts to the peers of this server.
struct RoomServices {
  explicit RoomServices(RoomEnv env);

  const std::shared_ptr<RoomRegistry> rooms;
  const std::shared_ptr<std::atomic<bool>>& persistence_degraded() const {
    return rooms->env().store.persistence_degraded;
  }

  rt::AsyncMutex server_mutex;
  std::optional<ServerTasks> server;  // under server_mutex

  rt::AsyncRwLock served_lock;
  std::shared_ptr<const ServedOffice> served;  // under served_lock; empty while no server runs
};

// Publishes the office of a starting WebSocket server (replacing any earlier one) and lets rooms
// open again after a stop.
boost::asio::awaitable<void> publish_served_office(RoomServices& host, std::shared_ptr<const ServedOffice> office);

// Stops the WebSocket server: unpublishes the office, waits for the server's tasks, then takes
// every room out of the registry and folds each one. A second stop returns at once.
boost::asio::awaitable<void> stop_ws_server(RoomServices& host);

}  // namespace tavrin_host

namespace tavrin_host::websocket {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

// The durations of the WebSocket server, injectable so tests can shrink them.
struct WsConfig {
  PeerTimings peer;
  std::chrono::steady_clock::duration accept_retry = std::chrono::milliseconds(100);  // after a failed accept
  // From the accept to the end of the upgrade, as long as the HTTP server waits for a request head.
  std::chrono::steady_clock::duration handshake_limit = std::chrono::seconds(30);
  std::size_t handshakes_per_address = 32;  // upgrades in progress at once from one peer address
};

// The upgrades in progress per peer address, so that one device cannot hold the host's
// descriptors with requests it never finishes. Shared by the accept loop and its connections.
class HandshakeCounts : public std::enable_shared_from_this<HandshakeCounts> {
 public:
  explicit HandshakeCounts(std::size_t per_address) : per_address_(per_address) {}

  // One place, given back when the ticket goes.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(std::shared_ptr<HandshakeCounts> counts, boost::asio::ip::address address)
        : counts_(std::move(counts)), address_(address) {}
    Ticket(Ticket&& other) noexcept = default;
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket() { release(); }
    void release();

   private:
    std::shared_ptr<HandshakeCounts> counts_;
    boost::asio::ip::address address_;
  };

  // A place for one more upgrade from `address`; none when it has all of its share (the first
  // refusal of a run is logged).
  std::optional<Ticket> enter(const boost::asio::ip::address& address);

 private:
  struct Entry {
    std::size_t in_progress = 0;
    bool reported = false;
  };
  void leave(const boost::asio::ip::address& address);

  const std::size_t per_address_;
  std::mutex mutex_;
  std::map<boost::asio::ip::address, Entry> entries_;  // only addresses with an upgrade in progress
};

inline constexpr std::uint16_t kOfficeClosed = 4401;
inline constexpr std::uint16_t kBoardOpenFailed = 4500;
// The whole answer to a handshake the gate refuses: no header, no body.
inline constexpr std::string_view kForbidden = "HTTP/1.1 403 Forbidden\r\n\r\n";

// The handshake's request check: nullopt when the gate refuses the request; else the requested
// room name, the path without its query and every leading "/" (empty for "/").
std::optional<std::string> room_name_from_path(const UpgradeRequest& request);

// Serves one admitted connection from the upgrade request to the start of its session, which
// goes on as a link on the room's strand (with its keepalive on `keepalive`), counted in `tasks`
// until the connection's end sequence is over. Cancelling `shutdown` (the server's) ends it.
boost::asio::awaitable<void> ws_connection(tcp::socket socket, std::shared_ptr<RoomRegistry> rooms,
                                           std::shared_ptr<const ServedOffice> office, rt::CancelToken shutdown,
                                           WsConfig config, rt::TaskTracker tasks, HandshakeCounts::Ticket upgrading,
                                           std::shared_ptr<KeepaliveSweeps> keepalive);

// Accepts connections until `shutdown` is cancelled; each admitted one runs as a task of `tasks`.
boost::asio::awaitable<void> ws_accept_loop(tcp::acceptor listener, rt::CancelToken shutdown, rt::TaskTracker tasks,
                                            std::shared_ptr<RoomRegistry> rooms,
                                            std::shared_ptr<const ServedOffice> office, WsConfig config);

// The WebSocket server step of the host start, with the listener bound: fills the server slot
// and publishes the served office; gives the bound port, or the reason the step failed ("Server
// is already running", or the failure to create the office directory or read the port).
// stop_ws_server undoes it.
boost::asio::awaitable<std::expected<std::uint16_t, std::string>> start_ws_server(RoomServices& host,
                                                                                 tcp::acceptor listener,
                                                                                 ServedOffice office,
                                                                                 WsConfig config);

}  // namespace tavrin_host::websocket
