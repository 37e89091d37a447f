/*
 * Brings the WebSocket and HTTP servers of one host up and down, with optional mDNS registration
 * around them. start_host prepares the office directory, binds both listeners, starts the
 * WebSocket server, then the HTTP server, registers mDNS and finally publishes the HttpState that
 * running_http_state and wait_for_http_state read. stop_host withdraws mDNS first, then stops HTTP
 * before WebSocket under a time limit and clears the published state. The HTTP server's handle
 * sits in http_slot, which is read and changed under http_slot_mutex.
 */
#include "host/host.hpp"

#include <fcntl.h>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "api/api.hpp"
#include "office/layout.hpp"
#include "rt/blocking.hpp"
#include "rt/select.hpp"
#include "rt/sleep.hpp"
#include "rt/task.hpp"
#include "util/log.hpp"

namespace tavrin_host::host {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr int kBacklog = 128;

// Each step runs only while `ec` is clear, so the first failure is the one reported, and the
// acceptor's destructor closes the socket.
std::expected<tcp::acceptor, IoError> bind_once(net::any_io_executor executor, std::uint16_t port) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.open(tcp::v4(), ec);
  // Keeps programs this process executes from inheriting the socket and holding the port after the
  // host has closed it.
  if (!ec) ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  // Has to come before bind to take effect; on POSIX systems it allows rebinding a port whose old
  // connections are still in TIME_WAIT.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(tcp::endpoint(net::ip::address_v4::any(), port), ec);
  if (!ec) acceptor.listen(kBacklog, ec);
  if (ec) return std::unexpected(IoError{std::error_code(ec.value(), std::generic_category()), {}});
  return acceptor;
}

net::awaitable<void> run_http_server(tcp::acceptor listener, http_server::Service app, rt::CancelToken token,
                                     http_server::HttpServerConfig config) {
  try {
    co_await http_server::serve_gated(std::move(listener), std::move(app), std::move(token), config);
  } catch (const boost::system::system_error& e) {
    log::error(kHttpTarget, messages::kHttpError, e.code().message());
  } catch (const std::exception& e) {
    log::error(kHttpTarget, messages::kHttpError, e.what());
  }
}

// Takes the HTTP server out of its slot and waits for it to end.
net::awaitable<void> stop_http_server(HostServices& services) {
  std::optional<ServerHandle> handle;
  {
    // The lock covers only taking the handle out; the wait, which can last as long as open
    // connections do, happens after it is released.
    auto guard = co_await services.http_slot_mutex.lock();
    handle = std::exchange(services.http_slot, std::nullopt);
  }
  if (handle) co_await wait_for_server_tasks(std::move(*handle));
}

// Holds the services by shared_ptr because stop_host runs this as a separate task that must not
// depend on the caller's reference.
net::awaitable<void> stop_servers(std::shared_ptr<HostServices> services) {
  co_await stop_http_server(*services);
  co_await stop_ws_server(services->registry);
}

}  // namespace

// Cancels before waiting, since the server task would otherwise have no reason to end. The handle
// is taken by value, so the coroutine keeps token and tasks alive until the wait is over.
net::awaitable<void> wait_for_server_tasks(ServerHandle handle) {
  handle.token.cancel();
  handle.tasks.close();
  co_await handle.tasks.wait(net::use_awaitable);
}

// Leaves the mDNS slot null, which makes start_host and stop_host skip registration. Instances
// must be owned by a shared_ptr, because both call shared_from_this.
std::shared_ptr<HostServices> HostServices::make(net::any_io_executor executor, HostConfig config) {
  return std::make_shared<HostServices>(std::move(executor), std::move(config), nullptr);
}

std::shared_ptr<HostServices> HostServices::with_mdns(net::any_io_executor executor, bool follow_addresses,
                                                      HostConfig config) {
  return std::make_shared<HostServices>(std::move(executor), std::move(config),
                                        std::make_shared<mdns::MdnsResponder>(follow_addresses));
}

// The parameter `config` is already moved from when `registry` is built, hence this->config.
// Members are initialised in declaration order, so `config` and `executor` must be declared before
// `registry`.
HostServices::HostServices(net::any_io_executor executor, HostConfig config,
                           std::shared_ptr<mdns::MdnsResponder> mdns_slot)
    : config(std::move(config)),
      executor(executor),
      registry(RoomEnv{StoreEnv{}, this->config.rooms, std::move(executor)}),
      mdns(std::move(mdns_slot)) {}

