/*
 * Runs the HTTP server inside the test process on a loopback port and checks what comes back over
 * real TCP connections: routes and static files, access log, body limits, message framing,
 * timeouts and stop. Server owns the runtime and the serve task, while Client blocks the test
 * thread and sends either Beast messages or raw bytes, the latter for requests that have to be
 * malformed, pipelined or cut short. The web root must exist before the server starts and stay
 * until it has stopped. Checks that a connection was closed rest on reading to the end of the
 * stream, which blocks if the server keeps it open.
 */
#include "http/server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "http/api_error.hpp"
#include "http/host_app.hpp"
#include "http/json_body.hpp"
#include "http/multipart.hpp"
#include "rt/runtime.hpp"
#include "rt/task.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tavrin_host::http_server {
namespace {

namespace beast = boost::beast;
using tavrin_host::log::Level;
using tavrin_test::LogCapture;
using tavrin_test::TempDir;
using tavrin_test::write_text;

constexpr std::string_view kHttpTarget = "tavrin_host::http_server";

// Makes a handler with one fixed 200 answer. The coroutine reads body from the lambda object, not
// from its own frame, so the Service has to live until the coroutines it started have finished.
Service text(std::string body) {
  return [body = std::move(body)](Request&) -> net::awaitable<Response> {
    co_return json_response(http::status::ok, body);
  };
}

// The order counts: the handler below takes index 0 as the name, and a JSON array body such as
// ["a","b"] is matched by position. Both fields are required, so {"name":"a"} alone is refused
// with 422.
constexpr JsonField kCreate[] = {{"name", JsonField::Type::String, true}, {"color", JsonField::Type::String, true}};

// A route table shaped like the host's, with handlers that show what they were given.
Router test_routes() {
  Router routes;
  routes.route(http::verb::get, "/api/session", text(R"({"session":true})"));
  routes.route(http::verb::get, "/api/health", text(R"({"ok":true})"));
  routes.route(http::verb::get, "/api/folders", text("[]"));
  routes.route(http::verb::post, "/api/folders", [](Request& request) -> net::awaitable<Response> {
    auto fields = co_await read_json_fields(request, kCreate);
    // The error is already a complete response with its status and text, so the handler passes it
    // on unchanged.
    if (!fields) co_return std::move(fields.error());
    // dump writes the value back as JSON, so the name a is answered with its quotes, as "a".
    co_return json_response(http::status::ok, (*fields)[0]->dump());
  });
  routes.route(http::verb::patch, "/api/folders", text("{}"));
  routes.route(http::verb::delete_, "/api/folders", text(R"({"ok":true})"));
  routes.route(http::verb::get, "/api/reached", [](Request& request) -> net::awaitable<Response> {
    co_return plain_text(http::status::ok, request.reached.address.to_string());
  });
  routes.route(http::verb::get, "/media/index/{kind}/{id}", [](Request& request) -> net::awaitable<Response> {
    // Shows that parameters arrive decoded: /media/index/images/ab%63 gives images/abc. Both are
    // dereferenced unchecked because the route pattern names them.
    co_return plain_text(http::status::ok, fmt::format("{}/{}", *request.param("kind"), *request.param("id")));
  });
  // Parts with their sizes; the limit is small so that tests stream past it quickly.
  routes.route(
      http::verb::post, "/api/upload",
      [](Request& request) -> net::awaitable<Response> {
        // Opening fails before any part is read when the content type is not multipart or has no
        // boundary; the error is then the finished response.
        auto reader = MultipartReader::open(request);
        if (!reader) co_return std::move(reader.error());
        std::string out;
        while (true) {
          auto part = co_await reader->next_part();
          if (!part) co_return plain_text(http::status::bad_request, "part: " + part.error().text);
          // Two layers: the outer result tells of an error, the inner one is empty once there are
          // no more parts.
          if (!*part) break;
          std::size_t size = 0;
          while (true) {
            auto piece = co_await reader->next_chunk();
            if (!piece) {
              // Keeps the two failures apart for the client: going over the route's limit gives
              // 413, while any other error, such as a body that ends inside a part, gives 400.
              co_return piece.error().kind == MultipartError::Kind::TooLarge
                  ? api_error_reply(ApiErrorCode::too_large)
                  : api_error_reply(ApiErrorCode::invalid_upload);
            }
            // An empty piece marks the end of this part, and only then does the loop ask for the
            // next one.
            if (piece->empty()) break;
            size += piece->size();
          }
          // A caption of 5 bytes and a file of 300000 come out as "caption=5;file=300000;". A part
          // without a name shows as "?".
          out += fmt::format("{}={};", (*part)->name.value_or("?"), size);
        }
        co_return plain_text(http::status::ok, out);
      },
      RouteOptions{1 << 20});
  // Answers without looking at the body.
  routes.route(http::verb::post, "/api/early", [](Request&) -> net::awaitable<Response> {
    co_return api_error_reply(ApiErrorCode::insufficient_storage);
  });
  return routes;
}

// A running server for one test. Construction starts the serve loop on the runtime's own threads,
// and destruction waits for it to end, so a test that leaves a download unread while the server is
// stopping can hold up its own thread.
class Server {
 public:
  explicit Server(const std::filesystem::path& web_root, HttpServerConfig config = {})
      : runtime_(rt::RuntimeOptions{2, 2}) {
    // Port 0 lets the system choose a free port, which has to be read before the acceptor is moved
    // away. The acceptor listens from here on, so a client may connect as soon as the constructor
    // returns, even if the serve loop has not run yet.
    tcp::acceptor acceptor(runtime_.executor(), tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    port_ = acceptor.local_endpoint().port();
    task_ = rt::spawn(runtime_.executor(),
                      serve_gated(std::move(acceptor), finish_host_app(test_routes(), web_root), shutdown_, config));
  }
  // Runs before the members are destroyed, so the serve loop has returned while the runtime and
  // the token still exist.
  ~Server() { stop(); }

  unsigned short port() const { return port_; }
  // Starts the stop and returns at once, which lets a test watch connections while the server
  // winds down. The later stop() cancels the same token again and then waits.
  void cancel() { shutdown_.cancel(); }
  // Cancels and waits until the serve loop has returned.
  void stop() {
    // A test may call stop() itself and the destructor calls it again; the flag makes sure that
    // the task is joined once.
    if (stopped_) return;
    stopped_ = true;
    shutdown_.cancel();
    rt::block_on(runtime_.executor(), wait_for(task_));
  }

 private:
  // Takes the handle by reference, so the handle must outlive the coroutine. It does, as stop()
  // blocks until the join is done.
  static net::awaitable<void> wait_for(const rt::TaskHandle<void>& task) { co_await task.join(); }

  // Declared first and so destroyed last, after the task handle and the token that belong to work
  // running on it.
  rt::Runtime runtime_;
  rt::CancelToken shutdown_;
  rt::TaskHandle<void> task_;
  unsigned short port_ = 0;
  bool stopped_ = false;
};

// A blocking client connection of the test thread.
class Client {
 public:
  explicit Client(unsigned short port) : socket_(io_) {
    socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  }

