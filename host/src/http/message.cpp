/*
 * Gives handlers access to the parts of a request and builds their answers. The lookups return
 * views into the Request's own headers and parameters, so a view is valid only while that Request
 * lives and the entry is unchanged. plain_text and json_response both go through make_response,
 * which fixes the HTTP version.
 */
#include "http/message.hpp"

#include <unistd.h>

#include <boost/beast/core/string.hpp>

namespace tavrin_host::http_server {

std::optional<std::string_view> Request::header(http::field name) const {
  auto it = head.find(name);
  if (it == head.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  auto it = head.find(boost::beast::string_view(name.data(), name.size()));
  if (it == head.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

std::optional<std::string_view> Request::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

// An empty content_type leaves the header out instead of sending it blank. The version 11 is how
// the library writes HTTP/1.1.
Response make_response(http::status status, std::string body, std::string_view content_type) {
  Response response;
  response.message.version(11);
  response.message.result(status);
  if (!content_type.empty()) {
    response.message.set(http::field::content_type,
                         boost::beast::string_view(content_type.data(), content_type.size()));
  }
  response.message.body() = std::move(body);
  return response;
}

Response plain_text(http::status status, std::string body) {
  return make_response(status, std::move(body), "text/plain; charset=utf-8");
}

Response json_response(http::status status, std::string body) {
  return make_response(status, std::move(body), "application/json");
}

}  // namespace tavrin_host::http_server
