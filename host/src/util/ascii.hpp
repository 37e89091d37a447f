#pragma once

#include <string>
#include <string_view>

// Byte-wise helpers for protocol text (header names, parameters, escapes), where only ASCII has meaning.
namespace tavrin_host::ascii {

// A-Z become a-z; every other byte stays.
std::string to_lower(std::string_view text);

// Without the leading and trailing blanks (spaces and tabs).
std::string_view trim_blanks(std::string_view text);

// The value of one hex digit, or -1.
int hex_digit_value(char c);

}  // namespace tavrin_host::ascii
