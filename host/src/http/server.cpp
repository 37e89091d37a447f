#include "http/server.hpp"

#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <optional>
#include <ctime>
#include <vector>

#include "http/date.hpp"
#include "http/file_responder.hpp"
#include "http/accept.hpp"
#include "rt/blocking.hpp"
#include "rt/strand.hpp"
#include "rt/task_tracker.hpp"
#include "util/log.hpp"

namespace tavrin_host::http_server {
namespace {

namespace beast = boost::beast;

constexpr std::string_view kTarget = "tavrin_host::http_server";
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t kBodyPiece = 64 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

using Parser = http::request_parser<http::buffer_body>;

struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  bool idle = true;       // between requests: a shutdown closes at once
  bool stopping = false;  // a shutdown came: close after the answer in progress
};

// The body of the request being served, pulled by its handler.
class ConnectionBody final : public BodyReader {
 public:
  ConnectionBody(Connection& connection, Parser& parser, const HttpServerConfig& config, bool expects_continue)
      : connection_(connection), parser_(parser), config_(config), continue_pending_(expects_continue) {}

  void set_limit(std::uint64_t limit) override { limit_ = limit; }
  bool broken() const { return broken_; }
  bool complete() const { return parser_.is_done(); }

  net::awaitable<std::expected<std::string_view, BodyError>> next_chunk() override {
    if (broken_) co_return std::unexpected(BodyError{BodyError::Kind::Broken, "the request body failed before"});
    if (parser_.is_done()) co_return std::string_view{};
    if (auto declared = parser_.content_length(); declared && *declared > limit_) co_return too_large();
    if (continue_pending_) {
      continue_pending_ = false;
      connection_.stream.expires_after(config_.write_idle);
      auto [ec, n] = co_await net::async_write(connection_.stream, net::buffer(kContinue.data(), kContinue.size()), use_tuple);
      if (ec) co_return fail(ec.message());
    }
    if (piece_.empty()) piece_.resize(kBodyPiece);
    while (true) {
      parser_.get().body().data = piece_.data();
      parser_.get().body().size = piece_.size();
      parser_.get().body().more = true;
      connection_.stream.expires_after(config_.body_read_idle);
      auto [ec, ignored] = co_await http::async_read_some(connection_.stream, connection_.buffer, parser_, use_tuple);
      if (ec && ec != http::error::need_buffer) co_return fail(ec.message());
      const std::size_t n = piece_.size() - parser_.get().body().size;
      if (n > 0) {
        read_ += n;
        if (read_ > limit_) co_return too_large();
        co_return std::string_view(piece_.data(), n);
      }
      if (parser_.is_done()) co_return std::string_view{};
    }
  }

 private:
  std::unexpected<BodyError> too_large() {
    broken_ = true;
    return std::unexpected(BodyError{BodyError::Kind::TooLarge, "length limit exceeded"});
  }
  std::unexpected<BodyError> fail(std::string text) {
    broken_ = true;
    return std::unexpected(BodyError{BodyError::Kind::Broken, std::move(text)});
  }

  Connection& connection_;
  Parser& parser_;
  const HttpServerConfig& config_;
  bool continue_pending_;
  bool broken_ = false;
  std::uint64_t limit_ = kDefaultBodyLimit;
  std::uint64_t read_ = 0;
  std::vector<char> piece_;
};

std::string date_now() { return format_http_date(static_cast<std::int64_t>(std::time(nullptr))); }

void split_target(std::string_view target, Request& request) {
  // Absolute form: drop scheme and authority.
  if (auto scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
    auto path_start = target.find('/', scheme + 3);
    target = path_start == std::string_view::npos ? std::string_view("/") : target.substr(path_start);
  }
  auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (request.path.empty()) request.path = "/";
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
}

bool has_body(unsigned status) { return status >= 200 && status != 204 && status != 304; }

struct FileRead {
  std::size_t count = 0;
  int error = 0;
};

FileRead read_at(int fd, char* data, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, errno};
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return {done, 0};
}

