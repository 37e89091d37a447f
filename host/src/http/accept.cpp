/*
 * Takes connections from a listener one after another and hands those that pass the network check
 * to the caller. Each wait in the loop, for a connection or for the end of a pause, races against
 * the shutdown token, so a stop gets through in both places. The listener is closed once, after
 * the loop.
 */
#include "http/accept.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

#include "http/gate.hpp"
#include "rt/select.hpp"
#include "rt/sleep.hpp"
#include "rt/strand.hpp"
#include "util/log.hpp"

namespace tavrin_host::http_server {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

bool dropped_connection(const boost::system::error_code& ec) {
  return ec == net::error::connection_refused || ec == net::error::connection_reset ||
         ec == net::error::connection_aborted;
}

}  // namespace

net::awaitable<void> accept_gated(tcp::acceptor listener, rt::CancelToken shutdown, AcceptFailures failures,
                                  std::function<void(tcp::socket)> admit) {
  constexpr auto kTuple = net::as_tuple(net::use_awaitable);
  while (true) {
    // The strand is bound to the socket before the accept, so the connection starts out on it.
    tcp::socket socket(rt::new_strand(listener.get_executor()));
    tcp::endpoint peer;
    auto accepted = co_await rt::select(listener.async_accept(socket, peer, kTuple), shutdown.wait());
    if (accepted.index() == 1) break;
    if (auto [ec] = std::get<0>(accepted); ec) {
      // The stop cancels the accept under way, and the select may pick its abort: that is the stop.
      if (shutdown.is_cancelled()) break;
      // This failure concerns one connection and not the listener, so it skips both the log line
      // and the pause.
      if (failures.dropped_at_once && dropped_connection(ec)) continue;
      if (!failures.log_target.empty()) log::error(failures.log_target, "accept error: {}", ec.message());
      auto paused = co_await rt::select(rt::sleep(failures.pause), shutdown.wait());
      if (paused.index() == 1) break;
      continue;
    }
    if (!gate::is_on_this_network(socket, peer)) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    admit(std::move(socket));
  }
  boost::system::error_code ignored;
  listener.close(ignored);
}

}  // namespace tavrin_host::http_server
