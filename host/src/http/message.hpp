#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin_host::http_server {

namespace net = boost::asio;
namespace http = boost::beast::http;

// The local address through which the peer reached us; 0.0.0.0 when the system cannot tell.
struct Reached {
  net::ip::address address;
};

// Default request-body limit of a route, and the limit of the upload routes.
inline constexpr std::uint64_t kDefaultBodyLimit = 2'097'152;
inline constexpr std::uint64_t kUploadBodyLimit = 105'906'176;

struct BodyError {
  enum class Kind {
    TooLarge,  // the route's limit was reached (or the declared length exceeds it)
    Broken,    // malformed framing, the peer went away, a read timed out
  };
  Kind kind;
  std::string text;
};

// The request body as a pull stream. A piece stays valid until the next call; an empty piece is the end.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  virtual net::awaitable<std::expected<std::string_view, BodyError>> next_chunk() = 0;
  // The limit applies to everything read from here on; a declared length above it fails the first read.
  virtual void set_limit(std::uint64_t limit) = 0;
};

using PathParams = std::vector<std::pair<std::string, std::string>>;

struct Request {
  http::request_header<> head;
  std::string path;   // the target without its query, "/" when empty (still percent-encoded)
  std::string query;  // without the "?"
  Reached reached;
  PathParams params;  // filled by the router, percent-decoded
  BodyReader* body = nullptr;

  http::verb method() const { return head.method(); }
  std::string_view method_text() const { return head.method_string(); }
  // The first value of a header, or none.
  std::optional<std::string_view> header(http::field name) const;
  std::optional<std::string_view> header(std::string_view name) const;
  std::optional<std::string_view> param(std::string_view name) const;
};

// An open regular file, closed with its last owner.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A byte range of an open file, streamed after the head of the answer.
struct FileSlice {
  std::shared_ptr<OpenFile> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Response {
  http::response<http::string_body> message;
  std::optional<FileSlice> file;  // when set, the body is this slice and `message.body()` is unused
};

// An answer with a body (Content-Length is set when it is written).
Response make_response(http::status status, std::string body = {}, std::string_view content_type = {});
Response plain_text(http::status status, std::string body);
Response json_response(http::status status, std::string body);

}  // namespace tavrin_host::http_server
