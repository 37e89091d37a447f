#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace tavrin_host::http_server {

// One key of a request record.
struct JsonField {
  enum class Type { String, Boolean, StringList };
  std::string_view name;
  Type type;
  bool required;
};

// The values in the order of the fields; none for an optional key that is absent or null.
using JsonFields = std::vector<std::optional<nlohmann::json>>;

struct JsonBodyError {
  enum class Kind { Syntax, Shape };
  Kind kind;
  std::string text;  // the parser's description
};

// Reads a record: an object (keys in any order, once each, others ignored) or an array of the values in
// field order. Nesting is limited.
std::expected<JsonFields, JsonBodyError> parse_json_fields(std::string_view text, std::span<const JsonField> fields);

// True for application/json and application/*+json, parameters allowed.
bool is_json_content_type(std::optional<std::string_view> content_type);

// The JSON body reader of the API routes: 415 for another content type, 413 past the route's body limit,
// 400 for bad JSON, 422 for the wrong shape; each a plain-text answer, given before any handler step.
net::awaitable<std::expected<JsonFields, Response>> read_json_fields(Request& request,
                                                                     std::span<const JsonField> fields);

// The whole body, up to the route's limit.
net::awaitable<std::expected<std::string, BodyError>> read_whole_body(Request& request);

}  // namespace tavrin_host::http_server
