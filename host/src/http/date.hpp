#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin_host::http_server {

// "Sun, 06 Nov 1994 08:49:37 GMT" for seconds since the Unix epoch.
std::string format_http_date(std::int64_t seconds);
// The IMF-fixdate form and the two obsolete forms (RFC 850, asctime); none for anything else.
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace tavrin_host::http_server
