#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin_host::media {

// The extension to store a file under: after the last "." of the last "/"-separated component
// ("." components and a trailing "/" ignored), 1 to 12 ASCII letters or digits, lower-cased;
// empty for none (".profile", "report.", "a.tar-gz", "..").
std::string file_extension(std::string_view name);

// "<id>.<extension>", or the id alone when the name gives no extension.
std::string media_file_name(std::string_view id, std::string_view name);

// The content type for a lower-cased extension; "application/octet-stream" for any other.
std::string_view content_type_for_extension(std::string_view extension);

// The content type a stored file is served under, from the extension of its own name.
std::string_view content_type_for_file_name(std::string_view file_name);

// The type before its first ";", white space trimmed.
std::string_view media_type_essence(std::string_view content_type);

// Whether a browser may show the type in place: text/csv, text/plain, text/markdown,
// application/pdf, every image/ but SVG, every video/.
bool is_inline_safe(std::string_view content_type);

// A media or folder id in a path: 1 to 64 characters of [0-9a-z].
std::optional<std::string> parse_media_id(std::string_view text);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view text);

}  // namespace tavrin_host::media