std::optional<HttpState> running_http_state(const HostServices& services) { return services.http_state.get(); }

net::awaitable<std::optional<HttpState>> wait_for_http_state(const HostServices& services,
                                                             std::chrono::steady_clock::duration limit) {
  // Subscribes before the first look, so a state published between the look and the wait is still
  // noticed.
  auto receiver = services.http_state.subscribe();
  if (auto now = receiver.get()) co_return now;
  // Fixed once, so wake-ups that bring no state do not extend the limit.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto woke = co_await rt::select(receiver.changed(net::use_awaitable), rt::sleep_until(deadline));
    // Index 1 is the timer; a false result from changed() also ends the wait with none.
    if (woke.index() == 1 || !std::get<0>(woke)) co_return std::nullopt;
    if (auto now = receiver.get()) co_return now;
  }
}

// fmt::runtime puts off the format check until the call, so the arguments here must match the
// placeholders of each message or fmt throws.
std::string HostStartError::text() const {
  switch (kind) {
    case Kind::Prepare: return fmt::format(fmt::runtime(messages::kPrepare), path.string(), error.text());
    case Kind::PortInUse: return fmt::format(fmt::runtime(messages::kPortInUse), port, error.text());
    case Kind::BoardServer: return fmt::format(fmt::runtime(messages::kBoardServer), error.text());
    case Kind::Host: return fmt::format(fmt::runtime(messages::kHost), error.text());
  }
  return {};
}

// Tries the wanted port first. Strict mode reports any failure there as a port in use; otherwise
// port 0 lets the system pick a free one, so callers must read the real port from the listener. If
// that fails too, the second error is returned, worded by `kind`.
std::expected<tcp::acceptor, HostStartError> bind_listener(net::any_io_executor executor, std::uint16_t port,
                                                           ListenerKind kind, bool strict_ports) {
  auto first = bind_once(executor, port);
  if (first) return std::move(*first);
  if (strict_ports) {
    return std::unexpected(HostStartError::port_in_use(port, kind, first.error()));
  }
  auto any = bind_once(executor, 0);
  if (any) return std::move(*any);
  return std::unexpected(kind == ListenerKind::WebSocket ? HostStartError::board_server(any.error())
                                                         : HostStartError::host(any.error()));
}

