// Runs a whole host (start_host on a new office) for bench/http/run.sh: its "/api/session" and web root.
#include <boost/asio/signal_set.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host.hpp"
#include "rt/runtime.hpp"
#include "rt/task.hpp"

using namespace tavrin_host;
namespace net = boost::asio;

// Prepares an office directory, starts the complete host on it and keeps it running until SIGINT
// or SIGTERM, then stops it. The main thread drives each asynchronous step to its end with
// block_on while using the runtime's executor. The exit code is 2 for missing arguments, 1 when
// opening, starting or stopping fails, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s HTTP_PORT WEB_ROOT OFFICE_DIR [WORKERS]\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  rt::RuntimeOptions options;
  if (argc > 4) options.worker_threads = static_cast<std::size_t>(std::atoi(argv[4]));
  rt::Runtime runtime(options);
  auto office = office::prepare_office(argv[3], "Bench office");
  if (!office) {
    std::fprintf(stderr, "cannot open the office\n");
    return 1;
  }
  auto services = host::HostServices::make(runtime.executor());
  auto started = rt::block_on(
      runtime.executor(), host::start_host(*services, *office,
                                           {.web_root = argv[2], .http_port = port, .ws_port = 0, .strict_ports = true}));
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().text().c_str());
    return 1;
  }
  std::printf("listening on 0.0.0.0:%u\n", started->http_port);
  // A piped stdout is normally fully buffered, so without the flush a script waiting for this line
  // would not see it yet.
  std::fflush(stdout);
  rt::block_on(runtime.executor(), []() -> net::awaitable<void> {
    net::signal_set signals(co_await net::this_coro::executor, SIGINT, SIGTERM);
    co_await signals.async_wait(net::use_awaitable);
  }());
  auto stopped = rt::block_on(runtime.executor(), host::stop_host(*services, std::chrono::seconds(8)));
  return stopped ? 0 : 1;
}
