/*
 * Turns an error code of the JSON API into its wire text, its HTTP status and a ready reply. The
 * enum value is the index into both tables, so the three must keep the same order and length.
 */
#include "http/api_error.hpp"

#include <array>

#include "util/log.hpp"

namespace tavrin_host::http_server {
namespace {

constexpr std::string_view kTarget = "tavrin_host::http_server";

constexpr std::array<std::string_view, 11> kTexts = {
    "invalid_id",   "invalid_folder_id", "not_found",      "too_large", "insufficient_storage", "invalid_upload",
    "missing_file", "invalid_update",    "id_taken",       "forbidden", "failed",
};
constexpr std::array<std::uint16_t, 11> kStatuses = {400, 400, 404, 413, 507, 400, 400, 400, 409, 403, 500};

}  // namespace

std::string_view api_error_text(ApiErrorCode code) { return kTexts[static_cast<std::size_t>(code)]; }

std::uint16_t api_error_status(ApiErrorCode code) { return kStatuses[static_cast<std::size_t>(code)]; }

Response api_error_reply(ApiErrorCode code, std::string_view detail) {
  if (code == ApiErrorCode::failed) log::error(kTarget, "HTTP request failed: {}", detail);
  // The text comes from the fixed table and has no quotes or backslashes, so the JSON needs no
  // escaping.
  std::string body = "{\"error\":\"";
  body += api_error_text(code);
  body += "\"}";
  return json_response(static_cast<http::status>(api_error_status(code)), std::move(body));
}

}  // namespace tavrin_host::http_server
