#pragma once

// The accept loop of both listeners, HTTP and WebSocket: the peer check comes before any byte is
// read, and a failed accept pauses the loop instead of letting it spin (out of descriptors, say).
//
//   co_await accept_gated(std::move(listener), shutdown, {.pause = 100ms},
//                         [&](tcp::socket socket) { spawn_connection(std::move(socket)); });

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <string_view>

#include "rt/cancel_token.hpp"

namespace tavrin_host::http_server {

// What the loop does after a failed accept.
struct AcceptFailures {
  std::chrono::steady_clock::duration pause;  // before the next attempt
  std::string_view log_target;                // not empty: each paused failure logs "accept error: {}" at error
  bool dropped_at_once = false;               // a connection refused, reset or aborted: next attempt at once
};

// Accepts on `listener` until `shutdown` is cancelled, then closes it. Every connection gets a
// socket on a strand of its own; one from a peer that is not on this network is closed unread (the
// gate logs it), every other goes to `admit`, which must not wait.
boost::asio::awaitable<void> accept_gated(boost::asio::ip::tcp::acceptor listener, rt::CancelToken shutdown,
                                          AcceptFailures failures,
                                          std::function<void(boost::asio::ip::tcp::socket)> admit);

}  // namespace tavrin_host::http_server
