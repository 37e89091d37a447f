/*
 * Runs a complete host inside the test process and talks to it over real sockets. HostRun prepares
 * an office and a web root on disk, then drives the host's coroutines to their end on its own
 * runtime while the test thread waits. Client sends and reads with blocking calls on that thread,
 * and the free functions build the requests it sends.
 */
#include "support/host_run.hpp"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <fmt/format.h>

#include "rt/task.hpp"

namespace tavrin_test {

namespace net = boost::asio;
using tcp = net::ip::tcp;
namespace th = tavrin_host::host;

// The services come last, once the office is open. If a step throws, the destructor does not run,
// so no stop is tried on a half-built host.
HostRun::HostRun(th::HostConfig config) : office_dir(dir / "office"), web_root(dir / "web") {
  std::filesystem::create_directories(web_root);
  write_text(web_root / "index.html", "<p>index</p>");
  write_text(web_root / "200.html", "<p>shell</p>");
  auto opened = tavrin_host::office::prepare_office(office_dir, "Test office");
  if (!opened) throw std::runtime_error("cannot open the test office");
  office.emplace(std::move(*opened));
  services = th::HostServices::make(runtime.executor(), std::move(config));
}

// Also runs when the test never started the host or has already stopped it. The result is dropped
// because a destructor has no way to return it.
HostRun::~HostRun() {
  if (services) (void)stop();
}

// Hands a failure back to the test and leaves state unset; only start fills state.
std::expected<th::HttpState, th::HostStartError> HostRun::try_start(th::HostOptions options) {
  return run(th::start_host(*services, *office, std::move(options)));
}

th::HttpState HostRun::start() {
  // Port 0 lets the system pick a free port, so tests running side by side do not collide.
  auto started = try_start({.web_root = web_root, .http_port = 0, .ws_port = 0, .strict_ports = true});
  if (!started) throw std::runtime_error("start failed: " + started.error().text());
  state = *started;
  return *started;
}

std::expected<void, std::string> HostRun::stop(std::chrono::steady_clock::duration limit) {
  return run(th::stop_host(*services, limit));
}

Client::Client(unsigned short port, std::string_view address) : socket_(io_), address_(address) {
  socket_.connect(tcp::endpoint(net::ip::make_address(address_), port));
}

// prepare_payload sets the length from the body, so the body must be complete before this call.
Reply Client::send(http::request<http::string_body> request) {
  if (request.find(http::field::host) == request.end()) request.set(http::field::host, address_);
  request.prepare_payload();
  http::write(socket_, request);
  return read_reply(request.method() == http::verb::head);
}

Reply Client::read_reply(bool head) {
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  // A reply to HEAD may announce a length without sending a body. Unless told to skip it, the
  // parser would wait for bytes that never come.
  parser.skip(head);
  // Bytes read past the end of this reply stay in buffer_ for the next one.
  http::read(socket_, buffer_, parser);
  return parser.release();
}

void Client::write_raw(std::string_view bytes) { net::write(socket_, net::buffer(bytes.data(), bytes.size())); }

// Reads the socket only, so bytes left in buffer_ by an earlier reply are not seen here. A closed
// connection throws.
std::string Client::read_some(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = socket_.read_some(net::buffer(out));
  out.resize(got);
  return out;
}

std::string Client::read_to_end() {
  // Bytes left over from an earlier reply came first on the wire, so they go first here.
  std::string out(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  buffer_.consume(buffer_.size());
  boost::system::error_code ec;
  std::vector<char> chunk(1 << 16);
  for (;;) {
    std::size_t n = socket_.read_some(net::buffer(chunk), ec);
    // Any error ends the reading, a reset as well as an orderly close, and what arrived so far is
    // returned.
    if (ec) break;
    out.append(chunk.data(), n);
  }
  return out;
}

http::request<http::string_body> request(http::verb method, std::string_view target, std::string body,
                                         std::string_view content_type) {
  // The 11 is Beast's notation for HTTP/1.1.
  http::request<http::string_body> r(method, std::string(target), 11);
  if (!content_type.empty()) r.set(http::field::content_type, content_type);
  r.body() = std::move(body);
  return r;
}

// Names and contents are written unescaped, so a quote in a name or the boundary inside a content
// would break the body. Without parts only the closing boundary is written.
std::string multipart_body(const std::vector<FormPart>& parts) {
  std::string out;
  for (const auto& p : parts) {
    out += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"", kBoundary, p.name);
    if (p.file_name) out += fmt::format("; filename=\"{}\"", *p.file_name);
    out += "\r\n";
    if (p.content_type) out += fmt::format("Content-Type: {}\r\n", *p.content_type);
    out += "\r\n";
    out += p.content;
    out += "\r\n";
  }
  out += fmt::format("--{}--\r\n", kBoundary);
  return out;
}

http::request<http::string_body> form_request(std::string_view target, const std::vector<FormPart>& parts) {
  return request(http::verb::post, target, multipart_body(parts),
                 fmt::format("multipart/form-data; boundary={}", kBoundary));
}

}  // namespace tavrin_test