net::awaitable<std::expected<HttpState, HostStartError>> start_host(HostServices& services,
                                                                    const office::OfficeHandle& office,
                                                                    HostOptions options) {
  // Not this coroutine's strand: every connection would be served through it.
  const auto executor = services.executor;
  const std::filesystem::path office_dir = office.root();

  auto layout_job = [office_dir] { return office::ensure_office_layout(office_dir); };
  auto layout = co_await rt::run_blocking(std::move(layout_job));
  // Two layers can fail: the outer result is the blocking job itself, the inner one is what
  // ensure_office_layout returned.
  if (!layout || !*layout) {
    IoError error = layout ? layout->error() : IoError::other(layout.error().text());
    co_return std::unexpected(HostStartError::prepare(office_dir, error));
  }

  // Both ports are bound before either server starts, so a failed bind leaves no server to stop.
  auto ws_listener = bind_listener(executor, options.ws_port, ListenerKind::WebSocket, options.strict_ports);
  if (!ws_listener) co_return std::unexpected(ws_listener.error());
  auto http_listener = bind_listener(executor, options.http_port, ListenerKind::Http, options.strict_ports);
  if (!http_listener) co_return std::unexpected(http_listener.error());  // closes the WebSocket listener

  ServedOffice served{office_dir, office.id()};
  auto ws_port = co_await websocket::start_ws_server(services.registry, std::move(*ws_listener), std::move(served),
                                                     services.config.ws);
  if (!ws_port) {
    // The WebSocket step words its failure as the whole message; keep only the reason.
    std::string_view why = ws_port.error();
    const std::string_view prefix = "Cannot start the board server: ";
    if (why.starts_with(prefix)) why.remove_prefix(prefix.size());
    co_return std::unexpected(HostStartError::board_server(IoError::other(std::string(why))));
  }

  // Carry the outcome out of the locked block, so the cleanup and the mDNS work below await
  // without holding the mutex.
  std::optional<HttpState> started;
  std::optional<IoError> http_failure;
  {
    auto guard = co_await services.http_slot_mutex.lock();
    boost::system::error_code ec;
    // Asks the socket for its port, which differs from options.http_port after a fallback in
    // bind_listener.
    auto local = http_listener->local_endpoint(ec);
    if (services.http_slot) {
      http_failure = IoError::other(std::string(messages::kHttpRunning));
    } else if (ec) {
      http_failure = IoError{std::error_code(ec.value(), std::generic_category()), {}};
    } else {
      HttpState state{.web_root = options.web_root,
                      .office_dir = office_dir,
                      .office_id = office.id(),
                      .manifest = office.shared_manifest(),
                      .http_port = local.port(),
                      .ws_port = *ws_port};
      auto self = services.shared_from_this();
      // These pointers share ownership of the whole HostServices while pointing at one member, so
      // the router keeps `services` alive as long as it holds them.
      auto app = build_router(state, {.rooms = std::shared_ptr<RoomServices>(self, &self->registry),
                                      .network = std::shared_ptr<session::NetworkCache>(self, &self->network_cache),
                                      .probe = services.config.probe});
      log::info(kHttpTarget, messages::kHttpListening, state.http_port, state.web_root.string());
      ServerHandle handle;
      // The server gets the handle's token before the handle moves into the slot;
      // wait_for_server_tasks later cancels through that handle.
      handle.tasks.spawn(executor, run_http_server(std::move(*http_listener), std::move(app), handle.token,
                                                   services.config.http));
      services.http_slot = std::move(handle);
      started = std::move(state);
    }
  }
  // The listener is still owned here, since it is moved away only on success; the WebSocket server
  // started above is stopped again so that a failed start does not leave it running.
  if (http_failure) {
    http_listener->close();
    co_await stop_ws_server(services.registry);
    co_return std::unexpected(HostStartError::host(*http_failure));
  }

  if (services.mdns) {
    auto mdns_slot = services.mdns;
    const std::uint16_t http_port = started->http_port;
    const std::uint16_t bound_ws = started->ws_port;
    auto job = [mdns_slot, http_port, bound_ws] { return mdns::register_mdns(*mdns_slot, http_port, bound_ws); };
    auto registered = co_await rt::run_blocking(std::move(job));
    // mDNS trouble is only logged, whether the job or the registration failed; the servers keep
    // running.
    if (!registered) {
      log::warn(kLogTarget, messages::kMdnsNotStarted, registered.error().text());
    } else if (!*registered) {
      log::warn(kLogTarget, messages::kMdnsNotStarted, registered->error());
    }
  }

  // Published last, so whoever waits in wait_for_http_state wakes only once both servers are
  // started and registration has been tried.
  services.http_state.set(*started);
  co_return std::move(*started);
}

net::awaitable<std::expected<void, std::string>> stop_host(HostServices& services,
                                                           std::chrono::steady_clock::duration limit) {
  const auto executor = services.executor;
  if (services.mdns) {
    auto mdns_slot = services.mdns;
    auto job = [mdns_slot] { mdns::stop_mdns(*mdns_slot); };
    co_await rt::run_blocking(std::move(job));
  }

  // Nothing to wait for: done whatever the limit, without racing a timer.
  bool idle = false;
  {
    auto guard = co_await services.http_slot_mutex.lock();
    idle = !services.http_slot;
  }
  // Checked only when the HTTP slot is empty, and the two mutexes are held one after the other,
  // not together.
  if (idle) {
    auto guard = co_await services.registry.server_mutex.lock();
    idle = !services.registry.server;
  }
  if (idle) {
    services.http_state.set(std::nullopt);
    co_return std::expected<void, std::string>{};
  }

  // The limit counts from here, so the mDNS stop above is not part of it. A huge limit such as
  // duration::max() would overflow when added to now and is cut to the latest time point instead.
  const auto now = std::chrono::steady_clock::now();
  const auto deadline = limit > std::chrono::steady_clock::time_point::max() - now
                            ? std::chrono::steady_clock::time_point::max()
                            : now + limit;
  // The work runs as a task of its own, so the deadline abandons it at whatever it waits for.
  auto work = rt::spawn(executor, stop_servers(services.shared_from_this()));
  auto raced = co_await rt::select(work.join(net::use_awaitable), rt::sleep_until(deadline));
  // The timer can win just as the work ends, so finished work still counts as success. On a real
  // expiry the task is aborted and http_state keeps its value.
  if (raced.index() == 1 && !work.is_finished()) {
    work.abort();
    co_return std::unexpected(std::string(messages::kStopExpired));
  }
  services.http_state.set(std::nullopt);
  co_return std::expected<void, std::string>{};
}

}  // namespace tavrin_host::host
