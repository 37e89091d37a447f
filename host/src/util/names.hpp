#pragma once

#include <string>
#include <string_view>

namespace tavrin_host {

// An office name: trimmed, without control characters, at most 80 characters; "Office" when empty.
std::string normalize_office_name(std::string_view text);

// A name that can stand as one file or folder name on any common file system; `fallback`,
// unchanged, when nothing is left of `title`.
std::string safe_file_name(std::string_view title, std::string_view fallback);

}  // namespace tavrin_host
