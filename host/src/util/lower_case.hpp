#pragma once

#include <string>
#include <string_view>

namespace tavrin_host::utf8 {

// The full Unicode lower-case mapping (one character may become several, "İ" gives "i̇"),
// without a locale's special rules. Ill-formed sequences become U+FFFD.
std::string to_lower(std::string_view text);

}  // namespace tavrin_host::utf8
