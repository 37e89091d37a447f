#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin_host::http_server {

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is. With `plus_is_space` a "+" reads
// as a blank (form encoding).
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// The key-value pairs of a query in order, form-decoded; a bare key has an empty value.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

}  // namespace tavrin_host::http_server
