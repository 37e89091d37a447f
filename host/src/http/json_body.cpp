/*
 * Turns a request body into the list of values a handler asked for. read_json_fields runs the
 * steps in order: content type, whole body, then parse_json_fields, which parses the text and
 * passes each field's value to take for the type check. The first failure ends the work and
 * becomes a plain-text answer whose status depends on the kind of error. The result has one slot
 * per requested field, in the same order, so callers index it by field position.
 */
#include "http/json_body.hpp"

#include <set>

#include <fmt/format.h>

#include "util/ascii.hpp"

namespace tavrin_host::http_server {
namespace {

constexpr std::string_view kUnsupported = "Expected request with `Content-Type: application/json`";
constexpr std::string_view kBufferFailed = "Failed to buffer the request body";
constexpr std::string_view kSyntax = "Failed to parse the request body as JSON";
constexpr std::string_view kShape = "Failed to deserialize the JSON body into the target type";
// The parser reports the outermost container at depth 0, so 128 nested containers pass and the
// 129th, at depth 128, is refused.
constexpr int kMaxDepth = 128;

// Thrown out of the parser callback to stop at once; it is not a library exception, so it has its
// own catch.
struct TooDeep {};

std::string_view type_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    // The library has separate types for signed, unsigned and floating-point numbers; they share
    // one name here.
    default: return "number";
  }
}

std::string_view expected_name(JsonField::Type type) {
  switch (type) {
    case JsonField::Type::String: return "a string";
    case JsonField::Type::Boolean: return "a boolean";
    case JsonField::Type::StringList: return "a sequence of strings";
  }
  return "";
}

bool fits(const nlohmann::json& value, JsonField::Type type) {
  switch (type) {
    case JsonField::Type::String: return value.is_string();
    case JsonField::Type::Boolean: return value.is_boolean();
    // An empty array fits; a single element that is not a string rejects the whole list.
    case JsonField::Type::StringList:
      if (!value.is_array()) return false;
      for (const auto& item : value) {
        if (!item.is_string()) return false;
      }
      return true;
  }
  return false;
}

// Null and absent mean the same for an optional field. For a required one they differ: absent
// gives "missing field", while null falls through to the type check and is reported as "invalid
// type: null".
std::expected<std::optional<nlohmann::json>, JsonBodyError> take(const JsonField& field, const nlohmann::json* value) {
  if (value == nullptr || value->is_null()) {
    if (!field.required) return std::optional<nlohmann::json>{};
    if (value == nullptr) {
      return std::unexpected(JsonBodyError{JsonBodyError::Kind::Shape, fmt::format("missing field `{}`", field.name)});
    }
  }
  if (!fits(*value, field.type)) {
    return std::unexpected(JsonBodyError{JsonBodyError::Kind::Shape,
                                         fmt::format("{}: invalid type: {}, expected {}", field.name,
                                                     type_name(*value), expected_name(field.type))});
  }
  return std::optional<nlohmann::json>(*value);
}

}  // namespace

std::expected<JsonFields, JsonBodyError> parse_json_fields(std::string_view text, std::span<const JsonField> fields) {
  std::set<std::string> seen;
  std::optional<std::string> duplicate;
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(
        text.begin(), text.end(),
        [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
          if (event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) {
            if (depth >= kMaxDepth) throw TooDeep{};
          }
          // Depth 1 holds the keys of the outermost object, so repeats inside nested objects are
          // not noticed. This has to happen during parsing, because the finished object holds each
          // key once. The first repeat is only recorded, not thrown, so that a syntax error
          // further on still wins and gives 400 instead of 422.
          if (event == nlohmann::json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second &&
              !duplicate) {
            duplicate = parsed.get<std::string>();
          }
          return true;
        });
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(JsonBodyError{JsonBodyError::Kind::Syntax, e.what()});
  } catch (const TooDeep&) {
    return std::unexpected(JsonBodyError{JsonBodyError::Kind::Syntax, "recursion limit exceeded"});
  }

  JsonFields out;
  out.reserve(fields.size());
  if (value.is_object()) {
    if (duplicate) {
      return std::unexpected(JsonBodyError{JsonBodyError::Kind::Shape, fmt::format("duplicate field `{}`", *duplicate)});
    }
    for (const auto& field : fields) {
      auto it = value.find(field.name);
      auto taken = take(field, it == value.end() ? nullptr : &*it);
      if (!taken) return std::unexpected(std::move(taken.error()));
      out.push_back(std::move(*taken));
    }
    return out;
  }
  if (value.is_array()) {
    // The array form has no names to match, so optional fields cannot be left out: with three
    // fields, an omitted last one must be written as null.
    if (value.size() != fields.size()) {
      return std::unexpected(JsonBodyError{
          JsonBodyError::Kind::Shape, fmt::format("invalid length {}, expected {} elements", value.size(), fields.size())});
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      auto taken = take(fields[i], &value[i]);
      if (!taken) return std::unexpected(std::move(taken.error()));
      out.push_back(std::move(*taken));
    }
    return out;
  }
  return std::unexpected(
      JsonBodyError{JsonBodyError::Kind::Shape, fmt::format("invalid type: {}, expected a map", type_name(value))});
}

bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  // Parameters, outer blanks and case drop out here: "Application/JSON; charset=utf-8" becomes
  // "application/json".
  const std::string essence = ascii::to_lower(ascii::trim_blanks(content_type->substr(0, content_type->find(';'))));
  if (essence == "application/json") return true;
  constexpr std::string_view kPrefix = "application/";
  constexpr std::string_view kSuffix = "+json";
  // The prefix has 12 characters and the suffix 5, so the strict comparison demands at least one
  // character between them: "application/+json", with 17, is refused.
  return essence.size() > kPrefix.size() + kSuffix.size() && essence.starts_with(kPrefix) && essence.ends_with(kSuffix);
}

// A request without a body reader gives an empty string. Each piece is copied, since it is valid
// only until the next call, and the size limit is enforced by the reader, not here.
net::awaitable<std::expected<std::string, BodyError>> read_whole_body(Request& request) {
  std::string out;
  if (request.body == nullptr) co_return out;
  while (true) {
    auto piece = co_await request.body->next_chunk();
    if (!piece) co_return std::unexpected(std::move(piece.error()));
    if (piece->empty()) co_return out;
    out.append(*piece);
  }
}

net::awaitable<std::expected<JsonFields, Response>> read_json_fields(Request& request,
                                                                     std::span<const JsonField> fields) {
  // The content type is checked before the body is read, so a request of the wrong type is
  // answered without waiting for its data.
  if (!is_json_content_type(request.header(http::field::content_type))) {
    co_return std::unexpected(plain_text(http::status::unsupported_media_type, std::string(kUnsupported)));
  }
  auto body = co_await read_whole_body(request);
  if (!body) {
    const bool too_large = body.error().kind == BodyError::Kind::TooLarge;
    co_return std::unexpected(plain_text(too_large ? http::status::payload_too_large : http::status::bad_request,
                                         fmt::format("{}: {}", kBufferFailed, body.error().text)));
  }
  auto parsed = parse_json_fields(*body, fields);
  if (!parsed) {
    const bool syntax = parsed.error().kind == JsonBodyError::Kind::Syntax;
    co_return std::unexpected(plain_text(syntax ? http::status::bad_request : http::status::unprocessable_entity,
                                         fmt::format("{}: {}", syntax ? kSyntax : kShape, parsed.error().text)));
  }
  co_return std::move(*parsed);
}

}  // namespace tavrin_host::http_server