// One read of a file slice on the blocking pool. It shares the buffer and the file, so an abandoned
// wait never leaves the job writing into freed memory.
struct ReadPiece {
  std::shared_ptr<std::vector<char>> buffer;
  std::shared_ptr<OpenFile> file;
  std::size_t into;
  std::uint64_t at;
  std::size_t want;
  FileRead operator()() const { return read_at(file->fd(), buffer->data() + into, want, at); }
};

// What the page cache already holds, read without ever waiting for the disk; less (down to nothing)
// when the rest is not cached or the file system cannot tell.
std::size_t read_cached(int fd, char* data, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    iovec piece{data + done, size - done};
    const ssize_t n = ::preadv2(fd, &piece, 1, static_cast<off_t>(offset + done), RWF_NOWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Fills a piece from the page cache on this thread, and what is not cached on the blocking pool.
net::awaitable<bool> fill_piece(std::shared_ptr<std::vector<char>> buffer, std::shared_ptr<OpenFile> file,
                                std::size_t want, std::uint64_t offset) {
  const std::size_t cached = read_cached(file->fd(), buffer->data(), want, offset);
  if (cached == want) co_return true;
  ReadPiece job{std::move(buffer), std::move(file), cached, offset + cached, want - cached};
  auto read = co_await rt::run_blocking(std::move(job));
  co_return read && read->error == 0 && read->count == want - cached;
}

// The head of an answer in wire form.
std::string head_bytes(http::response<http::string_body>& message) {
  http::response_serializer<http::string_body> serializer(message);
  serializer.split(true);
  std::string out;
  beast::error_code ec;
  while (!ec && !serializer.is_header_done()) {
    serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
      out += beast::buffers_to_string(buffers);
      serializer.consume(beast::buffer_bytes(buffers));
    });
  }
  return out;
}

// Streams a file slice in pieces of 64 KiB, the first one in the same write as the head: a head
// sent alone would wait for the peer's delayed acknowledgement before a short body could follow.
net::awaitable<bool> write_file_slice(Connection& connection, const std::string& head, const FileSlice& slice,
                                      const HttpServerConfig& config) {
  auto piece = std::make_shared<std::vector<char>>(kFileChunk);
  std::uint64_t offset = slice.offset;
  std::uint64_t remaining = slice.length;
  bool first = true;
  while (remaining > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kFileChunk));
    if (!co_await fill_piece(piece, slice.file, want, offset)) co_return false;
    connection.stream.expires_after(config.write_idle);
    const std::array<net::const_buffer, 2> buffers = {net::buffer(first ? head : std::string_view()),
                                                      net::buffer(piece->data(), want)};
    auto [ec, n] = co_await net::async_write(connection.stream, buffers, use_tuple);
    if (ec) co_return false;
    first = false;
    remaining -= want;
    offset += want;
  }
  co_return true;
}

// Writes the answer; false when the connection cannot go on.
net::awaitable<bool> write_response(Connection& connection, Response& response, bool head_only, unsigned version,
                                    bool keep_alive, const HttpServerConfig& config) {
  auto& message = response.message;
  message.version(version);
  message.keep_alive(keep_alive);
  message.set(http::field::date, date_now());
  const bool body_allowed = has_body(message.result_int());
  if (response.file) {
    message.content_length(response.file->length);
  } else if (body_allowed) {
    message.content_length(message.body().size());
  }
  if (response.file && !head_only && response.file->length > 0) {
    co_return co_await write_file_slice(connection, head_bytes(message), *response.file, config);
  }
  http::response_serializer<http::string_body> serializer(message);
  connection.stream.expires_after(config.write_idle);
  if (head_only || response.file || !body_allowed) {
    auto [ec, n] = co_await http::async_write_header(connection.stream, serializer, use_tuple);
    co_return !ec;
  }
  auto [ec, n] = co_await http::async_write(connection.stream, serializer, use_tuple);
  co_return !ec;
}