  // Sends one request and waits for its answer. A case may bring its own Host, which is kept.
  // Framing fields are worked out from the body here, so a chunked request cannot go through this
  // method and is written to the socket directly.
  http::response<http::string_body> send(http::request<http::string_body> request) {
    if (request.find(http::field::host) == request.end() && !no_host_) request.set(http::field::host, "127.0.0.1");
    request.prepare_payload();
    http::write(socket_, request);
    return read_response(request.method() == http::verb::head);
  }

  http::response<http::string_body> read_response(bool head = false) {
    http::response_parser<http::string_body> parser;
    // Lifts Beast's default cap on response bodies, so that the size of a test file does not
    // decide whether it can be read.
    parser.body_limit(boost::none);
    // An answer to HEAD announces a length but has no body: for /app.js it says 22 and sends
    // nothing. Without this the parser would wait for those 22 bytes.
    parser.skip(head);
    http::read(socket_, buffer_, parser);
    return parser.release();
  }

  // Sends the bytes as given, without any check or added field, so the caller is responsible for
  // Host, lengths and blank lines.
  void write_raw(std::string_view bytes) { net::write(socket_, net::buffer(bytes.data(), bytes.size())); }

  // Everything until the server closes the connection.
  std::string read_to_end() {
    // An earlier read_response may have taken in more than its own message, so what is left in the
    // buffer comes first.
    std::string out(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    buffer_.consume(buffer_.size());
    boost::system::error_code ec;
    char chunk[65536];
    while (true) {
      std::size_t n = socket_.read_some(net::buffer(chunk), ec);
      // A reset ends the loop just as a normal close does, and the bytes received until then are
      // returned.
      if (ec) break;
      out.append(chunk, n);
    }
    return out;
  }

  std::size_t read_some_raw(std::size_t at_most) {
    std::vector<char> chunk(at_most);
    return socket_.read_some(net::buffer(chunk));
  }

  tcp::socket& socket() { return socket_; }
  void omit_host() { no_host_ = true; }

 private:
  // Must stay above the socket, which is built from it and has to be destroyed before it.
  net::io_context io_;
  tcp::socket socket_;
  // Kept between calls because one read may bring in the start of the next answer. With a buffer
  // for each call, the second of two pipelined answers could be lost.
  beast::flat_buffer buffer_;
  bool no_host_ = false;
};

// Builds an HTTP/1.1 request (11) without Host or length; the sender adds those. Since set
// replaces a field of the same name, repeated fields cannot be made here and need raw bytes.
http::request<http::string_body> req(http::verb method, std::string_view target,
                                     std::vector<std::pair<http::field, std::string>> headers = {}, std::string body = {}) {
  http::request<http::string_body> r(method, std::string(target), 11);
  for (auto& [f, v] : headers) r.set(f, v);
  r.body() = std::move(body);
  return r;
}

struct WebRoot {
  TempDir dir;
  WebRoot() {
    write_text(dir / "index.html", "<p>index</p>");
    // This page is also the body of 404 answers. Its bytes 3 and 4 are "sh", right after the 3
    // bytes of "<p>", which a range case relies on.
    write_text(dir / "200.html", "<p>shell</p>");
    // The range cases count on its 22 bytes: 0-6 is "console", the last 3 are bytes 19 to 21, and
    // a start at 500 lies past the end.
    write_text(dir / "app.js", "console.log('tavrin');");
    std::filesystem::create_directories(dir / "docs");
    write_text(dir / "docs" / "index.html", "<p>docs</p>");
    // Lies one level above the served directory, so that the request for /%2e%2e/secret.txt has a
    // real file that must not be found.
    write_text(dir.path().parent_path() / "secret.txt", "secret");
  }
};

class HttpServerTest : public ::testing::Test {
 protected:
  // Declared before the server, so the files are there when it starts and are removed after it has
  // stopped. Each test gets a fresh pair.
  WebRoot root;
  Server server{root.dir.path()};
};

// Sends the whole table over a single connection. The refusals in it must therefore leave the
// connection open, or the next case fails.
TEST_F(HttpServerTest, RouterTable) {
  struct Case {
    http::verb method;
    std::string target;
    std::vector<std::pair<http::field, std::string>> headers;
    unsigned status;
    // An empty string demands an empty body, whereas nullopt leaves the body unchecked.
    std::optional<std::string> body;
    std::vector<std::pair<std::string, std::string>> expect_headers;  // value "" means: must be absent
  };
  const std::string kCors = "access-control-allow-origin";
  // Encoded dots, slashes and a zero byte must not reach a file, so they end at the 404 page, and
  // so does an API path with a slash too many. HEAD stands in the Allow lists though no route
  // registers it. API routes carry the cross-origin headers, even on a 405, while static files and
  // refusals do not. A foreign Host is refused for API routes and files alike, and so is a foreign
  // Origin.
  const Case cases[] = {
      {http::verb::get, "/", {}, 200, "<p>index</p>", {{"content-type", "text/html; charset=utf-8"}, {kCors, ""}}},
      {http::verb::get, "/nowhere/page", {}, 404, "<p>shell</p>", {}},
      {http::verb::get, "/200", {}, 200, "<p>shell</p>", {}},
      {http::verb::post, "/200", {}, 405, "", {{"allow", "GET,HEAD"}}},
      {http::verb::get, "/docs", {}, 307, "", {{"location", "/docs/"}}},
      {http::verb::get, "//docs", {}, 307, "", {{"location", "/docs/"}}},
      {http::verb::get, "/docs/", {}, 200, "<p>docs</p>", {}},
      {http::verb::get, "/%2e%2e/secret.txt", {}, 404, "<p>shell</p>", {}},
      {http::verb::get, "/docs%2findex.html", {}, 404, "<p>shell</p>", {}},
      {http::verb::get, "/app.js%00", {}, 404, "<p>shell</p>", {}},
      {http::verb::get, "/api/folders/", {}, 404, "<p>shell</p>", {{kCors, ""}}},
      {http::verb::get, "/api/nothing", {}, 404, "<p>shell</p>", {}},
      {http::verb::post, "/index.html", {}, 405, "", {{"allow", "GET,HEAD"}, {kCors, ""}}},
      {http::verb::put, "/api/folders", {}, 405, "", {{"allow", "GET,HEAD,POST,PATCH,DELETE"}, {kCors, "*"}}},
      {http::verb::get, "/api/folders", {}, 200, "[]",
       {{kCors, "*"},
        {"access-control-expose-headers", "*"},
        {"vary", "origin, access-control-request-method, access-control-request-headers"}}},
      {http::verb::options,
       "/api/folders",
       {{http::field::access_control_request_method, "POST"}, {http::field::origin, "http://localhost:5173"}},
       200,
       "",
       {{kCors, "*"},
        {"access-control-allow-methods", "*"},
        {"access-control-allow-headers", "*"},
        {"access-control-allow-credentials", ""},
        {"access-control-max-age", ""},
        {"access-control-expose-headers", ""}}},
      {http::verb::options,
       "/api/folders",
       {{http::field::origin, "http://evil.example"}},
       403,
       R"({"error":"forbidden"})",
       {{kCors, ""}}},
      {http::verb::get, "/api/session", {{http::field::host, "example.com"}}, 403, R"({"error":"forbidden"})", {}},
      {http::verb::get, "/index.html", {{http::field::host, "evil.example.com:3883"}}, 403, R"({"error":"forbidden"})", {}},
      {http::verb::get, "/api/reached", {}, 200, "127.0.0.1", {}},
      {http::verb::get, "/media/index/images/ab%63", {}, 200, "images/abc", {}},
      {http::verb::get, "/app.js", {{http::field::range, "bytes=0-6"}}, 206, "console",
       {{"content-range", "bytes 0-6/22"}, {"accept-ranges", "bytes"}}},
      {http::verb::get, "/app.js", {{http::field::range, "bytes=-3"}}, 206, "');", {{"content-range", "bytes 19-21/22"}}},
      {http::verb::get, "/app.js", {{http::field::range, "bytes=500-"}}, 416, "", {{"content-range", "bytes */22"}}},
      {http::verb::get, "/200", {{http::field::range, "bytes=3-4"}}, 206, "sh", {}},
      {http::verb::get, "/app.js", {{http::field::if_unmodified_since, "Sun, 06 Nov 1994 08:49:37 GMT"}}, 412, "", {}},
  };
  Client client(server.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", std::string_view(http::to_string(c.method)), c.target));
    auto response = client.send(req(c.method, c.target, c.headers));
    EXPECT_EQ(response.result_int(), c.status);
    if (c.body) {
      EXPECT_EQ(response.body(), *c.body);
    }
    for (const auto& [name, value] : c.expect_headers) {
      auto it = response.find(name);
      if (value.empty()) {
        EXPECT_EQ(it, response.end()) << name;
      } else {
        // Has to be an ASSERT: the next line dereferences the iterator, so the test must not go on
        // without the field.
        ASSERT_NE(it, response.end()) << name;
        EXPECT_EQ(std::string_view(it->value().data(), it->value().size()), value) << name;
      }
    }
  }
}

// No route is registered for HEAD, so the answer has to come from the GET handler: same length and
// type, but no body.
TEST_F(HttpServerTest, HeadFromGetAndNotModified) {
  Client client(server.port());
  auto get = client.send(req(http::verb::get, "/api/health"));
  auto head = client.send(req(http::verb::head, "/api/health"));
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(head.body(), "");
  EXPECT_EQ(head[http::field::content_length], std::to_string(get.body().size()));
  EXPECT_EQ(head[http::field::content_type], "application/json");

  auto file = client.send(req(http::verb::get, "/app.js"));
  // Sends the server's own date back, so the file counts as unchanged and 304 is due. The copy
  // keeps the text independent of the response it came from.
  const std::string modified(file[http::field::last_modified]);
  // An empty date would make the conditional request below meaningless.
  ASSERT_FALSE(modified.empty());
  auto again = client.send(req(http::verb::get, "/app.js", {{http::field::if_modified_since, modified}}));
  EXPECT_EQ(again.result_int(), 304);
  EXPECT_EQ(again.body(), "");
  auto head_file = client.send(req(http::verb::head, "/app.js"));
  EXPECT_EQ(head_file[http::field::content_length], "22");
}

TEST_F(HttpServerTest, MissingShellGivesAnEmpty404) {
  // Removed while the server is already running, so the answers below depend on the page being
  // looked up at request time and not kept from the start.
  std::filesystem::remove(root.dir / "200.html");
  Client client(server.port());
  auto page = client.send(req(http::verb::get, "/nowhere"));
  EXPECT_EQ(page.result_int(), 404);
  EXPECT_EQ(page.body(), "");
  auto shell = client.send(req(http::verb::get, "/200"));
  EXPECT_EQ(shell.result_int(), 404);
  EXPECT_EQ(shell.body(), "");
}

// "... (12ms)" as "... (ms)"; a line without a whole number of milliseconds stays as it is.
std::string without_millis(const std::string& line) {
  const auto open = line.rfind('(');
  // The last parenthesis counts, so one in the path does no harm. For "x (12ms)" it is at 2 and
  // the line has 8 characters, which leaves 8 - 2 - 4 = 2 digits.
  if (open == std::string::npos || !line.ends_with("ms)") || open + 4 > line.size()) return line;
  const std::string digits = line.substr(open + 1, line.size() - open - 4);
  // A duration such as 1.5ms is not cut out, so the comparison with the expected lines fails and
  // shows it.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return line;
  return line.substr(0, open) + "(ms)";
}

// Eight requests must give four lines. The GET of the session is logged at Debug and the other
// answered API calls at Info, without their query. Static files, an unknown API path and a request
// refused for its Host leave no line. One client sends them in turn, which fixes the order.
TEST_F(HttpServerTest, AccessLogLevels) {
  LogCapture capture;
  Client client(server.port());
  client.send(req(http::verb::get, "/api/session"));
  client.send(req(http::verb::post, "/api/session"));
  client.send(req(http::verb::get, "/api/health?probe=1"));
  client.send(req(http::verb::options, "/api/folders"));
  client.send(req(http::verb::get, "/index.html"));
  client.send(req(http::verb::get, "/200"));
  client.send(req(http::verb::get, "/api/nothing"));
  client.send(req(http::verb::get, "/api/health", {{http::field::host, "example.com"}}));

  std::vector<std::pair<Level, std::string>> lines;
  for (const auto& record : capture.records()) {
    // The capture also holds records of other log targets, which are no concern of this test.
    if (record.target != kHttpTarget) continue;
    lines.emplace_back(record.level, without_millis(record.message));
  }
  const std::vector<std::pair<Level, std::string>> expected = {
      {Level::Debug, "HTTP GET /api/session -> 200 (ms)"},
      {Level::Info, "HTTP POST /api/session -> 405 (ms)"},
      {Level::Info, "HTTP GET /api/health -> 200 (ms)"},
      {Level::Info, "HTTP OPTIONS /api/folders -> 200 (ms)"},
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(HttpServerTest, JsonBodyRefusals) {
  // One byte over the limit. The two cases that use it differ in when the size shows:
  // Content-Length declares it up front, while a chunked body reveals it only as it is read.
  const std::string big(kDefaultBodyLimit + 1, ' ');
  struct Case {
    std::optional<std::string> type;
    std::string body;
    bool chunked;
    unsigned status;
    std::string starts_with;
  };
  // The status tells how far the body got: 415 for the wrong type, 413 for the size, 400 for text
  // that is not JSON, 422 for JSON with a missing or repeated field. An unknown field is ignored,
  // and a type ending in +json is accepted.
  const Case cases[] = {
      {std::nullopt, R"({"name":"a","color":"b"})", false, 415, "Expected request with `Content-Type: application/json`"},
      {"text/plain", R"({"name":"a","color":"b"})", false, 415, "Expected request with `Content-Type: application/json`"},
      {"application/json", big, false, 413, "Failed to buffer the request body: "},
      {"application/json", big, true, 413, "Failed to buffer the request body: "},
      {"application/json", "", false, 400, "Failed to parse the request body as JSON: "},
      {"application/json", R"({"name":"a")", false, 400, "Failed to parse the request body as JSON: "},
      {"application/json", R"({"name":"a"})", false, 422, "Failed to deserialize the JSON body into the target type: "},
      {"application/json", R"({"name":"a","name":"b","color":"c"})", false, 422,
       "Failed to deserialize the JSON body into the target type: "},
      {"application/json; charset=utf-8", R"({"name":"a","color":"b","x":1})", false, 200, "\"a\""},
      {"application/vnd.tavrin+json", R"(["a","b"])", true, 200, "\"a\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} chunked={}", c.type.value_or("<none>"), c.body.substr(0, 40), c.chunked));
    // A new connection for each case, because a refusal that leaves the body unread also closes
    // the connection.
    Client client(server.port());
    auto request = req(http::verb::post, "/api/folders");
    if (c.type) request.set(http::field::content_type, *c.type);
    request.body() = c.body;
    request.chunked(c.chunked);
    // prepare_payload knows the size of a string body and would replace the chunked coding with a
    // Content-Length, so it is left out for chunked cases.
    if (!c.chunked) request.prepare_payload();
    request.set(http::field::host, "127.0.0.1");
    boost::system::error_code ignored;  // an early answer may come before the body is sent
    http::write(client.socket(), request, ignored);
    auto response = client.read_response();
    EXPECT_EQ(response.result_int(), c.status);
    EXPECT_TRUE(response.body().starts_with(c.starts_with)) << response.body();
    // Refusals are plain text, unlike the JSON of a successful answer.
    if (c.status != 200) {
      EXPECT_EQ(response[http::field::content_type], "text/plain; charset=utf-8");
    }
  }
}

// Builds two parts, a caption of 5 bytes and a file of file_size bytes. The filler never contains
// a boundary, and the line break before the closing boundary belongs to the boundary, so the
// handler must count exactly file_size.
std::string multipart_body(std::string_view boundary, std::size_t file_size) {
  std::string body = fmt::format("--{0}\r\nContent-Disposition: form-data; name=\"caption\"\r\n\r\nhello\r\n--{0}\r\n"
                                 "Content-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\n",
                                 boundary);
  body += std::string(file_size, 'z');
  body += fmt::format("\r\n--{}--\r\n", boundary);
  return body;
}

TEST_F(HttpServerTest, MultipartUploadsAndTheirLimit) {
  struct Case {
    std::string content_type;
    std::string body;
    bool chunked;
    unsigned status;
    std::string answer;
  };
  std::string cut = multipart_body("bnd", 5000);
  // Ends inside the file part, before the closing boundary. The HTTP body around it is still
  // complete, so it is the multipart reader that has to notice.
  cut.resize(3000);
  // The file of (1 << 20) + 1 bytes is over the route's limit by itself, whatever the part headers
  // add. It goes out chunked, so no declared length gives it away early.
  const Case cases[] = {
      {"multipart/form-data; boundary=bnd", multipart_body("bnd", 300'000), false, 200, "caption=5;file=300000;"},
      {"multipart/form-data; boundary=bnd", multipart_body("bnd", 300'000), true, 200, "caption=5;file=300000;"},
      {"multipart/form-data; boundary=bnd", multipart_body("bnd", (1 << 20) + 1), true, 413, R"({"error":"too_large"})"},
      {"multipart/form-data; boundary=bnd", cut, true, 400, R"({"error":"invalid_upload"})"},
      {"multipart/form-data", multipart_body("bnd", 10), false, 400, "Invalid `boundary` for `multipart/form-data` request"},
      {"application/json", "{}", false, 400, "Invalid `boundary` for `multipart/form-data` request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} size={} chunked={}", c.content_type, c.body.size(), c.chunked));
    Client client(server.port());
    auto request = req(http::verb::post, "/api/upload", {{http::field::content_type, c.content_type}}, c.body);
    request.set(http::field::host, "127.0.0.1");
    request.chunked(c.chunked);
    if (!c.chunked) request.prepare_payload();
    boost::system::error_code ignored;
    http::write(client.socket(), request, ignored);
    auto response = client.read_response();
    EXPECT_EQ(response.result_int(), c.status);
    EXPECT_EQ(response.body(), c.answer);
  }
}

TEST_F(HttpServerTest, EarlyAnswersCloseTheConnection) {
  // Each request carries a body that the server does not read; the body hides a second request.
  const std::string smuggled = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    std::string name;
    std::string head;
    unsigned status;
    std::string reason;
  };
  // The first case declares one byte over the limit but sends far less, so the 413 has to come
  // from the header alone; a server waiting for the rest would not answer.
  const Case cases[] = {
      {"declared length over the JSON limit",
       fmt::format("POST /api/folders HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                   "Content-Length: {}\r\n\r\n",
                   kDefaultBodyLimit + 1),
       413, "Payload Too Large"},
      {"handler answers without reading",
       fmt::format("POST /api/early HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {}\r\n\r\n", smuggled.size()), 507,
       "Insufficient Storage"},
      {"gate refusal", fmt::format("POST /api/folders HTTP/1.1\r\nHost: example.com\r\nContent-Length: {}\r\n\r\n", smuggled.size()),
       403, "Forbidden"},
      {"expect continue, never read",
       fmt::format("POST /api/early HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: {}\r\n\r\n",
                   smuggled.size()),
       507, "Insufficient Storage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.port());
    client.write_raw(c.head + smuggled);
    const std::string all = client.read_to_end();
    EXPECT_TRUE(all.starts_with(fmt::format("HTTP/1.1 {} {}\r\n", c.status, c.reason))) << all;
    // The interim answer invites the client to send its body, so it must not go out for a handler
    // that never reads one.
    EXPECT_EQ(all.find("100 Continue"), std::string::npos) << all;
    EXPECT_EQ(all.find("HTTP/1.1 200"), std::string::npos) << all;
    EXPECT_NE(all.find("Connection: close"), std::string::npos) << all;
  }
}

TEST_F(HttpServerTest, ExpectContinueIsAnsweredWhenTheBodyIsRead) {
  Client client(server.port());
  const std::string body = R"({"name":"n","color":"c"})";
  client.write_raw(fmt::format("POST /api/folders HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                               "Expect: 100-continue\r\nContent-Length: {}\r\n\r\n",
                               body.size()));
  // The interim answer is 25 bytes long: 21 for the status line and 4 for the two line breaks.
  // Reading exactly that many leaves the final answer untouched for the parser.
  std::string interim(25, '\0');
  net::read(client.socket(), net::buffer(interim));
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  // Sent only after the interim answer has arrived, so the server cannot have found the body
  // waiting.
  client.write_raw(body);
  auto response = client.read_response();
  EXPECT_EQ(response.result_int(), 200);
  EXPECT_TRUE(response.keep_alive());
  // The body was read to its end, so the connection can serve another request.
  EXPECT_EQ(client.send(req(http::verb::get, "/api/health")).result_int(), 200);
}

TEST_F(HttpServerTest, PersistentConnectionsByVersion) {
  {
    Client client(server.port());
    // HTTP/1.0 needs no Host and closes by default, so reading to the end returns.
    client.write_raw("GET /api/health HTTP/1.0\r\n\r\n");
    const std::string all = client.read_to_end();
    EXPECT_TRUE(all.starts_with("HTTP/1.0 200 OK\r\n")) << all;
    EXPECT_TRUE(all.ends_with(R"({"ok":true})")) << all;
  }
  {
    Client client(server.port());
    // Here the client asks to keep the connection; the second request does not, and its answer is
    // followed by the close.
    client.write_raw("GET /api/health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto first = client.read_response();
    EXPECT_EQ(first.result_int(), 200);
    client.write_raw("GET /api/health HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(client.read_to_end().starts_with("HTTP/1.0 200 OK\r\n"));
  }
  {
    Client client(server.port());
    // Both requests go out in one write. The answers must come in the same order, and the client's
    // buffer keeps whatever arrives of the second while the first is parsed.
    client.write_raw("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /api/folders HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(client.read_response().body(), R"({"ok":true})");
    EXPECT_EQ(client.read_response().body(), "[]");
  }
  {
    Client client(server.port());
    // The opening bytes of an HTTP/2 connection, which must be answered in HTTP/1.1 form with 505.
    client.write_raw("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
    EXPECT_TRUE(client.read_to_end().starts_with("HTTP/1.1 505 HTTP Version Not Supported\r\n"));
  }
  {
    Client client(server.port());
    // One field of 70 KiB. The request has no Host either, but the size is refused first, so 431
    // and not 400 is due.
    client.write_raw("GET / HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'x') + "\r\n\r\n");
    EXPECT_TRUE(client.read_to_end().starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n"));
  }
  {
    Client client(server.port());
    client.write_raw("GET / HTTP/1.1\r\nno colon here\r\n\r\n");
    EXPECT_TRUE(client.read_to_end().starts_with("HTTP/1.1 400 Bad Request\r\n"));
  }
}

// Sends heads whose body length is unclear or whose version or Host is not acceptable. Each must
// get a single refusal and a close, since the server cannot know where the next request would
// begin.
TEST(HttpServerFraming, UntrustedFramingIsRefusedAndClosed) {
  WebRoot root;
  HttpServerConfig config;  // a connection left open by mistake closes soon
  config.idle_keep_alive = std::chrono::milliseconds(500);
  config.header_read = std::chrono::milliseconds(500);
  Server server(root.dir.path(), config);
  // Each head is followed by bytes that a server framing it wrongly would serve as a second request.
  const std::string smuggled = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string chunked_smuggled = fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", smuggled.size(), smuggled);
  struct Case {
    std::string name;
    std::string request;
    std::string status_line;
  };
  const std::string post = "POST /api/folders HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  // 501 is for codings that the server does not handle, 400 for fields that break the rules, such
  // as chunked given twice, an empty list or any coding in HTTP/1.0. Other versions give 505,
  // while a version that is not written as two numbers gives 400. The refusals carry HTTP/1.1 even
  // when the request was HTTP/1.0.
  const Case cases[] = {
      {"a coding without chunked", post + "Transfer-Encoding: gzip\r\n\r\n" + smuggled, "HTTP/1.1 501 Not Implemented"},
      {"a look-alike of chunked with a length",
       post + fmt::format("Transfer-Encoding: xchunked\r\nContent-Length: {}\r\n\r\n", smuggled.size()) + smuggled,
       "HTTP/1.1 501 Not Implemented"},
      {"chunked with a parameter", post + "Transfer-Encoding: chunked;x=1\r\n\r\n" + chunked_smuggled,
       "HTTP/1.1 501 Not Implemented"},
      {"chunked after another coding", post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked_smuggled,
       "HTTP/1.1 501 Not Implemented"},
      {"chunked over two fields", post + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_smuggled,
       "HTTP/1.1 501 Not Implemented"},
      {"chunked twice", post + "Transfer-Encoding: chunked, chunked\r\n\r\n" + chunked_smuggled,
       "HTTP/1.1 400 Bad Request"},
      {"chunked not last", post + "Transfer-Encoding: chunked, gzip\r\n\r\n" + smuggled, "HTTP/1.1 501 Not Implemented"},
      {"an empty coding list", post + "Transfer-Encoding: ,\r\n\r\n" + smuggled, "HTTP/1.1 400 Bad Request"},
      {"a coding in HTTP/1.0",
       "POST /api/folders HTTP/1.0\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked_smuggled,
       "HTTP/1.1 400 Bad Request"},
      {"HTTP/1.1 without Host", "GET /api/folders HTTP/1.1\r\n\r\n" + smuggled, "HTTP/1.1 400 Bad Request"},
      {"two Host fields", "GET /api/folders HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: other\r\n\r\n" + smuggled,
       "HTTP/1.1 400 Bad Request"},
      {"two Host fields in HTTP/1.0", "GET /api/folders HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"HTTP/1.2", "GET /api/folders HTTP/1.2\r\nHost: 127.0.0.1\r\n\r\n" + smuggled,
       "HTTP/1.1 505 HTTP Version Not Supported"},
      {"HTTP/9.9", "GET /api/folders HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n" + smuggled,
       "HTTP/1.1 505 HTTP Version Not Supported"},
      {"HTTP/0.9 spelled out", "GET /api/folders HTTP/0.9\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
      {"a version of another form", "GET /api/folders HTTP/1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.port());
    client.write_raw(c.request);
    const std::string all = client.read_to_end();
    EXPECT_TRUE(all.starts_with(c.status_line + "\r\n")) << all;
    EXPECT_NE(all.find("Connection: close"), std::string::npos) << all;
    EXPECT_EQ(all.find("HTTP/1.1 200"), std::string::npos) << all;
    // Looks for the body as well, because an answer with another version in its status line would
    // slip past the check above.
    EXPECT_EQ(all.find(R"({"ok":true})"), std::string::npos) << all;
  }

  // What is understood still goes through: a chunked body, in any case of the word, and then the
  // next request on the same connection.
  Client client(server.port());
  const std::string body = R"({"name":"n","color":"c"})";
  // The body has 24 bytes, so its size line reads 18. The request that follows works only if the
  // server has also consumed the closing chunk and its blank line.
  client.write_raw(post + fmt::format("Transfer-Encoding: Chunked\r\n\r\n{:x}\r\n{}\r\n0\r\n\r\n", body.size(), body));
  auto created = client.read_response();
  EXPECT_EQ(created.result_int(), 200);
  EXPECT_EQ(created.body(), "\"n\"");
  EXPECT_TRUE(created.keep_alive());
  EXPECT_EQ(client.send(req(http::verb::get, "/api/health")).body(), R"({"ok":true})");
}

// With limits of 100 ms the server has to end the connection by itself. An empty read shows both
// the close and that no answer was sent before it.
TEST(HttpServerLimits, StalledClientsAreClosed) {
  WebRoot root;
  HttpServerConfig config;
  config.header_read = std::chrono::milliseconds(100);
  config.idle_keep_alive = std::chrono::milliseconds(100);
  config.body_read_idle = std::chrono::milliseconds(100);
  Server server(root.dir.path(), config);
  {  // a head that never ends
    Client client(server.port());
    client.write_raw("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    EXPECT_EQ(client.read_to_end(), "");
  }
  {  // a persistent connection that goes quiet
    Client client(server.port());
    EXPECT_EQ(client.send(req(http::verb::get, "/api/health")).result_int(), 200);
    EXPECT_EQ(client.read_to_end(), "");
  }
  {  // a body that stops coming: the read times out and the connection is closed
    Client client(server.port());
    // Declares 100 bytes and sends 7. The handler is already waiting for the body, and the timeout
    // must close the connection without a JSON error.
    client.write_raw("POST /api/folders HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                     "Content-Length: 100\r\n\r\n{\"name\"");
    EXPECT_EQ(client.read_to_end(), "");
  }
}

// Position-dependent bytes, so that a misplaced piece shows.
std::string patterned(std::size_t size) {
  std::string out(size, '\0');
  // The factor is odd, so 256 neighbouring bytes are all different. The second term adds one for
  // each block of 64 KiB: byte 0 is 0 and byte 65536 is 1, so swapped neighbouring blocks are
  // noticed.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 65536) & 0xff);
  return out;
}

// Drops the file's pages from the cache, so that its pieces come through the blocking pool.
void evict_from_cache(const std::filesystem::path& path) {
  // The data is synced first because the advice does not drop pages that are still waiting to be
  // written.
  const int fd = ::open(path.c_str(), O_RDONLY);
  // A failure here returns from this helper only and marks the test as failed; the caller goes on.
  ASSERT_GE(fd, 0);
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

TEST(HttpServerStop, SlowDownloadFinishesAndIdleConnectionsClose) {
  WebRoot root;
  // Far more than socket buffers normally hold, so the server is still sending when the stop
  // comes. The odd tail makes the last piece a short one.
  const std::string content = patterned((48u << 20) + 12345);
  write_text(root.dir / "big.bin", content);
  evict_from_cache(root.dir / "big.bin");
  Server server(root.dir.path());

  Client idle(server.port());
  // One finished request turns this into a persistent connection that waits for the next one, and
  // it shows that the server has accepted it.
  EXPECT_EQ(idle.send(req(http::verb::get, "/api/health")).result_int(), 200);

  Client download(server.port());
  download.write_raw("GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string received(4096, '\0');
  // Waits for the first bytes, so the download has surely begun before the stop. The string is
  // then cut to what really came.
  received.resize(download.socket().read_some(net::buffer(received)));
  ASSERT_FALSE(received.empty());

  // stop() would block here for good: it waits for the download, which this same thread still has
  // to read.
  server.cancel();
  // The idle connection is closed without another answer.
  EXPECT_EQ(idle.read_to_end(), "");
  // New connections are refused once the listener has closed.
  while (true) {
    // Each probe is a fresh socket that closes at the end of the round. The loop has no deadline
    // and ends when the listener is gone.
    net::io_context io;
    tcp::socket probe(io);
    boost::system::error_code ec;
    probe.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server.port()), ec);
    if (ec) {
      // A probe that reached the backlog just before the listener closed is reset instead.
      EXPECT_TRUE(ec == net::error::connection_refused || ec == net::error::connection_reset) << ec.message();
      break;
    }
  }
  // The download in progress completes, whole and in order; then the connection closes (its head went
  // out before the stop, so only the close tells).
  received += download.read_to_end();
  const auto head_end = received.find("\r\n\r\n");
  // The offset is used for the comparison below, so the test cannot go on without it.
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n"));
  // Compared as a truth value, so that a mismatch does not print 48 MiB. The 4 skips the blank
  // line after the head.
  EXPECT_TRUE(received.compare(head_end + 4, std::string::npos, content) == 0);
  EXPECT_EQ(received.size() - head_end - 4, content.size());
  // Safe to wait now that the download has been read to its end.
  server.stop();
}

TEST(HttpServerFiles, UncachedRangesComeWholeAndInOrder) {
  WebRoot root;
  const std::string content = patterned((3u << 20) + 7);
  write_text(root.dir / "video.bin", content);
  Server server(root.dir.path());
  Client client(server.port());
  // The ends are inclusive. The first range is exactly 64 KiB, the second begins 6 bytes before
  // that boundary, and the third runs from the second byte to the last one of the file.
  const std::pair<std::uint64_t, std::uint64_t> ranges[] = {{0, 65535}, {65530, 200000}, {1, (3u << 20) + 6}};
  for (auto [first, last] : ranges) {
    // Repeated for each range, since serving the previous one brought pages back into the cache.
    evict_from_cache(root.dir / "video.bin");
    auto response = client.send(req(http::verb::get, "/video.bin", {{http::field::range, fmt::format("bytes={}-{}", first, last)}}));
    EXPECT_EQ(response.result_int(), 206);
    // Both ends count, hence the + 1: 65530 to 200000 is 134471 bytes. On failure the range is
    // printed rather than the contents.
    EXPECT_TRUE(response.body() == content.substr(first, last - first + 1)) << first << "-" << last;
  }
}

}  // namespace
}  // namespace tavrin_host::http_server
