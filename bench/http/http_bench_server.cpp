// Serves a web root with the host's HTTP stack, for bench/http/run.sh.
#include <boost/asio/signal_set.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "http/host_app.hpp"
#include "http/server.hpp"
#include "rt/runtime.hpp"
#include "rt/task.hpp"

using namespace tavrin_host;
namespace net = boost::asio;

// Serves a web root and one small health route on the loopback address until SIGINT or SIGTERM.
// The server runs as a spawned task; a signal cancels the shutdown token, and the main thread
// waits for the task to finish before leaving.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT WEB_ROOT [WORKERS]\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  rt::RuntimeOptions options;
  if (argc > 3) options.worker_threads = static_cast<std::size_t>(std::atoi(argv[3]));
  rt::Runtime runtime(options);
  http_server::Router routes;
  routes.route(http_server::http::verb::get, "/api/health", [](http_server::Request&) -> net::awaitable<http_server::Response> {
    co_return http_server::json_response(http_server::http::status::ok, R"({"ok":true})");
  });
  net::ip::tcp::acceptor acceptor(runtime.executor(), {net::ip::make_address("127.0.0.1"), port});
  rt::CancelToken shutdown;
  auto server = rt::spawn(runtime.executor(), http_server::serve_gated(std::move(acceptor),
                                                                      http_server::finish_host_app(std::move(routes), argv[2]),
                                                                      shutdown));
  net::signal_set signals(runtime.context(), SIGINT, SIGTERM);
  // The handler holds shutdown by reference, which works because main keeps the token in scope
  // until the join below returns.
  signals.async_wait([&shutdown](const boost::system::error_code&, int) { shutdown.cancel(); });
  std::printf("listening on 127.0.0.1:%u\n", port);
  std::fflush(stdout);
  // The lambda captures nothing and takes the handle as a parameter, so the coroutine does not
  // depend on the lifetime of the temporary lambda object.
  rt::block_on(runtime.executor(), [](rt::TaskHandle<void>& task) -> net::awaitable<void> { co_await task.join(); }(server));
  return 0;
}
