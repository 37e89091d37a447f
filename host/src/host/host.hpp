#pragma once

// The LAN host of one opened office: its WebSocket server of the live documents, its HTTP server of
// the API, the media and the web root, and its mDNS announcement.
//
// Use (both faces):
//   auto services = host::HostServices::make(runtime.executor());          // or with_mdns(ex, follow)
//   auto state = co_await host::start_host(*services, office_handle,
//                                          {.web_root = dir, .http_port = p, .ws_port = q, .strict_ports = true});
//   ...
//   auto stopped = co_await host::stop_host(*services, std::chrono::seconds(8));
// The office lock belongs to the caller: open it before start_host, release it after stop_host.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "api/http_state.hpp"
#include "api/session.hpp"
#include "http/server.hpp"
#include "mdns/mdns.hpp"
#include "office/open.hpp"
#include "rooms/room_eviction.hpp"
#include "rooms/rooms.hpp"
#include "rt/async_mutex.hpp"
#include "rt/cancel_token.hpp"
#include "rt/task_tracker.hpp"
#include "rt/watch.hpp"
#include "sync/websocket.hpp"
#include "util/io_error.hpp"

namespace tavrin_host::host {

inline constexpr std::string_view kLogTarget = "tavrin_host::host";

namespace messages {
inline constexpr std::string_view kPrepare = "Cannot prepare {}: {}";
inline constexpr std::string_view kPortInUse = "Port {} is in use ({}).";
inline constexpr std::string_view kBoardServer = "Cannot start the board server: {}";
inline constexpr std::string_view kHost = "Cannot start the host: {}";
inline constexpr std::string_view kStopExpired = "The office did not close in time. It is still open; try again.";
inline constexpr std::string_view kHttpRunning = "HTTP server is already running";
inline constexpr std::string_view kHttpListening = "HTTP server listening on http://0.0.0.0:{} (web root: {})";
inline constexpr std::string_view kHttpError = "HTTP server error: {}";
inline constexpr std::string_view kMdnsNotStarted = "mDNS responder not started: {}";
}  // namespace messages

// What a running HTTP server leaves in its slot: cancel the token to stop it; the tracker counts its task.
struct ServerHandle {
  rt::CancelToken token;
  rt::TaskTracker tasks;
};

// Cancels, closes the tracker and waits until no task of the server is left.
boost::asio::awaitable<void> wait_for_server_tasks(ServerHandle handle);

// Every duration and external command of the host, injectable so tests can shrink or replace them.
struct HostConfig {
  http_server::HttpServerConfig http;
  websocket::WsConfig ws;
  RoomConfig rooms;
  session::ProbeConfig probe;
};

// The state a host needs before it starts and keeps between starts. Made once, shared, never copied.
class HostServices : public std::enable_shared_from_this<HostServices> {
 public:
  // No mDNS ("--no-mdns").
  static std::shared_ptr<HostServices> make(boost::asio::any_io_executor executor, HostConfig config = {});
  // With an mDNS responder: follow_addresses true for the headless server, false for the desktop.
  static std::shared_ptr<HostServices> with_mdns(boost::asio::any_io_executor executor, bool follow_addresses,
                                                 HostConfig config = {});

  HostServices(boost::asio::any_io_executor executor, HostConfig config,
               std::shared_ptr<mdns::MdnsResponder> mdns);
  HostServices(const HostServices&) = delete;
  HostServices& operator=(const HostServices&) = delete;

  const HostConfig config;
  // The runtime's own executor (no strand): listeners and servers live on it.
  const boost::asio::any_io_executor executor;
  // The rooms, the WebSocket server slot and the served office.
  RoomServices registry;
  // The published state of the running host; none while no host runs.
  rt::Watch<std::optional<HttpState>> http_state{std::nullopt};
  rt::AsyncMutex http_slot_mutex;
  std::optional<ServerHandle> http_slot;  // under http_slot_mutex
  const std::shared_ptr<mdns::MdnsResponder> mdns;  // may be null
  // The Wi-Fi facts of the session answer, refreshed once a minute.
  session::NetworkCache network_cache;
};

// The published state, without waiting.
std::optional<HttpState> running_http_state(const HostServices& services);
// The published state as soon as there is one, or none when `limit` passes first.
boost::asio::awaitable<std::optional<HttpState>> wait_for_http_state(const HostServices& services,
                                                                     std::chrono::steady_clock::duration limit);

enum class ListenerKind { Http = 0, WebSocket = 1 };

struct HostStartError {
  enum class Kind { Prepare, PortInUse, BoardServer, Host };
  Kind kind;
  IoError error;
  std::filesystem::path path;          // Prepare: the office directory
  std::uint16_t port = 0;              // PortInUse
  ListenerKind listener = ListenerKind::Http;  // PortInUse

  static HostStartError prepare(std::filesystem::path office_dir, IoError error) {
    return {Kind::Prepare, std::move(error), std::move(office_dir), 0, ListenerKind::Http};
  }
  static HostStartError port_in_use(std::uint16_t port, ListenerKind kind, IoError error) {
    return {Kind::PortInUse, std::move(error), {}, port, kind};
  }
  static HostStartError board_server(IoError error) { return {Kind::BoardServer, std::move(error), {}, 0, ListenerKind::WebSocket}; }
  static HostStartError host(IoError error) { return {Kind::Host, std::move(error), {}, 0, ListenerKind::Http}; }

  // The message shown to the user or printed by the server.
  std::string text() const;
};

struct HostOptions {
  std::filesystem::path web_root;
  std::uint16_t http_port = 3883;  // 0: any free port
  std::uint16_t ws_port = 8080;    // 0: any free port
  // Strict: a port in use fails the start (the headless server). Otherwise a free port is taken.
  bool strict_ports = false;
};

// Lays out the office, binds the WebSocket and then the HTTP port, starts both servers, registers
// mDNS (a failure is only a warning) and publishes the state. A failed start leaves no server running.
boost::asio::awaitable<std::expected<HttpState, HostStartError>> start_host(HostServices& services,
                                                                            const office::OfficeHandle& office,
                                                                            HostOptions options);

// Withdraws mDNS, then within `limit` stops the HTTP server and the WebSocket server (its rooms
// written and closed) and publishes none. Past the limit: kStopExpired, and a later stop finishes.
boost::asio::awaitable<std::expected<void, std::string>> stop_host(HostServices& services,
                                                                   std::chrono::steady_clock::duration limit);

// A listener on 0.0.0.0:port; without strict ports a port in use falls back to any free port.
std::expected<boost::asio::ip::tcp::acceptor, HostStartError> bind_listener(boost::asio::any_io_executor executor,
                                                                            std::uint16_t port, ListenerKind kind,
                                                                            bool strict_ports);

}  // namespace tavrin_host::host
