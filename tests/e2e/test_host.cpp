// A small host for the cross-process tests: the WebSocket server on one office, on 127.0.0.1
// with an ephemeral port, until SIGTERM or SIGINT. Prints "PORT <n>" once it accepts.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "rooms/room_eviction.hpp"
#include "rooms/rooms.hpp"
#include "rt/runtime.hpp"
#include "rt/task.hpp"
#include "sync/websocket.hpp"
#include "util/allocator_tuning.hpp"
#include "util/log.hpp"

namespace {

using namespace tavrin_host;
namespace net = boost::asio;

// Writes each record as one line. The mutex keeps lines from different threads from mixing, and
// std::endl flushes, so a process reading the pipe sees each line at once.
class StderrSink : public log::Sink {
 public:
  void write(const log::Record& record) override {
    std::lock_guard lock(mutex_);
    std::cerr << log::level_name(record.level) << ' ' << record.target << ": " << record.message << std::endl;
  }

 private:
  std::mutex mutex_;
};

// Times are in milliseconds. Only the office has no usable default, and parse refuses to go on
// without it.
struct Options {
  std::string office;
  std::string office_id = "e2eoffice0";
  std::uint16_t port = 0;
  long keepalive_ms = 30'000;
  long silence_ms = 75'000;
  long eviction_ms = 60'000;
  long snapshot_ms = 120'000;
  long pack_ms = 10'000;
  long handshake_ms = 30'000;
  std::size_t threads = 2;  // a LAN host's load; more threads only add wake-ups
};

// Reads the arguments as pairs, the name at i and its value at i + 1; a repeated name overrides
// the earlier value. An unknown name or a missing office returns false, on which main prints the
// usage and exits with 2.
bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view key = argv[i];
    std::string value = argv[i + 1];
    if (key == "--office") o.office = value;
    else if (key == "--office-id") o.office_id = value;
    else if (key == "--port") o.port = static_cast<std::uint16_t>(std::stoul(value));
    else if (key == "--keepalive-ms") o.keepalive_ms = std::stol(value);
    else if (key == "--silence-ms") o.silence_ms = std::stol(value);
    else if (key == "--eviction-ms") o.eviction_ms = std::stol(value);
    else if (key == "--snapshot-ms") o.snapshot_ms = std::stol(value);
    else if (key == "--pack-ms") o.pack_ms = std::stol(value);
    else if (key == "--handshake-ms") o.handshake_ms = std::stol(value);
    else if (key == "--threads") o.threads = std::stoul(value);
    else return false;
  }
  return !o.office.empty();
}

}  // namespace

int main(int argc, char** argv) {
  // Started like the host itself, so that what the tests and the benchmarks see is the same.
  restart_with_allocator_tuning(argv);
  Options options;
  if (!parse(argc, argv, options)) {
    std::cerr << "usage: tavrin-test-host --office DIR [--office-id ID] [--port N] [--keepalive-ms N] "
                 "[--silence-ms N] [--eviction-ms N] [--snapshot-ms N] [--pack-ms N] [--handshake-ms N] [--threads N]\n";
    return 2;
  }
  const char* filter = std::getenv("RUST_LOG");
  // Installed before the runtime and the server exist, so their first messages already pass
  // through this sink and filter.
  log::install(std::make_shared<StderrSink>(), log::Filter::parse(filter != nullptr ? filter : "info"));

  using std::chrono::milliseconds;
  rt::Runtime runtime({.worker_threads = options.threads, .blocking_threads = 0});
  RoomConfig rooms_config{.snapshot_delay = milliseconds(options.snapshot_ms),
                          .eviction_delay = milliseconds(options.eviction_ms),
                          .pack_delay = milliseconds(options.pack_ms)};
  // Declared after the runtime whose executor it uses, so on every return it is destroyed before
  // the runtime.
  RoomServices host(RoomEnv{StoreEnv{}, rooms_config, runtime.executor()});
  websocket::WsConfig config;
  config.peer.keepalive_period = milliseconds(options.keepalive_ms);
  config.peer.silence_limit_ms = static_cast<std::uint64_t>(options.silence_ms);
  config.handshake_limit = milliseconds(options.handshake_ms);

  // Each step runs only while ec is clear, so the single check at the end reports the first
  // failure. The address reuse option has to be set before bind to have an effect; it lets a
  // restarted host take a fixed port again while old connections are still winding down.
  net::ip::tcp::acceptor listener(runtime.executor());
  boost::system::error_code ec;
  net::ip::tcp::endpoint at(net::ip::make_address_v4("127.0.0.1"), options.port);
  listener.open(at.protocol(), ec);
  if (!ec) listener.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) listener.bind(at, ec);
  if (!ec) listener.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    std::cerr << "cannot listen: " << ec.message() << "\n";
    return 1;
  }

  // Blocks the main thread until the server has started or failed. The listener is moved into the
  // server, so it must not be used here afterwards.
  auto started = rt::block_on(runtime.executor(),
                              websocket::start_ws_server(host, std::move(listener),
                                                         ServedOffice{options.office, options.office_id}, config));
  if (!started) {
    std::cerr << started.error() << "\n";
    return 1;
  }
  // With port 0 the system picks a free port, so a test learns the number only from this line. The
  // flush matters because standard output to a pipe is buffered, and the reader would otherwise
  // wait.
  std::cout << "PORT " << *started << std::endl;

  auto wait_for_signal = [&]() -> net::awaitable<void> {
    // The set lives in the coroutine's frame, so both signals stay caught for as long as the wait
    // lasts.
    net::signal_set signals(co_await net::this_coro::executor, SIGINT, SIGTERM);
    co_await signals.async_wait(net::use_awaitable);
  };
  rt::block_on(runtime.executor(), wait_for_signal());
  // Stopping the server is itself a coroutine on the runtime's executor, so it has to finish
  // before the runtime is stopped and its threads are joined. STOPPED therefore means that the
  // server's shutdown has completed.
  rt::block_on(runtime.executor(), stop_ws_server(host));
  std::cerr << "STOPPED" << std::endl;
  runtime.stop();
  runtime.join();
  return 0;
}