// After an answer that left body bytes unread: stop sending, then read and drop what the client still
// sends for a while, so that closing does not reset the connection before it has read the answer.
net::awaitable<void> linger(Connection& connection, const HttpServerConfig& config) {
  connection.idle = true;  // a stop closes at once rather than wait for the drain
  boost::system::error_code ignored;
  connection.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  const auto deadline = std::chrono::steady_clock::now() + config.linger_total;
  std::vector<char> scratch(kBodyPiece);
  while (!connection.stopping) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    connection.stream.expires_after(std::min<std::chrono::steady_clock::duration>(left, config.linger_read));
    auto [ec, n] = co_await connection.stream.async_read_some(net::buffer(scratch), use_tuple);
    if (ec) break;
  }
}

// Refuses a request whose head could not be read; the rest of it is drained, never parsed.
net::awaitable<void> answer_and_close(Connection& connection, http::status status, const HttpServerConfig& config) {
  Response response = make_response(status);
  if (co_await write_response(connection, response, false, 11, false, config)) co_await linger(connection, config);
}

std::string_view buffered(const Connection& connection) {
  const auto data = connection.buffer.data();
  return std::string_view(static_cast<const char*>(data.data()), data.size());
}

// Whether the request line ends in a version of the form HTTP/d.d.
bool names_a_version(std::string_view head) {
  const std::size_t end = head.find("\r\n");
  if (end == std::string_view::npos) return false;
  const std::string_view line = head.substr(0, end);
  const std::size_t space = line.rfind(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view version = line.substr(space + 1);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return version.size() == 8 && version.starts_with("HTTP/") && digit(version[5]) && version[6] == '.' &&
         digit(version[7]);
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A request whose framing or version we cannot trust is refused, and its connection closed: what
// follows its head could be read as a body or as another request depending on who reads it.
std::optional<http::status> framing_refusal(const http::request_header<>& head, bool parsed_chunked) {
  const unsigned version = head.version();
  if (version != 10 && version != 11) return http::status::http_version_not_supported;
  const std::size_t hosts = head.count(http::field::host);
  if (hosts > 1 || (version == 11 && hosts == 0)) return http::status::bad_request;
  auto [first, last] = head.equal_range(http::field::transfer_encoding);
  if (first == last) return std::nullopt;
  if (version == 10) return http::status::bad_request;
  std::size_t codings = 0;
  bool unknown = false;
  for (auto field = first; field != last; ++field) {
    std::string_view list(field->value().data(), field->value().size());
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      std::string_view element = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      element = trim_ows(element);
      if (element.empty()) continue;
      ++codings;
      if (!beast::iequals(element, "chunked")) unknown = true;
    }
  }
  // Only a single, final "chunked" is understood.
  if (unknown) return http::status::not_implemented;
  // The parser must frame the body the same way, or the body would be read as the next request.
  if (codings != 1 || !parsed_chunked) return http::status::bad_request;
  return std::nullopt;
}

net::awaitable<void> serve_connection(std::shared_ptr<Connection> connection, Reached reached,
                                      std::shared_ptr<const Service> app, rt::CancelToken shutdown,
                                      HttpServerConfig config) {
  auto ex = connection->stream.get_executor();
  auto registration = shutdown.on_cancel([weak = std::weak_ptr<Connection>(connection), ex] {
    net::post(ex, [weak] {
      auto c = weak.lock();
      if (!c) return;
      c->stopping = true;
      if (c->idle) {
        boost::system::error_code ignored;
        c->stream.socket().close(ignored);
      }
    });
  });
  if (!registration) co_return;

  bool first = true;
  while (!connection->stopping) {
    connection->idle = true;
    if (connection->buffer.size() == 0) {
      connection->stream.expires_after(first ? config.header_read : config.idle_keep_alive);
      auto space = connection->buffer.prepare(4096);
      auto [ec, n] = co_await connection->stream.async_read_some(space, use_tuple);
      if (ec || connection->stopping) break;
      connection->buffer.commit(n);
    }
    connection->idle = false;
    first = false;

    Parser parser;
    parser.body_limit(boost::none);  // each route enforces its own limit while the body streams
    parser.header_limit(config.header_limit);
    connection->stream.expires_after(config.header_read);
    auto [ec, n] = co_await http::async_read_header(connection->stream, connection->buffer, parser, use_tuple);
    if (ec) {
      if (ec == http::error::header_limit) {
        co_await answer_and_close(*connection, http::status::request_header_fields_too_large, config);
      } else if (ec == http::error::bad_version && names_a_version(buffered(*connection))) {
        // Well formed, but not 1.0 or 1.1 (the parser refuses those alike).
        co_await answer_and_close(*connection, http::status::http_version_not_supported, config);
      } else if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != net::error::eof &&
                 ec != net::error::operation_aborted && ec != net::error::connection_reset) {
        co_await answer_and_close(*connection, http::status::bad_request, config);
      }
      break;
    }
    const unsigned version = parser.get().version();
    if (auto refusal = framing_refusal(parser.get().base(), parser.chunked())) {
      co_await answer_and_close(*connection, *refusal, config);
      break;
    }

    const bool expects_continue = version == 11 && beast::iequals(parser.get()[http::field::expect], "100-continue");
    Request request;
    request.head = std::move(static_cast<http::request_header<>&>(parser.get()));
    split_target(std::string_view(request.head.target().data(), request.head.target().size()), request);
    request.reached = reached;
    ConnectionBody body(*connection, parser, config, expects_continue);
    request.body = &body;
    const bool head_only = request.method() == http::verb::head;
    const bool client_keeps = parser.keep_alive();

    Response response;
    try {
      response = co_await (*app)(request);
    } catch (const std::exception& e) {
      log::error(kTarget, "HTTP request failed: {}", e.what());
      response = make_response(http::status::internal_server_error);
    }
    // Unread body bytes must never be read as the next request.
    const bool body_left = !body.complete() || body.broken();
    const bool keep_alive = client_keeps && !body_left && !connection->stopping;
    if (!co_await write_response(*connection, response, head_only, version, keep_alive, config)) break;
    if (body_left) {
      co_await linger(*connection, config);
      break;
    }
    if (!keep_alive) break;
  }
  boost::system::error_code ignored;
  connection->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  connection->stream.socket().close(ignored);
}

}  // namespace

