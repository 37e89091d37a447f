#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace tavrin_host::http_server {

// Failures of the JSON API, in their fixed order.
enum class ApiErrorCode : std::uint8_t {
  invalid_id,
  invalid_folder_id,
  not_found,
  too_large,
  insufficient_storage,
  invalid_upload,
  missing_file,
  invalid_update,
  id_taken,
  forbidden,
  failed,
};

std::string_view api_error_text(ApiErrorCode code);
std::uint16_t api_error_status(ApiErrorCode code);

// {"error":"<code>"} with the code's status. For `failed` the detail is logged, never sent.
Response api_error_reply(ApiErrorCode code, std::string_view detail = {});

}  // namespace tavrin_host::http_server
