#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace tavrin_host::http_server {

// What a part says about itself.
struct PartHeaders {
  std::optional<std::string> name;
  std::optional<std::string> filename;      // filename* (UTF-8) wins over filename
  std::optional<std::string> content_type;  // the header value as sent
};

// "type/subtype" lower-cased with the parameters kept as sent; none when it is no media type.
std::optional<std::string> normalized_media_type(std::string_view content_type);

// The boundary of a multipart/form-data Content-Type, or the plain-text reason it is refused.
std::expected<std::string, std::string> multipart_boundary(std::optional<std::string_view> content_type);

// A push parser of a multipart body: feed it pieces, pull events. It holds at most one header block
// (16 KiB) and a delimiter's length of the body at a time. Data views stay valid until the next feed().
class MultipartParser {
 public:
  static constexpr std::size_t kMaxHeaderBlock = 16 * 1024;

  struct Event {
    enum class Kind { NeedMore, Part, Data, PartEnd, End, Error };
    Kind kind = Kind::NeedMore;
    std::string_view data;  // Data
    PartHeaders part;       // Part
    std::string error;      // Error
  };

  explicit MultipartParser(std::string_view boundary);

  // Only after next() answered NeedMore.
  void feed(std::string_view piece);
  // The body has ended; the parser reports an error unless the closing delimiter came.
  void finish();
  Event next();

 private:
  enum class State { Preamble, AfterDelimiter, Headers, Body, Done, Failed };
  Event fail(std::string text);
  std::size_t available() const { return buffer_.size() - pos_; }

  std::string delimiter_;  // CRLF "--" boundary
  std::string buffer_;
  std::size_t pos_ = 0;
  State state_ = State::Preamble;
  bool finished_ = false;
};

struct MultipartError {
  enum class Kind { TooLarge, Malformed, Broken };
  Kind kind;
  std::string text;
};

// The streaming multipart/form-data reader of a request body: parts in order, each part's content as
// pieces. Never holds more of the body than the piece it is parsing.
class MultipartReader {
 public:
  // 400 with a plain-text message when the request is not multipart/form-data with a boundary.
  static std::expected<MultipartReader, Response> open(Request& request);

  // The next part's headers, none after the last part. What is left of the current part is skipped.
  net::awaitable<std::expected<std::optional<PartHeaders>, MultipartError>> next_part();
  // The next piece of the current part's content; empty at its end. Valid until the next call.
  net::awaitable<std::expected<std::string_view, MultipartError>> next_chunk();

 private:
  MultipartReader(BodyReader& body, std::string_view boundary) : body_(&body), parser_(boundary) {}
  net::awaitable<std::expected<MultipartParser::Event, MultipartError>> pull();

  BodyReader* body_;
  MultipartParser parser_;
  bool in_part_ = false;
  bool ended_ = false;
};

}  // namespace tavrin_host::http_server
