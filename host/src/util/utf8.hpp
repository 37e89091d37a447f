#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin_host::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at `pos` and advances `pos`. Ill-formed sequences (overlong forms,
// surrogates, truncation) decode as U+FFFD and consume one byte, so every input yields valid text.
char32_t next(std::string_view text, std::size_t& pos);

void append(std::string& out, char32_t c);

// True when `text` is well-formed UTF-8.
bool is_valid(std::string_view text);

// Unicode White_Space.
bool is_white_space(char32_t c);

// C0 and C1 controls: U+0000–U+001F and U+007F–U+009F.
bool is_control(char32_t c);

// Removes White_Space from both ends; the result is a view into `text`.
std::string_view trim_white_space(std::string_view text);

// Number of scalar values.
std::size_t length(std::string_view text);

// The full Unicode lower-case mapping (one character may become several, "İ" gives "i̇"),
// without a locale's special rules. Ill-formed sequences become U+FFFD.
std::string to_lower(std::string_view text);

}  // namespace tavrin_host::utf8