net::awaitable<void> serve_gated(tcp::acceptor listener, Service app, rt::CancelToken shutdown, HttpServerConfig config) {
  auto shared_app = std::make_shared<const Service>(std::move(app));
  rt::TaskTracker connections;
  auto admit = [&](tcp::socket socket) {
    boost::system::error_code local_ec;
    const tcp::endpoint local = socket.local_endpoint(local_ec);
    Reached reached{local_ec ? net::ip::address(net::ip::address_v4::any()) : local.address()};
    auto connection = std::make_shared<Connection>(std::move(socket));
    auto connection_ex = connection->stream.get_executor();
    connections.spawn(connection_ex, serve_connection(std::move(connection), reached, shared_app, shutdown, config));
  };
  const AcceptFailures failures{.pause = config.accept_retry, .log_target = kTarget, .dropped_at_once = true};
  co_await accept_gated(std::move(listener), shutdown, failures, admit);
  connections.close();
  co_await connections.wait(use_tuple);
}

// No default argument: GCC 12 mishandles defaulted coroutine parameters.
net::awaitable<void> serve_gated(tcp::acceptor listener, Service app, rt::CancelToken shutdown) {
  return serve_gated(std::move(listener), std::move(app), std::move(shutdown), HttpServerConfig{});
}

}  // namespace tavrin_host::http_server
