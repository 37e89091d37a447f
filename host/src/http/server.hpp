#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>

#include "http/router.hpp"
#include "rt/cancel_token.hpp"

namespace tavrin_host::http_server {

using tcp = net::ip::tcp;

// Protocol limits of the HTTP/1 connections. Ours, not the system's: they keep a stalled client from
// holding a connection (and a stop) forever.
struct HttpServerConfig {
  std::chrono::milliseconds header_read{30'000};      // from the first byte of a request to its last header
  std::chrono::milliseconds idle_keep_alive{75'000};  // between requests of a persistent connection
  std::chrono::milliseconds body_read_idle{60'000};   // one read of a request body
  std::chrono::milliseconds write_idle{60'000};       // one write of an answer
  std::chrono::milliseconds accept_retry{1'000};      // pause after a failed accept
  std::chrono::milliseconds linger_read{2'000};       // draining an unread body after an early answer:
  std::chrono::milliseconds linger_total{5'000};      // per read, and in all
  std::uint32_t header_limit = 64 * 1024;
};

// Serves `app` on the listener: only peers of this network (checked before any byte is read), HTTP/1.0
// and 1.1 with persistent connections, `Reached` on every request. When `shutdown` is cancelled it stops
// accepting, lets requests in progress finish, closes idle connections, and returns once every
// connection has ended.
net::awaitable<void> serve_gated(tcp::acceptor listener, Service app, rt::CancelToken shutdown,
                                 HttpServerConfig config);
net::awaitable<void> serve_gated(tcp::acceptor listener, Service app, rt::CancelToken shutdown);

}  // namespace tavrin_host::http_server
