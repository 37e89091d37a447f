// Its own executable: it lowers the process's descriptor limit.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "http/server.hpp"
#include "rt/runtime.hpp"
#include "rt/task.hpp"
#include "support/log_capture.hpp"

namespace tavrin_host::http_server {
namespace {

using tavrin_host::log::Level;

// Matches the level and the start of the message only, since the text after the colon depends on
// the error.
bool has_accept_error(const tavrin_test::LogCapture& capture) {
  for (const auto& record : capture.records()) {
    if (record.level == Level::Error && record.message.starts_with("accept error: ")) return true;
  }
  return false;
}

TEST(HttpAccept, ExhaustedDescriptorsAreLoggedAndTheServerGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime itself needs descriptors while the limit is down";
#endif
  tavrin_test::LogCapture capture;
  rt::Runtime runtime(rt::RuntimeOptions{2, 1});
  tcp::acceptor acceptor(runtime.executor(), tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  Service app = [](Request&) -> net::awaitable<Response> { co_return plain_text(http::status::ok, "up"); };
  rt::CancelToken shutdown;
  HttpServerConfig config;
  config.accept_retry = std::chrono::milliseconds(20);
  auto task = rt::spawn(runtime.executor(), serve_gated(std::move(acceptor), std::move(app), shutdown, config));

  net::io_context io;
  tcp::socket client(io);
  // Takes the client's descriptor while there still is one; connecting a closed socket later would
  // need a new one under the lowered limit.
  client.open(tcp::v4());
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The client holds the last descriptor there is: the server cannot accept its connection.
  const int next_free = ::dup(0);
  // dup returns the lowest free number, so every number below it is in use. If it returns 12, a
  // limit of 12 allows 0 to 11 and leaves nothing for the next accept.
  ASSERT_GE(next_free, 0);
  ::close(next_free);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(next_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // This succeeds although the server cannot accept: the kernel completes the connection and keeps
  // it in the listen queue.
  client.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!has_accept_error(capture) && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  // The limit goes back up before the result is checked, so that a failing test also leaves the
  // process with its descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(has_accept_error(capture)) << "no accept error within 10 s while descriptors ran out";

  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // Uses the connection that could not be accepted before, so an answer shows that the accept loop
  // went on and took it from the queue.
  net::write(client, net::buffer(request));
  std::string answer;
  boost::system::error_code ec;
  char piece[1024];
  while (true) {
    const std::size_t n = client.read_some(net::buffer(piece), ec);
    // The request asks for a close, so end of stream is the normal way out; after any other error
    // the checks below judge what arrived.
    if (ec) break;
    answer.append(piece, n);
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("up")) << answer;

  shutdown.cancel();
  // The lambda captures nothing and takes the handle by reference, which is valid because block_on
  // keeps this frame waiting until the join is done.
  rt::block_on(runtime.executor(), [](rt::TaskHandle<void>& t) -> net::awaitable<void> { co_await t.join(); }(task));
}

TEST(HttpAccept, AStopIsNoAcceptError) {
  tavrin_test::LogCapture capture;
  rt::Runtime runtime(rt::RuntimeOptions{2, 1});
  // The stop cancels the accept under way: its abort and the stop complete together, and either
  // may be picked. Several stops give both their turn.
  for (int stop = 0; stop < 20; ++stop) {
    tcp::acceptor acceptor(runtime.executor(), tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    Service app = [](Request&) -> net::awaitable<Response> { co_return plain_text(http::status::ok, "up"); };
    rt::CancelToken shutdown;
    auto task = rt::spawn(runtime.executor(), serve_gated(std::move(acceptor), std::move(app), shutdown, HttpServerConfig{}));
    // Gives the spawned loop time to reach its accept, so that the stop has something to cancel.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    shutdown.cancel();
    rt::block_on(runtime.executor(), [](rt::TaskHandle<void>& t) -> net::awaitable<void> { co_await t.join(); }(task));
  }
  // Checked after the last join, when none of the serve loops can log any more.
  EXPECT_FALSE(has_accept_error(capture)) << "a stop was logged as an accept error";
}

}  // namespace
}  // namespace tavrin_host::http_server
